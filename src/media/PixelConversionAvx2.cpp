// AVX2 BGRA → NV12 rows: sixteen pixels of two rows per step, the same bytes
// as the scalar kernel. The library is built for baseline x86-64, so the
// function is compiled for AVX2 through its own target attribute and called
// only on CPUs that report AVX2.

#include "PixelConversionKernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define TOLVEK_AVX2 __attribute__((target("avx2")))

namespace tolvek::media::conversionkernels {

namespace {

// Luma of eight BGRA pixels as eight 32-bit values, in order.
TOLVEK_AVX2 inline __m256i luma8(__m256i pixels) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i coefficients = _mm256_setr_epi16(1016, 10064, 2991, 0, 1016, 10064, 2991, 0,  //
                                                   1016, 10064, 2991, 0, 1016, 10064, 2991, 0);
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), coefficients);
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), coefficients);
    const __m256i sum = _mm256_hadd_epi32(lo, hi);
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32((16 << 14) + (1 << 13))), 14);
}

// Sixteen luma values (two groups of eight 32-bit values) stored as bytes.
TOLVEK_AVX2 inline void storeLuma16(uint8_t* out, __m256i first, __m256i second) {
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xD8);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
}

// The 2 × 2 channel sums of eight pixels of two rows: 16-bit B, G, R, A of
// blocks (0, 1 | 2, 3) in the two 128-bit lanes.
TOLVEK_AVX2 inline __m256i blockSums(__m256i top, __m256i bottom) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(top, zero), _mm256_unpacklo_epi8(bottom, zero));
    const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(top, zero), _mm256_unpackhi_epi8(bottom, zero));
    const __m256i pairLo = _mm256_add_epi16(lo, _mm256_srli_si256(lo, 8));  // low qword: pixels 0+1 (4+5)
    const __m256i pairHi = _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8));  // low qword: pixels 2+3 (6+7)
    return _mm256_unpacklo_epi64(pairLo, pairHi);
}

}  // namespace

TOLVEK_AVX2 void rowPairAvx2(const uint8_t* row, const uint8_t* below, uint8_t* luma, uint8_t* lumaBelow,
                             uint8_t* chroma, int from, int to, int pictureWidth) {
    const __m256i uCoefficients = _mm256_setr_epi16(7196, -5547, -1649, 0, 7196, -5547, -1649, 0,  //
                                                    7196, -5547, -1649, 0, 7196, -5547, -1649, 0);
    const __m256i vCoefficients = _mm256_setr_epi16(-660, -6536, 7196, 0, -660, -6536, 7196, 0,  //
                                                    -660, -6536, 7196, 0, -660, -6536, 7196, 0);
    const __m256i chromaOffset = _mm256_set1_epi32((128 << 16) + (1 << 15));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const int end = to < pictureWidth ? to : pictureWidth;
    int x = from;
    for (; x + 16 <= end; x += 16) {
        const size_t at = static_cast<size_t>(x) * 4;
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + at));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + at + 32));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + at));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + at + 32));
        storeLuma16(luma + x, luma8(a0), luma8(a1));
        if (lumaBelow) storeLuma16(lumaBelow + x, luma8(b0), luma8(b1));

        const __m256i s0 = blockSums(a0, b0);  // blocks 0, 1 | 2, 3
        const __m256i s1 = blockSums(a1, b1);  // blocks 4, 5 | 6, 7
        // U of blocks lane 0: 0, 1, 4, 5; lane 1: 2, 3, 6, 7 (likewise V).
        const __m256i u = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(_mm256_madd_epi16(s0, uCoefficients),
                                                                               _mm256_madd_epi16(s1, uCoefficients)),
                                                             chromaOffset),
                                            16);
        const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(_mm256_madd_epi16(s0, vCoefficients),
                                                                               _mm256_madd_epi16(s1, vCoefficients)),
                                                             chromaOffset),
                                            16);
        // Words lane 0: U0 V0 U1 V1 U4 V4 U5 V5; lane 1: U2 V2 U3 V3 U6 V6 U7 V7.
        const __m256i words = _mm256_packs_epi32(_mm256_unpacklo_epi32(u, v), _mm256_unpackhi_epi32(u, v));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + x), _mm256_castsi256_si128(bytes));
    }
    rowPairScalar(row, below, luma, lumaBelow, chroma, x, to, pictureWidth);
}

namespace {

TOLVEK_AVX2 inline __m256i wordPair(int a, int b) {
    return _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(b) << 16) | static_cast<uint16_t>(a)));
}

// One channel of sixteen pixels as 16-bit values, in order within each lane.
TOLVEK_AVX2 inline __m256i rgbChannel(__m256i cdLo, __m256i cdHi, __m256i e1Lo, __m256i e1Hi, __m256i cdK,
                                      __m256i e1K) {
    const __m256i lo =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(cdLo, cdK), _mm256_madd_epi16(e1Lo, e1K)), 8);
    const __m256i hi =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(cdHi, cdK), _mm256_madd_epi16(e1Hi, e1K)), 8);
    return _mm256_packs_epi32(lo, hi);
}

}  // namespace

TOLVEK_AVX2 void yuyvRowAvx2(const YuvToRgb& k, const uint8_t* yuyv, uint8_t* bgra, int from, int width) {
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i uWords = _mm256_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1,  //
                                            1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1);
    const __m256i vWords = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1,  //
                                            3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
    const __m256i yOffset = _mm256_set1_epi16(static_cast<short>(k.yOffset));
    const __m256i chromaOffset = _mm256_set1_epi16(128);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i rCd = wordPair(k.y, 0), rE1 = wordPair(k.rv, 128);
    const __m256i gCd = wordPair(k.y, k.gu), gE1 = wordPair(k.gv, 128);
    const __m256i bCd = wordPair(k.y, k.bu), bE1 = wordPair(0, 128);
    const __m256i alpha = _mm256_set1_epi16(255);
    int x = from;
    for (; x + 16 <= width; x += 16) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yuyv + static_cast<size_t>(x) * 2));
        // Lane 0 holds pixels 0…7, lane 1 pixels 8…15.
        const __m256i c = _mm256_sub_epi16(_mm256_and_si256(in, lowBytes), yOffset);
        const __m256i d = _mm256_sub_epi16(_mm256_shuffle_epi8(in, uWords), chromaOffset);
        const __m256i e = _mm256_sub_epi16(_mm256_shuffle_epi8(in, vWords), chromaOffset);
        const __m256i cdLo = _mm256_unpacklo_epi16(c, d), cdHi = _mm256_unpackhi_epi16(c, d);
        const __m256i e1Lo = _mm256_unpacklo_epi16(e, ones), e1Hi = _mm256_unpackhi_epi16(e, ones);
        const __m256i bg =
            _mm256_packus_epi16(rgbChannel(cdLo, cdHi, e1Lo, e1Hi, bCd, bE1),
                                rgbChannel(cdLo, cdHi, e1Lo, e1Hi, gCd, gE1));  // B0-7 G0-7 | B8-15 G8-15
        const __m256i ra = _mm256_packus_epi16(rgbChannel(cdLo, cdHi, e1Lo, e1Hi, rCd, rE1), alpha);
        const __m256i bgPairs = _mm256_unpacklo_epi8(bg, _mm256_srli_si256(bg, 8));
        const __m256i raPairs = _mm256_unpacklo_epi8(ra, _mm256_srli_si256(ra, 8));
        const __m256i lo = _mm256_unpacklo_epi16(bgPairs, raPairs);  // pixels 0-3 | 8-11
        const __m256i hi = _mm256_unpackhi_epi16(bgPairs, raPairs);  // pixels 4-7 | 12-15
        uint8_t* out = bgra + static_cast<size_t>(x) * 4;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    yuyvRowScalar(k, yuyv, bgra, x, width);
}

}  // namespace tolvek::media::conversionkernels

#endif
