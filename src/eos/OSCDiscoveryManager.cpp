/*
 * Hands console discovery requests from the main thread to an engine that does its work on a
 * separate discovery queue. Requests are posted and return at once, while the getters block until
 * the queue has read the engine's state. New rows come back through publish(), which stores them
 * and signals the change. Destruction stops the engine first and then drains both queues.
 */
#include "eos/OSCDiscoveryManager.h"

#include "eos/OSCDiscoveryEngine.h"
#include "platform/EventQueue.h"

namespace tolvek::eos {

OSCDiscoveryManager& OSCDiscoveryManager::shared() {
    // Never released: it lives until the process ends.
    static OSCDiscoveryManager* instance = new OSCDiscoveryManager();
    return *instance;
}

OSCDiscoveryManager::OSCDiscoveryManager(OSCDiscoveryConfig config, Scheduler& scheduler, QObject* parent)
    : ConsoleDiscoverySource(parent),
      queue_(std::make_unique<EventQueue>(QStringLiteral("tolvek.osc.discovery"))),
      receiveQueue_(std::make_unique<EventQueue>(QStringLiteral("tolvek.osc.discovery.receive"))) {
    qRegisterMetaType<tolvek::eos::EosDiscoveredHost>();
    engine_ = std::make_shared<DiscoveryEngine>(std::move(config), scheduler, *queue_, *receiveQueue_, this);
}

OSCDiscoveryManager::~OSCDiscoveryManager() {
    // Waited for, so that the engine shuts down while this object and both queues still exist.
    queue_->postSync([engine = engine_] { engine->shutdown(); });
    // Released on the discovery queue, where its clients and timers live.
    queue_->postSync([this] { engine_.reset(); });
    // Runs what the engine left for the queues (probe releases, socket close).
    queue_->postSync([] {});
    // Comes after the discovery queue's drain, because releasing a transport there can post the
    // socket close to this queue.
    receiveQueue_->postSync([] {});
}

void OSCDiscoveryManager::publish(QList<EosDiscoveredHost> hosts) {
    // List equality includes the order, so the same rows in another order count as a change.
    if (hosts == discoveredHosts_) return;
    discoveredHosts_ = std::move(hosts);
    emit discoveredHostsChanged();
}

void OSCDiscoveryManager::requestRefresh(const QString& reason) {
    // The task holds its own reference to the engine and its own copy of the reason, so it needs
    // nothing from this object when it runs.
    queue_->post([engine = engine_, reason] { engine->requestRefresh(reason); });
}

void OSCDiscoveryManager::updateRefreshContext(bool settingsOpen, bool hasActiveEosConnection) {
    queue_->post([engine = engine_, settingsOpen, hasActiveEosConnection] {
        engine->updateRefreshContext(settingsOpen, hasActiveEosConnection);
    });
}

void OSCDiscoveryManager::suspendForBackground() {
    queue_->post([engine = engine_] { engine->suspendForBackground(); });
}

void OSCDiscoveryManager::resume(const QString& reason) {
    queue_->post([engine = engine_, reason] { engine->resume(reason); });
}

RefreshMode OSCDiscoveryManager::refreshMode() const {
    RefreshMode mode = RefreshMode::idle;
    // Capturing the local by reference works only because postSync() returns after the lambda has
    // run; with post() the variable could be gone by then.
    queue_->postSync([&] { mode = engine_->refreshMode(); });
    return mode;
}

bool OSCDiscoveryManager::isBurstInFlight() const {
    bool inFlight = false;
    queue_->postSync([&] { inFlight = engine_->burstInFlight(); });
    return inFlight;
}

int OSCDiscoveryManager::activeProbeCount() const {
    int count = 0;
    queue_->postSync([&] { count = engine_->activeProbeCount(); });
    return count;
}

bool OSCDiscoveryManager::hasUDPTransport() const {
    bool has = false;
    queue_->postSync([&] { has = engine_->hasUDPTransport(); });
    return has;
}

void OSCDiscoveryManager::flush() const {
    // Relies on the queue running its tasks in order. The receive queue is not waited for.
    queue_->postSync([] {});
}

}  // namespace tolvek::eos
