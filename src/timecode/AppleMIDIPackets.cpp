/*
 * Turns session datagrams into typed values and back, with no state between calls. parsePacket()
 * checks the two marker bytes, then the command letters, then the length that command needs, and
 * only then reads fields at fixed offsets. The encode() overloads append the same fields in the
 * same order, so a layout change has to be made on both sides.
 */
#include "timecode/AppleMIDIPackets.h"

namespace tolvek::applemidi {
namespace {

// The caller must have checked that four bytes exist at offset. Each byte passes through uint8_t
// because a signed char of 0xFF would otherwise widen to 0xFFFFFFFF and overwrite the higher
// bytes.
uint32_t readU32(QByteArrayView bytes, qsizetype offset) {
    return (uint32_t(uint8_t(bytes[offset])) << 24) | (uint32_t(uint8_t(bytes[offset + 1])) << 16) |
           (uint32_t(uint8_t(bytes[offset + 2])) << 8) | uint32_t(uint8_t(bytes[offset + 3]));
}

uint64_t readU64(QByteArrayView bytes, qsizetype offset) {
    return (uint64_t(readU32(bytes, offset)) << 32) | readU32(bytes, offset + 4);
}

void appendU16(QByteArray& out, uint16_t value) {
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

void appendU32(QByteArray& out, uint32_t value) {
    appendU16(out, uint16_t(value >> 16));
    appendU16(out, uint16_t(value & 0xFFFF));
}

void appendU64(QByteArray& out, uint64_t value) {
    appendU32(out, uint32_t(value >> 32));
    appendU32(out, uint32_t(value & 0xFFFFFFFFu));
}

QByteArray header(char first, char second) {
    QByteArray out;
    out.append(char(0xFF));
    out.append(char(0xFF));
    out.append(first);
    out.append(second);
    return out;
}

// Returns nothing for CK and RS too, which lets parsePacket() go on to test those after the
// exchange commands.
std::optional<ExchangeCommand> exchangeCommand(char first, char second) {
    if (first == 'I' && second == 'N') return ExchangeCommand::invitation;
    if (first == 'O' && second == 'K') return ExchangeCommand::invitationAccepted;
    if (first == 'N' && second == 'O') return ExchangeCommand::invitationRejected;
    if (first == 'B' && second == 'Y') return ExchangeCommand::endSession;
    return std::nullopt;
}

}  // namespace

bool isSessionPacket(QByteArrayView datagram) {
    return datagram.size() >= 2 && uint8_t(datagram[0]) == 0xFF && uint8_t(datagram[1]) == 0xFF;
}

std::optional<Packet> parsePacket(QByteArrayView datagram) {
    if (!isSessionPacket(datagram) || datagram.size() < 4) return std::nullopt;
    const char first = datagram[2];
    const char second = datagram[3];
    if (const auto command = exchangeCommand(first, second)) {
        if (datagram.size() < 16) return std::nullopt;
        SessionExchange packet{*command, readU32(datagram, 4), readU32(datagram, 8), readU32(datagram, 12), {}};
        // A name after BY is ignored. The cut to the maximum counts bytes and comes before the
        // UTF-8 decoding, not after it.
        if (*command != ExchangeCommand::endSession && datagram.size() > 16) {
            QByteArrayView name = datagram.sliced(16);
            const qsizetype end = name.indexOf('\0');
            if (end >= 0) name = name.first(end);
            if (name.size() > kMaximumNameBytes) name = name.first(kMaximumNameBytes);
            packet.name = QString::fromUtf8(name);
        }
        return packet;
    }
    if (first == 'C' && second == 'K') {
        if (datagram.size() < 36) return std::nullopt;
        ClockSync packet;
        packet.ssrc = readU32(datagram, 4);
        packet.count = uint8_t(datagram[8]);
        // The timestamps start at 12, 20 and 28, so the last one ends at byte 36, the length
        // checked above. Bytes 9 to 11 are padding and are skipped.
        for (int i = 0; i < 3; ++i) packet.timestamps[i] = readU64(datagram, 12 + 8 * i);
        return packet;
    }
    if (first == 'R' && second == 'S') {
        if (datagram.size() < 12) return std::nullopt;
        // The sequence number is the upper half of the word at 8: bytes 12 34 00 00 give 0x1234.
        return ReceiverFeedback{readU32(datagram, 4), uint16_t(readU32(datagram, 8) >> 16)};
    }
    return std::nullopt;
}

QByteArray encode(const SessionExchange& packet) {
    // Indexed by the value of ExchangeCommand, so the order here must follow the order of the
    // enumerators.
    static constexpr char kCommands[4][3] = {"IN", "OK", "NO", "BY"};
    const char* command = kCommands[static_cast<int>(packet.command)];
    QByteArray out = header(command[0], command[1]);
    appendU32(out, packet.protocolVersion);
    appendU32(out, packet.initiatorToken);
    appendU32(out, packet.ssrc);
    // An empty name adds nothing, not even the NUL, and the packet stays at 16 bytes.
    if (packet.command != ExchangeCommand::endSession && !packet.name.isEmpty()) {
        out.append(packet.name.toUtf8().left(kMaximumNameBytes));
        out.append('\0');
    }
    return out;
}

QByteArray encode(const ClockSync& packet) {
    QByteArray out = header('C', 'K');
    appendU32(out, packet.ssrc);
    out.append(char(packet.count));
    out.append(3, '\0');
    for (const uint64_t timestamp : packet.timestamps) appendU64(out, timestamp);
    return out;
}

QByteArray encode(const ReceiverFeedback& packet) {
    QByteArray out = header('R', 'S');
    appendU32(out, packet.ssrc);
    appendU16(out, packet.sequenceNumber);
    appendU16(out, 0);
    return out;
}

}  // namespace tolvek::applemidi
