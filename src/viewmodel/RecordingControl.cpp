/*
 * Runs a recording through its phases: requested, accepted by the capture side, confirmed,
 * finalizing and finished. startRecording() gathers the request and, once accepted, seeds the cue
 * tracking and starts a watchdog; confirmRecordingStarted() starts the duration clock.
 * stopRecording() only asks for the end, and the recording counts as running until
 * recordingFinished() resets everything. A stop that arrives during the start call is remembered
 * and carried out at the confirmation.
 */
#include "viewmodel/RecordingControl.h"

#include "capture/CaptureCoordinating.h"
#include "capture/OrphanedRecordingRecovery.h"
#include "platform/ObservableValue.h"
#include "viewmodel/CameraControls.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/RecordingOptions.h"
#include "viewmodel/SnapshotTicker.h"
#include "viewmodel/SyncLatencyMeasurement.h"
#include "viewmodel/ViewModelLinks.h"

#include <QPointer>

#include <cmath>

namespace tolvek::viewmodel {

namespace {
// How long an accepted recording may stay unconfirmed before it is stopped and an alert is raised.
constexpr auto kStartupWatchdogDelay = std::chrono::milliseconds(3000);
constexpr auto kDurationTick = std::chrono::milliseconds(1000);

// Gives hours, minutes and seconds: 3725 becomes 01:02:05. Negative input counts as 0, and from
// 100 hours on the first field simply grows wider.
QString durationText(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                             static_cast<long long>((seconds % 3600) / 60), static_cast<long long>(seconds % 60));
}
}  // namespace

RecordingControl::RecordingControl(capture::CaptureCoordinating& coordinator, Scheduler& scheduler,
                                   DefaultsStore& defaults, Peers peers)
    : coordinator_(coordinator), scheduler_(scheduler), defaults_(defaults), peers_(peers) {}

// ---- Start ----

void RecordingControl::startRecording(bool fromOSC, std::optional<ChapterMarkerMode> mode) {
    // A start already waiting for the capture side refuses a second one.
    if (isRecording_ || isFinalizing_ || startInProgress_) return;
    peers_.ticker.ensureRunning();
    // A latency measurement must not run into a recording; armSyncLatencyMeasurement() refuses to
    // arm one while recording for the same reason.
    peers_.syncLatency.cancel();
    RecordingOptions& options = peers_.options;
    // A mode given by the caller wins and is also stored as the option, so it stays chosen for
    // later starts that name none.
    const ChapterMarkerMode chosen = mode.value_or(options.chapterMarkerMode());
    options.setChapterMarkerMode(chosen);

    const ShowSettings* show = peers_.links.showSettings;
    const OSCSettings* settings = peers_.links.oscSettings;
    capture::RecordingStartRequest request;
    request.title = peers_.display.showTitle();
    request.showName = show ? show->showName() : peers_.display.showTitle();
    request.showNumber = show ? show->showNumber() : QString();
    request.showFileName = peers_.display.eosShowFileName();
    request.tag = show ? show->selectedTagText().value_or(QString()) : QString();
    request.recordCleanVideo = options.recordCleanVideo();
    request.writeCleanVideoWithMetadata = options.recordCleanVideoWithMetadata();
    request.writeChapterMarkers = chosen != ChapterMarkerMode::none;
    request.dataTimeOffsetFrames = settings ? settings->recordingDataTimeOffsetFrames() : 0;
    request.writeLTCTimecodeTrack = settings && settings->writeLTCTimecodeTrack();
    request.audioDelaySeconds = effectiveNetworkAudioDelay();

    // Set before the call, since the capture side may cause a stop or a second start while it
    // works. A second start is then refused and a stop is noted.
    startInProgress_ = true;
    stopRequestedDuringStart_ = false;
    QPointer<RecordingControl> self(this);
    const bool started = coordinator_.startRecording(request);
    // The object may have been destroyed during the call. Nothing of it may be touched before this
    // check.
    if (!self) return;
    startInProgress_ = false;
    // With the recording refused there is nothing left to stop, so a stop noted meanwhile is
    // dropped and no flag or signal has changed.
    if (!started) {
        stopRequestedDuringStart_ = false;
        return;
    }

    // Seeded before isRecording turns true, so that whoever reacts to that signal finds the
    // running cue already set as the baseline. What it found is written at the end, when the
    // recording runs.
    const CueFires::Opening opening = peers_.cueFires.seedRecording(chosen);
    // Clears the message of an earlier failure, so that it cannot be taken for this recording's.
    setRecordingFailureMessage(QString());
    setIsRecording(true);
    setIsRecordingConfirmed(false);
    setIsOSCRecording(fromOSC);
    setRecordingDuration(QStringLiteral("00:00:00"));
    startRecordingStartupWatchdog();
    peers_.cameraControls.closeForRecording();
    // An empty connection text means the console is connected. If it is not yet,
    // noteConnectionText() catches it later.
    hasConnectedDuringRecording_ = peers_.display.connectionText().isEmpty();
    peers_.cueFires.writeOpening(opening);
}

void RecordingControl::confirmRecordingStarted() {
    // Repeated confirmations are ignored, as they would restart the duration from zero, and so is
    // one that comes while no recording runs.
    if (!isRecording_ || isRecordingConfirmed_) return;
    setIsRecordingConfirmed(true);
    recordingStartTime_ = scheduler_.wallClockNow();
    recordingStartMonotonic_ = scheduler_.monotonicSeconds();
    // One timer: a new one replaces (and so cancels) any earlier one.
    QPointer<RecordingControl> self(this);
    recordingTimer_ = scheduler_.schedule(
        this, kDurationTick,
        [self] {
            if (self) self->updateRecordingDuration();
        },
        Scheduler::Repeat::repeating);
    // Carries out the stop noted during the start call. It waited for the confirmation, so the
    // capture side is asked to stop a recording that has really begun.
    if (stopRequestedDuringStart_) {
        stopRequestedDuringStart_ = false;
        stopRecording();
    }
}

void RecordingControl::updateRecordingDuration() {
    // Without a start time no recording is being timed, and a late tick leaves the shown duration
    // alone.
    if (!recordingStartMonotonic_) return;
    // The monotonic clock: a step of the wall clock cannot bend the duration.
    const double elapsed = scheduler_.monotonicSeconds() - *recordingStartMonotonic_;
    // Whole seconds are cut, not rounded: 61.9 s shows 00:01:01. A negative or non-finite
    // difference shows zero.
    const int64_t seconds = std::isfinite(elapsed) && elapsed > 0 ? static_cast<int64_t>(std::trunc(elapsed)) : 0;
    setRecordingDuration(durationText(seconds));
}

void RecordingControl::startRecordingStartupWatchdog() {
    // Only one watchdog may wait; one left from an earlier start could otherwise stop this
    // recording too soon.
    recordingStartupWatchdog_.cancel();
    QPointer<RecordingControl> self(this);
    recordingStartupWatchdog_ = scheduler_.schedule(this, kStartupWatchdogDelay, [self] {
        if (self) self->recordingStartupWatchdogFired();
    });
}

void RecordingControl::recordingStartupWatchdogFired() {
    recordingStartupWatchdog_ = ScheduledTask();
    // Judged by the confirmation alone: the duration clock ticks only once a
    // second after it, so a late but real confirmation still shows 00:00:00.
    if (isRecording_ && !isFinalizing_ && !isRecordingConfirmed_) {
        // The alert is raised before any error is known, so the failure message is still empty at
        // this point. If the capture side then reports an error, recordingFinished() supplies the
        // text.
        setRecordingFailureAlertPresented(true);
        stopRecording();
    }
}

// ---- Stop and finish ----

void RecordingControl::stopRecording() {
    recordingStartupWatchdog_.cancel();
    if (startInProgress_) {
        // The capture side has not answered yet: carry the stop out once the
        // recording is accepted, rather than losing it.
        stopRequestedDuringStart_ = true;
        return;
    }
    if (!isRecording_ || isFinalizing_) return;
    // Must come before the capture side is told to stop: a cue still waiting for its parameters
    // gets its entry and chapter while the recording can take them.
    peers_.cueFires.flushPendingCueFire();
    // isRecording stays true while finalizing, so a new start is refused on both flags and a
    // second stop returns early.
    setIsFinalizing(true);
    setIsOSCRecording(false);
    hasConnectedDuringRecording_ = false;
    stopRecordingTimer();
    stopRequestedDuringStart_ = false;
    // Comes last, so that the flags are already right if the capture side reports the end during
    // this call.
    coordinator_.stopRecording();
}

void RecordingControl::stopRecordingTimer() {
    recordingTimer_.cancel();
    recordingTimer_ = ScheduledTask();
    // Resetting the start times also marks the clock as stopped for updateRecordingDuration().
    recordingStartTime_.reset();
    recordingStartMonotonic_.reset();
}

// The one way back to idle for an accepted recording, whether it was stopped here or ended by the
// capture side. It therefore resets everything itself and does not rely on stopRecording() having
// run.
void RecordingControl::recordingFinished(const std::optional<capture::CaptureError>& error) {
    assignAndNotify(this, videoStallWarning_, QString(), &RecordingControl::videoStallWarningChanged);
    recordingStartupWatchdog_.cancel();
    recordingStartupWatchdog_ = ScheduledTask();
    // The capture side may end a recording by itself: the clock stops with it.
    stopRecordingTimer();
    startInProgress_ = false;
    stopRequestedDuringStart_ = false;
    setIsFinalizing(false);
    setIsRecording(false);
    setIsRecordingConfirmed(false);
    setRecordingDuration(QStringLiteral("00:00:00"));
    setIsOSCRecording(false);
    hasConnectedDuringRecording_ = false;
    peers_.cueFires.clearRecording();
    if (error) {
        // A failed recording must not look like a clean one.
        const QString message =
            error->message.isEmpty() ? QStringLiteral("The recording could not be finished.") : error->message;
        // The message is set before the alert, so that whoever shows the alert on its signal reads
        // the right text.
        setRecordingFailureMessage(message);
        setRecordingFailureAlertPresented(true);
    }
}

void RecordingControl::handleVideoStallChanged(bool stalled, EffectiveInputs::Video video) {
    QString text;
    // A stall outside a recording gives an empty text, as does the end of a stall, and the empty
    // text clears the warning.
    if (stalled && isRecording_) {
        const QString source = video == EffectiveInputs::Video::device ? QStringLiteral("the camera")
                                                                       : QStringLiteral("the network video source");
        // The time named is two seconds before this call: a stall handled at 20:15:10 reads
        // 20:15:08.
        text = QStringLiteral("No picture from %1 since %2. The recording goes on and holds the last frame.")
                   .arg(source, scheduler_.wallClockNow().toLocalTime().addSecs(-2).toString(QStringLiteral("HH:mm:ss")));
    }
    assignAndNotify(this, videoStallWarning_, text, &RecordingControl::videoStallWarningChanged);
}

void RecordingControl::noteConnectionText(const QString& text) {
    // Only ever sets the flag. Losing the console later does not clear it, which is what lets the
    // overlay show the loss until the recording is stopped.
    if (isRecording_ && text.isEmpty()) hasConnectedDuringRecording_ = true;
}

// ---- Between recordings ----

double RecordingControl::effectiveNetworkAudioDelay() const {
    const OSCSettings* settings = peers_.links.oscSettings;
    // A device input needs no network delay.
    if (!settings || settings->cameraInputSource() == OSCSettings::CameraInputSource::device) return 0;
    const double delay = settings->networkInputAudioDelay();
    // Tested before the maximum because std::max would pass a NaN first argument through.
    // Otherwise 0.12 stays 0.12 and -0.2 becomes 0.
    if (!std::isfinite(delay)) return 0.05;
    return std::max(delay, 0.0);
}

std::optional<capture::OrphanedRecordingRecoveryResult> RecordingControl::recoverOrphanedRecordings(
    const QStringList& folders) {
    // No collecting while a recording starts, runs or is being finished, when its own files are
    // still in use.
    if (isRecording_ || isFinalizing_ || startInProgress_) return std::nullopt;
    auto result = capture::collectOrphanedRecordings(defaults_, folders);
    // A result without news is reported like no result, so the caller only hears of something
    // worth showing.
    if (!result.hasNews()) return std::nullopt;
    return result;
}

void RecordingControl::armSyncLatencyMeasurement() {
    if (isRecording_ || isFinalizing_) return;
    peers_.syncLatency.arm();
}

// ---- Flags ----

void RecordingControl::setIsRecording(bool value) {
    // The flags are written through these setters so that the change signal goes with the write; a
    // direct assignment would leave the property's listeners with the old value.
    assignAndNotify(this, isRecording_, value, &RecordingControl::isRecordingChanged);
}

void RecordingControl::setIsRecordingConfirmed(bool value) {
    assignAndNotify(this, isRecordingConfirmed_, value, &RecordingControl::isRecordingConfirmedChanged);
}

void RecordingControl::setIsFinalizing(bool value) {
    assignAndNotify(this, isFinalizing_, value, &RecordingControl::isFinalizingChanged);
}

void RecordingControl::setRecordingFailureAlertPresented(bool value) {
    assignAndNotify(this, recordingFailureAlertPresented_, value,
                    &RecordingControl::recordingFailureAlertPresentedChanged);
}

void RecordingControl::setRecordingFailureMessage(const QString& value) {
    assignAndNotify(this, recordingFailureMessage_, value, &RecordingControl::recordingFailureMessageChanged);
}

void RecordingControl::setRecordingDuration(const QString& value) {
    assignAndNotify(this, recordingDuration_, value, &RecordingControl::recordingDurationChanged);
}

void RecordingControl::setIsOSCRecording(bool value) {
    assignAndNotify(this, isOSCRecording_, value, &RecordingControl::isOSCRecordingChanged);
}

}  // namespace tolvek::viewmodel
