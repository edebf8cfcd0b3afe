// The relay of the live show state and of the remote requests into the view
// model, over the fake capture side and the manual scheduler, and what the
// window's live overlay takes from them.
#include "../viewmodel/ViewModelTestSupport.h"
#include "app/CatalystOSCChangeHandlers.h"
#include "app/CatalystRecordingSurface.h"
#include "model/ShowSettings.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// Tests CatalystOSCChangeHandlers by writing to an OSCStatus and then looking at the view model,
// the fake capture side or the relay itself. The fixture gives one status and one settings object
// to both the model and the relay, so a plain setter call in a test is the change the relay reacts
// to. Effects are expected as soon as the setter returns, except for a remote start, which waits
// for runMainThread(). Timed behaviour is stepped through the manual scheduler, without real
// waiting.
struct RelayFixture : ViewModelFixture {
    OSCStatus status;
    OSCSettings settings{*defaults};
    // Built in the constructor body, once the model has its status and settings. Declared last, so
    // it is destroyed before the two objects it was given.
    std::unique_ptr<app::CatalystOSCChangeHandlers> relay;

    RelayFixture() {
        model->setOscStatus(&status);
        model->setOscSettings(&settings);
        relay = std::make_unique<app::CatalystOSCChangeHandlers>(*model, status, settings, scheduler);
    }
    // Delivers what is queued on this thread. Until a test calls it, a remote start has been
    // requested but has not run.
    void runMainThread() { QCoreApplication::processEvents(); }
};

TEST(OSCChangeHandlersTest, StatusFieldsReachTheViewModelOnChangeOnly) {
    RelayFixture f;
    struct Case {
        const char* name;
        std::function<void(OSCStatus&)> write;
        std::function<bool(const viewmodel::CameraViewModel&)> arrived;
    };
    // All rows run on one fixture and earlier values stay set, so each row must write a field that
    // no other row touches.
    const Case cases[] = {
        {"show file", [](OSCStatus& s) { s.setEosShowFileName("Hamlet"); },
         [](auto& vm) { return vm.eosShowFileName() == "Hamlet"; }},
        {"connection text", [](OSCStatus& s) { s.setEosConnectionText("Connected"); },
         [](auto& vm) { return vm.connectionText() == "Connected"; }},
        {"cue text", [](OSCStatus& s) { s.setEosCueText("Sunrise"); },
         [](auto& vm) { return vm.cueText() == "Sunrise"; }},
        {"cue number", [](OSCStatus& s) { s.setEosCueNumber("12"); }, [](auto& vm) { return vm.cueNumber() == "12"; }},
        {"remainder", [](OSCStatus& s) { s.setEosCueTextRemainder("3.0s"); },
         [](auto& vm) { return vm.cueTextRemainder() == "3.0s"; }},
        {"cue colour", [](OSCStatus& s) { s.setEosCueTextColor(QColor(Qt::red)); },
         [](auto& vm) { return vm.eosCueTextColor() == QColor(Qt::red); }},
        {"percent", [](OSCStatus& s) { s.setEosCuePercentComplete(42.5); },
         [](auto& vm) { return vm.eosCuePercentComplete() == 42.5; }},
        {"connected", [](OSCStatus& s) { s.setIsConnected(true); }, [](auto& vm) { return vm.isConnectedToEos(); }},
        {"stopwatch visible", [](OSCStatus& s) { s.setStopwatchVisible(true); },
         [](auto& vm) { return vm.stopwatchVisible(); }},
    };
    for (const auto& c : cases) {
        c.write(f.status);
        EXPECT_TRUE(c.arrived(*f.model)) << c.name;
    }

    // An equal cue-state map is no change: no cue-fire tracking runs again.
    const auto map = states({cueState("1", "5", "Dawn")});
    f.status.setCurrentCueStatesByList(map);
    EXPECT_EQ(f.model->currentCueStatesByList(), map);
    // Attached after the first write, so it counts only what the second, equal map causes.
    QSignalSpy cueStates(f.model.get(), &viewmodel::CameraViewModel::currentCueStatesByListChanged);
    f.status.setCurrentCueStatesByList(map);
    EXPECT_EQ(cueStates.count(), 0);
}

TEST(OSCChangeHandlersTest, CueCompletedChangesOnlyForATextThatIsWhollyANumber) {
    RelayFixture f;
    // The current cue is passed on as text, leading number included; only the completed value is
    // parsed.
    f.status.setEosCueCurrent("12 Sunrise");
    EXPECT_EQ(f.model->eosCueCurrent(), "12 Sunrise");

    f.status.setEosCueCompleted("87.5");
    EXPECT_FLOAT_EQ(f.model->eosCueCompleted(), 87.5f);
    // Each of these leaves the last number in place.
    for (const char* text : {"", "40%", " 40", "40 ", "forty", "nan", "1e999"}) {
        // A looser parse would show here: "40%" or " 40" would give 40 and "forty" perhaps 0,
        // replacing 87.5. "nan" and "1e999", which is too large for a float, are refused as well.
        f.status.setEosCueCompleted(text);
        EXPECT_FLOAT_EQ(f.model->eosCueCompleted(), 87.5f) << text;
    }
    // A negative number is taken as it is, without clamping to 0. It also shows that the refused
    // texts did not stop later updates.
    f.status.setEosCueCompleted("-3");
    EXPECT_FLOAT_EQ(f.model->eosCueCompleted(), -3.f);
}

TEST(OSCChangeHandlersTest, ValuesPresentAtAttachmentAreNotCopied) {
    // Uses the plain fixture because RelayFixture attaches its relay before a test can write
    // anything; here the text has to be in the status first.
    ViewModelFixture base;
    OSCStatus status;
    OSCSettings settings{*base.defaults};
    status.setEosCueText("Already on stage");
    app::CatalystOSCChangeHandlers relay(*base.model, status, settings, base.scheduler);
    status.setEosCueText("Already on stage");  // the same value again: no change
    EXPECT_TRUE(base.model->cueText().isEmpty());
}

TEST(OSCChangeHandlersTest, RemoteStartLowersTheFlagAtOnceAndStartsWithTheModeInForce) {
    RelayFixture f;
    // The mode is "both" at the request and "markers" by the time the queued start runs. The
    // recording gets "markers", so the mode is read at the start and not at the request.
    f.settings.setChapterMarkerMode(ChapterMarkerMode::both);
    f.status.setShouldStartRecording(true);
    // Lowered before the setter returns, so that the next request is again a change from false to
    // true.
    EXPECT_FALSE(f.status.shouldStartRecording());
    EXPECT_TRUE(f.capture->starts.isEmpty()) << "the start runs after the handler";
    f.settings.setChapterMarkerMode(ChapterMarkerMode::markers);
    f.runMainThread();
    ASSERT_EQ(f.capture->starts.size(), 1);
    EXPECT_TRUE(f.model->isRecording());
    EXPECT_TRUE(f.model->isOSCRecording()) << "a remote start is an OSC recording";
    EXPECT_EQ(f.model->chapterMarkerMode(), ChapterMarkerMode::markers);

    // A second start while recording: lowered, and the recording runs on.
    f.status.setShouldStartRecording(true);
    EXPECT_FALSE(f.status.shouldStartRecording());
    f.runMainThread();
    EXPECT_EQ(f.capture->starts.size(), 1);

    // Unlike the start, the stop reaches the capture side within the setter call, with no
    // runMainThread() in between.
    f.status.setShouldStopRecording(true);
    EXPECT_FALSE(f.status.shouldStopRecording());
    EXPECT_EQ(f.capture->stops, 1);
}

// The cue time that comes with a cue number is what the next fire falls back
// on; a number that comes with no time keeps the last one.
TEST(OSCChangeHandlersTest, ACueNumberWithoutATimeKeepsTheFallbackCueTime) {
    RelayFixture f;
    f.startRecording();
    // Time goes in before number, since the number's arrival is what picks the time up. Cue 5
    // brings 3000; cue 6 brings 0, which counts as no time and leaves 3000; cue 7 then fires from
    // the list and falls back on 3000.
    f.status.setEosCueTimeMs(3000);
    f.status.setEosCueNumber("5");
    f.status.setEosCueTimeMs(0);
    f.status.setEosCueNumber("6");
    f.status.setCurrentCueStatesByList(states({cueState("1", "7", "7 Dusk")}));  // the list state has no time
    ASSERT_TRUE(f.model->pendingCueFire().has_value());
    EXPECT_EQ(f.model->pendingCueFire()->cueTimeMs, 3000);
}

TEST(OSCChangeHandlersTest, RemoteMarkerKeepsTheDispatchersTextAndColour) {
    RelayFixture f;
    f.startRecording();
    // Text and colour must be set before the flag: the marker is made during the
    // setShouldAddMarker() call from what the status holds then.
    f.status.setMarkerText("Spot late");
    f.status.setMarkerColor(MarkerColor::red);
    f.status.setShouldAddMarker(true);
    EXPECT_FALSE(f.status.shouldAddMarker());
    ASSERT_EQ(f.model->markers().size(), 1);
    EXPECT_EQ(f.model->markers().first().text, "Spot late");
    EXPECT_EQ(f.model->markers().first().color, MarkerColor::red);
    EXPECT_EQ(f.model->markers().first().type, MarkerType::osc);
    // Making the marker does not clear the text in the status.
    EXPECT_EQ(f.status.markerText(), "Spot late");
}

// The venue is on the live overlay only with its switch on and a name to show.
TEST(LiveOverlayInputs, VenueShownOnlyWithItsSwitchAndAName) {
    RelayFixture f;
    ShowSettings show(*f.defaults);
    struct Case {
        bool switchOn;
        const char* venue;
        const char* shown;
    };
    const Case cases[] = {{true, "Royal Lyceum", "Royal Lyceum"}, {false, "Royal Lyceum", ""}, {true, "", ""}};
    // Switch and name are both written on every pass, so no row depends on what the one before
    // left behind.
    for (const Case& c : cases) {
        f.settings.setShowVenueOverlay(c.switchOn);
        show.setCurrentVenueName(QString::fromUtf8(c.venue));
        const auto inputs = app::liveOverlayInputs(*f.model, &show, &f.settings, &f.status, f.scheduler.wallClockNow());
        EXPECT_EQ(inputs.snapshot.venueName, QString::fromUtf8(c.shown)) << c.switchOn << " " << c.venue;
    }
}

TEST(OSCChangeHandlersTest, PhotoFlashShowsAboutThreeHundredMilliseconds) {
    RelayFixture f;
    f.status.setShouldCapturePhoto(true);
    EXPECT_TRUE(f.relay->photoFlash());
    EXPECT_FALSE(f.status.shouldCapturePhoto());
    // Pins the end of the flash to the millisecond: still on at 299, off at 300.
    f.scheduler.advance(std::chrono::milliseconds(299));
    EXPECT_TRUE(f.relay->photoFlash());
    f.scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(f.relay->photoFlash());
}

TEST(OSCChangeHandlersTest, StopwatchFollowsRunningStateAndResets) {
    RelayFixture f;
    f.status.setStopwatchRunning(true);
    f.scheduler.advance(2.0);
    f.status.setStopwatchRunning(false);
    f.scheduler.advance(5.0);  // paused: does not count
    // Brings the stopwatch time up to date before it is read. 2 s running and 5 s paused must give
    // 2, not 7.
    f.model->updateOverlaySnapshot();
    EXPECT_NEAR(f.model->stopwatchTime(), 2.0, 0.05);

    // Reset while running: zero at once, counting on from the reset.
    f.status.setStopwatchRunning(true);
    f.scheduler.advance(1.0);
    // The stopwatch stands at about 3 s here, 2 from before the pause and 1 since. The reset drops
    // it to 0 without stopping it, so 1.5 s later it reads 1.5 with no new start.
    f.status.setShouldResetStopwatch(true);
    EXPECT_FALSE(f.status.shouldResetStopwatch());
    EXPECT_EQ(f.model->stopwatchTime(), 0.0);
    f.scheduler.advance(1.5);
    f.model->updateOverlaySnapshot();
    EXPECT_NEAR(f.model->stopwatchTime(), 1.5, 0.05);
}

}  // namespace
