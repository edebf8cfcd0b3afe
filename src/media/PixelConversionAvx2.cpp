// AVX2 BGRA → NV12 rows: sixteen pixels of two rows per step, the same bytes
// as the scalar kernel. The library is built for baseline x86-64, so the
// function is compiled for AVX2 through its own target attribute and called
// only on CPUs that report AVX2.

#include "PixelConversionKernels.h"
#include "media/PixelConversionAvx2.h"

#if defined(__x86_64__)

#include <immintrin.h>

// Each function that uses 256-bit intrinsics needs this attribute, the small inline helpers
// included: in a baseline build the compiler refuses to inline an AVX2 intrinsic into a function
// without that target. The row functions below share one shape: whole vector steps while a full
// step fits, then the scalar counterpart from where the loop stopped, so both must round alike.
// scaleRowAvx2 is the exception and has no scalar tail.
#define TOLVEK_AVX2 __attribute__((target("avx2")))

namespace tolvek::media::conversionkernels {

// `from` must be even: the interleaved chroma has one two-byte pair per two pixels, so the pair
// for pixel x starts at byte x of the chroma row, and an odd x would swap U and V. `lumaBelow` may
// be null, and then no second luma row is written.
TOLVEK_AVX2 void rowPairAvx2(const uint8_t* row, const uint8_t* below, uint8_t* luma, uint8_t* lumaBelow,
                             uint8_t* chroma, int from, int to, int pictureWidth) {
    // The vector loop stops at the picture's edge even when `to` lies beyond it, so no load passes
    // the last pixel. The scalar call gets the unclipped `to` and the width, and so deals with the
    // edge itself.
    const int end = to < pictureWidth ? to : pictureWidth;
    int x = from;
    for (; x + 16 <= end; x += 16) {
        const size_t at = static_cast<size_t>(x) * 4;
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + at));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + at + 32));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + at));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + at + 32));
        avx2::convert16(a0, a1, b0, b1, luma + x, lumaBelow ? lumaBelow + x : nullptr, chroma + x);
    }
    rowPairScalar(row, below, luma, lumaBelow, chroma, x, to, pictureWidth);
}

namespace {

// Repeats a (low word) and b (high word) in every dword, so that madd against interleaved words
// (p, q) yields p·a + q·b. The cast of a to 16 bits keeps a negative a from filling the upper half
// with ones: a = −136, b = 128 gives 0x0080FF78.
TOLVEK_AVX2 inline __m256i wordPair(int a, int b) {
    return _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(b) << 16) | static_cast<uint16_t>(a)));
}

// One channel of sixteen pixels as 16-bit values, in order within each lane.
TOLVEK_AVX2 inline __m256i rgbChannel(__m256i cdLo, __m256i cdHi, __m256i e1Lo, __m256i e1Hi, __m256i cdK,
                                      __m256i e1K) {
    // The sums need 32 bits: with 298 as the luma coefficient, c = 219 alone gives 65262. With
    // neutral chroma that becomes (65262 + 128) >> 8 = 255. The shift is arithmetic because dark
    // or saturated colours give negative sums, which have to stay negative until the clamp in
    // store().
    const __m256i lo =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(cdLo, cdK), _mm256_madd_epi16(e1Lo, e1K)), 8);
    const __m256i hi =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(cdHi, cdK), _mm256_madd_epi16(e1Hi, e1K)), 8);
    // Packing works within lanes, just as the unpacking that made the Lo and Hi halves did, so the
    // pixels are back in order 0…7 and 8…15 without a permute.
    return _mm256_packs_epi32(lo, hi);
}

}  // namespace

namespace {

// Sixteen pixels from their samples as 16-bit words (lane 0 pixels 0…7,
// lane 1 pixels 8…15): c = Y − offset, d = U − 128, e = V − 128, each chroma
// sample once per pixel of its pair; into BGRA at `out`.
struct YuvWordKernel {
    // Weight pairs for madd: the Cd members meet interleaved (c, d) words, the E1 members
    // interleaved (e, 1) words. The constant 1 times 128 brings in the rounding term, so it costs
    // no extra addition.
    __m256i ones, rCd, rE1, gCd, gE1, bCd, bE1, alpha;
    TOLVEK_AVX2 explicit YuvWordKernel(const YuvToRgb& k)
        : ones(_mm256_set1_epi16(1)),
          rCd(wordPair(k.y, 0)),
          rE1(wordPair(k.rv, 128)),
          gCd(wordPair(k.y, k.gu)),
          gE1(wordPair(k.gv, 128)),
          bCd(wordPair(k.y, k.bu)),
          bE1(wordPair(0, 128)),
          alpha(_mm256_set1_epi16(255)) {}
    // Writes 64 bytes at `out`, unaligned.
    TOLVEK_AVX2 void store(__m256i c, __m256i d, __m256i e, uint8_t* out) const {
        const __m256i cdLo = _mm256_unpacklo_epi16(c, d), cdHi = _mm256_unpackhi_epi16(c, d);
        const __m256i e1Lo = _mm256_unpacklo_epi16(e, ones), e1Hi = _mm256_unpackhi_epi16(e, ones);
        // The unsigned saturation of packus is the clamp to 0…255 of the conversion formula; the
        // earlier signed pack leaves values below 0 and above 255 intact for it.
        const __m256i bg =
            _mm256_packus_epi16(rgbChannel(cdLo, cdHi, e1Lo, e1Hi, bCd, bE1),
                                rgbChannel(cdLo, cdHi, e1Lo, e1Hi, gCd, gE1));  // B0-7 G0-7 | B8-15 G8-15
        const __m256i ra = _mm256_packus_epi16(rgbChannel(cdLo, cdHi, e1Lo, e1Hi, rCd, rE1), alpha);
        // The shift by eight bytes brings the second channel of each lane down beside the first,
        // giving B G and R A byte pairs; the word unpacks then join these into B G R A.
        const __m256i bgPairs = _mm256_unpacklo_epi8(bg, _mm256_srli_si256(bg, 8));
        const __m256i raPairs = _mm256_unpacklo_epi8(ra, _mm256_srli_si256(ra, 8));
        const __m256i lo = _mm256_unpacklo_epi16(bgPairs, raPairs);  // pixels 0-3 | 8-11
        const __m256i hi = _mm256_unpackhi_epi16(bgPairs, raPairs);  // pixels 4-7 | 12-15
        // The unpacks leave pixels 0-3 and 8-11 in one register and 4-7 and 12-15 in the other.
        // 0x20 joins the two low lanes (pixels 0…7), 0x31 the two high ones (pixels 8…15).
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
};

}  // namespace

// `from` must be even, since two pixels share each four-byte group and the shuffles expect a group
// to start at byte 0 of the load.
TOLVEK_AVX2 void yuyvRowAvx2(const YuvToRgb& k, const uint8_t* yuyv, uint8_t* bgra, int from, int width) {
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    // An index of −1 writes a zero byte, so each chroma byte becomes a 16-bit word. Each index
    // appears twice because both pixels of a pair use the same sample; the indices count within a
    // lane.
    const __m256i uWords = _mm256_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1,  //
                                            1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1);
    const __m256i vWords = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1,  //
                                            3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
    const __m256i yOffset = _mm256_set1_epi16(static_cast<short>(k.yOffset));
    const __m256i chromaOffset = _mm256_set1_epi16(128);
    const YuvWordKernel kernel(k);
    int x = from;
    for (; x + 16 <= width; x += 16) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yuyv + static_cast<size_t>(x) * 2));
        // Lane 0 holds pixels 0…7, lane 1 pixels 8…15.
        const __m256i c = _mm256_sub_epi16(_mm256_and_si256(in, lowBytes), yOffset);
        const __m256i d = _mm256_sub_epi16(_mm256_shuffle_epi8(in, uWords), chromaOffset);
        const __m256i e = _mm256_sub_epi16(_mm256_shuffle_epi8(in, vWords), chromaOffset);
        kernel.store(c, d, e, bgra + static_cast<size_t>(x) * 4);
    }
    yuyvRowScalar(k, yuyv, bgra, x, width);
}

// `from` must be even so that chroma + x starts at a U byte. Sixteen pixels use exactly sixteen
// chroma bytes, hence the same offset x for both planes.
TOLVEK_AVX2 void nv12RowAvx2(const YuvToRgb& k, const uint8_t* luma, const uint8_t* chroma, uint8_t* bgra, int from,
                             int width) {
    // The sixteen chroma bytes of eight pairs sit in both lanes; lane 0
    // spreads pairs 0…3 over pixels 0…7, lane 1 pairs 4…7 over pixels 8…15.
    const __m256i uWords = _mm256_setr_epi8(0, -1, 0, -1, 2, -1, 2, -1, 4, -1, 4, -1, 6, -1, 6, -1,  //
                                            8, -1, 8, -1, 10, -1, 10, -1, 12, -1, 12, -1, 14, -1, 14, -1);
    const __m256i vWords = _mm256_setr_epi8(1, -1, 1, -1, 3, -1, 3, -1, 5, -1, 5, -1, 7, -1, 7, -1,  //
                                            9, -1, 9, -1, 11, -1, 11, -1, 13, -1, 13, -1, 15, -1, 15, -1);
    const __m256i yOffset = _mm256_set1_epi16(static_cast<short>(k.yOffset));
    const __m256i chromaOffset = _mm256_set1_epi16(128);
    const YuvWordKernel kernel(k);
    int x = from;
    for (; x + 16 <= width; x += 16) {
        const __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x)));
        // The byte shuffle cannot cross lanes, so both lanes need a copy of all eight pairs.
        const __m256i uv = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + x)));
        const __m256i c = _mm256_sub_epi16(y, yOffset);
        const __m256i d = _mm256_sub_epi16(_mm256_shuffle_epi8(uv, uWords), chromaOffset);
        const __m256i e = _mm256_sub_epi16(_mm256_shuffle_epi8(uv, vWords), chromaOffset);
        kernel.store(c, d, e, bgra + static_cast<size_t>(x) * 4);
    }
    nv12RowScalar(k, luma, chroma, bgra, x, width);
}

namespace {

// The weights must add up to 256. The largest sum is then 255·256 + 128 = 65408, which still fits
// an unsigned 16-bit word; the shift has to be logical, because such sums have the top bit set.
TOLVEK_AVX2 inline __m256i blendWords(__m256i p, __m256i q, __m256i wa, __m256i wb) {
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(p, wa), _mm256_mullo_epi16(q, wb)),
                                              _mm256_set1_epi16(128)),
                             8);
}

}  // namespace

// f, in 0…256, is the share of row b in 1/256 steps. With a = 10, b = 20 and f = 64 the result is
// (10·192 + 20·64 + 128) >> 8 = 13. Unpack and pack both stay within lanes, so no permute is
// needed.
TOLVEK_AVX2 void blendRowsAvx2(const uint8_t* a, const uint8_t* b, int f, uint8_t* out, int n) {
    const __m256i wa = _mm256_set1_epi16(static_cast<short>(256 - f)), wb = _mm256_set1_epi16(static_cast<short>(f));
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i lo = blendWords(_mm256_unpacklo_epi8(x, zero), _mm256_unpacklo_epi8(y, zero), wa, wb);
        const __m256i hi = blendWords(_mm256_unpackhi_epi8(x, zero), _mm256_unpackhi_epi8(y, zero), wa, wb);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
    }
    blendRowsScalar(a + i, b + i, f, out + i, n - i);
}

namespace {

// Sixteen rounded 2 × 2 sums from 32 bytes of two rows, side by side
// neighbours once `order` has been applied.
TOLVEK_AVX2 inline __m256i boxSums(const uint8_t* a, const uint8_t* b, __m256i order) {
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i x = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)), order);
    const __m256i y = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), order);
    // maddubs adds neighbouring bytes into words; four samples reach at most 1020, far from
    // overflow. Samples 10, 11, 12 and 14 give (47 + 2) >> 2 = 12.
    const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(x, ones), _mm256_maddubs_epi16(y, ones));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
}

}  // namespace

// n counts output samples, each of sampleBytes bytes (a luma byte or a U V pair), and 2·n samples
// are read from each row.
TOLVEK_AVX2 void halveRowAvx2(const uint8_t* a, const uint8_t* b, uint8_t* out, int n, int sampleBytes) {
    // Pairs: each u0 v0 u1 v1 into u0 u1 v0 v1, so that the neighbours of a
    // channel sit side by side as luma samples do.
    const __m256i order = sampleBytes == 1 ? _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0,
                                                              1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
                                           : _mm256_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15, 0,
                                                              2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15);
    const int bytes = n * sampleBytes;
    int i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i lo = boxSums(a + 2 * i, b + 2 * i, order), hi = boxSums(a + 2 * i + 32, b + 2 * i + 32, order);
        // packus interleaves the lanes of lo and hi as quadwords 0, 2, 1, 3; 0xD8 swaps the middle
        // two back into place.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8));
    }
    // i is a multiple of 32, so the division leaves whole samples for pairs too.
    halveRowScalar(a + 2 * i, b + 2 * i, out + i, (bytes - i) / sampleBytes, sampleBytes);
}

namespace {

// Eight taps (32-bit: two 16-bit samples each) weighted and rounded.
TOLVEK_AVX2 inline __m256i taps(__m256i samples, const int32_t* weights) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights));
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(samples, w), _mm256_set1_epi32(128)), 8);
}

// Offsets are in bytes, and four bytes are read at each one whatever the caller uses, so the row
// must stay readable for three bytes past the largest offset.
TOLVEK_AVX2 inline __m256i gather(const uint8_t* row, const int32_t* offsets) {
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(row),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets)), 1);
}

}  // namespace

TOLVEK_AVX2 void filterColumnsAvx2(const uint8_t* row, const int32_t* offsets, const int32_t* weights, uint8_t* out,
                                   int n) {
    // Each gathered dword holds a sample and the next: spread to 16 bits.
    const __m256i spread = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1, 0, -1, 1, -1, 4,
                                            -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m256i r0 = taps(_mm256_shuffle_epi8(gather(row, offsets + x), spread), weights + x);
        const __m256i r1 = taps(_mm256_shuffle_epi8(gather(row, offsets + x + 8), spread), weights + x + 8);
        // 0xD8 undoes the lane interleaving of the pack. The next pack doubles the words in each
        // lane, and 0x08 gathers quadwords 0 and 2 into the low half that is stored.
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(r0, r1), 0xD8);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(bytes));
    }
    // The tables are passed unshifted with x as the start index, unlike the blend and halving
    // rows, which advance their pointers.
    filterColumnsScalar(row, offsets, weights, out, x, n);
}

// n counts U V pairs, so eight are made per step and written at byte 2·x. Both channels of a pair
// share one weight dword, and each offset must point at a U byte.
TOLVEK_AVX2 void filterPairsAvx2(const uint8_t* row, const int32_t* offsets, const int32_t* weights, uint8_t* out,
                                 int n) {
    // A gathered dword holds two pairs (u0 v0 u1 v1): the u taps and the v taps.
    const __m256i us = _mm256_setr_epi8(0, -1, 2, -1, 4, -1, 6, -1, 8, -1, 10, -1, 12, -1, 14, -1, 0, -1, 2, -1, 4, -1,
                                        6, -1, 8, -1, 10, -1, 12, -1, 14, -1);
    const __m256i vs = _mm256_setr_epi8(1, -1, 3, -1, 5, -1, 7, -1, 9, -1, 11, -1, 13, -1, 15, -1, 1, -1, 3, -1, 5, -1,
                                        7, -1, 9, -1, 11, -1, 13, -1, 15, -1);
    // Words u0..u3 v0..v3 per lane into u0 v0 u1 v1 ...
    const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                                10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i g = gather(row, offsets + x);
        const __m256i u = taps(_mm256_shuffle_epi8(g, us), weights + x);
        const __m256i v = taps(_mm256_shuffle_epi8(g, vs), weights + x);
        const __m256i words = _mm256_shuffle_epi8(_mm256_packus_epi32(u, v), interleave);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm256_castsi256_si128(bytes));
    }
    filterPairsScalar(row, offsets, weights, out, x, n);
}

namespace {

// Sixteen taps: each lane's sixteen bytes of both rows picked into words by
// the mask (first samples) and the mask a step on (second samples), the
// rows blended, then the columns: x + ((y − x)·f + 128) >> 8 is
// (x·(256 − f) + y·f + 128) >> 8, and _mm256_mulhrs_epi16 with f << 7 gives
// its rounded product.
TOLVEK_AVX2 inline __m256i sixteenTaps(const uint8_t* above, const uint8_t* below, __m256i rowWeight, __m256i step,
                                       const int32_t* bases, const uint8_t* masks, const int16_t* weights) {
    const __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(above + bases[1]),
                                          reinterpret_cast<const __m128i*>(above + bases[0]));
    const __m256i b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(below + bases[1]),
                                          reinterpret_cast<const __m128i*>(below + bases[0]));
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks));
    // Adding the step to whole words changes only the low index byte. The high byte must keep its
    // top bit set, so that the shuffle zeroes it and each sample arrives as a 16-bit word.
    const __m256i second = _mm256_add_epi16(first, step);
    const __m256i a0 = _mm256_shuffle_epi8(a, first), a1 = _mm256_shuffle_epi8(a, second);
    const __m256i b0 = _mm256_shuffle_epi8(b, first), b1 = _mm256_shuffle_epi8(b, second);
    // Differences may be negative, and the rounding still agrees with the weighted sum: 20 and 10
    // with f = 64 give 20 + ((−640 + 128) >> 8) = 18, as does (20·192 + 10·64 + 128) >> 8.
    const __m256i p0 = _mm256_add_epi16(a0, _mm256_mulhrs_epi16(_mm256_sub_epi16(b0, a0), rowWeight));
    const __m256i p1 = _mm256_add_epi16(a1, _mm256_mulhrs_epi16(_mm256_sub_epi16(b1, a1), rowWeight));
    const __m256i columnWeight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights));
    return _mm256_add_epi16(p0, _mm256_mulhrs_epi16(_mm256_sub_epi16(p1, p0), columnWeight));
}

}  // namespace

// Makes 32 output bytes per block and advances the tables in step: four bases, 64 mask bytes and
// 32 weights. Only whole blocks are written; bytes beyond them are left to the caller.
TOLVEK_AVX2 void scaleRowAvx2(const uint8_t* above, const uint8_t* below, int f, const int32_t* bases,
                              const uint8_t* masks, const int16_t* weights, int step, uint8_t* out, int blocks) {
    // f must be at most 255: 255 << 7 is 32640, while 256 << 7 would turn negative as a signed
    // word. A row weight of a full 256 therefore cannot be expressed here, though blendRowsAvx2
    // can take it.
    const __m256i rowWeight = _mm256_set1_epi16(static_cast<short>(f << 7));
    const __m256i next = _mm256_set1_epi16(static_cast<short>(step));
    for (int k = 0; k < blocks; ++k) {
        const __m256i first = sixteenTaps(above, below, rowWeight, next, bases, masks, weights);
        const __m256i second = sixteenTaps(above, below, rowWeight, next, bases + 2, masks + 32, weights + 16);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8));
        bases += 4, masks += 64, weights += 32, out += 32;
    }
}

}  // namespace tolvek::media::conversionkernels

#endif
