#pragma once
// RTP-MIDI data packets (RFC 6295): the RTP header and the MIDI command
// section, turned back into the MIDI byte stream a local source would give.
// Running status is expanded (every channel message gets its status byte),
// SysEx segments are rejoined into their stream bytes, delta times split the
// commands into one packet per moment, and the recovery journal is ignored.
//
// Pure functions over bytes; any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <variant>
#include <vector>

namespace tolvek {

struct RTPMIDIPacket {
    uint8_t payloadType = 0;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    // The MIDI bytes of the command list; a new packet starts at every
    // command with a non-zero delta time. Empty for an empty list.
    std::vector<QByteArray> midiPackets;

    friend bool operator==(const RTPMIDIPacket&, const RTPMIDIPacket&) = default;
};

struct RTPMIDIParseError {
    QString message;
};

// The packet, or an error for a datagram that is not RTP version 2, is cut
// short, or holds a malformed command list (a command without its data, a
// data byte without running status, a delta time over four bytes).
std::variant<RTPMIDIPacket, RTPMIDIParseError> parseRTPMIDIPacket(QByteArrayView datagram);

}  // namespace tolvek
