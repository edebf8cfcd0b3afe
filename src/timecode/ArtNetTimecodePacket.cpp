/*
 * Validates untrusted network bytes step by step and turns an accepted datagram into an update
 * holding the sample, its display text and its receive time. The length test comes first because
 * every later read uses a fixed offset without its own bounds check.
 */
#include "timecode/ArtNetTimecodePacket.h"

#include <cstdint>

namespace tolvek {
namespace {

// Offsets 0 to 18 are read below, so 19 bytes is the shortest datagram that keeps each read in
// range.
constexpr qsizetype kMinimumLength = 19;
constexpr char kArtNetId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', '\0'};
constexpr int kMinimumProtocolVersion = 14;

// The cast matters where char is signed: byte 0x97 would otherwise read as -105 and never equal
// 0x97.
uint8_t byteAt(QByteArrayView bytes, qsizetype offset) { return static_cast<uint8_t>(bytes[offset]); }

}  // namespace

std::optional<MIDITimecode> parseArtTimeCode(QByteArrayView datagram) {
    if (datagram.size() < kMinimumLength) return std::nullopt;
    for (qsizetype i = 0; i < 8; ++i) {
        if (datagram[i] != kArtNetId[i]) return std::nullopt;
    }
    // OpCode, little-endian 0x9700.
    if (byteAt(datagram, 8) != 0x00 || byteAt(datagram, 9) != 0x97) return std::nullopt;
    // High byte first, unlike the OpCode: bytes 0 and 14 give 14, bytes 1 and 0 give 256.
    const int protocolVersion = byteAt(datagram, 10) * 256 + byteAt(datagram, 11);
    if (protocolVersion < kMinimumProtocolVersion) return std::nullopt;
    // Byte 12 is Filler1.
    if (byteAt(datagram, 13) != 0) return std::nullopt;  // StreamId
    const uint8_t frames = byteAt(datagram, 14);
    const uint8_t seconds = byteAt(datagram, 15);
    const uint8_t minutes = byteAt(datagram, 16);
    const uint8_t hours = byteAt(datagram, 17);
    const uint8_t type = byteAt(datagram, 18);
    // The type bound also keeps the enum cast below within the four rate codes.
    if (frames > 29 || seconds > 59 || minutes > 59 || hours > 23 || type > 3) return std::nullopt;
    // Type 0 film, 1 EBU, 2 drop frame, 3 SMPTE: the same order as the MTC rate codes.
    return MIDITimecode{hours, minutes, seconds, frames, static_cast<MIDITimecodeFrameRate>(type)};
}

ArtNetTimecodeUpdate ArtNetTimecodeUpdate::make(const MIDITimecode& timecode, const QDateTime& receivedAt,
                                                double monotonicReceiptSeconds) {
    TimecodeSample sample;
    sample.timecode = timecode;
    sample.wallTimestamp = receivedAt;
    sample.monotonicReceipt = monotonicReceiptSeconds;
    sample.transportCompensationFrames = 0;
    sample.source = TimecodeInputSource::artNet;
    return ArtNetTimecodeUpdate{sample, timecode.stringValue(), receivedAt};
}

std::optional<ArtNetTimecodeUpdate> parseArtTimeCodePacket(QByteArrayView datagram, const QDateTime& receivedAt,
                                                           double monotonicReceiptSeconds) {
    const auto timecode = parseArtTimeCode(datagram);
    if (!timecode) return std::nullopt;
    return ArtNetTimecodeUpdate::make(*timecode, receivedAt, monotonicReceiptSeconds);
}

}  // namespace tolvek
