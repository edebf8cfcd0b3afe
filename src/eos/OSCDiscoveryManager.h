#pragma once
// OSCDiscoveryManager: finds Eos consoles on the lighting network.
//
// A burst broadcasts "/etc/discovery/request" three times (0, 3 and 6 s) from
// UDP 3035 to UDP 3034 of every broadcast target; each console that answers
// with "/etc/discovery/reply" becomes a row of discoveredHosts, and is then
// asked for its session role over a short-lived OSC-over-TCP probe
// ("/eos/get/session" on TCP 3037, closed 1 s after its last message).
// Bursts requested while one runs are coalesced into one that follows it.
// Refresh modes: idle (bursts only on request), settingsOpen (every 30 s),
// connectedBackground (every 180 s). Rows not seen for 420 s are dropped.
//
// Thread: the entry operations, discoveredHosts and release on the main
// thread; everything else on the manager's own discovery queue, the socket
// reads on a second queue. Entry operations return at once, in call order.
//
// Bounds: at most maxConcurrentProbes probes and maxHosts rows at a time;
// each probe has the TCP client's frame and buffer bounds and a 2 s connect
// timeout.

#include "eos/OSCDiscoveryDatagrams.h"
#include "model/ConsoleDiscoverySource.h"
#include "model/EosDiscoveredHost.h"
#include "platform/Scheduler.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tolvek {
class EventQueue;
}  // namespace tolvek

namespace tolvek::eos {

class DiscoveryEngine;

enum class RefreshMode { idle, settingsOpen, connectedBackground };

struct OSCDiscoveryConfig {
    uint16_t discoveryClientPort = kDiscoveryClientPort;
    uint16_t discoveryServerPort = kDiscoveryServerPort;
    uint16_t eosProbePort = kEosProbePort;
    QString discoveryRequestPath = QString::fromLatin1(kDiscoveryRequestPath);
    QString discoveryClientName = QString::fromLatin1(kDiscoveryClientName);
    double probeIdleCloseDelay = 1.0;
    double probeConnectTimeout = 2.0;
    double settingsRefreshInterval = 30.0;
    double connectedRefreshInterval = 180.0;
    double staleHostTimeout = 420.0;
    double burstPassSpacing = 3.0;
    int maxConcurrentProbes = 32;
    qsizetype maxHosts = 256;
    // The interface list the broadcast targets come from.
    std::function<QList<OSCDiscoveryInterfaceSnapshot>()> interfaceSnapshot = &snapshotInterfaces;
};

class OSCDiscoveryManager : public ConsoleDiscoverySource {
    Q_OBJECT
    Q_PROPERTY(QList<tolvek::eos::EosDiscoveredHost> discoveredHosts READ discoveredHosts NOTIFY discoveredHostsChanged)

public:
    // The process-wide instance with the standard ports, created on first
    // use (main thread) and kept until the process ends. The application
    // registers it as ConsoleDiscoverySource::setSharedProvider().
    static OSCDiscoveryManager& shared();

    explicit OSCDiscoveryManager(OSCDiscoveryConfig config = {}, Scheduler& scheduler = Scheduler::system(),
                                 QObject* parent = nullptr);
    ~OSCDiscoveryManager() override;

    // The published rows, sorted; replaced only when they differ (then
    // discoveredHostsChanged() is emitted).
    const QList<EosDiscoveredHost>& discoveredHosts() const override { return discoveredHosts_; }

    // A burst for the reason; no stale prune at its start while idle.
    void requestRefresh(const QString& reason);
    // Picks the refresh mode from the two flags; acts only when it changes.
    void updateRefreshContext(bool settingsOpen, bool hasActiveEosConnection);
    // Stops the timer and the probes and closes the socket; rows and mode stay.
    void suspendForBackground();
    // Restores the mode's timer (as if coming from idle) and runs a burst.
    void resume(const QString& reason);

    // Diagnostics and tests: read on the discovery queue (blocks until read).
    RefreshMode refreshMode() const;
    bool isBurstInFlight() const;
    int activeProbeCount() const;
    bool hasUDPTransport() const;
    // Returns once the work handed to the discovery queue so far has run.
    void flush() const;

private:
    friend class DiscoveryEngine;
    void publish(QList<EosDiscoveredHost> hosts);

    std::unique_ptr<EventQueue> queue_;
    std::unique_ptr<EventQueue> receiveQueue_;
    std::shared_ptr<DiscoveryEngine> engine_;
    QList<EosDiscoveredHost> discoveredHosts_;
};

}  // namespace tolvek::eos
