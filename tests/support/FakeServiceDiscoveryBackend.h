#pragma once
// A DNS-SD backend for unit tests: it records every operation started and
// lets the test deliver the daemon's replies. Like the Avahi backend it
// delivers nothing to an operation once that operation is destroyed, and a
// reply may destroy its own operation. Start failures are set per call. The
// records stay in place (deques) while replies start new operations.

#include "platform/ServiceDiscoveryBackend.h"

#include <functional>
#include <memory>
#include <optional>
#include <deque>

namespace tolvek::test {

class FakeServiceDiscoveryBackend final : public dnssd::ServiceDiscoveryBackend {
public:
    template <typename Reply>
    struct Started {
        QString name, type, domain, hostName;
        unsigned interfaceIndex = 0;
        uint16_t port = 0;
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
        std::function<void(const Reply&)> onReply;

        bool isAlive() const { return *alive; }
        // Delivers the reply when the operation still runs; false otherwise.
        bool reply(const Reply& value) const {
            if (!*alive || !onReply) return false;
            const auto callback = onReply;  // the reply may destroy the operation
            callback(value);
            return true;
        }
    };

    std::deque<Started<BrowseReply>> browses;
    std::deque<Started<ResolveReply>> resolves;
    std::deque<Started<RegisterReply>> registrations;
    std::deque<Started<AddressReply>> lookups;

    // The error code the next call of that kind fails with (once).
    std::optional<int> failNextBrowse, failNextResolve, failNextRegister;

    Result<OperationPtr, dnssd::DnsSdError> browse(const QString& type, const QString& domain, unsigned interfaceIndex,
                                                   std::function<void(const BrowseReply&)> onReply) override {
        if (auto code = std::exchange(failNextBrowse, std::nullopt))
            return Failure(dnssd::DnsSdError{QStringLiteral("DNSServiceBrowse"), *code});
        browses.push_back({{}, type, domain, {}, interfaceIndex, 0, std::make_shared<bool>(true), std::move(onReply)});
        return OperationPtr(std::make_unique<Operation>(browses.back().alive));
    }

    Result<OperationPtr, dnssd::DnsSdError> resolve(const QString& name, const QString& type, const QString& domain,
                                                    unsigned interfaceIndex,
                                                    std::function<void(const ResolveReply&)> onReply) override {
        if (auto code = std::exchange(failNextResolve, std::nullopt))
            return Failure(dnssd::DnsSdError{QStringLiteral("DNSServiceResolve"), *code});
        resolves.push_back(
            {name, type, domain, {}, interfaceIndex, 0, std::make_shared<bool>(true), std::move(onReply)});
        return OperationPtr(std::make_unique<Operation>(resolves.back().alive));
    }

    Result<OperationPtr, dnssd::DnsSdError> registerService(
        const QString& name, const QString& type, const QString& domain, uint16_t port,
        std::function<void(const RegisterReply&)> onReply) override {
        if (auto code = std::exchange(failNextRegister, std::nullopt))
            return Failure(dnssd::DnsSdError{QStringLiteral("DNSServiceRegister"), *code});
        registrations.push_back({name, type, domain, {}, 0, port, std::make_shared<bool>(true), std::move(onReply)});
        return OperationPtr(std::make_unique<Operation>(registrations.back().alive));
    }

    OperationPtr lookUpAddresses(const QString& hostName, uint16_t port,
                                 std::function<void(const AddressReply&)> onReply) override {
        lookups.push_back({{}, {}, {}, hostName, 0, port, std::make_shared<bool>(true), std::move(onReply)});
        return std::make_unique<Operation>(lookups.back().alive);
    }

private:
    class Operation final : public dnssd::ServiceDiscoveryBackend::Operation {
    public:
        explicit Operation(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
        ~Operation() override { *alive_ = false; }

    private:
        std::shared_ptr<bool> alive_;
    };
};

}  // namespace tolvek::test
