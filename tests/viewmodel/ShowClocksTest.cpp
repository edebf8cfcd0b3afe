// The clocks the overlay shows: the cue timer (quantised for the window, raw
// in the snapshot, and only with a running session), the stopwatch on the
// monotonic clock and the timestamp on the NTP clock.

#include "ViewModelTestSupport.h"

#include "timecode/NTPTimeManager.h"
#include "viewmodel/OverlaySnapshotWriter.h"
#include "viewmodel/ShowClocks.h"

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// Steps the clocks by hand with a manual scheduler, or fixes the date, and reads back what the
// view model publishes. The live values come from showClocks(), while latest() gives the stored
// snapshot, so tests that compare the two call updateOverlaySnapshot() first. The cue timer also
// depends on order: the session must be reported ready before the timer is reset, or it gets no
// reference time.
class ShowClocksTest : public ViewModelTest {};

TEST_F(ShowClocksTest, CueElapsedIsQuantisedWhileTheSnapshotKeepsTheRawValue) {
    f.capture->installed.onSessionReady(&f.scheduler);
    vm().showClocks().resetCueTimer();
    struct Case {
        double at;
        double published;
    };
    double elapsed = 0;
    // 1.02 s is 30.6 thirtieths and is published as 31/30; 1.06 s is 31.8 and is published as
    // 32/30. Cutting off the fraction would give 30 and 31 instead.
    for (const Case c : {Case{1.02, 31.0 / 30}, Case{1.06, 32.0 / 30}}) {
        // advance() takes a step, not a point in time, so the second case moves on by only 0.04 s.
        f.scheduler.advance(c.at - elapsed);
        elapsed = c.at;
        vm().snapshotWriter().updateOverlaySnapshot();
        EXPECT_NEAR(vm().showClocks().eosCueElapsed(), c.published, 1e-9);
        EXPECT_NEAR(latest()->eosCueElapsed, c.at, 1e-6);
    }
}

TEST_F(ShowClocksTest, StopwatchRunsOnTheMonotonicClock) {
    vm().showClocks().startStopwatch();
    f.scheduler.advance(2.0);
    vm().showClocks().pauseStopwatch();
    // Time spent paused must not count: a stopwatch that ran on would read 7.0 s here.
    f.scheduler.advance(5.0);
    vm().snapshotWriter().updateOverlaySnapshot();
    EXPECT_NEAR(latest()->stopwatchTime, 2.0, 1e-6);
    EXPECT_NEAR(vm().showClocks().stopwatchTime(), 2.0, 1e-9);
    vm().showClocks().resetStopwatch();
    vm().snapshotWriter().updateOverlaySnapshot();
    EXPECT_EQ(latest()->stopwatchTime, 0);
}

TEST_F(ShowClocksTest, TimestampMarksTheNtpClock) {
    struct FakeNtp : NTPTimeManager {
        QDateTime date;
        QDateTime currentDate() const override { return date; }
    };
    FakeNtp ntp;
    ntp.date = QDateTime(QDate(2025, 3, 14), QTime(19, 30, 5));
    f.model.setNtpTimeManager(&ntp);
    vm().showClocks().updateCurrentTimestamp();
    EXPECT_EQ(vm().showClocks().currentTimestamp(), QStringLiteral("2025-03-14 19:30:05"));
    EXPECT_EQ(vm().showClocks().currentTimestampColor(), QColor(255, 255, 255));
}

TEST(ShowClocksSessionTest, CueTimerNeedsARunningSession) {
    ViewModelFixture f;
    f.model->showClocks().resetCueTimer();
    EXPECT_FALSE(f.model->showClocks().eosCueElapsedHasReference());
    EXPECT_FALSE(f.model->showClocks().cueStartTime().has_value());
    f.capture->installed.onSessionReady(&f.scheduler);
    // The same call that left no reference above now sets one, because the session is ready.
    f.model->showClocks().resetCueTimer();
    EXPECT_TRUE(f.model->showClocks().eosCueElapsedHasReference());
    f.model->showClocks().resetEosCueElapsed();
    EXPECT_FALSE(f.model->showClocks().eosCueElapsedHasReference());
}

}  // namespace
