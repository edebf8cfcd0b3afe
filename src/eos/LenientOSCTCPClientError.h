#pragma once
// Errors of the OSC-over-TCP client and of the lenient OSC decoder.

#include <QChar>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace tolvek::eos {

struct LenientOSCTCPClientError {
    enum class Kind {
        invalidRemotePort,   // port: the port that forms no TCP endpoint
        unsupportedTypeTag,  // tag: the refused type-tag character
        notConnected,        // send without a connection
        malformedPacket,     // bytes that are no OSC message or bundle
        encodingFailed,      // detail: the OSC encoder's message
    };

    Kind kind = Kind::malformedPacket;
    uint16_t port = 0;
    QChar tag;
    QString detail;

    static LenientOSCTCPClientError invalidRemotePort(uint16_t port) { return {Kind::invalidRemotePort, port, {}, {}}; }
    static LenientOSCTCPClientError unsupportedTypeTag(QChar tag) { return {Kind::unsupportedTypeTag, 0, tag, {}}; }
    static LenientOSCTCPClientError notConnected() { return {Kind::notConnected, 0, {}, {}}; }
    static LenientOSCTCPClientError malformedPacket() { return {Kind::malformedPacket, 0, {}, {}}; }
    static LenientOSCTCPClientError encodingFailed(QString detail) {
        return {Kind::encodingFailed, 0, {}, std::move(detail)};
    }

    QString description() const;
    friend bool operator==(const LenientOSCTCPClientError&, const LenientOSCTCPClientError&) = default;
};

// A value or a LenientOSCTCPClientError.
template <typename T>
class LenientResult {
public:
    LenientResult(T value) : content_(std::move(value)) {}
    LenientResult(LenientOSCTCPClientError error) : content_(std::move(error)) {}

    bool ok() const { return content_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    const T& value() const& { return std::get<0>(content_); }
    T&& value() && { return std::get<0>(std::move(content_)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    // Only when !ok().
    const LenientOSCTCPClientError& error() const { return std::get<1>(content_); }

private:
    std::variant<T, LenientOSCTCPClientError> content_;
};

}  // namespace tolvek::eos
