/*
 * Wraps the POSIX socket calls so that failures of set-up and sending come back as a SocketError
 * with the failed step and an errno value. Addresses and ports are in host byte order in
 * parameters and results, and are converted only where a system structure is filled or read.
 * openUdpSocket chains the smaller helpers: open, options, bind, then join. Functions that take a
 * plain int borrow the descriptor; FileDescriptor is what owns and closes it.
 */
#include "platform/Socket.h"

#include "platform/EventQueue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvek {
namespace {

// A code of 0 becomes EIO, so an error built here never carries the value that means success.
SocketError errorAt(SocketError::Step step, int code, QString option = {}) {
    return SocketError{step, code ? code : EIO, std::move(option)};
}

}  // namespace

// release() empties the source before reset() closes the descriptor held here, so two objects
// never own the same number.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void FileDescriptor::reset(int fd) {
    // Passing the descriptor already held keeps it open: with fd_ at 7, reset(7) closes nothing,
    // reset(9) closes 7 and holds 9, and reset() closes 7 and leaves -1.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

QString SocketError::systemText() const { return systemErrorText(code); }

QString systemErrorText(int errorNumber) {
    char buffer[256];
    // The GNU strerror_r returns the text's address, which may be a static string and not the
    // buffer, so the returned pointer is the one to read.
    return QString::fromLocal8Bit(strerror_r(errorNumber, buffer, sizeof buffer));
}

SocketResult<FileDescriptor> openSocket(int family, SocketType type, SocketBlocking blocking) {
    // Setting the flags as part of the type leaves no moment in which another thread could fork
    // and exec with the descriptor still inheritable.
    int kind = (type == SocketType::udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC;
    if (blocking == SocketBlocking::nonBlocking) kind |= SOCK_NONBLOCK;
    const int fd = ::socket(family, kind, type == SocketType::udp ? IPPROTO_UDP : IPPROTO_TCP);
    if (fd < 0) return Failure(errorAt(SocketError::Step::create, errno));
    return FileDescriptor(fd);
}

SocketStatus setSocketOption(int fd, int level, int name, int value, const char* optionName) {
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0)
        return Failure(errorAt(SocketError::Step::option, errno, QString::fromLatin1(optionName)));
    return Unit{};
}

SocketStatus enableReuseAddress(int fd) { return setSocketOption(fd, SOL_SOCKET, SO_REUSEADDR, 1, "SO_REUSEADDR"); }

SocketStatus enableBroadcast(int fd) { return setSocketOption(fd, SOL_SOCKET, SO_BROADCAST, 1, "SO_BROADCAST"); }

SocketStatus enableDualStack(int fd) { return setSocketOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0, "IPV6_V6ONLY"); }

// Each step runs only while the status is still a success, so the first failure is what the caller
// gets. With the default options a silent peer is given up after about 60 seconds: 30 idle, then 3
// probes 10 seconds apart.
SocketStatus enableKeepalive(int fd, const TcpKeepaliveOptions& keepalive) {
    SocketStatus status = setSocketOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE");
    if (status) status = setSocketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, keepalive.idleSeconds, "TCP_KEEPIDLE");
    if (status) status = setSocketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, keepalive.intervalSeconds, "TCP_KEEPINTVL");
    if (status) status = setSocketOption(fd, IPPROTO_TCP, TCP_KEEPCNT, keepalive.probeCount, "TCP_KEEPCNT");
    return status;
}

SocketStatus joinIPv4MulticastGroup(int fd, uint32_t group) {
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = htonl(group);
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
        return Failure(errorAt(SocketError::Step::membership, errno));
    return Unit{};
}

// The interface is chosen by its local address, not by an index; an address of 0 is INADDR_ANY and
// acts like the overload above.
SocketStatus joinIPv4MulticastGroup(int fd, uint32_t group, uint32_t interfaceAddress) {
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = htonl(group);
    membership.imr_interface.s_addr = htonl(interfaceAddress);
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
        return Failure(errorAt(SocketError::Step::membership, errno));
    return Unit{};
}

SocketStatus setReceiveAllMulticast(int fd, bool on) {
    return setSocketOption(fd, IPPROTO_IP, IP_MULTICAST_ALL, on ? 1 : 0, "IP_MULTICAST_ALL");
}

std::optional<uint32_t> parseIPv4Address(QStringView text) {
    if (text.size() > INET_ADDRSTRLEN) return std::nullopt;
    const QByteArray latin = text.toLatin1();
    in_addr address{};
    if (inet_pton(AF_INET, latin.constData(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

QString ipv4AddressText(uint32_t address) {
    in_addr raw{};
    raw.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &raw, text, sizeof text)) return {};
    return QString::fromLatin1(text);
}

namespace {

sockaddr_in ipv4SocketAddress(uint32_t address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = htonl(address);
    result.sin_port = htons(port);
    return result;
}

}  // namespace

SocketStatus bindToIPv4Address(int fd, uint32_t address, uint16_t port) {
    const sockaddr_in local = ipv4SocketAddress(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return Failure(errorAt(SocketError::Step::bind, errno));
    return Unit{};
}

SocketResult<uint32_t> localIPv4AddressToward(const IPv4Endpoint& target) {
    auto socket = openSocket(AF_INET, SocketType::udp);
    if (!socket) return Failure(socket.error());
    const sockaddr_in remote = ipv4SocketAddress(target.address, target.port);
    // On a UDP socket connect() only records the peer; in doing so the kernel picks the route and
    // the source address, which getsockname() then reads.
    if (::connect(socket->get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)
        return Failure(errorAt(SocketError::Step::connect, errno));
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket->get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return Failure(errorAt(SocketError::Step::localAddress, errno));
    return ntohl(local.sin_addr.s_addr);
}

SocketStatus sendDatagramTo(int fd, QByteArrayView bytes, const IPv4Endpoint& destination) {
    const sockaddr_in remote = ipv4SocketAddress(destination.address, destination.port);
    // MSG_DONTWAIT covers descriptors opened as blocking too: a full send buffer fails with EAGAIN
    // instead of waiting. A datagram is taken whole or not at all, so the count sent needs no
    // check.
    const ssize_t sent = ::sendto(fd, bytes.data(), static_cast<size_t>(bytes.size()), MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    if (sent < 0) return Failure(errorAt(SocketError::Step::send, errno));
    return Unit{};
}

std::optional<ReceivedDatagram> receiveIPv4Datagram(int fd, char* buffer, qsizetype capacity) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const ssize_t received = ::recvfrom(fd, buffer, static_cast<size_t>(capacity), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&from), &length);
    // Zero is a valid result here, an empty datagram, so only negative values mean that nothing
    // was received.
    if (received < 0) return std::nullopt;
    ReceivedDatagram datagram;
    datagram.size = static_cast<qsizetype>(received);
    // For a sender of another family the endpoint keeps its defaults, address 0 and port 0.
    if (from.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from);
        datagram.sender = {ntohl(v4->sin_addr.s_addr), ntohs(v4->sin_port)};
    }
    return datagram;
}

// Any family other than AF_INET6 is bound as IPv4.
SocketStatus bindToAnyAddress(int fd, int family, uint16_t port) {
    int result = -1;
    if (family == AF_INET6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (result != 0) return Failure(errorAt(SocketError::Step::bind, errno));
    return Unit{};
}

// After a bind to port 0 this tells which port the kernel chose.
SocketResult<uint16_t> boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return Failure(errorAt(SocketError::Step::localAddress, errno));
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    // getsockname() succeeded on this path, so errno says nothing about it and the code is given
    // explicitly.
    return Failure(errorAt(SocketError::Step::localAddress, EAFNOSUPPORT));
}

// The order matters: address reuse and IPV6_V6ONLY must be set before bind() to affect it, and
// IP_MULTICAST_ALL goes off before the socket can start to queue other groups' datagrams. An
// option that does not fit the family, such as dualStack with AF_INET, is skipped without an
// error.
SocketResult<FileDescriptor> openUdpSocket(const UdpSocketOptions& options) {
    auto socket = openSocket(options.family, SocketType::udp);
    if (!socket) return socket;
    const int fd = socket->get();
    SocketStatus status = Unit{};
    if (status && options.reuseAddress) status = enableReuseAddress(fd);
    if (status && options.broadcast) status = enableBroadcast(fd);
    if (status && options.dualStack && options.family == AF_INET6) status = enableDualStack(fd);
    if (status && !options.receiveAllMulticast && options.family == AF_INET) status = setReceiveAllMulticast(fd, false);
    if (status) status = bindToAnyAddress(fd, options.family, options.port);
    if (status && options.ipv4MulticastGroup) status = joinIPv4MulticastGroup(fd, *options.ipv4MulticastGroup);
    // Returning here destroys the local result, and its FileDescriptor closes the socket.
    if (!status) return Failure(status.error());
    return socket;
}

QSocketNotifier* watchSocket(EventQueue& queue, int fd, QSocketNotifier::Type type, std::function<void()> onActivated) {
    auto* notifier = new QSocketNotifier(fd, type, queue.context());
    // The notifier is also the connection's context object, so the callback and what it captured
    // go away with it.
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [onActivated = std::move(onActivated)] { onActivated(); });
    notifier->setEnabled(true);
    return notifier;
}

void releaseNotifier(QSocketNotifier*& notifier) {
    if (!notifier) return;
    // Deletion is deferred, so the notifier is disabled first; otherwise it could still fire after
    // the caller has closed the descriptor.
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

}  // namespace tolvek
