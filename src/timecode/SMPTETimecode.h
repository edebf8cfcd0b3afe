#pragma once
// SMPTE timecode as the LTC track writes it: whole frames per second (24, 25
// or 30) with 29.97 drop-frame numbering, the frame count since midnight and
// frame arithmetic that wraps into one day.
//
// A plain value; no failure is reported. Fields come from MIDITimecode values
// (8-bit each), so no arithmetic here can overflow.

#include "model/MIDITimecode.h"

#include <cstdint>

namespace tolvek {

struct SMPTETimecode {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    // Whole frames per second: 24, 25 or 30 (30 also for 29.97 drop-frame).
    int fps = 30;
    // 29.97 drop-frame numbering (then fps is 30).
    bool dropFrame = false;

    // Copies the four numbers; fps is the rate's framesPerSecond rounded
    // (24, 25, 30, 30) and dropFrame the rate's isDropFrame.
    static SMPTETimecode fromMIDI(const MIDITimecode& midi);

    // The frame number counted from 00:00:00:00 (two numbers skipped in every
    // minute except each tenth at drop-frame): 01:00:00;00 is 107892.
    int64_t totalFrames() const;

    // Frames per day: fps × 86400, less 2592 at drop-frame.
    int64_t framesPerDay() const;

    // The value `count` frames later (earlier when negative), wrapped into one
    // day; fps and dropFrame unchanged.
    SMPTETimecode adding(int64_t count) const;

    friend bool operator==(const SMPTETimecode&, const SMPTETimecode&) = default;
};

}  // namespace tolvek
