/*
 * Turns the latest sample and the current time into the timecode to display. Each call first
 * brings the anchor up to date, then advances it by the frames elapsed since its receipt, within
 * the freewheel limit. The state belongs to one source and one frame rate; a change of either
 * starts it afresh.
 */
#include "TimecodeClock.h"

#include "platform/Scheduler.h"

#include <cmath>

namespace tolvek {
namespace {

// The freewheel never runs further than this past the anchor.
constexpr int64_t kMaxFreewheelFrames = 2;

int64_t elapsedFrames(double nowSeconds, double anchorReceipt, double fps) {
    const double frames = (nowSeconds - anchorReceipt) * fps;
    // NaN and anything not above zero count as no time elapsed.
    if (!(frames > 0)) return 0;
    // The limit is applied before the conversion, so a huge or infinite value never reaches the
    // integer cast. At 25 fps, 0.05 s gives 1.25 and so 1 frame, while 0.2 s gives 5 and is held
    // at 2.
    if (frames >= static_cast<double>(kMaxFreewheelFrames)) return kMaxFreewheelFrames;
    return static_cast<int64_t>(std::floor(frames));
}

}  // namespace

std::optional<MIDITimecode> TimecodeClock::currentTimecode(const std::optional<TimecodeSample>& sample,
                                                           double nowSeconds) {
    if (!sample) {
        *this = TimecodeClock{};
        return std::nullopt;
    }

    bool seenBefore = false;
    // The reset also empties anchor, so the block below is sure to anchor on this sample.
    if (!activeSource || *activeSource != sample->source || !anchor ||
        anchor->frameRate != sample->timecode.frameRate) {
        *this = TimecodeClock{};
        activeSource = sample->source;
    } else if (lastSampleReceipt == sample->monotonicReceipt && lastRawTimecode == sample->timecode &&
               lastCompensationFrames == sample->transportCompensationFrames) {
        // The display asked again before a new sample came: nothing is updated and only the
        // elapsed time moves the result.
        seenBefore = true;
    }

    if (!seenBefore) {
        const bool sameValue = anchor && lastRawTimecode == sample->timecode &&
                               lastCompensationFrames == sample->transportCompensationFrames;
        // A repeated value must not renew anchorReceipt. If it did, a sender stuck on one value
        // would make the display run ahead and jump back with each datagram.
        if (!sameValue) {
            anchor = sample->timecode.advanced(sample->transportCompensationFrames);
            anchorReceipt = sample->monotonicReceipt;
        }
        lastRawTimecode = sample->timecode;
        lastCompensationFrames = sample->transportCompensationFrames;
        lastSampleReceipt = sample->monotonicReceipt;
    }

    if (!anchor) return std::nullopt;
    return anchor->advanced(elapsedFrames(nowSeconds, anchorReceipt, framesPerSecond(anchor->frameRate)));
}

std::optional<MIDITimecode> TimecodeClock::currentTimecode(const std::optional<TimecodeSample>& sample,
                                                           const Clock& clock) {
    return currentTimecode(sample, clock.monotonicSeconds());
}

}  // namespace tolvek
