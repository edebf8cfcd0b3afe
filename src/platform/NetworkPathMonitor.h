#pragma once
// The network path monitor: tells its owner whether the host has a usable
// network path, and which interfaces carry it, at start and on every change.
//
// The path is satisfied when any interface that is up and not loopback has an
// IPv4 address. The system monitor listens to rtnetlink (links and IPv4/IPv6
// addresses) and reads the interface list with getifaddrs on every change;
// where no netlink socket can be opened it polls every 2 s.
//
// Thread: start() and cancel() from the owner's thread, never from inside the
// handler; the handler runs on the monitor's own thread (owners hop to
// theirs). After cancel() returns the handler is not called again.
// Destroying a monitor cancels it.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tolvek {

struct NetworkPath {
    enum class Status { satisfied, unsatisfied };

    Status status = Status::unsatisfied;
    // Up, non-loopback interfaces that have an address, in the system's order.
    QStringList interfaceNames;
    bool supportsIPv4 = false;
    bool supportsIPv6 = false;
    // Satisfied and a name server is configured.
    bool supportsDNS = false;
    // Metered and low-data paths are not known on Linux; always false.
    bool isExpensive = false;
    bool isConstrained = false;

    bool isSatisfied() const { return status == Status::satisfied; }
    friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

// "satisfied", "unsatisfied".
QString toString(NetworkPath::Status status);

// One address entry of the system's interface list.
struct NetworkInterfaceEntry {
    QString name;
    bool isUp = false;
    bool isLoopback = false;
    int family = 0;  // AF_INET, AF_INET6, or 0 for an entry without an address
};

// The path of an interface list. Pure.
NetworkPath networkPathFrom(const QList<NetworkInterfaceEntry>& entries, bool hasNameServer);

class NetworkPathMonitor {
public:
    using UpdateHandler = std::function<void(const NetworkPath&)>;

    virtual ~NetworkPathMonitor() = default;

    // Starts watching: the handler gets the current path soon after, then
    // every path that differs from the last one reported. Only the first
    // call starts anything.
    virtual void start(UpdateHandler handler) = 0;
    virtual void cancel() = 0;

    // The system monitor; `label` names its thread.
    static std::unique_ptr<NetworkPathMonitor> createSystem(const QString& label);
};

}  // namespace tolvek
