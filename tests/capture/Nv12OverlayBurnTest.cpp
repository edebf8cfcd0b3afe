// An overlay burned into a picture that is NV12 already: where the overlay
// shows, the bytes of the long way round (the whole picture into BGRA,
// composited, converted back); everywhere else the picture's own bytes.
#include "capture/Nv12OverlayBurn.h"
#include "media/PixelConversion.h"
#include "overlay/OverlayCompositor.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cstdlib>
#include <functional>

using namespace tolvek;
using namespace tolvek::capture;

namespace {

// A detailed NV12 picture: every sample differs from its neighbours.
media::VideoFrame detailedPicture(int w, int h) {
    // Luma is 16 + (7x + 13y) % 220, so it stays within 16 to 235. A step right shifts the value
    // by 7 and a step down by 13, each modulo 220, so a sample taken from the wrong place shows up
    // as a different byte.
    media::VideoFrame frame = media::VideoFrame::allocate(w, h, media::PixelFormat::nv12);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            frame.plane(0)[y * frame.stride(0) + x] = static_cast<uint8_t>(16 + (x * 7 + y * 13) % 220);
    // Chroma has half the rows and one interleaved pair per two columns, both rounded up. A 333 x
    // 101 picture gets 51 rows of 334 bytes, with values from 16 to 240.
    for (int y = 0; y < (h + 1) / 2; ++y)
        for (int x = 0; x < (w + 1) / 2 * 2; ++x)
            frame.plane(1)[y * frame.stride(1) + x] = static_cast<uint8_t>(16 + (x * 29 + y * 5) % 225);
    return frame;
}

// The samples of an NV12 picture without stride padding. Two pictures can then be compared with
// one index, whatever strides their frames were allocated with.
struct Planes {
    std::vector<uint8_t> luma, chroma;
};

// Copies row by row, taking only the visible bytes. Padding at the end of a row may hold anything
// and must not count as a difference.
Planes planesOf(const media::VideoFrame& f) {
    Planes p;
    for (int y = 0; y < f.height(); ++y)
        p.luma.insert(p.luma.end(), f.plane(0) + y * f.stride(0), f.plane(0) + y * f.stride(0) + f.width());
    const int cw = (f.width() + 1) / 2 * 2;
    for (int y = 0; y < (f.height() + 1) / 2; ++y)
        p.chroma.insert(p.chroma.end(), f.plane(1) + y * f.stride(1), f.plane(1) + y * f.stride(1) + cw);
    return p;
}

}  // namespace

// Each case burns an overlay directly and also goes the long way, then compares every byte. Where
// the coverage says the overlay shows, the long way's bytes are expected; elsewhere it is the
// source's, which a round trip through BGRA could have changed.
TEST(Nv12OverlayBurn, ShownRowsHaveTheBytesOfTheBgraRoundTripAndTheRestThePictures) {
    // Odd sizes: a cut-off last tile column and an odd bottom row.
    constexpr int w = 333, h = 101;
    struct Case {
        const char* name;
        std::function<void(QPainter&)> paint;
    };
    // The strokes lie in rows 20 to 32. The box runs from x = 40 for 300 pixels, past the width of
    // 333, so it is clipped. The block fills rows 96 to 100, and row 100 has no partner in its
    // chroma pair.
    const Case cases[] = {
        {"text-like strokes over part of a tile's rows",
         [](QPainter& p) {
             p.setPen(QPen(QColor(255, 255, 255, 230), 1));
             for (int i = 0; i < 6; ++i) p.drawLine(70 + i * 9, 20 + i, 90 + i * 9, 27 + i);
         }},
        {"a translucent box (uniform tiles) crossing tiles and the right edge",
         [](QPainter& p) { p.fillRect(QRect(40, 30, 300, 45), QColor(0, 0, 0, 128)); }},
        {"an opaque block at the odd bottom edge",
         [](QPainter& p) { p.fillRect(QRect(0, 96, 70, 5), QColor(200, 30, 60)); }},
        {"nothing at all", [](QPainter&) {}},
    };
    const media::VideoFrame picture = detailedPicture(w, h);
    // The long way round: the whole picture in BGRA.
    media::VideoFrame whole = media::VideoFrame::allocate(w, h, media::PixelFormat::bgra);
    // Converted once and used for all cases: compositing writes to a separate frame, so the
    // converted picture is there again for the next overlay.
    ASSERT_TRUE(media::nv12ToBgra(picture, whole));
    auto compositor = OverlayCompositor::create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage overlay(w, h, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels. Without the fill, leftovers would count as overlay.
        overlay.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the overlay is scanned and composited.
            QPainter p(&overlay);
            c.paint(p);
        }
        OverlayCoverage coverage;
        // The size has to be set before the scan, so that the tiles match the overlay's.
        coverage.reset(w, h);
        coverage.rescanAll(overlay);

        media::VideoFrame underlay = media::VideoFrame::allocate(w, h, media::PixelFormat::bgra);
        // A burn that took the underlay for a ready copy of the picture would blend the overlay
        // over 0x5a and miss the expected bytes.
        std::memset(underlay.plane(0), 0x5a, static_cast<size_t>(underlay.stride(0)) * h);  // not the picture
        media::VideoFrame output = media::VideoFrame::allocate(w, h, media::PixelFormat::nv12);
        // Passed in empty, so the burn cannot rely on the caller having sized it.
        std::vector<uint8_t> scratch;
        ASSERT_TRUE(burnOverlayIntoNv12(*compositor, picture, overlay, coverage, underlay, output, scratch));

        media::VideoFrame longWay = media::VideoFrame::allocate(w, h, media::PixelFormat::nv12);
        media::VideoFrame composed = media::VideoFrame::allocate(w, h, media::PixelFormat::bgra);
        ASSERT_TRUE(compositor->composite(whole, overlay, composed));
        ASSERT_TRUE(media::convertBgraToNv12(composed, longWay));

        const Planes got = planesOf(output), round = planesOf(longWay), own = planesOf(picture);
        const int cw = (w + 1) / 2 * 2;
        int shownPairs = 0, mismatches = 0;
        // Steps through blocks of 2 x 2 luma samples, because such a block shares one chroma pair
        // and therefore has to come from one source as a whole.
        for (int y = 0; y < h; y += 2) {
            const int tileRow = y / OverlayCoverage::kTileHeight;
            // Index of the row pair inside its tile: y is even, so rows 0 and 1 of the picture are
            // pair 0 of the first tile row.
            const int pair = (y % OverlayCoverage::kTileHeight) / 2;
            for (int x = 0; x < w; x += 2) {
                const int column = x / OverlayCoverage::kTileWidth;
                // Row pairs are asked for only when the tile is covered at all.
                const bool shows = coverage.isCovered(column, tileRow) && coverage.rowPairShows(column, tileRow, pair);
                shownPairs += shows;
                const Planes& expected = shows ? round : own;
                // The bounds matter at the odd edges: at y = 100 there is no row 101, and at x =
                // 332 a second column would read the start of the next row.
                for (int dy = 0; dy < 2 && y + dy < h; ++dy)
                    for (int dx = 0; dx < 2 && x + dx < w; ++dx) {
                        const size_t i = static_cast<size_t>(y + dy) * w + x + dx;
                        mismatches += got.luma[i] != expected.luma[i];
                    }
                for (int k = 0; k < 2; ++k) {
                    // Chroma is interleaved, so an even luma x is also the byte offset of its
                    // pair. At x = 332 these are bytes 332 and 333, the last of a 334-byte row.
                    const size_t i = static_cast<size_t>(y / 2) * cw + x + k;
                    mismatches += got.chroma[i] != expected.chroma[i];
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        // Guards against a hollow pass: if the coverage reported nothing, the comparison would
        // only prove that the picture was copied.
        if (std::string(c.name) != "nothing at all") EXPECT_GT(shownPairs, 0);
    }
}

// Each call gets one unsuitable argument while the others fit, so a refusal can be traced to that
// argument.
TEST(Nv12OverlayBurn, RefusesBuffersThatDoNotFit) {
    const media::VideoFrame picture = detailedPicture(128, 32);
    QImage overlay(128, 32, QImage::Format_ARGB32_Premultiplied);
    overlay.fill(Qt::transparent);
    OverlayCoverage coverage;
    coverage.reset(128, 32);
    auto compositor = OverlayCompositor::create();
    std::vector<uint8_t> scratch;
    media::VideoFrame output = media::VideoFrame::allocate(128, 32, media::PixelFormat::nv12);
    // Right format but half the width, whereas the next frame has the right size but the wrong
    // format for an underlay.
    media::VideoFrame small = media::VideoFrame::allocate(64, 32, media::PixelFormat::bgra);
    media::VideoFrame planar = media::VideoFrame::allocate(128, 32, media::PixelFormat::nv12);
    media::VideoFrame underlay = media::VideoFrame::allocate(128, 32, media::PixelFormat::bgra);
    EXPECT_FALSE(burnOverlayIntoNv12(*compositor, picture, overlay, coverage, small, output, scratch));
    EXPECT_FALSE(burnOverlayIntoNv12(*compositor, picture, overlay, coverage, planar, output, scratch));
    EXPECT_FALSE(burnOverlayIntoNv12(*compositor, underlay, overlay, coverage, underlay, output, scratch))
        << "a BGRA picture";
    // Coverage laid out for a 64-pixel width does not describe the tiles of a 128-pixel overlay.
    OverlayCoverage other;
    other.reset(64, 32);
    EXPECT_FALSE(burnOverlayIntoNv12(*compositor, picture, overlay, other, underlay, output, scratch));
}
