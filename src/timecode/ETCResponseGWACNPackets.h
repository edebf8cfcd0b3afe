#pragma once
// The ACN packets (ANSI E1.17: root layer and Session Data Transport) that the
// emulated ETC Response gateway reads and writes over UDP.
//
// Every PDU starts with two bytes whose low 12 bits are the length of the whole
// PDU. On receipt the four flag bits are ignored and every PDU is taken to
// carry its own vector (and header): inheritance from a previous PDU is not
// supported. Sent PDUs set the flags V, H and D (0x7000 | length).
//
// Pure functions over bytes and plain values; any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace tolvek::acn {

// SDT vectors the gateway handles.
enum class SDTVector : uint8_t {
    reliableWrapper = 1,
    unreliableWrapper = 2,
    join = 4,
    joinAccept = 6,
    connectAccept = 10,
    ack = 14,
};

// The gateway's own channel number, also the total and reliable sequence
// numbers its JOIN announces.
inline constexpr uint16_t kGatewayChannel = 4417;
// The client protocols of client blocks.
inline constexpr uint32_t kProtocolSDT = 1;
inline constexpr uint32_t kProtocolDMP = 2;
// The DMP message type that carries timecode.
inline constexpr uint8_t kDMPSetProperty = 2;
// The root vector of SDT.
inline constexpr uint32_t kRootVectorSDT = 1;
// First and last member to ACK in a wrapper that asks no member for an ACK.
inline constexpr uint16_t kNoMemberToAck = 0xFFFF;

// One PDU of a layer with a one-byte vector: the vector and the bytes after it.
struct PDU {
    uint8_t vector = 0;
    QByteArray data;
    friend bool operator==(const PDU&, const PDU&) = default;
};

// The PDUs one after another: flags and length (2), vector (1), data
// (length − 3). The walk stops without error at a length below 3, at one that
// runs past the end, or when fewer than 3 bytes remain; the PDUs before stand.
std::vector<PDU> parseVectorPDUs(QByteArrayView bytes);

struct RootLayer {
    QUuid senderCID;
    std::vector<PDU> pdus;  // the SDT PDUs, possibly none
    friend bool operator==(const RootLayer&, const RootLayer&) = default;
};

// The 16-byte ACN preamble, root vector 1 (SDT), the sender CID and the SDT
// PDUs from offset 38. Nothing for a packet of fewer than 41 bytes, another
// preamble or another root vector (sACN's 4, say). The root flags and length
// are ignored.
std::optional<RootLayer> parseRootLayer(QByteArrayView datagram);

struct ETCResponseGWParsedJoin {
    QUuid targetCID;
    uint16_t memberID = 0;
    uint16_t channel = 0;
    uint16_t reciprocalChannel = 0;
    uint32_t totalSequence = 0;
    uint32_t reliableSequence = 0;
    std::optional<QString> multicastIP;  // dotted IPv4
    std::optional<uint16_t> multicastPort;
    friend bool operator==(const ETCResponseGWParsedJoin&, const ETCResponseGWParsedJoin&) = default;
};

// The data of a JOIN PDU. Nothing for fewer than 31 bytes, a destination
// address type other than 0 (none) and 1 (IPv4), or type 1 with fewer than 37
// bytes. The channel parameter block and ad-hoc expiry are not read.
std::optional<ETCResponseGWParsedJoin> parseJoin(QByteArrayView data);

// A JOIN_ACCEPT whose channel number (offset 16) is the gateway's channel.
bool isJoinAcceptOfGatewayChannel(QByteArrayView data);

struct WrapperHeader {
    uint16_t channel = 0;
    uint32_t totalSequence = 0;
    uint32_t reliableSequence = 0;
    uint32_t oldestAvailable = 0;
    uint16_t firstMemberToAck = 0;
    uint16_t lastMemberToAck = 0;
    uint16_t makThreshold = 0;
    friend bool operator==(const WrapperHeader&, const WrapperHeader&) = default;
};
// The header of a wrapper's data (vectors 1 and 2); nothing below 20 bytes.
// Client blocks start at offset kWrapperHeaderBytes.
inline constexpr qsizetype kWrapperHeaderBytes = 20;
std::optional<WrapperHeader> parseWrapperHeader(QByteArrayView data);

// 0x7000 | length (the low 12 bits).
uint16_t pduFlagsAndLength(qsizetype length);

// The preamble, root flags and length, root vector 1, the CID, then one SDT
// PDU with the vector and data.
QByteArray buildRootLayer(const QUuid& cid, SDTVector vector, QByteArrayView data);

// A 17-byte client block: member ID, client protocol SDT, the association,
// then one SDT PDU of the vector with one 32-bit datum.
QByteArray buildClientBlock(uint16_t memberID, uint16_t association, uint32_t datum, SDTVector vector);

// The 26 data bytes of the JOIN_ACCEPT answering a JOIN of `leaderCID`.
QByteArray buildJoinAccept(const QUuid& leaderCID, uint16_t serverChannel, uint16_t memberID,
                           uint32_t serverReliableSequence);

// The 40 data bytes of the gateway's reciprocal JOIN: its channel 4417, no
// destination address (answer to the source), the channel parameter block
// 1E 00 00 02 00 32 00 14 and ad-hoc expiry 255.
QByteArray buildReciprocalJoin(const QUuid& leaderCID, uint16_t memberID, uint16_t serverChannel);

// The data of an UNREL_WRAP of the gateway's channel: the sequence numbers,
// first and last member to ACK (both `memberToAck`), MAK threshold 0, then the
// client block (none, or one of buildClientBlock).
QByteArray buildWrapper(uint32_t totalSequence, uint32_t reliableSequence, uint32_t oldestSequence,
                        uint16_t memberToAck, QByteArrayView clientBlock);

}  // namespace tolvek::acn
