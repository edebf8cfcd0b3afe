#pragma once
// DNS service discovery for the program's owners: browse a service type,
// resolve a found service to its host, port and addresses, and register a
// service of our own. Built on an injectable ServiceDiscoveryBackend (the
// Avahi one unless a test gives another).
//
// Thread: each object is created, used and destroyed on one thread that runs
// a Qt event loop (the owner's); its handler runs there, never from inside a
// call of the object. After stop() (or destruction) the handler is not called
// again; the handler may call stop() or start() itself.
//
// Bounds: a browser keeps at most kMaxBrowsedServices services; replies with
// a name over kMaxServiceNameBytes or a type or domain over
// kMaxDomainNameBytes are dropped; a resolve keeps at most 16 addresses.

#include "platform/Result.h"
#include "platform/Scheduler.h"
#include "platform/ServiceDiscoveryBackend.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tolvek::dnssd {

// A service instance name is one DNS label: at most 63 bytes of UTF-8.
inline constexpr int kMaxServiceNameBytes = 63;
inline constexpr int kMaxDomainNameBytes = 255;
inline constexpr qsizetype kMaxBrowsedServices = 256;

struct ServiceInstance {
    QString name;    // "Stage Mac"
    QString type;    // "_qlab._tcp."
    QString domain;  // "local."

    // name "|" type "|" domain: "Stage Mac|_qlab._tcp.|local."
    QString identifier() const;
    friend bool operator==(const ServiceInstance&, const ServiceInstance&) = default;
};

struct BrowseEvent {
    enum class Kind { added, removed };
    Kind kind = Kind::added;
    ServiceInstance service;
    unsigned interfaceIndex = 0;
    // More events follow at once: owners that publish a list wait for the
    // event without it.
    bool moreComing = false;
};

struct ResolvedService {
    ServiceInstance service;
    QString hostName;  // as the daemon reports it ("stage-mac.local.")
    uint16_t port = 0;
    unsigned interfaceIndex = 0;
    // The host's numeric addresses, IPv4 and IPv6 in the resolver's order;
    // empty when the host name did not resolve.
    QStringList addresses;
};

struct RegisteredService {
    // The name, type and domain the daemon registered; the name differs from
    // the one asked for after the daemon renamed the service for a conflict.
    ServiceInstance service;
    uint16_t port = 0;
};

// Browses one service type. Each reply of the daemon becomes one event, one
// per interface a service appears or disappears on; a removal is reported
// only for a service and interface that were reported added. Adds beyond
// kMaxBrowsedServices services are dropped (counted).
class ServiceBrowser {
public:
    using EventHandler = std::function<void(const BrowseEvent&)>;
    // A browse that failed after it started (the daemon went away); the
    // browser has stopped.
    using ErrorHandler = std::function<void(const DnsSdError&)>;

    explicit ServiceBrowser(ServiceDiscoveryBackend& backend = ServiceDiscoveryBackend::system());
    ~ServiceBrowser();
    ServiceBrowser(const ServiceBrowser&) = delete;
    ServiceBrowser& operator=(const ServiceBrowser&) = delete;

    // Stops a running browse, then browses `type` in `domain` (empty: the
    // default domains) on the interface (0: all). Fails with the backend's
    // error (nothing runs then).
    Status<DnsSdError> start(const QString& type, const QString& domain, unsigned interfaceIndex, EventHandler onEvent,
                             ErrorHandler onError = {});
    void stop();
    bool isRunning() const { return operation_ != nullptr; }

    // The services currently seen (on at least one interface), in the order
    // first seen.
    QList<ServiceInstance> services() const;
    quint64 droppedCount() const { return dropped_; }

private:
    void handle(const ServiceDiscoveryBackend::BrowseReply& reply);

    struct Seen {
        ServiceInstance service;
        QList<unsigned> interfaces;
    };
    ServiceDiscoveryBackend& backend_;
    ServiceDiscoveryBackend::OperationPtr operation_;
    EventHandler onEvent_;
    ErrorHandler onError_;
    QList<Seen> seen_;
    quint64 dropped_ = 0;
};

// Resolves one service to its host name, port and addresses, within a time
// limit: exactly one outcome per start(), unless stopped first. The host's
// addresses come from getaddrinfo (through the backend) once the daemon has
// named the host; the time limit covers both steps.
class ServiceResolver {
public:
    using Handler = std::function<void(const Result<ResolvedService, DnsSdError>&)>;

    ServiceResolver(ServiceDiscoveryBackend& backend, Scheduler& scheduler);
    explicit ServiceResolver(ServiceDiscoveryBackend& backend = ServiceDiscoveryBackend::system());
    ~ServiceResolver();
    ServiceResolver(const ServiceResolver&) = delete;
    ServiceResolver& operator=(const ServiceResolver&) = delete;

    // Stops a resolve in progress, then resolves the service on the interface
    // (0: any). The outcome: the resolved service, the daemon's error
    // ("DNSServiceResolve"), or kErrorTimeout when `timeout` passes first.
    // Fails at once with the backend's error.
    Status<DnsSdError> start(const ServiceInstance& service, unsigned interfaceIndex, std::chrono::milliseconds timeout,
                             Handler onOutcome);
    void stop();
    bool isRunning() const { return running_; }

private:
    void finish(const Result<ResolvedService, DnsSdError>& outcome);

    ServiceDiscoveryBackend& backend_;
    Scheduler& scheduler_;
    QObject context_;  // the timer's context, on the owning thread
    ScheduledTask timeout_;
    ServiceDiscoveryBackend::OperationPtr resolve_;
    ServiceDiscoveryBackend::OperationPtr lookup_;
    ResolvedService pending_;
    Handler onOutcome_;
    bool running_ = false;
};

// Registers one service while it lives. The handler gets each outcome the
// daemon reports: the registration, or an error after which the registration
// has stopped. A name another service holds is renamed the way Avahi renames
// ("Tolvek" → "Tolvek #2" → "Tolvek #3"), at most kMaxRenames times, whether
// the daemon refuses the name at once or reports the conflict later; the
// handler then sees the new name.
inline constexpr int kMaxRenames = 32;

// Avahi's alternative for a service name: " #2" appended, or the number after
// an existing " #" raised by one; the base is cut (on a character boundary)
// so the result stays within kMaxServiceNameBytes.
QString alternativeServiceName(const QString& name);

class ServiceRegistration {
public:
    using Handler = std::function<void(const Result<RegisteredService, DnsSdError>&)>;

    explicit ServiceRegistration(ServiceDiscoveryBackend& backend = ServiceDiscoveryBackend::system());
    ~ServiceRegistration();
    ServiceRegistration(const ServiceRegistration&) = delete;
    ServiceRegistration& operator=(const ServiceRegistration&) = delete;

    // Withdraws a running registration, then registers `name` (empty: the
    // host's name) of `type` in `domain` (empty: the default domain) on the
    // port, with no TXT record. Fails at once with kErrorBadParam for a name
    // over kMaxServiceNameBytes or an empty type, or with the backend's error
    // (kErrorNameConflict when no rename is left).
    Status<DnsSdError> start(const QString& name, const QString& type, const QString& domain, uint16_t port,
                             Handler onOutcome);
    // Withdraws the service.
    void stop();
    bool isRunning() const { return operation_ != nullptr; }
    // The last registration the daemon confirmed; none before and after.
    const std::optional<RegisteredService>& registered() const { return registered_; }

private:
    Status<DnsSdError> registerNextName();
    void handle(const ServiceDiscoveryBackend::RegisterReply& reply);

    ServiceDiscoveryBackend& backend_;
    ServiceDiscoveryBackend::OperationPtr operation_;
    Handler onOutcome_;
    QString name_, type_, domain_;
    uint16_t port_ = 0;
    int renames_ = 0;
    std::optional<RegisteredService> registered_;
};

}  // namespace tolvek::dnssd
