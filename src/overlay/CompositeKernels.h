#pragma once
// The row kernels behind OverlayCompositor and the exact integer arithmetic
// they all share. Every kernel must give the same bytes as the scalar
// functions here; SIMD kernels use these for their row tails.
//
// Arithmetic (all integer, per 8-bit channel):
//   over:  D = min(255, O + div255(S × (255 − O.a)))   div255(v) = (t + (t >> 8)) >> 8, t = v + 128
//          (div255 is round(v ÷ 255) for every v in 0…65025)
//   lerp:  lerp(a, b, w) = (a × (256 − w) + b × w + 128) >> 8,  w in 0…255
//   scaled sample: lerp(lerp(T[i0], T[i1], wx), lerp(B[i0], B[i1], wx), wy)
//          with T, B the two source rows of a destination row.
//
// Rows may overlap only as the same pixels at the same positions (in place).

#include <cstdint>
#include <cstring>
#include <vector>

namespace tolvek::compositekernels {

// For one axis: where destination position x samples the source.
struct AxisSample {
    int32_t index0;  // first source pixel
    int32_t index1;  // second source pixel (index0 + 1, or index0 at the last pixel)
    int32_t weight;  // weight of index1, 0…255
};

// Bilinear centre mapping: position (x + 0.5) × source ÷ destination − 0.5 in
// 1/256 pixel steps, clamped to the source. Needs both sizes ≥ 1.
inline AxisSample axisSample(int64_t x, int64_t sourceSize, int64_t destinationSize) {
    int64_t pos = ((2 * x + 1) * sourceSize * 128) / destinationSize - 128;
    if (pos < 0) pos = 0;
    int64_t i0 = pos >> 8;
    int64_t w = pos & 255;
    if (i0 >= sourceSize - 1) {
        i0 = sourceSize - 1;
        w = 0;
    }
    const int64_t i1 = i0 + 1 < sourceSize ? i0 + 1 : i0;
    return {static_cast<int32_t>(i0), static_cast<int32_t>(i1), static_cast<int32_t>(w)};
}

// The source columns of every destination column, as three arrays (SIMD
// kernels load eight of each at a time).
struct ColumnMap {
    int sourceWidth = 0;
    int destinationWidth = 0;
    std::vector<int32_t> index0, index1, weight;

    ColumnMap(int source, int destination) : sourceWidth(source), destinationWidth(destination) {
        index0.resize(destination);
        index1.resize(destination);
        weight.resize(destination);
        for (int x = 0; x < destination; ++x) {
            const AxisSample s = axisSample(x, source, destination);
            index0[x] = s.index0;
            index1[x] = s.index1;
            weight[x] = s.weight;
        }
    }
};

inline uint32_t div255(uint32_t v) {
    const uint32_t t = v + 128;
    return (t + (t >> 8)) >> 8;
}

inline uint32_t lerp8(uint32_t a, uint32_t b, uint32_t w) { return (a * (256 - w) + b * w + 128) >> 8; }

// One pixel of the over operation; s and d may be the same pixel.
inline void overPixel(const uint8_t* s, const uint8_t* o, uint8_t* d) {
    const uint32_t inverse = 255u - o[3];
    uint8_t out[4];
    for (int c = 0; c < 4; ++c) {
        const uint32_t v = o[c] + div255(s[c] * inverse);
        out[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    std::memcpy(d, out, 4);
}

// The bilinear sample of destination column x (s receives 4 bytes).
inline void samplePixel(const uint8_t* top, const uint8_t* bottom, uint32_t rowWeight, const ColumnMap& map, int x,
                        uint8_t* s) {
    const uint8_t* t0 = top + static_cast<size_t>(map.index0[x]) * 4;
    const uint8_t* t1 = top + static_cast<size_t>(map.index1[x]) * 4;
    const uint8_t* b0 = bottom + static_cast<size_t>(map.index0[x]) * 4;
    const uint8_t* b1 = bottom + static_cast<size_t>(map.index1[x]) * 4;
    const uint32_t w = static_cast<uint32_t>(map.weight[x]);
    for (int c = 0; c < 4; ++c)
        s[c] = static_cast<uint8_t>(lerp8(lerp8(t0[c], t1[c], w), lerp8(b0[c], b1[c], w), rowWeight));
}

inline void overRowScalarFrom(const uint8_t* src, const uint8_t* ovl, uint8_t* dst, int from, int width) {
    for (int x = from; x < width; ++x) {
        const size_t at = static_cast<size_t>(x) * 4;
        overPixel(src + at, ovl + at, dst + at);
    }
}

inline void scaledRowScalarFrom(const uint8_t* top, const uint8_t* bottom, int rowWeight, const ColumnMap& map,
                                const uint8_t* ovl, uint8_t* dst, int from, int width) {
    for (int x = from; x < width; ++x) {
        const size_t at = static_cast<size_t>(x) * 4;
        uint8_t s[4];
        samplePixel(top, bottom, static_cast<uint32_t>(rowWeight), map, x, s);
        overPixel(s, ovl + at, dst + at);
    }
}

// One destination row of a same-size composite.
using OverRowFn = void (*)(const uint8_t* src, const uint8_t* ovl, uint8_t* dst, int width);
// One destination row of a scaled composite: the two source rows it samples,
// the weight of the lower one (0…255) and the column map.
using ScaledRowFn = void (*)(const uint8_t* top, const uint8_t* bottom, int rowWeight, const ColumnMap& map,
                             const uint8_t* ovl, uint8_t* dst, int width);

// One plane row of an NV12 picture under an overlay layer's row
// (OverlayYuvLayer): dst = min(255, ovl + div255(src × (255 − alpha))) per
// byte, for `count` bytes. src and dst may be the same bytes.
using BlendPlaneRowFn = void (*)(const uint8_t* src, const uint8_t* ovl, const uint8_t* alpha, uint8_t* dst,
                                 int count);

inline void blendPlaneRowScalarFrom(const uint8_t* src, const uint8_t* ovl, const uint8_t* alpha, uint8_t* dst,
                                    int from, int count) {
    for (int x = from; x < count; ++x) {
        const uint32_t v = ovl[x] + div255(static_cast<uint32_t>(src[x]) * (255u - alpha[x]));
        dst[x] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
}

// blendPlaneRow under a layer row that holds one byte pair throughout: ovl
// and alpha bytes ovl0, alpha0 at even bytes (from dst on) and ovl1, alpha1
// at odd ones; a uniform tile's luma (both the same) or chroma (U', V').
using BlendFlatRowFn = void (*)(const uint8_t* src, uint8_t* dst, int count, uint8_t ovl0, uint8_t ovl1,
                                uint8_t alpha0, uint8_t alpha1);

inline void blendFlatRowScalarFrom(const uint8_t* src, uint8_t* dst, int from, int count, uint8_t ovl0, uint8_t ovl1,
                                   uint8_t alpha0, uint8_t alpha1) {
    for (int x = from; x < count; ++x) {
        const bool odd = x & 1;
        const uint32_t v = (odd ? ovl1 : ovl0) + div255(static_cast<uint32_t>(src[x]) * (255u - (odd ? alpha1 : alpha0)));
        dst[x] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
}

// `count` bytes copied.
using CopyRowFn = void (*)(const uint8_t* src, uint8_t* dst, int count);

inline void copyRowPlain(const uint8_t* src, uint8_t* dst, int count) {
    std::memcpy(dst, src, static_cast<size_t>(count));
}
inline void noFence() {}

struct KernelSet {
    OverRowFn overRow;
    ScaledRowFn scaledRow;
    BlendPlaneRowFn blendPlaneRow;
    BlendFlatRowFn blendFlatRow;
    // The plane kernels again with stores that go around the caches (same
    // bytes), for a picture too large to stay in them until it is encoded;
    // `fence` orders those stores before the picture is handed on. Kernels
    // without such stores repeat the plain ones.
    CopyRowFn copyRowStream;
    BlendPlaneRowFn blendPlaneRowStream;
    BlendFlatRowFn blendFlatRowStream;
    void (*fence)();
};

const KernelSet& scalarKernels();
#if defined(__x86_64__)
const KernelSet& sse2Kernels();
const KernelSet& avx2Kernels();  // only on CPUs with AVX2
#endif

}  // namespace tolvek::compositekernels
