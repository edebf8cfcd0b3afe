/*
 * Sends discovery datagrams over an IPv4 UDP socket and delivers what arrives to a handler. open()
 * binds the socket and sets up a read notifier on the transport's queue; the notifier runs
 * drainDatagrams(), which passes each IPv4 datagram on with its sender. The descriptor is atomic
 * because senders load it on another thread than the one that reads and closes. Callbacks that may
 * run later hold only a weak reference, so they do not keep the transport alive.
 */
#include "eos/OSCDiscoveryUDPTransport.h"

#include "platform/Socket.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvek::eos {

QString OSCDiscoveryUDPTransport::TransportError::description() const {
    switch (kind) {
        case Kind::setSocketOptionFailed:
            return QStringLiteral("Failed to set socket option %1.").arg(text);
        case Kind::bindFailed:
            return QStringLiteral("Failed to bind UDP socket to local port %1.").arg(port);
        case Kind::invalidIPv4Address:
            return QStringLiteral("Invalid IPv4 address: %1.").arg(text);
        case Kind::sendFailed:
            return QStringLiteral("Failed to send UDP packet to %1:%2.").arg(text).arg(port);
        case Kind::socketCreateFailed:
            return QStringLiteral("Failed to create UDP socket.");
    }
    return {};
}

std::shared_ptr<OSCDiscoveryUDPTransport> OSCDiscoveryUDPTransport::create(uint16_t localPort, EventQueue& queue) {
    // std::make_shared cannot reach the private constructor. Shared ownership is required, since
    // the methods use weak_from_this() and shared_from_this().
    return std::shared_ptr<OSCDiscoveryUDPTransport>(new OSCDiscoveryUDPTransport(localPort, queue));
}

OSCDiscoveryUDPTransport::~OSCDiscoveryUDPTransport() {
    // Notifier and descriptor are moved into locals because the release may run after this object
    // is gone; the lambda must therefore not capture this.
    QSocketNotifier* source = std::exchange(readSource_, nullptr);
    const int fd = socketFD_.exchange(-1);
    if (!source && fd < 0) return;
    auto release = [source, fd] {
        if (source) {
            // The notifier goes before the descriptor is closed, so it never watches a closed
            // descriptor or one whose number has been reused.
            source->setEnabled(false);
            delete source;
        }
        if (fd >= 0) ::close(fd);
    };
    // The notifier has to be deleted on its own queue: directly when already there, otherwise
    // through a posted task.
    if (queue_.isCurrent()) {
        release();
    } else {
        queue_.post(release);
    }
}

void OSCDiscoveryUDPTransport::setReceiveHandler(ReceiveHandler handler) {
    // When this is called before open(), the handler is in place before the first read, because
    // open() adds the notifier in a later task on the same queue. close() drops the handler, so it
    // must be set again for a new open().
    queue_.post([weak = weak_from_this(), handler = std::move(handler)]() mutable {
        if (auto self = weak.lock()) self->receiveHandler_ = std::move(handler);
    });
}

std::optional<OSCDiscoveryUDPTransport::TransportError> OSCDiscoveryUDPTransport::open() {
    using Kind = TransportError::Kind;
    if (socketFD_.load() >= 0) return std::nullopt;
    UdpSocketOptions options;
    options.family = AF_INET;
    options.port = localPort_;
    options.reuseAddress = true;
    options.broadcast = true;
    auto socket = openUdpSocket(options);
    if (!socket) {
        switch (socket.error().step) {
            case SocketError::Step::create:
                return TransportError{Kind::socketCreateFailed, {}, 0};
            case SocketError::Step::option:
                return TransportError{Kind::setSocketOptionFailed, socket.error().option, 0};
            // Failures in any step other than creation and options are reported as a bind failure
            // with the local port.
            default:
                return TransportError{Kind::bindFailed, {}, localPort_};
        }
    }
    // Takes the descriptor over from the socket object; from here on closeOnQueue() or the
    // destructor has to close it.
    const int fd = socket->release();
    socketFD_.store(fd);
    // Waiting makes sure the notifier exists when open() returns, and it keeps the captured this
    // valid. The notifier's own callback outlives this call and so takes a weak reference.
    queue_.postSync([this, fd] {
        readSource_ = watchSocket(queue_, fd, QSocketNotifier::Read, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->drainDatagrams();
        });
    });
    return std::nullopt;
}

void OSCDiscoveryUDPTransport::close() {
    queue_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->closeOnQueue();
    });
}

void OSCDiscoveryUDPTransport::closeOnQueue() {
    releaseNotifier(readSource_);
    receiveHandler_ = nullptr;
    // Leaving -1 behind makes a later send() return socketCreateFailed and a second close find
    // nothing to release.
    const int fd = socketFD_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

void OSCDiscoveryUDPTransport::drainDatagrams() {
    auto self = shared_from_this();  // a drain holds the transport for its duration
    // Larger than the biggest UDP payload over IPv4, so no datagram is cut short. The buffer is
    // reused for each one.
    QByteArray buffer(kReceiveBufferBytes, Qt::Uninitialized);
    while (true) {
        const int fd = socketFD_.load();
        if (fd < 0) return;
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), static_cast<size_t>(buffer.size()), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Ends the drain when the non-blocking socket is empty or fails (-1), and also on a
        // datagram without payload (0).
        if (n < 1) return;
        if (from.ss_family != AF_INET) continue;
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from);
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) continue;
        // Without a handler the datagrams are still read and dropped, which empties the socket.
        if (receiveHandler_) {
            // The handler gets a deep copy, because the next round overwrites the buffer.
            receiveHandler_(QByteArray(buffer.constData(), static_cast<qsizetype>(n)), QString::fromLatin1(text),
                            ntohs(v4->sin_port));
        }
    }
}

std::optional<OSCDiscoveryUDPTransport::TransportError> OSCDiscoveryUDPTransport::send(const QByteArray& bytes,
                                                                                       const QString& address,
                                                                                       uint16_t port) {
    using Kind = TransportError::Kind;
    // Loaded once, so that the check and the send use the same descriptor.
    const int fd = socketFD_.load();
    if (fd < 0) return TransportError{Kind::socketCreateFailed, {}, 0};
    sockaddr_in target{};
    // Accepts only a dotted address; a host name is refused, not looked up.
    if (inet_pton(AF_INET, address.toLatin1().constData(), &target.sin_addr) != 1) {
        return TransportError{Kind::invalidIPv4Address, address, 0};
    }
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    // Success means that the local network stack took the datagram, not that it arrived.
    if (::sendto(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0,
                 reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0) {
        return TransportError{Kind::sendFailed, address, port};
    }
    return std::nullopt;
}

}  // namespace tolvek::eos
