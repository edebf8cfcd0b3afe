/*
 * Finds the local IPv4 address to announce, opens the gateway's UDP listeners, joins multicast
 * groups and sends datagrams. The address choice asks the routing table first, by connecting
 * toward probe targets, and scans the interface list when no probe gives a usable answer. Both
 * public openers go through openListener(), and the SLP one then adds its group through
 * joinMulticast(), which takes its candidates from localIPv4Addresses(). The interface function is
 * called anew for each scan; no list is kept between calls.
 */
#include "timecode/ETCResponseGWNetwork.h"

#include "timecode/ETCResponseGWSLPMessages.h"

#include <cerrno>
#include <cstring>

namespace tolvek {
namespace {

QString fdText(int fd) { return QString::number(fd); }

}  // namespace

bool isPrivateIPv4(const QString& text) {
    // Empty pieces are dropped and the last two pieces are not parsed, so this classifies a text
    // already known to be an address and does not validate one.
    const QStringList pieces = text.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() != 4) return false;
    bool firstOK = false, secondOK = false;
    const int first = pieces[0].toInt(&firstOK);
    const int second = pieces[1].toInt(&secondOK);
    if (!firstOK || !secondOK) return false;
    return first == 10 || (first == 192 && second == 168) || (first == 172 && second >= 16 && second <= 31);
}

std::optional<InterfaceChoice> chooseInterfaceIPv4(const QList<InterfaceAddress>& interfaces) {
    std::optional<QString> fallback;
    for (const InterfaceAddress& entry : interfaces) {
        if (!entry.isIPv4() || entry.isLoopback || entry.address.isEmpty()) continue;
        if (isPrivateIPv4(entry.address)) return InterfaceChoice{entry.address, true};
        if (!fallback) fallback = entry.address;
    }
    if (fallback) return InterfaceChoice{*fallback, false};
    return std::nullopt;
}

const QStringList& ETCResponseGWNetwork::defaultProbeTargets() {
    static const QStringList targets{QStringLiteral("10.255.255.255"), QStringLiteral("8.8.8.8"),
                                     QStringLiteral("1.1.1.1")};
    return targets;
}

// An empty function is replaced by interfaceAddresses, so interfaces_ can be called without a
// check. The log is kept by reference and must outlive this object.
ETCResponseGWNetwork::ETCResponseGWNetwork(const ETCResponseGWLog& log, InterfaceList interfaces)
    : log_(log), interfaces_(interfaces ? std::move(interfaces) : InterfaceList(interfaceAddresses)) {}

QString ETCResponseGWNetwork::errnoText(int errorNumber) {
    // strerror() just decides whether a description exists; the text in the result comes from
    // systemErrorText().
    const char* description = std::strerror(errorNumber);
    if (!description || !*description) return QStringLiteral("errno=%1").arg(errorNumber);
    return QStringLiteral("errno=%1 %2").arg(errorNumber).arg(systemErrorText(errorNumber));
}

QString ETCResponseGWNetwork::detectLocalIP(const std::optional<QString>& preferredTarget) const {
    QStringList targets;
    if (preferredTarget) targets.append(*preferredTarget);
    targets.append(defaultProbeTargets());
    for (const QString& target : targets) {
        const auto address = parseIPv4Address(target);
        // A preferred target that is not dotted IPv4 is skipped rather than fatal, and the default
        // targets still follow.
        if (!address) continue;
        const auto local = localIPv4AddressToward({*address, kProbePort});
        if (!local) continue;
        const QString text = ipv4AddressText(*local);
        if (text.startsWith(QLatin1String("127."))) continue;
        log_.debug(
            [&] { return QStringLiteral("detectLocalIP probe selected ") + text + QStringLiteral(" via ") + target; });
        return text;
    }
    // Reached when no target gave an address outside 127.x, for instance on a machine without a
    // matching route.
    if (const auto choice = chooseInterfaceIPv4(interfaces_())) {
        log_.debug([&] {
            return (choice->isPrivate ? QStringLiteral("detectLocalIP interface selected private IP ")
                                      : QStringLiteral("detectLocalIP interface fallback selected ")) +
                   choice->address;
        });
        return choice->address;
    }
    log_.debug(QStringLiteral("[ETCResponseGW] detectLocalIP fell back to loopback 127.0.0.1"));
    return QStringLiteral("127.0.0.1");
}

QStringList ETCResponseGWNetwork::localIPv4Addresses() const {
    QStringList addresses;
    for (const InterfaceAddress& entry : interfaces_()) {
        // Stricter than chooseInterfaceIPv4(), which also accepts interfaces that are down: this
        // list feeds the multicast joins.
        if (!entry.isIPv4() || !entry.isUp || entry.isLoopback || entry.address.isEmpty()) continue;
        if (entry.address.startsWith(QLatin1String("127.")) || addresses.contains(entry.address)) continue;
        addresses.append(entry.address);
    }
    return addresses;
}

FileDescriptor ETCResponseGWNetwork::openListener(uint16_t port, const QString& logName) const {
    UdpSocketOptions options;
    options.port = port;
    options.reuseAddress = true;
    options.receiveAllMulticast = false;
    auto socket = openUdpSocket(options);
    if (socket) return std::move(socket.value());
    const SocketError& error = socket.error();
    log_.debug([&] {
        QString step;
        switch (error.step) {
            case SocketError::Step::create:
                step = QStringLiteral(" socket() failed ");
                break;
            case SocketError::Step::bind:
                step = QStringLiteral(" bind failed ");
                break;
            // Steps other than create and bind are reported as a failed setsockopt(), with
            // error.option naming the option.
            default:
                step = QStringLiteral(" setsockopt(") + error.option + QStringLiteral(") failed ");
                break;
        }
        return logName + step + errnoText(error.code);
    });
    return {};
}

FileDescriptor ETCResponseGWNetwork::openUDPListenerSocket(uint16_t port) const {
    FileDescriptor socket = openListener(port, QStringLiteral("openUDPListenerSocket port=%1").arg(port));
    if (socket)
        log_.debug(
            [&] { return QStringLiteral("openUDPListenerSocket success fd=%1 port=%2").arg(socket.get()).arg(port); });
    return socket;
}

FileDescriptor ETCResponseGWNetwork::openSLPListenerSocket() const {
    FileDescriptor socket = openListener(slp::kPort, QStringLiteral("openSLPListenerSocket"));
    // openListener() has logged the reason already, so the invalid descriptor is passed on without
    // a second line.
    if (!socket) return socket;
    const auto group = parseIPv4Address(QString::fromLatin1(slp::kMulticastGroup));
    if (!group) {
        log_.debug(QStringLiteral("[ETCResponseGW] openSLPListenerSocket parse multicast group failed"));
        return {};
    }
    // Without the group the socket would miss multicast requests, so a failed join gives up the
    // whole listener: the local descriptor closes on return and the caller gets an invalid one.
    if (!joinMulticast(socket.get(), *group, std::nullopt)) {
        log_.debug(QStringLiteral("openSLPListenerSocket IP_ADD_MEMBERSHIP failed group=") +
                   QLatin1String(slp::kMulticastGroup));
        return {};
    }
    log_.debug([&] { return QStringLiteral("openSLPListenerSocket success fd=") + fdText(socket.get()); });
    return socket;
}

bool ETCResponseGWNetwork::joinMulticast(int fd, uint32_t group, const std::optional<QString>& preferredLocal) const {
    QStringList candidates;
    // The preferred address is requested first and need not be one of the listed local addresses;
    // the check below keeps it from being requested twice.
    if (preferredLocal && parseIPv4Address(*preferredLocal)) candidates.append(*preferredLocal);
    for (const QString& address : localIPv4Addresses()) {
        if (!candidates.contains(address)) candidates.append(address);
    }
    const QString groupText = ipv4AddressText(group);
    const auto outcome = [&](const SocketStatus& status, const QString& interfaceText) {
        if (status) {
            log_.debug([&] {
                return QStringLiteral("joinMulticast success fd=%1 group=%2 iface=%3")
                    .arg(fd)
                    .arg(groupText, interfaceText);
            });
            return true;
        }
        // The kernel answers EADDRINUSE when this socket is already in the group on that
        // interface. That is the wanted state, so it counts as success.
        if (status.error().code == EADDRINUSE) {
            log_.debug([&] {
                return QStringLiteral("joinMulticast already joined fd=%1 group=%2 iface=%3")
                    .arg(fd)
                    .arg(groupText, interfaceText);
            });
            return true;
        }
        log_.debug([&] {
            return QStringLiteral("joinMulticast failed fd=%1 group=%2 iface=%3 ")
                       .arg(fd)
                       .arg(groupText, interfaceText) +
                   errnoText(status.error().code);
        });
        return false;
    };
    bool joined = false;
    for (const QString& candidate : candidates) {
        const auto address = parseIPv4Address(candidate);
        if (!address) continue;
        if (outcome(joinIPv4MulticastGroup(fd, group, *address), candidate)) joined = true;
    }
    // Runs even when a candidate has joined: here the system picks the interface, and if that one
    // was joined above, outcome() reports it as already joined. A failure leaves the earlier
    // result standing, so one joined candidate out of three still gives true.
    if (outcome(joinIPv4MulticastGroup(fd, group), QStringLiteral("INADDR_ANY"))) return true;
    return joined;
}

void ETCResponseGWNetwork::sendDatagram(int fd, QByteArrayView bytes, const QString& destination, uint16_t port) const {
    const auto address = parseIPv4Address(destination);
    if (!address) return;
    const SocketStatus sent = sendDatagramTo(fd, bytes, {*address, port});
    if (!sent) {
        log_.debug([&] {
            return QStringLiteral("sendDatagram failed fd=%1 destination=%2:%3 ").arg(fd).arg(destination).arg(port) +
                   errnoText(sent.error().code);
        });
    }
}

void ETCResponseGWNetwork::sendEphemeral(const std::optional<QString>& localAddress, QByteArrayView bytes,
                                         const QString& destination, uint16_t port) const {
    auto socket = openSocket(AF_INET, SocketType::udp);
    if (!socket) {
        log_.debug([&] { return QStringLiteral("sendEphemeral socket() failed ") + errnoText(socket.error().code); });
        return;
    }
    if (localAddress) {
        // Port 0 lets the system choose a free port; the bind is there to fix the source address.
        // Its result is dropped because an unbound socket can still send, with the source address
        // taken from the route.
        if (const auto local = parseIPv4Address(*localAddress)) (void)bindToIPv4Address(socket->get(), *local, 0);
    }
    // The socket closes when this function returns, so an answer sent back to its port finds no
    // reader.
    sendDatagram(socket->get(), bytes, destination, port);
}

}  // namespace tolvek
