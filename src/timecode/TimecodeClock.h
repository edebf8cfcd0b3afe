#pragma once
// The freewheeling display clock behind the overlay's timecode: it anchors on
// the latest received value (with its transport compensation) and runs on by
// itself for at most two frames past the value that last changed, then holds
// until a different value arrives.
//
// A mutable value owned by the camera view model and used on the main thread
// only; it never fails.

#include "model/MIDITimecode.h"
#include "model/TimecodeInputSource.h"
#include "timecode/TimecodeSample.h"

#include <cstdint>
#include <optional>

namespace tolvek {

class Clock;

struct TimecodeClock {
    // The source of the samples the anchor came from.
    std::optional<TimecodeInputSource> activeSource;
    // The last received value with its compensation applied.
    std::optional<MIDITimecode> anchor;
    // The monotonicReceipt of the sample that set the anchor.
    double anchorReceipt = 0;
    // The last sample seen, without compensation.
    std::optional<MIDITimecode> lastRawTimecode;
    int64_t lastCompensationFrames = 0;
    std::optional<double> lastSampleReceipt;

    // The timecode to show at `nowSeconds` (seconds of the monotonic host
    // clock), given the latest sample; nothing without an anchor. No sample
    // empties the clock. A new source, a new rate, a new value or a new
    // compensation re-anchors; a repeated value with a later receipt time keeps
    // the old anchor.
    std::optional<MIDITimecode> currentTimecode(const std::optional<TimecodeSample>& sample, double nowSeconds);
    // The same, reading `now` from the given clock.
    std::optional<MIDITimecode> currentTimecode(const std::optional<TimecodeSample>& sample, const Clock& clock);

    friend bool operator==(const TimecodeClock&, const TimecodeClock&) = default;
};

}  // namespace tolvek
