/*
 * Reads and writes the byte layouts of the gateway's ACN datagrams, using fixed offsets and
 * big-endian integers. On receipt, parseRootLayer checks the envelope and splits the rest into
 * PDUs, whose data then goes to the parser that fits the vector. For sending, the bytes of a data
 * builder go into buildRootLayer, with a client block first nested in buildWrapper where one is
 * needed. Nothing is kept between calls, and malformed input shows only in the return value.
 */
#include "timecode/ETCResponseGWACNPackets.h"

#include "platform/Socket.h"

namespace tolvek::acn {
namespace {

// 00 10 00 00, "ASC-E1.17", 00 00 00.
constexpr char kPreamble[16] = {0x00, 0x10, 0x00, 0x00, 'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0x00, 0x00, 0x00};
constexpr qsizetype kRootHeaderBytes = 38;  // preamble, flags and length, vector, CID
// The 38 header bytes plus the 3 that the smallest PDU takes.
constexpr qsizetype kMinimumRootBytes = 41;

// Callers check the size first, since nothing here tests the bounds. The cast to uint8_t matters
// where char is signed: a byte 0xFF would otherwise widen to 0xFFFFFFFF and overwrite the bytes
// already read.
uint32_t readBigEndian(QByteArrayView bytes, qsizetype offset, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

void appendBigEndian(QByteArray& out, uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::vector<PDU> parseVectorPDUs(QByteArrayView bytes) {
    std::vector<PDU> pdus;
    qsizetype offset = 0;
    while (bytes.size() - offset >= 3) {
        const qsizetype length = readBigEndian(bytes, offset, 2) & 0x0FFF;
        // Any length below 3 would give the slice below a negative size, and 0 would also leave
        // offset in place and loop forever. For the bytes 70 07 the mask leaves 7: the PDU has 4
        // data bytes and the next one starts 7 bytes further on.
        if (length < 3 || offset + length > bytes.size()) break;
        pdus.push_back(
            PDU{static_cast<uint8_t>(bytes[offset + 2]), bytes.sliced(offset + 3, length - 3).toByteArray()});
        offset += length;
    }
    return pdus;
}

std::optional<RootLayer> parseRootLayer(QByteArrayView datagram) {
    if (datagram.size() < kMinimumRootBytes) return std::nullopt;
    if (datagram.first(16) != QByteArrayView(kPreamble, 16)) return std::nullopt;
    if (readBigEndian(datagram, 18, 4) != kRootVectorSDT) return std::nullopt;
    RootLayer root;
    root.senderCID = QUuid::fromRfc4122(datagram.sliced(22, 16));
    root.pdus = parseVectorPDUs(datagram.sliced(kRootHeaderBytes));
    return root;
}

std::optional<ETCResponseGWParsedJoin> parseJoin(QByteArrayView data) {
    if (data.size() < 31) return std::nullopt;
    const uint8_t addressType = static_cast<uint8_t>(data[30]);
    // An IPv4 destination adds a port (2) and an address (4) after the type byte at offset 30,
    // hence 31 + 6 = 37.
    if (addressType > 1 || (addressType == 1 && data.size() < 37)) return std::nullopt;
    ETCResponseGWParsedJoin join;
    join.targetCID = QUuid::fromRfc4122(data.first(16));
    join.memberID = static_cast<uint16_t>(readBigEndian(data, 16, 2));
    join.channel = static_cast<uint16_t>(readBigEndian(data, 18, 2));
    join.reciprocalChannel = static_cast<uint16_t>(readBigEndian(data, 20, 2));
    join.totalSequence = readBigEndian(data, 22, 4);
    join.reliableSequence = readBigEndian(data, 26, 4);
    if (addressType == 1) {
        join.multicastPort = static_cast<uint16_t>(readBigEndian(data, 31, 2));
        join.multicastIP = ipv4AddressText(readBigEndian(data, 33, 4));
    }
    return join;
}

bool isJoinAcceptOfGatewayChannel(QByteArrayView data) {
    // Asks for the full 26 bytes although only offset 16 is read, so a truncated accept is
    // refused.
    return data.size() >= 26 && readBigEndian(data, 16, 2) == kGatewayChannel;
}

std::optional<WrapperHeader> parseWrapperHeader(QByteArrayView data) {
    if (data.size() < kWrapperHeaderBytes) return std::nullopt;
    WrapperHeader header;
    header.channel = static_cast<uint16_t>(readBigEndian(data, 0, 2));
    header.totalSequence = readBigEndian(data, 2, 4);
    header.reliableSequence = readBigEndian(data, 6, 4);
    header.oldestAvailable = readBigEndian(data, 10, 4);
    header.firstMemberToAck = static_cast<uint16_t>(readBigEndian(data, 14, 2));
    header.lastMemberToAck = static_cast<uint16_t>(readBigEndian(data, 16, 2));
    header.makThreshold = static_cast<uint16_t>(readBigEndian(data, 18, 2));
    return header;
}

// Only 12 bits carry the length, so it must not exceed 4095: 4096 would come out as 0x7000, a
// length of 0.
uint16_t pduFlagsAndLength(qsizetype length) { return static_cast<uint16_t>(0x7000 | (length & 0x0FFF)); }

QByteArray buildRootLayer(const QUuid& cid, SDTVector vector, QByteArrayView data) {
    // The SDT length counts its own 3 header bytes; the root length adds 2 + 4 + 16 = 22 and
    // leaves out the preamble. With 26 data bytes they are 29 and 51, sent as 70 1D and 70 33, in
    // a datagram of 67 bytes.
    const qsizetype sdtLength = 3 + data.size();
    QByteArray out(kPreamble, 16);
    appendBigEndian(out, pduFlagsAndLength(22 + sdtLength), 2);
    appendBigEndian(out, kRootVectorSDT, 4);
    out.append(cid.toRfc4122());
    appendBigEndian(out, pduFlagsAndLength(sdtLength), 2);
    out.append(static_cast<char>(vector));
    out.append(data.data(), data.size());
    return out;
}

QByteArray buildClientBlock(uint16_t memberID, uint16_t association, uint32_t datum, SDTVector vector) {
    QByteArray out;
    // 17 = 2 + 2 + 4 + 2 + 7, where the nested PDU's 7 is flags and length 2, vector 1 and datum
    // 4.
    appendBigEndian(out, pduFlagsAndLength(17), 2);
    appendBigEndian(out, memberID, 2);
    appendBigEndian(out, kProtocolSDT, 4);
    appendBigEndian(out, association, 2);
    appendBigEndian(out, pduFlagsAndLength(7), 2);
    out.append(static_cast<char>(vector));
    appendBigEndian(out, datum, 4);
    return out;
}

QByteArray buildJoinAccept(const QUuid& leaderCID, uint16_t serverChannel, uint16_t memberID,
                           uint32_t serverReliableSequence) {
    QByteArray out = leaderCID.toRfc4122();
    appendBigEndian(out, serverChannel, 2);
    appendBigEndian(out, memberID, 2);
    appendBigEndian(out, serverReliableSequence, 4);
    appendBigEndian(out, kGatewayChannel, 2);  // reciprocal channel
    return out;
}

QByteArray buildReciprocalJoin(const QUuid& leaderCID, uint16_t memberID, uint16_t serverChannel) {
    QByteArray out = leaderCID.toRfc4122();
    appendBigEndian(out, memberID, 2);
    appendBigEndian(out, kGatewayChannel, 2);
    appendBigEndian(out, serverChannel, 2);    // reciprocal channel
    appendBigEndian(out, kGatewayChannel, 4);  // total sequence
    appendBigEndian(out, kGatewayChannel, 4);  // reliable sequence
    out.append('\0');                          // no destination address
    // Expiry 30 s, NAK outbound 0, NAK holdoff 2 ms, NAK modulus 50, NAK max wait 20 ms.
    out.append("\x1E\x00\x00\x02\x00\x32\x00\x14", 8);
    out.append('\xFF');  // ad-hoc expiry
    return out;
}

QByteArray buildWrapper(uint32_t totalSequence, uint32_t reliableSequence, uint32_t oldestSequence,
                        uint16_t memberToAck, QByteArrayView clientBlock) {
    QByteArray out;
    appendBigEndian(out, kGatewayChannel, 2);
    appendBigEndian(out, totalSequence, 4);
    appendBigEndian(out, reliableSequence, 4);
    appendBigEndian(out, oldestSequence, 4);
    appendBigEndian(out, memberToAck, 2);  // first member to ACK
    appendBigEndian(out, memberToAck, 2);  // last member to ACK
    appendBigEndian(out, 0, 2);            // MAK threshold
    // The fields above fill exactly kWrapperHeaderBytes, so the client block starts at offset 20;
    // an empty view leaves the bare header.
    out.append(clientBlock.data(), clientBlock.size());
    return out;
}

}  // namespace tolvek::acn
