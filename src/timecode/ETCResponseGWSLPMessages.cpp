/*
 * Translates between SLP version 2 datagrams and the values the agent works with, and composes the
 * texts that describe the emulated device. Parsing runs in two stages: parseSLPHeader() checks the
 * datagram and yields the header length, which the request parsers take as the offset of their
 * first string. The builders assemble a body and leave the common header to buildSLPMessage().
 * Numbers are big-endian, and strings carry a 16-bit length.
 */
#include "timecode/ETCResponseGWSLPMessages.h"

#include <vector>

namespace tolvek::slp {
namespace {

// The 14 fixed bytes plus a two-letter language tag. The check against it also keeps the
// fixed-offset reads in parseSLPHeader() inside the datagram.
constexpr qsizetype kMinimumHeaderBytes = 16;

uint32_t readBigEndian(QByteArrayView bytes, qsizetype offset, int count) {
    uint32_t value = 0;
    // The cast keeps a byte of 0x80 or more from being sign-extended over the bytes already read.
    // The caller checks the bounds, and count may be at most 4.
    for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

void appendBigEndian(QByteArray& out, uint32_t value, int count) {
    // Highest byte first: 427 in two bytes gives 01 AB. Bits above count bytes are dropped.
    for (int i = count - 1; i >= 0; --i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A 16-bit length and the UTF-8 bytes.
void appendString(QByteArray& out, const QString& text) {
    // Cut after encoding, so the size fits the 16-bit length and agrees with the bytes that
    // follow.
    const QByteArray utf8 = text.toUtf8().left(0xFFFF);
    appendBigEndian(out, static_cast<uint32_t>(utf8.size()), 2);
    out.append(utf8);
}

// The fixed fields take six bytes, so a URL of 10 bytes makes an entry of 16.
void appendURLEntry(QByteArray& out, const QString& url) {
    out.append('\0');  // reserved
    appendBigEndian(out, kLifetimeSeconds, 2);
    appendString(out, url);
    out.append('\0');  // no URL authentication blocks
}

// Reads `count` length-prefixed strings from `offset` on.
std::optional<std::vector<QString>> readStrings(QByteArrayView datagram, qsizetype offset, int count) {
    std::vector<QString> items;
    for (int i = 0; i < count; ++i) {
        if (offset < 0 || offset + 2 > datagram.size()) return std::nullopt;
        const qsizetype length = readBigEndian(datagram, offset, 2);
        offset += 2;
        // In a 10-byte datagram a length read at offset 6 may be at most 2. One string that does
        // not fit discards the whole result.
        if (offset + length > datagram.size()) return std::nullopt;
        items.push_back(QString::fromUtf8(datagram.sliced(offset, length)));
        offset += length;
    }
    return items;
}

}  // namespace

std::optional<Header> parseSLPHeader(QByteArrayView datagram) {
    if (datagram.size() < kMinimumHeaderBytes || static_cast<uint8_t>(datagram[0]) != 2) return std::nullopt;
    const qsizetype length = readBigEndian(datagram, 2, 3);
    const qsizetype headerLength = 14 + static_cast<qsizetype>(readBigEndian(datagram, 12, 2));
    // Bytes after the declared length are tolerated, but a message cut short is refused, as is a
    // language tag that runs past the declared length. With the tag "en" the body starts at 14 + 2
    // = 16.
    if (length > datagram.size() || length < headerLength) return std::nullopt;
    return Header{static_cast<uint8_t>(datagram[1]), static_cast<uint16_t>(readBigEndian(datagram, 10, 2)),
                  headerLength};
}

std::optional<ServiceRequest> parseServiceRequest(QByteArrayView datagram, qsizetype headerLength) {
    // The first string, the list of previous responders, is read just to step over it and then
    // dropped. What follows the fourth string is ignored.
    const auto items = readStrings(datagram, headerLength, 4);
    if (!items) return std::nullopt;
    return ServiceRequest{(*items)[1], (*items)[2], (*items)[3]};
}

std::optional<AttributeRequest> parseAttributeRequest(QByteArrayView datagram, qsizetype headerLength) {
    const auto items = readStrings(datagram, headerLength, 3);
    if (!items) return std::nullopt;
    return AttributeRequest{(*items)[1], (*items)[2]};
}

QByteArray buildSLPMessage(Function function, uint16_t flags, uint16_t xid, QByteArrayView body) {
    QByteArray out;
    out.append('\x02');
    out.append(static_cast<char>(function));
    // The total counts the 14 fixed bytes and the two of "en": a body of 20 bytes gives 36. A
    // longer tag would need this sum and the tag length below changed together.
    appendBigEndian(out, static_cast<uint32_t>(16 + body.size()), 3);
    appendBigEndian(out, flags, 2);
    appendBigEndian(out, 0, 3);  // next extension offset
    appendBigEndian(out, xid, 2);
    appendBigEndian(out, 2, 2);  // language tag length
    out.append("en", 2);
    out.append(body.data(), body.size());
    return out;
}

QByteArray buildServiceReply(uint16_t xid, const QStringList& urls) {
    QByteArray body;
    appendBigEndian(body, 0, 2);  // error code
    appendBigEndian(body, static_cast<uint32_t>(urls.size()), 2);
    for (const QString& url : urls) appendURLEntry(body, url);
    return buildSLPMessage(Function::serviceReply, 0, xid, body);
}

QByteArray buildAttributeReply(uint16_t xid, const QString& attributes) {
    QByteArray body;
    appendBigEndian(body, 0, 2);  // error code
    appendString(body, attributes);
    body.append('\0');  // no attribute authentication blocks
    return buildSLPMessage(Function::attributeReply, 0, xid, body);
}

QByteArray buildServiceRegistration(uint16_t xid, const QString& url, const QString& attributes) {
    QByteArray body;
    appendURLEntry(body, url);
    appendString(body, QString::fromLatin1(kServiceType));
    appendString(body, QString::fromLatin1(kScope));
    appendString(body, attributes);
    body.append('\0');  // no attribute authentication blocks
    return buildSLPMessage(Function::serviceRegistration, kFreshFlag, xid, body);
}

// Gives 2 to the power rxID - 1 in decimal by repeated doubling: 1 gives "1", and 5 gives "16".
// Working on digits avoids integer overflow, which a 64-bit value would meet at 65.
QString rxMaskText(int rxID) {
    if (rxID < 1) return QStringLiteral("0");
    // Least significant digit first.
    std::vector<int> digits{1};
    for (int i = 1; i < rxID; ++i) {
        int carry = 0;
        for (int& digit : digits) {
            const int doubled = digit * 2 + carry;
            digit = doubled % 10;
            carry = doubled / 10;
        }
        // A doubled digit plus carry is at most 19, so a pass adds at most one digit: 8 becomes 6
        // with carry 1, stored as {6, 1}.
        if (carry) digits.push_back(carry);
    }
    QString text;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) text.append(QChar(u'0' + *it));
    return text;
}

QString cidText(const QUuid& cid) { return cid.toString(QUuid::WithoutBraces).toUpper(); }

QString serviceURL(const QUuid& cid) { return QString::fromLatin1(kServiceURLPrefix) + cidText(cid); }

// Built from a fixed CID, so unlike serviceURL() it is the same in each run.
QString valuesServiceURL() { return QString::fromLatin1(kServiceURLPrefix) + QString::fromLatin1(kValuesCID); }

QString functionName(ETCResponseGatewayType type) {
    return type == ETCResponseGatewayType::midi ? QStringLiteral("Midi Sink Interface")
                                                : QStringLiteral("Mac SMPTE Interface");
}

// Used both to match a request's predicate and in the attribute list, so the announced class and
// the accepted one agree.
QString deviceClass(ETCResponseGatewayType type) {
    return type == ETCResponseGatewayType::midi ? QStringLiteral("8DFDBFFA-03F0-4A99-BCBB-FD6797B38BB4")
                                                : QStringLiteral("6D00FEE5-4E35-8899-F0C5-B0ADA0222F65");
}

// The address and the mask are each written in twice, so the text must be rebuilt when either
// changes, as selectServer() does for the address.
QString attributeList(const QUuid& serviceCID, ETCResponseGatewayType type, const QString& rxMask,
                      const QString& localIP) {
    return QStringLiteral("(cid=") + cidText(serviceCID) + QStringLiteral(")") + QStringLiteral(",(acn-fctn=") +
           functionName(type) + QStringLiteral(")") + QStringLiteral(",(acn-uacn=") + rxMask + QStringLiteral(")") +
           QStringLiteral(",(acn-services=esta.dmp)") + QStringLiteral(",(csl-esta.dmp=esta.sdt/") + localIP +
           QStringLiteral(":") + QString::number(kSessionPort) + QStringLiteral(";esta.dmp/cd:") + deviceClass(type) +
           QStringLiteral(")") + QStringLiteral(",(device-description=$:tftp://") + localIP +
           QStringLiteral("/$.ddl)") + QStringLiteral(",(csl-esta.dmp.values=0:") + rxMask + QStringLiteral(",1:") +
           QString::fromLatin1(kValuesCID) + QStringLiteral(")") + QStringLiteral(",(version=") +
           QString::fromLatin1(kVersion) + QStringLiteral(")");
}

}  // namespace tolvek::slp
