#pragma once
// Advertises the OSC control port by DNS-SD: service type "_tolvek._udp.",
// name "Tolvek", the default domains, no TXT record. Publishing again
// withdraws the old registration first. Outcomes are written as lines
// ("Bonjour: Published ...", "Bonjour: Failed to publish ..."); a failed
// registration is dropped and stays so until the next publish().
//
// Main thread only (the owner's, which runs the event loop the registration
// reports on).

#include "platform/ServiceDiscovery.h"
#include "remote/RemoteLog.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace tolvek::remote {

class TolvekBonjourService {
public:
    static constexpr char kServiceType[] = "_tolvek._udp.";
    static constexpr char kServiceName[] = "Tolvek";

    explicit TolvekBonjourService(dnssd::ServiceDiscoveryBackend& backend, RemoteLinePrinter printLine = {});
    ~TolvekBonjourService();
    TolvekBonjourService(const TolvekBonjourService&) = delete;
    TolvekBonjourService& operator=(const TolvekBonjourService&) = delete;

    const QString serviceType = QString::fromLatin1(kServiceType);

    void publish(uint16_t port);
    void stop();
    // A registration is running (published or being published).
    bool isPublishing() const { return registration_ && registration_->isRunning(); }
    uint16_t publishedPort() const { return port_; }

private:
    void handleOutcome(const Result<dnssd::RegisteredService, dnssd::DnsSdError>& outcome);

    dnssd::ServiceDiscoveryBackend& backend_;
    RemoteLinePrinter printLine_;
    std::unique_ptr<dnssd::ServiceRegistration> registration_;
    uint16_t port_ = 0;
};

}  // namespace tolvek::remote
