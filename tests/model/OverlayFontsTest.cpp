/*
 * Tests the overlay's bundled fonts, the text widths measured with them and the set of fonts
 * prepared for one overlay size. Requested sizes become whole pixels, and the widths are compared
 * with the font's design advances rather than with values recorded on one machine. The last tests
 * cover how a frame height and a preset lead to the base size from which the cached fonts are
 * derived.
 */
#include "model/FontCache.h"
#include "model/OverlayFonts.h"
#include "model/OverlayTextFitting.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QRawFont>

#include <gtest/gtest.h>

using namespace tolvek;

namespace {

// DejaVu Sans Mono: every glyph advances 1233 of 2048 font units, held in
// 1/64 pixel steps.
double designAdvance(double pixelSize) { return pixelSize * 1233.0 / 2048.0; }

// The tolerance for one glyph; tests multiply it by the number of characters, because the rounding
// can add up along the text.
constexpr double advanceStep = 1.0 / 64;

TEST(OverlayFonts, BundledFacesAreRegisteredAndUsed) {
    ASSERT_TRUE(registerOverlayFonts());
    EXPECT_TRUE(registerOverlayFonts());  // once per process; later calls are no-ops
    EXPECT_EQ(overlayMonospacedFamily(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(overlaySansFamily(), QStringLiteral("DejaVu Sans"));

    for (QFont::Weight weight : {QFont::Normal, QFont::Bold, QFont::Black}) {
        const QFont font = overlayMonospacedFont(48, weight);
        // QFontInfo describes the font actually matched, not the one requested, so a silent
        // substitution by another family would show here.
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans Mono"));
        EXPECT_TRUE(QFontInfo(font).fixedPitch());
        EXPECT_EQ(QFontInfo(font).pixelSize(), 48);
        // Black is expected to resolve to the Bold face, so the two weights share their glyphs.
        EXPECT_EQ(QRawFont::fromFont(font).styleName(), weight == QFont::Normal ? "Book" : "Bold");
    }
    EXPECT_EQ(QFontInfo(overlaySansFont(20, QFont::Bold)).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(QRawFont::fromFont(overlaySansFont(20, QFont::Bold)).styleName(), QStringLiteral("Bold"));
}

// Sizes are rounded to the nearest pixel, with 10.5 going up to 11, then kept within 1 to 4096.
// NaN must end at 1 as well.
TEST(OverlayFonts, PixelSizesAreWholeAndBounded) {
    const struct {
        double requested;
        int pixels;
    } cases[] = {{48, 48}, {33.6, 34}, {32.16, 32}, {10.5, 11}, {0.2, 1}, {-5, 1}, {qQNaN(), 1}, {1e9, 4096}};
    for (const auto& c : cases) {
        EXPECT_EQ(overlayMonospacedFont(c.requested).pixelSize(), c.pixels) << c.requested;
    }
}

// Unhinted design advances: the same widths on every machine.
TEST(OverlayFonts, MonospacedMeasuresUseDesignAdvances) {
    EXPECT_EQ(monospacedTextWidth(QString(), 20, QFont::Normal), 0);
    EXPECT_EQ(boldMonospacedTextWidth(QString(), 20), 0);
    // At 20 pixels one glyph advances 20 * 1233 / 2048, about 12.04, so "abc" measures about
    // 36.12.
    EXPECT_NEAR(monospacedTextWidth(QStringLiteral("abc"), 20, QFont::Normal), 3 * designAdvance(20), 3 * advanceStep);
    EXPECT_NEAR(boldMonospacedTextWidth(QStringLiteral("abc"), 20), 3 * designAdvance(20), 3 * advanceStep);
    // Untrimmed: blanks count.
    EXPECT_NEAR(monospacedTextWidth(QStringLiteral("  "), 20, QFont::Normal), 2 * designAdvance(20), 2 * advanceStep);
    // The width covers six digits, not one: about 28.90 each at 48 pixels, or 173.39 together.
    EXPECT_NEAR(monospacedDigitWidth(48, QFont::Bold), 6 * designAdvance(48), 6 * advanceStep);
    EXPECT_NEAR(monospacedDigitWidth(24, QFont::Normal), 6 * designAdvance(24), 6 * advanceStep);

    const QFont font = overlayMonospacedFont(20);
    // This measure trims the text first, unlike the monospaced ones above, so blanks alone have no
    // width.
    EXPECT_EQ(overlayTextWidth(QStringLiteral(" \n "), font), 0);
    EXPECT_DOUBLE_EQ(overlayTextWidth(QStringLiteral("  ab\t"), font), QFontMetricsF(font).horizontalAdvance("ab"));
}

TEST(FontCache, SixFontsOfOneOverlaySize) {
    const FontCache cache(48);
    const struct {
        const char* name;
        // Refers to the cache's own members, so the cache has to outlive the table.
        const QFont& font;
        int pixels;
        QFont::Weight weight;
    } fonts[] = {
        {"normal", cache.normal, 48, QFont::Normal},     {"bold", cache.bold, 48, QFont::Bold},
        {"heavy", cache.heavy, 48, QFont::Black},        {"small", cache.small, 34, QFont::Normal},  // 33.6
        {"smallBold", cache.smallBold, 34, QFont::Bold},                                             // 33.6
        {"marker", cache.marker, 32, QFont::Bold},                                                   // 32.16
    };
    for (const auto& f : fonts) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.font.pixelSize(), f.pixels);
        EXPECT_EQ(f.font.weight(), f.weight);
        EXPECT_EQ(QFontInfo(f.font).family(), QStringLiteral("DejaVu Sans Mono"));
    }
}

// The base is 48 at a height of 1080 and grows in proportion to the height: 720 gives 32, which
// extraSmall halves to 16, and 2160 gives 96, which large raises by a fifth to 115.2.
TEST(FontCache, PointSizeForAFrameAndPreset) {
    const struct {
        int height;
        OverlayFontScalePreset preset;
        double pointSize;
    } cases[] = {
        {1080, OverlayFontScalePreset::standard, 48},  {2160, OverlayFontScalePreset::large, 115.2},
        {720, OverlayFontScalePreset::extraSmall, 16}, {1080, OverlayFontScalePreset::extraLarge, 72},
        {0, OverlayFontScalePreset::small, 36},  // no height: as 1080
    };
    for (const auto& c : cases) {
        // Results such as 115.2 have no exact binary form, hence the tolerance.
        EXPECT_NEAR(FontCache::pointSize(c.height, c.preset), c.pointSize, 1e-9) << c.height;
    }
}

}  // namespace
