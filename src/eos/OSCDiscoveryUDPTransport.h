#pragma once
// The discovery socket: IPv4 UDP bound to the discovery client port with
// SO_REUSEADDR and SO_BROADCAST, non-blocking, read on its own queue.
//
// Thread: open(), close() and send() from the discovery queue; reads and the
// receive handler on the transport's queue. close() hands its work to that
// queue; the descriptor is closed there once a read in progress has ended.
// The queue must outlive the transport.

#include "platform/EventQueue.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace tolvek::eos {

class OSCDiscoveryUDPTransport : public std::enable_shared_from_this<OSCDiscoveryUDPTransport> {
public:
    struct TransportError {
        enum class Kind { setSocketOptionFailed, bindFailed, invalidIPv4Address, sendFailed, socketCreateFailed };
        Kind kind = Kind::socketCreateFailed;
        QString text;       // the option name or the address
        uint16_t port = 0;  // bindFailed, sendFailed

        QString description() const;
        friend bool operator==(const TransportError&, const TransportError&) = default;
    };

    using ReceiveHandler =
        std::function<void(const QByteArray& bytes, const QString& senderAddress, uint16_t senderPort)>;

    static constexpr qsizetype kReceiveBufferBytes = 65535;

    static std::shared_ptr<OSCDiscoveryUDPTransport> create(uint16_t localPort, EventQueue& queue);
    ~OSCDiscoveryUDPTransport();

    uint16_t localPort() const { return localPort_; }
    int socketFD() const { return socketFD_.load(); }

    // Installs the handler on the queue (asynchronously).
    void setReceiveHandler(ReceiveHandler handler);

    // Creates, configures and binds the socket and starts reading; nothing
    // when already open. On an error nothing stays open.
    std::optional<TransportError> open();

    // Stops reading, drops the handler and releases the socket (on the queue).
    void close();

    // One datagram to a dotted IPv4 address.
    std::optional<TransportError> send(const QByteArray& bytes, const QString& address, uint16_t port);

private:
    OSCDiscoveryUDPTransport(uint16_t localPort, EventQueue& queue) : localPort_(localPort), queue_(queue) {}
    void drainDatagrams();
    void closeOnQueue();

    uint16_t localPort_;
    EventQueue& queue_;
    std::atomic<int> socketFD_{-1};
    QSocketNotifier* readSource_ = nullptr;  // on queue_
    ReceiveHandler receiveHandler_;          // on queue_
};

}  // namespace tolvek::eos
