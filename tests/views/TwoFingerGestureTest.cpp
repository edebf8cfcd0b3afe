// The two-finger gesture layer: the coordinator's intent decisions, and
// touch sequences through the widget.

#include "views/overlay/TwoFingerDragGestureView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QTest>

namespace tolvek::views {
namespace {

// Writes every callback of a gesture coordinator into one list of strings, so a test can check
// which reports came, with what values and in what order. The first three tests call the
// coordinator directly with gesture states, finger counts, distances and scales; the last sends
// touch, scroll and mouse events to the widget and reads the same log from its coordinator. A
// gesture settles on one intent, exposure or pinch, and keeps it until it ends. The callbacks hold
// a pointer to the recorder, so it must stay in place while they can still run.
struct Recorder {
    QStringList log;
    void attach(TwoFingerGestureCoordinator& c) {
        c.onChanged = [this](double y) { log << QStringLiteral("changed %1").arg(y); };
        c.onEnded = [this] { log << QStringLiteral("ended"); };
        c.onPinchBegan = [this] { log << QStringLiteral("pinchBegan"); };
        c.onPinchChanged = [this](double s) { log << QStringLiteral("pinch %1").arg(s); };
        c.onPinchEnded = [this] { log << QStringLiteral("pinchEnded"); };
        c.onDoubleTap = [this] { log << QStringLiteral("doubleTap"); };
    }
};

TEST(TwoFingerGestureCoordinatorTest, exposureThresholdAndEnd) {
    TwoFingerGestureCoordinator c;
    Recorder r;
    r.attach(c);
    c.handlePan(GestureState::began, 2, 0);
    // The threshold is 14 in either direction: 13.9 reports nothing, -14 does. The report carries
    // the whole distance, not the part beyond the threshold.
    c.handlePan(GestureState::changed, 2, 13.9);
    EXPECT_TRUE(r.log.isEmpty());
    c.handlePan(GestureState::changed, 2, -14);
    c.handlePinch(GestureState::changed, 1.5);  // exposure holds for the gesture
    c.handlePan(GestureState::ended, 2, 0);
    c.handlePinch(GestureState::ended, 1.5);
    EXPECT_EQ(r.log, (QStringList{"changed -14", "ended"}));
    EXPECT_EQ(c.activeIntent(), TwoFingerGestureIntent::none);
}

TEST(TwoFingerGestureCoordinatorTest, pinchWinsAndOptionsEndIt) {
    TwoFingerGestureCoordinator c;
    Recorder r;
    r.attach(c);
    c.handlePan(GestureState::began, 2, 0);
    // No report is made for the scale of 1.0; the first one is 1.04. Further down a pinch that
    // begins at 1.1 is reported at once.
    c.handlePinch(GestureState::began, 1.0);
    c.handlePinch(GestureState::changed, 1.04);
    c.handlePan(GestureState::changed, 2, 40);  // a pinch reports no exposure
    c.handlePinch(GestureState::changed, 1.2);
    c.handlePan(GestureState::ended, 2, 0);  // no onEnded for a pinch
    c.handlePinch(GestureState::ended, 1.2);
    EXPECT_EQ(r.log, (QStringList{"pinchBegan", "pinch 1.04", "pinch 1.2", "pinchEnded"}));

    r.log.clear();
    c.handlePan(GestureState::changed, 2, 20);  // same event passes both: the pinch test first
    // The pan of 20 has already made this an exposure gesture, so the scale of 0.9 is dropped.
    c.handlePinch(GestureState::changed, 0.9);
    EXPECT_EQ(r.log, (QStringList{"changed 20"}));
    c.handlePan(GestureState::ended, 2, 0);
    c.handlePinch(GestureState::ended, 0.9);

    r.log.clear();
    c.handlePinch(GestureState::began, 1.1);
    // Turning pinch off in the middle of a pinch ends it at once, so the listener still gets a
    // pinchEnded for its pinchBegan. Later changes of that pinch add nothing to the three entries.
    c.updateGestureOptions(false, true);
    EXPECT_EQ(r.log, (QStringList{"pinchBegan", "pinch 1.1", "pinchEnded"}));
    EXPECT_EQ(c.activeIntent(), TwoFingerGestureIntent::none);
    EXPECT_FALSE(c.gestureShouldBegin(GestureKind::pinch, 2));
    c.handlePinch(GestureState::changed, 2.0);
    EXPECT_EQ(r.log.size(), 3);
}

TEST(TwoFingerGestureCoordinatorTest, beginRulesThreeFingersAndDoubleTap) {
    TwoFingerGestureCoordinator c;
    Recorder r;
    r.attach(c);
    EXPECT_FALSE(c.gestureShouldBegin(GestureKind::pan, 1));
    EXPECT_TRUE(c.gestureShouldBegin(GestureKind::pan, 3));
    c.handlePan(GestureState::began, 3, 0);
    // 50 is well past the threshold, but with three fingers no change is reported. The end still
    // is, which gives the "ended" in the log.
    c.handlePan(GestureState::changed, 3, 50);
    c.handlePan(GestureState::ended, 3, 0);
    c.handleDoubleTap(GestureState::began);
    // Only the ended state counts as a double tap, so one tap gives one entry. After the option is
    // turned off, the same call gives none.
    c.handleDoubleTap(GestureState::ended);
    c.updateGestureOptions(true, false);
    c.handleDoubleTap(GestureState::ended);
    EXPECT_EQ(r.log, (QStringList{"ended", "doubleTap"}));
}

TEST(TwoFingerDragGestureViewTest, touchSequences) {
    TwoFingerDragGestureView view;
    Recorder r;
    r.attach(view.coordinator());
    view.resize(640, 480);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Static, so that the touch device is created once and reused.
    static QPointingDevice* screen = QTest::createTouchDevice();

    // Two fingers dragged 30 down together: exposure.
    QTest::touchEvent(&view, screen).press(0, QPoint(200, 200)).press(1, QPoint(300, 200));
    // Each statement sends one event holding both fingers. This first step of 10 stays under the
    // threshold, so the log starts with the full 30 of the next.
    QTest::touchEvent(&view, screen).move(0, QPoint(200, 210)).move(1, QPoint(300, 210));
    QTest::touchEvent(&view, screen).move(0, QPoint(200, 230)).move(1, QPoint(300, 230));
    QTest::touchEvent(&view, screen).release(0, QPoint(200, 230)).release(1, QPoint(300, 230));
    EXPECT_EQ(r.log, (QStringList{"changed 30", "ended"}));

    // Two fingers spread from 100 to 150 apart: a pinch of 1.5.
    r.log.clear();
    QTest::touchEvent(&view, screen).press(0, QPoint(200, 200)).press(1, QPoint(300, 200));
    // The midpoint stays at x 250, so the spread contains no drag that could count as exposure.
    QTest::touchEvent(&view, screen).move(0, QPoint(175, 200)).move(1, QPoint(325, 200));
    QTest::touchEvent(&view, screen).release(0, QPoint(175, 200)).release(1, QPoint(325, 200));
    EXPECT_EQ(r.log, (QStringList{"pinchBegan", "pinch 1.5", "pinchEnded"}));

    // Touchpad two-finger scrolling is the same drag; a plain wheel is not.
    r.log.clear();
    auto wheel = [&](Qt::ScrollPhase phase, int dy) {
        // The two deltas differ by a factor of 8 to show which one is used: two steps of -10
        // pixels give "changed 20", with the sign turned round, and not 160.
        QWheelEvent event(QPointF(10, 10), view.mapToGlobal(QPointF(10, 10)), QPoint(0, dy), QPoint(0, dy * 8),
                          Qt::NoButton, {}, phase, false);
        QApplication::sendEvent(&view, &event);
    };
    wheel(Qt::ScrollBegin, 0);
    wheel(Qt::ScrollUpdate, -10);
    wheel(Qt::ScrollUpdate, -10);
    wheel(Qt::ScrollEnd, 0);
    wheel(Qt::NoScrollPhase, 120);
    EXPECT_EQ(r.log, (QStringList{"changed 20", "ended"}));

    // A double click is the double tap.
    r.log.clear();
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(r.log, QStringList{"doubleTap"});
}

}  // namespace
}  // namespace tolvek::views
