#pragma once
// Collects the eight pieces of an MTC quarter-frame sequence (the data bytes
// of 0xF1 messages) into one timecode value.
//
// A gap of more than 0.25 s between pieces, or a piece 0, starts a new
// sequence; a value completes when all eight pieces have been stored (in
// forward play at piece 7, every two frames). Completed values are not
// range-checked: hours up to 31, minutes and seconds up to 63 and frames up to
// 31 come through as sent.
//
// A plain value owned by one receiver and used on that receiver's thread.

#include "model/MIDITimecode.h"

#include <array>
#include <cstdint>
#include <optional>

namespace tolvek {

class Clock;

struct MIDIQuarterFrameAssembler {
    // The longest gap between two pieces of one sequence.
    static constexpr double maximumPieceGapSeconds = 0.25;

    // Indexed by piece number 0 to 7; empty until received.
    std::array<std::optional<uint8_t>, 8> nibbles{};
    // Bit n set when piece n has been stored since the last clear.
    uint8_t seenPiecesMask = 0;
    // Receipt time of the last piece, in seconds of the caller's clock (the
    // monotonic host clock in the receivers). A clear leaves it alone.
    std::optional<double> lastReceivedAt;

    // Stores one piece received at `receivedAtSeconds`; returns the value when
    // it completes a sequence, else nothing.
    std::optional<MIDITimecode> ingest(uint8_t dataByte, double receivedAtSeconds);
    // The same, reading the receipt time from the given clock.
    std::optional<MIDITimecode> ingest(uint8_t dataByte, const Clock& clock);

private:
    void clearPieces();
};

}  // namespace tolvek
