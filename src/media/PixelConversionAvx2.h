#pragma once
// The AVX2 step of the BGRA → NV12 conversion (see PixelConversion.h):
// sixteen pixels of two rows, held in registers, into sixteen luma bytes per
// row and eight chroma pairs. Shared by the conversion and by kernels that
// make their BGRA pixels in registers and convert them on the spot (the
// overlay compositor's NV12 composite). Include only from a file whose
// callers check the CPU for AVX2; every function carries its own target
// attribute, so the file is still built for baseline x86-64.

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

namespace tolvek::media::conversionkernels::avx2 {

// Luma of eight BGRA pixels as eight 32-bit values, in order.
__attribute__((target("avx2"))) inline __m256i luma8(__m256i pixels) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i coefficients = _mm256_setr_epi16(1016, 10064, 2991, 0, 1016, 10064, 2991, 0,  //
                                                   1016, 10064, 2991, 0, 1016, 10064, 2991, 0);
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), coefficients);
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), coefficients);
    const __m256i sum = _mm256_hadd_epi32(lo, hi);
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32((16 << 14) + (1 << 13))), 14);
}

// Sixteen luma values (two groups of eight 32-bit values) stored as bytes.
__attribute__((target("avx2"))) inline void storeLuma16(uint8_t* out, __m256i first, __m256i second) {
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xD8);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
}

// The 2 × 2 channel sums of eight pixels of two rows: 16-bit B, G, R, A of
// blocks (0, 1 | 2, 3) in the two 128-bit lanes.
__attribute__((target("avx2"))) inline __m256i blockSums(__m256i top, __m256i bottom) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(top, zero), _mm256_unpacklo_epi8(bottom, zero));
    const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(top, zero), _mm256_unpackhi_epi8(bottom, zero));
    const __m256i pairLo = _mm256_add_epi16(lo, _mm256_srli_si256(lo, 8));  // low qword: pixels 0+1 (4+5)
    const __m256i pairHi = _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8));  // low qword: pixels 2+3 (6+7)
    return _mm256_unpacklo_epi64(pairLo, pairHi);
}

// Pixels 0…7 (a0) and 8…15 (a1) of a row and b0, b1 of the row below into
// luma[0…16), lumaBelow[0…16) (when not null) and chroma[0…16).
__attribute__((target("avx2"))) inline void convert16(__m256i a0, __m256i a1, __m256i b0, __m256i b1, uint8_t* luma,
                                                     uint8_t* lumaBelow, uint8_t* chroma) {
    const __m256i uCoefficients = _mm256_setr_epi16(7196, -5547, -1649, 0, 7196, -5547, -1649, 0,  //
                                                    7196, -5547, -1649, 0, 7196, -5547, -1649, 0);
    const __m256i vCoefficients = _mm256_setr_epi16(-660, -6536, 7196, 0, -660, -6536, 7196, 0,  //
                                                    -660, -6536, 7196, 0, -660, -6536, 7196, 0);
    const __m256i chromaOffset = _mm256_set1_epi32((128 << 16) + (1 << 15));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    storeLuma16(luma, luma8(a0), luma8(a1));
    if (lumaBelow) storeLuma16(lumaBelow, luma8(b0), luma8(b1));
    const __m256i s0 = blockSums(a0, b0);  // blocks 0, 1 | 2, 3
    const __m256i s1 = blockSums(a1, b1);  // blocks 4, 5 | 6, 7
    // U of blocks lane 0: 0, 1, 4, 5; lane 1: 2, 3, 6, 7 (likewise V).
    const __m256i u = _mm256_srai_epi32(
        _mm256_add_epi32(
            _mm256_hadd_epi32(_mm256_madd_epi16(s0, uCoefficients), _mm256_madd_epi16(s1, uCoefficients)),
            chromaOffset),
        16);
    const __m256i v = _mm256_srai_epi32(
        _mm256_add_epi32(
            _mm256_hadd_epi32(_mm256_madd_epi16(s0, vCoefficients), _mm256_madd_epi16(s1, vCoefficients)),
            chromaOffset),
        16);
    // Words lane 0: U0 V0 U1 V1 U4 V4 U5 V5; lane 1: U2 V2 U3 V3 U6 V6 U7 V7.
    const __m256i words = _mm256_packs_epi32(_mm256_unpacklo_epi32(u, v), _mm256_unpackhi_epi32(u, v));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma), _mm256_castsi256_si128(bytes));
}

}  // namespace tolvek::media::conversionkernels::avx2

#endif
