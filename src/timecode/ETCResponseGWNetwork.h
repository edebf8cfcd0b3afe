#pragma once
// The socket operations of the emulated ETC Response gateway: the local IPv4
// address it announces, its UDP listeners (the SLP listener on 427 with the
// SLP multicast group), multicast membership on every usable interface, and
// sending from a given or a temporary socket. Every failure ends in a debug
// line with the errno text and an empty or false result.
//
// Listeners set SO_REUSEADDR but never SO_REUSEPORT (Linux would split
// unicast between sockets sharing a port), and IP_MULTICAST_ALL off, so a
// socket on the any-address hears only the groups it joined itself.
//
// Holds no state besides the log and the interface list it reads; used on
// the gateway's listener queue. The sockets it opens belong to the caller.

#include "platform/NetworkInterfaces.h"
#include "platform/Socket.h"
#include "timecode/ETCResponseGWLog.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tolvek {

// 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16: the text split at "." (empty
// pieces dropped) must have four pieces, the first two decimal integers.
bool isPrivateIPv4(const QString& text);

// The interface-scan step of the local address choice: the first IPv4
// address of a non-loopback interface (up or not) in a private range, else the
// first other one; nothing without either.
struct InterfaceChoice {
    QString address;
    bool isPrivate = false;
};
std::optional<InterfaceChoice> chooseInterfaceIPv4(const QList<InterfaceAddress>& interfaces);

class ETCResponseGWNetwork {
public:
    using InterfaceList = std::function<QList<InterfaceAddress>()>;

    // The probe targets tried after the caller's own, in order.
    static const QStringList& defaultProbeTargets();
    static constexpr uint16_t kProbePort = 9;

    explicit ETCResponseGWNetwork(const ETCResponseGWLog& log, InterfaceList interfaces = interfaceAddresses);

    // The local IPv4 address toward the preferred target (the route's source
    // address), else toward the default targets, else the interface scan,
    // else "127.0.0.1". Probes only connect a UDP socket: nothing is sent.
    QString detectLocalIP(const std::optional<QString>& preferredTarget = std::nullopt) const;

    // The IPv4 addresses of the interfaces that are up and not loopback, in
    // the system's order, without 127.x and repeats.
    QStringList localIPv4Addresses() const;

    // A bound, non-blocking UDP socket on the any-address and the port;
    // invalid on failure.
    FileDescriptor openUDPListenerSocket(uint16_t port) const;
    // The UDP 427 socket, a member of 239.255.255.253; invalid on failure
    // (EACCES without CAP_NET_BIND_SERVICE).
    FileDescriptor openSLPListenerSocket() const;

    // Membership of the group on the preferred local address (when valid) and
    // every other local address, then on the any-address. True when at least
    // one request succeeded or was in place already.
    bool joinMulticast(int fd, uint32_t group, const std::optional<QString>& preferredLocal) const;

    // One datagram; nothing (and no line) for a destination that is not dotted
    // IPv4, a line for a failed send.
    void sendDatagram(int fd, QByteArrayView bytes, const QString& destination, uint16_t port) const;
    // The same from a temporary socket, bound to the local address when one
    // is given and valid (a bind failure is ignored), closed afterwards.
    void sendEphemeral(const std::optional<QString>& localAddress, QByteArrayView bytes, const QString& destination,
                       uint16_t port) const;

    // "errno=" + number + " " + the system's text, or the number alone.
    static QString errnoText(int errorNumber);

private:
    FileDescriptor openListener(uint16_t port, const QString& logName) const;

    const ETCResponseGWLog& log_;
    InterfaceList interfaces_;
};

}  // namespace tolvek
