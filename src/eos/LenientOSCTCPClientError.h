#pragma once
// Errors of the OSC-over-TCP client and of the lenient OSC decoder (the
// error side of their Result<T, LenientOSCTCPClientError>).

#include <QChar>
#include <QString>

#include <cstdint>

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

}  // namespace tolvek::eos
