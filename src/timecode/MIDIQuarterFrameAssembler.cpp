/*
 * Gathers quarter-frame pieces, one data byte per call, until all eight are present, then packs
 * them into a timecode and starts afresh. The clock overload only reads the time and hands over to
 * the other.
 */
#include "MIDIQuarterFrameAssembler.h"

#include "platform/Scheduler.h"

namespace tolvek {

void MIDIQuarterFrameAssembler::clearPieces() {
    nibbles = {};
    seenPiecesMask = 0;
}

std::optional<MIDITimecode> MIDIQuarterFrameAssembler::ingest(uint8_t dataByte, double receivedAtSeconds) {
    if (lastReceivedAt && receivedAtSeconds - *lastReceivedAt > maximumPieceGapSeconds) clearPieces();
    lastReceivedAt = receivedAtSeconds;

    const int piece = (dataByte >> 4) & 7;
    // Played backwards, the pieces run 7 down to 0, so a sequence opened by piece 0 completes at
    // piece 1.
    if (piece == 0) clearPieces();
    nibbles[piece] = static_cast<uint8_t>(dataByte & 0x0F);
    seenPiecesMask = static_cast<uint8_t>(seenPiecesMask | (1u << piece));
    // A repeated piece overwrites its nibble without bringing completion nearer.
    if (seenPiecesMask != 0xFF) return std::nullopt;

    const auto p = [this](int index) { return static_cast<unsigned>(nibbles[index].value_or(0)); };
    MIDITimecode value;
    value.frames = static_cast<uint8_t>(((p(1) & 1) << 4) | p(0));
    value.seconds = static_cast<uint8_t>(((p(3) & 3) << 4) | p(2));
    value.minutes = static_cast<uint8_t>(((p(5) & 3) << 4) | p(4));
    value.hours = static_cast<uint8_t>(((p(7) & 1) << 4) | p(6));
    // Piece 7 carries two fields: with p(7) = 3 and p(6) = 7, bit 0 gives hours 16 + 7 = 23 and
    // the bits above it give rate 1.
    value.frameRate = static_cast<MIDITimecodeFrameRate>((p(7) >> 1) & 3);
    clearPieces();
    return value;
}

std::optional<MIDITimecode> MIDIQuarterFrameAssembler::ingest(uint8_t dataByte, const Clock& clock) {
    return ingest(dataByte, clock.monotonicSeconds());
}

}  // namespace tolvek
