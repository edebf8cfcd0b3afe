/*
 * Receives OSC datagrams on a dual-stack UDP socket and passes the decoded messages to a handler
 * on the callback queue. start() opens and binds the socket on the caller's thread, then moves it
 * into a shared Receiver that a socket notifier on the callback queue drives. Each readable event
 * takes one datagram through recvfrom, decodeDatagram and the handler without touching the server
 * object. stop() detaches the Receiver and closes it on that same queue, so closing takes its turn
 * with reads.
 */
#include "eos/LenientOSCUDPServer.h"

#include "eos/LenientOSCDecoder.h"
#include "platform/Socket.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tolvek::eos {

// The read source: lives on the callback queue; its notifier is made and
// destroyed there. Closing it closes the socket.
struct LenientOSCUDPServer::Receiver : std::enable_shared_from_this<Receiver> {
    FileDescriptor socket;
    QSocketNotifier* notifier = nullptr;
    ReceiveHandler handler;

    void receiveDatagram() {
        // The UDP length field ends at 65535, header included, so an ordinary datagram fits whole
        // and is not cut off.
        QByteArray buffer(kReceiveBufferBytes, Qt::Uninitialized);
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(socket.get(), buffer.data(), static_cast<size_t>(buffer.size()), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Covers both a failed read (-1) and an empty datagram (0).
        if (n < 1) return;
        if (!handler) return;
        buffer.truncate(static_cast<qsizetype>(n));
        const QString host = senderAddressText(&from);
        uint16_t port = 0;
        if (from.ss_family == AF_INET) {
            port = ntohs(reinterpret_cast<const sockaddr_in*>(&from)->sin_port);
        } else if (from.ss_family == AF_INET6) {
            port = ntohs(reinterpret_cast<const sockaddr_in6*>(&from)->sin6_port);
        }
        // Decoding is all or nothing: on an error no message of the datagram reaches the handler.
        Result<TimedOSCMessages, LenientOSCTCPClientError> decoded = decodeDatagram(buffer);
        if (!decoded) return;
        for (const TimedOSCMessage& pair : decoded.value()) handler(pair.message, pair.timeTag, host, port);
    }

    void close() {
        // The notifier goes before the descriptor is closed, so it never watches a closed or
        // reused number.
        releaseNotifier(notifier);
        socket.reset();
        handler = nullptr;
    }
};

QString senderAddressText(const void* socketAddress) {
    const auto* address = static_cast<const sockaddr*>(socketAddress);
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        if (!inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, INET_ADDRSTRLEN)) {
            return {};
        }
        return QString::fromLatin1(text);
    }
    if (address->sa_family == AF_INET6) {
        if (!inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text)) {
            return {};
        }
        QString result = QString::fromLatin1(text);
        if (result.startsWith(QLatin1String("::ffff:"))) result.remove(0, 7);
        return result;
    }
    return {};
}

LenientOSCUDPServer::LenientOSCUDPServer(uint16_t port, EventQueue& callbackQueue, ReceiveHandler receiveHandler)
    : port_(port), callbackQueue_(callbackQueue), receiveHandler_(std::move(receiveHandler)) {}

LenientOSCUDPServer::~LenientOSCUDPServer() { stop(); }

std::error_code LenientOSCUDPServer::start() {
    // Also resets localPort_ to 0, which stays if boundPort() fails below.
    stop();
    // The options are set as a best effort; only creation and bind fail.
    auto socket = openSocket(AF_INET6, SocketType::udp);
    if (!socket) return {socket.error().code, std::generic_category()};
    const int fd = socket->get();
    (void)enableReuseAddress(fd);
    (void)enableDualStack(fd);
    if (const SocketStatus bound = bindToAnyAddress(fd, AF_INET6, port_); !bound)
        return {bound.error().code, std::generic_category()};
    if (const auto bound = boundPort(fd)) localPort_ = *bound;

    // Only the number is kept here; ownership of the descriptor moves to the receiver.
    socketFD_ = fd;
    auto receiver = std::make_shared<Receiver>();
    receiver->socket = std::move(socket).value();
    receiver->handler = receiveHandler_;
    // Waiting here keeps the captured `this` valid and means the notifier is installed when
    // start() returns. The notifier holds the receiver weakly, so it does not keep it alive, and
    // isValid() drops an activation that comes after close().
    callbackQueue_.postSync([this, receiver, fd] {
        receiver->notifier = watchSocket(callbackQueue_, fd, QSocketNotifier::Read, [weak = std::weak_ptr(receiver)] {
            if (auto self = weak.lock(); self && self->socket.isValid()) self->receiveDatagram();
        });
    });
    receiveSource_ = receiver;
    return {};
}

void LenientOSCUDPServer::stop() {
    if (receiveSource_) {
        // Moving the pointer out leaves receiveSource_ empty, so a second stop() only resets the
        // two numbers.
        std::shared_ptr<Receiver> receiver = std::move(receiveSource_);
        // Waits for a receive in progress; no handler call starts afterwards.
        callbackQueue_.postSync([receiver] { receiver->close(); });
    }
    socketFD_ = -1;
    localPort_ = 0;
}

}  // namespace tolvek::eos
