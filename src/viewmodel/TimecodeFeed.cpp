/*
 * Turns the chosen timecode source into one display timecode per advance() call.
 * currentTimecodeSample() picks the sample: UDP and gateway samples come ready from their
 * receivers, while MIDI and Art-Net samples are built from the text in OSCStatus. The sample then
 * goes through the display clock, and the result is published as text. Settings and status are
 * looked up through the links on each call, so a change of source takes effect at the next
 * advance().
 */
#include "viewmodel/TimecodeFeed.h"

#include "platform/ObservableValue.h"
#include "platform/Scheduler.h"
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/ETCResponseGWTimecodeManager.h"
#include "timecode/TimecodeUDPManager.h"
#include "viewmodel/ViewModelLinks.h"

#include <cmath>

namespace tolvek::viewmodel {

namespace {
// NaN, infinity and negative values become 0, so neither an age nor a monotonic time can fall
// below zero.
double nonNegative(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0; }
}  // namespace

TimecodeFeed::TimecodeFeed(Scheduler& scheduler, const ViewModelLinks& links) : scheduler_(scheduler), links_(links) {}

TimecodeFeed::~TimecodeFeed() = default;

// These accessors are defined here rather than in the header because QPointer needs the complete
// receiver class to convert to and from QObject, and the header only declares the classes.
void TimecodeFeed::setTimecodeUDPManager(TimecodeUDPManager* manager) { timecodeUDPManager_ = manager; }
void TimecodeFeed::setETCResponseGWTimecodeManager(ETCResponseGWTimecodeManager* manager) {
    etcResponseGWManager_ = manager;
}
void TimecodeFeed::setCoreMIDITimecodeManager(CoreMIDITimecodeManager* manager) { coreMIDIManager_ = manager; }
void TimecodeFeed::setArtNetTimecodeManager(ArtNetTimecodeManager* manager) { artNetManager_ = manager; }
TimecodeUDPManager* TimecodeFeed::timecodeUDPManager() const { return timecodeUDPManager_; }
ETCResponseGWTimecodeManager* TimecodeFeed::etcResponseGWTimecodeManager() const { return etcResponseGWManager_; }

std::optional<MIDITimecode> TimecodeFeed::advance(double nowSeconds) {
    const OSCSettings* settings = links_.oscSettings;
    const TimecodeInputSource source = settings ? settings->timecodeInputSource() : TimecodeInputSource::off;
    const std::optional<TimecodeSample> sample = currentTimecodeSample(source);
    // The clock is asked even when there is no sample, so it decides whether a timecode is still
    // shown.
    const std::optional<MIDITimecode> timecode = timecodeClock_.currentTimecode(sample, nowSeconds);
    assignAndNotify(this, eosNetTimeCode_, timecode ? timecode->stringValue() : QString(),
                    &TimecodeFeed::eosNetTimeCodeChanged);
    // The receipt time follows the sample, not the clock's result, so it empties as soon as the
    // source gives no sample.
    const std::optional<QDateTime> received = sample ? std::optional<QDateTime>(sample->wallTimestamp) : std::nullopt;
    assignAndNotify(this, eosNetTimeCodeLastReceived_, received, &TimecodeFeed::eosNetTimeCodeLastReceivedChanged);
    return timecode;
}

std::optional<TimecodeSample> TimecodeFeed::currentTimecodeSample(TimecodeInputSource source) const {
    switch (source) {
        case TimecodeInputSource::off:
            return std::nullopt;
        case TimecodeInputSource::udp: {
            if (!timecodeUDPManager_) return std::nullopt;
            // Absence has two levels: the receiver may have no latest entry, or an entry whose own
            // sample is empty. Both give no timecode.
            const auto latest = timecodeUDPManager_->latestSample();
            return latest ? latest->sample : std::nullopt;
        }
        case TimecodeInputSource::coreMIDI:
            // The MIDI sample carries a transport compensation of 2 frames and the Art-Net one 0.
            // The number is only recorded in the sample here; the timecode itself is not shifted.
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

// Gives no rate for other sources, for an unwired receiver or before its first sample; the caller
// then judges by the text.
std::optional<MIDITimecodeFrameRate> TimecodeFeed::receiverFrameRate(TimecodeInputSource source) const {
    std::optional<TimecodeSample> sample;
    if (source == TimecodeInputSource::coreMIDI && coreMIDIManager_) {
        sample = coreMIDIManager_->latestSample();
    } else if (source == TimecodeInputSource::artNet && artNetManager_) {
        if (const auto latest = artNetManager_->latestSample()) sample = latest->sample;
    }
    if (!sample) return std::nullopt;
    return sample->timecode.frameRate;
}

std::optional<TimecodeSample> TimecodeFeed::eosNetTimecodeSample(TimecodeInputSource source,
                                                                 int64_t transportCompensationFrames) const {
    const OSCStatus* status = links_.oscStatus;
    if (!status || !status->eosNetTimeCode()) return std::nullopt;
    const QString text = *status->eosNetTimeCode();
    // The text alone cannot tell 24 or 25 fps from 30: take the rate of the
    // receiver's own latest sample where it is wired.
    const MIDITimecodeFrameRate rate = receiverFrameRate(source).value_or(
        text.contains(u';') ? MIDITimecodeFrameRate::mtc2997d : MIDITimecodeFrameRate::mtc30);
    const auto timecode = MIDITimecode::fromString(text, rate);
    if (!timecode) return std::nullopt;
    const QDateTime now = scheduler_.wallClockNow();
    const QDateTime receipt = status->eosNetTimeCodeLastReceived().value_or(now);
    // The status keeps only a wall-clock receipt time, so its age is carried over to the monotonic
    // clock: received 0.5 s ago at monotonic 100.0 gives 99.5. A missing receipt time counts as
    // now, and one in the future, as after the wall clock is set back, gives age 0.
    const double age = nonNegative(receipt.msecsTo(now) / 1000.0);
    TimecodeSample sample;
    sample.timecode = *timecode;
    sample.wallTimestamp = receipt;
    sample.monotonicReceipt = nonNegative(scheduler_.monotonicSeconds() - age);
    sample.transportCompensationFrames = transportCompensationFrames;
    sample.source = source;
    return sample;
}

// Only the published values are emptied. The receivers, the status and the display clock keep
// theirs, so the next advance() can fill them again.
void TimecodeFeed::clearEosNetTimeCode() {
    assignAndNotify(this, eosNetTimeCode_, QString(), &TimecodeFeed::eosNetTimeCodeChanged);
    assignAndNotify(this, eosNetTimeCodeLastReceived_, std::optional<QDateTime>(),
                    &TimecodeFeed::eosNetTimeCodeLastReceivedChanged);
}

}  // namespace tolvek::viewmodel
