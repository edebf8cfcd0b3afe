#pragma once
// LenientOSCUDPServer: OSC over UDP on one local port, dual stack (IPv4
// senders arrive as IPv4-mapped IPv6 and are named by their dotted IPv4
// text). Each datagram is decoded like a TCP frame (strict decoder, then the
// lenient one) and every message goes to the handler with its time tag and
// the sender's address and port. Undecodable and empty datagrams are dropped
// without a log line.
//
// Thread: created, started, stopped and released on one thread (the main
// thread in the program). Receiving, decoding and the handler run on the
// callback queue. After stop() returns no further handler call starts.

#include "platform/EventQueue.h"
#include "platform/osc/OscTypes.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

namespace tolvek::eos {

class LenientOSCUDPServer {
public:
    using ReceiveHandler =
        std::function<void(const osc::OscMessage& message, uint64_t timeTag, const QString& host, uint16_t port)>;

    static constexpr qsizetype kReceiveBufferBytes = 65536;

    // port 0 binds an ephemeral port (see localPort()).
    LenientOSCUDPServer(uint16_t port, EventQueue& callbackQueue, ReceiveHandler receiveHandler);
    // Stops listening.
    ~LenientOSCUDPServer();
    LenientOSCUDPServer(const LenientOSCUDPServer&) = delete;
    LenientOSCUDPServer& operator=(const LenientOSCUDPServer&) = delete;

    // Opens an IPv6 datagram socket (SO_REUSEADDR, IPV6_V6ONLY off), binds it
    // to the any-address and the port and starts receiving. Returns the POSIX
    // error of a failed socket creation or bind (nothing stays open); an
    // empty error on success. A listening server stops first.
    std::error_code start();

    // Stops receiving and closes the socket; any state.
    void stop();

    bool isListening() const { return socketFD_ >= 0; }
    int socketFD() const { return socketFD_; }
    uint16_t port() const { return port_; }
    // The bound port while listening (the actual one for port 0), else 0.
    uint16_t localPort() const { return localPort_; }

private:
    struct Receiver;

    uint16_t port_;
    EventQueue& callbackQueue_;
    ReceiveHandler receiveHandler_;
    int socketFD_ = -1;
    uint16_t localPort_ = 0;
    std::shared_ptr<Receiver> receiveSource_;
};

// The sender text of a socket address: dotted IPv4, or the IPv6 text with a
// leading "::ffff:" removed. Empty for other families.
QString senderAddressText(const void* socketAddress);

}  // namespace tolvek::eos
