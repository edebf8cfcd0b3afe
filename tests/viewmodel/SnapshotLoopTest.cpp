// The 30 fps snapshot loop on the manual scheduler: the tick rate, the
// snapshot's fields and fallbacks, the quantised live values and the
// timecode feed.

#include "ViewModelTestSupport.h"

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// Runs the view model on a manual scheduler and inspects the snapshots that land in its store. A
// test either starts the display link and advances time, so that ticks write the snapshots, or
// calls updateOverlaySnapshot() to write one at a chosen moment. Inputs come from settings and
// status objects bound to the view model, or from its own setters, and take effect in the next
// snapshot. The live values on the view model are checked beside the stored ones, since the two
// can differ in rounding.
class SnapshotLoopTest : public ::testing::Test {
protected:
    ViewModelFixture f;
    viewmodel::CameraViewModel& vm() { return *f.model; }
    SharedOverlaySnapshot latest() { return vm().overlaySnapshotStore().latestSnapshot(); }
};

TEST_F(SnapshotLoopTest, ThirtyTicksASecondOnTheMonotonicGrid) {
    vm().startDisplayLink();
    f.scheduler.advance(1.0);
    EXPECT_EQ(vm().overlaySnapshotStore().size(), 30u);
    // Ten seconds at 30 ticks make 300 snapshots, so the oldest 60 have been dropped by now.
    f.scheduler.advance(9.0);  // the store holds the newest 240
    EXPECT_EQ(vm().overlaySnapshotStore().size(), 240u);
    vm().stopCapture();
    // The full store stays at 240 whether or not the loop runs, so its size cannot show the stop.
    // The newest snapshot can: a running loop would have replaced it 30 times in the next second.
    const auto before = latest();
    f.scheduler.advance(1.0);
    EXPECT_EQ(latest(), before);
    EXPECT_TRUE(f.capture->calls.contains(QStringLiteral("stopSession")));
}

TEST_F(SnapshotLoopTest, FallbacksWithoutSettings) {
    vm().updateOverlaySnapshot();
    const auto s = latest();
    // Stops the test here if nothing was stored, since the lines below dereference the snapshot.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->showName, QStringLiteral("Title"));
    EXPECT_EQ(s->showNumber, QString());
    EXPECT_EQ(s->tagText, QString());
    EXPECT_EQ(s->tagColor, QColor(255, 255, 255));
    EXPECT_EQ(s->venueName, QString());
    EXPECT_EQ(s->selectedCueList, 1);
    // The single selected list and the set of selected lists have separate fallbacks, and both
    // have to name list 1.
    EXPECT_EQ(s->selectedCueListSelection, QSet<int>{1});
    EXPECT_FALSE(s->eosCommandLineShow);
    EXPECT_EQ(s->overlayFontScalePreset, OverlayFontScalePreset::standard);
    EXPECT_EQ(s->qlabDisplayMode, QLabDisplayMode::bottomHorizontal);
    EXPECT_EQ(s->qlabTimerMode, QLabTimerMode::qlabTimerShowRemaining);
    EXPECT_EQ(s->overlayBackgroundOpacity, 0);
    EXPECT_EQ(s->watermarkOpacity, 0);
    EXPECT_FALSE(s->resolvedTimecode.has_value());
    EXPECT_FALSE(s->eosNetTimeCodeStale);
    EXPECT_FALSE(s->appVersion.isEmpty());
}

TEST_F(SnapshotLoopTest, ConnectionTextIsBurntInOnlyAfterAConnectionDuringTheRecording) {
    vm().updateOverlaySnapshot();
    EXPECT_EQ(latest()->connectionText, QString());
    // Starting a recording is not enough to make the field appear; the text has to be set while
    // the recording runs.
    f.startRecording();
    vm().updateOverlaySnapshot();
    EXPECT_EQ(latest()->connectionText, QString());
    vm().setConnectionText(QString());
    vm().setConnectionText(QStringLiteral("No Connection to Eos"));
    vm().updateOverlaySnapshot();
    EXPECT_EQ(latest()->connectionText, QStringLiteral("No Connection to Eos"));
}

TEST_F(SnapshotLoopTest, CueElapsedIsQuantisedWhileTheSnapshotKeepsTheRawValue) {
    f.capture->installed.onSessionReady(&f.scheduler);
    vm().resetCueTimer();
    struct Case {
        double at;
        double published;
    };
    double elapsed = 0;
    // In thirtieths the two times are 30.6 and 31.8, published as 31 and 32. The snapshot's
    // tolerance of 1e-6 is far tighter than the 0.013 s rounding step of the first case, so a
    // rounded value there would fail.
    for (const Case c : {Case{1.02, 31.0 / 30}, Case{1.06, 32.0 / 30}}) {
        f.scheduler.advance(c.at - elapsed);
        elapsed = c.at;
        vm().updateOverlaySnapshot();
        EXPECT_NEAR(vm().eosCueElapsed(), c.published, 1e-9);
        EXPECT_NEAR(latest()->eosCueElapsed, c.at, 1e-6);
    }
}

TEST_F(SnapshotLoopTest, StopwatchRunsOnTheMonotonicClock) {
    vm().startStopwatch();
    f.scheduler.advance(2.0);
    vm().pauseStopwatch();
    // These five seconds fall in the pause, so the stopwatch must still read 2.0 and not 7.0.
    f.scheduler.advance(5.0);
    vm().updateOverlaySnapshot();
    EXPECT_NEAR(latest()->stopwatchTime, 2.0, 1e-6);
    EXPECT_NEAR(vm().stopwatchTime(), 2.0, 1e-9);
    vm().resetStopwatch();
    vm().updateOverlaySnapshot();
    EXPECT_EQ(latest()->stopwatchTime, 0);
}

TEST_F(SnapshotLoopTest, SnapshotCarriesTheShowState) {
    ShowSettings show(*f.defaults);
    OSCSettings settings(*f.defaults);
    // The marks in the name are filled from the show number: "Show ##" with "012" becomes "Show
    // #012", leading zero included.
    show.setShowName(QStringLiteral("Show ##"));
    show.setShowNumber(QStringLiteral("012"));
    show.setCurrentVenueName(QStringLiteral("Globe"));
    settings.setShowVenueOverlay(true);
    vm().setShowSettings(&show);
    vm().setOscSettings(&settings);
    vm().setCueText(QStringLiteral("12 Sunrise"));
    // A scene display made only of spaces must leave no trace in the cue text, which is still "12
    // Sunrise" below.
    vm().setEosSceneDisplay(QStringLiteral("   "));
    vm().setEosShowFileName(QStringLiteral("Hamlet"));
    vm().addMarker(QStringLiteral("Door"), true, MarkerColor::red);
    vm().updateOverlaySnapshot();
    const auto s = latest();
    EXPECT_EQ(s->showName, QStringLiteral("Show #012"));
    EXPECT_EQ(s->venueName, QStringLiteral("Globe"));
    EXPECT_EQ(s->cueText, QStringLiteral("12 Sunrise"));
    EXPECT_EQ(s->eosShowFileName, QStringLiteral("Hamlet"));
    ASSERT_EQ(s->markers.size(), 1);
    EXPECT_EQ(s->markers[0].text, QStringLiteral("Door"));
    EXPECT_EQ(s->markers[0].color, MarkerColor::red);
    // The venue overlay stays switched on, so this shows that an empty name gives an empty field
    // and the earlier "Globe" does not linger.
    show.setCurrentVenueName(QString());
    vm().updateOverlaySnapshot();
    EXPECT_EQ(latest()->venueName, QString());
}

// The timecode text of the live show state for the MIDI and Art-Net sources.
TEST_F(SnapshotLoopTest, NetworkTimecodeFeedsTheFreewheelingClock) {
    OSCSettings settings(*f.defaults);
    OSCStatus status;
    vm().setOscSettings(&settings);
    vm().setOscStatus(&status);
    settings.setTimecodeInputSource(TimecodeInputSource::coreMIDI);
    status.setEosNetTimeCode(QStringLiteral("01:02:03:04"));
    // The receipt time comes from the scheduler's own wall clock, so the age of the text grows
    // with advance() and not with real time.
    status.setEosNetTimeCodeLastReceived(f.scheduler.wallClockNow());
    vm().updateOverlaySnapshot();
    EXPECT_EQ(vm().eosNetTimeCode(), QStringLiteral("01:02:03:06"));  // 2 frames of compensation
    // A full second would be about 30 frames, but with no new text the clock may only go from
    // frame 06 to 08 and then holds.
    f.scheduler.advance(1.0);
    vm().updateOverlaySnapshot();
    EXPECT_EQ(vm().eosNetTimeCode(), QStringLiteral("01:02:03:08"));  // freewheels at most 2 frames
    EXPECT_FALSE(latest()->eosNetTimeCodeStale);
    // Together with the second above the text is now 10.5 s old. It was still fresh at 1.0 s, so
    // the limit lies between the two.
    f.scheduler.advance(9.5);
    vm().updateOverlaySnapshot();
    EXPECT_TRUE(latest()->eosNetTimeCodeStale);  // 10.5 s old

    settings.setTimecodeInputSource(TimecodeInputSource::artNet);
    // The semicolon before the frames marks drop-frame timecode, which is why the resolved rate is
    // 29.97 drop.
    status.setEosNetTimeCode(QStringLiteral("01:02:03;04"));
    vm().updateOverlaySnapshot();
    ASSERT_TRUE(latest()->resolvedTimecode.has_value());
    EXPECT_EQ(latest()->resolvedTimecode->frameRate, MIDITimecodeFrameRate::mtc2997d);

    // Without a frames field the text is no timecode, and the view model shows nothing rather than
    // the last good value.
    status.setEosNetTimeCode(QStringLiteral("01:02:03"));
    vm().updateOverlaySnapshot();
    EXPECT_EQ(vm().eosNetTimeCode(), QString());

    // Switching the source off outranks a valid text: the text, the receipt time and the stale
    // mark are all cleared, although the status object still holds its values.
    settings.setTimecodeInputSource(TimecodeInputSource::off);
    status.setEosNetTimeCode(QStringLiteral("01:02:03:04"));
    vm().updateOverlaySnapshot();
    EXPECT_EQ(vm().eosNetTimeCode(), QString());
    EXPECT_FALSE(vm().eosNetTimeCodeLastReceived().has_value());
    EXPECT_FALSE(latest()->eosNetTimeCodeStale);
}

TEST_F(SnapshotLoopTest, TextWithoutReceiptTimeNeverTurnsStaleAndUdpNeverFallsBack) {
    OSCSettings settings(*f.defaults);
    OSCStatus status;
    vm().setOscSettings(&settings);
    vm().setOscStatus(&status);
    settings.setTimecodeInputSource(TimecodeInputSource::artNet);
    status.setEosNetTimeCode(QStringLiteral("10:00:00:00"));
    f.scheduler.advance(30.0);
    vm().updateOverlaySnapshot();
    // The text comes out as it went in, without the two frames of compensation the MIDI source
    // gets in the test before.
    EXPECT_EQ(vm().eosNetTimeCode(), QStringLiteral("10:00:00:00"));
    EXPECT_FALSE(latest()->eosNetTimeCodeStale);
    // The status still holds the Art-Net text, but this source must not borrow it, so the result
    // is empty.
    settings.setTimecodeInputSource(TimecodeInputSource::etcResponseGW);
    vm().updateOverlaySnapshot();
    EXPECT_EQ(vm().eosNetTimeCode(), QString());
}

TEST_F(SnapshotLoopTest, TimestampMarksTheNtpClock) {
    struct FakeNtp : NTPTimeManager {
        QDateTime date;
        QDateTime currentDate() const override { return date; }
    };
    FakeNtp ntp;
    ntp.date = QDateTime(QDate(2025, 3, 14), QTime(19, 30, 5));
    vm().setNtpTimeManager(&ntp);
    vm().updateCurrentTimestamp();
    EXPECT_EQ(vm().currentTimestamp(), QStringLiteral("2025-03-14 19:30:05"));
    EXPECT_EQ(vm().currentTimestampColor(), QColor(255, 255, 255));
}

}  // namespace

namespace {

// A cue change reaches the store in the same event-loop pass, not at the
// next tick; images are shared with the snapshot, never copied.
TEST(SnapshotLoopExtraTest, CueChangeIsStoredAtOnceAndImagesAreShared) {
    ViewModelFixture f;
    auto& vm = *f.model;
    vm.updateWatermark(QStringLiteral("PRIVATE"), std::nullopt);
    vm.startDisplayLink();
    // A hundredth of a second is less than the 1/30 s tick period, so the next tick is still to
    // come when the cue changes.
    f.scheduler.advance(0.01);
    const size_t before = vm.overlaySnapshotStore().size();
    vm.setCueText(QStringLiteral("12 Sunrise"));
    // Runs work that is already due without moving the clock, so the one extra snapshot cannot
    // come from a tick.
    f.scheduler.runDue();
    EXPECT_EQ(vm.overlaySnapshotStore().size(), before + 1);
    const auto latest = vm.overlaySnapshotStore().latestSnapshot();
    EXPECT_EQ(latest->cueText, QStringLiteral("12 Sunrise"));
    ASSERT_TRUE(latest->watermarkImage.has_value());
    // Equal pixel addresses prove that both images share one buffer. constBits() is needed for
    // this, as bits() would detach a shared QImage and copy it.
    EXPECT_EQ(latest->watermarkImage->constBits(), vm.watermarkImage()->constBits());
}

}  // namespace
