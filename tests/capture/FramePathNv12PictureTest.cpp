// An overlay burned into a picture that is NV12 already (a YUV camera's
// frame), as the frame path does it: blended in NV12 under the overlay's YUV
// layer. Where the overlay shows, within two code values of the long way
// round (the whole picture into BGRA, composited, converted back);
// everywhere else the picture's own bytes.
#include "media/PixelConversion.h"
#include "overlay/OverlayCompositor.h"
#include "overlay/OverlayYuvLayer.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <functional>

using namespace tolvek;

namespace {

// A detailed NV12 picture the long way round carries without loss: one
// colour per 2x2 block, each block different from its neighbours (a mix of
// one block's chroma with different lumas may lie outside what RGB holds,
// and the long way round would clip it).
media::VideoFrame detailedPicture(int w, int h) {
    media::VideoFrame bgra = media::VideoFrame::allocate(w, h, media::PixelFormat::bgra);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = bgra.plane(0) + y * bgra.stride(0) + x * 4;
            const int bx = x / 2, by = y / 2;
            // Halving the coordinates gives all four pixels of a block the same colour. Pixels (4,
            // 2) and (5, 3) both have bx = 2 and by = 1, so blue is 14 + 13 = 27, green 58 + 5 =
            // 63 and red 6 + 31 = 37.
            p[0] = static_cast<uint8_t>((bx * 7 + by * 13) % 256);
            p[1] = static_cast<uint8_t>((bx * 29 + by * 5) % 256);
            p[2] = static_cast<uint8_t>((bx * 3 + by * 31) % 256);
            p[3] = 255;
        }
    media::VideoFrame frame = media::VideoFrame::allocate(w, h, media::PixelFormat::nv12);
    media::convertBgraToNv12(bgra, frame);
    return frame;
}

struct Planes {
    std::vector<uint8_t> luma, chroma;
};

// Copies the rows without their stride padding, so that samples of two frames can be compared by
// plain index even if their strides differ.
Planes planesOf(const media::VideoFrame& f) {
    Planes p;
    for (int y = 0; y < f.height(); ++y)
        p.luma.insert(p.luma.end(), f.plane(0) + y * f.stride(0), f.plane(0) + y * f.stride(0) + f.width());
    // Chroma is stored as byte pairs, one for two columns, rounded up for an odd width: 333
    // columns give 334 bytes a row, and 101 lines give 51 chroma rows.
    const int cw = (f.width() + 1) / 2 * 2;
    for (int y = 0; y < (f.height() + 1) / 2; ++y)
        p.chroma.insert(p.chroma.end(), f.plane(1) + y * f.stride(1), f.plane(1) + y * f.stride(1) + cw);
    return p;
}

}  // namespace

TEST(Nv12PictureBurn, ShownRowsAreWithinTwoOfTheBgraRoundTripAndTheRestThePictures) {
    // Odd sizes: a cut-off last tile column and an odd bottom row.
    constexpr int w = 333, h = 101;
    struct Case {
        const char* name;
        std::function<void(QPainter&)> paint;
    };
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
    ASSERT_TRUE(media::nv12ToBgra(picture, whole));
    auto compositor = OverlayCompositor::create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage overlay(w, h, QImage::Format_ARGB32_Premultiplied);
        overlay.fill(Qt::transparent);
        {
            // The painter lives in its own scope so that it has finished with the image before the
            // coverage and the YUV layer read it.
            QPainter p(&overlay);
            c.paint(p);
        }
        OverlayCoverage coverage;
        coverage.reset(w, h);
        // Coverage and layer are both taken from the same finished overlay; if one were older,
        // blending would follow tiles that do not match the picture.
        coverage.rescanAll(overlay);

        OverlayYuvLayer layer(w, h);
        ASSERT_TRUE(layer.updateAll(overlay));
        media::VideoFrame output = media::VideoFrame::allocate(w, h, media::PixelFormat::nv12);
        ASSERT_TRUE(compositor->compositeToNv12({}, layer, coverage, &picture, output));

        media::VideoFrame longWay = media::VideoFrame::allocate(w, h, media::PixelFormat::nv12);
        media::VideoFrame composed = media::VideoFrame::allocate(w, h, media::PixelFormat::bgra);
        // The shared BGRA picture is only read here and the result goes into a new frame, so each
        // case starts from the same background.
        ASSERT_TRUE(compositor->composite(whole, overlay, composed));
        ASSERT_TRUE(media::convertBgraToNv12(composed, longWay));

        const Planes got = planesOf(output), round = planesOf(longWay), own = planesOf(picture);
        const int cw = (w + 1) / 2 * 2;
        int shownPairs = 0, mismatches = 0;
        // The tolerance applies where the overlay shows: 100 against 102 passes there, but counts
        // as a mismatch where the picture must be untouched.
        auto differs = [](uint8_t got, uint8_t want, bool shows, int tolerance) {
            return shows ? std::abs(int(got) - int(want)) > tolerance : got != want;
        };
        // Steps in 2x2 blocks, because one chroma pair serves four pixels and the coverage is
        // asked by row pair.
        for (int y = 0; y < h; y += 2) {
            const int tileRow = y / OverlayCoverage::kTileHeight;
            const int pair = (y % OverlayCoverage::kTileHeight) / 2;
            for (int x = 0; x < w; x += 2) {
                const int column = x / OverlayCoverage::kTileWidth;
                // The row pair is asked about only in a covered tile. A block counts as shown if
                // its tile's row pair shows, even where its own pixels are transparent.
                const bool shows = coverage.isCovered(column, tileRow) && coverage.rowPairShows(column, tileRow, pair);
                shownPairs += shows;
                const Planes& expected = shows ? round : own;
                // The bounds matter at the odd edges: at y = 100 there is one line left, and at x
                // = 332 one column.
                for (int dy = 0; dy < 2 && y + dy < h; ++dy)
                    for (int dx = 0; dx < 2 && x + dx < w; ++dx) {
                        const size_t i = static_cast<size_t>(y + dy) * w + x + dx;
                        mismatches += differs(got.luma[i], expected.luma[i], shows, 2);
                    }
                for (int k = 0; k < 2; ++k) {
                    // The last block, x = 332 and y = 100, gives 50 * 334 + 332 + k, so 17032 and
                    // 17033, the final two of 17034 chroma bytes.
                    const size_t i = static_cast<size_t>(y / 2) * cw + x + k;
                    mismatches += differs(got.chroma[i], expected.chroma[i], shows, 2);
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        // Guards against an empty success: if the coverage missed the overlay, every block would
        // be compared with the picture itself, and an output without any overlay would pass.
        if (std::string(c.name) != "nothing at all") EXPECT_GT(shownPairs, 0);
    }
}

// Each refused call has one argument that does not fit, while the rest match at 128x32, so a
// refusal can be traced to that argument. The in-place call shows that sharing one buffer is not
// itself a reason to refuse.
TEST(Nv12PictureBurn, RefusesBuffersThatDoNotFit) {
    const media::VideoFrame picture = detailedPicture(128, 32);
    QImage overlay(128, 32, QImage::Format_ARGB32_Premultiplied);
    overlay.fill(Qt::transparent);
    OverlayYuvLayer layer(128, 32);
    ASSERT_TRUE(layer.updateAll(overlay));
    OverlayCoverage coverage;
    coverage.reset(128, 32);
    auto compositor = OverlayCompositor::create();
    media::VideoFrame output = media::VideoFrame::allocate(128, 32, media::PixelFormat::nv12);
    const media::VideoFrame small = detailedPicture(64, 32);
    const media::VideoFrame bgra = media::VideoFrame::allocate(128, 32, media::PixelFormat::bgra);
    EXPECT_FALSE(compositor->compositeToNv12({}, layer, coverage, &small, output)) << "a picture of another size";
    EXPECT_FALSE(compositor->compositeToNv12({}, layer, coverage, &bgra, output)) << "a BGRA picture";
    EXPECT_TRUE(compositor->compositeToNv12({}, layer, coverage, &output, output)) << "in place: the output is the picture";
    OverlayCoverage other;
    other.reset(64, 32);
    EXPECT_FALSE(compositor->compositeToNv12({}, layer, other, &picture, output)) << "coverage of another size";
}
