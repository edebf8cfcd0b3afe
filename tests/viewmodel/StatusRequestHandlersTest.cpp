// The request handlers: a request flag raised on the show state becomes the
// view model's or the capture side's action, over the fake capture side and
// the manual scheduler.
#include "ViewModelTestSupport.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/OverlaySnapshotWriter.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/RecordingOptions.h"
#include "viewmodel/ShowClocks.h"
#include "viewmodel/StatusRequestHandlers.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// Raises request flags on the live status and checks the action that follows in the view model or
// the fake capture side. The handlers lower a flag before its setter returns, so the same request
// can be raised again. Most actions are also complete by then, but a recording start is posted to
// the Qt event loop and needs runMainThread(). The photo flash and the stopwatch follow the manual
// scheduler instead, which advance() moves.
struct RequestFixture : ViewModelFixture {
    OSCStatus status;
    OSCSettings settings{*defaults};
    std::unique_ptr<viewmodel::StatusRequestHandlers> handlers;

    RequestFixture() {
        model.setOscStatus(&status);
        model.setOscSettings(&settings);
        handlers = std::make_unique<viewmodel::StatusRequestHandlers>(*model, status, settings, scheduler);
    }
    // Delivers work posted to the Qt event loop; it does not move the scheduler's clock.
    void runMainThread() { QCoreApplication::processEvents(); }
};

TEST(StatusRequestHandlers, RemoteStartLowersTheFlagAtOnceAndStartsWithTheModeInForce) {
    RequestFixture f;
    f.settings.setChapterMarkerMode(ChapterMarkerMode::both);
    f.status.setShouldStartRecording(true);
    EXPECT_FALSE(f.status.shouldStartRecording());
    EXPECT_TRUE(f.capture->starts.isEmpty()) << "the start runs after the handler";
    // Changed between the request and the deferred start. The recording must use this mode and not
    // the one set when the flag went up, so the mode is read when the start runs.
    f.settings.setChapterMarkerMode(ChapterMarkerMode::markers);
    f.runMainThread();
    ASSERT_EQ(f.capture->starts.size(), 1);
    EXPECT_TRUE(f.model->recording().isRecording());
    EXPECT_TRUE(f.model->recording().isOSCRecording()) << "a remote start is an OSC recording";
    EXPECT_EQ(f.model->recordingOptions().chapterMarkerMode(), ChapterMarkerMode::markers);

    // A second start while recording: lowered, and the recording runs on.
    f.status.setShouldStartRecording(true);
    EXPECT_FALSE(f.status.shouldStartRecording());
    // Gives a wrongly queued second start the chance to run before the count is checked.
    f.runMainThread();
    EXPECT_EQ(f.capture->starts.size(), 1);

    f.status.setShouldStopRecording(true);
    EXPECT_FALSE(f.status.shouldStopRecording());
    // Unlike a start, a stop reaches the capture side without a pass of the event loop.
    EXPECT_EQ(f.capture->stops, 1);
}

TEST(StatusRequestHandlers, RemoteMarkerKeepsTheDispatchersTextAndColour) {
    RequestFixture f;
    f.startRecording();
    f.status.setMarkerText("Spot late");
    f.status.setMarkerColor(MarkerColor::red);
    // The flag goes up last, because the marker is made at once from the text and colour set by
    // then.
    f.status.setShouldAddMarker(true);
    EXPECT_FALSE(f.status.shouldAddMarker());
    ASSERT_EQ(f.model->cueFires().markers().size(), 1);
    EXPECT_EQ(f.model->cueFires().markers().first().text, "Spot late");
    EXPECT_EQ(f.model->cueFires().markers().first().color, MarkerColor::red);
    EXPECT_EQ(f.model->cueFires().markers().first().type, MarkerType::osc);
    EXPECT_EQ(f.status.markerText(), "Spot late");
}

TEST(StatusRequestHandlers, PhotoFlashShowsAboutThreeHundredMilliseconds) {
    RequestFixture f;
    f.status.setShouldCapturePhoto(true);
    EXPECT_TRUE(f.handlers->photoFlash());
    EXPECT_FALSE(f.status.shouldCapturePhoto());
    // One millisecond short of the end, so this step and the next pin the flash to exactly 300 ms.
    f.scheduler.advance(std::chrono::milliseconds(299));
    EXPECT_TRUE(f.handlers->photoFlash());
    f.scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(f.handlers->photoFlash());
}

TEST(StatusRequestHandlers, StopwatchFollowsRunningStateAndResets) {
    RequestFixture f;
    f.status.setStopwatchRunning(true);
    f.scheduler.advance(2.0);
    f.status.setStopwatchRunning(false);
    f.scheduler.advance(5.0);  // paused: does not count
    f.model->snapshotWriter().updateOverlaySnapshot();
    EXPECT_NEAR(f.model->showClocks().stopwatchTime(), 2.0, 0.05);

    // Reset while running: zero at once, counting on from the reset.
    f.status.setStopwatchRunning(true);
    f.scheduler.advance(1.0);
    // The stopwatch has resumed from 2.0 s and stands at about 3.0 s, so the zero below can only
    // come from the reset.
    f.status.setShouldResetStopwatch(true);
    EXPECT_FALSE(f.status.shouldResetStopwatch());
    EXPECT_EQ(f.model->showClocks().stopwatchTime(), 0.0);
    f.scheduler.advance(1.5);
    f.model->snapshotWriter().updateOverlaySnapshot();
    // Only the 1.5 s since the reset count; without it the reading would be 4.5 s, and a reset
    // that also stopped the watch would leave 0.
    EXPECT_NEAR(f.model->showClocks().stopwatchTime(), 1.5, 0.05);
}

}  // namespace
