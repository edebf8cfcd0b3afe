// AVX2 kernels: eight pixels per step, same bytes as the scalar kernels. The
// library is built for baseline x86-64, so every function that uses AVX2 is
// compiled for it through its own target attribute; the compositor calls them
// only on CPUs that report AVX2.

#include "CompositeKernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

// An inline helper that uses AVX2 intrinsics needs the attribute too, since GCC and Clang refuse
// to inline such an intrinsic into a function not compiled for that target.
#define TOLVEK_AVX2 __attribute__((target("avx2")))

namespace tolvek::compositekernels {

namespace {

// div255(s × inverse) per 16-bit lane; (t + (t >> 8)) >> 8 equals
// (t × 257) >> 16 for every t below 65536.
TOLVEK_AVX2 inline __m256i scaleDiv255(__m256i s, __m256i inverse) {
    // The lanes cannot wrap: 255 × 255 + 128 is 65153, below 65536. For s = 200 and inverse = 127,
    // t is 25400 + 128 = 25528, and 25528 × 257 >> 16 gives 100, the rounded value of 99.6.
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(s, inverse), _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
}

// The over operation for eight pixels whose source is given as 16-bit halves
// (unpacklo/unpackhi order within each 128-bit lane).
TOLVEK_AVX2 inline __m256i over16(__m256i sLo, __m256i sHi, __m256i o) {
    const __m256i zero = _mm256_setzero_si256();
    // The byte shuffle works inside each 128-bit lane, so the same indices stand twice. They
    // spread byte 3 of each pixel, its alpha, over all four of its bytes.
    const __m256i alphaBytes = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15,  //
                                                3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    // 255 − a is ~a for bytes.
    const __m256i inverse = _mm256_xor_si256(_mm256_shuffle_epi8(o, alphaBytes), _mm256_set1_epi32(-1));
    // Unpacking and packing both keep to their 128-bit lane, so the reordering of one undoes that
    // of the other and the pixels come back in memory order.
    const __m256i r = _mm256_packus_epi16(scaleDiv255(sLo, _mm256_unpacklo_epi8(inverse, zero)),
                                          scaleDiv255(sHi, _mm256_unpackhi_epi8(inverse, zero)));
    // The saturating add is the min(255, …) of the scalar formula: overlay 200 plus remainder 100
    // gives 255, not 44.
    return _mm256_adds_epu8(o, r);
}

TOLVEK_AVX2 inline __m256i load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Stores of the plane kernels: plain, or non-temporal (around the caches) to
// a 32-byte aligned destination.
template <bool Stream>
TOLVEK_AVX2 inline void store(uint8_t* p, __m256i v) {
    // The streaming store faults on an address that is not a multiple of 32, so Stream may be true
    // only after aligned32 has accepted the destination.
    if constexpr (Stream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

TOLVEK_AVX2 inline bool aligned32(const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) & 31) == 0; }

// Thirty-two plane bytes per step; a step under a transparent stretch of the
// layer copies the picture.
template <bool Stream>
TOLVEK_AVX2 void blendPlaneRow(const uint8_t* src, const uint8_t* ovl, const uint8_t* alpha, uint8_t* dst, int count) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ff = _mm256_set1_epi8(-1);
    int x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m256i s = load(src + x);
        const __m256i a = load(alpha + x);
        __m256i d = s;
        // A step whose alpha is zero throughout never loads ovl. That matches the scalar formula
        // only if ovl is 0 there as well, which the layer has to keep to.
        if (!_mm256_testz_si256(a, a)) {
            const __m256i inverse = _mm256_xor_si256(a, ff);
            const __m256i r =
                _mm256_packus_epi16(scaleDiv255(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(inverse, zero)),
                                    scaleDiv255(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(inverse, zero)));
            d = _mm256_adds_epu8(load(ovl + x), r);
        }
        store<Stream>(dst + x, d);
    }
    // Finishes the last 0 to 31 bytes: a count of 100 takes three vector steps up to 96 and leaves
    // four bytes. A row shorter than 32 is done here entirely.
    blendPlaneRowScalarFrom(src, ovl, alpha, dst, x, count);
}

// Thirty-two plane bytes per step against one byte pair.
template <bool Stream>
TOLVEK_AVX2 void blendFlatRow(const uint8_t* src, uint8_t* dst, int count, uint8_t ovl0, uint8_t ovl1, uint8_t alpha0,
                              uint8_t alpha1) {
    const __m256i zero = _mm256_setzero_si256();
    // The low byte of each 16-bit lane comes first in memory, so ovl0 lands on even bytes and ovl1
    // on odd ones.
    const __m256i o = _mm256_set1_epi16(static_cast<short>(ovl0 | (ovl1 << 8)));
    // Each dword holds the inverse alpha for an even byte and then for an odd one, in the order
    // unpacking gives the source bytes, so one vector serves both halves. With alpha0 = 55 and
    // alpha1 = 255 the words are 200 and 0.
    const __m256i inverse = _mm256_set1_epi32(static_cast<int>((255u - alpha0) | ((255u - alpha1) << 16)));
    int x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m256i s = load(src + x);
        const __m256i r = _mm256_packus_epi16(scaleDiv255(_mm256_unpacklo_epi8(s, zero), inverse),
                                              scaleDiv255(_mm256_unpackhi_epi8(s, zero), inverse));
        store<Stream>(dst + x, _mm256_adds_epu8(o, r));
    }
    // The scalar tail takes parity from x itself. As x is a multiple of 32 here, the pair carries
    // on in the same phase.
    blendFlatRowScalarFrom(src, dst, x, count, ovl0, ovl1, alpha0, alpha1);
}

// The store form is a template argument, so the loop carries no run-time choice between stores.
TOLVEK_AVX2 void blendPlaneRowAvx2(const uint8_t* src, const uint8_t* ovl, const uint8_t* alpha, uint8_t* dst,
                                   int count) {
    blendPlaneRow<false>(src, ovl, alpha, dst, count);
}

TOLVEK_AVX2 void blendFlatRowAvx2(const uint8_t* src, uint8_t* dst, int count, uint8_t ovl0, uint8_t ovl1,
                                  uint8_t alpha0, uint8_t alpha1) {
    blendFlatRow<false>(src, dst, count, ovl0, ovl1, alpha0, alpha1);
}

// The streaming forms: a destination off the 32-byte grid takes plain stores.
TOLVEK_AVX2 void blendPlaneRowStreamAvx2(const uint8_t* src, const uint8_t* ovl, const uint8_t* alpha, uint8_t* dst,
                                         int count) {
    // One test per row is enough, because the vector loop advances by 32 bytes and so keeps the
    // alignment of its first store.
    if (aligned32(dst))
        blendPlaneRow<true>(src, ovl, alpha, dst, count);
    else
        blendPlaneRow<false>(src, ovl, alpha, dst, count);
}

TOLVEK_AVX2 void blendFlatRowStreamAvx2(const uint8_t* src, uint8_t* dst, int count, uint8_t ovl0, uint8_t ovl1,
                                        uint8_t alpha0, uint8_t alpha1) {
    if (aligned32(dst))
        blendFlatRow<true>(src, dst, count, ovl0, ovl1, alpha0, alpha1);
    else
        blendFlatRow<false>(src, dst, count, ovl0, ovl1, alpha0, alpha1);
}

TOLVEK_AVX2 void copyRowStreamAvx2(const uint8_t* src, uint8_t* dst, int count) {
    // Both paths end in memcpy, so src and dst must not overlap here, while the blend kernels may
    // work in place.
    if (!aligned32(dst)) {
        std::memcpy(dst, src, static_cast<size_t>(count));
        return;
    }
    int x = 0;
    // Four loads and then four stores in rising address order let the processor's write-combining
    // buffers fill whole cache lines.
    for (; x + 128 <= count; x += 128) {
        const __m256i a = load(src + x), b = load(src + x + 32), c = load(src + x + 64), d = load(src + x + 96);
        store<true>(dst + x, a);
        store<true>(dst + x + 32, b);
        store<true>(dst + x + 64, c);
        store<true>(dst + x + 96, d);
    }
    // Takes up to three more blocks before memcpy copies the rest: a count of 230 is 128 bytes,
    // then 96, then 6.
    for (; x + 32 <= count; x += 32) store<true>(dst + x, load(src + x));
    std::memcpy(dst + x, src + x, static_cast<size_t>(count - x));
}

// Non-temporal stores are weakly ordered, so another thread could otherwise see a "picture ready"
// signal before the bytes. It has to run on the thread that did the stores, after its last row.
TOLVEK_AVX2 void fenceAvx2() { _mm_sfence(); }

TOLVEK_AVX2 void overRowAvx2(const uint8_t* src, const uint8_t* ovl, uint8_t* dst, int width) {
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const size_t at = static_cast<size_t>(x) * 4;
        const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ovl + at));
        // Source and overlay are both read before the store, which is why dst may be the same row
        // as src.
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at));
        // Transparent blocks (most of a show overlay) skip the arithmetic.
        const __m256i d =
            _mm256_testz_si256(o, o) ? s : over16(_mm256_unpacklo_epi8(s, zero), _mm256_unpackhi_epi8(s, zero), o);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at), d);
    }
    overRowScalarFrom(src, ovl, dst, x, width);
}

TOLVEK_AVX2 inline __m256i lerp16(__m256i a, __m256i b, __m256i inverseWeight, __m256i weight) {
    // The largest sum is 255 × 256 + 128 = 65408, which still fits an unsigned lane. The shift
    // must be the logical one, as sums above 32767 have the top bit set. For a = 100, b = 200,
    // weight = 64: 19200 + 12800 + 128 = 32128, and >> 8 gives 125.
    const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(a, inverseWeight), _mm256_mullo_epi16(b, weight));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(128)), 8);
}

// Eight pixels by index. Plain loads: hardware gathers are slower than this
// on several CPUs (microcoded on AMD Zen).
TOLVEK_AVX2 inline __m256i load8(const uint8_t* row, const int32_t* index) {
    uint32_t p[8];
    // memcpy reads each pixel without asking for 4-byte alignment of the row.
    for (int i = 0; i < 8; ++i) std::memcpy(&p[i], row + static_cast<size_t>(index[i]) * 4, 4);
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

TOLVEK_AVX2 void scaledRowAvx2(const uint8_t* top, const uint8_t* bottom, int rowWeight, const ColumnMap& map,
                               const uint8_t* ovl, uint8_t* dst, int width) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i w256 = _mm256_set1_epi16(256);
    const __m256i wy = _mm256_set1_epi16(static_cast<short>(rowWeight));
    // A row weight of 0 makes this 256, which returns the upper row unchanged; 256 does not fit a
    // byte, hence the 16-bit lanes.
    const __m256i iwy = _mm256_sub_epi16(w256, wy);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const size_t at = static_cast<size_t>(x) * 4;
        // Each step reads eight entries from all three map arrays, so width must not exceed the
        // map's destinationWidth.
        const int32_t* i0 = map.index0.data() + x;
        const int32_t* i1 = map.index1.data() + x;
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map.weight.data() + x));
        const __m256i w2 = _mm256_or_si256(w, _mm256_slli_epi32(w, 16));  // weight in both words of each dword
        // Repeating the dwords gives each pixel its weight in four words, one per channel. The low
        // half holds pixels 0, 1, 4 and 5 and the high half 2, 3, 6 and 7, the same order as the
        // unpacked pixel bytes below.
        const __m256i wLo = _mm256_unpacklo_epi32(w2, w2), wHi = _mm256_unpackhi_epi32(w2, w2);
        const __m256i iwLo = _mm256_sub_epi16(w256, wLo), iwHi = _mm256_sub_epi16(w256, wHi);

        const __m256i ta = load8(top, i0), tb = load8(top, i1);
        const __m256i ba = load8(bottom, i0), bb = load8(bottom, i1);
        // Columns are blended first and rows second, with rounding after each, as samplePixel
        // does. The other order would round differently and change some bytes.
        const __m256i tLo = lerp16(_mm256_unpacklo_epi8(ta, zero), _mm256_unpacklo_epi8(tb, zero), iwLo, wLo);
        const __m256i tHi = lerp16(_mm256_unpackhi_epi8(ta, zero), _mm256_unpackhi_epi8(tb, zero), iwHi, wHi);
        const __m256i bLo = lerp16(_mm256_unpacklo_epi8(ba, zero), _mm256_unpacklo_epi8(bb, zero), iwLo, wLo);
        const __m256i bHi = lerp16(_mm256_unpackhi_epi8(ba, zero), _mm256_unpackhi_epi8(bb, zero), iwHi, wHi);
        const __m256i sLo = lerp16(tLo, bLo, iwy, wy), sHi = lerp16(tHi, bHi, iwy, wy);

        const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ovl + at));
        // Under an all-zero overlay the sample is only packed; over16 would give the same bytes,
        // since div255(s × 255) is s.
        const __m256i d = _mm256_testz_si256(o, o) ? _mm256_packus_epi16(sLo, sHi) : over16(sLo, sHi, o);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at), d);
    }
    scaledRowScalarFrom(top, bottom, rowWeight, map, ovl, dst, x, width);
}

}  // namespace

const KernelSet& avx2Kernels() {
    // The entries follow the field order of KernelSet. Plain and streaming kernels have the same
    // signature, so a swap would still compile.
    static const KernelSet set{overRowAvx2,      scaledRowAvx2,           blendPlaneRowAvx2,      blendFlatRowAvx2,
                               copyRowStreamAvx2, blendPlaneRowStreamAvx2, blendFlatRowStreamAvx2, fenceAvx2};
    return set;
}

}  // namespace tolvek::compositekernels

#endif
