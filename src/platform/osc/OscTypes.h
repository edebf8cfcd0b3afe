#pragma once
// OSC values shared by every OSC user of the program (console link, QLab link,
// remote control): arguments, messages, bundles, packets, and the error type
// of the codec and the UDP helpers (which return Result<T, OscError>).
//
// Plain value types: copyable, no thread affinity.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tolvek::osc {

// The OSC time tag that means "immediately" (NTP value 1).
inline constexpr uint64_t kImmediateTimeTag = 1;

// Bundles nested deeper than this (the outermost bundle is depth 1) are
// refused by the encoder and by the decoder.
inline constexpr int kMaxBundleDepth = 8;

// 't': a 64-bit NTP time value (seconds since 1900 in the high 32 bits,
// fraction in the low 32 bits), kept apart from the 64-bit integer 'h'.
struct OscTimeTag {
    uint64_t value = kImmediateTimeTag;
    friend bool operator==(const OscTimeTag&, const OscTimeTag&) = default;
};

// 'S': an alternate string (OSC symbol), kept apart from the plain string 's'.
struct OscSymbol {
    QString text;
    friend bool operator==(const OscSymbol&, const OscSymbol&) = default;
};

// 'N'.
struct OscNil {
    friend bool operator==(const OscNil&, const OscNil&) = default;
};

// 'I': impulse (OSC 1.1), also called infinitum (OSC 1.0).
struct OscImpulse {
    friend bool operator==(const OscImpulse&, const OscImpulse&) = default;
};

// 'm': a 4-byte MIDI message, in wire order.
struct OscMidi {
    uint8_t portId = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    friend bool operator==(const OscMidi&, const OscMidi&) = default;
};

// 'c': the 32-bit value as sent. Senders put an ASCII code or a Unicode
// scalar there; the strict codec keeps any 32-bit value unchanged.
struct OscChar {
    char32_t value = 0;
    friend bool operator==(const OscChar&, const OscChar&) = default;
};

// One OSC argument. Its type tag follows from the value it holds:
// int32_t 'i', float 'f', int64_t 'h', double 'd', OscTimeTag 't', QString 's',
// OscSymbol 'S', bool 'T'/'F', OscNil 'N', OscImpulse 'I', QByteArray 'b'
// (blob), OscMidi 'm', OscChar 'c'.
class OscArgument {
public:
    using Value = std::variant<int32_t, float, int64_t, double, OscTimeTag, QString, OscSymbol, bool, OscNil,
                               OscImpulse, QByteArray, OscMidi, OscChar>;

    OscArgument() : value_(OscNil{}) {}
    OscArgument(int32_t v) : value_(v) {}
    OscArgument(float v) : value_(v) {}
    OscArgument(int64_t v) : value_(v) {}
    OscArgument(double v) : value_(v) {}
    OscArgument(OscTimeTag v) : value_(v) {}
    OscArgument(QString v) : value_(std::move(v)) {}
    // UTF-8 text; a string argument (never a bool).
    OscArgument(const char* utf8) : value_(QString::fromUtf8(utf8)) {}
    OscArgument(OscSymbol v) : value_(std::move(v)) {}
    OscArgument(bool v) : value_(v) {}
    OscArgument(OscNil v) : value_(v) {}
    OscArgument(OscImpulse v) : value_(v) {}
    OscArgument(QByteArray blob) : value_(std::move(blob)) {}
    OscArgument(OscMidi v) : value_(v) {}
    OscArgument(OscChar v) : value_(v) {}

    // The OSC type tag character of this argument.
    char tag() const;
    const Value& value() const { return value_; }

    // Each reader gives the value only when the argument has exactly that tag.
    std::optional<int32_t> asInt32() const { return get<int32_t>(); }
    std::optional<float> asFloat() const { return get<float>(); }
    std::optional<int64_t> asInt64() const { return get<int64_t>(); }
    std::optional<double> asDouble() const { return get<double>(); }
    std::optional<uint64_t> asTimeTag() const;
    std::optional<QString> asString() const { return get<QString>(); }  // 's'
    std::optional<QString> asSymbol() const;                            // 'S'
    std::optional<bool> asBool() const { return get<bool>(); }          // 'T' or 'F'
    bool isNil() const { return std::holds_alternative<OscNil>(value_); }
    bool isImpulse() const { return std::holds_alternative<OscImpulse>(value_); }
    std::optional<QByteArray> asBlob() const { return get<QByteArray>(); }
    std::optional<OscMidi> asMidi() const { return get<OscMidi>(); }
    std::optional<char32_t> asChar() const;

    // Same tag and same value; floats and doubles compare by their bits, so a
    // NaN equals the same NaN and 0.0 differs from -0.0.
    friend bool operator==(const OscArgument& a, const OscArgument& b);

private:
    template <typename T>
    std::optional<T> get() const {
        if (const T* v = std::get_if<T>(&value_)) return *v;
        return std::nullopt;
    }

    Value value_;
};

struct OscMessage {
    QString address;
    std::vector<OscArgument> arguments;

    // The type tags of the arguments without the leading ',' ("ifs").
    QByteArray typeTags() const;
    friend bool operator==(const OscMessage&, const OscMessage&) = default;
};

struct OscPacket;

struct OscBundle {
    uint64_t timeTag = kImmediateTimeTag;
    std::vector<OscPacket> elements;
    friend bool operator==(const OscBundle&, const OscBundle&);
};

// A message or a bundle.
struct OscPacket {
    std::variant<OscMessage, OscBundle> content;

    OscPacket() = default;
    OscPacket(OscMessage message) : content(std::move(message)) {}
    OscPacket(OscBundle bundle) : content(std::move(bundle)) {}

    bool isMessage() const { return std::holds_alternative<OscMessage>(content); }
    bool isBundle() const { return std::holds_alternative<OscBundle>(content); }
    // Null when the packet holds the other kind.
    const OscMessage* message() const { return std::get_if<OscMessage>(&content); }
    const OscBundle* bundle() const { return std::get_if<OscBundle>(&content); }
    friend bool operator==(const OscPacket&, const OscPacket&) = default;
};

inline bool operator==(const OscBundle& a, const OscBundle& b) {
    return a.timeTag == b.timeTag && a.elements == b.elements;
}

// A message with the time tag that applies to it: its bundle's, or
// kImmediateTimeTag for a message outside any bundle.
struct OscTimedMessage {
    OscMessage message;
    uint64_t timeTag = kImmediateTimeTag;
    friend bool operator==(const OscTimedMessage&, const OscTimedMessage&) = default;
};

enum class OscErrorCode {
    emptyPacket,         // no bytes
    notAPacket,          // neither '/' (message) nor "#bundle\0" (bundle) at the start
    badAlignment,        // a size that is not a multiple of 4
    badPadding,          // a padding byte that is not 0
    unterminatedString,  // no NUL before the end of the bytes
    invalidUtf8,         // string bytes that are not well-formed UTF-8
    badAddress,          // address empty, not starting with '/', or holding NUL
    missingTypeTags,     // bytes after the address that are not a ',' type-tag string
    unknownTypeTag,      // a tag outside i f h d t s S T F N I b m c
    truncated,           // an argument, size field or element that runs past the end
    badBlobSize,         // a negative blob size
    badElementSize,      // a bundle element size of 0, negative or past the end
    trailingBytes,       // bytes left after the last argument
    nestingTooDeep,      // bundles nested deeper than kMaxBundleDepth
    stringHasNul,        // (encoder) a string argument that holds U+0000
    tooLarge,            // (encoder) a blob or element larger than a 32-bit size allows
    hostNotFound,        // (UDP) the host text names no usable address
    socketError,         // (UDP) the operating system refused a bind or a send
};

struct OscError {
    OscErrorCode code = OscErrorCode::notAPacket;
    QString message;        // one line, for logs
    qsizetype offset = -1;  // byte offset in the packet where decoding stopped; -1 when none
    char typeTag = 0;       // the offending tag for unknownTypeTag, else 0
};

}  // namespace tolvek::osc
