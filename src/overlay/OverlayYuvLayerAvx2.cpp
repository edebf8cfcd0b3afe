// The AVX2 conversion of OverlayYuvLayer: sixteen pixels of a row pair (eight
// blocks) per step, the scalar kernel's bytes. Compiled for AVX2 through the
// target attribute; called only on CPUs that report it.

#include "OverlayYuvLayerKernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define TOLVEK_AVX2 __attribute__((target("avx2")))

namespace tolvek::yuvlayerkernels {

bool avx2Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

namespace {

TOLVEK_AVX2 inline __m256i load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Per pixel of eight (B, G, R, A 16-bit, unpacklo/unpackhi halves): the dot
// product with the coefficients, as eight dwords in pixel order.
TOLVEK_AVX2 inline __m256i dot(__m256i lo, __m256i hi, __m256i coefficients) {
    return _mm256_hadd_epi32(_mm256_madd_epi16(lo, coefficients), _mm256_madd_epi16(hi, coefficients));
}

// Luma of eight pixels as dwords in pixel order.
TOLVEK_AVX2 inline __m256i luma8(__m256i pixels) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i k = _mm256_setr_epi16(1016, 10064, 2991, 1028, 1016, 10064, 2991, 1028, 1016, 10064, 2991, 1028,
                                        1016, 10064, 2991, 1028);
    const __m256i y = dot(_mm256_unpacklo_epi8(pixels, zero), _mm256_unpackhi_epi8(pixels, zero), k);
    return _mm256_srai_epi32(_mm256_add_epi32(y, _mm256_set1_epi32(1 << 13)), 14);
}

// The four blocks of eight pixels of each row: U', V' per block and the
// block's alpha sum, as dwords [U0 V0 U1 V1 | U2 V2 U3 V3] and
// [A0 A0 A1 A1 | A2 A2 A3 A3] (already rounded and shifted).
TOLVEK_AVX2 inline void chroma4(__m256i top, __m256i bottom, __m256i* uv, __m256i* alpha) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(top, zero), _mm256_unpacklo_epi8(bottom, zero));
    const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(top, zero), _mm256_unpackhi_epi8(bottom, zero));
    const __m256i ku = _mm256_setr_epi16(7196, -5547, -1649, 8224, 7196, -5547, -1649, 8224, 7196, -5547, -1649, 8224,
                                         7196, -5547, -1649, 8224);
    const __m256i kv = _mm256_setr_epi16(-660, -6536, 7196, 8224, -660, -6536, 7196, 8224, -660, -6536, 7196, 8224,
                                         -660, -6536, 7196, 8224);
    const __m256i ka = _mm256_setr_epi16(0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1);
    // Column sums per pixel, then the pairs of columns: [U0 U1 V0 V1] per lane.
    const __m256i sums = _mm256_hadd_epi32(dot(lo, hi, ku), dot(lo, hi, kv));
    const __m256i rounded = _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(1 << 15)), 16);
    *uv = _mm256_shuffle_epi32(rounded, _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i a = dot(lo, hi, ka);
    const __m256i blocks = _mm256_hadd_epi32(a, a);  // [A0 A1 A0 A1] per lane
    *alpha = _mm256_srli_epi32(_mm256_add_epi32(_mm256_shuffle_epi32(blocks, _MM_SHUFFLE(1, 1, 0, 0)),
                                                _mm256_set1_epi32(2)),
                               2);
}

// Two dword vectors packed to bytes and put in order: the first's sixteen
// values, then the second's (see packOrder).
TOLVEK_AVX2 inline __m256i packOrdered(__m256i a0, __m256i a1, __m256i b0, __m256i b1) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a0, a1), _mm256_packs_epi32(b0, b1));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

TOLVEK_AVX2 inline void storeHalves(__m256i v, uint8_t* low, uint8_t* high) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
    if (high) _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}

}  // namespace

TOLVEK_AVX2 int rowPairAvx2(const uint8_t* top, const uint8_t* bottom, uint8_t* luma, uint8_t* alpha,
                            uint8_t* lumaBelow, uint8_t* alphaBelow, uint8_t* chroma, uint8_t* chromaAlpha, int x0,
                            int x1, int /*width*/) {
    const __m256i alphaBytes = _mm256_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                                3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    int x = x0;
    for (; x + 16 <= x1; x += 16) {
        const size_t at = static_cast<size_t>(x) * 4;
        const __m256i t0 = load(top + at), t1 = load(top + at + 32);
        const __m256i b0 = load(bottom + at), b1 = load(bottom + at + 32);
        // Luma: the top row's sixteen values, then the bottom row's.
        storeHalves(packOrdered(luma8(t0), luma8(t1), luma8(b0), luma8(b1)), luma + x,
                    lumaBelow ? lumaBelow + x : nullptr);
        // Alpha in the same order: each lane's four alphas in dwords 0…3 of
        // (top 0…7, top 8…15, bottom 0…7, bottom 8…15), as packOrdered leaves them.
        const __m256i at0 = _mm256_shuffle_epi8(t0, alphaBytes), at1 = _mm256_shuffle_epi8(t1, alphaBytes);
        const __m256i ab0 = _mm256_shuffle_epi8(b0, alphaBytes), ab1 = _mm256_shuffle_epi8(b1, alphaBytes);
        const __m256i alphas = _mm256_or_si256(_mm256_or_si256(at0, _mm256_slli_si256(at1, 4)),
                                               _mm256_or_si256(_mm256_slli_si256(ab0, 8), _mm256_slli_si256(ab1, 12)));
        storeHalves(_mm256_permutevar8x32_epi32(alphas, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)), alpha + x,
                    alphaBelow ? alphaBelow + x : nullptr);
        // Chroma of the eight blocks, then their alpha.
        __m256i uv0, uv1, a0, a1;
        chroma4(t0, b0, &uv0, &a0);
        chroma4(t1, b1, &uv1, &a1);
        storeHalves(packOrdered(uv0, uv1, a0, a1), chroma + x, chromaAlpha + x);
    }
    return x;
}

}  // namespace tolvek::yuvlayerkernels

#endif
