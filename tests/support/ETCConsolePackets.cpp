/*
 * Builds SLP and ACN packets field by field, takes apart the messages that come back, and appends
 * UDP payloads to a capture file. The builders nest from the inside out: an inner function returns
 * bytes, and the next one puts its own length in front of them, so a layer's data must be complete
 * before it is wrapped. The SLP readers begin with readSLPHeader, then move one shared offset
 * through the body, and give up at the first field that doesn't fit. Integers go out most
 * significant byte first through put, except the capture file's own headers, which use putLittle.
 */
#include "support/ETCConsolePackets.h"

#include <QFile>

#include <arpa/inet.h>

namespace tolvek::test::console {
namespace {

// Keeps the low count bytes of the value and drops anything above them: 0x0102 in 3 bytes gives 00
// 01 02, while 0x12345 in 2 bytes gives 23 45.
void put(QByteArray& out, uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void putLittle(QByteArray& out, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Moves the offset past the string so that calls can be chained. When the length fits but the text
// doesn't, the offset has already moved by 2, so a caller must stop at the first failure rather
// than try again from there.
std::optional<QByteArray> readString(const QByteArray& bytes, qsizetype& offset) {
    if (offset + 2 > bytes.size()) return std::nullopt;
    const qsizetype length = bigEndian(bytes, offset, 2);
    offset += 2;
    if (offset + length > bytes.size()) return std::nullopt;
    QByteArray text = bytes.mid(offset, length);
    offset += length;
    return text;
}

// Holds zero bytes in the middle and at the end, so it must be copied and compared with an
// explicit size of 16, not as a C string.
const char kPreamble[16] = {0x00, 0x10, 0x00, 0x00, 'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0x00, 0x00, 0x00};

}  // namespace

// Does no bounds check of its own: callers must first make sure that offset + count lies within
// the bytes. The result holds 32 bits, so count may be at most 4.
uint32_t bigEndian(const QByteArray& bytes, qsizetype offset, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

QByteArray slpMessage(uint8_t function, uint16_t xid, const QByteArray& body, const QByteArray& languageTag,
                      uint16_t flags) {
    QByteArray out;
    out.append('\x02');
    out.append(static_cast<char>(function));
    // The length covers the whole message, its own field included. The fixed fields take 1 + 1 + 3
    // + 2 + 3 + 2 + 2 = 14 bytes, so a tag "en" and a 2-byte body give 18.
    put(out, static_cast<uint32_t>(14 + languageTag.size() + body.size()), 3);
    put(out, flags, 2);
    put(out, 0, 3);
    put(out, xid, 2);
    put(out, static_cast<uint32_t>(languageTag.size()), 2);
    out.append(languageTag);
    out.append(body);
    return out;
}

QByteArray slpString(const QByteArray& text) {
    QByteArray out;
    put(out, static_cast<uint32_t>(text.size()), 2);
    out.append(text);
    return out;
}

QByteArray serviceRequest(uint16_t xid, const QByteArray& serviceType, const QByteArray& predicate,
                          const QByteArray& scopes, const QByteArray& previousResponders) {
    // The wire order differs from the parameter order: scopes come before the predicate here.
    // Swapping them would still give a well-formed message, but with the wrong meaning.
    const QByteArray body = slpString(previousResponders) + slpString(serviceType) + slpString(scopes) +
                            slpString(predicate) + slpString({});
    return slpMessage(1, xid, body);
}

QByteArray attributeRequest(uint16_t xid, const QByteArray& url, const QByteArray& scopes) {
    const QByteArray body = slpString({}) + slpString(url) + slpString(scopes) + slpString({}) + slpString({});
    return slpMessage(6, xid, body);
}

QByteArray directoryAgentAdvert(uint16_t xid, const QByteArray& url) {
    QByteArray body;
    put(body, 0, 2);           // error code
    put(body, 0x5F5E1000, 4);  // DA stateless boot timestamp
    body += slpString(url) + slpString("ACN-DEFAULT") + slpString({}) + slpString({});
    body.append('\0');  // no authentication blocks
    return slpMessage(8, xid, body);
}

QByteArray serviceAcknowledge(uint16_t xid) {
    QByteArray body;
    put(body, 0, 2);
    return slpMessage(5, xid, body);
}

std::optional<SLPHeader> readSLPHeader(const QByteArray& message) {
    if (message.size() < 14 || message[0] != '\x02') return std::nullopt;
    // Requires the stated length to match the size exactly, so a truncated message and one with
    // trailing bytes are both refused. The body readers can then use message.size() as the end of
    // the body.
    if (bigEndian(message, 2, 3) != static_cast<uint32_t>(message.size())) return std::nullopt;
    SLPHeader header;
    header.function = static_cast<uint8_t>(message[1]);
    header.flags = static_cast<uint16_t>(bigEndian(message, 5, 2));
    header.xid = static_cast<uint16_t>(bigEndian(message, 10, 2));
    const qsizetype tagLength = bigEndian(message, 12, 2);
    // The tag length comes from the message, so it is checked before the body offset is derived
    // from it. An empty body passes, with bodyOffset equal to the message size.
    if (14 + tagLength > message.size()) return std::nullopt;
    header.languageTag = message.mid(14, tagLength);
    header.bodyOffset = 14 + tagLength;
    return header;
}

namespace {

// Steps over one reserved byte, takes the 2-byte lifetime, then the URL and one closing byte. The
// offset ends at the next entry, which lets the reply reader call this in a loop.
std::optional<URLEntry> readURLEntry(const QByteArray& message, qsizetype& offset) {
    if (offset + 3 > message.size()) return std::nullopt;
    URLEntry entry;
    entry.lifetime = static_cast<uint16_t>(bigEndian(message, offset + 1, 2));
    offset += 3;
    const auto url = readString(message, offset);
    if (!url || offset + 1 > message.size()) return std::nullopt;
    entry.url = QString::fromUtf8(*url);
    offset += 1;  // authentication blocks (none are sent)
    return entry;
}

}  // namespace

// An empty result can mean a wrong function, a message that is too short or a count of zero. If an
// entry is cut off, the entries before it are still returned, so the size may be less than the
// count in the message.
std::vector<URLEntry> readServiceReplyURLs(const QByteArray& message) {
    std::vector<URLEntry> entries;
    const auto header = readSLPHeader(message);
    if (!header || header->function != 2) return entries;
    qsizetype offset = header->bodyOffset + 2;  // error code
    if (offset + 2 > message.size()) return entries;
    const int count = static_cast<int>(bigEndian(message, offset, 2));
    offset += 2;
    for (int i = 0; i < count; ++i) {
        const auto entry = readURLEntry(message, offset);
        if (!entry) break;
        entries.push_back(*entry);
    }
    return entries;
}

std::optional<Registration> readServiceRegistration(const QByteArray& message) {
    const auto header = readSLPHeader(message);
    if (!header || header->function != 3) return std::nullopt;
    qsizetype offset = header->bodyOffset;
    Registration registration;
    const auto entry = readURLEntry(message, offset);
    if (!entry) return std::nullopt;
    registration.entry = *entry;
    const auto type = readString(message, offset);
    // Each read runs only if the one before it succeeded, because a failed read leaves the offset
    // unusable. Testing the last result therefore covers all three.
    const auto scopes = type ? readString(message, offset) : std::nullopt;
    const auto attributes = scopes ? readString(message, offset) : std::nullopt;
    // Exactly one byte must remain after the attributes, the count of authentication blocks. Bytes
    // beyond it make the whole registration invalid.
    if (!attributes || offset + 1 != message.size()) return std::nullopt;
    registration.serviceType = QString::fromUtf8(*type);
    registration.scopes = QString::fromUtf8(*scopes);
    registration.attributes = QString::fromUtf8(*attributes);
    return registration;
}

std::optional<QString> readAttributeReply(const QByteArray& message) {
    const auto header = readSLPHeader(message);
    if (!header || header->function != 7) return std::nullopt;
    // Skips the 2-byte error code without looking at it. If the body is shorter than that, the
    // bounds check in readString refuses the message.
    qsizetype offset = header->bodyOffset + 2;
    const auto list = readString(message, offset);
    if (!list || offset + 1 != message.size()) return std::nullopt;
    return QString::fromUtf8(*list);
}

// The length must include these two bytes themselves. It has 12 bits, so the largest that survives
// the mask is 4095; 25 becomes 0x7019.
QByteArray flagsAndLength(qsizetype length) {
    QByteArray out;
    put(out, 0x7000 | static_cast<uint32_t>(length & 0x0FFF), 2);
    return out;
}

QByteArray rootLayer(const QUuid& cid, const QByteArray& sdtPDUs, uint32_t rootVector) {
    QByteArray out(kPreamble, 16);
    // 22 is the length field (2), the vector (4) and the CID (16). The 16 preamble bytes aren't
    // counted, so the packet is 16 bytes longer than this length.
    out += flagsAndLength(22 + sdtPDUs.size());
    put(out, rootVector, 4);
    out += cid.toRfc4122();
    out += sdtPDUs;
    return out;
}

QByteArray vectorPDU(uint8_t vector, const QByteArray& data) {
    QByteArray out = flagsAndLength(3 + data.size());
    out.append(static_cast<char>(vector));
    out += data;
    return out;
}

QByteArray joinData(const QUuid& targetCID, uint16_t memberID, uint16_t channel, uint32_t totalSequence,
                    uint32_t reliableSequence, std::optional<std::pair<QByteArray, uint16_t>> multicast) {
    QByteArray out = targetCID.toRfc4122();
    put(out, memberID, 2);
    put(out, channel, 2);
    put(out, 0, 2);  // reciprocal channel: none yet
    put(out, totalSequence, 4);
    put(out, reliableSequence, 4);
    if (multicast) {
        out.append('\x01');  // IPv4
        put(out, multicast->second, 2);
        in_addr address{};
        inet_pton(AF_INET, multicast->first.constData(), &address);
        // inet_pton stores the address in network order and put expects a host-order number, so
        // ntohl is needed to get the address bytes out in their written order.
        put(out, ntohl(address.s_addr), 4);
    } else {
        out.append('\0');
    }
    // The explicit 8 is needed because the literal contains zero bytes, at which a plain append
    // would stop.
    out.append("\x1E\x00\x00\x02\x00\x32\x00\x14", 8);  // channel parameter block
    out.append('\xFF');                                 // ad-hoc expiry
    return out;
}

QByteArray wrapperData(uint16_t channel, uint32_t totalSequence, uint32_t reliableSequence,
                       const QByteArray& clientBlocks, uint16_t firstMemberToAck, uint16_t lastMemberToAck) {
    QByteArray out;
    put(out, channel, 2);
    put(out, totalSequence, 4);
    put(out, reliableSequence, 4);
    // Giving the current reliable sequence as the oldest one available tells the receiver that no
    // earlier wrapper can be sent again.
    put(out, reliableSequence, 4);  // oldest available wrapper
    put(out, firstMemberToAck, 2);
    put(out, lastMemberToAck, 2);
    put(out, 0, 2);  // MAK threshold
    out += clientBlocks;
    return out;
}

QByteArray clientBlock(uint16_t memberID, uint32_t protocol, uint16_t association, const QByteArray& data) {
    // 10 is the length field (2), member ID (2), protocol (4) and association (2).
    QByteArray out = flagsAndLength(10 + data.size());
    put(out, memberID, 2);
    put(out, protocol, 4);
    put(out, association, 2);
    out += data;
    return out;
}

QByteArray dmpSetProperty(const QByteArray& payload) { return vectorPDU(2, payload); }

QByteArray smptePayload(uint32_t rxMask, uint8_t rate, uint8_t hours, uint8_t minutes, uint8_t seconds,
                        uint8_t frames) {
    QByteArray out("\x00\x00\x00", 3);  // DMP address and data type, padding
    put(out, rxMask, 4);
    out.append("\xF0\x7F\x7F\x01\x01", 5);
    // Hours must stay below 32 or they would run into the rate bits. Rate 3 and hour 10 give 0x60
    // | 0x0A = 0x6A.
    out.append(static_cast<char>((rate << 5) | hours));
    out.append(static_cast<char>(minutes));
    out.append(static_cast<char>(seconds));
    out.append(static_cast<char>(frames));
    out.append('\xF7');
    return out;
}

QByteArray quarterFramePayload(bool formA, uint32_t rxMask, uint8_t dataByte) {
    QByteArray out = formA ? QByteArray("\x00\x02\x00\x08", 4) : QByteArray("\x00\x08", 2);
    put(out, rxMask, 4);
    out.append('\xF1');
    out.append(static_cast<char>(dataByte));
    return out;
}

std::vector<uint8_t> quarterFrames(uint8_t rate, uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t frames) {
    // Each value is split into a low and a high nibble, low first, and the piece number goes into
    // the upper nibble of the byte. The last piece shares its nibble between the top bit of the
    // hours and the rate: hour 17 at rate 2 gives pieces 0x61 and 0x75.
    const uint8_t values[8] = {
        static_cast<uint8_t>(frames & 0x0F),  static_cast<uint8_t>(frames >> 4),
        static_cast<uint8_t>(seconds & 0x0F), static_cast<uint8_t>(seconds >> 4),
        static_cast<uint8_t>(minutes & 0x0F), static_cast<uint8_t>(minutes >> 4),
        static_cast<uint8_t>(hours & 0x0F),   static_cast<uint8_t>(((hours >> 4) & 1) | (rate << 1))};
    std::vector<uint8_t> bytes;
    for (int piece = 0; piece < 8; ++piece) bytes.push_back(static_cast<uint8_t>((piece << 4) | values[piece]));
    return bytes;
}

// For a 17-byte SMPTE payload the layers grow to 20 (DMP), 30 (client block), 50 (wrapper data)
// and 53 (wrapper PDU), and the whole packet is 91 bytes. The same sequence number serves as both
// total and reliable sequence.
QByteArray timecodePacket(const QUuid& cid, uint16_t channel, uint32_t sequence, const QByteArray& payload) {
    const QByteArray block = clientBlock(1, 2, channel, dmpSetProperty(payload));
    return rootLayer(cid, vectorPDU(2, wrapperData(channel, sequence, sequence, block)));
}

QByteArray sacnDataPacket(const QUuid& cid, uint16_t universe, uint8_t sequence) {
    // DMP layer: SET_PROPERTY, address and data type 0xA1, first address 0,
    // increment 1, 513 values (start code and 512 slots).
    QByteArray dmp;
    dmp.append('\x02');
    dmp.append('\xA1');
    put(dmp, 0, 2);
    put(dmp, 1, 2);
    put(dmp, 513, 2);
    dmp.append(QByteArray(513, '\0'));
    // dmp is 521 bytes with its vector, so the length is 3 + 521 - 1 = 523: the two length bytes
    // plus dmp.
    QByteArray dmpPDU = flagsAndLength(3 + dmp.size() - 1) + dmp;  // vector counted inside `dmp`
    QByteArray framing;
    put(framing, 2, 4);  // VECTOR_E131_DATA_PACKET
    QByteArray source("tolvek test sACN");
    // The source name is a fixed 64-byte field, so it is padded with zeros; a shorter one would
    // shift all the fields after it.
    source.resize(64, '\0');
    framing += source;
    framing.append('\x64');  // priority 100
    put(framing, 0, 2);      // synchronization address
    framing.append(static_cast<char>(sequence));
    framing.append('\0');  // options
    put(framing, universe, 2);
    // The framing length includes the DMP PDU nested in it: 2 + 75 + 523 = 600. With 38 bytes of
    // preamble and root layer the packet comes to 638 bytes.
    QByteArray framingPDU = flagsAndLength(2 + framing.size() + dmpPDU.size()) + framing + dmpPDU;
    return rootLayer(cid, framingPDU, 4);
}

std::optional<ReadRoot> readRootLayer(const QByteArray& packet) {
    // 41 is the 38 bytes up to the end of the CID plus the smallest PDU of 3 bytes, so a packet
    // without any PDU is refused. This check also covers the fixed-offset reads below.
    if (packet.size() < 41 || packet.left(16) != QByteArray(kPreamble, 16)) return std::nullopt;
    if ((bigEndian(packet, 16, 2) & 0x0FFF) != packet.size() - 16) return std::nullopt;
    if (bigEndian(packet, 18, 4) != 1) return std::nullopt;
    ReadRoot root;
    root.cid = QUuid::fromRfc4122(packet.mid(22, 16));
    qsizetype offset = 38;
    while (offset + 3 <= packet.size()) {
        const qsizetype length = bigEndian(packet, offset, 2) & 0x0FFF;
        // A length under 3 couldn't hold its own header, and a length of 0 would keep the loop
        // from advancing.
        if (length < 3 || offset + length > packet.size()) return std::nullopt;
        root.pdus.emplace_back(static_cast<uint8_t>(packet[offset + 2]), packet.mid(offset + 3, length - 3));
        offset += length;
    }
    // One or two leftover bytes end the loop without forming a PDU, and then the whole packet is
    // refused.
    if (offset != packet.size()) return std::nullopt;
    return root;
}

// Empties an existing file and writes the 24-byte file header. The file is closed again on return,
// and add reopens it for each datagram.
PcapWriter::PcapWriter(QString path) : path_(std::move(path)) {
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    QByteArray header;
    // Readers tell the byte order of the file from this number, so the other header fields and the
    // record headers must be little-endian too.
    putLittle(header, 0xA1B2C3D4, 4);  // magic, microsecond times
    putLittle(header, 2, 2);
    putLittle(header, 4, 2);
    putLittle(header, 0, 4);      // time zone
    putLittle(header, 0, 4);      // accuracy
    putLittle(header, 65535, 4);  // snapshot length
    putLittle(header, 101, 4);    // LINKTYPE_RAW
    file.write(header);
}

bool PcapWriter::add(const QByteArray& payload, const QByteArray& sourceIP, uint16_t sourcePort,
                     const QByteArray& destinationIP, uint16_t destinationPort) {
    in_addr source{}, destination{};
    if (inet_pton(AF_INET, sourceIP.constData(), &source) != 1) return false;
    if (inet_pton(AF_INET, destinationIP.constData(), &destination) != 1) return false;
    QByteArray ip;
    put(ip, 0x4500, 2);  // version 4, header 20 bytes
    put(ip, static_cast<uint32_t>(20 + 8 + payload.size()), 2);
    // The counter goes up only after both addresses have parsed, so a bad address uses no number.
    // Here its low 16 bits are written; the record below uses it as the time, which puts packets
    // one second apart in call order.
    put(ip, ++count_, 2);  // identification
    put(ip, 0x4000, 2);    // don't fragment
    ip.append('\x40');     // TTL 64
    ip.append('\x11');     // UDP
    put(ip, 0, 2);         // checksum, below
    put(ip, ntohl(source.s_addr), 4);
    put(ip, ntohl(destination.s_addr), 4);
    // Sums the header as ten 16-bit words while the checksum field is still zero, then folds the
    // carries back in. A sum of 0x1A2F5 folds to 0xA2F6, and its complement 0x5D09 goes into bytes
    // 10 and 11.
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += bigEndian(ip, i, 2);
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t checksum = static_cast<uint16_t>(~sum);
    ip[10] = static_cast<char>(checksum >> 8);
    ip[11] = static_cast<char>(checksum & 0xFF);
    QByteArray udp;
    put(udp, sourcePort, 2);
    put(udp, destinationPort, 2);
    put(udp, static_cast<uint32_t>(8 + payload.size()), 2);
    // Zero means "not computed" for UDP over IPv4, so a reader doesn't report a mismatch.
    put(udp, 0, 2);  // no checksum
    const QByteArray packet = ip + udp + payload;

    QFile file(path_);
    if (!file.open(QIODevice::Append)) return false;
    QByteArray record;
    putLittle(record, count_, 4);  // seconds
    putLittle(record, 0, 4);
    // The captured length and the original length are equal because the packet is stored whole.
    putLittle(record, static_cast<uint32_t>(packet.size()), 4);
    putLittle(record, static_cast<uint32_t>(packet.size()), 4);
    return file.write(record + packet) == record.size() + packet.size();
}

}  // namespace tolvek::test::console
