/*
 * Translates between OSC packets as bytes and messages or bundles as values, handing back the
 * first problem found as an error value. Decoding walks a view of the bytes with a cursor; a
 * bundle's elements are decoded as views of their own, recursively, and their error offsets are
 * then moved to fit the enclosing bytes. Encoding mirrors this by appending to one growing buffer
 * and filling in element sizes afterwards. Both directions enforce the same nesting limit, and a
 * decoded tree can be flattened into a list of messages with their time tags.
 */
#include "OscCodec.h"

#include <QtEndian>

#include <bit>
#include <cstring>
#include <limits>

namespace tolvek::osc {
namespace {

// The NUL is part of the tag and brings it to 8 bytes, so sizeof gives exactly what goes on the
// wire.
constexpr char kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
constexpr qsizetype kBundleHeaderBytes = 16;  // "#bundle\0" + 64-bit time tag
// Sizes on the wire are signed 32-bit numbers, so nothing longer can be expressed.
constexpr qsizetype kMaxSize32 = std::numeric_limits<int32_t>::max();

// Bytes missing to the next multiple of 4: 5 gives 3, and 8 gives 0 through the outer remainder.
// For strings the caller counts the terminating NUL in the length.
qsizetype paddingFor(qsizetype length) { return (4 - length % 4) % 4; }

// Encoding errors pass -1 as the offset, since there is no input byte to point at. The tag stays 0
// unless the error concerns an argument's type or data.
OscError makeError(OscErrorCode code, qsizetype offset, QString message, char tag = 0) {
    return OscError{code, std::move(message), offset, tag};
}

QString tagText(char tag) {
    // Made unsigned first, because a plain char may be negative and would then print wrongly as
    // hex.
    const auto byte = static_cast<unsigned char>(tag);
    if (byte >= 0x20 && byte < 0x7f) return QStringLiteral("'%1'").arg(QLatin1Char(tag));
    return QStringLiteral("0x%1").arg(byte, 2, 16, QLatin1Char('0'));
}

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool isWellFormedUtf8(QByteArrayView text) {
    // Has to run before the conversion to QString, which would quietly put replacement characters
    // in place of bad bytes. The lead byte decides how many bytes follow and narrows the range of
    // the first of them; the others only need the continuation pattern.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned char low = 0x80, high = 0xbf;  // range of the first continuation byte
        // 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII
        // characters. They end in the final branch, as does a stray continuation byte.
        if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            // After 0xe0 a smaller second byte would be an overlong form; after 0xed a larger one
            // would give a surrogate, from U+D800 on.
            if (c == 0xe0) low = 0xa0;
            if (c == 0xed) high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            // The same for four bytes: the lower bound after 0xf0 excludes overlong forms, and the
            // upper bound after 0xf4 stops at U+10FFFF.
            if (c == 0xf0) low = 0x90;
            if (c == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        // The count from i includes the lead byte, so extra + 1 bytes are needed. This keeps the
        // reads below inside the text.
        if (n - i <= extra) return false;
        if (p[i + 1] < low || p[i + 1] > high) return false;
        for (int k = 2; k <= extra; ++k)
            if ((p[i + k] & 0xc0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// ---------------------------------------------------------------- decoding

// Names a field in error messages; the text is built only when an error is.
struct Field {
    const char* kind;  // "address", "type-tag string", or nullptr for an argument
    int index = 0;     // argument number, from 1
    char tag = 0;

    QString text() const {
        if (kind) return QString::fromLatin1(kind);
        return QStringLiteral("argument %1 (%2)").arg(index).arg(tagText(tag));
    }
};

// Reads fields in order over one message or bundle; every read checks the
// bytes left first. Offsets in errors are relative to the viewed bytes.
class Reader {
public:
    // Holds a view only; the bytes must outlive the reader and the views it hands out.
    explicit Reader(QByteArrayView bytes) : bytes_(bytes) {}

    qsizetype position() const { return pos_; }
    qsizetype left() const { return bytes_.size() - pos_; }
    bool atEnd() const { return pos_ == bytes_.size(); }

    // Does no check of its own: the caller makes sure that 4 bytes are left, or the read runs past
    // the view. The same goes for readU64() with 8.
    uint32_t readU32() {
        const uint32_t v = qFromBigEndian<uint32_t>(bytes_.data() + pos_);
        pos_ += 4;
        return v;
    }
    uint64_t readU64() {
        const uint64_t v = qFromBigEndian<uint64_t>(bytes_.data() + pos_);
        pos_ += 8;
        return v;
    }
    // The part points into the same bytes and is not a copy; n must not exceed left().
    QByteArrayView take(qsizetype n) {
        const QByteArrayView part = bytes_.sliced(pos_, n);
        pos_ += n;
        return part;
    }

    // Checks that the next `count` bytes are zero padding and skips them.
    std::optional<OscError> skipPadding(qsizetype count, const Field& what) {
        // The caller has already made sure that count bytes are left. On an error the position
        // stays at the start of the padding.
        for (qsizetype k = 0; k < count; ++k) {
            if (bytes_[pos_ + k] != '\0')
                return makeError(
                    OscErrorCode::badPadding, pos_ + k,
                    QStringLiteral("non-zero padding byte after %1 at byte %2").arg(what.text()).arg(pos_ + k));
        }
        pos_ += count;
        return std::nullopt;
    }

    // A NUL-terminated string padded with NULs to a multiple of 4; the result
    // holds the bytes before the NUL.
    Result<QByteArrayView, OscError> readPaddedString(const Field& what) {
        // For "/abc" the length is 4, the NUL makes 5 and the padding is 3, so 8 bytes are used
        // up. An empty string still takes 4.
        const qsizetype start = pos_;
        if (left() <= 0)
            return makeError(OscErrorCode::truncated, start,
                             QStringLiteral("%1 missing at byte %2 (end of packet)").arg(what.text()).arg(start));
        // The search is limited to the bytes left, so a missing NUL is reported instead of being
        // looked for beyond the packet.
        const void* nul = std::memchr(bytes_.data() + start, 0, static_cast<size_t>(left()));
        if (!nul)
            return makeError(OscErrorCode::unterminatedString, start,
                             QStringLiteral("%1 at byte %2 has no terminating NUL").arg(what.text()).arg(start));
        const qsizetype length = static_cast<const char*>(nul) - (bytes_.data() + start);
        const qsizetype padding = paddingFor(length + 1);
        // Must come before skipPadding(), which indexes the padding bytes without a bounds check.
        if (length + 1 + padding > left())
            return makeError(
                OscErrorCode::truncated, start,
                QStringLiteral("padding of %1 at byte %2 runs past the end of the packet").arg(what.text()).arg(start));
        const QByteArrayView text = bytes_.sliced(start, length);
        pos_ += length + 1;
        if (auto error = skipPadding(padding, what)) return *error;
        return text;
    }

    Result<QString, OscError> readUtf8String(const Field& what) {
        // Kept because the read moves the position, while the error should point at the start of
        // the string.
        const qsizetype start = pos_;
        auto raw = readPaddedString(what);
        if (!raw) return raw.error();
        if (!isWellFormedUtf8(*raw))
            return makeError(OscErrorCode::invalidUtf8, start,
                             QStringLiteral("%1 at byte %2 is not valid UTF-8").arg(what.text()).arg(start));
        return QString::fromUtf8(raw->data(), raw->size());
    }

private:
    QByteArrayView bytes_;
    qsizetype pos_ = 0;
};

Result<OscArgument, OscError> readArgument(Reader& reader, char tag, int index) {
    const qsizetype at = reader.position();
    const Field what{nullptr, index, tag};
    // Turns a shortage into an error before anything is read, so the error still names the
    // argument's start.
    auto need = [&](qsizetype n) -> std::optional<OscError> {
        if (reader.left() >= n) return std::nullopt;
        return makeError(
            OscErrorCode::truncated, at,
            QStringLiteral("%1 at byte %2 needs %3 bytes, %4 left").arg(what.text()).arg(at).arg(n).arg(reader.left()),
            tag);
    };
    switch (tag) {
        case 'i':
            if (auto e = need(4)) return *e;
            // The bits are kept and merely read as signed: 0xffffffff becomes -1.
            return OscArgument(static_cast<int32_t>(reader.readU32()));
        case 'f':
            if (auto e = need(4)) return *e;
            // Reinterprets the bits instead of converting the number: 0x3f800000 becomes 1.0, not
            // 1065353216.0.
            return OscArgument(std::bit_cast<float>(reader.readU32()));
        case 'c':
            if (auto e = need(4)) return *e;
            return OscArgument(OscChar{static_cast<char32_t>(reader.readU32())});
        case 'm': {
            if (auto e = need(4)) return *e;
            // Four separate bytes in wire order, so no byte swapping applies.
            const QByteArrayView b = reader.take(4);
            return OscArgument(OscMidi{static_cast<uint8_t>(b[0]), static_cast<uint8_t>(b[1]),
                                       static_cast<uint8_t>(b[2]), static_cast<uint8_t>(b[3])});
        }
        case 'h':
            if (auto e = need(8)) return *e;
            return OscArgument(static_cast<int64_t>(reader.readU64()));
        case 'd':
            if (auto e = need(8)) return *e;
            return OscArgument(std::bit_cast<double>(reader.readU64()));
        case 't':
            if (auto e = need(8)) return *e;
            return OscArgument(OscTimeTag{reader.readU64()});
        case 's': {
            auto text = reader.readUtf8String(what);
            if (!text) return text.error();
            return OscArgument(std::move(text).value());
        }
        case 'S': {
            auto text = reader.readUtf8String(what);
            if (!text) return text.error();
            return OscArgument(OscSymbol{std::move(text).value()});
        }
        case 'T':
            return OscArgument(true);
        case 'F':
            return OscArgument(false);
        case 'N':
            return OscArgument(OscNil{});
        case 'I':
            return OscArgument(OscImpulse{});
        case 'b': {
            if (auto e = need(4)) return *e;
            const uint32_t size = reader.readU32();
            // A value above 2^31-1 would be negative as the signed size it stands for, so it is
            // refused before being used as a length.
            if (size > static_cast<uint32_t>(kMaxSize32))
                return makeError(OscErrorCode::badBlobSize, at,
                                 QStringLiteral("%1 at byte %2 has a negative size").arg(what.text()).arg(at), tag);
            const qsizetype length = static_cast<qsizetype>(size);
            const qsizetype padding = paddingFor(length);
            // Data and padding are checked together: a blob of 5 bytes needs 8 more after its size
            // field. Both reads below rely on this.
            if (length + padding > reader.left())
                return makeError(OscErrorCode::truncated, at,
                                 QStringLiteral("%1 at byte %2 needs %3 bytes of data and padding, %4 left")
                                     .arg(what.text())
                                     .arg(at)
                                     .arg(length + padding)
                                     .arg(reader.left()),
                                 tag);
            // Copied, so the argument does not depend on the packet's buffer staying alive.
            QByteArray blob = reader.take(length).toByteArray();
            if (auto e = reader.skipPadding(padding, what)) return *e;
            return OscArgument(std::move(blob));
        }
        default:
            // One unknown tag fails the whole message: the length of its data is not known, so the
            // arguments after it could not be found.
            return makeError(OscErrorCode::unknownTypeTag, at,
                             QStringLiteral("unknown type tag %1 for argument %2").arg(tagText(tag)).arg(index), tag);
    }
}

// Expects exactly one message filling the whole view. The checks run from cheap to detailed, and
// the size check guarantees whole 4-byte units for the fields that follow.
Result<OscMessage, OscError> decodeMessageBytes(QByteArrayView bytes) {
    if (bytes.isEmpty()) return makeError(OscErrorCode::emptyPacket, 0, QStringLiteral("empty packet"));
    if (bytes[0] != '/')
        return makeError(OscErrorCode::badAddress, 0, QStringLiteral("address does not begin with '/'"));
    if (bytes.size() % 4 != 0)
        return makeError(OscErrorCode::badAlignment, bytes.size(),
                         QStringLiteral("message size %1 is not a multiple of 4").arg(bytes.size()));
    Reader reader(bytes);
    OscMessage message;
    auto address = reader.readUtf8String(Field{"address"});
    if (!address) return address.error();
    message.address = std::move(address).value();
    if (reader.atEnd()) return message;  // an old sender's message without type tags

    const qsizetype tagsAt = reader.position();
    // Reading this byte is allowed because the reader is not at the end.
    if (bytes[tagsAt] != ',')
        return makeError(OscErrorCode::missingTypeTags, tagsAt,
                         QStringLiteral("no type-tag string (',') at byte %1 after the address").arg(tagsAt));
    auto tags = reader.readPaddedString(Field{"type-tag string"});
    if (!tags) return tags.error();
    // Drops the comma, which was checked above, so there is at least one character to cut. A lone
    // comma means no arguments.
    const QByteArrayView tagChars = tags->sliced(1);
    // The count comes from bytes really present, so a small packet cannot ask for a huge
    // reservation.
    message.arguments.reserve(static_cast<size_t>(tagChars.size()));
    // Tags and data advance side by side: with ",if" the first round reads an int and the second a
    // float from the next 4 bytes. Tags without data leave the reader where it is.
    for (qsizetype k = 0; k < tagChars.size(); ++k) {
        auto argument = readArgument(reader, tagChars[k], static_cast<int>(k + 1));
        if (!argument) return argument.error();
        message.arguments.push_back(std::move(argument).value());
    }
    // Bytes left over mean that tags and data disagree, so the message is refused rather than cut
    // short.
    if (!reader.atEnd())
        return makeError(
            OscErrorCode::trailingBytes, reader.position(),
            QStringLiteral("%1 bytes after the last argument at byte %2").arg(reader.left()).arg(reader.position()));
    return message;
}

// Moves an error from an element's own count to that of the enclosing bundle: offset 8 in an
// element starting at 20 becomes 28. Nested bundles add up level by level as the error is passed
// out.
OscError shifted(OscError error, qsizetype by) {
    if (error.offset >= 0) error.offset += by;
    return error;
}

// The outermost bundle has depth 1, and nested ones are decoded by recursion with depth + 1. A
// bundle of 16 bytes, just tag and time tag, is valid and has no elements.
Result<OscBundle, OscError> decodeBundleBytes(QByteArrayView bytes, int depth) {
    if (!startsWithBundleTag(bytes)) {
        if (bytes.isEmpty()) return makeError(OscErrorCode::emptyPacket, 0, QStringLiteral("empty packet"));
        return makeError(OscErrorCode::notAPacket, 0, QStringLiteral("bundle does not begin with \"#bundle\""));
    }
    // Checked before any element is read, which bounds the recursion whatever the packet contains.
    if (depth > kMaxBundleDepth)
        return makeError(OscErrorCode::nestingTooDeep, 0,
                         QStringLiteral("bundles nested deeper than %1").arg(kMaxBundleDepth));
    // The tag test above already ensures 8 bytes, so the number of bytes left in the message is
    // not negative.
    if (bytes.size() < kBundleHeaderBytes)
        return makeError(OscErrorCode::truncated, 8,
                         QStringLiteral("bundle time tag needs 8 bytes, %1 left").arg(bytes.size() - 8));
    if (bytes.size() % 4 != 0)
        return makeError(OscErrorCode::badAlignment, bytes.size(),
                         QStringLiteral("bundle size %1 is not a multiple of 4").arg(bytes.size()));
    Reader reader(bytes);
    reader.take(8);
    OscBundle bundle;
    bundle.timeTag = reader.readU64();
    while (!reader.atEnd()) {
        const qsizetype at = reader.position();
        // Size and position are multiples of 4 here, so the size field is whole.
        const uint32_t size = reader.readU32();
        // Refusing 0 also ensures that element[0] below exists. The comparison with the bytes left
        // is what allows take() to run unchecked.
        if (size == 0 || size > static_cast<uint32_t>(kMaxSize32) || static_cast<qsizetype>(size) > reader.left())
            return makeError(OscErrorCode::badElementSize, at,
                             QStringLiteral("bundle element at byte %1 has size %2 with %3 bytes left")
                                 .arg(at)
                                 .arg(size)
                                 .arg(reader.left()));
        // Keeps the position on a multiple of 4 for the next size field.
        if (size % 4 != 0)
            return makeError(
                OscErrorCode::badAlignment, at,
                QStringLiteral("bundle element at byte %1 has size %2, not a multiple of 4").arg(at).arg(size));
        // Taken after the size field, because offsets inside the element count from its first data
        // byte.
        const qsizetype elementAt = reader.position();
        const QByteArrayView element = reader.take(static_cast<qsizetype>(size));
        if (startsWithBundleTag(element)) {
            auto inner = decodeBundleBytes(element, depth + 1);
            if (!inner) return shifted(inner.error(), elementAt);
            bundle.elements.emplace_back(std::move(inner).value());
        } else if (element[0] == '/') {
            auto message = decodeMessageBytes(element);
            if (!message) return shifted(message.error(), elementAt);
            bundle.elements.emplace_back(std::move(message).value());
        } else {
            return makeError(
                OscErrorCode::notAPacket, elementAt,
                QStringLiteral("bundle element at byte %1 is neither a message nor a bundle").arg(elementAt));
        }
    }
    return bundle;
}

// ---------------------------------------------------------------- encoding

void appendU32(QByteArray& out, uint32_t value) {
    char b[4];
    qToBigEndian(value, b);
    out.append(b, 4);
}

void appendU64(QByteArray& out, uint64_t value) {
    char b[8];
    qToBigEndian(value, b);
    out.append(b, 8);
}

// Writes one to four NULs, since the terminator is required even when the text already fills its
// unit: "abc" gets one, "abcd" gets four.
void appendPaddedString(QByteArray& out, QByteArrayView text) {
    out.append(text);
    out.append(1 + paddingFor(text.size() + 1), '\0');
}

// Appends the data of one argument, without its tag, which the caller has already written. The tag
// picks the variant alternative to read, so the two must agree; std::get throws if they do not.
std::optional<OscError> appendArgument(QByteArray& out, const OscArgument& argument, int index) {
    const auto& v = argument.value();
    switch (argument.tag()) {
        case 'i':
            appendU32(out, static_cast<uint32_t>(std::get<int32_t>(v)));
            break;
        case 'f':
            appendU32(out, std::bit_cast<uint32_t>(std::get<float>(v)));
            break;
        case 'c':
            appendU32(out, static_cast<uint32_t>(std::get<OscChar>(v).value));
            break;
        case 'm': {
            const OscMidi& m = std::get<OscMidi>(v);
            const char b[4] = {static_cast<char>(m.portId), static_cast<char>(m.status), static_cast<char>(m.data1),
                               static_cast<char>(m.data2)};
            out.append(b, 4);
            break;
        }
        case 'h':
            appendU64(out, static_cast<uint64_t>(std::get<int64_t>(v)));
            break;
        case 'd':
            appendU64(out, std::bit_cast<uint64_t>(std::get<double>(v)));
            break;
        case 't':
            appendU64(out, std::get<OscTimeTag>(v).value);
            break;
        case 's':
        case 'S': {
            const QString& text = argument.tag() == 's' ? std::get<QString>(v) : std::get<OscSymbol>(v).text;
            // A reader would take the NUL as the end of the string and then look for the next
            // argument in the wrong place.
            if (text.contains(QChar(u'\0')))
                return makeError(
                    OscErrorCode::stringHasNul, -1,
                    QStringLiteral("argument %1 (%2) holds a NUL character").arg(index).arg(tagText(argument.tag())));
            appendPaddedString(out, text.toUtf8());
            break;
        }
        case 'b': {
            const QByteArray& blob = std::get<QByteArray>(v);
            if (blob.size() > kMaxSize32)
                return makeError(OscErrorCode::tooLarge, -1,
                                 QStringLiteral("blob argument %1 is larger than 2^31-1 bytes").arg(index));
            // The size field counts the data alone; the padding after it is not included.
            appendU32(out, static_cast<uint32_t>(blob.size()));
            out.append(blob);
            out.append(paddingFor(blob.size()), '\0');
            break;
        }
        default:  // T F N I carry no data
            break;
    }
    return std::nullopt;
}

// Writes the address, the tags and then the data in argument order, the order in which decoding
// reads them. The address is checked before anything is appended.
std::optional<OscError> appendMessage(QByteArray& out, const OscMessage& message) {
    if (message.address.isEmpty() || message.address.front() != u'/')
        return makeError(OscErrorCode::badAddress, -1,
                         QStringLiteral("address \"%1\" does not begin with '/'").arg(message.address));
    if (message.address.contains(QChar(u'\0')))
        return makeError(OscErrorCode::badAddress, -1, QStringLiteral("address holds a NUL character"));
    appendPaddedString(out, message.address.toUtf8());
    // Written even without arguments, as a comma and three NULs, so the receiver can tell that
    // there are none.
    QByteArray tags = "," + message.typeTags();
    appendPaddedString(out, tags);
    int index = 1;
    for (const OscArgument& argument : message.arguments)
        if (auto error = appendArgument(out, argument, index++)) return error;
    return std::nullopt;
}

std::optional<OscError> appendBundle(QByteArray& out, const OscBundle& bundle, int depth) {
    if (depth > kMaxBundleDepth)
        return makeError(OscErrorCode::nestingTooDeep, -1,
                         QStringLiteral("bundles nested deeper than %1").arg(kMaxBundleDepth));
    out.append(kBundleTag, sizeof kBundleTag);
    appendU64(out, bundle.timeTag);
    for (const OscPacket& element : bundle.elements) {
        // Remembered as an index and not as a pointer, because appending may move the buffer.
        const qsizetype sizeAt = out.size();
        appendU32(out, 0);  // patched below
        std::optional<OscError> error;
        // A null message() means that the element holds a bundle.
        if (const OscMessage* message = element.message())
            error = appendMessage(out, *message);
        else
            error = appendBundle(out, *element.bundle(), depth + 1);
        if (error) return error;
        // Leaves out the 4 bytes of the size field itself: an element "/a" without arguments takes
        // 4 bytes for the address and 4 for the tags, so 8 is stored.
        const qsizetype size = out.size() - sizeAt - 4;
        if (size > kMaxSize32)
            return makeError(OscErrorCode::tooLarge, -1, QStringLiteral("bundle element larger than 2^31-1 bytes"));
        qToBigEndian(static_cast<uint32_t>(size), out.data() + sizeAt);
    }
    return std::nullopt;
}

}  // namespace

// The NUL is compared too, so text that merely starts with "#bundle" does not match. Fewer than 8
// bytes give false without being read.
bool startsWithBundleTag(QByteArrayView bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kBundleTag, 8) == 0;
}

// On an error the partly filled buffer is dropped and the caller gets just the error.
// encodeBundle() works the same way.
Result<QByteArray, OscError> encodeMessage(const OscMessage& message) {
    QByteArray out;
    if (auto error = appendMessage(out, message)) return *error;
    return out;
}

Result<QByteArray, OscError> encodeBundle(const OscBundle& bundle) {
    QByteArray out;
    if (auto error = appendBundle(out, bundle, 1)) return *error;
    return out;
}

Result<QByteArray, OscError> encodePacket(const OscPacket& packet) {
    if (const OscMessage* message = packet.message()) return encodeMessage(*message);
    return encodeBundle(*packet.bundle());
}

Result<OscMessage, OscError> decodeMessage(QByteArrayView bytes) {
    // Tested first so that a bundle is reported as the wrong kind of packet instead of as a bad
    // address.
    if (startsWithBundleTag(bytes))
        return makeError(OscErrorCode::notAPacket, 0, QStringLiteral("a bundle, not a message"));
    return decodeMessageBytes(bytes);
}

Result<OscBundle, OscError> decodeBundle(QByteArrayView bytes) { return decodeBundleBytes(bytes, 1); }

// The first byte decides, as a message begins with '/' and a bundle with '#'. Emptiness has to be
// ruled out before that byte is read.
Result<OscPacket, OscError> decodePacket(QByteArrayView bytes) {
    if (bytes.isEmpty()) return makeError(OscErrorCode::emptyPacket, 0, QStringLiteral("empty packet"));
    if (bytes[0] == '/') {
        auto message = decodeMessageBytes(bytes);
        if (!message) return message.error();
        return OscPacket(std::move(message).value());
    }
    if (startsWithBundleTag(bytes)) {
        auto bundle = decodeBundleBytes(bytes, 1);
        if (!bundle) return bundle.error();
        return OscPacket(std::move(bundle).value());
    }
    return makeError(OscErrorCode::notAPacket, 0, QStringLiteral("packet begins with neither '/' nor \"#bundle\""));
}

namespace {
// Walks the tree depth first, so messages come out in packet order. A message takes the time tag
// of the bundle directly around it, and tags of bundles further out are dropped. An empty bundle
// adds nothing.
void flattenInto(std::vector<OscTimedMessage>& out, const OscPacket& packet, uint64_t timeTag) {
    if (const OscMessage* message = packet.message()) {
        out.push_back(OscTimedMessage{*message, timeTag});
        return;
    }
    const OscBundle& bundle = *packet.bundle();
    for (const OscPacket& element : bundle.elements) flattenInto(out, element, bundle.timeTag);
}
}  // namespace

// The time tag passed in is used only when the packet is a bare message; a bundle brings its own.
std::vector<OscTimedMessage> flattenPacket(const OscPacket& packet, uint64_t timeTag) {
    std::vector<OscTimedMessage> out;
    flattenInto(out, packet, timeTag);
    return out;
}

// Views the same memory as characters without copying and hands over to the overload above.
Result<OscPacket, OscError> decodePacket(std::span<const std::byte> bytes) {
    return decodePacket(
        QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

}  // namespace tolvek::osc
