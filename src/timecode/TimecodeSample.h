#pragma once
// One received timecode value with its receive times, as every timecode
// receiver publishes it. A plain value; receivers build it on their own queue
// and hand it over under their own lock.

#include "model/MIDITimecode.h"
#include "model/TimecodeInputSource.h"

#include <QDateTime>

#include <cstdint>

namespace tolvek {

struct TimecodeSample {
    MIDITimecode timecode;
    // Wall-clock time of receipt.
    QDateTime wallTimestamp;
    // Seconds of the monotonic host clock at receipt (the clock of
    // TimecodeClock::currentTimecode's `now`).
    double monotonicReceipt = 0;
    // Frames added to the received value to make up for transport delay; may
    // be 0 or negative.
    int64_t transportCompensationFrames = 0;
    TimecodeInputSource source = TimecodeInputSource::off;

    friend bool operator==(const TimecodeSample&, const TimecodeSample&) = default;
};

}  // namespace tolvek
