// The frame cache: the cached repaint equals a repaint from scratch pixel for
// pixel over a running sequence of snapshots, buffer reuse and sizes, the
// watermark-only mode, invalidation and its thread contract.
#include "OverlayFixtures.h"
#include "OverlayRenderSupport.h"
#include "media/PixelConversion.h"
#include "model/FontCache.h"
#include "overlay/OverlayCompositor.h"
#include "overlay/OverlayFrameCache.h"
#include "overlay/OverlayRegionPainters.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace tolvek;
using namespace tolvek::overlaytest;
namespace fx = tolvek::overlayfixtures;

namespace {

// One render in the shared sequence that both comparison tests play back. The steps are built with
// positional braces, so the order of the fields is part of their use: a new field belongs at the
// end, with a default, or the existing initialisers shift. The defaults give a 1280 × 720 frame
// with the standard preset, an unmoved clock and no invalidation.
struct Step {
    QString name;
    OverlaySnapshot snapshot;
    int width = 1280;
    int height = 720;
    OverlayFontScalePreset preset = OverlayFontScalePreset::standard;
    // Milliseconds added to the manual clock before this step's render. The advances accumulate
    // over the sequence: 2200 and then 800 leave the clock 3.0 s past fixtureNow for that step and
    // for the steps after it.
    int clockAdvanceMs = 0;
    // Applies to the caching instance alone; the one that paints from scratch is not invalidated
    // by the tests.
    bool invalidateFirst = false;
};

// The order matters, because the caching instance paints each step over what the step before left
// in its image. A kind of change is tested by the transition into its step, so inserting or moving
// a step changes what its neighbours test. There are 32 steps, 12 of them the opening run of show
// frames.
std::vector<Step> runningSequence() {
    std::vector<Step> steps;
    for (int i = 0; i < 12; ++i) steps.push_back({QStringLiteral("show %1").arg(i), fx::fullShow(i)});
    steps.push_back({"timestamp tick", fx::fullShow(30)});
    steps.push_back({"markers age 2.2 s", fx::fullShow(31), 1280, 720, OverlayFontScalePreset::standard, 2200});
    steps.push_back({"markers age 5 s", fx::fullShow(32), 1280, 720, OverlayFontScalePreset::standard, 800});
    steps.push_back({"several lists", fx::severalLists()});
    steps.push_back({"qlab column", fx::qlabPills(QLabDisplayMode::bottomVertical)});
    steps.push_back({"qlab bottom", fx::qlabPills(QLabDisplayMode::bottomHorizontal)});
    steps.push_back({"paused", fx::pausedPill()});
    // The same content in a newly built snapshot: a repaint in which nothing differs must leave
    // the pixels, coverage and layer as they were.
    steps.push_back({"paused again", fx::pausedPill()});
    steps.push_back({"truncation", fx::truncation()});
    steps.push_back({"command blind", fx::commandLine("BLIND: Cue 5 : Chan 1 At Full")});
    steps.push_back({"command error", fx::commandLine("LIVE: Cue 5 : Error: Bad Channel")});
    OverlaySnapshot noBoxes = fx::fullShow(40);
    // With the boxes gone, pixels of a box painted by an earlier step would show up as a
    // difference if they were not cleared.
    noBoxes.overlayBackgroundOpacity = 0;
    steps.push_back({"no background", noBoxes});
    OverlaySnapshot otherWatermark = fx::fullShow(41);
    // Mirroring left to right keeps the picture's 400 × 100 size, so the size cannot give the new
    // picture away; the version is set along with it. Marking it as text also narrows the drawn
    // rectangle, at this frame width from 1280 to 1100 pixels.
    otherWatermark.watermarkImage = fx::watermarkPicture().mirrored(true, false);
    otherWatermark.watermarkVersion = 2;
    otherWatermark.watermarkIsText = true;
    steps.push_back({"other watermark", otherWatermark});
    OverlaySnapshot noWatermark = fx::fullShow(42);
    noWatermark.watermarkImage.reset();
    steps.push_back({"no watermark", noWatermark});
    OverlaySnapshot remote = fx::severalLists();
    QImage logo(300, 100, QImage::Format_ARGB32_Premultiplied);
    logo.fill(QColor(30, 160, 90));
    // The remote picture arrives together with a connection text, so both appear in one step over
    // a show that was painted without them.
    remote.remoteOverlayImage = logo;
    remote.connectionText = QStringLiteral("No Connection to Eos");
    steps.push_back({"remote image, disconnected", remote});
    // The frame size stays at 1280 × 720 while the preset changes the font size, so a cache that
    // looked at the size alone would keep texts of the wrong height.
    steps.push_back({"large preset", fx::fullShow(43), 1280, 720, OverlayFontScalePreset::large});
    steps.push_back({"invalidated", fx::fullShow(44), 1280, 720, OverlayFontScalePreset::standard, 0, true});
    // The first 1080p step needs a new image, the second is an update within that size, and the
    // last step returns to a size used before, where nothing remembered from the earlier 720p
    // renders may leak in.
    steps.push_back({"1080p", fx::fullShow(45), 1920, 1080});
    steps.push_back({"1080p next", fx::fullShow(46), 1920, 1080});
    steps.push_back({"back to 720p", fx::fullShow(47)});
    return steps;
}

// Compares raw 32-bit pixels, alpha included, and returns the first mismatch in reading order, or
// nothing when all are equal. It walks the size of a and indexes b with the same coordinates, so
// callers must pass images of equal size with four bytes per pixel.
std::optional<QPoint> firstDifference(const QImage& a, const QImage& b) {
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const uint32_t*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const uint32_t*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (ra[x] != rb[x]) return QPoint(x, y);
        }
    }
    return std::nullopt;
}

TEST(OverlayFrameCache, CachedRendersEqualRepaintsFromScratch) {
    test::ManualScheduler clock;
    // Dividing by 1000.0 keeps the milliseconds. The wall clock must start at fixtureNow, since
    // the ages of the fixture markers are measured from there.
    clock.setWallClockSeconds(static_cast<double>(fx::fixtureNow().toMSecsSinceEpoch()) / 1000.0);
    // Both instances read the same clock, so a marker has the same age in both and a difference
    // can come only from the caching.
    OverlayFrameCache cached(overlay::Caching::enabled, clock);
    OverlayFrameCache fromScratch(overlay::Caching::disabled, clock);
    for (const Step& step : runningSequence()) {
        SCOPED_TRACE(step.name.toStdString());
        // Time moves before either render and stands still between the two, so both see the same
        // moment.
        clock.advance(std::chrono::milliseconds(step.clockAdvanceMs));
        if (step.invalidateFirst) cached.invalidate();
        // The point size depends on the frame height and the preset, which vary from step to step,
        // so the fonts are made anew for each one.
        const FontCache fonts(FontCache::pointSize(step.height, step.preset));
        for (OverlayFrameCache* cache : {&cached, &fromScratch}) {
            cache->render(step.width, step.height, step.snapshot, fonts, step.preset, OverlayContent::standardOverlays,
                          1.0);
        }
        // These copies share pixels with the caches and end with the iteration. Kept longer, they
        // would still be held during the next render, and the caching instance could then not go
        // on painting in the same pixel memory.
        const QImage a = cached.overlayImage();
        const QImage b = fromScratch.overlayImage();
        // The sizes are asserted before the pixel comparison because firstDifference relies on
        // them being equal.
        ASSERT_EQ(a.size(), QSize(step.width, step.height));
        ASSERT_EQ(a.size(), b.size());
        const std::optional<QPoint> difference = firstDifference(a, b);
        // The pictures are stored before the assertion, since a failing ASSERT leaves the test at
        // once.
        if (difference) {
            keepArtifact(a, QStringLiteral("mismatch-cached"));
            keepArtifact(b, QStringLiteral("mismatch-from-scratch"));
        }
        ASSERT_FALSE(difference) << "first differing pixel " << difference->x() << "," << difference->y();
        // The tiles kept up to date render by render are those a full scan finds.
        OverlayCoverage kept, scanned;
        cached.coverage(kept);
        // The scan looks at the pixels alone, so it does not depend on what the cache recorded
        // while painting. Too few tiles in the kept coverage would leave overlay parts out of a
        // burned frame, and too many would blend areas that need no blending.
        scanned.rescanAll(a);
        ASSERT_TRUE(kept.fits(step.width, step.height));
        ASSERT_EQ(kept.covered, scanned.covered);
        ASSERT_EQ(kept.colours, scanned.colours);
        ASSERT_EQ(kept.rowPairs, scanned.rowPairs);
    }
}

// A detailed opaque camera picture, so every overlay pixel's blend shows.
// A detailed camera picture whose 2 × 2 blocks are each one colour, so that
// blending in NV12 stays within two levels of the BGRA composite in chroma as
// well (at a glyph's edge over detail inside a block, chroma follows the
// block's mean alpha).
media::VideoFrame cameraPicture(int width, int height) {
    // The picture depends only on the coordinates, so two calls with one size give the same frame
    // and a failure can be repeated.
    media::VideoFrame frame = media::VideoFrame::allocate(width, height, media::PixelFormat::bgra);
    for (int y = 0; y < height; ++y) {
        // Rows are found through the stride, which may be larger than width × 4. The cast makes
        // the product pointer-sized before it is added.
        uint8_t* row = frame.plane(0) + static_cast<ptrdiff_t>(frame.stride(0)) * y;
        for (int x = 0; x < width; ++x) {
            // Clearing the lowest bit gives both pixels of a pair the same coordinate: x = 6 and x
            // = 7 both become 6. With the same done for y, a 2 × 2 block gets one colour.
            const int bx = x & ~1, by = y & ~1;
            // Packed as 0xAARRGGBB, which lies in memory as B, G, R, A on a little-endian machine.
            // For x = 7, y = 3 the block is (6, 2): red 6 · 7 + 2 · 3 = 48, green 6 xor 2 = 4,
            // blue 6 · 2 + 11 = 23, giving 0xFF300417.
            const uint32_t pixel = 0xFF000000u | (static_cast<uint32_t>((bx * 7 + by * 3) & 255) << 16) |
                                   (static_cast<uint32_t>((bx ^ by) & 255) << 8) |
                                   static_cast<uint32_t>((bx * by + 11) & 255);
            std::memcpy(row + x * 4, &pixel, 4);
        }
    }
    return frame;
}

// The largest difference between two NV12 frames in one plane, and where.
struct PlaneDifference {
    int largest = 0;
    // Counted in bytes and rows of the plane, not in picture pixels. In plane 1, byte 10 of row 4
    // belongs to the 2 × 2 block that starts at picture position (10, 8).
    QPoint at;
};
PlaneDifference largestDifference(const media::VideoFrame& a, const media::VideoFrame& b, int plane) {
    PlaneDifference d;
    // Plane 0 is luma at full size; plane 1 holds interleaved chroma pairs at half size, rounded
    // up for odd sizes. A 1280 × 720 frame has 360 chroma rows of 1280 bytes, and a width of 5
    // gives 3 pairs, or 6 bytes. Padding beyond these bytes is not compared.
    const int rows = plane ? (a.height() + 1) / 2 : a.height();
    const int bytes = plane ? (a.width() + 1) / 2 * 2 : a.width();
    for (int y = 0; y < rows; ++y) {
        const uint8_t* ra = a.plane(plane) + static_cast<ptrdiff_t>(a.stride(plane)) * y;
        const uint8_t* rb = b.plane(plane) + static_cast<ptrdiff_t>(b.stride(plane)) * y;
        for (int x = 0; x < bytes; ++x)
            if (std::abs(ra[x] - rb[x]) > d.largest) d = {std::abs(ra[x] - rb[x]), QPoint(x, y)};
    }
    return d;
}

// Whether two layers hold the same bytes in every plane.
std::optional<QPoint> firstDifference(const OverlayYuvLayer& a, const OverlayYuvLayer& b) {
    // Layers of different sizes cannot be compared row by row, so they are reported as a
    // difference at (-1, -1), which no real row can produce.
    if (a.width() != b.width() || a.height() != b.height()) return QPoint(-1, -1);
    const int chromaBytes = (a.width() + 1) / 2 * 2;
    for (int y = 0; y < a.height(); ++y) {
        // The rows are compared whole, so a mismatch is reported with its row and an x of 0, not
        // with its exact column.
        if (std::memcmp(a.luma(y), b.luma(y), a.width()) || std::memcmp(a.alpha(y), b.alpha(y), a.width()))
            return QPoint(0, y);
        // One chroma row serves two luma rows, so it is checked on the even ones: y = 6 checks
        // chroma row 3. With an odd height the last luma row is even, and the last chroma row is
        // still reached. The chroma alpha is as long as the chroma itself, one alpha byte for each
        // chroma byte.
        if (y % 2 == 0 && (std::memcmp(a.chroma(y / 2), b.chroma(y / 2), chromaBytes) ||
                           std::memcmp(a.chromaAlpha(y / 2), b.chromaAlpha(y / 2), chromaBytes)))
            return QPoint(0, y);
    }
    return std::nullopt;
}

// What the recording burns into each frame, frame after frame of a changing
// show (times, cue texts, markers ageing, sizes, held frames): the
// incremental path (repaint only when the snapshot changed and only where it
// changed, coverage and YUV layer kept up to date, the covered tiles blended
// in NV12 with the rest copied from the clean conversion) holds the coverage
// and the layer bytes of a full repaint from scratch converted once, and its
// frames stay within two levels in every plane of that repaint composited
// over the whole frame in BGRA and converted.
TEST(OverlayFrameCache, IncrementalFramePathMatchesAFullRedrawEveryFrame) {
    test::ManualScheduler clock;
    clock.setWallClockSeconds(static_cast<double>(fx::fixtureNow().toMSecsSinceEpoch()) / 1000.0);
    OverlayFrameCache incremental(overlay::Caching::enabled, clock);
    OverlayFrameCache fromScratch(overlay::Caching::disabled, clock);
    const std::unique_ptr<OverlayCompositor> compositor = OverlayCompositor::create();
    // The first coverage outlives the loop on purpose. It is refreshed when renderIfChanged
    // reports a paint, and on a held frame the earlier value is used again, as a recording would
    // do, and must still match a fresh render.
    OverlayCoverage coverage, expectedCoverage;
    int frame = 0;
    for (const Step& step : runningSequence()) {
        SCOPED_TRACE(step.name.toStdString());
        clock.advance(std::chrono::milliseconds(step.clockAdvanceMs));
        if (step.invalidateFirst) incremental.invalidate();
        const FontCache fonts(FontCache::pointSize(step.height, step.preset));
        const media::VideoFrame camera = cameraPicture(step.width, step.height);
        media::VideoFrame clean = media::VideoFrame::allocate(step.width, step.height, media::PixelFormat::nv12);
        // The camera picture converted without any overlay: the source for the parts of the burned
        // frame that the overlay does not touch.
        ASSERT_TRUE(media::convertBgraToNv12(camera, clean));
        // Made once per step, so both held frames pass the same object. The cache tells snapshots
        // apart by object, not by content; building it inside the inner loop would cause a repaint
        // on the second frame and leave the skipping path untested.
        const auto snapshot = std::make_shared<const OverlaySnapshot>(step.snapshot);
        // Each state is held for a second frame, as a snapshot lasts several frames.
        for (int held = 0; held < 2; ++held, ++frame) {
            SCOPED_TRACE(testing::Message() << "frame " << frame);
            if (incremental.renderIfChanged(step.width, step.height, snapshot, fonts, step.preset,
                                            OverlayContent::standardOverlays, 1.0))
                incremental.coverage(coverage);
            // Fetched on held frames too, where nothing was painted and the layer must still be
            // the one that fits the current image.
            const std::shared_ptr<const OverlayYuvLayer> layer = incremental.yuvLayer();
            ASSERT_TRUE(layer);
            media::VideoFrame burned = media::VideoFrame::allocate(step.width, step.height, media::PixelFormat::nv12);
            ASSERT_TRUE(compositor->compositeToNv12(BgraPixels::of(camera), *layer, coverage, &clean, burned));

            // The reference paints on held frames as well, so the comparison never rests on the
            // incremental side's decision to skip.
            fromScratch.render(step.width, step.height, *snapshot, fonts, step.preset,
                               OverlayContent::standardOverlays, 1.0);
            fromScratch.coverage(expectedCoverage);
            // These are EXPECT checks, so after a coverage mismatch the layer and the frame are
            // still compared and the log shows how far the error reaches.
            EXPECT_EQ(coverage.covered, expectedCoverage.covered);
            EXPECT_EQ(coverage.colours, expectedCoverage.colours);
            EXPECT_EQ(coverage.rowPairs, expectedCoverage.rowPairs);
            // A new layer converted from the whole image, so nothing from an earlier frame can be
            // left in it.
            OverlayYuvLayer converted(step.width, step.height);
            ASSERT_TRUE(converted.updateAll(fromScratch.overlayImage()));
            const std::optional<QPoint> layerDifference = firstDifference(*layer, converted);
            ASSERT_FALSE(layerDifference) << "layer differs in row " << layerDifference->y();

            // The reference path blends in BGRA and converts afterwards, while the tested path
            // blends values that are already converted. The two round at different points, which
            // is why the frames are held to a tolerance of two levels while the layers must match
            // byte for byte.
            media::VideoFrame whole = media::VideoFrame::allocate(step.width, step.height, media::PixelFormat::bgra);
            ASSERT_TRUE(compositor->composite(camera, fromScratch.overlayImage(), whole));
            media::VideoFrame expected =
                media::VideoFrame::allocate(step.width, step.height, media::PixelFormat::nv12);
            ASSERT_TRUE(media::convertBgraToNv12(whole, expected));
            for (int plane = 0; plane < 2; ++plane) {
                const PlaneDifference d = largestDifference(burned, expected, plane);
                if (d.largest > 2) {
                    keepArtifact(incremental.overlayImage(), QStringLiteral("path-mismatch-incremental"));
                    keepArtifact(fromScratch.overlayImage(), QStringLiteral("path-mismatch-from-scratch"));
                }
                ASSERT_LE(d.largest, 2) << "plane " << plane << " at " << d.at.x() << "," << d.at.y();
            }
        }
    }
}

// An NV12 frame as RGB for people (BT.709 limited range).
QImage rgbOf(const media::VideoFrame& nv12) {
    QImage image(nv12.width(), nv12.height(), QImage::Format_RGB32);
    for (int y = 0; y < nv12.height(); ++y) {
        const uint8_t* luma = nv12.plane(0) + static_cast<ptrdiff_t>(nv12.stride(0)) * y;
        const uint8_t* chroma = nv12.plane(1) + static_cast<ptrdiff_t>(nv12.stride(1)) * (y / 2);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < nv12.width(); ++x) {
            // Limited-range luma runs from 16 to 235 and is stretched by 255 / 219, about 1.164;
            // chroma is centred on 128. A neutral pixel with luma 235 gives 1.164 · 219 = 254.9,
            // which rounds to 255. Both pixels of a pair read the same two chroma bytes: x = 5
            // uses bytes 4 and 5.
            const double c = 1.164 * (luma[x] - 16), d = chroma[x & ~1] - 128, e = chroma[(x & ~1) + 1] - 128;
            // Rounds before clamping, because saturated colours can land outside 0 to 255 after
            // the matrix.
            const auto clamp = [](double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
            out[x] = qRgb(clamp(c + 1.793 * e), clamp(c - 0.213 * d - 0.533 * e), clamp(c + 2.112 * d));
        }
    }
    return image;
}

// WCAG relative luminance of a BT.709 limited-range luma level (grey).
double luminanceOfLuma(double level) {
    // Level 16 becomes 0 and 235 becomes 1, with levels outside that range clamped. The next line
    // undoes the display curve: level 126 gives 110 / 219 = 0.502, which is a luminance of about
    // 0.22.
    const double v = std::clamp((level - 16) / 219.0, 0.0, 1.0);
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The burned frame is what people read: over a bright and over a dark
// picture, the show's text cores (opaque white overlay pixels) stand out
// from the boxes behind them in the NV12 frame by at least the contrast they
// have in the BGRA composite converted (less one percent for rounding), and
// by at least 3:1. The frames are kept as artifacts.
TEST(OverlayFrameCache, BurnedNv12FramesKeepTheTextStandingOut) {
    test::ManualScheduler clock;
    clock.setWallClockSeconds(static_cast<double>(fx::fixtureNow().toMSecsSinceEpoch()) / 1000.0);
    OverlayFrameCache cache(overlay::Caching::enabled, clock);
    const int w = 1920, h = 1080;
    const FontCache fonts(FontCache::pointSize(h, OverlayFontScalePreset::standard));
    // Rendered once and used for both picture levels, since the overlay does not depend on the
    // camera picture.
    const auto snapshot = std::make_shared<const OverlaySnapshot>(fx::fullShow(5));
    ASSERT_TRUE(cache.renderIfChanged(w, h, snapshot, fonts, OverlayFontScalePreset::standard,
                                      OverlayContent::standardOverlays, 1.0));
    OverlayCoverage coverage;
    cache.coverage(coverage);
    const QImage overlayImage = cache.overlayImage();
    const std::unique_ptr<OverlayCompositor> compositor = OverlayCompositor::create();
    for (const int level : {235, 40}) {
        SCOPED_TRACE(testing::Message() << "picture level " << level);
        media::VideoFrame camera = media::VideoFrame::allocate(w, h, media::PixelFormat::bgra);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = camera.plane(0) + static_cast<ptrdiff_t>(camera.stride(0)) * y;
            for (int x = 0; x < w; ++x) {
                // A checkerboard of 8 × 8 pixel squares, 15 levels above and below the chosen
                // level: 220 and 250 for the bright picture, 25 and 55 for the dark one. The
                // square at the origin is the darker kind.
                const auto v = static_cast<uint8_t>(std::clamp(level + ((x / 8 + y / 8) % 2 ? 15 : -15), 0, 255));
                const uint8_t pixel[4] = {v, v, v, 255};
                std::memcpy(row + x * 4, pixel, 4);
            }
        }
        media::VideoFrame clean = media::VideoFrame::allocate(w, h, media::PixelFormat::nv12);
        ASSERT_TRUE(media::convertBgraToNv12(camera, clean));
        media::VideoFrame burned = media::VideoFrame::allocate(w, h, media::PixelFormat::nv12);
        ASSERT_TRUE(compositor->compositeToNv12(BgraPixels::of(camera), *cache.yuvLayer(), coverage, &clean, burned));
        media::VideoFrame whole = media::VideoFrame::allocate(w, h, media::PixelFormat::bgra);
        ASSERT_TRUE(compositor->composite(camera, overlayImage, whole));
        media::VideoFrame exact = media::VideoFrame::allocate(w, h, media::PixelFormat::nv12);
        ASSERT_TRUE(media::convertBgraToNv12(whole, exact));
        const QString name = QStringLiteral("burned-nv12-%1").arg(level > 128 ? "bright" : "dark");
        keepArtifact(rgbOf(burned).convertToFormat(QImage::Format_ARGB32_Premultiplied), name);

        // Text cores against box pixels (the box colour at its one alpha).
        const uint8_t boxAlpha = static_cast<uint8_t>(std::lround(255 * snapshot->overlayBackgroundOpacity));
        double textBurned = 0, textExact = 0, boxBurned = 0, boxExact = 0;
        int text = 0, box = 0;
        for (int y = 0; y < h; ++y) {
            const auto* o = reinterpret_cast<const QRgb*>(overlayImage.constScanLine(y));
            const uint8_t* b = burned.plane(0) + static_cast<ptrdiff_t>(burned.stride(0)) * y;
            const uint8_t* e = exact.plane(0) + static_cast<ptrdiff_t>(exact.stride(0)) * y;
            for (int x = 0; x < w; ++x) {
                // At alpha 255 the premultiplied channels equal the plain colour, so near-white
                // here means white text. The softened edges of glyphs have a lower alpha and are
                // left out, because they would mix the background into the text's average.
                if (qAlpha(o[x]) == 255 && qRed(o[x]) >= 250 && qGreen(o[x]) >= 250 && qBlue(o[x]) >= 250) {
                    textBurned += luminanceOfLuma(b[x]);
                    textExact += luminanceOfLuma(e[x]);
                    ++text;
                } else if (std::abs(qAlpha(o[x]) - boxAlpha) <= 1) {
                    boxBurned += luminanceOfLuma(b[x]);
                    boxExact += luminanceOfLuma(e[x]);
                    ++box;
                }
            }
        }
        // Enough pixels of both kinds must be found before averaging: this keeps the divisions
        // below away from zero and notices an overlay that came out without its text or boxes.
        ASSERT_GT(text, 1000);
        ASSERT_GT(box, 10000);
        // The usual contrast ratio, with 0.05 added to both luminances: pure white on pure black
        // gives 1.05 / 0.05 = 21. The text is the lighter side in both pictures, so its average
        // goes first.
        const auto ratio = [](double lighter, double darker) { return (lighter + 0.05) / (darker + 0.05); };
        const double burnedRatio = ratio(textBurned / text, boxBurned / box);
        const double exactRatio = ratio(textExact / text, boxExact / box);
        EXPECT_GE(burnedRatio, 0.99 * exactRatio);
        EXPECT_GE(burnedRatio, 3.0);
    }
}

TEST(OverlayFrameCache, RendersOnlyWhenTheSnapshotOrItsShownMarkersChange) {
    test::ManualScheduler clock;
    clock.setWallClockSeconds(static_cast<double>(fx::fixtureNow().toMSecsSinceEpoch()) / 1000.0);
    OverlayFrameCache cache(overlay::Caching::enabled, clock);
    OverlayFrameCache reference(overlay::Caching::disabled, clock);
    const FontCache fonts(FontCache::pointSize(720, OverlayFontScalePreset::standard));
    // Size, fonts, preset and content are fixed here, so a changed result comes from the snapshot,
    // the clock or an invalidation.
    auto render = [&](const SharedOverlaySnapshot& snapshot) {
        return cache.renderIfChanged(1280, 720, snapshot, fonts, OverlayFontScalePreset::standard,
                                     OverlayContent::standardOverlays, 1.0);
    };
    // An ASSERT inside a lambda leaves the lambda and not the test; the failure is recorded and
    // the checks after the call still run.
    auto expectReferencePixels = [&](const SharedOverlaySnapshot& snapshot) {
        reference.render(1280, 720, *snapshot, fonts, OverlayFontScalePreset::standard,
                         OverlayContent::standardOverlays, 1.0);
        const auto difference = firstDifference(cache.overlayImage(), reference.overlayImage());
        ASSERT_FALSE(difference) << difference->x() << "," << difference->y();
    };
    const auto first = std::make_shared<const OverlaySnapshot>(fx::fullShow(3));
    EXPECT_TRUE(render(first));
    // The same object with an unmoved clock: nothing can have changed, so no paint is reported.
    EXPECT_FALSE(render(first));
    // An equal snapshot stored anew is another object: painted (the image stays the same).
    const auto equal = std::make_shared<const OverlaySnapshot>(fx::fullShow(3));
    EXPECT_TRUE(render(equal));
    EXPECT_FALSE(render(equal));
    expectReferencePixels(equal);
    // The same snapshot once a marker is too old to show: painted without it.
    clock.advance(std::chrono::milliseconds(3200));  // the oldest marker is 5.2 s old
    EXPECT_TRUE(render(equal));
    EXPECT_FALSE(render(equal));
    expectReferencePixels(equal);
    // Another size, and invalidation, paint again.
    EXPECT_TRUE(cache.renderIfChanged(640, 360, equal, fonts, OverlayFontScalePreset::standard,
                                      OverlayContent::standardOverlays, 1.0));
    // Going back to 1280 × 720 counts as a change of size too, although this very snapshot was
    // painted at that size before: what counts is the latest paint.
    EXPECT_TRUE(render(equal));
    cache.invalidate();
    EXPECT_TRUE(render(equal));
    // A null snapshot is allowed and reports that nothing was painted.
    EXPECT_FALSE(render(nullptr));
}

TEST(OverlayFrameCache, OverlongTextsAreCutToTheFrame) {
    // Texts from the network can be as long as a packet: they cost what can be seen.
    OverlaySnapshot s = fx::fullShow(0);
    const QString endless = QString(100000, u'W');
    s.showName = endless;
    s.eosNetTimeCode = endless;  // right-aligned: it starts far left of the frame
    // The ordinary beginning stays, so the line still reads as a live command line and just its
    // tail is endless.
    s.eosCommandLineText = QStringLiteral("LIVE: Cue 1 : ") + endless;
    s.currentCueStatesByList[QStringLiteral("1")].cueTextRemainder = endless;
    s.qlabCueMarkers[0].label = endless;
    OverlayFrameCache cached(overlay::Caching::enabled, fx::fixtureClock());
    OverlayFrameCache fromScratch(overlay::Caching::disabled, fx::fixtureClock());
    const FontCache fonts(FontCache::pointSize(720, OverlayFontScalePreset::standard));
    // Both modes get the same texts, so cutting them must give the same pixels with and without
    // caching.
    for (OverlayFrameCache* cache : {&cached, &fromScratch}) {
        cache->render(1280, 720, s, fonts, OverlayFontScalePreset::standard, OverlayContent::standardOverlays, 1.0);
    }
    const QImage image = cached.overlayImage();
    keepArtifact(image, QStringLiteral("overlong-texts"));
    EXPECT_EQ(image, fromScratch.overlayImage());
    EXPECT_TRUE(containsColour(image, QRectF(1000, 10, 270, 40), Qt::white)) << "the show name runs across the frame";
}

TEST(OverlayFrameCache, KeepsItsImageAcrossRendersOfOneSize) {
    OverlayFrameCache cache(overlay::Caching::enabled, fx::fixtureClock());
    const auto render = [&](int w, int h, const OverlaySnapshot& s) {
        // The fonts follow the height passed in, so the 1080p render below can be compared with
        // renderOverlay at the same size.
        const FontCache sized(FontCache::pointSize(h, OverlayFontScalePreset::standard));
        cache.render(w, h, s, sized, OverlayFontScalePreset::standard, OverlayContent::standardOverlays, 1.0);
    };
    // Before the first render there is no image at all, and the size reads as 0 × 0, not as a
    // default frame size.
    EXPECT_TRUE(cache.overlayImage().isNull());
    EXPECT_EQ(cache.size(), QSize(0, 0));

    render(1280, 720, fx::severalLists());
    // A deep copy, for two reasons: it keeps the old pixels for the comparisons below, and it does
    // not hold the cache's own image, which would keep the next render from reusing that memory.
    const QImage first = cache.overlayImage().copy();
    // Read through constBits, which does not detach a shared image, so this is the address of the
    // cache's own pixels. It serves as an identity to compare and is not read through.
    const uchar* pixels = cache.overlayImage().constBits();

    // A size below one pixel paints nothing and keeps the image.
    render(0, 720, fx::singleList());
    render(1280, 0, fx::singleList());
    EXPECT_EQ(cache.overlayImage(), first);
    EXPECT_EQ(cache.size(), QSize(1280, 720));

    render(1280, 720, fx::singleList());
    EXPECT_EQ(cache.overlayImage().constBits(), pixels) << "same size, same pixel memory";
    // The content must differ, or the equal address above could also come from a render that did
    // nothing.
    EXPECT_NE(cache.overlayImage(), first);

    OverlaySnapshot wide = fx::singleList();
    render(1920, 1080, wide);
    const QImage resized = cache.overlayImage();
    EXPECT_EQ(resized.size(), QSize(1920, 1080));
    EXPECT_EQ(resized, renderOverlay(wide, 1920, 1080, overlay::Caching::disabled));
    EXPECT_TRUE(isTransparent(resized, QRectF(700, 300, 500, 300)))
        << "a new image is transparent where nothing is painted";
}

TEST(OverlayFrameCache, AHeldImageKeepsItsPixelsWhileTheCacheRendersOn) {
    OverlayFrameCache cache(overlay::Caching::enabled, fx::fixtureClock());
    const FontCache fonts(FontCache::pointSize(720, OverlayFontScalePreset::standard));
    cache.render(1280, 720, fx::fullShow(0), fonts, OverlayFontScalePreset::standard, OverlayContent::standardOverlays,
                 1.0);
    // This shares the cache's pixels, while the copy on the next line has its own. If the second
    // render painted into the shared memory, held would change and before would not.
    const QImage held = cache.overlayImage();
    const QImage before = held.copy();
    cache.render(1280, 720, fx::fullShow(9), fonts, OverlayFontScalePreset::standard, OverlayContent::standardOverlays,
                 1.0);
    EXPECT_EQ(held, before);
    EXPECT_EQ(cache.overlayImage(), renderOverlay(fx::fullShow(9), 1280, 720, overlay::Caching::disabled));
}

TEST(OverlayFrameCache, WatermarkOnlyDrawsNothingButTheWatermark) {
    const OverlaySnapshot snapshot = fx::fullShow(0);
    for (const overlay::Caching caching : {overlay::Caching::enabled, overlay::Caching::disabled}) {
        OverlayFrameCache cache(caching, fx::fixtureClock());
        const FontCache fonts(FontCache::pointSize(720, OverlayFontScalePreset::standard));
        cache.render(1280, 720, snapshot, fonts, OverlayFontScalePreset::standard, OverlayContent::watermarkOnly, 1.0);
        QImage expected(1280, 720, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            // The painter lives in its own block so that it has finished with the image before the
            // image is compared.
            QPainter painter(&expected);
            drawWatermarkImage(painter, snapshot, expected.size());
        }
        EXPECT_EQ(cache.overlayImage(), expected);
        // Makes sure the watermark left visible pixels; otherwise two empty images would pass as
        // equal.
        EXPECT_FALSE(isTransparent(expected, watermarkRect(snapshot, expected.size())));
    }
    // Without a watermark image (or with opacity 0) everything stays transparent.
    OverlaySnapshot none = snapshot;
    none.watermarkOpacity = 0;
    OverlayFrameCache cache(overlay::Caching::enabled, fx::fixtureClock());
    const FontCache fonts(FontCache::pointSize(720, OverlayFontScalePreset::standard));
    cache.render(1280, 720, none, fonts, OverlayFontScalePreset::standard, OverlayContent::watermarkOnly, 1.0);
    EXPECT_TRUE(isTransparent(cache.overlayImage(), QRectF(0, 0, 1280, 720)));
}

// The watermark is centred: the frame's width (less 180 for a text watermark)
// at the picture's aspect. An opaque picture shows the rectangle in the pixels.
TEST(OverlayFrameCache, WatermarkCoversItsCentredRectangle) {
    QImage picture(400, 100, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    struct Case {
        bool isText;
        int width, height;
        QRectF expected;
    };
    // A text watermark in a 1280 × 720 frame is 1280 − 180 = 1100 wide, 1100 · 100 / 400 = 275
    // high, and starts at (720 − 275) / 2 = 222.5 from the top and 90 from the left. A picture
    // watermark takes the full 1280, is 320 high and starts at 200.
    const Case cases[] = {
        {false, 1280, 720, QRectF(0, 200, 1280, 320)},
        {true, 1280, 720, QRectF(90, 222.5, 1100, 275)},
        {true, 1920, 1080, QRectF(90, 322.5, 1740, 435)},
        {true, 3840, 2160, QRectF(90, 622.5, 3660, 915)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.isText ? "text " : "image ") << c.width << "x" << c.height);
        OverlaySnapshot snapshot = fx::fullShow(0);
        snapshot.watermarkImage = picture;
        snapshot.watermarkIsText = c.isText;
        // At full opacity the white picture stays opaque, so its extent can be found by alpha and
        // its centre must be pure white.
        snapshot.watermarkOpacity = 1.0;
        OverlayFrameCache cache(overlay::Caching::enabled, fx::fixtureClock());
        const FontCache fonts(FontCache::pointSize(c.height, OverlayFontScalePreset::standard));
        cache.render(c.width, c.height, snapshot, fonts, OverlayFontScalePreset::standard,
                     OverlayContent::watermarkOnly, 1.0);
        const QRect bounds = opaqueBounds(cache.overlayImage(), QRect(0, 0, c.width, c.height));
        EXPECT_NEAR(bounds.left(), c.expected.left(), 1);
        // QRect's right and bottom name the last pixel inside, one less than the edge that QRectF
        // reports, hence the added 1. The tolerance of one pixel allows for edges at half pixels
        // such as 222.5.
        EXPECT_NEAR(bounds.right() + 1, c.expected.right(), 1);
        EXPECT_NEAR(bounds.top(), c.expected.top(), 1);
        EXPECT_NEAR(bounds.bottom() + 1, c.expected.bottom(), 1);
        EXPECT_EQ(pixelAt(cache.overlayImage(), c.expected.center().x(), c.expected.center().y()), QColor(Qt::white));
    }
}

TEST(OverlayFrameCache, InvalidateThenRenderGivesTheSamePixels) {
    OverlayFrameCache cache(overlay::Caching::enabled, fx::fixtureClock());
    const FontCache fonts(FontCache::pointSize(720, OverlayFontScalePreset::standard));
    const OverlaySnapshot snapshot = fx::fullShow(3);
    cache.render(1280, 720, snapshot, fonts, OverlayFontScalePreset::standard, OverlayContent::standardOverlays, 1.0);
    // Copied deeply, so the second render is compared with independent pixels and not with memory
    // it may have painted itself.
    const QImage plain = cache.overlayImage().copy();
    cache.invalidate();
    EXPECT_EQ(cache.size(), QSize(1280, 720)) << "the image and its size stay";
    cache.render(1280, 720, snapshot, fonts, OverlayFontScalePreset::standard, OverlayContent::standardOverlays, 1.0);
    EXPECT_EQ(cache.overlayImage(), plain);
}

// The fixture clock, whose wall clock is read inside render under the cache's
// lock: the read waits until the test releases it, which keeps a render in
// progress for as long as the test wants. (A gate, not a fake of time.)
class GatedClock final : public Clock {
public:
    // Not gated: a render that reads the monotonic time does not stop here.
    double monotonicSeconds() const override { return fx::fixtureClock().monotonicSeconds(); }
    double wallClockSeconds() const override {
        std::unique_lock lock(mutex);
        // Set under the mutex before the notification, so the test finds the flag whether it
        // begins to wait before or after this point.
        renderWaiting = true;
        changed.notify_all();
        // Waiting gives up the mutex, which lets the test take it to see the flag and to open the
        // gate. Once release is set it stays set, so later reads of the wall clock pass straight
        // through.
        changed.wait(lock, [&] { return release; });
        return fx::fixtureClock().wallClockSeconds();
    }

    // The synchronisation members are mutable because the clock's reading functions are const. The
    // release flag need not be: those functions read it, and the test writes it through the object
    // itself.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    mutable bool renderWaiting = false;
    bool release = false;
};

TEST(OverlayFrameCache, InvalidateReturnsWhileARenderIsInProgress) {
    GatedClock gate;
    OverlayFrameCache cache(overlay::Caching::enabled, gate);
    // Declared before the thread and captured by reference, like the cache and the gate, so all
    // three must outlive the render; the join below ensures it.
    const FontCache fonts(FontCache::pointSize(2160, OverlayFontScalePreset::standard));
    std::thread renderer([&] {
        cache.render(3840, 2160, fx::fullShow(0), fonts, OverlayFontScalePreset::standard,
                     OverlayContent::standardOverlays, 1.0);
    });
    {
        std::unique_lock lock(gate.mutex);
        // Past this line the render is known to be inside its wall-clock read. The test depends on
        // that read: if rendering a full show no longer asked for the wall clock, this wait would
        // not end.
        gate.changed.wait(lock, [&] { return gate.renderWaiting; });
    }
    cache.invalidate();  // would deadlock here if it waited for the render
    {
        // The flag changes under the mutex, so the renderer cannot check it, miss the change and
        // then sleep through the notification.
        std::lock_guard lock(gate.mutex);
        gate.release = true;
    }
    gate.changed.notify_all();
    renderer.join();
    // The render that was under way during the invalidation still completes and leaves an image of
    // its size.
    EXPECT_EQ(cache.size(), QSize(3840, 2160));
}

}  // namespace
