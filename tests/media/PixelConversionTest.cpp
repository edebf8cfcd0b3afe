// The recording path's own pixel conversions: BGRA → NV12 (BT.709, limited
// range) with every kernel giving the same bytes, the colours the encoders'
// tags promise, rectangles that leave the rest of a frame alone, and the
// camera formats into BGRA.

#include "media/FrameConverter.h"
#include "media/PixelConversion.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <QSize>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using namespace tolvek::media;

namespace {

// The generator is seeded by the caller and gives the same sequence on each run, so a reported
// position can be reproduced. Alpha is random too, and the bytes between the row's end and the
// stride are not written.
VideoFrame randomBgra(int width, int height, uint32_t seed) {
    VideoFrame frame = VideoFrame::allocate(width, height, PixelFormat::bgra);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x)
            frame.plane(0)[static_cast<ptrdiff_t>(y) * frame.stride(0) + x] = static_cast<uint8_t>(random());
    return frame;
}

// The colour is passed in memory order, blue first, so callers that hold r, g, b have to turn it
// round.
VideoFrame solidBgra(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
    VideoFrame frame = VideoFrame::allocate(width, height, PixelFormat::bgra);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = frame.plane(0) + static_cast<ptrdiff_t>(y) * frame.stride(0) + x * 4;
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
    return frame;
}

// Converts the whole frame with the given kernel: the last four arguments are the rectangle x, y,
// width and height. Both planes are filled first, so a sample the kernel skips holds a known byte
// and not whatever the allocation left there.
VideoFrame convertWith(ConversionKernel kernel, const VideoFrame& source, uint8_t fill = 0) {
    VideoFrame out = VideoFrame::allocate(source.width(), source.height(), PixelFormat::nv12);
    std::memset(out.plane(0), fill, static_cast<size_t>(out.stride(0)) * out.height());
    // NV12 has one chroma row for two luma rows, rounded up: a height of 5 needs 3.
    std::memset(out.plane(1), fill, static_cast<size_t>(out.stride(1)) * ((out.height() + 1) / 2));
    bgraToNv12(kernel, source.plane(0), source.stride(0), out.plane(0), out.stride(0), out.plane(1), out.stride(1),
               source.width(), source.height(), 0, 0, source.width(), source.height());
    return out;
}

// Compares the visible samples and leaves out the padding up to the stride, which may differ. The
// sizes come from the first frame alone, so both must have the same size. The position is written
// only on a mismatch, and x counts bytes within the plane's row.
bool samePlanes(const VideoFrame& a, const VideoFrame& b, std::string* where) {
    for (int p = 0; p < 2; ++p) {
        const int rows = p == 0 ? a.height() : (a.height() + 1) / 2;
        // A chroma row holds a U and a V byte for two pixels: a width of 17 gives 9 pairs, so 18
        // bytes.
        const int bytes = p == 0 ? a.width() : (a.width() + 1) / 2 * 2;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < bytes; ++x)
                if (a.plane(p)[static_cast<ptrdiff_t>(y) * a.stride(p) + x] !=
                    b.plane(p)[static_cast<ptrdiff_t>(y) * b.stride(p) + x]) {
                    *where = "plane " + std::to_string(p) + " at " + std::to_string(x) + "," + std::to_string(y);
                    return false;
                }
    }
    return true;
}

// The preview scaler's rule, sample by sample, for one plane of 1- or
// 2-byte samples (`width` samples a row): a plane at least twice the size
// on both axes (`halve`) is first halved with a rounded 2 × 2 box, an odd
// last row or column left out; then each output sample lies at its centre
// in 1/256 steps, clamped to the last sample (weight 0 beyond it), and the
// two source rows are blended and rounded before the two columns are.
std::vector<uint8_t> referencePlane(const uint8_t* plane, int stride, int width, int height, int sampleBytes,
                                    int toWidth, int toHeight, bool halve) {
    // The rows are copied without their padding, so all later indexing works from the width alone.
    std::vector<uint8_t> samples(static_cast<size_t>(width) * sampleBytes * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(samples.data() + static_cast<size_t>(y) * width * sampleBytes,
                    plane + static_cast<ptrdiff_t>(y) * stride, static_cast<size_t>(width) * sampleBytes);
    if (halve) {
        // The row length is taken now because width is overwritten below, while the box still
        // reads rows of the old size. Integer division drops an odd last column or row: 3843 gives
        // 1921.
        const int w = width / 2, h = height / 2, rowBytes = width * sampleBytes;
        std::vector<uint8_t> halved(static_cast<size_t>(w) * sampleBytes * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * sampleBytes; ++x) {
                // Maps an output byte to the same component of the left source sample. With 2-byte
                // samples, byte 5 is the V of sample 2, so i is 2 * 2 * 2 + 1 = 9, the V of source
                // sample 4.
                const int i = x / sampleBytes * 2 * sampleBytes + x % sampleBytes;
                const uint8_t* top = samples.data() + static_cast<size_t>(2 * y) * rowBytes + i;
                // Adding 2 before the shift rounds to nearest: 1, 2, 2 and 2 add up to 7, and (7 +
                // 2) >> 2 is 2.
                halved[static_cast<size_t>(y) * w * sampleBytes + x] = static_cast<uint8_t>(
                    (top[0] + top[sampleBytes] + top[rowBytes] + top[rowBytes + sampleBytes] + 2) >> 2);
            }
        samples = std::move(halved), width = w, height = h;
    }
    // Returns the first source index and the weight, out of 256, of the sample after it. From 1920
    // to 1600, output 1 gives 3 * 1920 * 256 / 3200 = 460, less 128 is 332: index 1 and weight 76,
    // close to the exact position 1.3.
    const auto at = [](int i, int from, int to) {
        // Subtracting 128 moves from the centre of a sample to its index. When scaling up, the
        // first centres fall before sample 0 and would turn negative: 160 to 333 gives 61 - 128
        // for output 0, which is held at 0.
        const int64_t a = std::max<int64_t>(0, (2 * int64_t(i) + 1) * from * 256 / (2 * int64_t(to)) - 128);
        return a >> 8 >= from - 1 ? std::pair<int, int>(from - 1, 0)
                                  : std::pair<int, int>(static_cast<int>(a >> 8), static_cast<int>(a & 255));
    };
    // The blend also asks for the row and column after the last one, even with weight 0, so the
    // indices are clamped here to stay inside the vector.
    const auto sample = [&](int x, int y, int c) {
        return samples[(static_cast<size_t>(std::min(y, height - 1)) * width + std::min(x, width - 1)) * sampleBytes +
                       c];
    };
    std::vector<uint8_t> out(static_cast<size_t>(toWidth) * sampleBytes * toHeight);
    for (int y = 0; y < toHeight; ++y) {
        const std::pair<int, int> vertical = at(y, height, toHeight);
        // Unpacked by hand because the lambda below captures both values, and C++17 doesn't let a
        // lambda capture structured bindings. The column can use one, as it is passed as an
        // argument.
        const int row = vertical.first, fy = vertical.second;
        for (int x = 0; x < toWidth; ++x) {
            const auto [column, fx] = at(x, width, toWidth);
            for (int c = 0; c < sampleBytes; ++c) {
                // Blends the two rows of one column and rounds to a whole level before the columns
                // are mixed. The order is part of the rule: rounding after the columns first could
                // end one level off.
                const auto blend = [&](int i) {
                    return (sample(i, row, c) * (256 - fy) + sample(i, row + 1, c) * fy + 128) >> 8;
                };
                // The two weights add up to 256, so equal samples come out unchanged: (201 * 256 +
                // 128) >> 8 is 201. The flat picture test below rests on this.
                out[(static_cast<size_t>(y) * toWidth + x) * sampleBytes + c] =
                    static_cast<uint8_t>((blend(column) * (256 - fx) + blend(column + 1) * fx + 128) >> 8);
            }
        }
    }
    return out;
}

}  // namespace

TEST(PixelConversion, SimdKernelGivesTheScalarBytesAtEverySize) {
    // Support is asked of the CPU at run time, as running AVX2 instructions without it would end
    // the whole test program.
    if (!isConversionKernelSupported(ConversionKernel::avx2)) GTEST_SKIP() << "no AVX2 on this CPU";
    // Widths around the 16-pixel step, odd edges, a 4K row.
    const int sizes[][2] = {{1, 1}, {2, 2}, {15, 3}, {16, 2}, {17, 5}, {33, 7}, {64, 4}, {1920, 6}, {3840, 3}};
    for (const auto& size : sizes) {
        // The seed follows from the size, so each size has its own noise that stays the same from
        // run to run: 17 x 5 uses 532.
        const VideoFrame source = randomBgra(size[0], size[1], static_cast<uint32_t>(size[0] * 31 + size[1]));
        std::string where;
        EXPECT_TRUE(samePlanes(convertWith(ConversionKernel::scalar, source),
                               convertWith(ConversionKernel::avx2, source), &where))
            << size[0] << "x" << size[1] << ": " << where;
    }
}

TEST(PixelConversion, ColoursFollowBt709LimitedRange) {
    struct Case {
        const char* name;
        uint8_t r, g, b;
        int y, u, v;
    };
    // The values are the BT.709 formula rounded to 8 bits. Red has luma 16 + 219 * 0.2126 = 62.56,
    // so 63, and its V is at the upper end, 128 + 112 = 240. Greys have both chroma values at 128,
    // and grey 128 has luma 16 + 219 * 128 / 255, about 126.
    const Case cases[] = {
        {"white", 255, 255, 255, 235, 128, 128}, {"black", 0, 0, 0, 16, 128, 128},
        {"red", 255, 0, 0, 63, 102, 240},        {"green", 0, 255, 0, 173, 42, 26},
        {"blue", 0, 0, 255, 32, 240, 118},       {"grey", 128, 128, 128, 126, 128, 128},
    };
    for (const Case& c : cases) {
        for (ConversionKernel kernel : {ConversionKernel::scalar, ConversionKernel::avx2}) {
            // Skips only this kernel, so the scalar one is still tested on a CPU without AVX2.
            if (!isConversionKernelSupported(kernel)) continue;
            const VideoFrame out = convertWith(kernel, solidBgra(40, 4, c.b, c.g, c.r));
            // Reads the second luma row. With 40 pixels, the columns 0, 17 and 39 lie in the first
            // 16, the second 16 and the 8 left over.
            for (int x : {0, 17, 39}) EXPECT_EQ(out.plane(0)[out.stride(0) + x], c.y) << c.name << " x " << x;
            // These are byte offsets in a chroma row and must be even: U lies at the even byte and
            // V right after it.
            for (int x : {0, 18, 38}) {
                EXPECT_EQ(out.plane(1)[x], c.u) << c.name << " x " << x;
                EXPECT_EQ(out.plane(1)[x + 1], c.v) << c.name << " x " << x;
            }
        }
    }
}

TEST(PixelConversion, ARectangleChangesOnlyItsOwnPixels) {
    const VideoFrame source = randomBgra(96, 40, 3);
    const VideoFrame whole = convertWith(ConversionKernel::scalar, source);
    VideoFrame part = VideoFrame::allocate(96, 40, PixelFormat::nv12);
    // The marker 7 lies below 16, the lowest level of the limited range, so it can't be mistaken
    // for a converted sample.
    std::memset(part.plane(0), 7, static_cast<size_t>(part.stride(0)) * 40);
    std::memset(part.plane(1), 7, static_cast<size_t>(part.stride(1)) * 20);
    bgraToNv12(source.plane(0), source.stride(0), part.plane(0), part.stride(0), part.plane(1), part.stride(1), 96, 40,
               32, 8, 34, 16);  // x 32…65, y 8…23
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 96; ++x) {
            // The right and bottom bounds are exclusive: 32 + 34 = 66 and 8 + 16 = 24.
            const bool inside = x >= 32 && x < 66 && y >= 8 && y < 24;
            const uint8_t expected = inside ? whole.plane(0)[y * whole.stride(0) + x] : 7;
            ASSERT_EQ(part.plane(0)[y * part.stride(0) + x], expected) << x << "," << y;
        }
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 96; ++x) {
            // Only the rows are halved, to 4 up to 11. The byte columns stay 32 to 65, as 17
            // chroma pairs of 2 bytes cover the same span as 34 luma samples.
            const bool inside = x >= 32 && x < 66 && y >= 4 && y < 12;
            const uint8_t expected = inside ? whole.plane(1)[y * whole.stride(1) + x] : 7;
            ASSERT_EQ(part.plane(1)[y * part.stride(1) + x], expected) << x << "," << y;
        }
    // And a copied rectangle carries those bytes into another frame.
    VideoFrame copy = VideoFrame::allocate(96, 40, PixelFormat::nv12);
    ASSERT_TRUE(copyNv12Rect(whole, copy, 0, 0, 96, 40));
    std::string where;
    EXPECT_TRUE(samePlanes(whole, copy, &where)) << where;
    // An odd x would begin in the middle of a U and V pair, so the copy refuses it.
    EXPECT_FALSE(copyNv12Rect(whole, copy, 1, 0, 8, 8));  // odd x
}

TEST(PixelConversion, CameraFormatsComeOutAsTheirColours) {
    // YUYV, NV12 and I420 of BT.709 limited-range colours, through the
    // converter the camera uses, with the matrix the picture is tagged with
    // (saturated blue must stay 255).
    struct Case {
        const char* name;
        uint8_t y, u, v;
        int r, g, b;
    };
    // The same samples as in the BT.709 table above, read in the other direction: from YUV back to
    // full-range RGB.
    const Case cases[] = {{"red", 63, 102, 240, 255, 0, 0},
                          {"white", 235, 128, 128, 255, 255, 255},
                          {"black", 16, 128, 128, 0, 0, 0},
                          {"green", 173, 42, 26, 0, 255, 0},
                          {"blue", 32, 240, 118, 0, 0, 255}};
    for (const Case& c : cases) {
        for (const int format : {AV_PIX_FMT_YUYV422, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P}) {
            AVFrame* picture = av_frame_alloc();
            picture->format = format;
            picture->width = 64;
            picture->height = 8;
            // The matrix and range tags tell the converter how to read the samples. They also
            // decide whether the picture may stay in NV12, as the next test shows.
            picture->colorspace = AVCOL_SPC_BT709;
            picture->color_range = AVCOL_RANGE_MPEG;
            // Needs the format and size set before the call. The rows are aligned and may be
            // longer than the picture, so the code below steps by linesize and not by width.
            ASSERT_EQ(av_frame_get_buffer(picture, 64), 0);
            for (int y = 0; y < 8; ++y) {
                uint8_t* row0 = picture->data[0] + y * picture->linesize[0];
                if (format == AV_PIX_FMT_YUYV422) {
                    for (int x = 0; x < 64; x += 2) {
                        // Four bytes hold two pixels, in the order Y, U, Y, V: the pixels 2 and 3
                        // take the bytes 4 to 7.
                        row0[x * 2] = c.y, row0[x * 2 + 1] = c.u, row0[x * 2 + 2] = c.y, row0[x * 2 + 3] = c.v;
                    }
                    // YUYV has a single plane, so there are no chroma planes to fill.
                    continue;
                }
                std::memset(row0, c.y, 64);
                // The two other formats have 4 chroma rows for 8 luma rows, and writing on would
                // run past the plane.
                if (y >= 4) continue;
                if (format == AV_PIX_FMT_NV12) {
                    for (int x = 0; x < 64; x += 2)
                        picture->data[1][y * picture->linesize[1] + x] = c.u,
                                                                    picture->data[1][y * picture->linesize[1] + x + 1] =
                                                                        c.v;
                } else {
                    std::memset(picture->data[1] + y * picture->linesize[1], c.u, 32);
                    std::memset(picture->data[2] + y * picture->linesize[2], c.v, 32);
                }
            }
            VideoFrame out = VideoFrame::allocate(64, 8, PixelFormat::bgra);
            FrameConverter converter;
            ASSERT_TRUE(converter.toBgra(picture, out)) << c.name;
            // Row 3, column 21 is an inner pixel in an odd row and an odd column, so it shares its
            // chroma with its neighbours.
            const uint8_t* p = out.plane(0) + 3 * out.stride(0) + 21 * 4;
            // BGRA has red at byte 2. The tolerance covers the rounding of the 8-bit samples, such
            // as 62.56 stored as 63 for red.
            EXPECT_NEAR(p[2], c.r, 3) << c.name << " format " << format;
            EXPECT_NEAR(p[1], c.g, 3) << c.name << " format " << format;
            EXPECT_NEAR(p[0], c.b, 3) << c.name << " format " << format;
            EXPECT_EQ(p[3], 255);
            // The same picture kept in YUV for the recording: its samples
            // as they were, and the same colours when shown.
            ASSERT_TRUE(FrameConverter::takesAsNv12(picture)) << c.name << " format " << format;
            VideoFrame planar = VideoFrame::allocate(64, 8, PixelFormat::nv12);
            ASSERT_TRUE(FrameConverter::toNv12(picture, planar)) << c.name << " format " << format;
            EXPECT_EQ(planar.plane(0)[3 * planar.stride(0) + 21], c.y) << c.name << " format " << format;
            // The pixel at column 21, row 3 has its chroma in row 3 / 2 = 1 and pair 21 / 2 = 10,
            // so U is byte 20 and V byte 21.
            EXPECT_EQ(planar.plane(1)[1 * planar.stride(1) + 20], c.u) << c.name << " format " << format;
            EXPECT_EQ(planar.plane(1)[1 * planar.stride(1) + 21], c.v) << c.name << " format " << format;
            VideoFrame shown = VideoFrame::allocate(64, 8, PixelFormat::bgra);
            ASSERT_TRUE(nv12ToBgra(planar, shown));
            const uint8_t* q = shown.plane(0) + 3 * shown.stride(0) + 21 * 4;
            EXPECT_NEAR(q[2], c.r, 3) << c.name << " format " << format;
            EXPECT_NEAR(q[1], c.g, 3) << c.name << " format " << format;
            EXPECT_NEAR(q[0], c.b, 3) << c.name << " format " << format;
            EXPECT_EQ(q[3], 255);
            av_frame_free(&picture);
        }
    }
}

TEST(PixelConversion, OnlyPicturesInTheRecordingsColoursAreKeptAsNv12) {
    struct Case {
        const char* name;
        int format, colorspace, range;
        // Expected from both takesAsNv12 and toNv12, so the question and the conversion can't come
        // to disagree.
        bool kept;
    };
    // An untagged YUYV picture is taken as being in the recording's colours. Another matrix or
    // full range is refused, since samples copied unchanged would then show wrong colours. Planar
    // 4:2:2 and RGB are refused for their layout, even with fitting tags.
    const Case cases[] = {
        {"YUYV, BT.709", AV_PIX_FMT_YUYV422, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, true},
        {"YUYV, untagged", AV_PIX_FMT_YUYV422, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, true},
        {"YUYV, BT.601", AV_PIX_FMT_YUYV422, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, false},
        {"YUYV, BT.470BG", AV_PIX_FMT_YUYV422, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, false},
        {"I420, full range (MJPEG)", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, false},
        {"4:2:2 planar (MJPEG)", AV_PIX_FMT_YUV422P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, false},
        {"RGB", AV_PIX_FMT_RGB24, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, false},
    };
    for (const Case& c : cases) {
        AVFrame* picture = av_frame_alloc();
        picture->format = c.format;
        picture->width = 16;
        picture->height = 4;
        picture->colorspace = static_cast<AVColorSpace>(c.colorspace);
        picture->color_range = static_cast<AVColorRange>(c.range);
        ASSERT_EQ(av_frame_get_buffer(picture, 64), 0);
        EXPECT_EQ(FrameConverter::takesAsNv12(picture), c.kept) << c.name;
        VideoFrame planar = VideoFrame::allocate(16, 4, PixelFormat::nv12);
        // Asked for every case, the refused ones too: toNv12 must turn them down by itself and not
        // rely on the caller having asked first.
        EXPECT_EQ(FrameConverter::toNv12(picture, planar), c.kept) << c.name;
        // The target is half as wide as the picture. toNv12 doesn't scale, so it refuses even the
        // formats it takes.
        VideoFrame other = VideoFrame::allocate(8, 4, PixelFormat::nv12);
        EXPECT_FALSE(FrameConverter::toNv12(picture, other)) << c.name << ": another size";
        av_frame_free(&picture);
    }
}

TEST(PixelConversion, Nv12IntoBgraIsTheYuyvConversionOfTheSameSamples) {
    // A YUYV picture whose chroma is the same in each pair of rows loses
    // nothing in NV12: converted back, each pixel has the YUYV conversion's
    // bytes. A rectangle changes only its own pixels.
    std::mt19937 random(11);
    for (const int width : {2, 17, 34, 130, 1921}) {
        // The odd height leaves a last row without a partner. An odd width still needs a full
        // group of 4 bytes for its last pixel: 17 pixels give 9 groups, so 36 bytes.
        const int height = 5, stride = (width + 1) / 2 * 4;
        std::vector<uint8_t> yuyv(static_cast<size_t>(stride) * height);
        // Even bytes are luma and random. Odd bytes are chroma and depend on y / 2, so the rows 0
        // and 1 are equal, as are 2 and 3, and joining each pair into one NV12 row changes no
        // value.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < stride; ++x)
                yuyv[static_cast<size_t>(y) * stride + x] =
                    x % 2 == 0 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>((x * 37 + (y / 2) * 11) % 256);
        VideoFrame planar = VideoFrame::allocate(width, height, PixelFormat::nv12);
        ASSERT_TRUE(yuyvToNv12(yuyv.data(), stride, planar));
        std::vector<uint8_t> expected(static_cast<size_t>(width) * 4 * height);
        // The direct conversion is the reference, in BT.709 and limited range (the last argument).
        // Its rows are packed without padding, which is why the frame is compared with it row by
        // row.
        ASSERT_TRUE(
            yuyvToBgra(yuyv.data(), stride, expected.data(), width * 4, width, height, YuvMatrix::bt709, false));
        VideoFrame shown = VideoFrame::allocate(width, height, PixelFormat::bgra);
        ASSERT_TRUE(nv12ToBgra(planar, shown));
        for (int y = 0; y < height; ++y)
            ASSERT_EQ(std::memcmp(shown.plane(0) + y * shown.stride(0), expected.data() + y * width * 4, width * 4), 0)
                << "width " << width << " row " << y;

        VideoFrame part = VideoFrame::allocate(width, height, PixelFormat::bgra);
        std::memset(part.plane(0), 7, static_cast<size_t>(part.stride(0)) * height);
        // The start has to be even, while the width may be odd: 34 gives a start of 2 and a width
        // of 17. A picture 2 pixels wide starts at 0 and converts a single column.
        const int x0 = width > 2 ? 2 : 0, w = std::max(1, width / 2);
        // Rows 1 and 2 belong to different chroma rows, 0 and 1, so a conversion that took the
        // chroma from the rectangle's own first row would fail here.
        ASSERT_TRUE(nv12ToBgra(planar, part, x0, 1, w, 2));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool inside = y >= 1 && y < 3 && x >= x0 && x < x0 + w;
                const uint8_t* got = part.plane(0) + y * part.stride(0) + x * 4;
                if (inside)
                    ASSERT_EQ(std::memcmp(got, expected.data() + (y * width + x) * 4, 4), 0) << x << "," << y;
                else
                    ASSERT_EQ(got[0], 7) << "outside the rectangle at " << x << "," << y;
            }
    }
    VideoFrame planar = VideoFrame::allocate(16, 4, PixelFormat::nv12);
    VideoFrame bgra = VideoFrame::allocate(16, 4, PixelFormat::bgra);
    EXPECT_FALSE(nv12ToBgra(planar, bgra, 1, 0, 4, 4)) << "an odd x";
    EXPECT_FALSE(nv12ToBgra(bgra, bgra)) << "a BGRA source";
}

// The preview's scaler: every kernel gives the rule's bytes at every size
// (down by less and more than two, up, odd sizes, both planes), and a flat
// picture stays flat to the last level.
TEST(PixelConversion, ScaledNv12FollowsTheRuleInEveryKernelAndKeepsFlatColoursExact) {
    std::mt19937 random(23);
    // A negative value asks for noise in that component, any other is used for every sample. The
    // generator is shared by reference, so each noise frame continues the sequence and differs
    // from the one before.
    const auto filled = [&](int width, int height, int lumaValue, int uValue, int vValue) {
        VideoFrame frame = VideoFrame::allocate(width, height, PixelFormat::nv12);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                frame.plane(0)[static_cast<ptrdiff_t>(y) * frame.stride(0) + x] =
                    static_cast<uint8_t>(lumaValue < 0 ? random() : lumaValue);
        for (int y = 0; y < (height + 1) / 2; ++y)
            for (int x = 0; x < (width + 1) / 2; ++x) {
                uint8_t* p = frame.plane(1) + static_cast<ptrdiff_t>(y) * frame.stride(1) + 2 * x;
                p[0] = static_cast<uint8_t>(uValue < 0 ? random() : uValue);
                p[1] = static_cast<uint8_t>(vValue < 0 ? random() : vValue);
            }
        return frame;
    };
    // Reads both planes in one run from the luma pointer. This relies on the scaled picture's
    // layout: luma rows without padding and the chroma straight after them. If that layout
    // changes, this helper must follow.
    const auto bytesOf = [](const Nv12Scaled& scaled) {
        const Nv12Planes planes = scaled.planes();
        const size_t size = static_cast<size_t>(planes.width) * planes.height +
                            static_cast<size_t>(planes.chromaStride) * ((planes.height + 1) / 2);
        return std::vector<uint8_t>(planes.luma, planes.luma + size);
    };
    struct Case {
        QSize from, to;
    };
    const Case cases[] = {{{1920, 1080}, {1600, 900}},
                          {{1920, 1080}, {640, 360}},
                          {{1921, 1079}, {1037, 583}},
                          {{1920, 1080}, {1122, 631}},
                          {{3840, 2160}, {1122, 631}},
                          {{3843, 2161}, {1037, 583}},
                          {{3840, 2160}, {1040, 585}},
                          {{1999, 1080}, {1000, 501}},
                          {{1920, 1080}, {1000, 501}},
                          {{64, 128}, {32, 64}},
                          {{160, 90}, {333, 187}},
                          {{17, 9}, {5, 3}},
                          {{2, 2}, {1, 1}},
                          {{400, 100}, {70, 130}}};  // the last: one axis up
    // Lives through all the sizes, going from large to small and back, so a stride or a sample
    // left from the size before would show.
    Nv12Scaled kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.width()) + " to " + std::to_string(c.to.width()));
        const VideoFrame noise = filled(c.from.width(), c.from.height(), -1, -1, -1);
        const int w = c.to.width(), h = c.to.height();
        // Halving is only for a picture that grows on neither axis. 400 x 100 to 70 x 130 is
        // narrower but taller, so it isn't halved, though the width alone would allow it.
        const bool down = w <= noise.width() && h <= noise.height();
        const int sourceChromaWidth = (noise.width() + 1) / 2, sourceChromaHeight = (noise.height() + 1) / 2;
        // Luma and chroma decide about halving separately, each by its own size. For 1999 x 1080
        // to 1000 x 501 the luma is not halved, as 1999 is below 2000, but the chroma is: 1000
        // columns become 500 and 540 rows become 251. A plane with fewer than 4 samples on an axis
        // is never halved, so 2 x 2 to 1 x 1 is only blended.
        std::vector<uint8_t> expected = referencePlane(
            noise.plane(0), noise.stride(0), noise.width(), noise.height(), 1, w, h,
            down && noise.width() >= 2 * w && noise.height() >= 2 * h && noise.width() >= 4 && noise.height() >= 4);
        const std::vector<uint8_t> chroma = referencePlane(
            noise.plane(1), noise.stride(1), sourceChromaWidth, sourceChromaHeight, 2, (w + 1) / 2, (h + 1) / 2,
            down && sourceChromaWidth >= 2 * ((w + 1) / 2) && sourceChromaHeight >= 2 * ((h + 1) / 2) &&
                sourceChromaWidth >= 4 && sourceChromaHeight >= 4);
        // Joined in the order in which bytesOf reads the planes.
        expected.insert(expected.end(), chroma.begin(), chroma.end());
        Nv12Scaled scalar, simd;
        ASSERT_TRUE(scaleNv12(ConversionKernel::scalar, noise, w, h, scalar));
        EXPECT_TRUE(bytesOf(scalar) == expected) << "the scalar kernel";
        if (isConversionKernelSupported(ConversionKernel::avx2)) {
            ASSERT_TRUE(scaleNv12(ConversionKernel::avx2, noise, w, h, simd));
            EXPECT_TRUE(bytesOf(simd) == expected) << "the AVX2 kernel";
        }
        // One picture kept through every size, as the preview keeps it.
        ASSERT_TRUE(scaleNv12(noise, w, h, kept));
        EXPECT_TRUE(bytesOf(kept) == expected) << "a picture kept from the size before";
        // Three different values, so swapped U and V or samples taken from the wrong plane would
        // show as well as a rounding error.
        const VideoFrame flat = filled(c.from.width(), c.from.height(), 201, 37, 140);
        ASSERT_TRUE(scaleNv12(flat, c.to.width(), c.to.height(), scalar));
        const Nv12Planes planes = scalar.planes();
        // Counts the wrong samples of both planes and checks once at the end, so a failure gives
        // one number and not a message for each sample.
        int off = 0;
        for (int y = 0; y < planes.height; ++y)
            for (int x = 0; x < planes.width; ++x) off += planes.luma[y * planes.lumaStride + x] != 201;
        for (int y = 0; y < (planes.height + 1) / 2; ++y)
            for (int x = 0; x < (planes.width + 1) / 2; ++x) {
                off += planes.chroma[y * planes.chromaStride + 2 * x] != 37;
                off += planes.chroma[y * planes.chromaStride + 2 * x + 1] != 140;
            }
        EXPECT_EQ(off, 0) << "samples of a flat picture that moved";
    }
}

TEST(PixelConversion, YuyvSimdKernelGivesTheScalarBytesInEveryMatrix) {
    if (!isConversionKernelSupported(ConversionKernel::avx2)) GTEST_SKIP() << "no AVX2 on this CPU";
    std::mt19937 random(5);
    for (const int width : {1, 2, 15, 16, 17, 34, 1920}) {
        // The 12 spare bytes keep the rows apart, 48 bytes instead of 36 at width 17, so a kernel
        // that took them as packed would read the wrong samples from the second row on.
        const int stride = (width + 1) / 2 * 4 + 12;
        std::vector<uint8_t> yuyv(static_cast<size_t>(stride) * 3);
        // The noise also covers levels outside the limited range and extreme chroma, so both
        // kernels have to clamp in the same way.
        for (uint8_t& b : yuyv) b = static_cast<uint8_t>(random());
        for (const YuvMatrix matrix : {YuvMatrix::bt601, YuvMatrix::bt709})
            for (const bool full : {false, true}) {
                // Both outputs start as zeros, so a pixel that only one kernel leaves out shows as
                // a difference.
                std::vector<uint8_t> a(static_cast<size_t>(width) * 4 * 3), b(a.size());
                ASSERT_TRUE(yuyvToBgra(ConversionKernel::scalar, yuyv.data(), stride, a.data(), width * 4, width, 3,
                                       matrix, full));
                ASSERT_TRUE(yuyvToBgra(ConversionKernel::avx2, yuyv.data(), stride, b.data(), width * 4, width, 3,
                                       matrix, full));
                ASSERT_EQ(a, b) << "width " << width << " matrix " << static_cast<int>(matrix) << " full " << full;
            }
    }
}

TEST(PixelConversion, EncoderInputFromNv12IsCopiedOrSplit) {
    // The encoder's converter takes an NV12 frame of its size as it is.
    VideoFrame source = convertWith(ConversionKernel::scalar, randomBgra(48, 10, 9));
    for (const int format : {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P}) {
        AVFrame* picture = av_frame_alloc();
        picture->format = format;
        picture->width = 48;
        picture->height = 10;
        ASSERT_EQ(av_frame_get_buffer(picture, 64), 0);
        FrameConverter converter;
        ASSERT_TRUE(converter.toYuv(source, picture));
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 48; ++x)
                ASSERT_EQ(picture->data[0][y * picture->linesize[0] + x], source.plane(0)[y * source.stride(0) + x]);
        // 48 x 10 pixels have 24 pairs in each of 5 chroma rows.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 24; ++x) {
                const uint8_t u = source.plane(1)[y * source.stride(1) + 2 * x];
                const uint8_t v = source.plane(1)[y * source.stride(1) + 2 * x + 1];
                // NV12 keeps U and V side by side, so pair 3 stays at the bytes 6 and 7. YUV420P
                // splits it, with U at byte 3 of plane 1 and V at byte 3 of plane 2.
                if (format == AV_PIX_FMT_NV12) {
                    ASSERT_EQ(picture->data[1][y * picture->linesize[1] + 2 * x], u);
                    ASSERT_EQ(picture->data[1][y * picture->linesize[1] + 2 * x + 1], v);
                } else {
                    ASSERT_EQ(picture->data[1][y * picture->linesize[1] + x], u);
                    ASSERT_EQ(picture->data[2][y * picture->linesize[2] + x], v);
                }
            }
        av_frame_free(&picture);
    }
}
