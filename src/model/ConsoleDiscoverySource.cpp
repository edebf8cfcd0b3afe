/*
 * Keeps one provider function for the process and asks it for the discovery instance on each
 * shared() call.
 */
#include "ConsoleDiscoverySource.h"

namespace tolvek {

namespace {

// A function-local static is built on first use, whatever the static initialisation order.
std::function<ConsoleDiscoverySource&()>& sharedProvider() {
    static std::function<ConsoleDiscoverySource&()> provider;
    return provider;
}

}  // namespace

ConsoleDiscoverySource::~ConsoleDiscoverySource() = default;

void ConsoleDiscoverySource::setSharedProvider(std::function<ConsoleDiscoverySource&()> provider) {
    sharedProvider() = std::move(provider);
}

ConsoleDiscoverySource* ConsoleDiscoverySource::shared() {
    const auto& provider = sharedProvider();
    if (!provider) return nullptr;
    return &provider();
}

}  // namespace tolvek
