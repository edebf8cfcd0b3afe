#pragma once
// The BGRA → NV12 row kernels behind PixelConversion and the integer
// arithmetic they share (see PixelConversion.h). SIMD kernels use the scalar
// function here for their row tails and must give the same bytes.

#include <cstddef>
#include <cstdint>

namespace tolvek::media::conversionkernels {

inline uint8_t lumaOf(const uint8_t* p) {
    return static_cast<uint8_t>((2991 * p[2] + 10064 * p[1] + 1016 * p[0] + (16 << 14) + (1 << 13)) >> 14);
}

inline uint8_t clampChroma(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One pair of picture rows (`below` may equal `row` at an odd bottom edge):
// luma of columns [from, to) for both rows (`lumaBelow` null when the second
// row is not written) and the chroma pairs of those columns. `from` is even;
// `pictureWidth` bounds the columns read (an odd last column is repeated).
inline void rowPairScalar(const uint8_t* row, const uint8_t* below, uint8_t* luma, uint8_t* lumaBelow, uint8_t* chroma,
                          int from, int to, int pictureWidth) {
    for (int x = from; x < to; x += 2) {
        const int x1 = x + 1 < pictureWidth ? x + 1 : x;
        const uint8_t* a = row + static_cast<size_t>(x) * 4;
        const uint8_t* b = row + static_cast<size_t>(x1) * 4;
        const uint8_t* c = below + static_cast<size_t>(x) * 4;
        const uint8_t* d = below + static_cast<size_t>(x1) * 4;
        luma[x] = lumaOf(a);
        if (x + 1 < to) luma[x + 1] = lumaOf(b);
        if (lumaBelow) {
            lumaBelow[x] = lumaOf(c);
            if (x + 1 < to) lumaBelow[x + 1] = lumaOf(d);
        }
        const int bs = a[0] + b[0] + c[0] + d[0];
        const int gs = a[1] + b[1] + c[1] + d[1];
        const int rs = a[2] + b[2] + c[2] + d[2];
        chroma[x] = clampChroma((-1649 * rs - 5547 * gs + 7196 * bs + (128 << 16) + (1 << 15)) >> 16);
        chroma[x + 1] = clampChroma((7196 * rs - 6536 * gs - 660 * bs + (128 << 16) + (1 << 15)) >> 16);
    }
}

// YUV → RGB coefficients in 1/256 steps: R = (y·c + rv·e), G = (y·c + gu·d +
// gv·e), B = (y·c + bu·d), each + 128 and >> 8, clamped; c = Y − yOffset,
// d = U − 128, e = V − 128.
struct YuvToRgb {
    int y, rv, gu, gv, bu, yOffset;
};

inline uint8_t clampRgb(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline void yuvPixel(const YuvToRgb& k, int y, int u, int v, uint8_t* out) {
    const int c = (y - k.yOffset) * k.y, d = u - 128, e = v - 128;
    out[0] = clampRgb((c + k.bu * d + 128) >> 8);
    out[1] = clampRgb((c + k.gu * d + k.gv * e + 128) >> 8);
    out[2] = clampRgb((c + k.rv * e + 128) >> 8);
    out[3] = 255;
}

// Pixels [from, width) of one YUYV row into BGRA (`from` even).
inline void yuyvRowScalar(const YuvToRgb& k, const uint8_t* yuyv, uint8_t* bgra, int from, int width) {
    for (int x = from; x < width; x += 2) {
        const uint8_t* p = yuyv + static_cast<size_t>(x) * 2;
        yuvPixel(k, p[0], p[1], p[3], bgra + static_cast<size_t>(x) * 4);
        if (x + 1 < width) yuvPixel(k, p[2], p[1], p[3], bgra + static_cast<size_t>(x + 1) * 4);
    }
}

// Pixels [from, width) of one NV12 row into BGRA (`from` even): `chroma` is
// the row's interleaved U/V, pair x / 2 for pixel x. The YUYV row's
// arithmetic.
inline void nv12RowScalar(const YuvToRgb& k, const uint8_t* luma, const uint8_t* chroma, uint8_t* bgra, int from,
                          int width) {
    for (int x = from; x < width; x += 2) {
        const int u = chroma[x], v = chroma[x + 1];
        yuvPixel(k, luma[x], u, v, bgra + static_cast<size_t>(x) * 4);
        if (x + 1 < width) yuvPixel(k, luma[x + 1], u, v, bgra + static_cast<size_t>(x + 1) * 4);
    }
}

// Bilinear scaling, one row at a time, 8-bit weights (a flat picture stays
// exact): a row between two source rows, (a·(256 − f) + b·f + 128) >> 8;
// then the columns of such a row, each from the sample at `offsets[x]`
// (bytes) and the next one, weighted by `weights[x]` (256 − f in the low
// 16 bits, f in the high). The row is read up to 4 bytes past its last
// sample. Pairs: interleaved two-byte samples (NV12's chroma), `n` pairs.
inline void blendRowsScalar(const uint8_t* a, const uint8_t* b, int f, uint8_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((a[i] * (256 - f) + b[i] * f + 128) >> 8);
}
inline int filterTap(const uint8_t* p, int step, int32_t weight) {
    return (p[0] * (weight & 0xFFFF) + p[step] * (weight >> 16) + 128) >> 8;
}
inline void filterColumnsScalar(const uint8_t* row, const int32_t* offsets, const int32_t* weights, uint8_t* out,
                                int from, int n) {
    for (int x = from; x < n; ++x) out[x] = static_cast<uint8_t>(filterTap(row + offsets[x], 1, weights[x]));
}
inline void filterPairsScalar(const uint8_t* row, const int32_t* offsets, const int32_t* weights, uint8_t* out,
                              int from, int n) {
    for (int x = from; x < n; ++x) {
        out[2 * x] = static_cast<uint8_t>(filterTap(row + offsets[x], 2, weights[x]));
        out[2 * x + 1] = static_cast<uint8_t>(filterTap(row + offsets[x] + 1, 2, weights[x]));
    }
}

// A row halved with a 2 × 2 box, rounded: `n` samples of 1 or 2 bytes
// (interleaved pairs) from 2n of rows a and b, (a0 + a1 + b0 + b1 + 2) >> 2.
inline void halveRowScalar(const uint8_t* a, const uint8_t* b, uint8_t* out, int n, int sampleBytes) {
    for (int i = 0; i < n * sampleBytes; ++i) {
        const int at = i / sampleBytes * 2 * sampleBytes + i % sampleBytes;
        out[i] = static_cast<uint8_t>((a[at] + a[at + sampleBytes] + b[at] + b[at + sampleBytes] + 2) >> 2);
    }
}

using YuyvRowFn = void (*)(const YuvToRgb& k, const uint8_t* yuyv, uint8_t* bgra, int from, int width);
using Nv12RowFn = void (*)(const YuvToRgb& k, const uint8_t* luma, const uint8_t* chroma, uint8_t* bgra, int from,
                           int width);

using RowPairFn = void (*)(const uint8_t* row, const uint8_t* below, uint8_t* luma, uint8_t* lumaBelow, uint8_t* chroma,
                           int from, int to, int pictureWidth);

#if defined(__x86_64__)
// Only on CPUs with AVX2.
void rowPairAvx2(const uint8_t* row, const uint8_t* below, uint8_t* luma, uint8_t* lumaBelow, uint8_t* chroma, int from,
                 int to, int pictureWidth);
void yuyvRowAvx2(const YuvToRgb& k, const uint8_t* yuyv, uint8_t* bgra, int from, int width);
void nv12RowAvx2(const YuvToRgb& k, const uint8_t* luma, const uint8_t* chroma, uint8_t* bgra, int from, int width);
void blendRowsAvx2(const uint8_t* a, const uint8_t* b, int f, uint8_t* out, int n);
void halveRowAvx2(const uint8_t* a, const uint8_t* b, uint8_t* out, int n, int sampleBytes);
void filterColumnsAvx2(const uint8_t* row, const int32_t* offsets, const int32_t* weights, uint8_t* out, int n);
void filterPairsAvx2(const uint8_t* row, const int32_t* offsets, const int32_t* weights, uint8_t* out, int n);
// Both steps at once, without a blended row: each output sample from its
// two samples in each of the two source rows, blended in registers with the
// same rounding. Taps (output samples) in blocks of 32, in lanes of eight
// whose samples lie within 16 bytes of the lane's base (`bases`, one a
// lane): `masks` holds a word per tap, its first sample's index from the
// base and 0x80 (the second sample `step` bytes on); `weights` f << 7 a tap.
// Each block writes 32 bytes; the rows are read 16 bytes from each base.
void scaleRowAvx2(const uint8_t* above, const uint8_t* below, int f, const int32_t* bases, const uint8_t* masks,
                  const int16_t* weights, int step, uint8_t* out, int blocks);
#endif

}  // namespace tolvek::media::conversionkernels
