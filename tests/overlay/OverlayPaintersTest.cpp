// The painters' pieces: layout metrics, text formats, recent markers, the
// coverage and blending arithmetic, damage between item lists, the row and
// pill widths, and the icon registry.
#include "OverlayFixtures.h"
#include "OverlayRenderSupport.h"
#include "model/FontCache.h"
#include "model/OverlayFonts.h"
#include "model/QLabCueMarker.h"
#include "platform/gui/IconRegistry.h"
#include "overlay/OverlayBottomRegion.h"
#include "overlay/OverlayCanvas.h"
#include "overlay/OverlayLayoutMetrics.h"
#include "overlay/OverlayQLabPills.h"
#include "overlay/OverlayRaster.h"
#include "overlay/OverlayRegionPainters.h"
#include "overlay/OverlayTextFormat.h"

#include <gtest/gtest.h>

#include <random>

using namespace tolvek;
using namespace tolvek::overlaytest;
namespace fx = tolvek::overlayfixtures;

namespace {

// A row with a fixed cue number and the given rowScale, everything else left at its default, so
// the height cases below differ only in how many rows they have, how those are scaled and whether
// list spacing applies.
OverlayCueRow row(double scale) {
    OverlayCueRow r;
    r.cueNumber = QStringLiteral("1");
    r.rowScale = scale;
    return r;
}

// The first block is the reference: a 1080-line frame, the standard preset, scale 1 and no command
// line. The later blocks change the command line, the frame and preset, the unit rule or the scale
// against it, so a wrong value points at the input that was changed.
TEST(OverlayLayoutMetrics, FollowTheFrameThePresetAndTheCommandLine) {
    const OverlayLayoutMetrics m =
        makeOverlayLayoutMetrics(1920, 1080, OverlayFontScalePreset::standard, 1.0, false, {}, false);
    // The font sizes and line steps are multiples of the 48 that a 1080-line frame gives: 33.6 is
    // 0.7 × 48, 28.8 is 0.6 × 48, 67.2 is 1.4 × 48 and 72 is 1.5 × 48.
    EXPECT_DOUBLE_EQ(m.baseSize, 48);
    EXPECT_DOUBLE_EQ(m.cueSize, 48);
    EXPECT_DOUBLE_EQ(m.cueDetailSize, 33.6);
    EXPECT_DOUBLE_EQ(m.versionSize, 28.8);
    EXPECT_DOUBLE_EQ(m.commandSize, 33.6);
    EXPECT_DOUBLE_EQ(m.cueLineStep, 67.2);
    EXPECT_DOUBLE_EQ(m.tagStep, m.showFileStep);
    EXPECT_DOUBLE_EQ(m.infoLineStep, 72);
    // Margin and padding hang on the unit and not on the font size: at 0.5 the margin is 30 × 0.5
    // = 15, padX 25 × 0.5 = 12.5 and padY 12.5 × 0.5 = 6.25. The unit rule of 1 further down gives
    // the full 30, 25 and 12.5.
    EXPECT_DOUBLE_EQ(m.unit, 0.5);
    EXPECT_DOUBLE_EQ(m.margin, 15);
    EXPECT_DOUBLE_EQ(m.padX, 12.5);
    EXPECT_DOUBLE_EQ(m.padY, 6.25);
    EXPECT_DOUBLE_EQ(m.markerGap, 4);
    EXPECT_DOUBLE_EQ(m.bottomInset, 15);
    EXPECT_DOUBLE_EQ(m.commandReserve, 0);
    EXPECT_DOUBLE_EQ(m.cueBlockHeight, 72) << "no rows: 1.5 × cueSize";
    EXPECT_NEAR(m.versionLift, 2.4 * m.versionSize, 1e-9);

    const OverlayLayoutMetrics shown =
        makeOverlayLayoutMetrics(1920, 1080, OverlayFontScalePreset::standard, 1.0, true, {}, false);
    // Inset and reserve take turns: hidden, the inset is 15 and the reserve 0; shown, the inset is
    // 0 and the reserve is the 72-pixel bar plus the 15-pixel margin, 87. Code placing the cue
    // rows can therefore subtract both in either state.
    EXPECT_DOUBLE_EQ(shown.bottomInset, 0);
    EXPECT_DOUBLE_EQ(shown.commandBarHeight, 72);
    EXPECT_DOUBLE_EQ(shown.commandReserve, 72 + 15);

    const OverlayLayoutMetrics extraLarge =
        makeOverlayLayoutMetrics(3840, 2160, OverlayFontScalePreset::extraLarge, 1.0, false, {}, false);
    // Twice the frame height doubles the base size to 96. The preset then takes the cue size to
    // 144, while the info size stays at 115.2.
    EXPECT_DOUBLE_EQ(extraLarge.cueSize, 96 * 1.5);
    EXPECT_DOUBLE_EQ(extraLarge.infoSize, 96 * 1.2) << "the info size stops growing at large";

    const OverlayLayoutMetrics still = makeOverlayLayoutMetrics(1920, 1080, OverlayFontScalePreset::standard, 1.0,
                                                                false, {}, false, OverlayUnitRule{1.0});
    EXPECT_DOUBLE_EQ(still.margin, 30);
    EXPECT_DOUBLE_EQ(still.padX, 25);
    EXPECT_DOUBLE_EQ(still.padY, 12.5);
    // A negative scale gives a unit of 0, not −0.5, so lengths multiplied by it cannot turn
    // negative.
    EXPECT_DOUBLE_EQ(makeOverlayLayoutMetrics(1920, 1080, OverlayFontScalePreset::standard, -1, false, {}, false).unit,
                     0);
}

TEST(OverlayLayoutMetrics, CueBlockHeightCountsRowsAndListSpacing) {
    // Each row counts 72 × its scale, and the terms after that are spacing. Without list spacing,
    // 2 is added. With it, a single row gets 2 + 4, while several rows get 0.2 × 48 = 9.6 after
    // the first, 1 more before the third, and 4. Three rows scaled 1, 0.66 and 0.66 thus need 72 +
    // 95.04 + 9.6 + 1 + 4 = 181.64. A lone row at 0.1 would come to 9.2 and is raised to 72.
    struct Case {
        QList<OverlayCueRow> rows;
        bool listSpacing;
        double expected;
    } cases[] = {
        {{}, true, 72},
        {{row(1)}, false, 72 + 2},
        {{row(1)}, true, 72 + 2 + 4},
        {{row(1), row(1)}, true, 144 + 9.6 + 0 + 4},
        {{row(1), row(0.66), row(0.66)}, true, 72 + 2 * 72 * 0.66 + 9.6 + 1 + 4},
        {{row(1), row(0.66)}, false, 72 + 72 * 0.66 + 2},
        {{row(0.1)}, false, 72},  // never below 1.5 × cueSize
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(overlayCueBlockHeight(48, c.rows, c.listSpacing), c.expected, 1e-9);
    }
}

TEST(OverlayLayoutMetrics, ListSpacingFollowsTheSelection) {
    OverlaySnapshot s = OverlaySnapshot::placeholder();
    // A selected list of 0 asks for spacing whatever the selection holds. From here on the list is
    // 1, so the selection decides: one list means no spacing, two lists or a 0 among them mean
    // spacing.
    s.selectedCueList = 0;
    EXPECT_TRUE(overlayListSpacing(s));
    s.selectedCueList = 1;
    s.selectedCueListSelection = {1};
    EXPECT_FALSE(overlayListSpacing(s));
    s.selectedCueListSelection = {1, 2};
    EXPECT_TRUE(overlayListSpacing(s));
    s.selectedCueListSelection = {0};
    EXPECT_TRUE(overlayListSpacing(s));
    s.selectedCueListSelection = {};
    EXPECT_FALSE(overlayListSpacing(s)) << "an empty selection normalises to the default list";
}

TEST(OverlayTextFormat, ClockElapsedScenePrefixAndPadding) {
    // Hundredths are cut and not rounded: 59.999 rounded would read 60.00 without a minutes part.
    // Larger units appear only when needed, and the units after the first are padded to two
    // digits, so 3661.25 = 3600 + 60 + 1.25 becomes 1:01:01.25.
    EXPECT_EQ(formatElapsed(59.999), "59.99");
    EXPECT_EQ(formatElapsed(61.5), "1:01.50");
    EXPECT_EQ(formatElapsed(3661.25), "1:01:01.25");
    EXPECT_EQ(formatElapsed(0), "0.00");
    EXPECT_EQ(formatElapsed(-1.5), "-1.50");
    // Not-a-number and a finite value far beyond any integer type both fall back to zero, since
    // neither can be split into hours, minutes and seconds.
    EXPECT_EQ(formatElapsed(std::nan("")), "0.00");
    EXPECT_EQ(formatElapsed(1e300), "0.00");
    // The clock form has three fields of at least two digits, drops the fraction and does not wrap
    // at a day: 25 hours stay 25. A negative time keeps its sign in front of the whole text.
    EXPECT_EQ(formatClock(25 * 3600 + 60 + 1.9), "25:01:01");
    EXPECT_EQ(formatClock(59.9), "00:00:59");
    EXPECT_EQ(formatClock(-61), "-00:01:01");
    EXPECT_EQ(formatClock(std::numeric_limits<double>::infinity()), "00:00:00");

    // Blanks around the text and between prefix and rest are dropped, so the two parts can be
    // drawn separately. Without a prefix both parts are unset, which a caller has to tell apart
    // from an empty rest.
    const auto [prefix, rest] = splitScenePrefix(QStringLiteral("  Sc: 12 "));
    EXPECT_EQ(prefix, QStringLiteral("Sc:"));
    EXPECT_EQ(rest, QStringLiteral("12"));
    const auto [none, noRest] = splitScenePrefix(QStringLiteral("Scene 12"));
    EXPECT_FALSE(none);
    EXPECT_FALSE(noRest);
    const auto [combined, combinedRest] = splitScenePrefix(QStringLiteral("Sc:\u0301 x"));
    EXPECT_FALSE(combined) << "a colon carrying a combining mark is no prefix";

    // The width is a minimum: an empty text becomes all blanks, a longer one is left whole. The
    // text is trimmed before it is padded, so \" 7 \" ends flush right although it already had
    // three characters.
    EXPECT_EQ(padLeft(QString(), 3), "   ");
    EXPECT_EQ(padLeft(QStringLiteral("12345"), 3), "12345");
    EXPECT_EQ(padLeft(QStringLiteral(" 7 "), 3), "  7");
}

TEST(OverlayMarkers, OnlyTheFirstFiveOfTheLastFiveSecondsAreShown) {
    const QDateTime now = fx::fixtureNow();
    QList<OverlayMarker> markers;
    // Marker i is 100 × i milliseconds old, so all seven start out recent. The two changes below
    // then put one marker on each side of the five-second limit.
    for (int i = 0; i < 7; ++i) {
        OverlayMarker m;
        m.text = QString::number(i);
        m.createdAt = now.addMSecs(-100 * i);
        markers.append(m);
    }
    markers[1].createdAt = now.addSecs(-5);      // exactly five seconds old: gone
    markers[2].createdAt = now.addMSecs(-4999);  // still recent
    QStringList shown;
    for (const OverlayMarker& m : recentMarkers(markers, now)) shown.append(m.text);
    // Six markers are recent: 0 and 2 to 6. The limit of five cuts the list at its end, so 6 is
    // dropped although it is only 600 ms old, while 2 keeps its place at almost five seconds. List
    // order decides, not age.
    EXPECT_EQ(shown, QStringList({"0", "2", "3", "4", "5"})) << "the sixth recent marker is not drawn";
}

// The blend arithmetic as plain per-channel integer formulas.
uint32_t referenceMultiply(uint32_t x, uint32_t a) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // Divides by 255 with rounding, using shifts only. For 255 × 128, v is 32640, and (32640 +
        // 127 + 128) >> 8 is 128. An a of 255 returns the channel unchanged, and no result exceeds
        // 255, so nothing spills into the neighbouring channel.
        const uint32_t v = ((x >> shift) & 0xff) * a;
        out |= (((v + (v >> 8) + 0x80) >> 8) & 0xff) << shift;
    }
    return out;
}

uint32_t randomPremultiplied(std::mt19937& rng) {
    // About a quarter of the pixels are forced to alpha 0 and another quarter to 255, the two ends
    // where blending leaves one side untouched. Purely random alphas would seldom hit them.
    const uint32_t a = rng() % 4 == 0 ? 0 : (rng() % 3 == 0 ? 255 : rng() & 0xff);
    uint32_t p = a << 24;
    // In premultiplied form no colour channel may exceed alpha, so each is drawn from 0 to a.
    // Without that limit the additions in the blend formulas could carry from one channel into the
    // next.
    for (int shift = 0; shift < 24; shift += 8) p |= (a == 0 ? 0 : rng() % (a + 1)) << shift;
    return p;
}

TEST(OverlayRaster, BlendRowsMatchTheScalarFormulas) {
    // A fixed seed gives the same pixels on every run, so a failing trial can be repeated.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        // Row lengths run from 1 to 83, which brings in very short rows as well as lengths that
        // are no multiple of 4, 8 or 16.
        const int count = 1 + static_cast<int>(rng() % 83);
        std::vector<uint32_t> dst(count), src(count), expected(count);
        std::vector<uint8_t> coverage(count);
        for (int i = 0; i < count; ++i) {
            dst[i] = randomPremultiplied(rng);
            src[i] = randomPremultiplied(rng);
            coverage[i] = rng() % 3 == 0 ? 255 : static_cast<uint8_t>(rng());
        }
        // Stretches without coverage, as around a glyph.
        if (trial % 2)
            for (int i = static_cast<int>(rng() % count); i < count && i % 11 != 10; ++i) coverage[i] = 0;
        // Sprites at full opacity without coverage.
        for (int i = 0; i < count; ++i) {
            const uint32_t a = src[i] >> 24;
            // Adding whole 32-bit words is sound here because each source channel is at most a and
            // each scaled destination channel at most 255 − a, so their sum stays within 255.
            expected[i] = src[i] == 0 ? dst[i] : src[i] + referenceMultiply(dst[i], 255 - a);
        }
        // The row functions write into their first argument, so each gets a fresh copy and dst
        // stays the common starting point of all three formulas.
        std::vector<uint32_t> out = dst;
        overlay::blendSpriteRow(out.data(), src.data(), nullptr, count, 255);
        ASSERT_EQ(out, expected);
        // A solid colour under coverage.
        const uint32_t colour = randomPremultiplied(rng) | 0x01000000u;
        for (int i = 0; i < count; ++i) {
            // Coverage first scales the premultiplied colour, and the scaled alpha then decides
            // how much of the destination stays. An opaque colour at coverage 128 gets alpha 128,
            // leaving 127/255 of the pixel below.
            const uint32_t s = referenceMultiply(colour, coverage[i]);
            expected[i] = coverage[i] == 0 ? dst[i] : s + referenceMultiply(dst[i], 255 - (s >> 24));
        }
        out = dst;
        overlay::blendSolidRow(out.data(), coverage.data(), count, colour);
        ASSERT_EQ(out, expected);
        // A text shadow: shades summed over glyphs, then laid under the pixels.
        std::vector<uint16_t> sum(count), expectedSum(count);
        // The sums start anywhere up to 599, beyond what a byte holds, because the shades of
        // overlapping glyphs add up. They are not limited while accumulating but only when
        // applied.
        for (int i = 0; i < count; ++i) sum[i] = expectedSum[i] = static_cast<uint16_t>(rng() % 600);
        const uint32_t alpha = rng() % 256;
        for (int i = 0; i < count; ++i)
            expectedSum[i] = static_cast<uint16_t>(expectedSum[i] + std::lround(coverage[i] * alpha / 255.0));
        overlay::accumulateShadowRow(sum.data(), coverage.data(), count, alpha);
        ASSERT_EQ(sum, expectedSum);
        for (int i = 0; i < count; ++i) {
            // The sum is capped at 255, and the shade then fills only the transparency the pixel
            // still has: alpha 55 under shade 100 gains round(100 × 200 / 255) = 78 and ends at
            // 133. The colour channels stay as they are, since a black shadow adds nothing to
            // premultiplied colour.
            const uint32_t shade = std::min<uint32_t>(255, sum[i]), a = dst[i] >> 24;
            expected[i] = (dst[i] & 0xffffffu) |
                          ((a + static_cast<uint32_t>(std::lround(shade * (255 - a) / 255.0))) << 24);
        }
        out = dst;
        overlay::applyShadowRow(out.data(), sum.data(), count);
        ASSERT_EQ(out, expected);
    }
}

double coverageSum(const overlay::RoundedRect& shape) {
    // Adds up the coverage of every pixel in the shape's bounds, counting 255 as one whole pixel,
    // so the result is an area in square pixels.
    const QRect bounds = shape.bounds();
    std::vector<uint8_t> row(static_cast<size_t>(bounds.width()));
    double sum = 0;
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
        // QRect::right() is the last column itself, while coverageRow takes the column after the
        // end, hence the + 1. The buffer's first entry belongs to bounds.left().
        shape.coverageRow(y, bounds.left(), bounds.right() + 1, row.data());
        for (uint8_t v : row) sum += v / 255.0;
    }
    return sum;
}

TEST(OverlayRaster, RoundedRectCoverageIsItsArea) {
    const double pi = 3.14159265358979;
    // A rounded corner of radius r removes (1 − π/4) × r² from the rectangle, four of them (4 − π)
    // × r². The 60 × 40 shape with radius 10 thus keeps 2400 − 85.84 = 2314.16, and the one with a
    // single corner of radius 8 keeps 900 − 13.73.
    struct Case {
        overlay::RoundedRect shape;
        double area;
    } cases[] = {
        {{QRectF(10.25, 3.5, 20.5, 7.25), 0}, 20.5 * 7.25},
        {{QRectF(2.3, 4.7, 60, 40), 10}, 60 * 40 - (4 - pi) * 100},  // corners far apart
        {{QRectF(2.3, 4.7, 21, 20), 10}, 21 * 20 - (4 - pi) * 100},  // corners share pixels
        {{QRectF(0.5, 0.5, 30, 30), 8, overlay::topLeftCorner}, 900 - (1 - pi / 4) * 64},
    };
    for (const Case& c : cases) {
        // Coverage is stored in 255 steps and curves are approximated, so the sum may be off by
        // 0.4 % plus one pixel.
        EXPECT_NEAR(coverageSum(c.shape), c.area, c.area * 0.004 + 1.0);
    }
    // Pixels said to be wholly covered are.
    const overlay::RoundedRect pill{QRectF(3.4, 2.6, 80, 30), 12};
    std::vector<uint8_t> row(100);
    // The pill spans y 2.6 to 32.6 and x 3.4 to 83.4, so these rows and windows also pass beyond
    // its edges and through its corners.
    for (int y = 0; y < 36; ++y) {
        pill.coverageRow(y, 0, 100, row.data());
        for (int x0 = 0; x0 < 90; x0 += 7) {
            // The check runs one way: a yes must be true for every pixel of the window, while a no
            // is accepted even where the pixels turn out to be covered.
            if (!pill.coversFully(y, x0, x0 + 10)) continue;
            for (int x = x0; x < x0 + 10; ++x) EXPECT_EQ(row[x], 255) << x << "," << y;
        }
    }
}

TEST(OverlayCanvas, DamageIsWhereTheItemListsDiffer) {
    const QRect frame(0, 0, 200, 100);
    const auto box = [](double x, uint32_t colour = 0xff000000u) {
        return overlay::DisplayItem(overlay::ShapeItem{
            overlay::ShapeItem::Kind::fill, overlay::RoundedRect{QRectF(x, 10, 20, 20), 0}, 0, colour, {}});
    };
    const overlay::DisplayItems before{box(0), box(50), box(100)};
    // Equal lists leave nothing to repaint.
    EXPECT_TRUE(overlay::damageBetween(before, before, frame).isEmpty());
    EXPECT_EQ(overlay::damageBetween(before, {box(0), box(50, 0xff00ff00u), box(100)}, frame),
              QRegion(QRect(50, 10, 20, 20)));
    // The old and new places overlap, and their union is one rectangle from x 50 to 75: what was
    // left behind must be cleared as well as what is newly covered.
    EXPECT_EQ(overlay::damageBetween(before, {box(0), box(55), box(100)}, frame),
              QRegion(QRect(50, 10, 20, 20)) + QRegion(QRect(55, 10, 20, 20)));
    // Removing or inserting an item shifts the later ones in the list. box(100) must still be
    // recognised as unchanged, or its own area would be damaged too.
    EXPECT_EQ(overlay::damageBetween(before, {box(0), box(100)}, frame), QRegion(QRect(50, 10, 20, 20)));
    EXPECT_EQ(overlay::damageBetween(before, {box(0), box(50), box(75), box(100)}, frame),
              QRegion(QRect(75, 10, 20, 20)));
}

// A shape that changed only where it covers pixels (a progress bar grown by
// a few pixels, a box moved) damages the pixels whose coverage changed; one
// of another colour or line width damages both whole shapes.
TEST(OverlayCanvas, AShapeChangedInPlaceDamagesOnlyThePixelsItCoversDifferently) {
    const QRect frame(0, 0, 200, 100);
    const auto bar = [](QRectF rect, uint32_t colour = 0xff204080u, double radius = 0) {
        return overlay::DisplayItem(
            overlay::ShapeItem{overlay::ShapeItem::Kind::fill, overlay::RoundedRect{rect, radius}, 0, colour, {}});
    };
    // A ring's line reaches half its width beyond the rectangle. At width 4 that is 2 pixels on
    // each side, so the 40 × 30 ring below damages 44 × 34 from (18, 18), which also contains the
    // narrower ring.
    const auto ring = [](QRectF rect, double lineWidth) {
        return overlay::DisplayItem(overlay::ShapeItem{overlay::ShapeItem::Kind::ring,
                                                       overlay::RoundedRect{rect, 6}, lineWidth, 0xffffffffu, {}});
    };
    struct Case {
        const char* what;
        overlay::DisplayItem before, after;
        QRegion damage;
    };
    // The expected damage is one box around the differing pixels. For the rounded bar it starts at
    // 62, where the old right corners began (70 − 8), and runs to the new edge at 80, although the
    // middle rows between 62 and 70 look the same. Growing from 20.25 to 20.75 alters only the
    // coverage of column 70.
    const std::vector<Case> cases{
        {"grown by three pixels", bar(QRectF(50, 10, 20, 20)), bar(QRectF(50, 10, 23, 20)),
         QRegion(QRect(70, 10, 3, 20))},
        {"grown by part of a pixel", bar(QRectF(50, 10, 20.25, 20)), bar(QRectF(50, 10, 20.75, 20)),
         QRegion(QRect(70, 10, 1, 20))},
        {"a rounded bar grown", bar(QRectF(50, 10, 20, 20), 0xff204080u, 8), bar(QRectF(50, 10, 30, 20), 0xff204080u, 8),
         QRegion(QRect(62, 10, 18, 20))},
        {"another colour", bar(QRectF(50, 10, 20, 20)), bar(QRectF(50, 10, 23, 20), 0xff00ff00u),
         QRegion(QRect(50, 10, 23, 20))},
        {"a ring of another width", ring(QRectF(20, 20, 40, 30), 2), ring(QRectF(20, 20, 40, 30), 4),
         QRegion(QRect(18, 18, 44, 34))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(overlay::damageBetween({c.before}, {c.after}, frame), c.damage) << c.what;
}

// Two sprites at one place that differ only in their pixels (a running time
// whose last digit moved) damage the box of the pixels that differ; a sprite
// of another size, offset, anchor or opacity damages both whole sprites.
TEST(OverlayCanvas, ASpriteChangedInPlaceDamagesOnlyItsChangedPixels) {
    const QRect frame(0, 0, 200, 100);
    const auto sprite = [](QPoint offset, QSize size, QRect changed) {
        // The format has 32 bits per pixel, which lets the loop below write pixels directly as
        // premultiplied words.
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(0x80402010u);
        // A default QRect has its bottom and right at −1, so an empty change skips both loops and
        // leaves the uniform fill.
        for (int y = changed.top(); y <= changed.bottom(); ++y)
            for (int x = changed.left(); x <= changed.right(); ++x)
                reinterpret_cast<uint32_t*>(image.scanLine(y))[x] = 0xff00ff00u;
        // Every call creates a new object, so two sprites with equal pixels still have different
        // addresses. The case with the same pixels expects no damage, which comparing pointers
        // alone could not tell.
        return std::make_shared<const overlay::Sprite>(overlay::Sprite{image, offset});
    };
    const auto item = [](overlay::SpritePtr s, QPoint anchor, uint32_t opacity = 255) {
        return overlay::DisplayItem(overlay::SpriteItem{std::move(s), anchor, opacity, {}});
    };
    const QPoint anchor(40, 20), offset(-3, -2);
    const overlay::DisplayItems before{item(sprite(offset, QSize(64, 24), QRect()), anchor)};
    struct Case {
        const char* what;
        overlay::DisplayItems after;
        QRegion damage;
    };
    // The offset is added to the anchor: (40 − 3, 20 − 2) puts the sprite at (37, 18). Damage is
    // in frame coordinates, so the block at (50, 5) inside the sprite is expected at (87, 23).
    const QRect whole(anchor + offset, QSize(64, 24));
    const std::vector<Case> cases{
        {"a block of pixels", {item(sprite(offset, QSize(64, 24), QRect(50, 5, 6, 11)), anchor)},
         QRegion(QRect(50, 5, 6, 11).translated(anchor + offset))},
        {"one pixel in the first row", {item(sprite(offset, QSize(64, 24), QRect(0, 0, 1, 1)), anchor)},
         QRegion(QRect(anchor + offset, QSize(1, 1)))},
        {"one pixel in the last column and row", {item(sprite(offset, QSize(64, 24), QRect(63, 23, 1, 1)), anchor)},
         QRegion(QRect(anchor + offset + QPoint(63, 23), QSize(1, 1)))},
        {"the same pixels in a new sprite", {item(sprite(offset, QSize(64, 24), QRect()), anchor)}, QRegion()},
        {"another size",
         {item(sprite(offset, QSize(72, 24), QRect()), anchor)},
         QRegion(whole) + QRegion(QRect(anchor + offset, QSize(72, 24)))},
        {"another anchor",
         {item(sprite(offset, QSize(64, 24), QRect()), anchor + QPoint(1, 0))},
         QRegion(whole) + QRegion(whole.translated(1, 0))},
        {"another opacity", {item(sprite(offset, QSize(64, 24), QRect(50, 5, 6, 11)), anchor, 200)}, QRegion(whole)},
    };
    // The opacity case also changes a block of pixels, yet expects the whole sprite, because
    // another opacity alters every visible pixel of it.
    for (const Case& c : cases) EXPECT_EQ(overlay::damageBetween(before, c.after, frame), c.damage) << c.what;
}

// Gives each test its own TextEngine, so nothing measured in one test is kept for another, and
// measures the expected widths with the same engine that the functions under test receive.
class OverlayWidths : public ::testing::Test {
protected:
    overlay::TextEngine text;
    double width(const QString& s, double size, QFont::Weight weight = QFont::Normal) {
        return text.width(s, overlayMonospacedFont(size, weight));
    }
};

TEST_F(OverlayWidths, RunningTextsAreLetGoWhileSteadyOnesStay) {
    // A running time measured anew every frame for an hour's worth of frames
    // beside a label measured every frame: only the last generations stay.
    const QFont font = overlayMonospacedFont(48);
    const double label = text.width(QStringLiteral("Sunrise"), font);
    qsizetype most = 0;
    // Each frame brings two texts never seen before, the number and the cue text, beside the
    // steady label. Measuring between beginFrame and endFrame is what lets the engine tell texts
    // in use from those that are gone.
    for (int frame = 0; frame < 20000; ++frame) {
        text.beginFrame();
        EXPECT_EQ(text.width(QStringLiteral("Sunrise"), font), label);
        text.width(QString::number(frame), font);
        text.fitCueText(QStringLiteral("Cue %1 running").arg(frame), font, 300);
        text.endFrame();
        most = std::max(most, text.keptMeasureCount());
    }
    // The bound is 246 kept measures, while some 40 000 different texts pass through. The maximum
    // is taken after every frame, so a cache that grew and was emptied now and then would fail as
    // well.
    EXPECT_LE(most, 2 * 2 * 61 + 2);
    // Gone texts are measured again, to the same width.
    EXPECT_EQ(text.width(QStringLiteral("5"), font), text.width(QStringLiteral("7"), font));
}

TEST_F(OverlayWidths, CueCellsAndRowsFollowTheirFormulas) {
    OverlayCueRow plain;
    plain.cueNumber = QStringLiteral(" 12 ");
    plain.cueTextRemainder = QStringLiteral("Sunrise");
    plain.isEmphasized = true;
    // The padding on each side of a cell's text: 0.35 × 48 + 5 = 21.8.
    const double pad = 0.35 * 48 + 5;
    // The number is trimmed before measuring, and an emphasised row uses the heaviest weight. With
    // the flag set, the next case takes the width of six digits in place of the shorter number.
    EXPECT_NEAR(cueCellWidth(plain, 1, false, 48, text), 2 * pad + width("12", 48, QFont::Black), 1e-9);
    EXPECT_NEAR(cueCellWidth(plain, 1, true, 48, text), 2 * pad + width("999999", 48, QFont::Black), 1e-9);

    OverlayCueRow badge = plain;
    badge.showListBadge = true;
    badge.cueListNumber = QStringLiteral("3");
    badge.isEmphasized = false;
    // A plain row puts list and cue into a single text with two paddings. An emphasised row splits
    // them into two cells of different weight, so the paddings double to 4 × 21.8 = 87.2.
    EXPECT_NEAR(cueCellWidth(badge, 2, false, 48, text), 2 * pad + width(" 3/12", 48), 1e-9);
    badge.isEmphasized = true;
    EXPECT_NEAR(cueCellWidth(badge, 2, false, 48, text),
                width(" 3", 48, QFont::Bold) + width("12", 48, QFont::Black) + 4 * pad, 1e-9);

    OverlayCueRow empty;
    // A row without a number takes no room, even when the six-digit width is asked for.
    EXPECT_EQ(cueCellWidth(empty, 1, true, 48, text), 0);

    const double cell = cueCellWidth(plain, 1, false, 48, text);
    // A row is its number cell, a gap of 0.3 × 48 = 14.4 and the text, which is bold because the
    // row is emphasised.
    EXPECT_NEAR(cueRowsWidth({plain}, false, 48, 2000, text), cell + 0.3 * 48 + width("Sunrise", 48, QFont::Bold),
                1e-9);
    EXPECT_EQ(cueRowsWidth({plain}, false, 48, 100, text), 100) << "capped at the maximum width";
    EXPECT_EQ(cueRowsWidth({}, false, 48, 2000, text), 0);
    EXPECT_EQ(cueRowsWidth({plain}, false, 48, 0, text), 0);
}

TEST_F(OverlayWidths, ShowFileLineCountsTheScenePill) {
    const QFont font = overlayMonospacedFont(33.6);
    // QFont reports its pixel size as an integer, so p is not exactly 33.6. The pill's padding and
    // gap follow the font's own value.
    const double p = font.pixelSize();
    EXPECT_NEAR(showFileLineWidth(QStringLiteral("Sc: 12 Opening"), font, text),
                width("Sc:", 33.6) + 0.64 * p + 0.2 * p + width("12 Opening", 33.6), 1e-9);
    // The gap of 0.2 × p belongs to the text after the pill, so a prefix standing alone does not
    // get it.
    EXPECT_NEAR(showFileLineWidth(QStringLiteral("Sc:"), font, text), width("Sc:", 33.6) + 0.64 * p, 1e-9);
    EXPECT_NEAR(showFileLineWidth(QStringLiteral(" Hamlet "), font, text), width("Hamlet", 33.6), 1e-9);
    EXPECT_EQ(showFileLineWidth(QStringLiteral("  "), font, text), 0);
    EXPECT_EQ(untrimmedTextWidth(QStringLiteral(" a"), font, text), width(" a", 33.6));
}

TEST_F(OverlayWidths, QLabPillWidthAddsItsParts) {
    const FontCache fonts(48);
    const QFont& font = fonts.marker;
    // The pill's lengths are multiples of a sixteenth of the font's pixel size, so the whole pill
    // scales with the font.
    const double u = font.pixelSize() / 16.0;
    QLabCueMarker marker = fx::qlabMarker("7", "Rain", 0.5, 5.0, QStringLiteral("play.circle"));
    const double symbol = IconRegistry::shared().size(QStringLiteral("play.circle"), 22 * u).width();
    // From left to right: lead, symbol, gap, number, gap, separator, name, gap, time and closing
    // padding. The separator is measured as text of its own, directly before the name.
    const double expected = 8 * u + symbol + 12 * u + text.width("7", font) + 12 * u + text.width("|", font) +
                            text.width("Rain", font) + 16 * u + text.width("5.00", font) + 16 * u;
    EXPECT_NEAR(qlabPillWidth(marker, font, QLabTimerMode::qlabTimerShowRemaining, text), expected, 1e-9);

    QLabCueMarker missing = marker;
    missing.symbolName = QStringLiteral("no.such.symbol");
    // The whole lead of 8u, symbol and 12u gives way to a single 16u.
    EXPECT_NEAR(qlabPillWidth(missing, font, QLabTimerMode::qlabTimerShowRemaining, text),
                expected - (8 * u + symbol + 12 * u) + 16 * u, 1e-9)
        << "a missing symbol leaves the plain lead";

    QLabCueMarker bare = missing;
    // Dropping the number also takes its 12u gap and the separator along, and dropping the time
    // takes the 16u in front of it, so no doubled gaps remain.
    bare.cueNumber.reset();
    bare.remainingSeconds.reset();
    EXPECT_NEAR(qlabPillWidth(bare, font, QLabTimerMode::qlabTimerShowRemaining, text),
                16 * u + text.width("Rain", font) + 16 * u, 1e-9)
        << "no number, no separator; no time, no time part";
    bare.elapsedSeconds = -3.25;
    EXPECT_NEAR(qlabPillWidth(bare, font, QLabTimerMode::qlabTimerShowElapsed, text),
                16 * u + text.width("Rain", font) + 16 * u + text.width("3.25", font) + 16 * u, 1e-9)
        << "elapsed mode shows the absolute elapsed time";
}

TEST(OverlayIcons, EveryCueTypeSymbolAndThePauseIconHaveAnIcon) {
    const QStringList cueTypes = {"audio",   "pause", "timecode", "video", "wait",   "mic",    "microphone",
                                  "camera",  "text",  "fade",     "midi",  "arm",    "disarm", "script",
                                  "network", "reset", "devamp",   "goto",  "target", "load",   "group"};
    QStringList names = {QStringLiteral("pause.fill")};
    for (const QString& type : cueTypes) names.append(QLabCueMarker::symbolNameForCueType(type));
    // Cue types that share a symbol are checked once.
    names.removeDuplicates();
    for (const QString& name : names) EXPECT_TRUE(IconRegistry::shared().contains(name)) << name.toStdString();
}

}  // namespace
