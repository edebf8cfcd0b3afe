/*
 * Declares the engine that turns refresh requests, a repeating timer and incoming replies into a
 * published list of consoles. Public calls set the refresh mode or ask for a burst; the private
 * steps send the requests, record replies and probe the hosts. The members have no lock, so
 * callbacks from elsewhere must be posted to queue_ before they touch them.
 */
#pragma once
// The state and steps of console discovery, confined to the discovery queue.
// Used only by OSCDiscoveryManager, which owns it and is its publisher.

#include "eos/EosDiscoveredHost.h"
#include "eos/LenientOSCTCPClient.h"
#include "eos/OSCDiscoveryManager.h"
#include "eos/OSCDiscoveryUDPTransport.h"
#include "platform/EventQueue.h"
#include "platform/Scheduler.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace tolvek::eos {

// Must be owned by a std::shared_ptr: the callbacks use weak_from_this(), which is empty
// otherwise, and timers, passes and replies would then silently do nothing.
class DiscoveryEngine : public std::enable_shared_from_this<DiscoveryEngine> {
public:
    // Stores its arguments and starts nothing. The scheduler and both queues are held by reference
    // and must outlive the engine.
    DiscoveryEngine(OSCDiscoveryConfig config, Scheduler& scheduler, EventQueue& queue, EventQueue& receiveQueue,
                    OSCDiscoveryManager* publisher);

    // All on the discovery queue.
    void requestRefresh(const QString& reason);
    void updateRefreshContext(bool settingsOpen, bool hasActiveEosConnection);
    void suspendForBackground();
    void resume(const QString& reason);
    // Before release: closes everything and stops publishing.
    void shutdown();

    RefreshMode refreshMode() const { return refreshMode_; }
    bool burstInFlight() const { return burstInFlight_; }
    int activeProbeCount() const { return static_cast<int>(activeProbeClientsByIP_.size()); }
    bool hasUDPTransport() const { return udpTransport_ != nullptr; }

private:
    void applyRefreshMode(const QString& reason, RefreshMode previousMode);
    void scheduleRefreshTimer(const QString& reason, double interval, double initialDelay);
    void armRefreshTimer(double delaySeconds, double interval);
    void refreshTimerFired();
    void runBurst(const QString& reason, bool skipStalePrune);
    bool ensureUDPTransport();
    void schedulePass(int generation, int pass, double delaySeconds, const QStringList& targets);
    void sendDiscoveryBurst(int pass, const QStringList& targets);
    void finishBurst();
    void handleDiscoveryDatagram(const QByteArray& bytes, const QString& senderAddress, uint16_t senderPort);
    void probeHost(const QString& address);
    void handleProbeNotification(const QString& address, const LenientOSCTCPClient::Notification& notification);
    void sendSessionProbe(const std::shared_ptr<LenientOSCTCPClient>& client, const QString& address);
    void handleProbeMessage(const QString& address, const osc::OscMessage& message, const QString& host, uint16_t port);
    void scheduleProbeIdleClose(const QString& address);
    void cancelProbeIdleClose(const QString& address);
    void closeProbe(const QString& address);
    void cancelAllProbes();
    void pruneStaleHosts();
    void publishHosts();
    QString probeEndpoint(const QString& address) const;

    OSCDiscoveryConfig config_;
    Scheduler& scheduler_;
    EventQueue& queue_;
    EventQueue& receiveQueue_;
    OSCDiscoveryManager* publisher_;  // null after shutdown()

    // Null until a burst opens it, and again after suspension or shutdown.
    std::shared_ptr<OSCDiscoveryUDPTransport> udpTransport_;
    bool burstInFlight_ = false;
    // Reasons of requests that came during a burst; finishBurst() turns them into one more.
    QSet<QString> pendingBurstReasons_;
    // Goes up with each started burst, on entering idle mode and at shutdown; a pass with an older
    // number does nothing.
    int burstGeneration_ = 0;
    DiscoveredHostTable hosts_;
    QHash<QString, std::shared_ptr<LenientOSCTCPClient>> activeProbeClientsByIP_;
    // Erasing an entry cancels its pending idle close.
    std::map<QString, ScheduledTask> probeCloseWorkItemsByIP_;
    // Addresses asked for their session since the last cancelAllProbes().
    QSet<QString> sessionProbeRequestSentIPs_;
    std::optional<ScheduledTask> refreshTimer_;
    RefreshMode refreshMode_ = RefreshMode::idle;
    bool hasActiveEosConnection_ = false;
};

}  // namespace tolvek::eos
