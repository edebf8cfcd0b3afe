#pragma once
// Timecode inside the ACN packets of an ETC Response gateway stream: SDT
// wrappers (vectors 1 and 2) hold client blocks, DMP client blocks hold DMP
// PDUs, SET_PROPERTY PDUs hold the payload. A SMPTE gateway's payload carries
// an MTC full-frame message, a MIDI gateway's an MTC quarter frame; a 32-bit
// RX mask in front of it says which gateways (RX IDs 1 to 32) it is for.
//
// Values a timecode cannot have (hours above 23, minutes or seconds above 59,
// frames not below the rate's frame count) are dropped, as the MIDI receiver
// drops them.
//
// Pure functions and plain values; used on the gateway's listener queue.

#include "model/MIDITimecode.h"
#include "model/SourceSettingTypes.h"
#include "timecode/ETCResponseGWACNPackets.h"
#include "timecode/MIDIQuarterFrameAssembler.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

namespace tolvek {

class Clock;

struct ACNClientBlock {
    uint16_t memberID = 0;
    uint32_t protocol = 0;
    uint16_t association = 0;
    QByteArray data;
    friend bool operator==(const ACNClientBlock&, const ACNClientBlock&) = default;
};

// Client blocks one after another: flags and length (2), member ID (2),
// protocol (4), association (2), data (length − 10). The walk stops at a
// length below 10, one that runs past the end, or fewer than 10 bytes left.
std::vector<ACNClientBlock> parseClientBlocks(QByteArrayView bytes);

struct FullFrameTimecode {
    MIDITimecode timecode;
    std::optional<uint32_t> rxMask;  // none: fewer than 4 bytes before the message
    friend bool operator==(const FullFrameTimecode&, const FullFrameTimecode&) = default;
};

// The first F0 7F 7F 01 01 at or after the payload's first F0, its four
// timecode bytes (hours AND 0x1F, rate from bits 5-6; the closing F7 is not
// needed) and the 4 bytes before it as the mask. Nothing for a payload below
// 9 bytes, without such a message, or with fewer than 4 bytes after it. The
// values are not range-checked here.
std::optional<FullFrameTimecode> findFullFrameTimecode(QByteArrayView payload);

// Whether the mask addresses the RX ID: the RX ID is 1 to 32 and the mask is
// 0 (every RX ID) or has bit rxID − 1 set.
bool rxMaskAddresses(uint32_t mask, int rxID);

// Hours 0 to 23, minutes and seconds 0 to 59, frames below the rate's count.
bool isPossibleTimecode(const MIDITimecode& timecode);

// The SET_PROPERTY payloads of a packet's SDT PDUs, in packet order.
std::vector<QByteArray> setPropertyPayloads(const std::vector<acn::PDU>& pdus);

// The quarter-frame data bytes of a packet addressed to the RX ID, in order,
// bit 7 cleared. Payload form A (00 02 00 08, mask, F1, data) is tried first,
// then form B (00 08, mask, F1, data); a data byte whose value is out of range
// for its piece is skipped.
std::vector<uint8_t> extractQuarterFrames(const std::vector<acn::PDU>& pdus, int rxID);

// The timecode of one packet for the gateway's type and RX ID: for SMPTE the
// last full-frame message the mask addresses; for MIDI the last value the
// assembler completes (each data byte stamped with the clock's monotonic time
// when it is fed). Nothing when the packet holds none.
std::optional<MIDITimecode> decodeTimecode(const std::vector<acn::PDU>& pdus, ETCResponseGatewayType type, int rxID,
                                           MIDIQuarterFrameAssembler& assembler, const Clock& clock);

}  // namespace tolvek
