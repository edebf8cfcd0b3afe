#pragma once
// The conversion of premultiplied BGRA pixels into OverlayYuvLayer's planes,
// one pair of rows at a time. Every kernel gives the scalar kernel's bytes.
//
// Arithmetic (integers; R, G, B, a the premultiplied pixel; Rs, Gs, Bs, As
// the sums over a 2 × 2 block, a block cut off by the right edge repeating
// its last column):
//   luma   = (2991 R + 10064 G + 1016 B + 1028 a + (1 << 13)) >> 14
//   U'     = clamp((−1649 Rs − 5547 Gs + 7196 Bs + 8224 As + (1 << 15)) >> 16, 0, 255)
//   V'     = clamp((7196 Rs − 6536 Gs − 660 Bs + 8224 As + (1 << 15)) >> 16, 0, 255)
//   chroma alpha = (As + 2) >> 2
// (media::bgraToNv12's coefficients; 1028 a and 8224 As are the limited-range
// offsets 16 and 128 times alpha, within 0.003 of a level of their exact
// values.)

#include <cstdint>

namespace tolvek::yuvlayerkernels {

// Columns [x0, x1) of a row pair (x0 even): luma and alpha of both rows
// (lumaBelow and alphaBelow null when `bottom` repeats `top` at an odd bottom
// edge, and not written), chroma pairs and chroma alpha of the blocks.
// `width` is the picture's. Returns the first column not converted (the
// scalar kernel converts all of them; a SIMD kernel leaves a tail).
using RowPairFn = int (*)(const uint8_t* top, const uint8_t* bottom, uint8_t* luma, uint8_t* alpha,
                          uint8_t* lumaBelow, uint8_t* alphaBelow, uint8_t* chroma, uint8_t* chromaAlpha, int x0,
                          int x1, int width);

int rowPairScalar(const uint8_t* top, const uint8_t* bottom, uint8_t* luma, uint8_t* alpha, uint8_t* lumaBelow,
                  uint8_t* alphaBelow, uint8_t* chroma, uint8_t* chromaAlpha, int x0, int x1, int width);
#if defined(__x86_64__)
bool avx2Supported();
int rowPairAvx2(const uint8_t* top, const uint8_t* bottom, uint8_t* luma, uint8_t* alpha, uint8_t* lumaBelow,
                uint8_t* alphaBelow, uint8_t* chroma, uint8_t* chromaAlpha, int x0, int x1, int width);
#endif

}  // namespace tolvek::yuvlayerkernels
