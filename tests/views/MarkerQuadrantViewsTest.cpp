// The tap-marker quadrants: which quadrant a tap or touch hits, the targets'
// labels and colours, and the show and hide sequences against a manual clock.

#include "ViewsTestSupport.h"
#include "support/ManualScheduler.h"
#include "model/TapLabelSettings.h"
#include "platform/DefaultsStore.h"
#include "views/overlay/MarkerQuadrantViews.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QTemporaryDir>
#include <QTest>

namespace tolvek::views {
namespace {

// The midlines belong to the right and lower quadrants. In an 800 by 600 view they lie at x = 400
// and y = 300, so (399.9, 299.9) is still a, while (400, 0) is already b, (0, 300) is c and (400,
// 300) is d.
TEST(MarkerQuadrantTouch, quadrantOfAPoint) {
    struct Case {
        QPointF point;
        MarkerQuadrant quadrant;
    };
    const QSizeF size(800, 600);
    const Case cases[] = {{{0, 0}, MarkerQuadrant::a},     {{399.9, 299.9}, MarkerQuadrant::a},
                          {{400, 0}, MarkerQuadrant::b},   {{0, 300}, MarkerQuadrant::c},
                          {{400, 300}, MarkerQuadrant::d}, {{799, 599}, MarkerQuadrant::d}};
    for (const Case& c : cases)
        EXPECT_EQ(MarkerQuadrant::Value(quadrantAt(size, c.point)), c.quadrant.operator MarkerQuadrant::Value())
            << c.point.x() << "," << c.point.y();
}

TEST(MarkerQuadrantTouch, tapsAndTouchesReportTheirQuadrant) {
    QList<MarkerQuadrant> taps;
    MarkerQuadrantTouchView view([&](MarkerQuadrant q) { taps.append(q); });
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // With the midlines at 400 and 300, x = 700 lies right and y = 100 lies above, which gives b.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(700, 100));
    ASSERT_EQ(taps.size(), 1);
    EXPECT_EQ(taps[0], MarkerQuadrant::b);

    // Static, so one touch device serves the whole process however often this test runs.
    static QPointingDevice* screen = QTest::createTouchDevice();
    // The temporary sequence sends its event when it is destroyed at the end of the statement, so
    // press and release reach the view as two separate events. The finger drifts by (2, 1) between
    // them, which must still count as a tap.
    QTest::touchEvent(&view, screen).press(0, QPoint(100, 500));
    QTest::touchEvent(&view, screen).release(0, QPoint(102, 501));
    ASSERT_EQ(taps.size(), 2);
    EXPECT_EQ(taps[1], MarkerQuadrant::c);
    // A swipe is no tap.
    QTest::touchEvent(&view, screen).press(0, QPoint(100, 100));
    // The move covers 200 pixels but ends at x = 300, still inside quadrant a, so it is the
    // distance that rules out the tap and not a change of quadrant.
    QTest::touchEvent(&view, screen).move(0, QPoint(300, 100));
    QTest::touchEvent(&view, screen).release(0, QPoint(300, 100));
    EXPECT_EQ(taps.size(), 2);
}

TEST(MarkerQuadrantTouch, tapsAskForAMarkerWithTheQuadrantsLabelAndColour) {
    const QTemporaryDir dir;
    DefaultsStore defaults(dir.filePath(QStringLiteral("defaults.json")));
    TapLabelSettings settings(defaults);
    // Only b is customised. The tap in c further down therefore shows that a quadrant without an
    // entry falls back to its default label and colour.
    settings.setLabel(QStringLiteral("Go"), MarkerQuadrant::b);
    settings.setColor(MarkerColor::red, MarkerQuadrant::b);
    QList<TapMarkerRequest> requests;
    MarkerQuadrantTouchView view(tapMarkerAction(settings, [&](TapMarkerRequest r) { requests.append(r); }));
    view.resize(1280, 720);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(1000, 100));
    // In a 1280 by 720 view the midlines are at 640 and 360, so (100, 700) is lower left, quadrant
    // c.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 700));
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].quadrant, MarkerQuadrant::b);
    EXPECT_EQ(requests[0].label, QStringLiteral("Go"));
    EXPECT_EQ(requests[0].color, MarkerColor::red);
    EXPECT_EQ(requests[1].quadrant, MarkerQuadrant::c);
    EXPECT_EQ(requests[1].label, QStringLiteral("Levels"));
    EXPECT_EQ(requests[1].color, MarkerColor::cyan);
    // Two quick taps are two markers.
    const QPointF at(100, 100);
    // The events are built by hand to fix the exact order Qt uses for a double click: press,
    // release, double click, release. The second press arrives as MouseButtonDblClick, so a view
    // that handled only MouseButtonPress would lose the second marker.
    auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view.mapToGlobal(at), Qt::LeftButton, buttons, {});
        QApplication::sendEvent(&view, &event);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);  // the second press of a double click
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    // Two requests from the single clicks plus two from the quick pair.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[3].quadrant, MarkerQuadrant::a);

    // The overlay reads the same settings object as the tap action, so the target on screen and
    // the marker a tap creates agree on label and colour.
    test::ManualScheduler clock;
    MarkerQuadrantOverlayView overlay(clock);
    useTapLabelSettings(overlay, settings);
    EXPECT_EQ(overlay.label(MarkerQuadrant::b), QStringLiteral("Go"));
    EXPECT_EQ(overlay.color(MarkerQuadrant::b), MarkerColor::red);
}

TEST(MarkerQuadrantOverlay, defaultsAndCustomLabels) {
    test::ManualScheduler clock;
    MarkerQuadrantOverlayView view(clock);
    // Both arrays are indexed in allCases() order, so reordering the quadrants means reordering
    // these too. Index 2, "Levels" in cyan, is what the tap test expects for c.
    const QString labels[] = {"Timing", "Mark", "Levels", "Cue Point"};
    const MarkerColor colours[] = {MarkerColor::magenta, MarkerColor::amber, MarkerColor::cyan, MarkerColor::violet};
    for (int i = 0; i < 4; ++i) {
        const MarkerQuadrant q = MarkerQuadrant::allCases()[i];
        EXPECT_EQ(view.label(q), labels[i]);
        EXPECT_EQ(view.color(q), colours[i]);
    }
    // The functions replace the defaults for every quadrant, and label() and color() go through
    // them from then on.
    view.setLabelFunction([](MarkerQuadrant q) { return QStringLiteral("Q-") + q.rawValue(); });
    view.setColorFunction([](MarkerQuadrant) { return MarkerColor(MarkerColor::green); });
    EXPECT_EQ(view.label(MarkerQuadrant::d), QStringLiteral("Q-d"));
    // The overlay lies over the preview without taking clicks, so taps still reach the widget
    // below.
    EXPECT_TRUE(view.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(MarkerQuadrantOverlay, showSequenceFadesOutAndClearsTheFlag) {
    test::ManualScheduler clock;
    MarkerQuadrantOverlayView view(clock);
    int cleared = 0;
    // Counts only writes of false, so the count is the number of times the sequence itself asked
    // for the flag to be cleared.
    view.setVisibleWriter([&](bool visible) { cleared += visible ? 0 : 1; });
    view.setTargetsVisible(true);
    EXPECT_NEAR(view.opacity(), 0, 1e-9);
    // The steps below add up on one clock: full opacity at 0.5 s, still held at 0.8 s, part-way
    // out at 1.8 s, flag cleared by 2.8 s and nothing left at 3.1 s. Changing a duration in the
    // view moves these sampling points.
    clock.advance(0.5);
    EXPECT_NEAR(view.opacity(), 1, 1e-9);
    clock.advance(0.3);
    EXPECT_NEAR(view.opacity(), 1, 1e-9);
    clock.advance(1.0);
    EXPECT_GT(view.opacity(), 0);
    EXPECT_LT(view.opacity(), 1);
    clock.advance(1.0);
    EXPECT_EQ(cleared, 1);
    // The view drops its own flag as well as telling the writer. Without that, the next
    // setTargetsVisible(true) would count as no change and start nothing.
    EXPECT_FALSE(view.targetsVisible());
    clock.advance(0.3);
    EXPECT_NEAR(view.opacity(), 0, 1e-9);

    // The persisting sequence settles at the persistent opacity and keeps the flag.
    view.setShouldPersistDuringRecording(true);
    view.setTargetsVisible(true);
    // Three seconds is past the point where the ordinary sequence has cleared the flag, so a
    // persisting one that still ran the clearing step would be caught here.
    clock.advance(3.0);
    EXPECT_NEAR(view.opacity(), 0.4, 1e-9);
    EXPECT_TRUE(view.targetsVisible());
    EXPECT_EQ(cleared, 1);
    view.setTargetsVisible(true);  // no change: nothing starts
    EXPECT_FALSE(view.sequenceRunning());
    // Hiding works from the persistent opacity too, and is over within 0.2 s.
    view.setTargetsVisible(false);
    clock.advance(0.2);
    EXPECT_NEAR(view.opacity(), 0, 1e-9);
}

TEST(MarkerQuadrantOverlay, hideCancelsTheSequence) {
    test::ManualScheduler clock;
    MarkerQuadrantOverlayView view(clock);
    int cleared = 0;
    // Unlike the test above, this counts any write. An explicit hide comes from the caller, so the
    // view must not report it back.
    view.setVisibleWriter([&](bool) { ++cleared; });
    view.setTargetsVisible(true);
    // At 0.6 s the rise has ended, so the hide starts from full opacity.
    clock.advance(0.6);
    view.setTargetsVisible(false);
    clock.advance(0.2);
    EXPECT_NEAR(view.opacity(), 0, 1e-9);
    // This takes the clock to 3.8 s, beyond the 2.8 s by which an undisturbed sequence has cleared
    // its flag. A step left scheduled would show up as a write or a changed opacity.
    clock.advance(3.0);  // the cancelled steps never run
    EXPECT_NEAR(view.opacity(), 0, 1e-9);
    EXPECT_EQ(cleared, 0);
    // Shown again mid-fade: it rises from where the fade stands back to 1.
    view.setTargetsVisible(true);
    clock.advance(1.0);
    view.setTargetsVisible(false);
    clock.advance(0.1);
    const double midFade = view.opacity();
    EXPECT_GT(midFade, 0);
    view.setTargetsVisible(true);
    // Read before the clock moves: turning round must not jump to 0 or 1 first.
    EXPECT_NEAR(view.opacity(), midFade, 1e-9);
    clock.advance(0.5);
    EXPECT_NEAR(view.opacity(), 1, 1e-9);
}

TEST(MarkerQuadrantOverlay, disappearingEndsTheSequenceAndKeepsTheOpacity) {
    test::ManualScheduler clock;
    MarkerQuadrantOverlayView view(clock);
    int cleared = 0;
    view.setVisibleWriter([&](bool) { ++cleared; });
    view.show();
    view.setTargetsVisible(true);
    clock.advance(0.6);
    // Hiding the widget is not the same as setTargetsVisible(false). It stops the scheduled steps
    // but leaves opacity and flag as they stood at 0.6 s, and the writer is not called.
    view.hide();
    EXPECT_FALSE(view.sequenceRunning());
    clock.advance(5.0);
    EXPECT_NEAR(view.opacity(), 1, 1e-9);
    EXPECT_EQ(cleared, 0);
    EXPECT_TRUE(view.targetsVisible());
}

TEST(MarkerQuadrantOverlay, rendersOutlinesAndLabelsInTheQuadrantColours) {
    test::ManualScheduler clock;
    MarkerQuadrantOverlayView view(clock);
    view.setTargetsVisible(true);
    // The rise must be complete before rendering, since the outline's colour is compared exactly
    // and any translucency would mix in the background.
    clock.advance(0.6);
    for (QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
        const QImage image = testing::renderWidget(view, size);
        testing::saveArtifact(image, QStringLiteral("quadrants-%1").arg(size.height()));
        for (MarkerQuadrant q : MarkerQuadrant::allCases()) {
            const QRect cell = quadrantCell(QSizeF(size), q).toRect();
            // The outline runs 4 inside the cell's edge, on its left side's middle.
            const QRgb edge = image.pixel(cell.left() + 4, cell.center().y());
            EXPECT_EQ(QColor(edge), view.color(q).color()) << q.rawValue().toStdString();
            // Shrinking the cell by 40 on each side leaves the outline out, so the colour found
            // here has to come from the label.
            EXPECT_TRUE(testing::containsColour(image, cell.adjusted(40, 40, -40, -40), view.color(q).color(), 4));
            // This patch lies between the outline and the label, and shows that the cell is not
            // filled in.
            EXPECT_TRUE(testing::untouched(image, QRect(cell.left() + 10, cell.top() + 10, 30, 30)));
        }
    }
}

// Persisting over the preview during a recording, the targets are repainted
// with every camera frame: they are drawn once per look and blitted after,
// at whatever opacity the fade has reached.
TEST(MarkerQuadrantOverlay, theSameTargetsAreDrawnOnceAndBlittedAfter) {
    test::ManualScheduler clock;
    MarkerQuadrantOverlayView view(clock);
    view.setShouldPersistDuringRecording(true);
    view.setTargetsVisible(true);
    // Half-way through the 0.5 s rise, so the first drawing is made at an opacity other than the
    // one it is later shown at.
    clock.advance(0.25);  // fading in
    testing::renderWidget(view, QSize(640, 360));
    // The baseline for the later checks, which count drawings relative to it. The cached drawing
    // must not depend on opacity, or settling at 0.4 would add one.
    const qint64 drawn = view.targetsDrawCount();
    clock.advance(2.75);  // settled at the persistent opacity
    const QImage first = testing::renderWidget(view, QSize(640, 360));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(testing::renderWidget(view, QSize(640, 360)), first);
    EXPECT_EQ(view.targetsDrawCount(), drawn) << "the fade and the settled targets blit one drawing";
    // The blit at the fade's opacity shows what drawing at it would show.
    QImage direct(640, 360, QImage::Format_ARGB32_Premultiplied);
    direct.fill(testing::previewGrey);
    QPainter painter(&direct);
    // The opacity is set on the painter here, matching how the view applies it when it blits.
    painter.setOpacity(view.opacity());
    // This direct call does not count as a drawing of the view's own: the next change of label is
    // expected to bring the count to exactly drawn + 1.
    view.drawTargets(painter);
    painter.end();
    int largest = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x) {
            const QRgb a = first.pixel(x, y), b = direct.pixel(x, y);
            // Keeps the largest difference of any colour channel over all pixels, so one bad pixel
            // is enough to fail.
            largest = std::max({largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                std::abs(qBlue(a) - qBlue(b))});
        }
    // Blitting rounds twice, once in the stored drawing and once in the blend, so a difference of
    // a level or two is allowed.
    EXPECT_LE(largest, 2) << "levels";
    // Makes sure the comparison ran on truly translucent targets. At full opacity it would prove
    // little about the blend.
    ASSERT_LT(view.opacity(), 0.5);
    // A new label or a new size is drawn anew.
    view.setLabelFunction([](MarkerQuadrant q) { return q.rawValue() + QStringLiteral("!"); });
    testing::renderWidget(view, QSize(640, 360));
    // Label and size each invalidate the drawing once: the label gives drawn + 1, the change from
    // 640 by 360 to 800 by 450 gives drawn + 2.
    EXPECT_EQ(view.targetsDrawCount(), drawn + 1);
    testing::renderWidget(view, QSize(800, 450));
    EXPECT_EQ(view.targetsDrawCount(), drawn + 2);
    view.setTargetsVisible(false);
    // Half-way through the hide, the last drawing is still reused.
    clock.advance(0.1);
    testing::renderWidget(view, QSize(800, 450));
    EXPECT_EQ(view.targetsDrawCount(), drawn + 2);
}

}  // namespace
}  // namespace tolvek::views
