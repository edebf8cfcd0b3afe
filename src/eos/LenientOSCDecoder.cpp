/*
 * Decodes OSC packets from raw bytes, trying the strict codec first and falling back to a tolerant
 * reader. The tolerant path splits a bundle into elements, recursing into nested bundles, and
 * reads each message as address, type tags and then one argument per tag. All readers share one
 * convention: the caller's offset moves past a value only when that value was read in full. A
 * broken size field fails its whole bundle, while an element that is well delimited but unreadable
 * costs only itself.
 */
#include "eos/LenientOSCDecoder.h"

#include "platform/osc/OscCodec.h"

#include <bit>
#include <cstring>

namespace tolvek::eos {
namespace {

constexpr char kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};

bool hasBundleTag(QByteArrayView bytes) { return bytes.size() >= 8 && std::memcmp(bytes.data(), kBundleTag, 8) == 0; }

// Adds 3 and clears the two lowest bits: 5 becomes 8, and 8 stays 8.
qsizetype paddedTo4(qsizetype n) { return (n + 3) & ~qsizetype(3); }

Result<TimedOSCMessages, LenientOSCTCPClientError> decodeBundleAtDepth(QByteArrayView bytes, int depth) {
    // The minimum of 16 bytes covers the tag and the time tag, which is why the time tag below can
    // be dereferenced without a check.
    if (depth > kLenientMaxBundleDepth || bytes.size() < 16 || !hasBundleTag(bytes)) {
        return LenientOSCTCPClientError::malformedPacket();
    }
    qsizetype offset = 8;
    const uint64_t timeTag = *readUInt64(bytes, offset);
    TimedOSCMessages out;
    while (offset < bytes.size()) {
        const std::optional<uint32_t> size = readUInt32(bytes, offset);
        // The size is compared in 64 bits with what is left after the size field itself. One to
        // three stray bytes at the end also land here, since no size can be read from them.
        if (!size || *size == 0 || static_cast<uint64_t>(*size) > static_cast<uint64_t>(bytes.size() - offset)) {
            return LenientOSCTCPClientError::malformedPacket();
        }
        const QByteArrayView element = bytes.sliced(offset, static_cast<qsizetype>(*size));
        // Advances by the exact size without rounding up: after an element of 13 bytes the next
        // size field is expected at the very next byte.
        offset += static_cast<qsizetype>(*size);
        if (hasBundleTag(element)) {
            auto nested = decodeBundleAtDepth(element, depth + 1);
            // Nested messages keep the time tag of their own bundle. A nested bundle that fails,
            // by depth or by content, is passed over and the loop goes on with the next element.
            if (nested) out.insert(out.end(), nested->begin(), nested->end());
        } else {
            auto message = decodeLenientMessage(element);
            if (message) out.push_back({message.value(), timeTag});
        }
    }
    return out;
}

}  // namespace

std::optional<uint32_t> readUInt32(QByteArrayView bytes, qsizetype& offset) {
    if (offset < 0 || bytes.size() - offset < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + offset);
    offset += 4;
    // Big-endian, whatever the host's byte order: the bytes 00 00 01 02 give 258.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

std::optional<uint64_t> readUInt64(QByteArrayView bytes, qsizetype& offset) {
    if (offset < 0 || bytes.size() - offset < 8) return std::nullopt;
    // Works on a copy of the offset; the size check above guarantees that both halves can be read.
    qsizetype at = offset;
    const uint64_t high = *readUInt32(bytes, at);
    const uint64_t low = *readUInt32(bytes, at);
    offset = at;
    return (high << 32) | low;
}

std::optional<QString> readPaddedString(QByteArrayView bytes, qsizetype& offset) {
    if (offset < 0 || offset >= bytes.size()) return std::nullopt;
    const qsizetype nul = bytes.indexOf('\0', offset);
    if (nul < 0) return std::nullopt;
    // The padding counts from the start of the string and includes the NUL: "/abc" takes 5 bytes
    // and moves the offset by 8, "/ab" takes exactly 4. A string whose padding is cut off is
    // refused.
    const qsizetype next = offset + paddedTo4(nul - offset + 1);
    if (next > bytes.size()) return std::nullopt;
    // Not UTF-8: the invalid sequences become U+FFFD; a string is never
    // refused for its encoding.
    QString text = QString::fromUtf8(bytes.sliced(offset, nul - offset));
    offset = next;
    return text;
}

std::optional<QByteArray> readBlob(QByteArrayView bytes, qsizetype& offset) {
    // The length is read through a copy, so a blob that turns out too long leaves the caller's
    // offset in front of its length field.
    qsizetype at = offset;
    const std::optional<uint32_t> size = readUInt32(bytes, at);
    if (!size || static_cast<uint64_t>(*size) > static_cast<uint64_t>(bytes.size() - at)) return std::nullopt;
    const qsizetype length = static_cast<qsizetype>(*size);
    // A blob of 5 bytes takes 12 in all: 4 for the length and 8 for the padded content. The
    // padding has to be present.
    const qsizetype next = at + paddedTo4(length);
    if (next > bytes.size()) return std::nullopt;
    QByteArray blob = bytes.sliced(at, length).toByteArray();
    offset = next;
    return blob;
}

std::optional<osc::OscMidi> readMIDIBytes(QByteArrayView bytes, qsizetype& offset) {
    if (offset < 0 || bytes.size() - offset < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + offset);
    offset += 4;
    return osc::OscMidi{p[0], p[1], p[2], p[3]};
}

Result<osc::OscMessage, LenientOSCTCPClientError> decodeLenientMessage(QByteArrayView bytes) {
    const auto malformed = LenientOSCTCPClientError::malformedPacket();
    qsizetype offset = 0;
    std::optional<QString> address = readPaddedString(bytes, offset);
    if (!address || !address->startsWith(QLatin1Char('/'))) return malformed;
    std::optional<QString> tags = readPaddedString(bytes, offset);
    if (!tags || !tags->startsWith(QLatin1Char(','))) return malformed;

    osc::OscMessage message;
    message.address = *address;
    // Starts at 1 to step over the comma. The offset runs on through the arguments in tag order,
    // and is not compared with the end afterwards, so surplus bytes do no harm.
    for (qsizetype i = 1; i < tags->size(); ++i) {
        const QChar tagChar = tags->at(i);
        // A tag outside ASCII is mapped to NUL, which matches no case, so it ends in the default
        // branch; the error still carries the original character.
        const char tag = tagChar.unicode() < 0x80 ? static_cast<char>(tagChar.unicode()) : '\0';
        switch (tag) {
            case 'i': {
                auto v = readUInt32(bytes, offset);
                if (!v) return malformed;
                // The bits are kept and only the sign is reinterpreted: FF FF FF FF becomes -1.
                message.arguments.emplace_back(static_cast<int32_t>(*v));
                break;
            }
            case 'f': {
                auto v = readUInt32(bytes, offset);
                if (!v) return malformed;
                message.arguments.emplace_back(std::bit_cast<float>(*v));
                break;
            }
            case 'h': {
                auto v = readUInt64(bytes, offset);
                if (!v) return malformed;
                message.arguments.emplace_back(static_cast<int64_t>(*v));
                break;
            }
            case 'd': {
                auto v = readUInt64(bytes, offset);
                if (!v) return malformed;
                message.arguments.emplace_back(std::bit_cast<double>(*v));
                break;
            }
            case 't': {
                auto v = readUInt64(bytes, offset);
                if (!v) return malformed;
                message.arguments.emplace_back(osc::OscTimeTag{*v});
                break;
            }
            case 's':
            case 'S': {
                auto v = readPaddedString(bytes, offset);
                if (!v) return malformed;
                if (tag == 's') {
                    message.arguments.emplace_back(*v);
                } else {
                    message.arguments.emplace_back(osc::OscSymbol{*v});
                }
                break;
            }
            // This tag and the next three carry their value in the tag itself, so they take no
            // bytes and leave the offset alone.
            case 'T':
                message.arguments.emplace_back(true);
                break;
            case 'F':
                message.arguments.emplace_back(false);
                break;
            case 'N':
                message.arguments.emplace_back(osc::OscNil{});
                break;
            case 'I':
                message.arguments.emplace_back(osc::OscImpulse{});
                break;
            case 'b': {
                auto v = readBlob(bytes, offset);
                if (!v) return malformed;
                message.arguments.emplace_back(*v);
                break;
            }
            case 'm': {
                auto v = readMIDIBytes(bytes, offset);
                if (!v) return malformed;
                message.arguments.emplace_back(*v);
                break;
            }
            case 'c': {
                auto v = readUInt32(bytes, offset);
                if (!v) return malformed;
                const uint32_t scalar = *v;
                // Values beyond Unicode and surrogates are not characters. They become the string
                // "?", so the message survives and later arguments keep their positions.
                if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
                    message.arguments.emplace_back(QStringLiteral("?"));
                } else {
                    message.arguments.emplace_back(osc::OscChar{static_cast<char32_t>(scalar)});
                }
                break;
            }
            default:
                // The length of an unknown argument is unknown too, so nothing after it could be
                // located and the whole message is given up.
                return LenientOSCTCPClientError::unsupportedTypeTag(tagChar);
        }
    }
    return message;
}

Result<TimedOSCMessages, LenientOSCTCPClientError> decodeLenientBundle(QByteArrayView bytes) {
    return decodeBundleAtDepth(bytes, 1);
}

Result<TimedOSCMessages, LenientOSCTCPClientError> decodeDatagram(QByteArrayView bytes) {
    const Result<osc::OscPacket, osc::OscError> strict = osc::decodePacket(bytes);
    if (strict) {
        TimedOSCMessages pairs = osc::flattenPacket(strict.value());
        // A strict result without messages, such as an empty bundle, is not returned yet; the
        // lenient decoder has the last word.
        if (!pairs.empty()) return pairs;
    }
    if (hasBundleTag(bytes)) return decodeLenientBundle(bytes);
    auto message = decodeLenientMessage(bytes);
    if (!message) return message.error();
    return TimedOSCMessages{{std::move(message).value(), osc::kImmediateTimeTag}};
}

}  // namespace tolvek::eos

namespace tolvek::eos {

QString LenientOSCTCPClientError::description() const {
    switch (kind) {
        case Kind::invalidRemotePort:
            return QStringLiteral("invalid remote port %1").arg(port);
        case Kind::unsupportedTypeTag:
            return QStringLiteral("unsupported OSC type tag '%1'").arg(tag);
        case Kind::notConnected:
            return QStringLiteral("not connected");
        case Kind::malformedPacket:
            return QStringLiteral("malformed OSC packet");
        case Kind::encodingFailed:
            return QStringLiteral("OSC encoding failed: %1").arg(detail);
    }
    // Reached only if kind holds a value outside the cases above.
    return {};
}

}  // namespace tolvek::eos
