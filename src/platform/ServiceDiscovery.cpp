/*
 * Keeps three small state machines, for browsing, resolving and registering, fed by replies from a
 * ServiceDiscoveryBackend. Each start() first calls stop(), then stores the backend's operation
 * handle and the owner's handlers; dropping that handle is what ends the work. The reply lambdas
 * capture this, so a handle must not outlive its object, which is why the destructors call stop().
 * A handler is copied to a local before it is called, because it may call stop() or start() and so
 * replace the member it was read from.
 */
#include "platform/ServiceDiscovery.h"

#include <algorithm>

namespace tolvek::dnssd {
namespace {

// Applied to the reply of whichever backend was injected, so the limit does not depend on that
// backend having one of its own.
constexpr qsizetype kMaxResolvedAddresses = 16;
// More interfaces than any host has; a service is kept on at most these.
constexpr qsizetype kMaxInterfacesPerService = 64;

// Lengths are counted in UTF-8 bytes, not in QString units: a name of 40 "é" has size() 40 but
// takes 80 bytes and is refused.
bool withinBounds(const ServiceDiscoveryBackend::BrowseReply& reply) {
    return reply.name.toUtf8().size() <= kMaxServiceNameBytes && reply.type.toUtf8().size() <= kMaxDomainNameBytes &&
           reply.domain.toUtf8().size() <= kMaxDomainNameBytes;
}

}  // namespace

QString ServiceInstance::identifier() const { return name + u'|' + type + u'|' + domain; }

// ---- ServiceBrowser

ServiceBrowser::ServiceBrowser(ServiceDiscoveryBackend& backend) : backend_(backend) {}

ServiceBrowser::~ServiceBrowser() { stop(); }

Status<DnsSdError> ServiceBrowser::start(const QString& type, const QString& domain, unsigned interfaceIndex,
                                         EventHandler onEvent, ErrorHandler onError) {
    // A failed start() therefore still ends the previous browse and leaves the browser empty.
    stop();
    auto operation = backend_.browse(type, domain, interfaceIndex,
                                     [this](const ServiceDiscoveryBackend::BrowseReply& reply) { handle(reply); });
    if (!operation) return Failure(operation.error());
    operation_ = std::move(operation).value();
    // The handlers are stored only once the backend has accepted the browse, so a failed start()
    // keeps none. A backend must not reply from inside browse(), since no handler is set at that
    // point.
    onEvent_ = std::move(onEvent);
    onError_ = std::move(onError);
    return Unit{};
}

// Forgets the services without reporting them as removed. dropped_ is kept, so the count runs over
// the browser's whole life and not per browse.
void ServiceBrowser::stop() {
    operation_.reset();
    onEvent_ = nullptr;
    onError_ = nullptr;
    seen_.clear();
}

QList<ServiceInstance> ServiceBrowser::services() const {
    QList<ServiceInstance> result;
    result.reserve(seen_.size());
    for (const Seen& seen : seen_) result.append(seen.service);
    return result;
}

void ServiceBrowser::handle(const ServiceDiscoveryBackend::BrowseReply& reply) {
    if (reply.errorCode != kNoError) {
        // stop() clears onError_, hence the copy first. The handler then finds the browser stopped
        // and empty and can start a new browse at once.
        const ErrorHandler onError = onError_;
        stop();
        if (onError) onError(DnsSdError{QStringLiteral("DNSServiceBrowse"), reply.errorCode});
        return;
    }
    if (!withinBounds(reply)) {
        ++dropped_;
        return;
    }
    BrowseEvent event;
    event.kind = reply.added ? BrowseEvent::Kind::added : BrowseEvent::Kind::removed;
    event.service = {reply.name, reply.type, reply.domain};
    event.interfaceIndex = reply.interfaceIndex;
    event.moreComing = reply.moreComing;

    // One entry stands for a service on all its interfaces. Added on 2 and then 3, it holds {2,
    // 3}; a removal on 2 leaves {3} and the service listed, and a removal on 3 erases the entry.
    // Each of these four replies is reported as an event.
    auto it = std::find_if(seen_.begin(), seen_.end(), [&](const Seen& seen) { return seen.service == event.service; });
    if (reply.added) {
        if (it == seen_.end()) {
            // The limit counts distinct services: with the table full, a listed service can still
            // gain an interface.
            if (seen_.size() >= kMaxBrowsedServices) {
                ++dropped_;
                return;
            }
            seen_.append({event.service, {reply.interfaceIndex}});
        } else if (it->interfaces.contains(reply.interfaceIndex)) {
            return;  // already reported on this interface
        } else if (it->interfaces.size() < kMaxInterfacesPerService) {
            it->interfaces.append(reply.interfaceIndex);
        } else {
            ++dropped_;
            return;
        }
    } else {
        // An add that was dropped left no trace in seen_, so its later removal ends here and
        // owners get no removal without a matching add.
        if (it == seen_.end() || !it->interfaces.contains(reply.interfaceIndex)) return;
        it->interfaces.removeOne(reply.interfaceIndex);
        if (it->interfaces.isEmpty()) seen_.erase(it);
    }
    if (const EventHandler onEvent = onEvent_) onEvent(event);
}

// ---- ServiceResolver

ServiceResolver::ServiceResolver(ServiceDiscoveryBackend& backend, Scheduler& scheduler)
    : backend_(backend), scheduler_(scheduler) {}

ServiceResolver::ServiceResolver(ServiceDiscoveryBackend& backend) : ServiceResolver(backend, Scheduler::system()) {}

ServiceResolver::~ServiceResolver() { stop(); }

Status<DnsSdError> ServiceResolver::start(const ServiceInstance& service, unsigned interfaceIndex,
                                          std::chrono::milliseconds timeout, Handler onOutcome) {
    stop();
    auto operation = backend_.resolve(
        service.name, service.type, service.domain, interfaceIndex,
        [this](const ServiceDiscoveryBackend::ResolveReply& reply) {
            // A set lookup_ means that an answer was already taken and its address look-up has
            // begun.
            if (!running_ || lookup_) return;
            if (reply.errorCode != kNoError) {
                finish(Failure(DnsSdError{QStringLiteral("DNSServiceResolve"), reply.errorCode}));
                return;
            }
            // The first answer is the one used; the daemon's later ones
            // (the same service again) are not needed.
            resolve_.reset();
            pending_.hostName = reply.hostTarget;
            pending_.port = reply.port;
            pending_.interfaceIndex = reply.interfaceIndex;
            // Without a host name there is nothing to look up; the outcome is still a success,
            // with an empty address list.
            if (pending_.hostName.isEmpty()) {
                finish(pending_);
                return;
            }
            lookup_ = backend_.lookUpAddresses(
                pending_.hostName, pending_.port, [this](const ServiceDiscoveryBackend::AddressReply& addresses) {
                    if (!running_) return;
                    // The look-up's error code is not passed on: a host that did not resolve gives
                    // a successful outcome without addresses.
                    pending_.addresses = addresses.addresses.mid(0, kMaxResolvedAddresses);
                    finish(pending_);
                });
        });
    if (!operation) return Failure(operation.error());
    resolve_ = std::move(operation).value();
    pending_ = ResolvedService{};
    pending_.service = service;
    onOutcome_ = std::move(onOutcome);
    running_ = true;
    // The timer runs on through the address look-up, so a slow look-up also ends in kErrorTimeout
    // under the name DNSServiceResolve.
    timeout_ = scheduler_.schedule(&context_, timeout, [this] {
        if (running_) finish(Failure(DnsSdError{QStringLiteral("DNSServiceResolve"), kErrorTimeout}));
    });
    return Unit{};
}

void ServiceResolver::stop() {
    running_ = false;
    timeout_.cancel();
    resolve_.reset();
    lookup_.reset();
    onOutcome_ = nullptr;
}

// Stopping before the call cancels the timer and both operations, so no second outcome can follow,
// and lets the handler start the next resolve.
void ServiceResolver::finish(const Result<ResolvedService, DnsSdError>& outcome) {
    const Handler onOutcome = onOutcome_;
    stop();
    if (onOutcome) onOutcome(outcome);
}

// ---- ServiceRegistration

ServiceRegistration::ServiceRegistration(ServiceDiscoveryBackend& backend) : backend_(backend) {}

ServiceRegistration::~ServiceRegistration() { stop(); }

Status<DnsSdError> ServiceRegistration::start(const QString& name, const QString& type, const QString& domain,
                                              uint16_t port, Handler onOutcome) {
    stop();
    const DnsSdError badParam{QStringLiteral("DNSServiceRegister"), kErrorBadParam};
    if (name.toUtf8().size() > kMaxServiceNameBytes || type.isEmpty() || type.toUtf8().size() > kMaxDomainNameBytes ||
        domain.toUtf8().size() > kMaxDomainNameBytes)
        return Failure(badParam);
    name_ = name;
    type_ = type;
    domain_ = domain;
    port_ = port;
    renames_ = 0;
    const Status<DnsSdError> status = registerNextName();
    if (status) onOutcome_ = std::move(onOutcome);
    return status;
}

// Retries while the backend refuses the name at once. With kMaxRenames at 32 that is up to 33
// attempts, "Tolvek" and then "Tolvek #2" to "Tolvek #33". renames_ is shared with handle(), so
// immediate and later conflicts use up the same allowance. An empty name cannot be renamed, so its
// conflict is returned as it is.
Status<DnsSdError> ServiceRegistration::registerNextName() {
    for (;;) {
        auto operation =
            backend_.registerService(name_, type_, domain_, port_,
                                     [this](const ServiceDiscoveryBackend::RegisterReply& reply) { handle(reply); });
        if (operation) {
            operation_ = std::move(operation).value();
            return Unit{};
        }
        if (operation.error().code != kErrorNameConflict || name_.isEmpty() || renames_ >= kMaxRenames)
            return Failure(operation.error());
        name_ = alternativeServiceName(name_);
        ++renames_;
    }
}

void ServiceRegistration::stop() {
    operation_.reset();
    onOutcome_ = nullptr;
    registered_.reset();
}

void ServiceRegistration::handle(const ServiceDiscoveryBackend::RegisterReply& reply) {
    const Handler onOutcome = onOutcome_;
    if (reply.errorCode == kErrorNameConflict && !name_.isEmpty() && renames_ < kMaxRenames) {
        // The refused registration is withdrawn before the next name is tried, and an earlier
        // confirmation no longer holds. onOutcome_ stays set and receives the outcome for the new
        // name.
        operation_.reset();
        registered_.reset();
        name_ = alternativeServiceName(name_);
        ++renames_;
        if (registerNextName()) return;
        stop();
        if (onOutcome) onOutcome(Failure(DnsSdError{QStringLiteral("DNSServiceRegister"), kErrorNameConflict}));
        return;
    }
    if (reply.errorCode != kNoError) {
        stop();
        if (onOutcome) onOutcome(Failure(DnsSdError{QStringLiteral("DNSServiceRegister"), reply.errorCode}));
        return;
    }
    registered_ = RegisteredService{{reply.name, reply.type, reply.domain}, port_};
    // A copy, because the handler may call stop(), which resets registered_.
    const RegisteredService registered = *registered_;
    if (onOutcome) onOutcome(registered);
}

QString alternativeServiceName(const QString& name) {
    QString base = name;
    qint64 number = 2;
    const qsizetype mark = name.lastIndexOf(QLatin1String(" #"));
    if (mark >= 0) {
        bool ok = false;
        const QStringView digits = QStringView(name).mid(mark + 2);
        const qint64 current = digits.toLongLong(&ok);
        // Only a plain number from 1 to 999999998 is raised. "Tolvek #0", "Tolvek #+5" and "Tolvek
        // #999999999" keep their whole text and get " #2" appended.
        if (ok && current >= 1 && !digits.startsWith(u'+') && !digits.startsWith(u'-') && current < 999999999) {
            base = name.left(mark);
            number = current + 1;
        }
    }
    // " #2" takes 3 bytes and leaves 60 for the base, so a 63-letter ASCII name loses its last 3
    // letters; " #10" leaves 59.
    const QString suffix = QStringLiteral(" #%1").arg(number);
    const qsizetype room = kMaxServiceNameBytes - suffix.toUtf8().size();
    // Cut the base to the room left, never inside a character.
    while (base.toUtf8().size() > room) {
        base.chop(1);
        // A character outside the basic plane is two QChars. If chop(1) removed its second half,
        // the first half must go too, or the name would end in a lone surrogate.
        if (!base.isEmpty() && base.back().isHighSurrogate()) base.chop(1);
    }
    return base + suffix;
}

}  // namespace tolvek::dnssd
