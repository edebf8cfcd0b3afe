#pragma once
// DNS service discovery (DNS-SD, "Bonjour") as raw operations: browse,
// resolve and register, plus the address look-up of a resolved host. The
// system backend is Avahi's dns_sd.h compatibility library; tests inject a
// fake (tests/support/FakeServiceDiscoveryBackend.h). The event logic that
// owners use (bounds, timeouts, one outcome per resolve) lives in
// platform/ServiceDiscovery.h on top of this interface.
//
// Thread: an operation is started, runs and is destroyed on one thread with a
// Qt event loop (its socket notifier lives there); its replies run on that
// thread, never from inside the call that started it. Destroying an operation
// stops it: no reply follows, also when it is destroyed from inside its own
// reply.

#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

namespace tolvek::dnssd {

// kDNSServiceErr_ values of dns_sd.h that the program names.
inline constexpr int kNoError = 0;
inline constexpr int kErrorUnknown = -65537;
inline constexpr int kErrorBadParam = -65540;
inline constexpr int kErrorNameConflict = -65548;
// No answer within the owner's time limit (the value other DNS-SD
// implementations give kDNSServiceErr_Timeout).
inline constexpr int kErrorTimeout = -65568;

// The failure of one DNS-SD call or operation.
struct DnsSdError {
    QString call;              // "DNSServiceBrowse", "DNSServiceResolve", "DNSServiceRegister", "getaddrinfo"
    int code = kErrorUnknown;  // a kDNSServiceErr_ value; for getaddrinfo an EAI_ value

    // "<call> failed: <code>"
    QString description() const;
    friend bool operator==(const DnsSdError&, const DnsSdError&) = default;
};

// The name of a kDNSServiceErr_ value ("NameConflict"), or the number as text.
QString errorCodeName(int code);

class ServiceDiscoveryBackend {
public:
    // A running operation; destroying it stops the operation.
    class Operation {
    public:
        virtual ~Operation() = default;
    };
    using OperationPtr = std::unique_ptr<Operation>;

    struct BrowseReply {
        int errorCode = kNoError;
        bool added = false;  // else removed
        bool moreComing = false;
        unsigned interfaceIndex = 0;
        QString name, type, domain;
    };
    struct ResolveReply {
        int errorCode = kNoError;
        unsigned interfaceIndex = 0;
        QString hostTarget;  // "stage-mac.local."
        uint16_t port = 0;
        QByteArray txtRecord;
    };
    struct RegisterReply {
        int errorCode = kNoError;
        // The name, type and domain registered (the name differs from the one
        // asked for when the daemon renamed the service after a conflict).
        QString name, type, domain;
    };
    struct AddressReply {
        int errorCode = 0;      // an EAI_ value, 0 on success
        QStringList addresses;  // numeric IPv4 and IPv6 text, in the resolver's order
    };

    virtual ~ServiceDiscoveryBackend() = default;

    // interfaceIndex 0: every interface. An empty domain: the default domains.
    virtual Result<OperationPtr, DnsSdError> browse(const QString& type, const QString& domain, unsigned interfaceIndex,
                                                    std::function<void(const BrowseReply&)> onReply) = 0;
    virtual Result<OperationPtr, DnsSdError> resolve(const QString& name, const QString& type, const QString& domain,
                                                     unsigned interfaceIndex,
                                                     std::function<void(const ResolveReply&)> onReply) = 0;
    // An empty name lets the daemon use the host's name. The daemon renames
    // the service after a name conflict and replies with the new name.
    virtual Result<OperationPtr, DnsSdError> registerService(const QString& name, const QString& type,
                                                             const QString& domain, uint16_t port,
                                                             std::function<void(const RegisterReply&)> onReply) = 0;
    // The host's addresses (getaddrinfo off the calling thread, so a slow
    // resolver never blocks it); exactly one reply unless destroyed first.
    virtual OperationPtr lookUpAddresses(const QString& hostName, uint16_t port,
                                         std::function<void(const AddressReply&)> onReply) = 0;

    // The Avahi backend (sets AVAHI_COMPAT_NOWARN=1 at its first use so the
    // library does not warn that it is a compatibility layer).
    static ServiceDiscoveryBackend& system();
};

}  // namespace tolvek::dnssd
