#pragma once
// The AppleMIDI session protocol packets that travel beside RTP-MIDI on the
// control and data ports: invitation (IN), acceptance (OK), refusal (NO),
// goodbye (BY), clock synchronisation (CK) and receiver feedback (RS). Every
// one starts with 0xFF 0xFF and a two-letter command; numbers are big-endian.
//
// Pure functions over bytes; any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

namespace tolvek::applemidi {

inline constexpr uint32_t kProtocolVersion = 2;

enum class ExchangeCommand { invitation, invitationAccepted, invitationRejected, endSession };

// IN, OK, NO and BY: FF FF, command, version (4), initiator token (4), SSRC (4),
// then for IN, OK and NO an optional NUL-terminated UTF-8 name.
struct SessionExchange {
    ExchangeCommand command = ExchangeCommand::invitation;
    uint32_t protocolVersion = kProtocolVersion;
    uint32_t initiatorToken = 0;
    uint32_t ssrc = 0;
    QString name;

    friend bool operator==(const SessionExchange&, const SessionExchange&) = default;
};

// CK: FF FF "CK", SSRC (4), count (1), three zero bytes, three 64-bit
// timestamps in units of 100 microseconds (36 bytes).
struct ClockSync {
    uint32_t ssrc = 0;
    uint8_t count = 0;
    std::array<uint64_t, 3> timestamps{};

    friend bool operator==(const ClockSync&, const ClockSync&) = default;
};

// RS: FF FF "RS", SSRC (4), the last RTP sequence number received (2), two
// zero bytes (12 bytes).
struct ReceiverFeedback {
    uint32_t ssrc = 0;
    uint16_t sequenceNumber = 0;

    friend bool operator==(const ReceiverFeedback&, const ReceiverFeedback&) = default;
};

using Packet = std::variant<SessionExchange, ClockSync, ReceiverFeedback>;

// True when the datagram starts with FF FF (a session packet, not RTP).
bool isSessionPacket(QByteArrayView datagram);

// Nothing for an unknown command or a packet too short for its command.
// A name without its NUL runs to the end of the datagram; longer names are
// cut to kMaximumNameBytes.
inline constexpr qsizetype kMaximumNameBytes = 256;
std::optional<Packet> parsePacket(QByteArrayView datagram);

QByteArray encode(const SessionExchange& packet);
QByteArray encode(const ClockSync& packet);
QByteArray encode(const ReceiverFeedback& packet);

}  // namespace tolvek::applemidi
