/*
 * Finds consoles on the local network by UDP broadcast, then opens short TCP probes to those that
 * reply in order to read their session state. A burst runs from runBurst() through three timed
 * passes to finishBurst(). Replies arrive in handleDiscoveryDatagram(), which records the host,
 * publishes the list and calls probeHost(). One burst runs at a time, and requests made meanwhile
 * are merged into one follow-up. burstGeneration_ retires the waiting passes of an abandoned
 * burst, and the refresh mode decides whether a timer starts further bursts. Delayed callbacks
 * hold the engine weakly and do nothing once it is gone.
 */
#include "eos/OSCDiscoveryEngine.h"

#include "commands/OSCArgumentText.h"
#include "diagnostics/UserDebugLog.h"
#include "platform/NumberParse.h"
#include "platform/osc/OscCodec.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace tolvek::eos {

using commands::oscArgumentListText;

namespace {

#define DISCOVERY_LOG(text) TOLVEK_USER_DEBUG_LOG(QStringLiteral("[OSCDiscovery] ") + (text))

// Rounds to the nearest millisecond, so 0.25 becomes 250 ms. A value that checkedInt64() refuses
// becomes 0.
std::chrono::milliseconds millisecondsOf(double seconds) {
    return std::chrono::milliseconds(checkedInt64(std::round(seconds * 1000.0)).value_or(0));
}

}  // namespace

DiscoveryEngine::DiscoveryEngine(OSCDiscoveryConfig config, Scheduler& scheduler, EventQueue& queue,
                                 EventQueue& receiveQueue, OSCDiscoveryManager* publisher)
    : config_(std::move(config)),
      scheduler_(scheduler),
      queue_(queue),
      receiveQueue_(receiveQueue),
      publisher_(publisher) {}

QString DiscoveryEngine::probeEndpoint(const QString& address) const {
    return QStringLiteral("%1:%2").arg(address).arg(config_.eosProbePort);
}

// In idle mode no timer keeps the host times fresh, so the prune before the burst is skipped.
// Known consoles get a chance to answer before finishBurst() prunes.
void DiscoveryEngine::requestRefresh(const QString& reason) { runBurst(reason, refreshMode_ == RefreshMode::idle); }

void DiscoveryEngine::updateRefreshContext(bool settingsOpen, bool hasActiveEosConnection) {
    hasActiveEosConnection_ = hasActiveEosConnection;
    // Open settings win over an active connection: with both true the mode is settingsOpen, and
    // losing the connection then changes nothing.
    const RefreshMode mode = settingsOpen             ? RefreshMode::settingsOpen
                             : hasActiveEosConnection ? RefreshMode::connectedBackground
                                                      : RefreshMode::idle;
    // Returning here keeps a repeated call from restarting the timer or starting another burst.
    if (mode == refreshMode_) return;
    const RefreshMode previous = refreshMode_;
    refreshMode_ = mode;
    applyRefreshMode(QStringLiteral("refresh_context_changed"), previous);
}

// Passing idle as the previous mode makes this behave like a fresh start. With settings open,
// applyRefreshMode() starts a burst itself, so if that one is still in flight the second call is
// only noted and runs as its follow-up.
void DiscoveryEngine::resume(const QString& reason) {
    applyRefreshMode(reason, RefreshMode::idle);
    runBurst(reason, refreshMode_ == RefreshMode::idle);
}

// The refresh mode and the host table are kept, so resume() can restart the timer for the same
// mode and the list survives.
void DiscoveryEngine::suspendForBackground() {
    if (refreshTimer_) refreshTimer_->cancel();
    refreshTimer_.reset();
    cancelAllProbes();
    if (udpTransport_) udpTransport_->close();
    udpTransport_.reset();
    burstInFlight_ = false;
    DISCOVERY_LOG(QStringLiteral("Suspended for background"));
}

void DiscoveryEngine::shutdown() {
    // Cleared first, because runBurst(), handleDiscoveryDatagram() and publishHosts() all return
    // at once on a null publisher.
    publisher_ = nullptr;
    if (refreshTimer_) refreshTimer_->cancel();
    refreshTimer_.reset();
    // Passes still waiting in the scheduler carry the old number and return without sending.
    ++burstGeneration_;
    cancelAllProbes();
    if (udpTransport_) udpTransport_->close();
    udpTransport_.reset();
}

// Acts on refreshMode_, which the caller must have set already; previousMode only decides whether
// the settings burst prunes first. The old timer is cancelled in every mode, so two timers never
// run side by side.
void DiscoveryEngine::applyRefreshMode(const QString& reason, RefreshMode previousMode) {
    if (refreshTimer_) refreshTimer_->cancel();
    refreshTimer_.reset();
    switch (refreshMode_) {
        case RefreshMode::idle:
            pendingBurstReasons_.clear();
            burstInFlight_ = false;
            // Retires the passes of a burst that was in flight. The UDP transport stays open, so
            // late replies are still recorded.
            ++burstGeneration_;
            cancelAllProbes();
            return;
        case RefreshMode::settingsOpen:
            runBurst(QStringLiteral("settings_open"), previousMode == RefreshMode::idle);
            scheduleRefreshTimer(reason, config_.settingsRefreshInterval, config_.settingsRefreshInterval);
            return;
        case RefreshMode::connectedBackground:
            // No burst starts here; the first one comes after a full interval.
            scheduleRefreshTimer(reason, config_.connectedRefreshInterval, config_.connectedRefreshInterval);
            return;
    }
}

void DiscoveryEngine::scheduleRefreshTimer(const QString& reason, double interval, double initialDelay) {
    // Written as a negation so that NaN is refused along with zero and negative values. Such an
    // interval leaves the mode without a timer.
    if (!(interval > 0)) return;
    armRefreshTimer(initialDelay, interval);
    DISCOVERY_LOG(QStringLiteral("Refresh timer scheduled (%1) every %2s with initial delay %3s")
                      .arg(reason)
                      .arg(checkedInt64(interval).value_or(0))
                      .arg(checkedInt64(initialDelay).value_or(0)));
}

void DiscoveryEngine::armRefreshTimer(double delaySeconds, double interval) {
    // A repeating timer: each tick arms the next one.
    refreshTimer_ = scheduler_.schedule(queue_, millisecondsOf(delaySeconds), [weak = weak_from_this(), interval] {
        auto self = weak.lock();
        if (!self) return;
        // The next tick is armed before the burst work, so the time spent on that work is not
        // added to the interval.
        self->armRefreshTimer(interval, interval);
        self->refreshTimerFired();
    });
}

void DiscoveryEngine::refreshTimerFired() {
    // runBurst() returns before its own prune when a burst is in flight, so stale hosts are
    // removed here in that case too.
    pruneStaleHosts();
    runBurst(QStringLiteral("refresh_timer"), false);
}

void DiscoveryEngine::runBurst(const QString& reason, bool skipStalePrune) {
    if (!publisher_) return;
    // Reasons form a set, so any number of requests during a burst lead to one follow-up from
    // finishBurst().
    if (burstInFlight_) {
        pendingBurstReasons_.insert(reason);
        DISCOVERY_LOG(QStringLiteral("Burst coalesced while in-flight (reason: %1)").arg(reason));
        return;
    }
    burstInFlight_ = true;
    pendingBurstReasons_.clear();
    const int generation = ++burstGeneration_;
    // Also empties the set of addresses already asked for their session, which lets each burst
    // probe a console again.
    cancelAllProbes();
    if (!skipStalePrune) pruneStaleHosts();
    if (!ensureUDPTransport()) {
        // The pending reasons were emptied above, so this ends the burst without starting another,
        // and a socket that cannot open causes no loop.
        finishBurst();
        return;
    }
    const QList<OSCDiscoveryInterfaceSnapshot> snapshots =
        config_.interfaceSnapshot ? config_.interfaceSnapshot() : QList<OSCDiscoveryInterfaceSnapshot>{};
    const QList<OSCDiscoveryInterfaceBroadcast> broadcasts = broadcastAddresses(snapshots);
    const QStringList targets = broadcastTargets(broadcasts);
    QStringList entries;
    for (const OSCDiscoveryInterfaceBroadcast& entry : broadcasts) {
        entries.append(QStringLiteral("%1(%2->%3)").arg(entry.interfaceName, entry.ipAddress, entry.broadcastAddress));
    }
    DISCOVERY_LOG(QStringLiteral("Interfaces used: %1")
                      .arg(entries.isEmpty() ? QStringLiteral("none") : entries.join(QStringLiteral(", "))));
    DISCOVERY_LOG(QStringLiteral("Broadcast IPs used: %1").arg(targets.join(QStringLiteral(", "))));
    // With a spacing of 0.5 the passes are due after 0, 500 and 1000 ms. All three use the targets
    // worked out above, even if the interfaces change in between.
    for (int pass = 1; pass <= 3; ++pass) {
        schedulePass(generation, pass, config_.burstPassSpacing * (pass - 1), targets);
    }
}

// The task is detached because dropping its handle would cancel it. Passes are therefore stopped
// by the generation check and not by a handle. The third pass also ends the burst.
void DiscoveryEngine::schedulePass(int generation, int pass, double delaySeconds, const QStringList& targets) {
    // A pass of a burst that has been superseded finds another generation.
    scheduler_
        .schedule(queue_, millisecondsOf(delaySeconds),
                  [weak = weak_from_this(), generation, pass, targets] {
                      auto self = weak.lock();
                      if (!self || self->burstGeneration_ != generation) return;
                      self->sendDiscoveryBurst(pass, targets);
                      if (pass == 3) self->finishBurst();
                  })
        .detach();
}

// The transport is reused by later bursts. It is stored only after open() succeeds, so after a
// failure the next burst tries again with a new one.
bool DiscoveryEngine::ensureUDPTransport() {
    if (udpTransport_) return true;
    auto transport = OSCDiscoveryUDPTransport::create(config_.discoveryClientPort, receiveQueue_);
    transport->setReceiveHandler(
        [weak = weak_from_this(), &queue = queue_](const QByteArray& bytes, const QString& address, uint16_t port) {
            // Moves to the discovery queue before engine state is touched, with its own copies of
            // the bytes and the address.
            queue.post([weak, bytes, address, port] {
                if (auto self = weak.lock()) self->handleDiscoveryDatagram(bytes, address, port);
            });
        });
    if (auto error = transport->open()) {
        DISCOVERY_LOG(QStringLiteral("Failed to initialize UDP transport (%1)").arg(error->description()));
        return false;
    }
    udpTransport_ = transport;
    DISCOVERY_LOG(QStringLiteral("Listening on UDP port %1").arg(config_.discoveryClientPort));
    return true;
}

void DiscoveryEngine::sendDiscoveryBurst(int pass, const QStringList& targets) {
    // A pass scheduled before suspendForBackground() can still come due after it and then finds no
    // transport.
    if (!udpTransport_) {
        DISCOVERY_LOG(QStringLiteral("TX skipped: UDP socket unavailable"));
        return;
    }
    const Result<QByteArray, osc::OscError> request = osc::encodeMessage(discoveryRequestMessage(
        config_.discoveryRequestPath, config_.discoveryClientPort, config_.discoveryClientName));
    if (!request) {
        DISCOVERY_LOG(QStringLiteral("TX #%1 failed: could not encode discovery request packet").arg(pass));
        return;
    }
    for (const QString& target : targets) {
        if (auto error = udpTransport_->send(request.value(), target, config_.discoveryServerPort)) {
            DISCOVERY_LOG(QStringLiteral("TX #%1 failed for %2:%3 (%4)")
                              .arg(pass)
                              .arg(target)
                              .arg(config_.discoveryServerPort)
                              .arg(error->description()));
            // One unreachable target must not keep the request from the remaining ones.
            continue;
        }
        DISCOVERY_LOG(QStringLiteral("TX #%1 %2:%3 %4 i:%5 s:%6")
                          .arg(pass)
                          .arg(target)
                          .arg(config_.discoveryServerPort)
                          .arg(config_.discoveryRequestPath)
                          .arg(config_.discoveryClientPort)
                          .arg(config_.discoveryClientName));
    }
}

void DiscoveryEngine::finishBurst() {
    // Must be cleared before the runBurst() call below, which would otherwise only note its reason
    // and return.
    burstInFlight_ = false;
    pruneStaleHosts();
    if (pendingBurstReasons_.isEmpty()) return;
    QStringList reasons(pendingBurstReasons_.begin(), pendingBurstReasons_.end());
    // A set has no fixed order; sorting gives a stable text such as
    // "coalesced(refresh_timer,settings_open)".
    std::sort(reasons.begin(), reasons.end());
    pendingBurstReasons_.clear();
    runBurst(QStringLiteral("coalesced(%1)").arg(reasons.join(QLatin1Char(','))), refreshMode_ == RefreshMode::idle);
}

void DiscoveryEngine::handleDiscoveryDatagram(const QByteArray& bytes, const QString& senderAddress,
                                              uint16_t senderPort) {
    if (!publisher_) return;
    // The qualified name picks the free function that parses the datagram; unqualified, it would
    // find this method.
    const std::optional<OSCDiscoveryReply> reply =
        tolvek::eos::handleDiscoveryDatagram(bytes, senderAddress, senderPort);
    if (!reply) return;
    if (!hosts_.recordReply(*reply, scheduler_.wallClockSeconds(), config_.maxHosts)) {
        DISCOVERY_LOG(QStringLiteral("Reply from %1 dropped: %2 consoles listed already")
                          .arg(reply->responderIP)
                          .arg(config_.maxHosts));
        return;
    }
    // Published before the probe, so the console is listed even if its TCP port never answers.
    publishHosts();
    probeHost(reply->responderIP);
}

void DiscoveryEngine::probeHost(const QString& address) {
    // A console may reply to all three passes, yet it is asked for its session only once per burst
    // and has at most one open probe.
    if (sessionProbeRequestSentIPs_.contains(address) || activeProbeClientsByIP_.contains(address)) return;
    if (activeProbeClientsByIP_.size() >= config_.maxConcurrentProbes) {
        DISCOVERY_LOG(QStringLiteral("Probe skipped for %1 (%2 probes open)")
                          .arg(probeEndpoint(address))
                          .arg(config_.maxConcurrentProbes));
        return;
    }
    auto client = LenientOSCTCPClient::create(queue_, address, config_.eosProbePort, OSCFramingMode::slip,
                                              OSCTimeTagPolicy::ignore, scheduler_);
    std::weak_ptr<DiscoveryEngine> weak = weak_from_this();
    client->setReceiveHandler(
        [weak, address](const osc::OscMessage& message, uint64_t, const QString& host, uint16_t port) {
            if (auto self = weak.lock()) self->handleProbeMessage(address, message, host, port);
        });
    client->setNotificationHandler([weak, address](const LenientOSCTCPClient::Notification& notification) {
        if (auto self = weak.lock()) self->handleProbeNotification(address, notification);
    });
    // Stored before connect(), because handleProbeNotification() looks the client up by address. A
    // failed connect removes it again, so a later reply can retry.
    activeProbeClientsByIP_.insert(address, client);
    if (auto error = client->connect(config_.probeConnectTimeout)) {
        DISCOVERY_LOG(
            QStringLiteral("Probe connect failed for %1 (%2)").arg(probeEndpoint(address), error->description()));
        activeProbeClientsByIP_.remove(address);
        cancelProbeIdleClose(address);
    }
}

void DiscoveryEngine::handleProbeNotification(const QString& address,
                                              const LenientOSCTCPClient::Notification& notification) {
    if (notification.kind == LenientOSCTCPClient::Notification::Kind::connected) {
        DISCOVERY_LOG(QStringLiteral("Probe connected to %1").arg(probeEndpoint(address)));
        if (auto client = activeProbeClientsByIP_.value(address)) {
            client->send(osc::OscMessage{QStringLiteral("/eos/ping"), {}});
            sendSessionProbe(client, address);
        }
        scheduleProbeIdleClose(address);
        return;
    }
    // Every kind other than connected ends the probe.
    DISCOVERY_LOG(QStringLiteral("Probe disconnected from %1").arg(probeEndpoint(address)));
    cancelProbeIdleClose(address);
    // Released later: this handler runs inside the client.
    if (auto client = activeProbeClientsByIP_.take(address)) queue_.post([client] {});
}

void DiscoveryEngine::sendSessionProbe(const std::shared_ptr<LenientOSCTCPClient>& client, const QString& address) {
    if (sessionProbeRequestSentIPs_.contains(address)) {
        DISCOVERY_LOG(QStringLiteral("TX probe skipped for %1 /eos/get/session (already sent in this burst)")
                          .arg(probeEndpoint(address)));
        return;
    }
    // Marked before sending and unmarked on failure, so a later reply in the same burst may probe
    // again.
    sessionProbeRequestSentIPs_.insert(address);
    if (auto error = client->send(osc::OscMessage{QStringLiteral("/eos/get/session"), {}})) {
        sessionProbeRequestSentIPs_.remove(address);
        DISCOVERY_LOG(QStringLiteral("TX probe failed for %1 /eos/get/session (%2)")
                          .arg(probeEndpoint(address), error->description()));
    }
}

void DiscoveryEngine::handleProbeMessage(const QString& address, const osc::OscMessage& message, const QString& host,
                                         uint16_t port) {
    // The last two texts go into one arg() call, so a percent sequence inside the received address
    // is not taken for a placeholder.
    DISCOVERY_LOG(QStringLiteral("RX probe %1:%2 %3 %4")
                      .arg(host)
                      .arg(port)
                      .arg(message.address, oscArgumentListText(message.arguments)));
    if (message.address == QLatin1String("/eos/out/get/session")) {
        if (const std::optional<EosSessionState> state = sessionState(message.arguments)) {
            // The state is stored under the address the probe was opened for, not under the host
            // reported with the message.
            if (hosts_.applySessionState(*state, address)) publishHosts();
        }
    }
    // Any message extends the probe, not just the session reply.
    scheduleProbeIdleClose(address);
}

// Restarts the countdown: with a delay of 2 seconds, a message after 1.5 seconds moves the close
// to 3.5.
void DiscoveryEngine::scheduleProbeIdleClose(const QString& address) {
    cancelProbeIdleClose(address);
    probeCloseWorkItemsByIP_[address] =
        scheduler_.schedule(queue_, millisecondsOf(config_.probeIdleCloseDelay), [weak = weak_from_this(), address] {
            if (auto self = weak.lock()) self->closeProbe(address);
        });
}

void DiscoveryEngine::cancelProbeIdleClose(const QString& address) {
    probeCloseWorkItemsByIP_.erase(address);  // the handle cancels its task
}

void DiscoveryEngine::closeProbe(const QString& address) {
    cancelProbeIdleClose(address);
    // Taken out of the map before cancel(), so a disconnect notification that follows finds no
    // entry to release again.
    if (auto client = activeProbeClientsByIP_.take(address)) {
        client->cancel();
        queue_.post([client] {});  // released after the current call returns
    }
}

void DiscoveryEngine::cancelAllProbes() {
    for (const auto& client : std::as_const(activeProbeClientsByIP_)) client->cancel();
    if (!activeProbeClientsByIP_.isEmpty()) {
        // Released after the current call returns: a probe handler may be on the stack.
        auto clients = std::move(activeProbeClientsByIP_);
        queue_.post([clients] {});
    }
    activeProbeClientsByIP_.clear();
    for (auto& [address, item] : probeCloseWorkItemsByIP_) item.cancel();
    probeCloseWorkItemsByIP_.clear();
    sessionProbeRequestSentIPs_.clear();
}

void DiscoveryEngine::pruneStaleHosts() {
    // recordReply() is given the same wall clock, so the ages compared here are consistent.
    if (hosts_.pruneStaleHosts(scheduler_.wallClockSeconds(), config_.staleHostTimeout)) publishHosts();
}

void DiscoveryEngine::publishHosts() {
    if (!publisher_) return;
    QList<EosDiscoveredHost> sorted = hosts_.sortedHosts();
    // The queued call runs on the publisher's thread with its own sorted copy, so the table stays
    // on the discovery queue. Qt drops the call if the publisher is destroyed first.
    QMetaObject::invokeMethod(
        publisher_,
        [publisher = publisher_, sorted = std::move(sorted)]() mutable { publisher->publish(std::move(sorted)); },
        Qt::QueuedConnection);
}

}  // namespace tolvek::eos
