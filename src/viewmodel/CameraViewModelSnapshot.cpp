// The 30 fps overlay snapshot loop, the timecode feed it reads, the on-screen
// timestamp, the cue timer and the stopwatch.

#include "viewmodel/CameraViewModel.h"

#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/ETCResponseGWTimecodeManager.h"
#include "timecode/NTPTimeManager.h"
#include "timecode/TimecodeUDPManager.h"

#include <QPointer>

#include <cmath>

namespace tolvek::viewmodel {

namespace {
constexpr double kFrameRate = 30.0;
constexpr double kThirtieth = 0.03333333333333333;
const QColor kSynchronisedColor = QColor(247, 206, 85);

// Rounds to the nearest thirtieth of a second: 1.01 s is 30.3 steps, plus 0.5 and floored gives
// 30, so 1.0 s. The published timer values pass through this; the snapshot gets the unrounded
// ones.
double quantised(double seconds) { return std::floor(seconds / kThirtieth + 0.5) * kThirtieth; }

// NaN and infinities also become 0, so one bad difference cannot spoil the accumulated stopwatch
// time for good.
double nonNegative(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0; }
}  // namespace

// ---- Display link ----

void CameraViewModel::startDisplayLink() {
    // Cancelling first keeps a restart from leaving two tick chains running. The anchor moves to
    // now, so the first tick falls one grid step later, not at once.
    displayLink_.cancel();
    displayLinkActive_ = true;
    displayLinkAnchor_ = scheduler_.monotonicSeconds();
    scheduleNextDisplayTick();
}

void CameraViewModel::scheduleNextDisplayTick() {
    // Ticks sit on a 1/30 s grid from the start, measured on the monotonic
    // clock: a late tick does not push the later ones back, and ticks that
    // were missed altogether are skipped rather than run in a burst.
    const double now = scheduler_.monotonicSeconds();
    // The small addend absorbs rounding noise: a tick on slot 3 that computes 2.9999999 still
    // counts as 3 and goes on to 4. Adding 1 puts the slot in the future: 50 ms after the anchor
    // is position 1.5, floored to 1, so slot 2, due at 66.7 ms.
    const double index = std::floor((now - displayLinkAnchor_) * kFrameRate + 1e-6) + 1;
    const double due = displayLinkAnchor_ + index / kFrameRate;
    // Rounded up so that the tick is not planned before its slot, where it would find the same
    // slot still ahead and run twice for it: 16.67 ms left becomes 17. Subtracting 1e-6 stops
    // rounding noise from adding a millisecond to a whole remainder.
    const auto delay = std::chrono::milliseconds(static_cast<int64_t>(std::ceil((due - now) * 1000.0 - 1e-6)));
    QPointer<CameraViewModel> self(this);
    displayLink_ = scheduler_.schedule(this, delay, [self] {
        if (self) self->displayTick();
    });
}

// Requests made while one is pending merge into it, and the 30 fps grid is not moved. The active
// flag is tested again in the callback because capture may have stopped in between.
void CameraViewModel::requestSnapshotSoon() {
    if (!displayLinkActive_ || immediateSnapshot_.isPending()) return;
    QPointer<CameraViewModel> self(this);
    immediateSnapshot_ = scheduler_.schedule(this, std::chrono::milliseconds(0), [self] {
        if (self && self->displayLinkActive_) self->updateOverlaySnapshot();
    });
}

void CameraViewModel::displayTick() {
    if (!displayLinkActive_) return;
    updateOverlaySnapshot();
    // Planned after the snapshot is built, so the time that work took counts: if it ran past a
    // slot, that slot is skipped.
    scheduleNextDisplayTick();
}

void CameraViewModel::stopCapture() {
    // Both handles are cancelled and the flag is cleared, since displayTick and
    // requestSnapshotSoon test the flag. With synchronizationClock_ gone, a later resetCueTimer
    // clears the cue timer instead of starting it. The stopwatch and an existing cue start time
    // are left alone.
    displayLink_.cancel();
    immediateSnapshot_.cancel();
    displayLinkActive_ = false;
    synchronizationClock_ = nullptr;
    audioMeteringMode_ = AudioMeteringMode{};
    assign(audioMeterLevels_, QList<float>(), &CameraViewModel::audioMeterLevelsChanged);
    coordinator_->stopSession();
}

// ---- The tick ----

void CameraViewModel::updateOverlaySnapshot() {
    // One clock reading serves the cue timer, the stopwatch, the timecode and the snapshot's own
    // time, so the values in a snapshot belong to the same instant.
    const double nowSeconds = scheduler_.monotonicSeconds();

    // Without a cue start time the stored value goes into the snapshot unchanged.
    double elapsed = eosCueElapsed_;
    if (cueStartTime_) {
        elapsed = nonNegative(nowSeconds - cueStartTime_->seconds());
        setEosCueElapsed(quantised(elapsed));
    }

    // Finished runs plus the one in progress. The stored sum is not changed here, so repeated
    // ticks cannot count a run twice.
    double stopwatch = stopwatchAccumulatedTime_;
    if (stopwatchStartTime_) stopwatch += nonNegative(nowSeconds - *stopwatchStartTime_);
    assign(stopwatchTime_, quantised(stopwatch), &CameraViewModel::stopwatchTimeChanged);

    const TimecodeInputSource source = oscSettings_ ? oscSettings_->timecodeInputSource() : TimecodeInputSource::off;
    const std::optional<TimecodeSample> sample = currentTimecodeSample(source);
    const std::optional<MIDITimecode> timecode = timecodeClock_.currentTimecode(sample, nowSeconds);
    // This and the receipt time are assigned before buildSnapshot, which reads both members; in
    // the other order the snapshot would carry the previous tick's text and staleness.
    assign(eosNetTimeCode_, timecode ? timecode->stringValue() : QString(), &CameraViewModel::eosNetTimeCodeChanged);
    // No sample clears the receipt time, even if timecodeClock_ still returns a timecode.
    const std::optional<QDateTime> received = sample ? std::optional<QDateTime>(sample->wallTimestamp) : std::nullopt;
    assign(eosNetTimeCodeLastReceived_, received, &CameraViewModel::eosNetTimeCodeLastReceivedChanged);

    store_->append(std::make_shared<const OverlaySnapshot>(buildSnapshot(elapsed, stopwatch, timecode)),
                   MediaTime::fromSeconds(nowSeconds, 1000000000));
}

OverlaySnapshot CameraViewModel::buildSnapshot(double elapsed, double stopwatch,
                                               const std::optional<MIDITimecode>& timecode) const {
    // Either pointer may be null, so reads through them have fallbacks: empty text, a white tag,
    // cue list 1, zero opacity. The elapsed and stopwatch times come as arguments because the
    // members hold rounded values.
    const ShowSettings* show = showSettings_;
    const OSCSettings* settings = oscSettings_;
    OverlaySnapshot s;
    s.showName = showTitle();
    s.showNumber = show ? show->showNumber() : QString();
    s.tagText = show ? show->selectedTagText().value_or(QString()) : QString();
    const auto tagColor = show ? show->selectedTagColor() : std::nullopt;
    s.tagColor = tagColor ? tagColor->uiColor() : QColor(255, 255, 255);
    s.appVersion = overlayAppVersionLine();
    s.remoteOverlayImage = remoteOverlayImage_;
    s.timestamp = currentTimestamp_;
    s.timestampColor = currentTimestampColor_;
    s.cueText = cueText_;
    s.cueNumber = cueNumber_;
    s.cueTextRemainder = cueTextRemainder_;
    s.currentCueStatesByList = currentCueStatesByList_;
    if (settings) {
        for (const auto& option : settings->discoveredEosCueLists()) s.discoveredCueListNumbers.append(option.number);
        s.selectedCueList = settings->eosCueList();
        s.selectedCueListSelection = settings->eosCueListSelection();
        s.eosCommandLineShow = settings->eosCommandLineShow() && settings->lxConsoleType() == LXConsoleType::eos;
    } else {
        s.selectedCueList = 1;
        s.selectedCueListSelection = QSet<int>{1};
        s.eosCommandLineShow = false;
    }
    s.eosCommandLineText = eosCommandLineText_;
    // Blank while hasConnectedDuringRecording_ is false, even if connectionText_ holds something.
    s.connectionText = hasConnectedDuringRecording_ ? connectionText_ : QString();
    s.eosShowFileName = sceneDisplayText();
    s.eosCueElapsed = elapsed;
    s.eosCuePercentComplete = eosCuePercentComplete_;
    s.eosCueElapsedEnabled = eosCueElapsedEnabled_;
    s.eosCueElapsedHasReference = eosCueElapsedHasReference_;
    s.isConnectedToEos = isConnectedToEos_;
    s.isThirdPartyOSCConnected = isThirdPartyOSCConnected_;
    s.isMainOSCConnected = isMainOSCConnected_;
    s.eosShowFileNameColor = eosShowFileNameColor_;
    s.eosCueTextColor = eosCueTextColor_;
    s.markers.reserve(markers_.size());
    for (const Marker& marker : markers_)
        s.markers.append(OverlayMarker{marker.text, marker.type, marker.color, marker.createdAt});
    s.qlabCueMarkers = qlabCueMarkers_;
    s.stopwatchVisible = stopwatchVisible_;
    s.stopwatchTime = stopwatch;
    s.eosNetTimeCode = eosNetTimeCode_;
    s.resolvedTimecode = timecode;
    // Compared with the wall clock because the receipt time is a wall-clock stamp; the monotonic
    // tick time has another origin.
    s.eosNetTimeCodeStale = isNetTimeCodeStale(eosNetTimeCodeLastReceived_, scheduler_.wallClockNow());
    s.venueName = settings && show && settings->showVenueOverlay() ? show->currentVenueName() : QString();
    s.overlayFontScalePreset = show ? show->overlayFontScalePreset() : OverlayFontScalePreset::standard;
    s.fixedCueWidth = show && show->fixedCueWidth();
    s.overlayBackgroundOpacity = settings ? settings->overlayBackgroundOpacity() : 0;
    s.qlabDisplayMode = settings ? settings->qlabDisplayMode() : QLabDisplayMode::bottomHorizontal;
    s.qlabTimerMode = settings ? settings->qlabTimerMode() : QLabTimerMode::qlabTimerShowRemaining;
    s.watermarkImage = watermarkImage_;
    s.watermarkIsText = watermarkIsText_;
    s.watermarkOpacity = settings ? settings->watermarkOpacity() : 0;
    s.watermarkVersion = watermarkVersion_;
    return s;
}

// ---- Timecode feed ----

std::optional<TimecodeSample> CameraViewModel::currentTimecodeSample(TimecodeInputSource source) const {
    // The udp and etcResponseGW cases hand over their manager's own sample, and a latest entry
    // without one counts as none. The coreMIDI and artNet cases are rebuilt from the text in
    // oscStatus_ and differ in their compensation, 2 frames against 0.
    switch (source) {
        case TimecodeInputSource::off:
            return std::nullopt;
        case TimecodeInputSource::udp: {
            if (!timecodeUDPManager_) return std::nullopt;
            const auto latest = timecodeUDPManager_->latestSample();
            return latest ? latest->sample : std::nullopt;
        }
        case TimecodeInputSource::coreMIDI:
            return eosNetTimecodeSample(TimecodeInputSource::coreMIDI, 2);
        case TimecodeInputSource::artNet:
            return eosNetTimecodeSample(TimecodeInputSource::artNet, 0);
        case TimecodeInputSource::etcResponseGW: {
            if (!etcResponseGWManager_) return std::nullopt;
            const auto latest = etcResponseGWManager_->latestSample();
            return latest ? latest->sample : std::nullopt;
        }
    }
    return std::nullopt;
}

// Supplies only the rate; the digits come from the text. Empty when the manager is not set or has
// no sample, which leaves eosNetTimecodeSample to judge by the separator.
std::optional<MIDITimecodeFrameRate> CameraViewModel::receiverFrameRate(TimecodeInputSource source) const {
    std::optional<TimecodeSample> sample;
    if (source == TimecodeInputSource::coreMIDI && coreMIDIManager_) {
        sample = coreMIDIManager_->latestSample();
    } else if (source == TimecodeInputSource::artNet && artNetManager_) {
        if (const auto latest = artNetManager_->latestSample()) sample = latest->sample;
    }
    if (!sample) return std::nullopt;
    return sample->timecode.frameRate;
}

std::optional<TimecodeSample> CameraViewModel::eosNetTimecodeSample(TimecodeInputSource source,
                                                                    int64_t transportCompensationFrames) const {
    if (!oscStatus_ || !oscStatus_->eosNetTimeCode()) return std::nullopt;
    const QString text = *oscStatus_->eosNetTimeCode();
    // The text alone cannot tell 24 or 25 fps from 30: take the rate of the
    // receiver's own latest sample where it is wired.
    const MIDITimecodeFrameRate rate = receiverFrameRate(source).value_or(
        text.contains(u';') ? MIDITimecodeFrameRate::mtc2997d : MIDITimecodeFrameRate::mtc30);
    // With no receiver rate, 01:00:00;02 is read as mtc2997d and 01:00:00:02 as mtc30. Text that
    // does not parse gives no sample.
    const auto timecode = MIDITimecode::fromString(text, rate);
    if (!timecode) return std::nullopt;
    const QDateTime now = scheduler_.wallClockNow();
    const QDateTime receipt = oscStatus_->eosNetTimeCodeLastReceived().value_or(now);
    // Carries the wall-clock receipt over to the monotonic clock by its age: received 0.2 s ago
    // with the monotonic clock at 100.0 gives 99.8. A receipt that lies in the future, as after
    // the wall clock was set back, counts as age 0.
    const double age = nonNegative(receipt.msecsTo(now) / 1000.0);
    TimecodeSample sample;
    sample.timecode = *timecode;
    sample.wallTimestamp = receipt;
    sample.monotonicReceipt = nonNegative(scheduler_.monotonicSeconds() - age);
    sample.transportCompensationFrames = transportCompensationFrames;
    sample.source = source;
    return sample;
}

// ---- Timestamp, cue timer, stopwatch ----

void CameraViewModel::startTimestampTimer() {
    // The first update comes a full second after the start, not at once.
    QPointer<CameraViewModel> self(this);
    timestampTimer_ = scheduler_.schedule(
        this, std::chrono::milliseconds(1000),
        [self] {
            if (self) self->updateCurrentTimestamp();
        },
        Scheduler::Repeat::repeating);
}

void CameraViewModel::updateCurrentTimestamp() {
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    if (ntpTimeManager_) {
        // Read once so that the diamond and the colour agree. A manager that is not synchronised
        // still supplies the date, shown in white without the mark.
        const bool synchronised = ntpTimeManager_->isUsingNTPTime();
        QString text = ntpTimeManager_->currentDate().toLocalTime().toString(format);
        if (synchronised) text += QStringLiteral(" \u2666");
        assign(currentTimestamp_, text, &CameraViewModel::currentTimestampChanged);
        assign(currentTimestampColor_, synchronised ? kSynchronisedColor : QColor(255, 255, 255),
               &CameraViewModel::currentTimestampColorChanged);
    } else {
        assign(currentTimestamp_, scheduler_.wallClockNow().toLocalTime().toString(format),
               &CameraViewModel::currentTimestampChanged);
        assign(currentTimestampColor_, QColor(255, 255, 255), &CameraViewModel::currentTimestampColorChanged);
    }
}

void CameraViewModel::resetCueTimer() {
    // The synchronisation clock is only tested; the start is read from the scheduler, the clock
    // updateOverlaySnapshot subtracts it from. Without a synchronisation clock the start is
    // dropped, so later ticks keep sending 0 instead of counting on from the previous cue.
    if (synchronizationClock_) {
        cueStartTime_ = MediaTime::fromSeconds(scheduler_.monotonicSeconds(), 1000000000);
        setEosCueElapsed(0);
        assign(eosCueElapsedHasReference_, true, &CameraViewModel::eosCueElapsedHasReferenceChanged);
    } else {
        setEosCueElapsed(0);
        cueStartTime_.reset();
        assign(eosCueElapsedHasReference_, false, &CameraViewModel::eosCueElapsedHasReferenceChanged);
    }
}

void CameraViewModel::startStopwatch() {
    // Starting a running stopwatch changes nothing; overwriting the start would lose the time
    // already run.
    if (!stopwatchStartTime_) stopwatchStartTime_ = scheduler_.monotonicSeconds();
}

void CameraViewModel::pauseStopwatch() {
    if (!stopwatchStartTime_) return;
    // Adds the finished run to the sum: 2.5 s, a pause and then 1.0 s make 3.5 s. Dropping the
    // start time afterwards keeps the run from being counted again.
    stopwatchAccumulatedTime_ += nonNegative(scheduler_.monotonicSeconds() - *stopwatchStartTime_);
    stopwatchStartTime_.reset();
}

void CameraViewModel::resetStopwatch() {
    // Also stops a running stopwatch. The shown value is set here, so it reaches 0 without waiting
    // for a tick.
    stopwatchAccumulatedTime_ = 0;
    stopwatchStartTime_.reset();
    assign(stopwatchTime_, 0.0, &CameraViewModel::stopwatchTimeChanged);
}

void CameraViewModel::clearEosNetTimeCode() {
    // Blanks the published values only; the next tick assigns them again from the selected source.
    assign(eosNetTimeCode_, QString(), &CameraViewModel::eosNetTimeCodeChanged);
    assign(eosNetTimeCodeLastReceived_, std::optional<QDateTime>(), &CameraViewModel::eosNetTimeCodeLastReceivedChanged);
}

}  // namespace tolvek::viewmodel
