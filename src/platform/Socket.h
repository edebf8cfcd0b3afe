#pragma once
// BSD sockets for the endpoints that need raw errno values or socket options
// (the Eos link, discovery, the timecode receivers, the SNTP client, one-shot
// OSC datagrams): an owning descriptor, creation, the options this program
// sets, binding to the any-address, multicast membership and the notifier that
// watches a socket on an EventQueue. Endpoints that need none of that use Qt's
// sockets.
//
// No helper sets SO_REUSEPORT: a listener that must report "port in use" gets
// EADDRINUSE from bind(), and a shared port (SO_REUSEADDR) still hands every
// broadcast and multicast datagram to each socket on it.
//
// The functions hold no state and are safe on any thread; a descriptor belongs
// to one owner at a time.

#include "platform/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSocketNotifier>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>

#include <sys/socket.h>

namespace tolvek {

class EventQueue;

// Owns one file descriptor and closes it when destroyed or reset. Move-only.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool isValid() const { return fd_ >= 0; }
    explicit operator bool() const { return isValid(); }

    // Gives up ownership without closing; the descriptor, or -1.
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held (if any) and takes `fd`.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// The failure of one step of setting a socket up, with the system's errno.
struct SocketError {
    enum class Step { create, option, bind, localAddress, membership, connect, send };

    Step step = Step::create;
    int code = 0;    // the errno value
    QString option;  // Step::option: the option's name ("SO_REUSEADDR")

    // The system's text for `code` ("Address already in use").
    QString systemText() const;
    friend bool operator==(const SocketError&, const SocketError&) = default;
};

template <typename T>
using SocketResult = Result<T, SocketError>;
using SocketStatus = Status<SocketError>;

// The system's text for an errno value (strerror).
QString systemErrorText(int errorNumber);

// IPv4 addresses are passed in host byte order.
//
// The address of a dotted IPv4 text as inet_pton reads it (four decimal
// numbers joined by "."); nothing for anything else, host names included.
std::optional<uint32_t> parseIPv4Address(QStringView text);
// The dotted text of an address (inet_ntop).
QString ipv4AddressText(uint32_t address);

// An IPv4 address and port.
struct IPv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;

    QString addressText() const { return ipv4AddressText(address); }
    friend bool operator==(const IPv4Endpoint&, const IPv4Endpoint&) = default;
};

enum class SocketType { udp, tcp };
enum class SocketBlocking { nonBlocking, blocking };

// A close-on-exec UDP or TCP socket of the family (AF_INET or AF_INET6).
// Fails with Step::create.
SocketResult<FileDescriptor> openSocket(int family, SocketType type,
                                        SocketBlocking blocking = SocketBlocking::nonBlocking);

// One integer option; fails with Step::option and `optionName`.
SocketStatus setSocketOption(int fd, int level, int name, int value, const char* optionName);

// SO_REUSEADDR on.
SocketStatus enableReuseAddress(int fd);
// SO_BROADCAST on.
SocketStatus enableBroadcast(int fd);
// IPV6_V6ONLY off on an IPv6 socket: IPv4 peers arrive as IPv4-mapped IPv6.
SocketStatus enableDualStack(int fd);

// TCP keepalive: SO_KEEPALIVE on, then TCP_KEEPIDLE, TCP_KEEPINTVL and
// TCP_KEEPCNT. Stops at the first option that fails.
struct TcpKeepaliveOptions {
    int idleSeconds = 30;
    int intervalSeconds = 10;
    int probeCount = 3;
};
SocketStatus enableKeepalive(int fd, const TcpKeepaliveOptions& keepalive);

// Joins the IPv4 multicast group (host byte order) on the interface the
// system picks (IP_ADD_MEMBERSHIP, INADDR_ANY). Fails with Step::membership.
SocketStatus joinIPv4MulticastGroup(int fd, uint32_t group);
// The same on the interface that has the given local address. Fails with
// Step::membership: EADDRINUSE when the socket is a member there already,
// ENOBUFS when the socket holds as many groups as the system allows
// (net.ipv4.igmp_max_memberships, 20 by default).
SocketStatus joinIPv4MulticastGroup(int fd, uint32_t group, uint32_t interfaceAddress);

// IP_MULTICAST_ALL. On (the system's default) a socket bound to the
// any-address receives the datagrams of every group that any socket of the
// host joined on its port; off, only those of the groups it joined itself.
SocketStatus setReceiveAllMulticast(int fd, bool on);

// Binds to the family's any-address (INADDR_ANY or in6addr_any) and the port
// (0: an ephemeral one). Fails with Step::bind (EADDRINUSE when the port is
// taken by a socket that does not share it).
SocketStatus bindToAnyAddress(int fd, int family, uint16_t port);

// Binds an IPv4 socket to one local address and the port (0: an ephemeral
// one). Fails with Step::bind.
SocketStatus bindToIPv4Address(int fd, uint32_t address, uint16_t port);

// The port the socket is bound to. Fails with Step::localAddress.
SocketResult<uint16_t> boundPort(int fd);

// The local IPv4 address the system sends from toward the target: connects a
// temporary UDP socket (which sends nothing) and reads its address back.
// Fails with Step::create, Step::connect (ENETUNREACH without a route) or
// Step::localAddress.
SocketResult<uint32_t> localIPv4AddressToward(const IPv4Endpoint& target);

// Sends one datagram without blocking. Fails with Step::send.
SocketStatus sendDatagramTo(int fd, QByteArrayView bytes, const IPv4Endpoint& destination);

// One datagram taken from an IPv4 socket without blocking: its length (cut
// to the buffer's capacity) and its sender. Nothing when none is waiting or
// the receive fails.
struct ReceivedDatagram {
    qsizetype size = 0;
    IPv4Endpoint sender;
};
std::optional<ReceivedDatagram> receiveIPv4Datagram(int fd, char* buffer, qsizetype capacity);

// A receiving UDP socket in one call: non-blocking, the options asked for,
// bound to the any-address and the port, joined to the group when one is
// given. Nothing stays open on a failure; the error names the failed step.
struct UdpSocketOptions {
    int family = AF_INET;  // AF_INET6 with dualStack receives IPv4 too
    uint16_t port = 0;
    bool reuseAddress = false;  // SO_REUSEADDR
    bool broadcast = false;     // SO_BROADCAST
    bool dualStack = false;     // AF_INET6 only: IPV6_V6ONLY off
    std::optional<uint32_t> ipv4MulticastGroup;
    bool receiveAllMulticast = true;  // false: IP_MULTICAST_ALL off (AF_INET only)
};
SocketResult<FileDescriptor> openUdpSocket(const UdpSocketOptions& options);

// A notifier for the descriptor on the queue's thread, parented to the
// queue's context and enabled; `onActivated` runs there each time it fires.
// Call on the queue; the descriptor stays owned by the caller and must stay
// open until the notifier is released.
QSocketNotifier* watchSocket(EventQueue& queue, int fd, QSocketNotifier::Type type, std::function<void()> onActivated);

// Disables the notifier and deletes it once control returns to the event loop
// (safe from inside its own signal), then sets the pointer to null. On the
// notifier's thread; nothing for null.
void releaseNotifier(QSocketNotifier*& notifier);

}  // namespace tolvek
