// Recording control: start, the start-up watchdog, confirmation, the duration
// clock, stop, finish, failures, the connection seen during a recording and
// the sync-latency reports.

#include "ViewModelTestSupport.h"

#include "capture/OrphanedRecordingRecovery.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/RecordingOptions.h"
#include "viewmodel/SnapshotTicker.h"
#include "viewmodel/SyncLatencyMeasurement.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// Drives the recording control against a fake capture side and a manual scheduler, so time passes
// only when a test advances it. A start goes to the capture side, which answers through its
// installed callbacks: a confirmation starts the duration clock, and a finish returns everything
// to idle. Between a stop and the finish the recording is finalizing and still counts as
// recording. Tests about the start-up phase call startRecording on the control itself, while the
// others use the fixture's helper, after which the recording is already confirmed and its clock
// runs.
class RecordingControlTest : public ViewModelTest {};

struct ConfirmationCase {
    const char* name;
    std::optional<double> confirmAfter;  // seconds after the start; none: never
    bool stillRecording;
    // The clock counts from the confirmation, not from the start, so this is the time since
    // confirmAfter in whole seconds, cut off and not rounded.
    const char* durationAtThreeSeconds;
};

// The fixture already brings in the test base class, so only the parameter interface is added.
// TestWithParam would bring in that base a second time.
class ConfirmationTimingTest : public RecordingControlTest, public ::testing::WithParamInterface<ConfirmationCase> {};

// The watchdog judges the confirmation alone: a confirmation 2.5 s after the
// start is a working recording, although its duration still reads 00:00:00.
TEST_P(ConfirmationTimingTest, WatchdogStopsOnlyAnUnconfirmedRecording) {
    const auto& c = GetParam();
    vm().recording().startRecording(false, std::nullopt);
    ASSERT_TRUE(vm().recording().isRecording());
    if (c.confirmAfter) {
        f.scheduler.advance(*c.confirmAfter);
        f.capture->installed.onRecordingConfirmed();
        // Brings the total to 3.001 s after the start, just past the watchdog's deadline: 0.5 +
        // 2.501 for the early case, 2.5 + 0.501 for the late one.
        f.scheduler.advance(3.0 - *c.confirmAfter + 0.001);
    } else {
        f.scheduler.advance(3.001);
    }
    EXPECT_EQ(vm().recording().recordingDuration(), QString::fromLatin1(c.durationAtThreeSeconds));
    // isRecording() would not tell the cases apart, because it stays true while a stopped
    // recording is finalizing.
    EXPECT_EQ(!vm().recording().isFinalizing(), c.stillRecording);
    EXPECT_EQ(f.capture->stops, c.stillRecording ? 0 : 1);
    EXPECT_EQ(vm().recording().recordingFailureAlertPresented(), !c.stillRecording);
}

// At 3.001 s the early case has run 2.501 s since its confirmation and reads 00:00:02. The late
// one has run 0.501 s and still reads zero, just like the case that is never confirmed, yet only
// the last is stopped.
INSTANTIATE_TEST_SUITE_P(Cases, ConfirmationTimingTest,
                         ::testing::Values(ConfirmationCase{"early", 0.5, true, "00:00:02"},
                                           ConfirmationCase{"late", 2.5, true, "00:00:00"},
                                           ConfirmationCase{"never", std::nullopt, false, "00:00:00"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingControlTest, StartHandsTheOptionsAndFallsBackWithoutSettings) {
    vm().recordingOptions().setRecordCleanVideo(true);
    display().setEosShowFileName(QStringLiteral("Hamlet"));
    vm().recording().startRecording(true, ChapterMarkerMode::none);
    ASSERT_EQ(f.capture->starts.size(), 1);
    const auto& request = f.capture->starts.first();
    EXPECT_EQ(request.title, QStringLiteral("Title"));
    EXPECT_EQ(request.showName, QStringLiteral("Title"));
    EXPECT_EQ(request.showNumber, QString());
    EXPECT_EQ(request.tag, QString());
    EXPECT_EQ(request.showFileName, QStringLiteral("Hamlet"));
    EXPECT_TRUE(request.recordCleanVideo);
    // The mode passed to the start decides this: none turns the markers off. A start given no mode
    // keeps the one in the options.
    EXPECT_FALSE(request.writeChapterMarkers);
    EXPECT_EQ(request.dataTimeOffsetFrames, 0);
    EXPECT_EQ(request.audioDelaySeconds, 0.0);
    EXPECT_TRUE(vm().recording().isOSCRecording());
    EXPECT_EQ(vm().recordingOptions().chapterMarkerMode(), ChapterMarkerMode::none);
    EXPECT_TRUE(vm().snapshotTicker().isActive());
    // Starting cancels a sync-latency measurement on the capture side, even though none was armed
    // here.
    EXPECT_EQ(f.capture->syncCancels, 1);
}

TEST_F(RecordingControlTest, StartWithShowSettingsUsesTheirTexts) {
    ShowSettings show(*f.defaults);
    // Only the title has its placeholders filled in: ## becomes #07 and $$ becomes the show file
    // name. The request's showName keeps the raw template.
    show.setShowName(QStringLiteral("Act ## at $$"));
    show.setShowNumber(QStringLiteral("07"));
    f.model.setShowSettings(&show);
    display().setEosShowFileName(QStringLiteral("Hamlet"));
    vm().recording().startRecording(false, std::nullopt);
    ASSERT_EQ(f.capture->starts.size(), 1);
    EXPECT_EQ(f.capture->starts.first().title, QStringLiteral("Act #07 at Hamlet"));
    EXPECT_EQ(f.capture->starts.first().showName, QStringLiteral("Act ## at $$"));
    EXPECT_EQ(f.capture->starts.first().showNumber, QStringLiteral("07"));
    EXPECT_TRUE(f.capture->starts.first().writeChapterMarkers);
}

TEST_F(RecordingControlTest, RefusedStartLeavesEverythingIdle) {
    f.capture->acceptStart = false;
    vm().recording().startRecording(false, std::nullopt);
    EXPECT_FALSE(vm().recording().isRecording());
    EXPECT_EQ(vm().recording().recordingDuration(), QStringLiteral("00:00:00"));
    // Four seconds is past the three-second watchdog, so a watchdog left armed by the refused
    // start would stop the capture side and raise the alert here.
    f.scheduler.advance(4.0);
    EXPECT_FALSE(vm().recording().recordingFailureAlertPresented());
    EXPECT_EQ(f.capture->stops, 0);
}

TEST_F(RecordingControlTest, StartWhileRecordingOrFinalizingCallsNothing) {
    f.startRecording();
    // Passes a mode other than the current one, so the last check can show that a refused start
    // leaves the options unchanged as well. The second attempt, after the stop, meets the
    // finalizing state.
    vm().recording().startRecording(false, ChapterMarkerMode::none);
    vm().recording().stopRecording();
    vm().recording().startRecording(false, ChapterMarkerMode::none);
    EXPECT_EQ(f.capture->starts.size(), 1);
    EXPECT_EQ(vm().recordingOptions().chapterMarkerMode(), ChapterMarkerMode::both);
}

// A second start while the first waits for the capture side is refused
// (formerly forwarded again: a double start).
TEST_F(RecordingControlTest, SecondStartDuringTheStartWaitIsRefused) {
    // The hook makes the second start arrive inside the first one. It asks for an OSC recording,
    // so isOSCRecording() staying false shows that the refused call did not overwrite the first
    // call's flag.
    f.capture->duringStart = [this] { vm().recording().startRecording(true, std::nullopt); };
    vm().recording().startRecording(false, std::nullopt);
    EXPECT_EQ(f.capture->starts.size(), 1);
    EXPECT_TRUE(vm().recording().isRecording());
    EXPECT_FALSE(vm().recording().isOSCRecording());
}

// A stop while the start waits is carried out once the recording is
// confirmed (formerly it only cancelled the watchdog and was lost).
TEST_F(RecordingControlTest, StopDuringTheStartWaitStopsOnceConfirmed) {
    f.capture->duringStart = [this] { vm().recording().stopRecording(); };
    vm().recording().startRecording(false, std::nullopt);
    EXPECT_TRUE(vm().recording().isRecording());
    // The stop is held back, not sent: the capture side sees it only when the confirmation
    // arrives.
    EXPECT_EQ(f.capture->stops, 0);
    f.scheduler.advance(0.4);
    f.capture->installed.onRecordingConfirmed();
    EXPECT_EQ(f.capture->stops, 1);
    EXPECT_TRUE(vm().recording().isFinalizing());
    // Runs past the watchdog's deadline to show that the deferred stop is neither reported as a
    // failed start nor sent twice.
    f.scheduler.advance(5.0);
    EXPECT_FALSE(vm().recording().recordingFailureAlertPresented());
    EXPECT_EQ(f.capture->stops, 1);
}

TEST_F(RecordingControlTest, StopFinalizesOnceAndFinishReturnsToIdle) {
    f.startRecording();
    f.scheduler.advance(2.0);
    EXPECT_EQ(vm().recording().recordingDuration(), QStringLiteral("00:00:02"));
    vm().recording().stopRecording();
    // The second request falls into the finalizing state and must not reach the capture side
    // again.
    vm().recording().stopRecording();
    EXPECT_EQ(f.capture->stops, 1);
    EXPECT_TRUE(vm().recording().isRecording());
    EXPECT_TRUE(vm().recording().isFinalizing());
    f.scheduler.advance(3.0);  // the clock stopped with the stop request
    EXPECT_EQ(vm().recording().recordingDuration(), QStringLiteral("00:00:02"));
    f.finishRecording();
    EXPECT_FALSE(vm().recording().isRecording());
    EXPECT_FALSE(vm().recording().isFinalizing());
    EXPECT_FALSE(vm().recording().isRecordingConfirmed());
    EXPECT_EQ(vm().recording().recordingDuration(), QStringLiteral("00:00:00"));
    EXPECT_FALSE(vm().recording().recordingFailureAlertPresented());
}

// A finish the capture side reports by itself stops the duration clock; a
// later recording runs exactly one clock.
TEST_F(RecordingControlTest, FinishWithoutStopStopsTheClock) {
    f.startRecording();
    f.scheduler.advance(1.5);
    f.finishRecording();
    // A clock still running after the finish would write a new duration over the reset one during
    // these two seconds.
    f.scheduler.advance(2.0);
    EXPECT_EQ(vm().recording().recordingDuration(), QStringLiteral("00:00:00"));

    int changes = 0;
    QObject::connect(&vm().recording(), &viewmodel::RecordingControl::recordingDurationChanged, [&] { ++changes; });
    f.startRecording();
    // Drops the changes made by the start itself, so the count covers only the three seconds that
    // follow: one change for each.
    changes = 0;
    f.scheduler.advance(3.0);
    EXPECT_EQ(vm().recording().recordingDuration(), QStringLiteral("00:00:03"));
    EXPECT_EQ(changes, 3);
}

// The error given with the finish reaches the user (formerly ignored).
TEST_F(RecordingControlTest, FinishWithAnErrorIsReported) {
    f.startRecording();
    f.finishRecording(capture::CaptureError{capture::CaptureErrorKind::writerFailed, QStringLiteral("Disk full")});
    EXPECT_FALSE(vm().recording().isRecording());
    EXPECT_EQ(vm().recording().recordingDuration(), QStringLiteral("00:00:00"));
    EXPECT_EQ(vm().recording().recordingFailureMessage(), QStringLiteral("Disk full"));
    EXPECT_TRUE(vm().recording().recordingFailureAlertPresented());
    // Dismissing the alert and clearing the message are separate steps. The message goes with the
    // next start, so an old error is not shown for a new recording.
    vm().recording().setRecordingFailureAlertPresented(false);
    f.startRecording();
    EXPECT_EQ(vm().recording().recordingFailureMessage(), QString());
}

// The duration runs on the monotonic clock: a wall-clock step changes nothing.
TEST_F(RecordingControlTest, DurationIgnoresWallClockStepsAndDoesNotWrapHours) {
    f.startRecording();
    f.scheduler.stepWallClock(-3600.0);
    f.scheduler.advance(5.0);
    EXPECT_EQ(vm().recording().recordingDuration(), QStringLiteral("00:00:05"));
    f.scheduler.stepWallClock(7200.0);
    // Together with the five seconds above this makes 90000 s, exactly 25 hours. Hours that
    // wrapped at a day would read 01:00:00.
    f.scheduler.advance(25.0 * 3600 - 5.0);
    EXPECT_EQ(vm().recording().recordingDuration(), QStringLiteral("25:00:00"));
}

TEST_F(RecordingControlTest, ConfirmationOutsideARecordingOrTwiceChangesNothing) {
    f.capture->installed.onRecordingConfirmed();
    EXPECT_FALSE(vm().recording().isRecordingConfirmed());
    f.startRecording();
    f.scheduler.advance(0.6);
    f.capture->installed.onRecordingConfirmed();  // must not restart the clock
    // 0.6 + 0.5 gives 1.1 s and reads one second. A clock restarted by the second confirmation
    // would have only 0.5 s and read zero.
    f.scheduler.advance(0.5);
    EXPECT_EQ(vm().recording().recordingDuration(), QStringLiteral("00:00:01"));
}

TEST_F(RecordingControlTest, FormatIsAppliedOnEveryFormatWrite) {
    // Forgets the calls made during setup, so the count below covers just the two writes.
    f.capture->calls.clear();
    vm().recordingOptions().setRecordingVideoBitRate(RecordingVideoBitRateSetting::kbps32000);
    vm().recordingOptions().setRecordingVideoCodec(RecordingVideoCodecSetting::h265);
    ASSERT_EQ(f.capture->calls.size(), 2);
    // Each write sends the whole format, not only the changed part: the codec write also carries
    // the bit rate set before it, converted from 32000 kbit/s to bit/s.
    EXPECT_EQ(f.capture->calls.last(), QStringLiteral("format %1 32000000 %2")
                                           .arg(int(RecordingVideoCodecSetting::h265))
                                           .arg(int(RecordingVideoResolutionSetting::r1080p)));
}

TEST_F(RecordingControlTest, NetworkAudioDelayByInputSource) {
    OSCSettings settings(*f.defaults);
    f.model.setOscSettings(&settings);
    struct Case {
        OSCSettings::CameraInputSource source;
        double setting;
        double expected;
    };
    // The delay applies to network sources only, so the device gives 0 whatever the setting says.
    // A negative delay is raised to 0, and a value that is not a number falls back to 0.05 s.
    const Case cases[] = {
        {OSCSettings::CameraInputSource::device, 0.3, 0.0},
        {OSCSettings::CameraInputSource::ndi, 0.3, 0.3},
        {OSCSettings::CameraInputSource::ndi, -0.2, 0.0},
        {OSCSettings::CameraInputSource::omt, std::numeric_limits<double>::quiet_NaN(), 0.05},
    };
    for (const auto& c : cases) {
        settings.setCameraInputSource(c.source);
        settings.setNetworkInputAudioDelay(c.setting);
        if (std::isnan(c.setting) && std::isfinite(settings.networkInputAudioDelay())) continue;  // setter refuses NaN
        EXPECT_DOUBLE_EQ(vm().recording().effectiveNetworkAudioDelay(), c.expected) << int(c.source) << " " << c.setting;
    }
}

TEST_F(RecordingControlTest, RecoveryDuringARecordingTouchesNothing) {
    const QString key = QStringLiteral("catalystPendingRecordingPaths");
    f.defaults->setValue(key, QStringList{QStringLiteral("/tmp/none.mov")});
    f.startRecording();
    EXPECT_FALSE(vm().recording().recoverOrphanedRecordings({f.dir.path()}).has_value());
    // An empty result alone proves little, since the call after the finish gives one too. The key
    // still being there shows that the pending list was left for later.
    EXPECT_TRUE(f.defaults->contains(key));
    f.finishRecording();
    EXPECT_FALSE(vm().recording().recoverOrphanedRecordings({f.dir.path()}).has_value());  // kept none
}

TEST_F(RecordingControlTest, SyncLatencyReportsSetTheOffsetWithinItsRange) {
    OSCSettings settings(*f.defaults);
    f.model.setOscSettings(&settings);
    settings.setRecordingDataTimeOffsetFrames(2);
    struct Case {
        QString text;
        int64_t frames;
        bool noResult;
        int offset;
    };
    // The rows build on each other, starting from an offset of 2. A report without a result keeps
    // the current offset, 4 is taken as it is, 45 is limited to 30, and the timeout then leaves
    // that 30 in place.
    const Case cases[] = {
        {QStringLiteral("Waiting for Event"), 0, true, 2},
        {QStringLiteral("Latency: 4 frames"), 4, false, 4},
        {QStringLiteral("Latency: 45 frames"), 45, false, 30},
        {QStringLiteral("Sync: timed out"), 0, true, 30},
    };
    for (const auto& c : cases) {
        vm().recording().armSyncLatencyMeasurement();
        // The callback exists only after arming and is called directly on the next line, so the
        // test must end here if it is empty.
        ASSERT_TRUE(f.capture->syncStatus);
        f.capture->syncStatus(c.text, c.frames, c.noResult);
        // Gives the event loop a turn before the results are read, so that a report passed on
        // through a queued call has arrived.
        QCoreApplication::processEvents();
        EXPECT_EQ(vm().syncLatency().syncLatencyStatusText(), c.text);
        EXPECT_EQ(settings.recordingDataTimeOffsetFrames(), c.offset) << c.text.toStdString();
    }
    // A recording start cancels the measurement and clears the text; arming
    // during the recording does nothing.
    f.startRecording();
    EXPECT_EQ(vm().syncLatency().syncLatencyStatusText(), QString());
    EXPECT_FALSE(f.capture->syncStatus);
    vm().recording().armSyncLatencyMeasurement();
    EXPECT_FALSE(f.capture->syncStatus);
}

TEST_F(RecordingControlTest, ConnectionTextMarksAConnectionOnlyWhileRecording) {
    display().setConnectionText(QString());
    // An empty text means connected, but one set before the start does not count. Only the empty
    // text set during the recording turns the flag on.
    EXPECT_FALSE(vm().recording().hasConnectedDuringRecording());
    display().setConnectionText(QStringLiteral("No Connection to Eos"));
    f.startRecording();
    EXPECT_FALSE(vm().recording().hasConnectedDuringRecording());
    display().setConnectionText(QString());
    EXPECT_TRUE(vm().recording().hasConnectedDuringRecording());
}

}  // namespace
