/*
 * Builds discovery requests, reads the replies and works out which IPv4 broadcast addresses to
 * send to. handleDiscoveryDatagram() tries the general OSC decoder first and falls back to a
 * tolerant byte reader when that yields no message; both routes apply the same port and name rules
 * and fill the same reply type. On the sending side, data runs from snapshotInterfaces() through
 * broadcastAddresses() to broadcastTargets(). The functions keep no state between calls.
 */
#include "eos/OSCDiscoveryDatagrams.h"

#include "commands/OSCArgumentText.h"
#include "diagnostics/UserDebugLog.h"
#include "platform/NetworkInterfaces.h"
#include "platform/NumberParse.h"
#include "platform/osc/OscCodec.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <set>
#include <tuple>

namespace tolvek::eos {

using commands::oscArgumentListText;

namespace {

std::optional<int64_t> integerFromText(const QString& text) { return parseInt64(text.trimmed()); }

// The range check comes before the narrowing cast: 65536 would otherwise wrap to 0. Port 0 and
// negative values are refused too.
std::optional<uint16_t> portFrom(std::optional<int64_t> value) {
    if (!value || *value < 1 || *value > 65535) return std::nullopt;
    return static_cast<uint16_t>(*value);
}

// A read cursor over reply bytes; every read fails rather than run past the end.
class DiscoveryReplyReader {
public:
    // Keeps a view, not a copy, so the bytes must outlive the reader.
    explicit DiscoveryReplyReader(QByteArrayView bytes) : bytes_(bytes) {}

    bool atEnd() const { return offset_ == bytes_.size(); }

    // Reads a NUL-terminated string padded with NULs to a multiple of four bytes. It refuses a
    // missing terminator, non-NUL padding and bytes above 0x7F, and moves the cursor only on
    // success.
    std::optional<QString> readPaddedASCIIString() {
        if (bytes_.size() - offset_ < 4) return std::nullopt;
        const qsizetype nul = bytes_.indexOf('\0', offset_);
        if (nul < 0) return std::nullopt;
        // Counts the terminator, then rounds up to four: "abc" takes 4 bytes, while "abcd" needs 5
        // and so takes 8.
        const qsizetype next = offset_ + (((nul - offset_ + 1) + 3) & ~qsizetype(3));
        if (next > bytes_.size()) return std::nullopt;
        for (qsizetype i = nul; i < next; ++i) {
            if (bytes_[i] != '\0') return std::nullopt;
        }
        QString text;
        for (qsizetype i = offset_; i < nul; ++i) {
            const auto byte = static_cast<uint8_t>(bytes_[i]);
            if (byte > 0x7F) return std::nullopt;
            text.append(QChar(byte));
        }
        offset_ = next;
        return text;
    }

    std::optional<int32_t> readInt32() {
        if (bytes_.size() - offset_ < 4) return std::nullopt;
        const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data() + offset_);
        offset_ += 4;
        // Big-endian. The bytes are widened to unsigned first so that a high top byte is not
        // shifted into a sign bit.
        return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
    }

    // When only the high half is present the cursor has still moved by four, so a caller must give
    // up after a failure rather than try another read.
    std::optional<int64_t> readInt64() {
        auto high = readInt32();
        if (!high) return std::nullopt;
        auto low = readInt32();
        if (!low) return std::nullopt;
        // The low half goes through uint32_t to prevent sign extension: high 0 and low 0xFFFFFFFF
        // give 4294967295, not -1.
        return static_cast<int64_t>((uint64_t(static_cast<uint32_t>(*high)) << 32) | static_cast<uint32_t>(*low));
    }

    bool skip(qsizetype count) {
        // Compares with the bytes left instead of adding to the offset, so a huge count cannot
        // overflow the sum.
        if (count < 0 || bytes_.size() - offset_ < count) return false;
        offset_ += count;
        return true;
    }

    // The port may come as a 32-bit integer, a 64-bit integer or decimal text. The range is not
    // checked here; portFrom() does that.
    std::optional<int64_t> readPortValue(char tag) {
        switch (tag) {
            case 'i':
                if (auto v = readInt32()) return *v;
                return std::nullopt;
            case 'h':
                return readInt64();
            case 's':
                if (auto text = readPaddedASCIIString()) return integerFromText(*text);
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }

    // Moves past one argument without keeping it. An unknown tag fails because its length is
    // unknown, and everything behind it would be read from the wrong place.
    bool skipValue(char tag) {
        switch (tag) {
            case 'i':
            case 'f':
            case 'r':
            case 'm':
            case 'c':
                return skip(4);
            case 'h':
            case 't':
            case 'd':
                return skip(8);
            case 's':
            case 'S':
                return readPaddedASCIIString().has_value();
            case 'b': {
                auto length = readInt32();
                if (!length || *length < 0) return false;
                // Blob data is padded to four bytes: a length of 5 skips 8, and a length of 8
                // skips 8 as well.
                return skip((qsizetype(*length) + 3) & ~qsizetype(3));
            }
            // These tags stand for themselves and carry no bytes in the argument data.
            case 'T':
            case 'F':
            case 'N':
            case 'I':
            case '[':
            case ']':
                return true;
            default:
                return false;
        }
    }

private:
    QByteArrayView bytes_;
    qsizetype offset_ = 0;
};

std::optional<uint32_t> parseIPv4(const QString& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

QString formatIPv4(uint32_t hostOrder) {
    in_addr address{};
    address.s_addr = htonl(hostOrder);
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address, text, sizeof text)) return {};
    return QString::fromLatin1(text);
}

}  // namespace

bool operator<(const OSCDiscoveryInterfaceBroadcast& a, const OSCDiscoveryInterfaceBroadcast& b) {
    return std::tie(a.interfaceName, a.ipAddress, a.broadcastAddress) <
           std::tie(b.interfaceName, b.ipAddress, b.broadcastAddress);
}

osc::OscMessage discoveryRequestMessage(const QString& path, uint16_t clientPort, const QString& clientName) {
    return osc::OscMessage{path, {osc::OscArgument(static_cast<int32_t>(clientPort)), osc::OscArgument(clientName)}};
}

// Takes either integer width or decimal text, so the decoded route accepts the same port forms as
// readPortValue().
std::optional<int64_t> lenientInteger(const osc::OscArgument& argument) {
    if (auto v = argument.asInt32()) return *v;
    if (auto v = argument.asInt64()) return *v;
    if (auto text = argument.asString()) return integerFromText(*text);
    return std::nullopt;
}

// Splits a trailing parenthesis off the name: "Desk A (Primary)" gives "Desk A" and "Primary".
// Only the last pair counts, so "Desk (A) (B)" gives "Desk (A)" and "B". If the text does not end
// in ")" or either part would be empty, as in "(Primary)", the whole trimmed text is the name and
// the type is empty.
std::pair<QString, QString> splitServerName(const QString& text) {
    const QString trimmed = text.trimmed();
    const qsizetype open = trimmed.lastIndexOf(QLatin1Char('('));
    const qsizetype close = trimmed.lastIndexOf(QLatin1Char(')'));
    if (open >= 0 && close == trimmed.size() - 1 && open < close) {
        const QString name = trimmed.left(open).trimmed();
        const QString type = trimmed.mid(open + 1, close - open - 1).trimmed();
        if (!name.isEmpty() && !type.isEmpty()) return {name, type};
    }
    return {trimmed, QString()};
}

// Needs a usable port first and a non-blank string name second. Later arguments are optional and
// cannot cause a refusal.
std::optional<OSCDiscoveryReply> replyFromDecodedMessage(const osc::OscMessage& message, const QString& sender) {
    if (message.address != QLatin1String(kDiscoveryReplyPath) || message.arguments.size() < 2) return std::nullopt;
    const std::optional<uint16_t> port = portFrom(lenientInteger(message.arguments[0]));
    if (!port) return std::nullopt;
    const std::optional<QString> name = message.arguments[1].asString();
    if (!name || name->trimmed().isEmpty()) return std::nullopt;
    OSCDiscoveryReply reply;
    reply.responderIP = sender;
    reply.serverPort = *port;
    std::tie(reply.serverName, reply.consoleType) = splitServerName(*name);
    // The third argument is ignored; the fourth is taken as the version when it is a string.
    if (message.arguments.size() >= 4) reply.eosVersionRaw = message.arguments[3].asString();
    return reply;
}

// Reads the reply by hand: address, type tags, then the arguments in tag order. Arguments carry no
// offsets, so each one must be consumed, even if unused, to find the next.
std::optional<OSCDiscoveryReply> parseDiscoveryReply(QByteArrayView bytes, const QString& sender) {
    DiscoveryReplyReader reader(bytes);
    const std::optional<QString> address = reader.readPaddedASCIIString();
    if (!address || *address != QLatin1String(kDiscoveryReplyPath)) return std::nullopt;
    const std::optional<QString> tagText = reader.readPaddedASCIIString();
    if (!tagText || !tagText->startsWith(QLatin1Char(','))) return std::nullopt;
    const QByteArray tags = tagText->mid(1).toLatin1();
    if (tags.size() < 2) return std::nullopt;

    const std::optional<uint16_t> port = portFrom(reader.readPortValue(tags[0]));
    if (!port) return std::nullopt;
    if (tags[1] != 's') return std::nullopt;
    const std::optional<QString> name = reader.readPaddedASCIIString();
    if (!name || name->trimmed().isEmpty()) return std::nullopt;

    OSCDiscoveryReply reply;
    reply.responderIP = sender;
    reply.serverPort = *port;
    std::tie(reply.serverName, reply.consoleType) = splitServerName(*name);
    // With the tags "isss", index 2 is skipped and index 3 is kept as the version. A fourth
    // argument of another type is skipped like the rest and leaves the version unset.
    for (qsizetype i = 2; i < tags.size(); ++i) {
        if (i == 3 && tags[i] == 's') {
            std::optional<QString> version = reader.readPaddedASCIIString();
            if (!version) return std::nullopt;
            reply.eosVersionRaw = *version;
        } else if (!reader.skipValue(tags[i])) {
            return std::nullopt;
        }
    }
    // Leftover bytes mean that tags and data disagree, so the values already read are not trusted.
    if (!reader.atEnd()) return std::nullopt;
    return reply;
}

std::optional<OSCDiscoveryReply> handleDiscoveryDatagram(QByteArrayView bytes, const QString& senderAddress,
                                                         uint16_t senderPort) {
    const QString from = QStringLiteral("%1:%2").arg(senderAddress).arg(senderPort);
    const Result<osc::OscPacket, osc::OscError> decoded = osc::decodePacket(bytes);
    // Once the decoder yields a message its verdict is final: a message that is no valid reply
    // returns nothing and does not go on to the byte reader. Decoding errors and bundles do go on.
    if (decoded && decoded->isMessage()) {
        const osc::OscMessage& message = *decoded->message();
        TOLVEK_USER_DEBUG_LOG(QStringLiteral("[OSCDiscovery] RX %1 %2 %3")
                                  .arg(from, message.address, oscArgumentListText(message.arguments)));
        return replyFromDecodedMessage(message, senderAddress);
    }
    if (std::optional<OSCDiscoveryReply> reply = parseDiscoveryReply(bytes, senderAddress)) {
        TOLVEK_USER_DEBUG_LOG(QStringLiteral("[OSCDiscovery] RX %1 %2 [%3, %4]")
                                  .arg(from, QLatin1String(kDiscoveryReplyPath))
                                  .arg(reply->serverPort)
                                  .arg(reply->serverName));
        return reply;
    }
    TOLVEK_USER_DEBUG_LOG(
        QStringLiteral("[OSCDiscovery] RX %1 <undecodable discovery datagram %2 bytes>").arg(from).arg(bytes.size()));
    return std::nullopt;
}

// Keeps only IPv4 entries with both address and netmask. Interfaces that are down or loopback stay
// in the list with their flags; broadcastAddresses() filters them.
QList<OSCDiscoveryInterfaceSnapshot> snapshotInterfaces() {
    QList<OSCDiscoveryInterfaceSnapshot> result;
    for (const InterfaceAddress& entry : interfaceAddresses()) {
        if (!entry.isIPv4() || entry.address.isEmpty() || entry.netmask.isEmpty()) continue;
        OSCDiscoveryInterfaceSnapshot snapshot;
        snapshot.interfaceName = entry.name;
        snapshot.ipv4Address = entry.address;
        snapshot.netmask = entry.netmask;
        snapshot.isUp = entry.isUp;
        snapshot.isLoopback = entry.isLoopback;
        snapshot.supportsBroadcast = entry.supportsBroadcast;
        result.append(snapshot);
    }
    return result;
}

// Computes the directed broadcast address of each interface that is up, not loopback and able to
// broadcast. Entries whose address or netmask does not parse are left out.
QList<OSCDiscoveryInterfaceBroadcast> broadcastAddresses(const QList<OSCDiscoveryInterfaceSnapshot>& snapshots) {
    QList<OSCDiscoveryInterfaceBroadcast> result;
    for (const OSCDiscoveryInterfaceSnapshot& snapshot : snapshots) {
        if (!snapshot.isUp || snapshot.isLoopback || !snapshot.supportsBroadcast) continue;
        const std::optional<uint32_t> address = parseIPv4(snapshot.ipv4Address);
        const std::optional<uint32_t> netmask = parseIPv4(snapshot.netmask);
        if (!address || !netmask) continue;
        OSCDiscoveryInterfaceBroadcast entry{snapshot.interfaceName, snapshot.ipv4Address,
                                             formatIPv4(*address | ~*netmask)};
        if (!result.contains(entry)) result.append(entry);
    }
    std::sort(result.begin(), result.end());
    return result;
}

// Lists each destination once, the limited broadcast address first and the others in text order.
// Two interfaces on one subnet share a single target, and an empty input still gives the limited
// broadcast.
QStringList broadcastTargets(const QList<OSCDiscoveryInterfaceBroadcast>& broadcasts) {
    std::set<QString> unique;
    for (const OSCDiscoveryInterfaceBroadcast& entry : broadcasts) unique.insert(entry.broadcastAddress);
    // Removed from the set because it already heads the list; an interface that yields the same
    // address would otherwise add it twice.
    unique.erase(QString::fromLatin1(kLimitedBroadcastAddress));
    QStringList targets{QString::fromLatin1(kLimitedBroadcastAddress)};
    for (const QString& target : unique) targets.append(target);
    return targets;
}

}  // namespace tolvek::eos
