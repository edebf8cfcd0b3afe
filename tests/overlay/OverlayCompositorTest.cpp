/*
 * Checks the compositor that lays a premultiplied BGRA overlay over a picture, with one
 * implementation per instruction set. Most tests run once for each kernel and compare it with a
 * formula in real numbers, with the scalar kernel or with another entry that must give the same
 * bytes. Random overlays pass through three stages: the pixels are made, a coverage grid is
 * scanned from them, and for NV12 output a YUV layer is built as well; the three must describe the
 * same pixels. Further tests cover refused calls, in-place use and a compositor shared by two
 * threads.
 */
#include "overlay/OverlayCompositor.h"

#include "media/PixelConversion.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

using namespace tolvek;
using media::PixelFormat;
using media::VideoFrame;

namespace {

constexpr uint8_t kPadding = 0xA5;

// A BGRA image with a chosen stride; bytes beyond each row's pixels hold
// kPadding so that writes outside the pixels show.
struct Image {
    // The stride is declared before the bytes because the constructor sizes the buffer from it,
    // and members are initialized in the order of declaration.
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> bytes;

    // A stride of 0 means tightly packed rows. The 8 extra bytes give a write past the last row a
    // place to land where comparing the buffers finds it.
    Image(int w, int h, int rowBytes = 0)
        : width(w),
          height(h),
          stride(rowBytes ? rowBytes : w * 4),
          bytes(static_cast<size_t>(stride) * h + 8, kPadding) {}

    uint8_t* at(int x, int y) { return bytes.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4; }
    const uint8_t* at(int x, int y) const {
        return bytes.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
    }
    // Copies the value instead of storing through a pointer, since odd strides leave rows
    // unaligned. On a little-endian machine 0xAARRGGBB lies in memory as B, G, R, A.
    void set(int x, int y, uint32_t bgra) { std::memcpy(at(x, y), &bgra, 4); }
    // Leaves the padding alone, so it can still be checked afterwards.
    void fill(uint32_t bgra) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) set(x, y, bgra);
    }
    // The views point into this image's buffer and own nothing; they must not outlive it.
    BgraPixels view() const { return {bytes.data(), width, height, stride}; }
    MutableBgraPixels mutableView() { return {bytes.data(), width, height, stride}; }
};

// Source pixels: any bytes.
void randomSource(Image& image, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < 4; ++c) image.at(x, y)[c] = static_cast<uint8_t>(byte(rng));
}

// Overlay pixels in runs of transparent, opaque and translucent pixels (so
// SIMD blocks meet every mix), with a few not validly premultiplied (colour
// above alpha) to pin down saturation.
void randomOverlay(Image& image, std::mt19937& rng) {
    // Kinds 2 and 3 are both translucent; kind 3 differs in its blue channel, which may exceed
    // alpha.
    std::uniform_int_distribution<int> byte(0, 255), kind(0, 3), runLength(1, 24);
    int run = 0, current = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // Runs continue across row ends, so changes of kind fall on different columns from row
            // to row.
            if (run-- <= 0) {
                run = runLength(rng);
                current = kind(rng);
            }
            uint8_t* p = image.at(x, y);
            const int a = current == 0 ? 0 : current == 1 ? 255 : byte(rng);
            for (int c = 0; c < 3; ++c) {
                // Colours are drawn between 0 and alpha, which keeps the pixel validly
                // premultiplied, and a transparent pixel is all zero.
                const int colour = a == 0 ? 0 : std::uniform_int_distribution<int>(0, a)(rng);
                p[c] = static_cast<uint8_t>(current == 3 && c == 0 ? byte(rng) : colour);
            }
            p[3] = static_cast<uint8_t>(a);
        }
}

// Premultiplied "over" in real numbers: O + S × (1 − O.a), clamped.
void referenceOver(const uint8_t* s, const uint8_t* o, uint8_t* d) {
    for (int c = 0; c < 4; ++c) {
        // Alpha goes through the same formula as the colours. Because 255 is odd, the quotient
        // never ends in exactly one half, so rounding has no ties and exact equality can be asked
        // of integer kernels.
        const double v = o[c] + s[c] * (255.0 - o[3]) / 255.0;
        // The limit matters for colours above alpha: overlay 200 with alpha 10 over source 255
        // would be 200 + 245 = 445 and becomes 255.
        d[c] = static_cast<uint8_t>(std::min(255.0, std::round(v)));
    }
}

// Lists the kernels whatever the CPU can run; the fixture skips those it lacks.
std::vector<CompositeKernel> allKernels() {
    return {CompositeKernel::scalar, CompositeKernel::sse2, CompositeKernel::avx2};
}

// The result also becomes part of the test names, so it has to stay a plain word without blanks or
// punctuation.
const char* kernelName(CompositeKernel k) {
    switch (k) {
        case CompositeKernel::scalar:
            return "scalar";
        case CompositeKernel::sse2:
            return "sse2";
        case CompositeKernel::avx2:
            return "avx2";
    }
    return "?";
}

// Fills row by row, as the frame's stride may be larger than four bytes per pixel.
VideoFrame bgraFrame(int w, int h, uint32_t bgra) {
    VideoFrame frame = VideoFrame::allocate(w, h, PixelFormat::bgra);
    for (int y = 0; y < h; ++y) {
        auto* row = frame.plane(0) + static_cast<size_t>(y) * frame.stride(0);
        for (int x = 0; x < w; ++x) std::memcpy(row + x * 4, &bgra, 4);
    }
    return frame;
}

uint32_t pixelOf(const VideoFrame& frame, int x, int y) {
    uint32_t p;
    std::memcpy(&p, frame.plane(0) + static_cast<size_t>(y) * frame.stride(0) + x * 4, 4);
    return p;
}

// Gives each test a compositor for the kernel it is run with.
class CompositorKernelTest : public ::testing::TestWithParam<CompositeKernel> {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, so an instruction the CPU lacks is not
        // executed.
        if (!OverlayCompositor::isSupported(GetParam())) GTEST_SKIP() << "CPU lacks " << kernelName(GetParam());
        compositor = OverlayCompositor::create(GetParam());
        ASSERT_TRUE(compositor);
        // Falling back to another kernel would make the tests pass without touching the one they
        // name.
        ASSERT_EQ(compositor->kernel(), GetParam());
    }
    std::unique_ptr<OverlayCompositor> compositor;
};

// The two ends of the formula must be exact, with no rounding error: alpha 0 returns the picture
// and alpha 255 the overlay.
TEST_P(CompositorKernelTest, TransparentOverlayGivesTheSourceAndOpaqueGivesTheOverlay) {
    std::mt19937 rng(7);
    // Same size and scaled (2:1 in both axes over 2 × 2 blocks of one colour,
    // so the scaled source is the block colour exactly).
    for (const bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "scaled" : "same size");
        // A width of 37 leaves a rest after blocks of 4 and of 8 pixels, so block code and
        // remainder code both run.
        const int w = 37, h = 5;
        Image blocks(w, h);
        randomSource(blocks, rng);
        Image source = blocks;
        // Doubles each pixel. Destination x then samples at 2x + 0.5, halfway between two pixels
        // of one colour, so scaling adds no error.
        if (scaled) {
            source = Image(2 * w, 2 * h);
            for (int y = 0; y < source.height; ++y)
                for (int x = 0; x < source.width; ++x) std::memcpy(source.at(x, y), blocks.at(x / 2, y / 2), 4);
        }

        Image transparent(w, h);
        transparent.fill(0);
        Image out(w, h);
        ASSERT_TRUE(compositor->composite(source.view(), transparent.view(), out.mutableView()));
        // Compares whole buffers. Both have the same layout, so this covers the padding too.
        EXPECT_EQ(out.bytes, blocks.bytes);

        Image opaque(w, h);
        randomSource(opaque, rng);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) opaque.at(x, y)[3] = 255;
        ASSERT_TRUE(compositor->composite(source.view(), opaque.view(), out.mutableView()));
        EXPECT_EQ(out.bytes, opaque.bytes);
    }
}

TEST_P(CompositorKernelTest, MatchesThePremultipliedOverFormula) {
    std::mt19937 rng(11);
    // From a single pixel, through whole blocks of 8 and 16, to widths that leave one pixel over.
    for (const int w : {1, 5, 8, 16, 33, 257}) {
        SCOPED_TRACE(w);
        Image source(w, 9), overlay(w, 9), out(w, 9);
        randomSource(source, rng);
        randomOverlay(overlay, rng);
        ASSERT_TRUE(compositor->composite(source.view(), overlay.view(), out.mutableView()));
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t expected[4];
                referenceOver(source.at(x, y), overlay.at(x, y), expected);
                ASSERT_EQ(0, std::memcmp(expected, out.at(x, y), 4)) << "pixel " << x << "," << y;
            }
    }
}

// The same blending, reached through frames and images instead of plain pixel views. One overlay
// pixel is set, so both an untouched and a blended place are checked.
TEST_P(CompositorKernelTest, FramesAndImagesCompositeThroughTheFrameEntries) {
    const VideoFrame source = bgraFrame(64, 16, 0xFF204080);  // A=FF R=20 G=40 B=80
    const VideoFrame destination = VideoFrame::allocate(64, 16, PixelFormat::bgra);
    QImage overlay(64, 16, QImage::Format_ARGB32_Premultiplied);
    overlay.fill(Qt::transparent);
    reinterpret_cast<uint32_t*>(overlay.scanLine(2))[3] = 0x80640000;  // A=128 R=100: premultiplied red
    ASSERT_TRUE(compositor->composite(source, overlay, destination));
    EXPECT_EQ(pixelOf(destination, 0, 0), 0xFF204080u);
    // 1 − O.a = 127/255: A = 128 + 127, R = 100 + round(32 × 127/255) = 116,
    // G = round(64 × 127/255) = 32, B = round(128 × 127/255) = 64.
    EXPECT_EQ(pixelOf(destination, 3, 2), 0xFF742040u);

    const VideoFrame overlayFrame = bgraFrame(64, 16, 0x80400000);  // A=128 R=64
    ASSERT_TRUE(compositor->composite(source, overlayFrame, destination));
    // The overlay is a frame here: R = 64 + round(32 × 127/255) = 64 + 16 = 80, which is 0x50,
    // while G and B come out as before.
    EXPECT_EQ(pixelOf(destination, 63, 15), 0xFF502040u);
}

// A smooth picture sampled at any scale, against bilinear sampling of pixel
// centres in real numbers.
TEST_P(CompositorKernelTest, OtherSizesAreScaledBilinearly) {
    struct Case {
        int sw, sh, dw, dh;
    };
    // Covers shrinking and growing, an exact half, a source of a single pixel and ratios that
    // differ between the two axes.
    for (const Case c : {Case{96, 54, 64, 36}, Case{64, 36, 96, 54}, Case{3840, 8, 1920, 4}, Case{1, 1, 7, 3},
                         Case{5, 2, 7, 3}, Case{17, 40, 9, 13}}) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        Image source(c.sw, c.sh);
        // A slope in both directions with a different level per channel, so mixed-up channels or
        // axes show. The limit of 250 avoids clipping, which would bend the slope.
        auto value = [&](int x, int y, int ch) {
            return 20.0 + ch * 20 + 120.0 * x / c.sw + 50.0 * y / c.sh;  // at most 250
        };
        for (int y = 0; y < c.sh; ++y)
            for (int x = 0; x < c.sw; ++x)
                for (int ch = 0; ch < 4; ++ch) source.at(x, y)[ch] = static_cast<uint8_t>(std::lround(value(x, y, ch)));
        Image overlay(c.dw, c.dh), out(c.dw, c.dh);
        // A transparent overlay leaves just the scaled picture to compare.
        overlay.fill(0);
        ASSERT_TRUE(compositor->composite(source.view(), overlay.view(), out.mutableView()));
        // Positions outside the outermost pixel centres take the edge pixel.
        auto clampedCoord = [](double p, int n) { return std::clamp(p, 0.0, n - 1.0); };
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x) {
                // Going from 96 to 64 columns, x = 0 samples at 0.5 × 1.5 − 0.5 = 0.25, a quarter
                // of the way from pixel 0 to pixel 1. Going from 64 to 96, it would be about −0.17
                // and is held at 0.
                const double px = clampedCoord((x + 0.5) * c.sw / c.dw - 0.5, c.sw);
                const double py = clampedCoord((y + 0.5) * c.sh / c.dh - 0.5, c.sh);
                const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
                // At the last column or row the neighbour is the pixel itself, which also makes
                // the 1 × 1 source work.
                const int x1 = std::min(x0 + 1, c.sw - 1), y1 = std::min(y0 + 1, c.sh - 1);
                const double fx = px - x0, fy = py - y0;
                for (int ch = 0; ch < 4; ++ch) {
                    auto s = [&](int sx, int sy) { return static_cast<double>(source.at(sx, sy)[ch]); };
                    const double expected = (s(x0, y0) * (1 - fx) + s(x1, y0) * fx) * (1 - fy) +
                                            (s(x0, y1) * (1 - fx) + s(x1, y1) * fx) * fy;
                    // Two roundings of integer arithmetic: within one step.
                    ASSERT_NEAR(out.at(x, y)[ch], expected, 1.01) << "pixel " << x << "," << y << " channel " << ch;
                }
            }
    }
}

// composite looks at the sizes itself: equal sizes take the direct way, others are scaled. Calling
// the scaling entry directly must therefore make no difference.
TEST_P(CompositorKernelTest, TheSizeChoosesThePath) {
    std::mt19937 rng(3);
    Image source(24, 6), overlay(24, 6), viaComposite(24, 6), viaScaled(24, 6);
    randomSource(source, rng);
    randomOverlay(overlay, rng);
    // At equal sizes the scaled path samples exactly the pixel centres, so
    // both entries agree.
    ASSERT_TRUE(compositor->composite(source.view(), overlay.view(), viaComposite.mutableView()));
    ASSERT_TRUE(compositor->compositeAndDownscale(source.view(), overlay.view(), viaScaled.mutableView()));
    EXPECT_EQ(viaComposite.bytes, viaScaled.bytes);

    // A smaller source is scaled up, not refused.
    Image small(12, 3), up(24, 6), upScaled(24, 6);
    randomSource(small, rng);
    ASSERT_TRUE(compositor->composite(small.view(), overlay.view(), up.mutableView()));
    ASSERT_TRUE(compositor->compositeAndDownscale(small.view(), overlay.view(), upScaled.mutableView()));
    EXPECT_EQ(up.bytes, upScaled.bytes);
}

// A refused call returns false before it writes anything, so a caller can keep using the old
// destination.
TEST_P(CompositorKernelTest, RefusesWhatItCannotCompositeAndLeavesTheDestination) {
    Image source(16, 4), overlay(16, 4), out(16, 4);
    source.fill(0xFF112233);
    overlay.fill(0x80000080);
    // Taken before the calls and including the padding, to compare after every case.
    const std::vector<uint8_t> untouched = out.bytes;
    struct Case {
        const char* name;
        BgraPixels source, overlay;
        MutableBgraPixels destination;
    };
    const BgraPixels s = source.view(), o = overlay.view();
    const MutableBgraPixels d = out.mutableView();
    // Each case departs in one respect from a call that would work. A stride of 60, for example,
    // is too short for 16 pixels of 4 bytes, which need 64.
    const Case cases[] = {
        {"empty destination", s, o, {d.data, 0, 4, d.stride}},
        {"destination of height 0", s, o, {d.data, 16, 0, d.stride}},
        {"overlay not the destination's size", s, {o.data, 15, 4, o.stride}, d},
        {"no source pixels", {nullptr, 16, 4, 64}, o, d},
        {"source stride below its width", {s.data, 16, 4, 60}, o, d},
        {"null overlay", s, {}, d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(compositor->composite(c.source, c.overlay, c.destination));
        EXPECT_FALSE(compositor->compositeAndDownscale(c.source, c.overlay, c.destination));
        EXPECT_EQ(out.bytes, untouched);
    }

    // Frames and images that are not BGRA premultiplied.
    const VideoFrame nv12 = VideoFrame::allocate(16, 4, PixelFormat::nv12);
    const VideoFrame bgra = bgraFrame(16, 4, 0xFF000000);
    const VideoFrame destination = bgraFrame(16, 4, 0x01020304);
    QImage premultiplied(16, 4, QImage::Format_ARGB32_Premultiplied);
    premultiplied.fill(Qt::transparent);
    EXPECT_FALSE(compositor->composite(nv12, premultiplied, destination));
    EXPECT_FALSE(compositor->composite(bgra, premultiplied, nv12));
    // Same size and byte order, but the colours are not multiplied by alpha, so the blending
    // formula would not hold for them.
    EXPECT_FALSE(compositor->composite(bgra, premultiplied.convertToFormat(QImage::Format_ARGB32), destination));
    EXPECT_FALSE(compositor->composite(bgra, QImage(), destination));
    EXPECT_FALSE(compositor->composite(VideoFrame(), premultiplied, destination));
    // The destination still holds its own fill value after all five calls.
    EXPECT_EQ(pixelOf(destination, 5, 2), 0x01020304u);
}

// At equal size an output pixel depends on the source pixel at the same place, so writing over the
// source works as long as both start at the same address and share a stride.
TEST_P(CompositorKernelTest, InPlaceOnlyOverTheSamePixels) {
    std::mt19937 rng(5);
    // Frame and expected result have the same stride with 8 bytes of padding, so their buffers can
    // be compared whole.
    Image frame(40, 6, 40 * 4 + 8), overlay(40, 6), expected(40, 6, 40 * 4 + 8);
    randomSource(frame, rng);
    randomOverlay(overlay, rng);
    // The expected result has to be made first, since the next call overwrites its own source.
    ASSERT_TRUE(compositor->composite(frame.view(), overlay.view(), expected.mutableView()));
    ASSERT_TRUE(compositor->composite(frame.view(), overlay.view(), frame.mutableView()));
    EXPECT_EQ(frame.bytes, expected.bytes);

    // Destination one row into the source, and a scaled source under its own
    // destination: refused.
    Image big(40, 12);
    randomSource(big, rng);
    const std::vector<uint8_t> before = big.bytes;
    // Row 0 of this destination is row 1 of the source, so writing it would destroy a row that is
    // still to be read.
    const MutableBgraPixels shifted{big.at(0, 1), 40, 6, big.stride};
    EXPECT_FALSE(compositor->composite({big.bytes.data(), 40, 6, big.stride}, overlay.view(), shifted));
    // Scaling 12 rows into 6 within the same memory would overwrite rows still needed.
    EXPECT_FALSE(compositor->composite(big.view(), overlay.view(), {big.bytes.data(), 40, 6, big.stride}));
    EXPECT_EQ(big.bytes, before);
}

// The name function makes results appear under the kernel's name instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Kernels, CompositorKernelTest, ::testing::ValuesIn(allKernels()),
                         [](const auto& info) { return std::string(kernelName(info.param)); });

// Every SIMD kernel gives the scalar kernel's bytes: random pictures, widths
// around the vector sizes, strides with odd padding (rows not aligned), same
// size and scaled both ways; nothing is written beyond a row's pixels.
// An overlay drawn only in some tiles (runs of marked and unmarked tiles,
// partial tiles at the right and bottom edges), the rest transparent; some
// drawn tiles hold one colour throughout (uniform tiles, which the NV12
// composite blends without reading them), others a transparent pair of rows.
Image tiledOverlay(int w, int h, std::mt19937& rng, OverlayCoverage& coverage) {
    // Fills the whole picture first and then clears the tiles that are not to be drawn.
    Image overlay(w, h);
    randomOverlay(overlay, rng);
    // Sets up the grid for this size, which the loops below need for their row and column counts.
    coverage.reset(w, h);
    std::bernoulli_distribution drawn(0.4), flat(0.5), gap(0.5);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int row = 0; row < coverage.rows; ++row)
        for (int column = 0; column < coverage.columns; ++column) {
            const bool keep = drawn(rng);
            if (keep && flat(rng)) {
                // Setting the lowest bit keeps alpha above zero, so a flat tile is never
                // transparent by chance.
                const uint32_t a = static_cast<uint32_t>(byte(rng)) | 1;
                // Scaled by alpha, so the result is at most alpha: byte 200 with alpha 101 gives
                // 200 × 101 / 255 = 79.
                const auto channel = [&] { return static_cast<uint32_t>(byte(rng)) * a / 255; };
                const uint32_t colour = (a << 24) | (channel() << 16) | (channel() << 8) | channel();
                for (int y = row * OverlayCoverage::kTileHeight;
                     y < std::min(h, (row + 1) * OverlayCoverage::kTileHeight); ++y)
                    for (int x = column * OverlayCoverage::kTileWidth;
                         x < std::min(w, (column + 1) * OverlayCoverage::kTileWidth); ++x)
                        overlay.set(x, y, colour);
            }
            // Flat tiles can be hit as well and are then no longer of one colour. In a tile cut
            // off by the bottom edge the chosen pair may lie below the picture, and then nothing
            // is cleared.
            if (keep && gap(rng)) {
                // Transparent rows inside a drawn tile, as above and below a line of text.
                const int pair = std::uniform_int_distribution<int>(0, OverlayCoverage::kTileHeight / 2 - 1)(rng);
                for (int y = row * OverlayCoverage::kTileHeight + 2 * pair;
                     y < std::min(h, row * OverlayCoverage::kTileHeight + 2 * pair + 2); ++y)
                    for (int x = column * OverlayCoverage::kTileWidth;
                         x < std::min(w, (column + 1) * OverlayCoverage::kTileWidth); ++x)
                        overlay.set(x, y, 0);
            }
            if (keep) continue;
            for (int y = row * OverlayCoverage::kTileHeight; y < std::min(h, (row + 1) * OverlayCoverage::kTileHeight);
                 ++y)
                for (int x = column * OverlayCoverage::kTileWidth;
                     x < std::min(w, (column + 1) * OverlayCoverage::kTileWidth); ++x)
                    overlay.set(x, y, 0);
        }
    // Wraps the buffer without copying it; the image is used for the scan and gone before the
    // overlay is returned.
    QImage view(overlay.bytes.data(), w, h, overlay.stride, QImage::Format_ARGB32_Premultiplied);
    // The coverage is read from the finished pixels and not from the choices above, so it is right
    // even where random pixels happened to form another kind of tile.
    coverage.rescanAll(view);
    return overlay;
}

// Skipping what the coverage marks as empty must not change one byte compared with blending the
// whole picture.
TEST_P(CompositorKernelTest, CoveredTilesCompositeEqualsTheWholeComposite) {
    std::mt19937 rng(23);
    for (const auto& size : std::vector<std::pair<int, int>>{{64, 16}, {200, 50}, {333, 71}, {1920, 48}}) {
        const int w = size.first, h = size.second;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        OverlayCoverage coverage;
        const Image overlay = tiledOverlay(w, h, rng, coverage);
        // Makes sure that a larger grid really holds a uniform tile and a tile with some, but not
        // all, row pairs in use; otherwise the comparison could pass without reaching that code.
        if (coverage.covered.size() > 4) {
            ASSERT_NE(std::count(coverage.covered.begin(), coverage.covered.end(), OverlayCoverage::uniform), 0);
            ASSERT_TRUE(std::any_of(coverage.rowPairs.begin(), coverage.rowPairs.end(),
                                    [](uint8_t pairs) { return pairs != 0 && pairs != 0xFF; }));
        }
        Image source(w, h), whole(w, h), tiled(w, h);
        randomSource(source, rng);
        ASSERT_TRUE(compositor->composite(source.view(), overlay.view(), whole.mutableView()));
        ASSERT_TRUE(compositor->compositeCovered(source.view(), overlay.view(), coverage, tiled.mutableView()));
        ASSERT_EQ(whole.bytes, tiled.bytes);

    }
}

// The overlay's pixels made validly premultiplied (colour at most alpha), as
// every painted overlay is.
void premultiply(Image& overlay) {
    for (int y = 0; y < overlay.height; ++y)
        for (int x = 0; x < overlay.width; ++x) {
            uint8_t* p = overlay.at(x, y);
            // Colour 200 with alpha 90 becomes 90; alpha itself is not changed.
            for (int c = 0; c < 3; ++c) p[c] = std::min(p[c], p[3]);
        }
}

// Each 2 × 2 block of the picture one colour (its top-left pixel's).
void blockColours(Image& image) {
    // Clearing the lowest bit gives the block's top-left corner, so column 5 takes from column 4.
    // With an odd width or height the last block is cut, but its corner still exists.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) std::memcpy(image.at(x, y), image.at(x & ~1, y & ~1), 4);
}

VideoFrame frameOf(const Image& image) {
    // Copies row by row, because the frame chooses its own stride.
    VideoFrame frame = VideoFrame::allocate(image.width, image.height, PixelFormat::bgra);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(frame.plane(0) + static_cast<ptrdiff_t>(y) * frame.stride(0), image.at(0, y),
                    static_cast<size_t>(image.width) * 4);
    return frame;
}

// Straight into NV12 under the overlay's YUV layer: every kernel gives the
// scalar kernel's bytes, and the result stays within two levels of
// converting the whole BGRA composite: luma everywhere; chroma in every 2 × 2
// block whose overlay alphas agree, and everywhere over a picture whose blocks
// are each one colour (chroma at a glyph's edge follows the block's mean
// alpha). The picture is copied from its conversion, converted on the way, or
// already in the destination (a copy of its conversion blended in place).
TEST_P(CompositorKernelTest, CoveredTilesBlendInNv12WithinTwoLevelsOfTheConvertedComposite) {
    // Reference for the kernel under test; with the scalar parameter it compares the kernel with
    // itself.
    auto scalar = OverlayCompositor::create(CompositeKernel::scalar);
    std::mt19937 rng(41);
    // Counts the chroma bytes that were really compared under a visible overlay, so the test
    // cannot pass on skipped blocks alone.
    int blended = 0;
    for (const auto& size : std::vector<std::pair<int, int>>{{64, 16}, {200, 50}, {333, 71}, {1920, 48}}) {
        const int w = size.first, h = size.second;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        OverlayCoverage coverage;
        Image overlay = tiledOverlay(w, h, rng, coverage);
        premultiply(overlay);
        const QImage overlayImage(overlay.bytes.data(), w, h, overlay.stride, QImage::Format_ARGB32_Premultiplied);
        // Limiting the colours changed pixels after the first scan, so the coverage has to be made
        // again to match them.
        coverage.rescanAll(overlayImage);
        OverlayYuvLayer layer(w, h);
        // The layer must be built from the same pixels as the coverage before it is used.
        ASSERT_TRUE(layer.updateAll(overlayImage));
        for (const bool flatBlocks : {false, true}) {
            SCOPED_TRACE(flatBlocks ? "picture of one colour per block" : "picture of any pixels");
            Image source(w, h), whole(w, h);
            randomSource(source, rng);
            if (flatBlocks) blockColours(source);
            ASSERT_TRUE(compositor->composite(source.view(), overlay.view(), whole.mutableView()));
            const VideoFrame sourceFrame = frameOf(source);
            VideoFrame expected = VideoFrame::allocate(w, h, PixelFormat::nv12);
            VideoFrame sourceNv12 = VideoFrame::allocate(w, h, PixelFormat::nv12);
            // The expected picture is blended in BGRA and then converted, while the tested call
            // blends values that are already converted. The two orders round differently, hence
            // the allowed two levels.
            ASSERT_TRUE(media::convertBgraToNv12(frameOf(whole), expected));
            ASSERT_TRUE(media::convertBgraToNv12(sourceFrame, sourceNv12));
            for (const char* picture : {"converted", "copied", "in place"}) {
                SCOPED_TRACE(picture);
                // Three ways to hand over the picture: no NV12 frame, so it is converted from the
                // BGRA source; a separate converted frame to copy from; or the destination itself,
                // which already holds it.
                const bool withClean = picture != std::string_view("converted");
                const bool inPlace = picture == std::string_view("in place");
                VideoFrame out = VideoFrame::allocate(w, h, PixelFormat::nv12);
                VideoFrame reference = VideoFrame::allocate(w, h, PixelFormat::nv12);
                // The in-place case needs the converted picture in the output before the call. The
                // chroma plane has half the rows, rounded up.
                if (inPlace)
                    for (int p = 0; p < 2; ++p)
                        std::memcpy(out.plane(p), sourceNv12.plane(p),
                                    static_cast<size_t>(out.stride(p)) * (p == 0 ? h : (h + 1) / 2));
                ASSERT_TRUE(compositor->compositeToNv12(BgraPixels::of(sourceFrame), layer, coverage,
                                                        inPlace ? &out : withClean ? &sourceNv12 : nullptr, out));
                // The reference is never made in place, so the in-place case is also measured
                // against the copied one.
                ASSERT_TRUE(scalar->compositeToNv12(BgraPixels::of(sourceFrame), layer, coverage,
                                                    withClean ? &sourceNv12 : nullptr, reference));
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const int dy = out.plane(0)[y * out.stride(0) + x] - expected.plane(0)[y * expected.stride(0) + x];
                        ASSERT_LE(std::abs(dy), 2) << "luma " << x << "," << y;
                        ASSERT_EQ(out.plane(0)[y * out.stride(0) + x], reference.plane(0)[y * reference.stride(0) + x]);
                    }
                for (int y = 0; y < (h + 1) / 2; ++y)
                    for (int x = 0; x < (w + 1) / 2 * 2; ++x) {
                        // x counts chroma bytes, two per block, so clearing the lowest bit gives
                        // the block's left luma column: bytes 4 and 5 belong to columns 4 and 5.
                        const int bx = x & ~1, by = 2 * y;
                        // With an odd width or height the last block reaches beyond the picture,
                        // and the edge pixel is used again.
                        const auto alphaAt = [&](int px, int py) {
                            return overlay.at(std::min(px, w - 1), std::min(py, h - 1))[3];
                        };
                        const uint8_t a = alphaAt(bx, by);
                        const bool evenAlpha =
                            alphaAt(bx + 1, by) == a && alphaAt(bx, by + 1) == a && alphaAt(bx + 1, by + 1) == a;
                        const int got = out.plane(1)[y * out.stride(1) + x];
                        ASSERT_EQ(got, reference.plane(1)[y * reference.stride(1) + x]);
                        // Where the four alphas differ, the layer blends with their mean, which
                        // the converted composite does not. The limit is therefore checked only if
                        // the block's picture has one colour; equality with the scalar kernel
                        // holds everywhere.
                        if (!evenAlpha && !flatBlocks) continue;
                        const int dc = got - expected.plane(1)[y * expected.stride(1) + x];
                        ASSERT_LE(std::abs(dc), 2) << "chroma " << x << "," << y;
                        blended += a != 0;
                    }
            }
        }
    }
    EXPECT_GT(blended, 1000) << "the overlay must show in many chroma blocks";
}

// A picture, an overlay of tiles of every kind and what every plane byte
// blended under the whole layer gives; made once per size for all kernels.
struct WholeLayerCase {
    int w = 0, h = 0;
    OverlayCoverage coverage;
    // Held by pointer because it is created later, once the size is known.
    std::unique_ptr<OverlayYuvLayer> layer;
    VideoFrame sourceFrame, picture, expected;
};

// Returns the case for this size and builds it on the first request, since the 4K one is costly to
// make for every kernel.
const WholeLayerCase& wholeLayerCase(int w, int h) {
    // The cases are held by pointer, so references given out earlier stay valid when the list
    // grows.
    static std::vector<std::unique_ptr<WholeLayerCase>> made;
    for (const auto& c : made)
        if (c->w == w && c->h == h) return *c;
    auto c = std::make_unique<WholeLayerCase>();
    c->w = w;
    c->h = h;
    // The seed depends on the width, so a size gets the same content whichever is asked for first.
    std::mt19937 rng(4141 + w);
    Image overlay = tiledOverlay(w, h, rng, c->coverage);
    premultiply(overlay);
    const QImage overlayImage(overlay.bytes.data(), w, h, overlay.stride, QImage::Format_ARGB32_Premultiplied);
    c->coverage.rescanAll(overlayImage);
    c->layer = std::make_unique<OverlayYuvLayer>(w, h);
    c->layer->updateAll(overlayImage);
    Image source(w, h);
    randomSource(source, rng);
    c->sourceFrame = frameOf(source);
    c->picture = VideoFrame::allocate(w, h, PixelFormat::nv12);
    media::convertBgraToNv12(c->sourceFrame, c->picture);
    c->expected = VideoFrame::allocate(w, h, PixelFormat::nv12);
    const OverlayYuvLayer& layer = *c->layer;
    for (int plane = 0; plane < 2; ++plane) {
        // A chroma row has one pair of bytes per block of two columns, rounded up: width 333 gives
        // 167 pairs or 334 bytes, and height 71 gives 36 rows.
        const int rows = plane == 0 ? h : (h + 1) / 2, bytes = plane == 0 ? w : (w + 1) / 2 * 2;
        for (int y = 0; y < rows; ++y) {
            const uint8_t* s = c->picture.plane(plane) + static_cast<ptrdiff_t>(y) * c->picture.stride(plane);
            uint8_t* d = c->expected.plane(plane) + static_cast<ptrdiff_t>(y) * c->expected.stride(plane);
            const uint8_t* o = plane == 0 ? layer.luma(y) : layer.chroma(y);
            const uint8_t* a = plane == 0 ? layer.alpha(y) : layer.chromaAlpha(y);
            for (int x = 0; x < bytes; ++x) {
                // Half of 256 is added, and the shifts on the next line then divide by 255 with
                // rounding. Value 200 under alpha 128: 200 × 127 + 128 = 25528, plus 25528 >> 8 =
                // 99 is 25627, and >> 8 gives 100; the exact quotient is 99.6.
                const uint32_t t = static_cast<uint32_t>(s[x]) * (255u - a[x]) + 128;
                d[x] = static_cast<uint8_t>(std::min<uint32_t>(255, o[x] + ((t + (t >> 8)) >> 8)));
            }
        }
    }
    made.push_back(std::move(c));
    return *made.back();
}

// The coverage only says where blending can be skipped: the NV12 composite
// equals every plane byte blended under the whole layer (transparent layer
// bytes leave the picture as it is; a uniform tile's layer bytes are its one
// value). Tiles of every kind sit side by side (picture runs, layer runs and
// flat runs of several colours), at a small size and at 4K, whose picture is
// written around the caches; the picture is copied from its conversion or
// converted on the way.
TEST_P(CompositorKernelTest, Nv12CompositeEqualsTheWholeLayerBlendedOverEveryByte) {
    for (const auto& size : std::vector<std::pair<int, int>>{{333, 71}, {3840, 2160}}) {
        const int w = size.first, h = size.second;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // 3840 × 2160 × 3/2 is 12441600 bytes, 333 × 71 × 3/2 about 35000. If the threshold moved
        // out of this range, one of the two ways of writing would no longer be tested.
        EXPECT_EQ(static_cast<int64_t>(w) * h * 3 / 2 > OverlayCompositor::streamedPictureBytes, w == 3840)
            << "the 4K picture is the one written around the caches";
        const WholeLayerCase& c = wholeLayerCase(w, h);
        size_t flatTiles = 0, layerTiles = 0;
        for (const uint8_t tile : c.coverage.covered) {
            flatTiles += tile == OverlayCoverage::uniform;
            layerTiles += tile == OverlayCoverage::mixed;
        }
        // Both kinds of tile must occur, as they are blended by different code.
        ASSERT_GT(flatTiles, 0u);
        ASSERT_GT(layerTiles, 0u);
        for (const bool withPicture : {true, false}) {
            SCOPED_TRACE(withPicture ? "copied" : "converted");
            VideoFrame out = VideoFrame::allocate(w, h, PixelFormat::nv12);
            ASSERT_TRUE(compositor->compositeToNv12(BgraPixels::of(c.sourceFrame), *c.layer, c.coverage,
                                                    withPicture ? &c.picture : nullptr, out));
            for (int plane = 0; plane < 2; ++plane) {
                const int rows = plane == 0 ? h : (h + 1) / 2, bytes = plane == 0 ? w : (w + 1) / 2 * 2;
                for (int y = 0; y < rows; ++y) {
                    const uint8_t* got = out.plane(plane) + static_cast<ptrdiff_t>(y) * out.stride(plane);
                    const uint8_t* want = c.expected.plane(plane) + static_cast<ptrdiff_t>(y) * c.expected.stride(plane);
                    // Compares the bytes that belong to the picture and leaves out what lies
                    // between width and stride.
                    if (std::memcmp(got, want, static_cast<size_t>(bytes)) == 0) continue;
                    // The loop needs no bound, because the comparison above has already found a
                    // difference in this row.
                    int x = 0;
                    while (got[x] == want[x]) ++x;
                    // The message names the tile as well: a chroma row is doubled to get its luma
                    // row, while a chroma byte has the same column as the luma.
                    FAIL() << (plane == 0 ? "luma" : "chroma") << " row " << y << " byte " << x << ": " << int(got[x])
                           << " instead of " << int(want[x]) << " (tile " << x / OverlayCoverage::kTileWidth << ", "
                           << (plane == 0 ? y : 2 * y) / OverlayCoverage::kTileHeight << ")";
                }
            }
        }
    }
}

// A grid or layer made for another size would be read outside its bounds or applied in the wrong
// place, so the sizes must agree.
TEST_P(CompositorKernelTest, CoveredCompositeRefusesAMismatchedCoverage) {
    Image source(128, 32), overlay(128, 32), out(128, 32);
    overlay.fill(0);
    OverlayCoverage coverage;
    coverage.reset(64, 32);
    const std::vector<uint8_t> before = out.bytes;
    EXPECT_FALSE(compositor->compositeCovered(source.view(), overlay.view(), coverage, out.mutableView()));
    EXPECT_EQ(out.bytes, before);
    VideoFrame nv12 = VideoFrame::allocate(128, 32, PixelFormat::nv12);
    // A known value in the luma plane, to see afterwards whether anything was written.
    std::memset(nv12.plane(0), 7, static_cast<size_t>(nv12.stride(0)) * 32);
    const OverlayYuvLayer layer(128, 32), smallLayer(64, 32);
    EXPECT_FALSE(compositor->compositeToNv12(source.view(), layer, coverage, nullptr, nv12));
    // The coverage fits from here on, so the next two refusals come from the layer alone: one too
    // small, one empty.
    coverage.reset(128, 32);
    EXPECT_FALSE(compositor->compositeToNv12(source.view(), smallLayer, coverage, nullptr, nv12));
    EXPECT_FALSE(compositor->compositeToNv12(source.view(), OverlayYuvLayer(), coverage, nullptr, nv12));
    EXPECT_EQ(nv12.plane(0)[5], 7) << "a refused composite leaves the destination untouched";
}

TEST(OverlayCompositorTest, SimdKernelsMatchTheScalarKernelBitForBit) {
    auto scalar = OverlayCompositor::create(CompositeKernel::scalar);
    ASSERT_TRUE(scalar);
    std::mt19937 rng(2024);
    // Counts the comparisons, so a machine without any SIMD kernel reports a skip and not an empty
    // success.
    int checked = 0;
    for (const CompositeKernel kernel : {CompositeKernel::sse2, CompositeKernel::avx2}) {
        auto simd = OverlayCompositor::create(kernel);
        // No compositor is given for a kernel the CPU cannot run.
        if (!simd) continue;
        SCOPED_TRACE(kernelName(kernel));
        for (const int w : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 65, 641}) {
            for (const int extra : {0, 3, 12}) {
                const int h = 3 + w % 4;
                struct Geometry {
                    int sw, sh;
                };
                // The same size, about double, about half, one column more and a single pixel. One
                // extra column is enough to leave the direct way and go through scaling.
                for (const Geometry g : {Geometry{w, h}, Geometry{2 * w + 1, 2 * h + 3}, Geometry{w / 2 + 1, h / 2 + 1},
                                         Geometry{w + 1, h}, Geometry{1, 1}}) {
                    SCOPED_TRACE(testing::Message()
                                 << "dest " << w << "x" << h << " +" << extra << " from " << g.sw << "x" << g.sh);
                    // The overlay gets a different padding from the source, 4 or 7 bytes against 3
                    // or 12, so a kernel that used one stride for both would read wrong pixels.
                    Image source(g.sw, g.sh, g.sw * 4 + extra), overlay(w, h, w * 4 + (extra ? 7 - extra % 4 : 0));
                    randomSource(source, rng);
                    randomOverlay(overlay, rng);
                    Image a(w, h, w * 4 + extra), b(w, h, w * 4 + extra);
                    ASSERT_TRUE(scalar->composite(source.view(), overlay.view(), a.mutableView()));
                    ASSERT_TRUE(simd->composite(source.view(), overlay.view(), b.mutableView()));
                    ASSERT_EQ(a.bytes, b.bytes);
                    // The buffers are already known to be equal, so checking the padding of one
                    // covers both.
                    for (int y = 0; y < h; ++y)
                        for (int i = w * 4; i < a.stride; ++i) ASSERT_EQ(a.bytes[y * a.stride + i], kPadding);
                    ++checked;
                }
            }
        }
    }
    if (checked == 0) GTEST_SKIP() << "no SIMD kernel on this CPU";
}

// The YUV layer's SIMD conversion gives the scalar conversion's bytes: any
// overlay bytes (also colour above alpha), widths around the vector size,
// odd widths and heights, the whole image and a region of it.
TEST(OverlayCompositorTest, YuvLayerKernelsGiveTheScalarBytes) {
    if (OverlayYuvLayer::bestKernel() == LayerKernel::scalar) GTEST_SKIP() << "no SIMD conversion on this CPU";
    std::mt19937 rng(7);
    // Compares the four planes over their visible bytes. Chroma rows are visited on even luma rows
    // only: height 5 visits 0, 2 and 4, which are chroma rows 0, 1 and 2.
    const auto planesEqual = [](const OverlayYuvLayer& a, const OverlayYuvLayer& b) {
        const int chromaBytes = (a.width() + 1) / 2 * 2;
        for (int y = 0; y < a.height(); ++y) {
            if (std::memcmp(a.luma(y), b.luma(y), a.width()) || std::memcmp(a.alpha(y), b.alpha(y), a.width()))
                return false;
            if (y % 2 == 0 && (std::memcmp(a.chroma(y / 2), b.chroma(y / 2), chromaBytes) ||
                               std::memcmp(a.chromaAlpha(y / 2), b.chromaAlpha(y / 2), chromaBytes)))
                return false;
        }
        return true;
    };
    for (const int w : {1, 2, 15, 16, 17, 31, 32, 33, 47, 64, 199, 1920}) {
        for (const int h : {1, 2, 5}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            Image overlay(w, h);
            randomOverlay(overlay, rng);
            const QImage image(overlay.bytes.data(), w, h, overlay.stride, QImage::Format_ARGB32_Premultiplied);
            OverlayYuvLayer scalar(w, h), simd(w, h);
            ASSERT_TRUE(scalar.updateAll(image, LayerKernel::scalar));
            ASSERT_TRUE(simd.updateAll(image, LayerKernel::avx2));
            ASSERT_TRUE(planesEqual(scalar, simd));
            // A region: the blocks it meets, converted again after a change.
            randomOverlay(overlay, rng);
            // One row high and starting at a third of the width, so it often begins inside a
            // block. For 199 × 5 it is column 66, row 2, 100 columns wide.
            const QRegion region(QRect(w / 3, h / 2, w / 2 + 1, 1));
            // The whole overlay changed but only the region is converted, so the rest of the layer
            // keeps its earlier values. The planes agree only if both kernels convert the same
            // blocks.
            ASSERT_TRUE(scalar.update(image, region, LayerKernel::scalar));
            ASSERT_TRUE(simd.update(image, region, LayerKernel::avx2));
            ASSERT_TRUE(planesEqual(scalar, simd));
        }
    }
}

// Without an argument the best supported kernel is chosen. The second part shares one compositor
// between threads, which must not disturb each other.
TEST(OverlayCompositorTest, CreateGivesTheBestKernelAndConcurrentScaledCallsAgree) {
    auto compositor = OverlayCompositor::create();
    ASSERT_TRUE(compositor);
    EXPECT_EQ(compositor->kernel(), OverlayCompositor::bestKernel());
    EXPECT_TRUE(OverlayCompositor::isSupported(OverlayCompositor::bestKernel()));

    // Two threads with two geometries replace the kept column map under each
    // other; each must still get its own scaling.
    auto run = [&](int sourceWidth, bool* ok) {
        // Widths 100 and 23 are scaled to 50, so one thread shrinks while the other enlarges.
        Image source(sourceWidth, 4), overlay(50, 2), out(50, 2), expected(50, 2);
        // The columns have different colours, so sampling with the other thread's column map would
        // change the output.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < sourceWidth; ++x) source.set(x, y, 0xFF000000u | static_cast<uint32_t>(x * 0x010203));
        overlay.fill(0);
        // A compositor of its own, not shared, gives the result to expect. If the call below
        // fails, the function returns with its flag still false and the test fails.
        auto single = OverlayCompositor::create(compositor->kernel());
        ASSERT_TRUE(single->composite(source.view(), overlay.view(), expected.mutableView()));
        *ok = true;
        for (int i = 0; i < 300 && *ok; ++i) {
            if (!compositor->composite(source.view(), overlay.view(), out.mutableView()) || out.bytes != expected.bytes)
                *ok = false;
            // Drops the kept map now and then while the other thread may be working, so it has to
            // be built again during use.
            if (i % 50 == 0) compositor->flushCache();
        }
    };
    // The flags start as false, so a thread that gives up early counts as failed. They are read
    // after both joins, when no thread can still write them.
    bool ok1 = false, ok2 = false;
    std::thread t1(run, 100, &ok1), t2(run, 23, &ok2);
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

}  // namespace
