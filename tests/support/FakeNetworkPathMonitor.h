#pragma once
// A network path monitor for tests: reports nothing until the test pushes a
// path, then calls the handler on the pushing thread.

#include "platform/NetworkPathMonitor.h"

#include <memory>

namespace tolvek::test {

class FakeNetworkPathMonitor final : public NetworkPathMonitor {
public:
    void start(UpdateHandler handler) override {
        if (!started_) handler_ = std::move(handler);
        started_ = true;
    }
    void cancel() override { handler_ = nullptr; }

    bool isStarted() const { return started_; }
    void push(const NetworkPath& path) {
        if (handler_) handler_(path);
    }

    static NetworkPath path(bool satisfied, QStringList interfaces = {QStringLiteral("eth0")}) {
        NetworkPath path;
        path.status = satisfied ? NetworkPath::Status::satisfied : NetworkPath::Status::unsatisfied;
        path.interfaceNames = satisfied ? std::move(interfaces) : QStringList{};
        path.supportsIPv4 = satisfied;
        path.supportsDNS = satisfied;
        return path;
    }

private:
    bool started_ = false;
    UpdateHandler handler_;
};

}  // namespace tolvek::test
