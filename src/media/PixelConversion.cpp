/*
 * Converts pictures between BGRA, YUYV, NV12 and I420 and scales NV12 and BGRA. The entry points
 * check their input, clip rectangles and pick a scalar or AVX2 row kernel; the kernels then work a
 * row or a row pair at a time. NV12 scaling makes tables for each plane, optionally halves the
 * plane, then blends rows and filters columns. `Nv12Scaled` holds the result together with those
 * tables and work rows, so passing the same object for each frame avoids rebuilding them, but two
 * threads must not share one. Several conversions rely on rectangles starting on a chroma pair.
 */
#include "PixelConversion.h"

#include "PixelConversionKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>

namespace tolvek::media {

using namespace conversionkernels;

bool isConversionKernelSupported(ConversionKernel kernel) {
    switch (kernel) {
        case ConversionKernel::scalar:
            return true;
        case ConversionKernel::avx2:
#if defined(__x86_64__)
            // Fills in the CPU data that the next call reads; this matters when the code runs
            // before the program's constructors have finished.
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
    }
    return false;
}

ConversionKernel bestConversionKernel() {
    // The processor is asked once, on the first call, and every later call returns the stored
    // answer.
    static const ConversionKernel best =
        isConversionKernelSupported(ConversionKernel::avx2) ? ConversionKernel::avx2 : ConversionKernel::scalar;
    return best;
}

void bgraToNv12(const uint8_t* bgra, int bgraStride, uint8_t* luma, int lumaStride, uint8_t* chroma, int chromaStride,
                int pictureWidth, int pictureHeight, int x, int y, int width, int height) {
    bgraToNv12(bestConversionKernel(), bgra, bgraStride, luma, lumaStride, chroma, chromaStride, pictureWidth,
               pictureHeight, x, y, width, height);
}

void bgraToNv12(ConversionKernel kernel, const uint8_t* bgra, int bgraStride, uint8_t* luma, int lumaStride,
                uint8_t* chroma, int chromaStride, int pictureWidth, int pictureHeight, int x, int y, int width,
                int height) {
    // One chroma sample covers 2 × 2 pixels, so the rectangle must start on even coordinates. Bad
    // input writes nothing, and the caller is not told.
    if (!bgra || !luma || !chroma || pictureWidth < 1 || pictureHeight < 1 || x < 0 || y < 0 || x % 2 || y % 2) return;
    const int right = std::min(pictureWidth, x + width);
    const int bottom = std::min(pictureHeight, y + height);
    if (right <= x || bottom <= y) return;
    RowPairFn rowPair = rowPairScalar;
#if defined(__x86_64__)
    // Asking for AVX2 on a processor without it falls back to the scalar kernel rather than
    // running unsupported instructions.
    if (kernel == ConversionKernel::avx2 && isConversionKernelSupported(ConversionKernel::avx2)) rowPair = rowPairAvx2;
#endif
    for (int row = y; row < bottom; row += 2) {
        // Tested against the picture and not the rectangle, so chroma at a rectangle's odd bottom
        // edge still sees the real row below. With y 0 and height 3 in a taller picture, row 2 is
        // paired with row 3, but `l1` is null because row 3's luma lies outside. In the last row
        // of an odd-height picture, `below` repeats `top`.
        const bool pair = row + 1 < pictureHeight;
        const uint8_t* top = bgra + static_cast<ptrdiff_t>(row) * bgraStride;
        const uint8_t* below = pair ? top + bgraStride : top;
        uint8_t* l0 = luma + static_cast<ptrdiff_t>(row) * lumaStride;
        uint8_t* l1 = pair && row + 1 < bottom ? l0 + lumaStride : nullptr;
        uint8_t* c = chroma + static_cast<ptrdiff_t>(row / 2) * chromaStride;
        rowPair(top, below, l0, l1, c, x, right, pictureWidth);
    }
}

bool convertBgraToNv12(const VideoFrame& source, VideoFrame& destination) {
    if (source.isNull() || destination.isNull() || source.format() != PixelFormat::bgra ||
        destination.format() != PixelFormat::nv12 || source.width() != destination.width() ||
        source.height() != destination.height())
        return false;
    bgraToNv12(source.plane(0), source.stride(0), destination.plane(0), destination.stride(0), destination.plane(1),
               destination.stride(1), source.width(), source.height(), 0, 0, source.width(), source.height());
    return true;
}

bool copyNv12Rect(const VideoFrame& source, VideoFrame& destination, int x, int y, int width, int height) {
    if (source.isNull() || destination.isNull() || source.format() != PixelFormat::nv12 ||
        destination.format() != PixelFormat::nv12 || source.width() != destination.width() ||
        source.height() != destination.height() || x < 0 || y < 0 || x % 2 || y % 2)
        return false;
    const int right = std::min(source.width(), x + width);
    const int bottom = std::min(source.height(), y + height);
    // A rectangle that is empty after clipping counts as success with nothing to copy; false is
    // kept for unusable frames or coordinates.
    if (right <= x || bottom <= y) return true;
    const auto lumaBytes = static_cast<size_t>(right - x);
    for (int row = y; row < bottom; ++row)
        std::memcpy(destination.plane(0) + static_cast<ptrdiff_t>(row) * destination.stride(0) + x,
                    source.plane(0) + static_cast<ptrdiff_t>(row) * source.stride(0) + x, lumaBytes);
    // Chroma has two bytes for every two pixels, so an odd width is rounded up to take in its last
    // pair: x 2 to right 7 is 5 pixels and 6 bytes. For the same reason the byte offset of an even
    // `x` is `x` in both planes.
    const auto chromaBytes = static_cast<size_t>((right - x + 1) / 2 * 2);
    // The end is rounded up so that an odd last luma row brings its chroma: rows 2 to 4 (bottom 5)
    // need chroma rows 1 and 2.
    for (int row = y / 2; row < (bottom + 1) / 2; ++row)
        std::memcpy(destination.plane(1) + static_cast<ptrdiff_t>(row) * destination.stride(1) + x,
                    source.plane(1) + static_cast<ptrdiff_t>(row) * source.stride(1) + x, chromaBytes);
    return true;
}

namespace {

// Coefficients are fixed point with 256 as 1.0; BT.709's 1.5748 for red, for example, becomes 403.
// Limited range stretches 219 luma steps over 255, and 255 / 219 × 256 is about 298. A matrix
// other than bt709 gets the second pair of sets.
YuvToRgb coefficientsFor(YuvMatrix matrix, bool fullRange) {
    if (matrix == YuvMatrix::bt709)
        return fullRange ? YuvToRgb{256, 403, -48, -120, 475, 0} : YuvToRgb{298, 459, -55, -136, 541, 16};
    return fullRange ? YuvToRgb{256, 359, -88, -183, 454, 0} : YuvToRgb{298, 409, -100, -208, 516, 16};
}

}  // namespace

bool yuyvToBgra(const uint8_t* yuyv, int yuyvStride, uint8_t* bgra, int bgraStride, int width, int height,
                YuvMatrix matrix, bool fullRange) {
    return yuyvToBgra(bestConversionKernel(), yuyv, yuyvStride, bgra, bgraStride, width, height, matrix, fullRange);
}

bool yuyvToBgra(ConversionKernel kernel, const uint8_t* yuyv, int yuyvStride, uint8_t* bgra, int bgraStride, int width,
                int height, YuvMatrix matrix, bool fullRange) {
    // YUYV packs two pixels into four bytes and an odd width still takes a whole group: width 5
    // needs 3 groups, so a stride of at least 12.
    if (!yuyv || !bgra || width < 1 || height < 1 || yuyvStride < (width + 1) / 2 * 4 || bgraStride < width * 4)
        return false;
    YuyvRowFn rowFn = yuyvRowScalar;
#if defined(__x86_64__)
    if (kernel == ConversionKernel::avx2 && isConversionKernelSupported(ConversionKernel::avx2)) rowFn = yuyvRowAvx2;
#endif
    const YuvToRgb k = coefficientsFor(matrix, fullRange);
    for (int y = 0; y < height; ++y)
        rowFn(k, yuyv + static_cast<ptrdiff_t>(y) * yuyvStride, bgra + static_cast<ptrdiff_t>(y) * bgraStride, 0,
              width);
    return true;
}

bool yuyvToNv12(const uint8_t* yuyv, int yuyvStride, VideoFrame& destination) {
    const int w = destination.width(), h = destination.height();
    if (!yuyv || destination.isNull() || destination.format() != PixelFormat::nv12 || yuyvStride < (w + 1) / 2 * 4)
        return false;
    // libyuv reports success as 0.
    if (libyuv::YUY2ToNV12(yuyv, yuyvStride, destination.plane(0), destination.stride(0), destination.plane(1),
                           destination.stride(1), w, h) != 0)
        return false;
    if (w % 2) {
        // libyuv fills the chroma of an odd width's last pixel from another
        // place in the row: that pair's own, averaged as the rest.
        const ptrdiff_t last = static_cast<ptrdiff_t>(w / 2) * 4;
        for (int y = 0; y < h; y += 2) {
            const uint8_t* top = yuyv + static_cast<ptrdiff_t>(y) * yuyvStride + last;
            // In an odd height the last row has no partner and is averaged with itself, which
            // leaves its chroma unchanged.
            const uint8_t* below = y + 1 < h ? top + yuyvStride : top;
            uint8_t* uv = destination.plane(1) + static_cast<ptrdiff_t>(y / 2) * destination.stride(1) + (w - 1);
            // The added 1 rounds halves up: 100 and 101 give 101.
            uv[0] = static_cast<uint8_t>((top[1] + below[1] + 1) >> 1);
            uv[1] = static_cast<uint8_t>((top[3] + below[3] + 1) >> 1);
        }
    }
    return true;
}

namespace {

// Rows [y0, y1), pixels [x0, x1) (x0 even) of NV12 planes into BGRA rows at
// the same place, each row straight from its planes.
void nv12RowsToBgra(Nv12RowFn rowFn, const YuvToRgb& k, const uint8_t* luma, int lumaStride, const uint8_t* chroma,
                    int chromaStride, uint8_t* bgra, int bgraStride, int x0, int x1, int y0, int y1) {
    // Each luma row finds its chroma by y / 2, so rows 2 and 3 both read chroma row 1 and `y0` may
    // be odd. Only `x0` has to be even.
    for (int y = y0; y < y1; ++y)
        rowFn(k, luma + static_cast<ptrdiff_t>(y) * lumaStride, chroma + static_cast<ptrdiff_t>(y / 2) * chromaStride,
              bgra + static_cast<ptrdiff_t>(y) * bgraStride, x0, x1);
}

Nv12RowFn bestNv12Row() {
#if defined(__x86_64__)
    if (bestConversionKernel() == ConversionKernel::avx2) return nv12RowAvx2;
#endif
    return nv12RowScalar;
}

}  // namespace

bool nv12ToBgra(const uint8_t* luma, int lumaStride, const uint8_t* chroma, int chromaStride, uint8_t* bgra,
                int bgraStride, int width, int height) {
    if (!luma || !chroma || !bgra || width < 1 || height < 1 || lumaStride < width ||
        chromaStride < (width + 1) / 2 * 2 || bgraStride < width * 4)
        return false;
    // This path has no matrix or range parameter: NV12 is taken as BT.709 limited range, as in the
    // other NV12 to BGRA conversions here.
    nv12RowsToBgra(bestNv12Row(), coefficientsFor(YuvMatrix::bt709, false), luma, lumaStride, chroma, chromaStride,
                   bgra, bgraStride, 0, width, 0, height);
    return true;
}

bool nv12ToBgra(const VideoFrame& source, VideoFrame& destination, int x, int y, int width, int height) {
    // Only `x` must be even; an odd `y` is accepted, because rows are converted one by one and not
    // in pairs.
    if (source.isNull() || destination.isNull() || source.format() != PixelFormat::nv12 ||
        destination.format() != PixelFormat::bgra || source.width() != destination.width() ||
        source.height() != destination.height() || x < 0 || y < 0 || x % 2)
        return false;
    const int right = std::min(source.width(), x + width);
    const int bottom = std::min(source.height(), y + height);
    if (right <= x || bottom <= y) return true;
    nv12RowsToBgra(bestNv12Row(), coefficientsFor(YuvMatrix::bt709, false), source.plane(0), source.stride(0),
                   source.plane(1), source.stride(1), destination.plane(0), destination.stride(0), x, right, y, bottom);
    return true;
}

bool nv12ToBgra(const VideoFrame& source, VideoFrame& destination) {
    return nv12ToBgra(source, destination, 0, 0, source.width(), source.height());
}

namespace {

// Where each of `to` samples lies among `from`, centres kept: the first
// source sample's offset (in bytes, `sampleBytes` a sample) and the weights
// of it and the next (256 − f low, f high).
void bilinearAxis(int from, int to, int sampleBytes, std::vector<int32_t>& offsets, std::vector<int32_t>& weights) {
    offsets.resize(static_cast<size_t>(to));
    weights.resize(static_cast<size_t>(to));
    for (int i = 0; i < to; ++i) {
        // The centre of output sample i in source samples, (i + 0.5) × from / to - 0.5, in steps
        // of 1/256. From 4 to 2 samples, i = 1 gives 3 × 4 × 256 / 4 - 128 = 640, so index 2 and f
        // 128: halfway between samples 2 and 3. The product needs 64 bits, since with 3840 samples
        // on both sides it passes 7 billion.
        const int64_t at = ((2 * static_cast<int64_t>(i) + 1) * from * 256) / (2 * static_cast<int64_t>(to)) - 128;
        int index = 0, f = 0;
        // When enlarging, the first centres fall before the first sample. From 2 to 4, i = 0 gives
        // -64, which stays at index 0 with f 0.
        if (at > 0) {
            index = static_cast<int>(at >> 8);
            f = static_cast<int>(at & 255);
        }
        // The last sample has no right neighbour, so its f is forced to 0. Callers rely on this to
        // avoid using a sample or row past the end.
        if (index >= from - 1) index = from - 1, f = 0;
        offsets[static_cast<size_t>(i)] = index * sampleBytes;
        // Both weights share one integer and add up to 256; f can be read back with a shift by 16.
        weights[static_cast<size_t>(i)] = (f << 16) | (256 - f);
    }
}

// The one-step kernel's tables (see scaleRowAvx2): taps in blocks of 32,
// padded with taps that read a lane's base and give 0. Blocks whose every
// lane reads within the row run on the rows in place; the rest (the tail)
// on copies of the rows' last bytes, padded, with their bases from
// `tailStart`. False when some lane's samples spread wider than 16 bytes
// (then the gathering kernels run).
bool oneStepTaps(int width, int sampleBytes, int rowBytes, Nv12Scaled::PlaneTables& t) {
    const int n = width * sampleBytes;
    // Units here are output bytes: a block is 32 of them, made of four lanes of 8. A width of 100
    // luma samples gives 4 blocks and 16 lanes, the last block only partly used.
    const int blocks = (n + 31) / 32, lanes = blocks * 4;
    t.laneBases.assign(static_cast<size_t>(lanes), 0);
    // A byte shuffle writes 0 for an index with its top bit set, so taps that are never filled in
    // contribute nothing.
    t.laneMasks.assign(static_cast<size_t>(blocks) * 64, 0x80);
    t.tapWeights.assign(static_cast<size_t>(blocks) * 32, 0);
    for (int lane = 0; lane < lanes; ++lane) {
        const int first = lane * 8;
        // Lanes wholly in the padding repeat the previous base, so they load from a place already
        // known to be valid. Lane 0 never gets here because `n` is at least 1.
        if (first >= n) {
            t.laneBases[static_cast<size_t>(lane)] = t.laneBases[static_cast<size_t>(lane - 1)];
            continue;
        }
        const int base = t.columns[static_cast<size_t>(first / sampleBytes)] + first % sampleBytes;
        t.laneBases[static_cast<size_t>(lane)] = base;
        for (int tap = first; tap < std::min(n, first + 8); ++tap) {
            const int x = tap / sampleBytes;
            const int from = t.columns[static_cast<size_t>(x)] + tap % sampleBytes - base;
            // A tap needs its own byte and the same channel of the next sample, both within the 16
            // bytes from the lane's base. At 2:1 the last luma tap of a lane sits at 14 and its
            // neighbour at 15, which fits; at 3:1 it sits at 21 and the tables are refused.
            if (from < 0 || from + sampleBytes > 15) return false;
            // Only the first mask byte of each tap's pair is set; the second keeps 0x80.
            t.laneMasks[static_cast<size_t>(tap) * 2] = static_cast<uint8_t>(from);
            // The largest f is 255, and 255 << 7 = 32640 still fits a signed 16-bit weight.
            t.tapWeights[static_cast<size_t>(tap)] =
                static_cast<int16_t>((t.columnWeights[static_cast<size_t>(x)] >> 16) << 7);
        }
    }
    // Bases never decrease along the row, so checking a block's last lane covers the other three.
    // Counting only whole blocks (n / 32) also keeps the 32-byte writes inside the output row.
    int inPlace = 0;
    while (inPlace < n / 32 && t.laneBases[static_cast<size_t>(inPlace) * 4 + 3] + 16 <= rowBytes) ++inPlace;
    t.blocks = inPlace;
    t.tailBlocks = blocks - inPlace;
    t.tailStart = t.tailBlocks ? t.laneBases[static_cast<size_t>(inPlace) * 4] : 0;
    // The tail runs on a copy that starts at `tailStart`, so its bases are made relative to that.
    for (int lane = inPlace * 4; lane < lanes; ++lane) t.laneBases[static_cast<size_t>(lane)] -= t.tailStart;
    // Room for the copied end of a row plus 16 bytes of padding, so a 16-byte load near the last
    // sample stays inside the buffer. It is doubled below for the upper and the lower row.
    const int edge = rowBytes - t.tailStart + 16;
    t.edges.assign(static_cast<size_t>(edge) * 2, 0);
    t.tail.assign(static_cast<size_t>(t.tailBlocks) * 32, 0);
    return true;
}

// A plane's tables for a scale from sourceWidth × sourceHeight samples,
// unless they are made already.
void makeTables(ConversionKernel kernel, int sourceWidth, int sourceHeight, int sampleBytes, int width, int height,
                Nv12Scaled::PlaneTables& t) {
    // `sampleBytes` is not compared, so a table object must stay with one kind of plane;
    // `scaleNv12` keeps one for luma and one for chroma. The sizes are those after any halving.
    if (t.sourceWidth == sourceWidth && t.sourceHeight == sourceHeight && t.width == width && t.height == height &&
        t.kernel == kernel && !t.columns.empty())
        return;
    t.sourceWidth = sourceWidth, t.sourceHeight = sourceHeight, t.width = width, t.height = height, t.kernel = kernel;
    bilinearAxis(sourceWidth, width, sampleBytes, t.columns, t.columnWeights);
    bilinearAxis(sourceHeight, height, 1, t.rows, t.rowWeights);
    const int rowBytes = sourceWidth * sampleBytes;
    t.oneStep = false;
#if defined(__x86_64__)
    t.oneStep = kernel == ConversionKernel::avx2 && oneStepTaps(width, sampleBytes, rowBytes, t);
#endif
    if (!t.oneStep) {
        t.row.assign(static_cast<size_t>(rowBytes) + 32, 0);  // the filters read a little past the last sample
        // A refused one-step attempt has already filled part of these tables, so they are emptied.
        t.laneBases.clear(), t.laneMasks.clear(), t.tapWeights.clear(), t.edges.clear(), t.tail.clear();
    }
}

// A plane of 1- or 2-byte samples scaled bilinearly, row by row: the two
// source rows blended, then the columns filtered (in one step where the
// one-step kernel runs; otherwise through a blended row). `halve`: the
// plane is scaled from its 2 × 2 box halving (an odd last row or column
// left out), each halved row made when an output row first needs it.
void scaleBilinear(ConversionKernel kernel, const uint8_t* source, int stride, int sourceWidth, int sourceHeight,
                   bool halve, int sampleBytes, uint8_t* destination, int destinationStride, int width, int height,
                   Nv12Scaled::PlaneTables& tables) {
    bool avx2 = false;
#if defined(__x86_64__)
    avx2 = kernel == ConversionKernel::avx2 && isConversionKernelSupported(ConversionKernel::avx2);
#endif
    const int step = halve ? 2 : 1;  // source rows and columns to a row or column scaled from
    const int planeWidth = sourceWidth / step, planeHeight = sourceHeight / step;
    // The kernel that will really run is passed, not the one asked for, so the one-step tables are
    // made only where AVX2 is available.
    makeTables(avx2 ? ConversionKernel::avx2 : ConversionKernel::scalar, planeWidth, planeHeight, sampleBytes, width,
               height, tables);
    const Nv12Scaled::PlaneTables& t = tables;
    const int rowBytes = planeWidth * sampleBytes, sourceRowBytes = rowBytes * step;
    // Halved rows in two places by their number: an output row reads two
    // neighbours, and the rows only go down.
    const size_t slotBytes = static_cast<size_t>(rowBytes) + 32;
    if (halve && tables.halvedRows.size() < 2 * slotBytes) tables.halvedRows.assign(2 * slotBytes, 0);
    // Starts at -1 on every call: the halved rows' memory is kept between frames, but its contents
    // belong to the previous picture.
    int slotRows[2] = {-1, -1};
    const auto rowAt = [&](int k) -> const uint8_t* {
        const uint8_t* top = source + static_cast<ptrdiff_t>(k) * step * stride;
        if (!halve) return top;
        // Neighbouring rows have different parity, so making the lower one never overwrites the
        // upper one. After rows 4 and 5, an output row needing 5 and 6 reuses 5 and puts 6 where 4
        // was.
        uint8_t* slot = tables.halvedRows.data() + static_cast<size_t>(k % 2) * slotBytes;
        if (slotRows[k % 2] != k) {
#if defined(__x86_64__)
            if (avx2)
                halveRowAvx2(top, top + stride, slot, planeWidth, sampleBytes);
            else
#endif
                halveRowScalar(top, top + stride, slot, planeWidth, sampleBytes);
            slotRows[k % 2] = k;
        }
        return slot;
    };
    // The source rows two output rows ahead are asked for while this one is
    // made: the frame mostly comes from memory (the encoders beside the
    // preview have filled the caches since the camera wrote it), and the
    // hardware's own prefetch loses the stream at each jump between rows.
    constexpr int kRowsAhead = 2;
    // The number of the last source row counted as requested. With rows[0] = 0 and halving it is
    // 3, since halved rows 0 and 1 come from source rows 0 to 3.
    int fetched = (t.rows[0] + 2) * step - 1;  // the first output row's own come on demand
    for (int y = 0; y < height; ++y) {
        if (y + kRowsAhead < height) {
            // The last source row which that output row reads: with halving and a row index of 4,
            // halved row 5 ends at source row 5 × 2 + 1 = 11. The minimum keeps requests inside
            // the plane.
            const int last =
                std::min(planeHeight - 1, t.rows[static_cast<size_t>(y + kRowsAhead)] + 1) * step + step - 1;
            // `fetched` only grows, so a source row is requested at most once even when several
            // output rows share it.
            while (fetched < last) {
                const uint8_t* ahead = source + static_cast<ptrdiff_t>(++fetched) * stride;
                for (int i = 0; i < sourceRowBytes; i += 64) __builtin_prefetch(ahead + i);
            }
        }
        const int f = t.rowWeights[static_cast<size_t>(y)] >> 16;
        const uint8_t* above = rowAt(t.rows[static_cast<size_t>(y)]);
        // With f 0 the lower row has no weight, so the upper one stands in. This is also what
        // keeps the last output rows from asking for a row beyond the plane.
        const uint8_t* below = f ? rowAt(t.rows[static_cast<size_t>(y)] + 1) : above;
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * destinationStride;
#if defined(__x86_64__)
        if (t.oneStep) {
            scaleRowAvx2(above, below, f, t.laneBases.data(), t.laneMasks.data(), t.tapWeights.data(), sampleBytes, out,
                         t.blocks);
            if (!t.tailBlocks) continue;
            // `done` is how many output bytes the blocks in place have written; `edge` is how many
            // source bytes remain from `tailStart`.
            const int done = t.blocks * 32, edge = rowBytes - t.tailStart;
            uint8_t* edges = tables.edges.data();
            // The two row ends lie one after the other with 16 padding bytes behind each; the
            // second therefore starts at edge + 16, the same address handed to the kernel.
            std::memcpy(edges, above + t.tailStart, static_cast<size_t>(edge));
            std::memcpy(edges + edge + 16, below + t.tailStart, static_cast<size_t>(edge));
            // The tail's entries follow those of the blocks in place: one base, 16 mask bytes and
            // 8 weights for each lane.
            const size_t lane = static_cast<size_t>(t.blocks) * 4;
            scaleRowAvx2(edges, edges + edge + 16, f, t.laneBases.data() + lane, t.laneMasks.data() + lane * 16,
                         t.tapWeights.data() + lane * 8, sampleBytes, tables.tail.data(), t.tailBlocks);
            // The kernel writes whole blocks of 32 bytes, so the tail goes to scratch memory and
            // only the bytes that belong to the row are copied. For 100 luma samples with 3 blocks
            // in place, that is 4 bytes.
            std::memcpy(out + done, t.tail.data(), static_cast<size_t>(width * sampleBytes - done));
            continue;
        }
#endif
        uint8_t* row = tables.row.data();
        // An unblended row is still copied, because the filters read past the last sample and only
        // `row` has the spare bytes for it.
        if (f == 0) {
            std::memcpy(row, above, static_cast<size_t>(rowBytes));
        } else {
#if defined(__x86_64__)
            if (avx2) {
                blendRowsAvx2(above, below, f, row, rowBytes);
            } else
#endif
                blendRowsScalar(above, below, f, row, rowBytes);
        }
#if defined(__x86_64__)
        if (avx2) {
            // One-byte samples are luma; two-byte samples are UV pairs, whose two channels must be
            // filtered separately.
            if (sampleBytes == 1)
                filterColumnsAvx2(row, t.columns.data(), t.columnWeights.data(), out, width);
            else
                filterPairsAvx2(row, t.columns.data(), t.columnWeights.data(), out, width);
            continue;
        }
#endif
        if (sampleBytes == 1)
            filterColumnsScalar(row, t.columns.data(), t.columnWeights.data(), out, 0, width);
        else
            filterPairsScalar(row, t.columns.data(), t.columnWeights.data(), out, 0, width);
    }
}

}  // namespace

bool scaleNv12(const VideoFrame& source, int width, int height, Nv12Scaled& destination) {
    return scaleNv12(bestConversionKernel(), source, width, height, destination);
}

bool scaleNv12(ConversionKernel kernel, const VideoFrame& source, int width, int height, Nv12Scaled& destination) {
    if (source.isNull() || source.format() != PixelFormat::nv12 || width < 1 || height < 1) return false;
    const int w = width, h = height;
    // Chroma dimensions round up: a 5 × 3 picture has a chroma stride of 6 and 2 chroma rows, so
    // 15 + 12 = 27 bytes in all.
    const int chromaStride = (w + 1) / 2 * 2, ch = (h + 1) / 2;
    const size_t lumaBytes = static_cast<size_t>(w) * h;
    const size_t bytes = lumaBytes + static_cast<size_t>(chromaStride) * ch;
    // The buffer only grows, so it may be larger than the picture; `width` and `height`, not its
    // size, describe the contents.
    if (destination.bytes.size() < bytes) destination.bytes.resize(bytes);
    destination.width = w;
    destination.height = h;
    uint8_t* luma = destination.bytes.data();
    uint8_t* chroma = luma + lumaBytes;
    // A plane at least twice the size is scaled from its 2 × 2 box halving
    // (one pass: each halved row made as it is needed): a 4K frame to the
    // display's size costs about half so, and samples every pixel.
    const bool down = w <= source.width() && h <= source.height();
    // Each plane is judged by its own size. 3840 × 2160 to 1280 × 720 qualifies: the luma is
    // halved to 1920 × 1080 and filtered from there. Requiring 4 samples a side leaves at least 2
    // after halving.
    const auto halve = [&](int srcW, int srcH, int dstW, int dstH) {
        return down && srcW >= 2 * dstW && srcH >= 2 * dstH && srcW >= 4 && srcH >= 4;
    };
    const int sw = source.width(), sh = source.height(), scw = (sw + 1) / 2, sch = (sh + 1) / 2, cw = chromaStride / 2;
    scaleBilinear(kernel, source.plane(0), source.stride(0), sw, sh, halve(sw, sh, w, h), 1, luma, w, w, h,
                  destination.tables[0]);
    scaleBilinear(kernel, source.plane(1), source.stride(1), scw, sch, halve(scw, sch, cw, ch), 2, chroma, chromaStride,
                  cw, ch, destination.tables[1]);
    return true;
}

Nv12Planes nv12Planes(const VideoFrame& frame) {
    // The empty result has a null luma pointer, which `nv12RectToBgra` treats as nothing to draw.
    if (frame.isNull() || frame.format() != PixelFormat::nv12) return {};
    return {frame.plane(0), frame.stride(0), frame.plane(1), frame.stride(1), frame.width(), frame.height()};
}

// The pointers lead into `bytes`, so they hold only until this object is scaled into again,
// resized or destroyed.
Nv12Planes Nv12Scaled::planes() const {
    if (width < 1 || height < 1) return {};
    const uint8_t* luma = bytes.data();
    return {luma, width, luma + static_cast<size_t>(width) * height, (width + 1) / 2 * 2, width, height};
}

// The destination is addressed with the source's coordinates, so it must point to pixel (0, 0) of
// the whole picture and not to the rectangle's corner. Parts outside the source are clipped away;
// the caller must make sure that the destination covers the rest.
void nv12RectToBgra(const Nv12Planes& source, uint8_t* destination, int destinationStride, int x, int y, int width,
                    int height) {
    int x0 = std::max(0, x);
    const int y0 = std::max(0, y);
    const int x1 = std::min(source.width, x + width), y1 = std::min(source.height, y + height);
    if (!destination || !source.luma || x1 <= x0 || y1 <= y0) return;
    const YuvToRgb k = coefficientsFor(YuvMatrix::bt709, false);
    // For x0 = 5 the pair's U and V are chroma bytes 4 and 5, which is why the offsets are x0 - 1
    // and x0.
    if (x0 % 2) {
        // The row kernels start on a chroma pair: an odd first column is
        // written by itself, with its pair's chroma.
        for (int row = y0; row < y1; ++row)
            yuvPixel(k, source.luma[static_cast<ptrdiff_t>(row) * source.lumaStride + x0],
                     source.chroma[static_cast<ptrdiff_t>(row / 2) * source.chromaStride + x0 - 1],
                     source.chroma[static_cast<ptrdiff_t>(row / 2) * source.chromaStride + x0],
                     destination + static_cast<ptrdiff_t>(row) * destinationStride + static_cast<ptrdiff_t>(x0) * 4);
        // Steps to the next even column, or stops when the odd column was all there was.
        if (++x0 >= x1) return;
    }
    nv12RowsToBgra(bestNv12Row(), k, source.luma, source.lumaStride, source.chroma, source.chromaStride, destination,
                   destinationStride, x0, x1, y0, y1);
}

bool scaleNv12ToBgra(const VideoFrame& source, uint8_t* destination, int destinationStride, int destinationWidth,
                     int destinationHeight, Nv12Scaled& scratch) {
    if (source.isNull() || source.format() != PixelFormat::nv12 || !destination || destinationWidth < 1 ||
        destinationHeight < 1 || destinationStride < destinationWidth * 4)
        return false;
    const int w = destinationWidth, h = destinationHeight;
    // At equal size the frame's own planes are converted directly, and `scratch` is left
    // untouched.
    if (w == source.width() && h == source.height()) {
        nv12RowsToBgra(bestNv12Row(), coefficientsFor(YuvMatrix::bt709, false), source.plane(0), source.stride(0),
                       source.plane(1), source.stride(1), destination, destinationStride, 0, w, 0, h);
        return true;
    }
    // Scaling happens in NV12 and colour conversion afterwards, so each output pixel is converted
    // just once, and NV12 has fewer bytes to filter than BGRA.
    if (!scaleNv12(source, w, h, scratch)) return false;
    nv12RectToBgra(scratch.planes(), destination, destinationStride, 0, 0, w, h);
    return true;
}

bool scaleBgra(const uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight, uint8_t* destination,
               int destinationStride, int destinationWidth, int destinationHeight) {
    if (!source || !destination || sourceWidth < 1 || sourceHeight < 1 || destinationWidth < 1 ||
        destinationHeight < 1 || sourceStride < sourceWidth * 4 || destinationStride < destinationWidth * 4)
        return false;
    // The box filter averages all the source pixels under an output pixel when shrinking, which
    // avoids the flicker of skipped pixels.
    return libyuv::ARGBScale(source, sourceStride, sourceWidth, sourceHeight, destination, destinationStride,
                             destinationWidth, destinationHeight, libyuv::kFilterBox) == 0;
}

bool nv12ToI420(const uint8_t* y, int yStride, const uint8_t* uv, int uvStride, uint8_t* dy, int dyStride, uint8_t* du,
                int duStride, uint8_t* dv, int dvStride, int width, int height) {
    // Strides are not checked here, unlike in the conversions above: the caller must supply planes
    // that fit, with U and V each (width + 1) / 2 wide and (height + 1) / 2 high.
    if (!y || !uv || !dy || !du || !dv || width < 1 || height < 1) return false;
    return libyuv::NV12ToI420(y, yStride, uv, uvStride, dy, dyStride, du, duStride, dv, dvStride, width, height) == 0;
}

}  // namespace tolvek::media
