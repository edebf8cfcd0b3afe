// The status panel, checked by pixel probes at the places the layout fixes:
// REC pill, stopwatch, marker chips (order, colours, cut-off), the feature
// squares and padlock, the battery and the show number. Every picture is kept
// under <build>/artifacts/rtsp for review.

#include "rtsp/StatusMimicView.h"

#include "model/OverlayFonts.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace tolvek::rtsp {
namespace {

// Falls back to the temporary folder when the build folder is unknown. mkpath creates missing
// parents and accepts a folder that already exists, so each render can call this.
QString artifactsFolder() {
    const QString build = tolvek::test::binaryDir();
    const QString folder = build.isEmpty() ? QDir::tempPath() + "/tolvek-artifacts/rtsp" : build + "/artifacts/rtsp";
    QDir().mkpath(folder);
    return folder;
}

// The common starting point: not recording, no markers, palette set. Tests change single fields on
// their own copy and compare against the colours held in the view, so the palette has to be
// applied before any probe.
StatusMimicView baseView() {
    StatusMimicView v;
    v.recordingDuration = "00:12:34";
    v.stopwatchTime = 3725.9;
    v.stopwatchVisible = true;
    v.applyStandardPalette();
    return v;
}

// Draws one picture at the fixed 640 x 480 size that the probe coordinates assume. The fill is
// needed because a new QImage holds uninitialised memory. The picture is saved before any check,
// so a failing test leaves it behind; using a name twice overwrites the first picture.
QImage render(const StatusMimicView& view, const char* name, double t = 0) {
    QImage image(640, 480, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    view.render(image, t);
    image.save(artifactsFolder() + "/" + name + ".png");
    return image;
}

// Compares red, green and blue separately, each within the tolerance inclusive; alpha is ignored.
bool near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether any pixel of the rectangle is close to the colour.
bool anyPixel(const QImage& image, const QRect& rect, QColor color, int tolerance = 12) {
    // QRect's right() and bottom() are the last pixels inside the rectangle, hence <=. The
    // rectangle must lie within the image, as pixelColor has no valid colour to return outside it.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (near(image.pixelColor(x, y), color, tolerance)) return true;
    return false;
}

// Each call gives a new id. Without a colour, the chip's colours are chosen from the marker's
// type.
Marker marker(const QString& text, MarkerType type, std::optional<MarkerColor> color = std::nullopt) {
    Marker m;
    m.id = QUuid::createUuid();
    m.text = text;
    m.type = type;
    m.color = color;
    return m;
}

TEST(StatusPanelTest, RecordingPillAndStopwatch) {
    StatusMimicView view = baseView();
    view.isRecording = true;
    const QImage recording = render(view, "recording");
    EXPECT_TRUE(near(recording.pixelColor(40, 72), recordingPillRed()));      // left end of the capsule
    EXPECT_TRUE(anyPixel(recording, QRect(60, 50, 200, 40), Qt::white, 30));  // its text
    EXPECT_TRUE(anyPixel(recording, QRect(420, 50, 190, 40), view.stopwatchColor, 20));

    view.isRecording = false;
    const QImage idle = render(view, "not-recording");
    EXPECT_FALSE(near(idle.pixelColor(40, 72), recordingPillRed()));
    // A single probe could miss a pill that moved, so the whole corner is searched for its red.
    EXPECT_FALSE(anyPixel(idle, QRect(24, 24, 300, 96), recordingPillRed()));
    EXPECT_TRUE(anyPixel(idle, QRect(420, 50, 190, 40), view.stopwatchColor, 20));  // still right-aligned

    // Hidden here means dimmed: the check is only that the full stopwatch colour is gone from the
    // same rectangle.
    view.stopwatchVisible = false;
    const QImage dimmed = render(view, "stopwatch-dimmed");
    EXPECT_FALSE(anyPixel(dimmed, QRect(420, 50, 190, 40), view.stopwatchColor, 20));
}

TEST(StatusPanelTest, MarkerChipsNewestFirstWithTheirColours) {
    StatusMimicView view = baseView();
    // The list runs from oldest to newest, the reverse of the order in which the chips are drawn.
    view.markers = {marker("A", MarkerType::osc), marker("B", MarkerType::touch),
                    marker("C", MarkerType::osc, MarkerColor::amber)};
    const QImage image = render(view, "markers");
    // First chip (top left) is the newest, "C", amber with dark text.
    EXPECT_TRUE(near(image.pixelColor(52, 182), MarkerColor(MarkerColor::amber).color(), 4));
    EXPECT_TRUE(anyPixel(image, QRect(60, 168, 20, 30), QColor(30, 30, 30), 10));
    // A chip is as wide as its text plus 24, with a gap of 24 to the next, and the row starts at x
    // = 48. The font is monospaced, so the width of "C" serves for "B" and "A" as well. The extra
    // 4 puts the probe just inside the chip's left edge, clear of the text.
    const double chipWidth = QFontMetricsF(overlayMonospacedFont(24, QFont::Bold)).horizontalAdvance("C") + 24;
    const int second = static_cast<int>(48 + chipWidth + 24 + 4);
    EXPECT_TRUE(near(image.pixelColor(second, 182), QColor(0, 98, 50), 4));  // "B": touch, no colour
    const int third = static_cast<int>(48 + 2 * (chipWidth + 24) + 4);
    EXPECT_TRUE(near(image.pixelColor(third, 182), QColor(36, 60, 85), 4));  // "A": osc, no colour

    view.markers.clear();
    const QImage none = render(view, "no-markers");
    EXPECT_FALSE(anyPixel(none, QRect(48, 152, 544, 226), QColor(36, 60, 85), 3));
}

TEST(StatusPanelTest, ChipTextColours) {
    // Runs through all colours, so one added later is expected to have light text unless it is
    // listed among the dark ones here.
    for (MarkerColor c : MarkerColor::allCases()) {
        const MarkerChipColors colors = markerChipColors(marker("x", MarkerType::osc, c));
        const bool dark =
            c == MarkerColor::amber || c == MarkerColor::orange || c == MarkerColor::a || c == MarkerColor::o;
        EXPECT_EQ(colors.text, dark ? QColor(30, 30, 30) : QColor(240, 240, 240)) << c.rawValue().toStdString();
        EXPECT_EQ(colors.fill, c.color());
    }
    EXPECT_EQ(markerChipColors(marker("x", MarkerType::osc)).text, QColor(220, 220, 220));
    EXPECT_EQ(markerChipColors(marker("x", MarkerType::touch)).text, QColor(240, 240, 240));
}

TEST(StatusPanelTest, ChipsBeyondTheAreaAreCutOff) {
    StatusMimicView view = baseView();
    for (int i = 0; i < 30; ++i) view.markers.append(marker(QString("M%1").arg(i), MarkerType::osc, MarkerColor::red));
    // Appended last, so it is the newest and is drawn first. Sixty letters are far wider than the
    // area, which forces the cut at the right edge.
    view.markers.append(marker(QString(60, 'W'), MarkerType::osc, MarkerColor::blue));
    const QImage image = render(view, "markers-overflow");
    const QColor red = MarkerColor(MarkerColor::red).color(), blue = MarkerColor(MarkerColor::blue).color();
    EXPECT_TRUE(near(image.pixelColor(60, 160), blue, 4));   // the wide chip takes the first row
    EXPECT_TRUE(near(image.pixelColor(590, 160), blue, 4));  // and runs to the area's edge
    // The marker area starts at 48 and is 544 wide, so it ends at 592: x = 590 is still chip and x
    // = 600 is not.
    EXPECT_FALSE(near(image.pixelColor(600, 160), blue, 4));
    // Thirty more chips do not fit in the rows left, and none of them may spill into the strip
    // under the area.
    EXPECT_FALSE(anyPixel(image, QRect(0, 381, 640, 40), red, 4));
    EXPECT_FALSE(anyPixel(image, QRect(0, 381, 640, 40), blue, 4));
}

TEST(StatusPanelTest, FeatureSquaresPadlockShowNumberBattery) {
    StatusMimicView view = baseView();
    view.recordCleanVideo = true;
    view.isLocalControlLocked = true;
    view.showNumber = "12";
    view.batteryLevelPercent = 80;
    const QImage image = render(view, "squares-locked");
    // Takes the middle of the square's left side, where the outline runs, so the probe meets the
    // frame and not the symbol inside.
    const auto edge = [](int index) {  // a point on the left side of a square's outline
        const QRectF r = StatusMimicView::indicatorSquare(index);
        return QPoint(static_cast<int>(r.left()), static_cast<int>(r.center().y()));
    };
    EXPECT_TRUE(near(image.pixelColor(edge(0)), view.activeColorBlue, 10));    // "C" on
    EXPECT_FALSE(near(image.pixelColor(edge(1)), view.activeColorAmber, 10));  // "S" off: 0.3
    EXPECT_TRUE(near(image.pixelColor(edge(4)), view.activeColorAmber, 10));   // closed padlock square
    // Moving in by 10 on each side leaves the outline out, so a match here can only come from the
    // padlock itself.
    EXPECT_TRUE(anyPixel(image, StatusMimicView::indicatorSquare(4).adjusted(10, 10, -10, -10).toRect(),
                         view.activeColorAmber, 10));
    // Thin, smoothed strokes blend with the background and may not reach the full colour anywhere,
    // hence the wide tolerance.
    EXPECT_TRUE(anyPixel(image, QRect(540, 430, 80, 42), QColor(200, 200, 200), 80));  // "#12"
    EXPECT_TRUE(anyPixel(image, QRect(20, 430, 60, 42), QColor(255, 255, 255), 70));   // battery symbol

    // The same rectangles are probed again with an empty show number and no battery level; both
    // items must then vanish rather than show a placeholder.
    view.isLocalControlLocked = false;
    view.showNumber.clear();
    view.batteryLevelPercent.reset();
    const QImage open = render(view, "squares-open");
    EXPECT_TRUE(near(open.pixelColor(edge(4)), view.lockInactiveColor, 10));
    EXPECT_FALSE(anyPixel(open, QRect(540, 430, 80, 42), QColor(200, 200, 200), 80));
    EXPECT_FALSE(anyPixel(open, QRect(20, 430, 60, 42), QColor(255, 255, 255), 70));
}

TEST(StatusPanelTest, UploadsSquarePulse) {
    StatusMimicView view = baseView();
    view.uploadsEnabled = true;
    EXPECT_DOUBLE_EQ(view.uploadsSquareOpacity(123.0), 1.0);
    view.uploadsInProgress = true;
    double low = 1, high = 0;
    // One pulse lasts 2π / 5.2, about 1.21 s, so 2.5 s covers two of them. Steps of 0.01 s come
    // close enough to both peaks for the 1e-3 tolerance.
    for (double t = 0; t < 2.5; t += 0.01) {
        low = std::min(low, view.uploadsSquareOpacity(t));
        high = std::max(high, view.uploadsSquareOpacity(t));
    }
    EXPECT_NEAR(low, 0.72, 1e-3);
    EXPECT_NEAR(high, 1.0, 1e-3);
    view.uploadsEnabled = false;
    // The two times put the sine at -1 and +1. When uploads are disabled, the pulse is scaled by
    // the off opacity of 0.3: 0.3 x 0.72 = 0.216 at the lowest and 0.3 at the highest.
    EXPECT_NEAR(view.uploadsSquareOpacity(-M_PI / 2 / 5.2), 0.216, 1e-9);
    EXPECT_NEAR(view.uploadsSquareOpacity(M_PI / 2 / 5.2), 0.3, 1e-9);
    view.uploadsInProgress = false;
    // With nothing in progress the opacity no longer depends on the time, so any argument gives
    // 0.3.
    EXPECT_DOUBLE_EQ(view.uploadsSquareOpacity(5.0), 0.3);
}

TEST(StatusPanelTest, UnshownInputsChangeNothingAndLowBatteryBackground) {
    StatusMimicView view = baseView();
    const QImage a = render(view, "base");
    view.isOSCRecording = true;
    view.appVersion = "9.9";
    // Compares the complete pictures pixel by pixel, so drawing either field anywhere would fail.
    // Both are rendered at time 0, which rules out differences from animation.
    EXPECT_EQ(render(view, "base-osc"), a);
    view.useLowBatteryBackground = true;
    const QImage low = render(view, "low-battery-background");
    // With no markers set, this point in the middle of the marker area shows plain background.
    EXPECT_NE(low.pixelColor(320, 300), a.pixelColor(320, 300));
}

}  // namespace
}  // namespace tolvek::rtsp
