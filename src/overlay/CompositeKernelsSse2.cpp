// SSE2 kernels (part of baseline x86-64, so no run-time check is needed): four
// pixels per step, same bytes as the scalar kernels.

#include "CompositeKernels.h"

#if defined(__x86_64__)

#include <emmintrin.h>

namespace tolvek::compositekernels {

namespace {

// 16-bit lanes: the pixel's alpha word copied into all four of its words.
inline __m128i broadcastAlpha16(__m128i p) {
    // Word 3 of each half is a pixel's alpha once its bytes are widened to words. The low shuffle
    // serves the first of the two pixels, the high shuffle the second.
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

// div255(s × inverse) per 16-bit lane; (t + (t >> 8)) >> 8 equals
// (t × 257) >> 16 for every t below 65536.
inline __m128i scaleDiv255(__m128i s, __m128i inverse) {
    // At the top of the range, 255 × 255 + 128 = 65153 still fits the lane, and 65153 × 257 >> 16
    // gives 255.
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(s, inverse), _mm_set1_epi16(128));
    return _mm_mulhi_epu16(t, _mm_set1_epi16(257));
}

// The over operation for four pixels whose source is given as 16-bit halves.
inline __m128i over16(__m128i sLo, __m128i sHi, __m128i o) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ff = _mm_set1_epi16(255);
    // SSE2 has no byte shuffle, so the alpha is spread after widening. The XOR with 255 then gives
    // 255 − a and leaves the high byte 0: an alpha of 55 becomes 200.
    const __m128i invLo = _mm_xor_si128(broadcastAlpha16(_mm_unpacklo_epi8(o, zero)), ff);
    const __m128i invHi = _mm_xor_si128(broadcastAlpha16(_mm_unpackhi_epi8(o, zero)), ff);
    const __m128i r = _mm_packus_epi16(scaleDiv255(sLo, invLo), scaleDiv255(sHi, invHi));
    // Saturates at 255 per byte, as the clamp in overPixel does.
    return _mm_adds_epu8(o, r);
}

// SSE2 has no single test for a zero register, so each byte is compared with 0 and the sixteen
// results are gathered into a mask; 0xFFFF means that all of them matched.
inline bool allZero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }

void overRowSse2(const uint8_t* src, const uint8_t* ovl, uint8_t* dst, int width) {
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const size_t at = static_cast<size_t>(x) * 4;
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ovl + at));
        // Both rows are read before the store below, so dst may be the same row as src.
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
        // Transparent blocks (most of a show overlay) skip the arithmetic.
        const __m128i d = allZero(o) ? s : over16(_mm_unpacklo_epi8(s, zero), _mm_unpackhi_epi8(s, zero), o);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), d);
    }
    // Finishes the last 0 to 3 pixels: a width of 10 takes two vector steps and leaves pixels 8
    // and 9.
    overRowScalarFrom(src, ovl, dst, x, width);
}

inline __m128i load4(const uint8_t* row, const int32_t* index) {
    uint32_t p[4];
    for (int i = 0; i < 4; ++i) std::memcpy(&p[i], row + static_cast<size_t>(index[i]) * 4, 4);
    // setr puts p[0] in the lowest lane, so the pixels keep their left-to-right order when stored.
    return _mm_setr_epi32(static_cast<int>(p[0]), static_cast<int>(p[1]), static_cast<int>(p[2]),
                          static_cast<int>(p[3]));
}

// lerp per 16-bit lane with weights w and 256 − w.
inline __m128i lerp16(__m128i a, __m128i b, __m128i inverseWeight, __m128i weight) {
    // The weights add up to 256, so the sum is at most 255 × 256 = 65280, and 65408 with the
    // rounding term; neither wraps the lane.
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a, inverseWeight), _mm_mullo_epi16(b, weight));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(128)), 8);
}

void scaledRowSse2(const uint8_t* top, const uint8_t* bottom, int rowWeight, const ColumnMap& map, const uint8_t* ovl,
                   uint8_t* dst, int width) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i w256 = _mm_set1_epi16(256);
    const __m128i wy = _mm_set1_epi16(static_cast<short>(rowWeight));
    const __m128i iwy = _mm_sub_epi16(w256, wy);
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const size_t at = static_cast<size_t>(x) * 4;
        // The map must hold at least width entries, as each step reads four of them from every
        // array.
        const int32_t* i0 = map.index0.data() + x;
        const int32_t* i1 = map.index1.data() + x;
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(map.weight.data() + x));
        const __m128i w2 = _mm_or_si128(w, _mm_slli_epi32(w, 16));  // weight in both words of each dword
        // Gives each channel of a pixel that pixel's weight: weights 10, 20, 30, 40 become 10 and
        // 20, four words each, in wLo, and 30 and 40 in wHi.
        const __m128i wLo = _mm_unpacklo_epi32(w2, w2), wHi = _mm_unpackhi_epi32(w2, w2);
        const __m128i iwLo = _mm_sub_epi16(w256, wLo), iwHi = _mm_sub_epi16(w256, wHi);

        const __m128i ta = load4(top, i0), tb = load4(top, i1);
        const __m128i ba = load4(bottom, i0), bb = load4(bottom, i1);
        // Blends along the row first and between the rows afterwards, rounding each time;
        // samplePixel has the same order, and the bytes depend on it.
        const __m128i tLo = lerp16(_mm_unpacklo_epi8(ta, zero), _mm_unpacklo_epi8(tb, zero), iwLo, wLo);
        const __m128i tHi = lerp16(_mm_unpackhi_epi8(ta, zero), _mm_unpackhi_epi8(tb, zero), iwHi, wHi);
        const __m128i bLo = lerp16(_mm_unpacklo_epi8(ba, zero), _mm_unpacklo_epi8(bb, zero), iwLo, wLo);
        const __m128i bHi = lerp16(_mm_unpackhi_epi8(ba, zero), _mm_unpackhi_epi8(bb, zero), iwHi, wHi);
        const __m128i sLo = lerp16(tLo, bLo, iwy, wy), sHi = lerp16(tHi, bHi, iwy, wy);

        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ovl + at));
        // The lerp results are at most 255, so packing them does not clip.
        const __m128i d = allZero(o) ? _mm_packus_epi16(sLo, sHi) : over16(sLo, sHi, o);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), d);
    }
    // The tail goes on at the absolute column x, because the map is indexed by destination column.
    scaledRowScalarFrom(top, bottom, rowWeight, map, ovl, dst, x, width);
}

// Sixteen plane bytes per step.
void blendPlaneRowSse2(const uint8_t* src, const uint8_t* ovl, const uint8_t* alpha, uint8_t* dst, int count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ff = _mm_set1_epi8(-1);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x));
        __m128i d = s;
        // With zero alpha in all sixteen bytes the source is stored as it is and ovl is not read,
        // so the layer must hold 0 in ovl there to match the scalar result.
        if (!allZero(a)) {
            const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ovl + x));
            const __m128i inverse = _mm_xor_si128(a, ff);
            const __m128i r = _mm_packus_epi16(scaleDiv255(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(inverse, zero)),
                                               scaleDiv255(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(inverse, zero)));
            d = _mm_adds_epu8(o, r);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), d);
    }
    blendPlaneRowScalarFrom(src, ovl, alpha, dst, x, count);
}

// Sixteen plane bytes per step against one byte pair; the inverse alpha is
// unpacked once.
void blendFlatRowSse2(const uint8_t* src, uint8_t* dst, int count, uint8_t ovl0, uint8_t ovl1, uint8_t alpha0,
                      uint8_t alpha1) {
    const __m128i zero = _mm_setzero_si128();
    // ovl0 is the low byte of each lane and so falls on even bytes, ovl1 on odd ones.
    const __m128i o = _mm_set1_epi16(static_cast<short>(ovl0 | (ovl1 << 8)));
    // Words alternate between the even and the odd byte's inverse alpha, matching the source bytes
    // once these are widened, so both halves use the same vector.
    const __m128i inverse = _mm_set1_epi32(static_cast<int>((255u - alpha0) | ((255u - alpha1) << 16)));
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i r = _mm_packus_epi16(scaleDiv255(_mm_unpacklo_epi8(s, zero), inverse),
                                           scaleDiv255(_mm_unpackhi_epi8(s, zero), inverse));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_adds_epu8(o, r));
    }
    // x is a multiple of 16 here, so even and odd bytes keep their meaning in the tail.
    blendFlatRowScalarFrom(src, dst, x, count, ovl0, ovl1, alpha0, alpha1);
}

}  // namespace

const KernelSet& sse2Kernels() {
    // The order is that of the fields in KernelSet. These kernels use ordinary stores, so the
    // fence has nothing to order.
    static const KernelSet set{overRowSse2,  scaledRowSse2,     blendPlaneRowSse2, blendFlatRowSse2,
                               copyRowPlain, blendPlaneRowSse2, blendFlatRowSse2,  noFence};
    return set;
}

}  // namespace tolvek::compositekernels

#endif
