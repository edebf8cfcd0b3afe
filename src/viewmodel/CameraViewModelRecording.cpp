// Recording control: start, confirmation, the 3 s start-up watchdog, the
// duration clock, stop, finish and the recording format; the sync-latency
// measurement; recovery of cut-off recordings.

#include "viewmodel/CameraViewModel.h"

#include "capture/OrphanedRecordingRecovery.h"
#include "model/CueText.h"
#include "model/ShowSettings.h"

#include <QCoreApplication>
#include <QPointer>

#include <cmath>

namespace tolvek::viewmodel {

namespace {
constexpr auto kStartupWatchdogDelay = std::chrono::milliseconds(3000);
constexpr auto kDurationTick = std::chrono::milliseconds(1000);

// Hours are not wrapped at a day and grow past two digits: 3725 gives 01:02:05, 360000 gives
// 100:00:00. A negative count shows as zero.
QString durationText(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                             static_cast<long long>((seconds % 3600) / 60), static_cast<long long>(seconds % 60));
}
}  // namespace

// Starts in two steps. When the coordinator accepts the request, the recording state is set here
// and the watchdog begins; confirmRecordingStarted() later starts the duration clock. Nothing is
// returned, so a caller learns of a refusal only from the recording state staying false.
void CameraViewModel::startRecording(bool fromOSC, std::optional<ChapterMarkerMode> mode) {
    // A start already waiting for the capture side refuses a second one.
    if (isRecording_ || isFinalizing_ || startInProgress_) return;
    if (!displayLinkActive_) {
        startDisplayLink();
        updateOverlaySnapshot();
    }
    // A measurement armed by armSyncLatencyMeasurement() does not run on into a recording, and its
    // status text goes with it.
    coordinator_->cancelSyncLatencyMeasurement();
    assign(syncLatencyStatusText_, QString(), &CameraViewModel::syncLatencyStatusTextChanged);
    // A mode passed in is also stored, so it becomes the default of later starts that pass none.
    // It stays stored even if the coordinator refuses this start.
    const ChapterMarkerMode chosen = mode.value_or(chapterMarkerMode_);
    setChapterMarkerMode(chosen);

    // The request copies the settings as they are now. Without show settings the title doubles as
    // the show name, and number and tag stay empty.
    capture::RecordingStartRequest request;
    request.title = showTitle();
    request.showName = showSettings_ ? showSettings_->showName() : showTitle();
    request.showNumber = showSettings_ ? showSettings_->showNumber() : QString();
    request.showFileName = eosShowFileName_;
    request.tag = showSettings_ ? showSettings_->selectedTagText().value_or(QString()) : QString();
    request.recordCleanVideo = recordCleanVideo_;
    request.writeCleanVideoWithMetadata = recordCleanVideoWithMetadata_;
    request.writeChapterMarkers = chosen != ChapterMarkerMode::none;
    request.dataTimeOffsetFrames = oscSettings_ ? oscSettings_->recordingDataTimeOffsetFrames() : 0;
    request.writeLTCTimecodeTrack = oscSettings_ && oscSettings_->writeLTCTimecodeTrack();
    request.audioDelaySeconds = effectiveNetworkAudioDelay();

    // Set before the call because a stop may arrive while the coordinator is still working;
    // stopRecording() then only notes the request. The weak pointer covers the case that this
    // object is destroyed during the call, after which no member may be touched.
    startInProgress_ = true;
    stopRequestedDuringStart_ = false;
    QPointer<CameraViewModel> self(this);
    const bool started = coordinator_->startRecording(request);
    if (!self) return;
    startInProgress_ = false;
    // On a refusal a stop noted meanwhile is dropped too, otherwise it would end the next
    // recording as soon as that one is confirmed.
    if (!started) {
        stopRequestedDuringStart_ = false;
        return;
    }

    // Seed cue tracking: the running cue is the baseline; its scene opens the file.
    const QString listKey = selectedCueListKey();
    const auto state = currentCueStatesByList_.constFind(listKey);
    const QString baselineCue =
        state != currentCueStatesByList_.cend() ? normalizedCueNumber(state->cueNumber) : QString();
    std::optional<QString> scene;
    // A scene counts only when the followed list has a running cue, and a blank scene name counts
    // as none.
    if (state != currentCueStatesByList_.cend() && !baselineCue.isEmpty()) {
        const QString trimmed = state->parameters.scene.value_or(QString()).trimmed();
        if (!trimmed.isEmpty()) scene = trimmed;
    }
    std::optional<RecordingTimelineMetadataEvent> openingEvent;
    std::optional<QString> openingChapter;
    // With cue 5 running and the scene " Act 1 ", the event text is "Act 1" and the chapter is
    // "Sc: Act 1". The event is made in each chapter mode, the chapter only for cues or both.
    if (scene) {
        RecordingTimelineMetadataEvent event;
        event.eventType = RecordingTimelineMetadataEventType::scene;
        event.cueList = normalizedCueListKey(listKey).trimmed();
        event.cueNumber = baselineCue.trimmed();
        event.text = *scene;
        // The cue was already running when the recording began, so there is no trigger time to
        // give.
        event.triggerClockTime = MediaTime::invalid();
        openingEvent = event;
        if (chosen == ChapterMarkerMode::cues || chosen == ChapterMarkerMode::both)
            openingChapter = QStringLiteral("Sc: ") + *scene;
    }
    // Seeded before the recording flag is set, so whatever reacts to the flag finds the baseline
    // in place. With no known cue the baseline is an empty string, which differs from the reset
    // value that onRecordingFinished() leaves.
    lastObservedPrimaryCueNumber_ = baselineCue;
    isCueHeldThroughLinkLoss_ = false;
    lastObservedSceneName_ = scene;
    latestPrimaryCueTimeMsFallback_ = 0;
    pendingCueFire_.reset();

    assign(recordingFailureMessage_, QString(), &CameraViewModel::recordingFailureMessageChanged);
    setIsRecording(true);
    setIsRecordingConfirmed(false);
    assign(isOSCRecording_, fromOSC, &CameraViewModel::isOSCRecordingChanged);
    assign(recordingDuration_, QStringLiteral("00:00:00"), &CameraViewModel::recordingDurationChanged);
    // The three seconds count from the coordinator's acceptance, not from the call to
    // startRecording().
    startRecordingStartupWatchdog();
    setIsCameraControlsPresented(false);
    setIsZoomGestureActive(false);
    pinchStartZoomFactor_.reset();
    // An empty connection text means the console is connected, so a link that is already up counts
    // as seen during this recording.
    hasConnectedDuringRecording_ = connectionText_.isEmpty();

    if (openingEvent) {
        if (openingChapter)
            addChapter(*openingChapter, MediaTime::invalid(), capture::ChapterMarkerPlacement::normal,
                       capture::ChapterMarkerSource::sceneChange);
        recordEvent(*openingEvent, MediaTime::invalid(), false);
    }
}

// Only asks for the end: the recording flag stays true, with finalizing set, until
// onRecordingFinished() clears both. Calls while idle or already finalizing do nothing beyond
// cancelling the watchdog.
void CameraViewModel::stopRecording() {
    recordingStartupWatchdog_.cancel();
    if (startInProgress_) {
        // The capture side has not answered yet: carry the stop out once the
        // recording is accepted, rather than losing it.
        stopRequestedDuringStart_ = true;
        return;
    }
    if (!isRecording_ || isFinalizing_) return;
    // A cue fire still held back must be written while the recording is open;
    // onRecordingFinished() discards whatever is left.
    flushPendingCueFire();
    // Must precede the coordinator's stop. If that call reported the finish at once, setting the
    // flag afterwards would leave it stuck at true.
    setIsFinalizing(true);
    assign(isOSCRecording_, false, &CameraViewModel::isOSCRecordingChanged);
    hasConnectedDuringRecording_ = false;
    // The clock stops but the last duration stays on show while the file is being finished.
    stopRecordingTimer();
    stopRequestedDuringStart_ = false;
    coordinator_->stopRecording();
}

// Counts only once startRecording() has set the recording flag, and only once per recording. The
// watchdog is left running; when it fires it sees the confirmation and does nothing.
void CameraViewModel::confirmRecordingStarted() {
    if (!isRecording_ || isRecordingConfirmed_) return;
    setIsRecordingConfirmed(true);
    recordingStartTime_ = scheduler_.wallClockNow();
    recordingStartMonotonic_ = scheduler_.monotonicSeconds();
    // One timer: a new one replaces (and so cancels) any earlier one.
    QPointer<CameraViewModel> self(this);
    recordingTimer_ = scheduler_.schedule(
        this, kDurationTick,
        [self] {
            if (self) self->updateRecordingDuration();
        },
        Scheduler::Repeat::repeating);
    // Carries out a stop that came in during the start. The flag is cleared first, and
    // stopRecording() also cancels the timer just scheduled above.
    if (stopRequestedDuringStart_) {
        stopRequestedDuringStart_ = false;
        stopRecording();
    }
}

void CameraViewModel::updateRecordingDuration() {
    if (!recordingStartMonotonic_) return;
    // The monotonic clock: a step of the wall clock cannot bend the duration.
    const double elapsed = scheduler_.monotonicSeconds() - *recordingStartMonotonic_;
    // Cut off, not rounded: 59.9 s shows 00:00:59. A negative or non-finite difference shows zero
    // and never reaches the integer cast.
    const int64_t seconds = std::isfinite(elapsed) && elapsed > 0 ? static_cast<int64_t>(std::trunc(elapsed)) : 0;
    assign(recordingDuration_, durationText(seconds), &CameraViewModel::recordingDurationChanged);
}

// Clearing the monotonic start also makes any later updateRecordingDuration() call return without
// touching the text.
void CameraViewModel::stopRecordingTimer() {
    recordingTimer_.cancel();
    recordingTimer_ = ScheduledTask();
    recordingStartTime_.reset();
    recordingStartMonotonic_.reset();
}

void CameraViewModel::startRecordingStartupWatchdog() {
    recordingStartupWatchdog_.cancel();
    QPointer<CameraViewModel> self(this);
    recordingStartupWatchdog_ = scheduler_.schedule(this, kStartupWatchdogDelay, [self] {
        if (self) self->recordingStartupWatchdogFired();
    });
}

void CameraViewModel::recordingStartupWatchdogFired() {
    recordingStartupWatchdog_ = ScheduledTask();
    // Judged by the confirmation alone: the duration clock ticks only once a
    // second after it, so a late but real confirmation still shows 00:00:00.
    if (isRecording_ && !isFinalizing_ && !isRecordingConfirmed_) {
        setRecordingFailureAlertPresented(true);
        stopRecording();
    }
}

// Any call with no stall, or outside a recording, clears the warning. The time shown lies two
// seconds before the call: at 20:15:10 the text says 20:15:08.
void CameraViewModel::handleVideoStallChanged(bool stalled) {
    QString text;
    if (stalled && isRecording_) {
        const QString source = effectiveInputs().video == EffectiveInputs::Video::device
                                   ? QStringLiteral("the camera")
                                   : QStringLiteral("the network video source");
        text = QStringLiteral("No picture from %1 since %2. The recording goes on and holds the last frame.")
                   .arg(source, scheduler_.wallClockNow().toLocalTime().addSecs(-2).toString(QStringLiteral("HH:mm:ss")));
    }
    assign(videoStallWarning_, text, &CameraViewModel::videoStallWarningChanged);
}

// The one place that returns the recording state to idle, whether stopRecording() asked for the
// end or not. It therefore repeats resets that a normal stop has already made.
void CameraViewModel::onRecordingFinished(const std::optional<capture::CaptureError>& error) {
    assign(videoStallWarning_, QString(), &CameraViewModel::videoStallWarningChanged);
    recordingStartupWatchdog_.cancel();
    recordingStartupWatchdog_ = ScheduledTask();
    // The capture side may end a recording by itself: the clock stops with it.
    stopRecordingTimer();
    startInProgress_ = false;
    stopRequestedDuringStart_ = false;
    setIsFinalizing(false);
    setIsRecording(false);
    setIsRecordingConfirmed(false);
    assign(recordingDuration_, QStringLiteral("00:00:00"), &CameraViewModel::recordingDurationChanged);
    assign(isOSCRecording_, false, &CameraViewModel::isOSCRecordingChanged);
    hasConnectedDuringRecording_ = false;
    lastObservedPrimaryCueNumber_.reset();
    lastObservedSceneName_.reset();
    latestPrimaryCueTimeMsFallback_ = 0;
    pendingCueFire_.reset();
    if (error) {
        // A failed recording must not look like a clean one.
        const QString message =
            error->message.isEmpty() ? QStringLiteral("The recording could not be finished.") : error->message;
        // The message is set before the alert is presented, so the alert has its text. It stays
        // until the next accepted start clears it.
        assign(recordingFailureMessage_, message, &CameraViewModel::recordingFailureMessageChanged);
        setRecordingFailureAlertPresented(true);
    }
}

void CameraViewModel::applyRecordingFormat() {
    coordinator_->setRecordingFormat(recordingVideoCodec_, bitsPerSecond(recordingVideoBitRate_),
                                     recordingVideoResolution_);
}

// In seconds. Device input or missing settings give 0, a non-finite setting gives 0.05, and a
// negative one is raised to 0; there is no upper limit here. So 0.12 stays 0.12 and -0.2 becomes
// 0.
double CameraViewModel::effectiveNetworkAudioDelay() const {
    if (!oscSettings_ || oscSettings_->cameraInputSource() == OSCSettings::CameraInputSource::device) return 0;
    const double delay = oscSettings_->networkInputAudioDelay();
    if (!std::isfinite(delay)) return 0.05;
    return std::max(delay, 0.0);
}

std::optional<capture::OrphanedRecordingRecoveryResult> CameraViewModel::recoverOrphanedRecordings(
    const QStringList& folders) {
    // Not run while a recording is being started, written or finished, since its file is not a
    // cut-off one. The empty result means either this refusal or nothing to report; the caller
    // cannot tell which.
    if (isRecording_ || isFinalizing_ || startInProgress_) return std::nullopt;
    auto result = capture::collectOrphanedRecordings(defaults_, folders);
    if (!result.hasNews()) return std::nullopt;
    return result;
}

// A successful measurement ends up in the settings as the data time offset, which the next
// startRecording() puts into its request.
void CameraViewModel::armSyncLatencyMeasurement() {
    if (isRecording_ || isFinalizing_) return;
    QPointer<CameraViewModel> self(this);
    coordinator_->armSyncLatencyMeasurement([self](const QString& text, int64_t frames, bool noResult) {
        // May run on the video queue: hop to the main thread, where the
        // weak reference is checked.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, text, frames, noResult] {
                if (!self) return;
                self->assign(self->syncLatencyStatusText_, text, &CameraViewModel::syncLatencyStatusTextChanged);
                // The text is shown even without a result, but the stored offset then stays as it
                // was. Clamping comes before the narrowing to int, so a huge count cannot wrap:
                // 5000 is stored as 1000, -5 as -1.
                if (!noResult && self->oscSettings_)
                    self->oscSettings_->setRecordingDataTimeOffsetFrames(
                        static_cast<int>(std::clamp<int64_t>(frames, -1, 1000)));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tolvek::viewmodel
