// Fixture snapshots rendered through the frame cache and the full-frame
// painter, kept as PNGs for review (artifacts/overlay/ under the build folder)
// and checked by pixel probes at the positions the layout metrics define.
#include "OverlayFixtures.h"
#include "OverlayRenderSupport.h"
#include "model/FontCache.h"
#include "model/Marker.h"
#include "model/OverlayFonts.h"
#include "overlay/OverlayFullFramePainter.h"
#include "overlay/OverlayQLabPills.h"
#include "overlay/OverlayRegionPainters.h"

#include <gtest/gtest.h>

#include <QPainter>

using namespace tolvek;
using namespace tolvek::overlaytest;
namespace fx = tolvek::overlayfixtures;

namespace {

// The frame of most tests. At this size the standard cue size is 48 and the unit 0.5, which is
// where the plain 48 and 72 in the expected positions come from.
constexpr int W = 1920;
constexpr int H = 1080;

::testing::AssertionResult colourNear(const QColor& actual, const QColor& expected, int alpha, int tolerance = 2) {
    // The alpha is compared with its own argument, and the alpha held in the expected colour is
    // ignored. The tolerance takes up the rounding that comes from storing premultiplied pixels
    // and reading them back unpremultiplied.
    const auto near = [&](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (near(actual.red(), expected.red()) && near(actual.green(), expected.green()) &&
        near(actual.blue(), expected.blue()) && near(actual.alpha(), alpha)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got rgba(" << actual.red() << "," << actual.green() << "," << actual.blue()
                                         << "," << actual.alpha() << "), expected rgba(" << expected.red() << ","
                                         << expected.green() << "," << expected.blue() << "," << alpha << ")";
}

// Works out where things should appear, using its own text engine and fonts and not anything read
// back from the cache, so that the probes are an independent check of the drawing.
class OverlayRender : public ::testing::Test {
protected:
    overlay::TextEngine text;
    // The same point size that renderOverlay hands to the cache for this height, without which the
    // widths computed here would not match the image.
    const FontCache fonts{FontCache::pointSize(H, OverlayFontScalePreset::standard)};

    double lineHeight(const QFont& font) { return text.lineHeight(font); }

    // The leftmost opaque white pixel of a band, or -1.
    int leftmostWhite(const QImage& image, const QRect& band) {
        // Tests one column at a time from the left, so the first hit is the left edge of the
        // text's fully white part. Antialiased edge pixels do not count.
        for (int x = band.left(); x <= band.right(); ++x) {
            if (containsColour(image, QRectF(x, band.top(), 1, band.height()), Qt::white)) return x;
        }
        return -1;
    }

    // Top of the first cue row and the vertical centre of an emphasised row's number pill.
    struct RowGeometry {
        double top = 0;
        double pillCentre = 0;
    };
    RowGeometry singleRow(const OverlayLayoutMetrics& m) {
        // The lower edge of the bottom region. Without a command line this is 1080 − 15 = 1065;
        // with one the inset is 0 and the reserve 87, giving 993.
        const double y0 = m.height - m.bottomInset - m.commandReserve;
        // A single row takes 72 pixels and the 2 pixels of spacing beneath it, so its top is at
        // 991 without the command line and at 919 with it.
        const double top = y0 - 1.5 * m.cueSize - 2;
        return {top, top + lineHeight(fonts.bold) / 2};
    }

    double qlabTopRowTop(const OverlayLayoutMetrics& m) {
        // The top-left block is three lines high: steps of 1.4 and 0.98 × the cue size, then the
        // height of the last, smaller line. The row starts 8 pixels under the box, which adds padY
        // above and below.
        const double blockHeight =
            1.4 * m.cueSize + 0.98 * m.cueSize + lineHeight(overlayMonospacedFont(0.7 * m.cueSize));
        return m.margin + 2 * m.padY + blockHeight + 8;
    }
};

TEST_F(OverlayRender, SingleListDrawsTheRunningCueAndTheBoxes) {
    const OverlaySnapshot s = fx::singleList();
    const QImage image = renderOverlay(s, W, H);
    keepArtifact(image, "single-list");
    const OverlayLayoutMetrics m = metricsFor(s, W, H);
    const RowGeometry row = singleRow(m);

    // Four pixels in is still inside the pill's left padding of 0.4 × 48 + 5 = 24.2, so the probe
    // meets plain fill and no digit.
    EXPECT_EQ(pixelAt(image, m.margin + 4, row.pillCentre), overlaycolors::runningCueRed) << "running: red pill";
    const double pillRight = m.margin + 2 * (0.4 * 48 + 5) + text.width("12", fonts.heavy);
    EXPECT_TRUE(containsColour(image, QRectF(pillRight + 0.3 * 48, row.top, 400, 48), Qt::white)) << "cue text";
    // Further right there must be no white, which shows that the first hit came from this row's
    // text and not from something spanning the frame.
    EXPECT_FALSE(containsColour(image, QRectF(pillRight + 0.3 * 48 + 450, row.top, 400, 48), Qt::white));

    // The top-left box at the margin, half opaque black; the text moved in by the padding.
    EXPECT_TRUE(colourNear(pixelAt(image, m.margin + m.padX / 2, m.margin + 40), Qt::black, 128, 1));
    EXPECT_TRUE(isTransparent(image, QRectF(0, 0, m.margin - 1, 200)));
    // The same snapshot without a background, so any difference between the two images comes from
    // the box and its padding.
    OverlaySnapshot bare = s;
    bare.overlayBackgroundOpacity = 0;
    const QImage unboxed = renderOverlay(bare, W, H);
    keepArtifact(unboxed, "single-list-no-background");
    // A point just after the show name, where only the box can leave a mark: half black with it,
    // nothing without it.
    const QPointF pastTheName(m.margin + m.padX + text.width("Hamlet", fonts.normal) + 12, m.margin + 30);
    EXPECT_TRUE(colourNear(pixelAt(image, pastTheName.x(), pastTheName.y()), Qt::black, 128, 1));
    EXPECT_TRUE(isTransparent(unboxed, QRectF(pastTheName, QSizeF(1, 1)))) << "no box";
    const QRect nameBand(0, static_cast<int>(m.margin + 10), 200, 30);
    // The box moves its text down as well as in, so the search band has to follow by padY.
    const int boxedX = leftmostWhite(image, nameBand.translated(0, static_cast<int>(m.padY)));
    const int unboxedX = leftmostWhite(unboxed, nameBand);
    ASSERT_GE(unboxedX, m.margin);
    EXPECT_LE(unboxedX, m.margin + 8) << "without a box the show name starts at the margin";
    // The horizontal shift must equal padX, 12.5. Whole pixel columns can only show this to within
    // one pixel.
    EXPECT_NEAR(boxedX - unboxedX, m.padX, 1.0);

    // The time of day, right-aligned at the margin.
    int rightmost = -1;
    // Walks inward from the right edge to the last white column. If none is found within 200
    // pixels the value stays −1, which passes the upper bound but fails the lower one.
    for (int x = W - 1; x > W - 200 && rightmost < 0; --x) {
        if (containsColour(image, QRectF(x, m.margin, 1, 48), Qt::white)) rightmost = x;
    }
    EXPECT_LE(rightmost, W - m.margin);
    EXPECT_GE(rightmost, W - m.margin - 10);
}

TEST_F(OverlayRender, SeveralListsSpaceTheirRowsAndColourTheirPills) {
    const OverlaySnapshot s = fx::severalLists();
    const QImage image = renderOverlay(s, W, H);
    keepArtifact(image, "several-lists");
    const OverlayLayoutMetrics m = metricsFor(s, W, H);
    // From here the three row tops are derived. y1 is where a single 72-pixel row would start, 993
    // with an inset of 15.
    const double y1 = m.height - m.bottomInset - 72;
    const double small = 48 * 0.66;
    // The rows and the gaps between them come to 72 + 95.04 + 9.6 + 1 = 177.64. The last row ends
    // 4 pixels above the region's lower edge, which puts the tops at 883.36, 964.96 and 1013.48.
    const double total = 72 + 2 * 72 * 0.66 + 0.2 * 48 + 1;
    const double top0 = y1 - (4 + total - 72);
    const double top1 = top0 + 72 + 0.2 * 48;
    const double top2 = top1 + 72 * 0.66 + 1;

    // Row 1: the list badge (black at 0.7 over the box at 0.5), then the number pill.
    const double rowCentre0 = top0 + lineHeight(fonts.bold) / 2;
    // Two layers of black leave 0.3 × 0.5 = 0.15 of the picture visible, so the alpha is 0.85 ×
    // 255, about 217.
    EXPECT_TRUE(colourNear(pixelAt(image, m.margin + 3, rowCentre0), Qt::black, 217, 2));
    // The badge is its text plus a padding of 24.2 on each side, and the number pill follows after
    // 0.7 × 48 = 33.6. Probing 2 pixels further lands in that pill's left padding.
    const double badgeRight = m.margin + text.width(" 1", fonts.bold) + 2 * (0.4 * 48 + 5) + 0.7 * 48;
    EXPECT_EQ(pixelAt(image, badgeRight + 2, rowCentre0), overlaycolors::runningCueRed);

    // Rows 2 and 3: one pill each holding "list/cue"; completed amber with black digits, else red.
    const QFont rowFont = overlayMonospacedFont(small);
    const double pillHeight = lineHeight(rowFont) + 0.24 * small;
    // The pill is taller than the text line by 0.24 × the row's size and shares its centre, so the
    // sum comes down to the middle of the line.
    const auto pillCentre = [&](double top) { return top + (lineHeight(rowFont) - pillHeight) / 2 + pillHeight / 2; };
    EXPECT_EQ(pixelAt(image, m.margin + 3, pillCentre(top1)), overlaycolors::completedCueAmber);
    // Only opaque black counts, so the half-transparent box behind the pill cannot satisfy this.
    EXPECT_TRUE(containsColour(image, QRectF(m.margin, top1, 100, lineHeight(rowFont)), Qt::black));
    EXPECT_EQ(pixelAt(image, m.margin + 3, pillCentre(top2)), overlaycolors::runningCueRed)
        << "99.9 % is still running";
    EXPECT_TRUE(containsColour(image, QRectF(m.margin, top2, 150, lineHeight(rowFont)), Qt::white));

    // Row 3's follow suffix (F5) in running red after its text.
    const double textX = m.margin + 2 * (0.4 * small + 5) + text.width("30/101", rowFont) + 0.3 * small;
    const double suffixX = textX + text.width("Chase ", rowFont);
    // The search starts after the number pill, which is red itself, and ends 2 pixels before the
    // suffix. The text between them must hold no red, so the hit in the next check can only come
    // from the suffix.
    EXPECT_FALSE(containsColour(image, QRectF(textX, top2, suffixX - textX - 2, lineHeight(rowFont)),
                                overlaycolors::runningCueRed));
    EXPECT_TRUE(containsColour(image, QRectF(suffixX, top2, 100, lineHeight(rowFont)), overlaycolors::runningCueRed));
}

// Premultiplied "over" of two colours, returned unpremultiplied with its alpha (0…255).
std::pair<QColor, int> over(const QColor& top, double topAlpha, const QColor& bottom, double bottomAlpha) {
    // What the top layer lets through is filled by the bottom one: 0.8 over 0.5 gives 0.8 + 0.5 ×
    // 0.2 = 0.9. At least one alpha must be above 0, as the channels are divided by this sum.
    const double a = topAlpha + bottomAlpha * (1 - topAlpha);
    const auto channel = [&](int t, int b) {
        // Dividing by the total alpha undoes the premultiplication, since pixelAt returns
        // unpremultiplied colour.
        return static_cast<int>(std::lround((t * topAlpha + b * bottomAlpha * (1 - topAlpha)) / a));
    };
    return {QColor(channel(top.red(), bottom.red()), channel(top.green(), bottom.green()),
                   channel(top.blue(), bottom.blue())),
            static_cast<int>(std::lround(a * 255))};
}

TEST_F(OverlayRender, BottomRegionScenePillRemoteImageAndConnectionText) {
    // A show file beginning "Sc:": the prefix in a dark-green pill, the box 0.8 × padY taller.
    OverlaySnapshot scene = fx::singleList();
    scene.eosShowFileName = QStringLiteral("Sc: 12 Opening");
    const QImage sceneImage = renderOverlay(scene, W, H);
    keepArtifact(sceneImage, "scene-pill");
    // The same show without the prefix serves as the counterpart for the box height here and for
    // the version line further down.
    const QImage plainImage = renderOverlay(fx::singleList(), W, H);
    const OverlayLayoutMetrics m = metricsFor(scene, W, H);
    const double y0 = m.height - m.bottomInset - m.commandReserve;
    const double p = fonts.small.pixelSize();
    const double showFileTop = y0 - m.cueBlockHeight - m.showFileStep;
    const double pillHeight = lineHeight(fonts.small) + 0.2 * p;
    // The pill starts 0.1 × p above the text line and is 0.2 × p taller than it. Two pixels in
    // from the margin lies in its padding, before the first letter.
    EXPECT_EQ(pixelAt(sceneImage, m.margin + 2, showFileTop - 0.1 * p + pillHeight / 2), overlaycolors::scenePillGreen);
    const double restX = m.margin + text.width("Sc:", fonts.small) + 0.64 * p + 0.2 * p;
    EXPECT_TRUE(containsColour(sceneImage, QRectF(restX, showFileTop, 200, lineHeight(fonts.small)), Qt::white));
    // The box top when there is no pill. With one it rises by 0.8 × 6.25 = 5 pixels, so a probe
    // 2.5 pixels above this line is inside the taller box and outside the plain one.
    const double plainBoxTop = y0 - (m.showFileStep + m.cueBlockHeight) - m.padY;
    EXPECT_TRUE(colourNear(pixelAt(sceneImage, m.margin + 100, plainBoxTop - 2.5), Qt::black, 128, 1));
    EXPECT_TRUE(isTransparent(plainImage, QRectF(m.margin + 100, plainBoxTop - 2.5, 1, 1)));
    EXPECT_TRUE(colourNear(pixelAt(plainImage, m.margin + 100, plainBoxTop + 2), Qt::black, 128, 1));

    // A remote overlay image of 300 × 100 is drawn 150 × 50 in the corner, in place of the version.
    OverlaySnapshot remote = fx::singleList();
    QImage logo(300, 100, QImage::Format_ARGB32_Premultiplied);
    logo.fill(QColor(30, 160, 90));
    remote.remoteOverlayImage = logo;
    const QImage remoteImage = renderOverlay(remote, W, H);
    keepArtifact(remoteImage, "remote-image");
    const double y2 = y0 - 0.5 * m.baseSize;
    // The right edge is 5 pixels inside the margin, so the picture spans x 1750 to 1900. Its lower
    // edge is 7 pixels above y2, which is 1065 − 24 = 1041, so it runs from 984 to 1034.
    const QRectF target(W - m.margin - 5 - 150, y2 + 3 - 10 - 50, 150, 50);
    EXPECT_EQ(pixelAt(remoteImage, target.center().x(), target.center().y()), QColor(30, 160, 90));
    EXPECT_EQ(pixelAt(remoteImage, target.left() + 1, target.top() + 1), QColor(30, 160, 90));
    // A strip left of the picture that the wider version text would reach. The plain image must
    // have ink there, or the emptiness of the remote one would prove nothing.
    EXPECT_TRUE(isTransparent(remoteImage, QRectF(target.left() - 60, target.top() - 20, 54, 80))) << "no version";
    EXPECT_FALSE(isTransparent(plainImage, QRectF(target.left() - 60, target.top() - 20, 54, 80))) << "the version";

    // The version line is right-aligned 5 pixels inside the right margin, its
    // top versionLift above y2 plus the image lift. It is the only thing in the
    // lower right quarter: its ink (with the text shadow's few pixels) bounds it.
    const QFont versionFont = overlayMonospacedFont(m.versionSize);
    // Both lines end at the same right edge, so the longer one sets the left edge of the ink.
    const double versionWidth = std::max(text.width(QStringLiteral("Tolvek macOS"), versionFont),
                                         text.width(QStringLiteral("BETA 1.4"), versionFont));
    const double versionRight = W - m.margin - 5;
    const double versionTop = y2 - m.versionLift + 3;
    const QRect version = opaqueBounds(plainImage, QRect(W / 2, H / 2, W / 2, H / 2));
    ASSERT_FALSE(version.isEmpty());
    // QRect::right() is the last inked column, so one is added to get the edge.
    EXPECT_NEAR(version.right() + 1, versionRight, 5) << "right edge";
    EXPECT_NEAR(version.left(), versionRight - versionWidth, 5) << "left edge";
    EXPECT_GE(version.top(), versionTop - 4);
    // Glyphs start somewhat below the top of their line, so the first ink may lie up to half a
    // line lower.
    EXPECT_LE(version.top(), versionTop + 0.5 * lineHeight(versionFont));
    EXPECT_LE(version.bottom(), versionTop + 2 * lineHeight(versionFont) + 4) << "two lines";

    // Disconnected: the connection text replaces the rows, and the box fits it.
    OverlaySnapshot offline = fx::singleList();
    offline.connectionText = QStringLiteral("No Connection to Eos");
    offline.eosCueTextColor = QColor(230, 60, 60);
    const QImage offlineImage = renderOverlay(offline, W, H);
    keepArtifact(offlineImage, "connection-text");
    // The rows are the same as in the scene snapshot, so its metrics tell where the red pill would
    // be if the rows were still drawn.
    const RowGeometry row = singleRow(m);
    const double y1 = y0 - 1.5 * m.cueSize;
    EXPECT_NE(pixelAt(offlineImage, m.margin + 4, row.pillCentre), overlaycolors::runningCueRed);
    EXPECT_TRUE(containsColour(offlineImage, QRectF(m.margin, y1, 700, 48), QColor(230, 60, 60)));
    // The box ends padX after the connection text. The probes 2 pixels inside and 1 pixel outside
    // pin that edge down, so a box still sized for the cue rows would be noticed.
    const double boxRight = m.margin + text.width("No Connection to Eos", fonts.bold) + m.padX;
    EXPECT_TRUE(colourNear(pixelAt(offlineImage, boxRight - 2, y1 + 5), Qt::black, 128, 1));
    EXPECT_TRUE(isTransparent(offlineImage, QRectF(boxRight + 1, y1 - 40, 60, 40)));
}

TEST_F(OverlayRender, QLabPillsInARowUnderTheTopLeftBlock) {
    const OverlaySnapshot s = fx::qlabPills(QLabDisplayMode::topHorizontal);
    const QImage image = renderOverlay(s, W, H);
    keepArtifact(image, "qlab-top");
    const OverlayLayoutMetrics m = metricsFor(s, W, H);
    const QFont& font = fonts.marker;
    const double u = font.pixelSize() / 16.0;
    const double gap = 0.5 * font.pixelSize();
    // The row starts left of the margin by the box padding: 15 − 12.5 = 2.5.
    const double x0 = m.margin - m.padX;
    const double top = qlabTopRowTop(m);
    const double height = qlabPillHeight(font, text);
    // 1.25 × the pixel size is 20u of vertical padding, shared between the space above and below
    // the text.
    EXPECT_NEAR(height, 1.25 * font.pixelSize() + lineHeight(font), 1e-9);
    const auto width = [&](int i) {
        return qlabPillWidth(s.qlabCueMarkers[i], font, QLabTimerMode::qlabTimerShowRemaining, text);
    };
    const double band = top + 2 * u + 3;  // inside the outline, above the text and its shadow

    // Pill 1 at 50 %: the left half filled (fill at 0.8 over the background at 0.5), the right half not.
    const auto [filled, filledAlpha] = over(fx::qlabFill, 0.8, fx::qlabBackground, 0.5);
    EXPECT_TRUE(colourNear(pixelAt(image, x0 + width(0) * 0.25, band), filled, filledAlpha, 3));
    EXPECT_TRUE(colourNear(pixelAt(image, x0 + width(0) * 0.75, band), fx::qlabBackground, 128, 2));
    // The fill ends at exactly half the width.
    EXPECT_TRUE(colourNear(pixelAt(image, x0 + width(0) / 2 - 1.5, band), filled, filledAlpha, 3));
    // With the probe 1.5 pixels before the middle this brackets the end of the fill to a 3-pixel
    // span.
    EXPECT_TRUE(colourNear(pixelAt(image, x0 + width(0) / 2 + 1.5, band), fx::qlabBackground, 128, 2));
    // The gap, then pill 2; pill 3 with its own background.
    EXPECT_TRUE(isTransparent(image, QRectF(x0 + width(0) + 3, top + 4, gap - 6, height - 8)));
    // Each pill starts where the one before it ends plus the gap, so an error in any width would
    // move this probe as well.
    const double x2 = x0 + width(0) + gap + width(1) + gap;
    EXPECT_TRUE(colourNear(pixelAt(image, x2 + width(2) * 0.9, band), QColor(90, 10, 10), 128, 2));
    EXPECT_TRUE(isTransparent(image, QRectF(x2 + width(2) + 3, top - 3, 200, height + 6)));
}

TEST_F(OverlayRender, QLabPillBackgroundsAreAtLeastTwentyPercentOpaque) {
    OverlaySnapshot s = fx::qlabPills(QLabDisplayMode::topHorizontal);
    s.overlayBackgroundOpacity = 0.1;
    const QImage image = renderOverlay(s, W, H);
    const OverlayLayoutMetrics m = metricsFor(s, W, H);
    const QFont& font = fonts.marker;
    const double w = qlabPillWidth(s.qlabCueMarkers[0], font, s.qlabTimerMode, text);
    const double band = qlabTopRowTop(m) + 2 * font.pixelSize() / 16.0 + 3;
    // An opacity of 0.1 would give an alpha of about 26; the lower limit of 0.2 gives 0.2 × 255 =
    // 51. The probe at three quarters of the width lies past the fill, which ends at half.
    EXPECT_TRUE(colourNear(pixelAt(image, m.margin - m.padX + 0.75 * w, band), fx::qlabBackground, 51, 2));
}

TEST_F(OverlayRender, QLabPillsAboveTheBottomRegionInARowAndInAColumn) {
    const QFont& font = fonts.marker;
    const double u = font.pixelSize() / 16.0;
    const double gap = 0.5 * font.pixelSize();
    const double height = qlabPillHeight(font, text);

    const OverlaySnapshot row = fx::qlabPills(QLabDisplayMode::bottomHorizontal);
    const QImage rowImage = renderOverlay(row, W, H);
    keepArtifact(rowImage, "qlab-bottom");
    const OverlayLayoutMetrics m = metricsFor(row, W, H);
    // Stacked upwards from the frame's lower edge: the inset, the cue block, the show file line,
    // the box's padding, then the gap and the pill itself. No command line is shown here, so there
    // is no reserve to subtract.
    const double rowY = m.height - m.bottomInset - m.cueBlockHeight - m.showFileStep - m.padY - height - gap;
    // Checks the painter's own helper against the formula, as a later test relies on that helper
    // for its positions.
    EXPECT_NEAR(qlabBottomRowY(row, m, font, text), rowY, 1e-9);
    const double x0 = m.margin - m.padX;
    const double w0 = qlabPillWidth(row.qlabCueMarkers[0], font, row.qlabTimerMode, text);
    const double w2 = qlabPillWidth(row.qlabCueMarkers[2], font, row.qlabTimerMode, text);
    EXPECT_TRUE(colourNear(pixelAt(rowImage, x0 + w0 * 0.75, rowY + 2 * u + 3), fx::qlabBackground, 128, 2));
    EXPECT_TRUE(isTransparent(rowImage, QRectF(x0, rowY - 40, 600, 30))) << "nothing above the row";

    // The column: the last marker on top, the first at the bottom, whose top is the row's.
    const OverlaySnapshot column = fx::qlabPills(QLabDisplayMode::bottomVertical);
    const QImage columnImage = renderOverlay(column, W, H);
    keepArtifact(columnImage, "qlab-column");
    // Three pills and two gaps end where the single row ends, which puts the top pill two steps of
    // height + gap above rowY.
    const double firstTop = rowY + height - (3 * height + 2 * gap);
    // The third marker is the one with its own background, so finding that colour here and the
    // first marker's background at rowY proves the order from bottom to top.
    EXPECT_TRUE(colourNear(pixelAt(columnImage, x0 + w2 * 0.9, firstTop + 2 * u + 3), QColor(90, 10, 10), 128, 2));
    EXPECT_TRUE(colourNear(pixelAt(columnImage, x0 + w0 * 0.75, rowY + 2 * u + 3), fx::qlabBackground, 128, 2));
    EXPECT_TRUE(isTransparent(columnImage, QRectF(x0, firstTop - 30, 600, 25))) << "nothing above the column";
    // The strip keeps 3 pixels away from both pills, so their antialiased edges do not count.
    EXPECT_TRUE(isTransparent(columnImage, QRectF(x0 + 4, firstTop + height + 3, 300, gap - 6))) << "gap";
}

TEST_F(OverlayRender, APausedPillIsDrawnAtSeventyPercent) {
    const OverlaySnapshot paused = fx::pausedPill();
    const QImage image = renderOverlay(paused, W, H);
    keepArtifact(image, "qlab-paused");
    const OverlayLayoutMetrics m = metricsFor(paused, W, H);
    const QFont& font = fonts.marker;
    const double u = font.pixelSize() / 16.0;
    const double top = qlabTopRowTop(m);
    const double height = qlabPillHeight(font, text);
    const double x0 = m.margin - m.padX;
    const double w = qlabPillWidth(paused.qlabCueMarkers[0], font, paused.qlabTimerMode, text);
    // The opacity of the pill multiplies what is drawn in it: the half-opaque background drops to
    // 0.5 × 0.7 × 255, about 89, and the opaque outline to 0.7 × 255, about 178.
    EXPECT_TRUE(colourNear(pixelAt(image, x0 + 0.75 * w, top + 2 * u + 3), fx::qlabBackground, 89, 2));
    EXPECT_TRUE(colourNear(pixelAt(image, x0 + 0.5, top + height / 2), fx::qlabOutline, 178, 3)) << "outline";
    // The pause icon sits just before the time.
    const double timeX = x0 + w - 16 * u - text.width("5.00", font);
    const QSizeF icon = pauseIcon(font, Qt::white)->size;
    EXPECT_FALSE(isTransparent(image, QRectF(timeX - 4 * u - icon.width(), top + height / 2 - 2, icon.width(), 4)));

    OverlaySnapshot running = paused;
    running.qlabCueMarkers[0].isPaused = false;
    const QImage runningImage = renderOverlay(running, W, H);
    const double runningWidth = qlabPillWidth(running.qlabCueMarkers[0], font, running.qlabTimerMode, text);
    // Pausing widens the pill by exactly the icon and its 4u gap, so positions in the running
    // image must be computed from the running width.
    EXPECT_NEAR(w - runningWidth, icon.width() + 4 * u, 1e-9);
    EXPECT_TRUE(
        colourNear(pixelAt(runningImage, x0 + 0.75 * runningWidth, top + 2 * u + 3), fx::qlabBackground, 128, 2));
    EXPECT_TRUE(colourNear(pixelAt(runningImage, x0 + 0.5, top + height / 2), fx::qlabOutline, 255, 1));
}

TEST_F(OverlayRender, TooWideContentIsCutInsideTheMargins) {
    constexpr int w = 1280;
    constexpr int h = 720;
    const OverlaySnapshot s = fx::truncation();
    const QImage image = renderOverlay(s, w, h);
    keepArtifact(image, "truncation");
    const OverlayLayoutMetrics m = metricsFor(s, w, h);
    // The fixture's fonts belong to a 1080-line frame. At 720 lines the sizes shrink to two
    // thirds, so this test needs fonts of its own.
    const FontCache small(FontCache::pointSize(h, OverlayFontScalePreset::standard));
    const QFont& font = small.marker;
    const double gap = 0.5 * font.pixelSize();
    const double height = qlabPillHeight(font, text);
    const double rowY = qlabBottomRowY(s, m, font, text);
    const double barTop = h - m.commandBarHeight;

    // Nothing reaches past the right margin (text shadows may spill 4 pixels).
    EXPECT_TRUE(isTransparent(image, QRectF(w - m.margin + 5, rowY - 2, m.margin - 5, barTop - rowY + 1)));

    // The first two pills share the room equally, cut; the last is whole and ends at the margin.
    const double x0 = m.margin - m.padX;
    // The room runs from the row's start, left of the margin by padX, to the right margin.
    const double available = w - x0 - m.margin;
    const double last = qlabPillWidth(s.qlabCueMarkers[2], font, s.qlabTimerMode, text);
    // What remains after the whole last pill and the two gaps is halved between the first two.
    const double shared = (available - last - 2 * gap) / 2;
    // If the last pill filled the room, the shares would be zero or less and the probes below
    // would have no meaning, so the test stops here.
    ASSERT_GT(shared, 0);
    for (int i = 0; i < 2; ++i) {
        const double right = x0 + (i + 1) * shared + i * gap;
        // Ink within the last 6 pixels of the pill and none from 2 pixels after it fix its right
        // edge where the shared width puts it.
        EXPECT_FALSE(isTransparent(image, QRectF(right - 6, rowY + 4, 4, height - 8))) << "pill " << i;
        EXPECT_TRUE(isTransparent(image, QRectF(right + 2, rowY + 2, gap - 4, height - 4))) << "gap " << i;
    }
    const double lastRight = x0 + 2 * shared + 2 * gap + last;
    // Two shares, two gaps and the last pill add up to the available room, so the row ends on the
    // margin.
    EXPECT_NEAR(lastRight, w - m.margin, 1e-6);

    // A cut label ends in "…", drawn right-aligned at the end of the label's
    // room: the room ends where the time's part begins (16u, the time, 16u).
    const double u = font.pixelSize() / 16.0;
    const double ellipsisWidth = text.width(QStringLiteral("\u2026"), font);
    const double textTop = rowY + (height - lineHeight(font)) / 2;
    for (int i = 0; i < 2; ++i) {
        const double right = x0 + (i + 1) * shared + i * gap;
        // The time's part keeps its full width when a pill is cut, so only the label's room
        // shrinks.
        const double roomEnd = right - (16 * u + text.width(QStringLiteral("5.00"), font) + 16 * u);
        const QRectF ellipsis(roomEnd - ellipsisWidth + 1, textTop, ellipsisWidth - 1, lineHeight(font));
        // The tolerance of 40 accepts pixels that are nearly white, such as the softened edges of
        // small dots.
        EXPECT_TRUE(containsColour(image, ellipsis, Qt::white, 40)) << "the ellipsis of pill " << i;
        // The label itself is clipped before it: nothing white between the
        // ellipsis and the time.
        EXPECT_FALSE(containsColour(image, QRectF(roomEnd + 1, textTop, 16 * u - 2, lineHeight(font)), Qt::white, 40))
            << "pill " << i;
    }

    // The command line keeps to its rectangle; the bar behind it spans the frame.
    const QRect bar(0, static_cast<int>(std::ceil(barTop)), w, static_cast<int>(m.commandBarHeight) - 1);
    int textRight = -1;
    for (int x = w - 1; x >= 0 && textRight < 0; --x) {
        for (int y = bar.top(); y <= bar.bottom(); ++y) {
            // The last column of the same row holds only the bar, so any pixel that differs from
            // it belongs to the text or its shadow.
            if (image.pixel(x, y) != image.pixel(w - 1, y)) {
                textRight = x;
                break;
            }
        }
    }
    // The line must be long enough to reach past the middle, otherwise staying inside the margin
    // would show nothing about cutting. The 4 extra pixels leave room for the shadow.
    EXPECT_GT(textRight, w / 2);
    EXPECT_LE(textRight, w - m.margin + 4);
}

// A line of text with the colours expected up to its second colon and after it. The absent colour
// belongs to another mode and must not occur anywhere in the bar.
struct CommandCase {
    const char* name;
    const char* line;
    QColor primary;
    QColor secondary;
    QColor absent;
};

TEST_F(OverlayRender, CommandLineColoursFollowItsMode) {
    const CommandCase cases[] = {
        {"command-live", "LIVE: Cue 5 : Chan 1 At Full #", overlaycolors::commandLivePrimary,
         overlaycolors::commandLiveSecondary, overlaycolors::commandBlindPrimary},
        {"command-blind", "BLIND: Cue 5 : Chan 1 At Full", overlaycolors::commandBlindPrimary,
         overlaycolors::commandBlindSecondary, overlaycolors::commandLivePrimary},
        {"command-error", "LIVE: Cue 5 : Error: Bad Channel", overlaycolors::commandLivePrimary,
         overlaycolors::commandError, overlaycolors::commandLiveSecondary},
        {"command-other", "Cue 5 : Chan 1 : At Full", Qt::white, Qt::white, overlaycolors::commandLivePrimary},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const OverlaySnapshot s = fx::commandLine(QString::fromUtf8(c.line));
        const QImage image = renderOverlay(s, W, H);
        keepArtifact(image, c.name);
        const OverlayLayoutMetrics m = metricsFor(s, W, H);
        const QFont font = overlayMonospacedFont(m.commandSize, QFont::Bold);
        const double barTop = H - m.commandBarHeight;
        const QString line = QString::fromUtf8(c.line);
        // The colour changes after the second colon. In \"LIVE: Cue 5 : Chan 1 At Full #\" it is
        // at index 12, so the first 13 characters belong to the primary part. Every line in the
        // table has two colons.
        const qsizetype secondColon = line.indexOf(u':', line.indexOf(u':') + 1);
        const double primaryWidth = text.width(line.left(secondColon + 1), font);
        const QRectF primary(m.margin, barTop + 1, primaryWidth, lineHeight(font));
        const QRectF secondary(m.margin + primaryWidth, barTop + 1, W / 2.0, lineHeight(font));
        EXPECT_TRUE(containsColour(image, primary, c.primary));
        EXPECT_TRUE(containsColour(image, secondary, c.secondary));
        // Catches a line drawn in the wrong mode even if the expected colours also turn up
        // somewhere in it.
        EXPECT_FALSE(containsColour(image, QRectF(0, barTop, W, m.commandBarHeight), c.absent, 1));
        // The corner lies beyond the end of the text, so only the bar is seen: 0.8 × 255 = 204.
        EXPECT_TRUE(colourNear(pixelAt(image, W - 3, H - 3), Qt::black, 204, 1)) << "the bar, black at 0.8";
        // With the command line shown the bottom region sits on the bar: no inset, the bar's height reserved.
        EXPECT_DOUBLE_EQ(m.bottomInset, 0);
        const RowGeometry row = singleRow(m);
        EXPECT_EQ(pixelAt(image, m.margin + 4, row.pillCentre), overlaycolors::runningCueRed);
    }
}

TEST_F(OverlayRender, FullShowMarkersTimecodeAndElapsedTime) {
    const OverlaySnapshot s = fx::fullShow(0);
    const QImage image = renderOverlay(s, W, H);
    keepArtifact(image, "full-show");
    const OverlayLayoutMetrics m = metricsFor(s, W, H);

    // Marker pills from the margin, 8 pixels apart, in their colours; dark text on amber and orange.
    const QFont& font = fonts.marker;
    const double pt = font.pixelSize();
    const double rowTop = qlabTopRowTop(m);
    double x = m.margin;
    for (int i = 0; i < 5; ++i) {
        const OverlayMarker& marker = s.markers[i];
        // Half of the 1.5 × pt padding is on each side of the text, which keeps the probe 3 pixels
        // in clear of the letters.
        const double pillWidth = text.width(marker.text, font) + 1.5 * pt;
        SCOPED_TRACE(marker.text.toStdString());
        EXPECT_EQ(pixelAt(image, x + 3, rowTop + 0.9 * pt), marker.color->uiColor());
        const bool dark = *marker.color == MarkerColor::amber || *marker.color == MarkerColor::o;
        // Compares in both directions: dark text must appear on the two light colours and must be
        // missing on all the others.
        EXPECT_EQ(containsColour(image, QRectF(x, rowTop, pillWidth, 1.8 * pt), overlaycolors::markerTextDark), dark);
        x += pillWidth + 8;
    }
    // The QLab row drops below recent markers by 2 × the marker size.
    EXPECT_TRUE(isTransparent(image, QRectF(m.margin + 2, rowTop + 1.8 * pt + 1, 300, 0.2 * pt - 4)));
    // A marker pill is 1.8 × pt high and 0.2 × pt stays free below it, so the pills of the next
    // row begin 2 × pt under rowTop.
    EXPECT_FALSE(isTransparent(image, QRectF(m.margin + 2, rowTop + 2 * pt + 4, 300, 2)));

    // Top-right lines: timecode green, stopwatch amber, cue elapsed time on the fourth line.
    const QRectF line2(W - 700, m.margin + m.infoLineStep, 700 - m.margin, 48);
    const QRectF line3(W - 700, m.margin + 2 * m.infoLineStep, 700 - m.margin, 48);
    const QRectF line4(W - 500, m.margin + 3 * m.infoLineStep + 4, 500 - m.margin, 24);
    EXPECT_TRUE(containsColour(image, line2, overlaycolors::networkTimecodeGreen));
    EXPECT_TRUE(containsColour(image, line3, overlaycolors::stopwatchAmber));
    EXPECT_TRUE(containsColour(image, line4, Qt::white));

    OverlaySnapshot stale = s;
    stale.eosNetTimeCodeStale = true;
    stale.isConnectedToEos = false;
    const QImage staleImage = renderOverlay(stale, W, H);
    keepArtifact(staleImage, "full-show-stale-disconnected");
    // The probe accepts opaque pixels only, so it shows that the text has become translucent, not
    // that it is gone. The loop below looks for what is left of it.
    EXPECT_FALSE(containsColour(staleImage, line2, overlaycolors::networkTimecodeGreen, 3)) << "no opaque green";
    EXPECT_TRUE(containsColour(staleImage, line3, overlaycolors::stopwatchAmber)) << "later lines keep their place";
    // The stale text at 0.4 over its shadow at 0.4 over the box at 0.5: never more than
    // 1 − (1 − 0.64) × 0.5 opaque, where the fresh text is opaque.
    int strongest = 0;
    bool green = false;
    for (int y = static_cast<int>(line2.top()); y < line2.bottom(); ++y) {
        for (int px = static_cast<int>(line2.left()); px < line2.right(); ++px) {
            const QColor c = pixelAt(staleImage, px, y);
            strongest = std::max(strongest, c.alpha());
            // Counts a pixel as green when it is clearly visible and its green exceeds its red by
            // more than 60, as the exact colour is lost in mixing with the shadow and the box.
            green = green || (c.alpha() > 80 && c.green() > c.red() + 60);
        }
    }
    EXPECT_TRUE(green) << "the stale timecode keeps its line";
    EXPECT_GT(strongest, 90);
    // Text and shadow together give 1 − 0.6 × 0.6 = 0.64, and over the box 1 − 0.36 × 0.5 = 0.82,
    // which is about 209 of 255. The bound leaves 3 for rounding.
    EXPECT_LE(strongest, 212);
    EXPECT_TRUE(isTransparent(staleImage, line4.adjusted(0, 30, 0, 30))) << "no elapsed line while disconnected";
}

TEST_F(OverlayRender, FullShowAtTheOtherRecordingSizes) {
    for (const QSize size : {QSize(1280, 720), QSize(3840, 2160)}) {
        SCOPED_TRACE(size.height());
        const OverlaySnapshot s = fx::fullShow(0);
        const QImage image = renderOverlay(s, size.width(), size.height());
        keepArtifact(image, QStringLiteral("full-show-%1p").arg(size.height()));
        const OverlayLayoutMetrics m = metricsFor(s, size.width(), size.height());
        // Fonts for this frame height, since the fixture's own are fixed to 1080 lines.
        const FontCache sized(FontCache::pointSize(size.height(), OverlayFontScalePreset::standard));
        const double pt = sized.marker.pixelSize();
        // The same sum as for the 1080-line frame, with a cue size of 32 at 720 lines and 96 at
        // 2160. This shows that the block scales with the frame while the 8 pixels under it stay
        // fixed.
        const double blockHeight =
            1.4 * m.cueSize + 0.98 * m.cueSize + text.lineHeight(overlayMonospacedFont(0.7 * m.cueSize));
        const double rowTop = m.margin + 2 * m.padY + blockHeight + 8;
        EXPECT_EQ(pixelAt(image, m.margin + 3, rowTop + 0.9 * pt), s.markers[0].color->uiColor());
        EXPECT_TRUE(containsColour(
            image, QRectF(size.width() / 2.0, m.margin + m.infoLineStep, size.width() / 2.0 - m.margin, m.infoSize),
            overlaycolors::networkTimecodeGreen));
        EXPECT_TRUE(colourNear(pixelAt(image, size.width() - 3, size.height() - 3), Qt::black, 204, 1));
    }
}

TEST_F(OverlayRender, FullFramePainterGrowsTheBoxOutwardAroundTextAtTheMargin) {
    const OverlaySnapshot s = fx::singleList();
    const QList<OverlayCueRow> rows = makeOverlayRows(s);
    const OverlayLayoutMetrics m = metricsFor(s, W, H);
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it must be cleared before something translucent is
    // drawn over it.
    image.fill(Qt::transparent);
    drawOverlay(image, s, m, rows, overlayListSpacing(s), fonts, ConnectionTextUse::allowed, 3, fx::fixtureNow());
    keepArtifact(image, "full-frame-painter");
    // The box starts at 15 − 12.5 = 2.5, left of the margin, and the probe at 5.5 lies in that
    // outer part.
    EXPECT_TRUE(colourNear(pixelAt(image, m.margin - m.padX + 3, m.margin + 30), Qt::black, 128, 1));
    const int nameX = leftmostWhite(image, QRect(0, static_cast<int>(m.margin + 10), 200, 30));
    // The text stays at the margin despite the box, unlike in the cached rendering, where the box
    // starts at the margin and pushes its text in by padX.
    EXPECT_GE(nameX, m.margin);
    EXPECT_LE(nameX, m.margin + 8);
    EXPECT_EQ(pixelAt(image, m.margin + 4, singleRow(m).pillCentre), overlaycolors::runningCueRed);
}

TEST_F(OverlayRender, StillImageCoversTheCanvasWithTheBaseAndNeverShowsTheConnectionText) {
    // A 4032 × 3024 photo: red in the rows cut off at the top, green in those cut off at the bottom.
    QImage photo(4032, 3024, QImage::Format_RGB32);
    photo.fill(QColor(20, 40, 200));
    // Scaling by 1920 / 4032 makes the photo 1440 pixels high, 360 more than the frame. Centred,
    // 180 are cut off at each end, which are 180 × 4032 / 1920 = 378 rows of the photo.
    QPainter(&photo).fillRect(0, 0, 4032, 378, Qt::red);
    QPainter(&photo).fillRect(0, 3024 - 378, 4032, 378, Qt::green);
    OverlaySnapshot s = fx::singleList();
    // Text and state are those of a lost connection, the case in which the cached rendering
    // replaces the cue rows by the text. The still image has to keep the rows.
    s.connectionText = QStringLiteral("No Connection to Eos");
    s.isConnectedToEos = false;
    const QImage still = renderSnapshotImage(photo, s, fx::fixtureNow());
    keepArtifact(still, "still-image");
    ASSERT_EQ(still.size(), QSize(1920, 1080));
    EXPECT_TRUE(colourNear(pixelAt(still, 960, 4), QColor(20, 40, 200), 255, 3)) << "scaled by 1920/4032, centred";
    // Near both edges the middle colour must show. Red or green here would mean that the photo is
    // not centred or is scaled by another factor.
    EXPECT_TRUE(colourNear(pixelAt(still, 960, 1075), QColor(20, 40, 200), 255, 3));

    // Laid out with unit 1: margin 30; the cue rows stay although the console is disconnected.
    const OverlayLayoutMetrics m = makeOverlayLayoutMetrics(1920, 1080, s.overlayFontScalePreset, 1.0, false,
                                                            makeOverlayRows(s), false, OverlayUnitRule{1.0});
    // Twice the margin of the 1080-line video frame, where the unit is 0.5. The pill probe below
    // depends on it.
    EXPECT_DOUBLE_EQ(m.margin, 30);
    EXPECT_EQ(pixelAt(still, m.margin + 4, singleRow(m).pillCentre), overlaycolors::runningCueRed);

    // With the command line shown the rows rise by the bar's height.
    OverlaySnapshot command = s;
    command.eosCommandLineShow = true;
    command.eosCommandLineText = QStringLiteral("LIVE: Cue 5 : Chan 1 #");
    const QImage withBar = renderSnapshotImage(photo, command, fx::fixtureNow());
    keepArtifact(withBar, "still-image-command-line");
    const OverlayLayoutMetrics mc = makeOverlayLayoutMetrics(1920, 1080, s.overlayFontScalePreset, 1.0, true,
                                                             makeOverlayRows(command), false, OverlayUnitRule{1.0});
    // The bar keeps its 72 pixels, as it follows the font size, while the margin added to it
    // follows the unit and is now 30.
    EXPECT_DOUBLE_EQ(mc.commandReserve, 72 + 30);
    // singleRow subtracts the reserve, so the same probe finds the pill at its raised place.
    EXPECT_EQ(pixelAt(withBar, mc.margin + 4, singleRow(mc).pillCentre), overlaycolors::runningCueRed);
}

}  // namespace
