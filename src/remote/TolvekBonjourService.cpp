/*
 * Keeps at most one registration: publishing replaces it, and its later result comes back through
 * handleOutcome, which reports it and stops a failed one.
 */
#include "remote/TolvekBonjourService.h"

namespace tolvek::remote {

TolvekBonjourService::TolvekBonjourService(dnssd::ServiceDiscoveryBackend& backend, RemoteLinePrinter printLine)
    : backend_(backend), printLine_(printLine ? std::move(printLine) : printLineToStandardOutput) {}

TolvekBonjourService::~TolvekBonjourService() = default;

void TolvekBonjourService::publish(uint16_t port) {
    stop();
    port_ = port;
    registration_ = std::make_unique<dnssd::ServiceRegistration>(backend_);
    // Printed before the start, so that this line precedes any outcome line.
    printLine_(QStringLiteral("Bonjour: Publishing %1 on port %2").arg(serviceType).arg(port));
    const auto started = registration_->start(QString::fromLatin1(kServiceName), serviceType, QString(), port,
                                              [this](const auto& outcome) { handleOutcome(outcome); });
    // Covers a start that fails at once; failures found later go to handleOutcome.
    if (!started) {
        printLine_(
            QStringLiteral("Bonjour: Failed to publish %1 - %2").arg(serviceType, started.error().description()));
        registration_.reset();
    }
}

void TolvekBonjourService::stop() {
    registration_.reset();
    port_ = 0;
}

void TolvekBonjourService::handleOutcome(const Result<dnssd::RegisteredService, dnssd::DnsSdError>& outcome) {
    if (outcome) {
        printLine_(QStringLiteral("Bonjour: Published %1 on port %2")
                       .arg(outcome.value().service.type)
                       .arg(outcome.value().port));
        return;
    }
    printLine_(QStringLiteral("Bonjour: Failed to publish %1 - %2").arg(serviceType, outcome.error().description()));
    // The registration has stopped by itself; it stays stopped until the next publish().
    registration_->stop();
}

}  // namespace tolvek::remote
