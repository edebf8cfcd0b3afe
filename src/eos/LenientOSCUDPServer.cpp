#include "eos/LenientOSCUDPServer.h"

#include "eos/LenientOSCDecoder.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvek::eos {

// The read source: lives on the callback queue; its notifier is made and
// destroyed there. Closing it closes the socket.
struct LenientOSCUDPServer::Receiver : std::enable_shared_from_this<Receiver> {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    ReceiveHandler handler;

    void receiveDatagram() {
        QByteArray buffer(kReceiveBufferBytes, Qt::Uninitialized);
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), static_cast<size_t>(buffer.size()), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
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
        Result<TimedOSCMessages, LenientOSCTCPClientError> decoded = decodeDatagram(buffer);
        if (!decoded) return;
        for (const TimedOSCMessage& pair : decoded.value()) handler(pair.message, pair.timeTag, host, port);
    }

    void close() {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
            notifier = nullptr;
        }
        if (fd >= 0) ::close(fd);
        fd = -1;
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
    stop();
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    if (fd < 0) return {errno ? errno : ENOTSOCK, std::generic_category()};
    const int on = 1, off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port_);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno ? errno : EADDRINUSE;
        ::close(fd);
        return {error, std::generic_category()};
    }
    sockaddr_in6 bound{};
    socklen_t boundLength = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) localPort_ = ntohs(bound.sin6_port);

    socketFD_ = fd;
    auto receiver = std::make_shared<Receiver>();
    receiver->fd = fd;
    receiver->handler = receiveHandler_;
    callbackQueue_.postSync([this, receiver] {
        receiver->notifier = new QSocketNotifier(receiver->fd, QSocketNotifier::Read, callbackQueue_.context());
        QObject::connect(receiver->notifier, &QSocketNotifier::activated, receiver->notifier,
                         [weak = std::weak_ptr<Receiver>(receiver)] {
                             if (auto self = weak.lock(); self && self->fd >= 0) self->receiveDatagram();
                         });
    });
    receiveSource_ = receiver;
    return {};
}

void LenientOSCUDPServer::stop() {
    if (receiveSource_) {
        std::shared_ptr<Receiver> receiver = std::move(receiveSource_);
        // Waits for a receive in progress; no handler call starts afterwards.
        callbackQueue_.postSync([receiver] { receiver->close(); });
    }
    socketFD_ = -1;
    localPort_ = 0;
}

}  // namespace tolvek::eos
