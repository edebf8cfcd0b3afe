/*
 * Keeps the primary console link configured, connected and retried after failures. connect(),
 * failed attempts and lost connections lead to scheduleReconnect(), which works out a delay and
 * then runs attemptReconnect(). That builds the client and starts the connection; a failure
 * returns through its callback, a connection or disconnection through handleClientNotification().
 * The manual-disconnect, connected and in-flight states block attempts in both steps, so they must
 * be updated before a retry is scheduled. While a recording is being finalised only the reason is
 * kept, until handleGateReleased() schedules again.
 */
#include "eos/OSCManager.h"

#include "eos/OSCThirdPartyManager.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/SourceSettingTypes.h"

namespace tolvek::eos {
namespace {

bool isUsablePrimaryPort(uint16_t port) { return port >= 1024 && port != kEosDefaultPort && port != kEosPortFrom3_3_9; }

}  // namespace

OSCManager::OSCManager(EosLinkEnvironment environment, QObject* parent)
    : EosConnectionEngine(std::move(environment), parent) {
    // Started in this constructor's body, where virtual calls already reach this class's
    // overrides; in the base constructor they would not.
    startLivenessMonitoring();
    startNetworkPathMonitoring();
}

OSCManager::~OSCManager() = default;

void OSCManager::setThirdPartyManager(OSCThirdPartyManager* peer) { oscThirdPartyManager_ = peer; }

OSCLivenessParameters OSCManager::livenessParameters() const {
    // The values are probe interval, reply time-out and missed probes. While recording, a silent
    // link is given up about 10 s after its first unanswered probe (2 x 5 s), otherwise after
    // about 30 s (2 x 15 s).
    if (isRecordingActive_) return {2.0, 5.0, 2};
    return {5.0, 15.0, 2};
}

void OSCManager::log(const QString& message) { writeDebugLog(QStringLiteral("[OSC] ") + message, __FILE__, __LINE__); }

// The peer pointer turns null when the peer is destroyed, and a missing peer counts as not
// connected.
bool OSCManager::isPeerConnected() const { return oscThirdPartyManager_ && oscThirdPartyManager_->isConnected(); }

EosConnectionEngine* OSCManager::peer() const { return oscThirdPartyManager_.data(); }

bool OSCManager::isPeerActive() const { return oscThirdPartyManager_ && oscThirdPartyManager_->hasActiveStream(); }

void OSCManager::localControlLockChanged(bool locked) {
    if (oscThirdPartyManager_) oscThirdPartyManager_->localControlLockChanged(locked);
}

QString OSCManager::trimmedHost() const { return oscSettings_ ? oscSettings_->eosHost().trimmed() : QString(); }

QString OSCManager::endpointText() const {
    if (!oscSettings_) return {};
    return oscSettings_->eosHost() + QLatin1Char(':') +
           QString::number(oscSettings_->eosPort().value_or(kEosDefaultPort));
}

// The order of the checks matters to callers: invalidPort and none are returned only when a port
// is set, so eosPort() may be dereferenced for these two.
OSCManager::ConfigurationProblem OSCManager::configurationProblem() const {
    if (!oscSettings_) return ConfigurationProblem::noSettings;
    const QString host = trimmedHost();
    if (host.isEmpty() || !isValidIPv4Address(host)) return ConfigurationProblem::invalidHost;
    const std::optional<quint16> port = oscSettings_->eosPort();
    if (!port) return ConfigurationProblem::noPort;
    if (!isUsablePrimaryPort(*port)) return ConfigurationProblem::invalidPort;
    return ConfigurationProblem::none;
}

void OSCManager::setupClient() {
    switch (configurationProblem()) {
        case ConfigurationProblem::noSettings:
            log(QStringLiteral("OSC: Cannot setup client - oscSettings not initialized"));
            return;
        case ConfigurationProblem::invalidHost:
            // As with both port problems below, the old client is removed so that none remains for
            // an earlier configuration. Missing settings leave the client as it is.
            teardownClient();
            log(QStringLiteral("OSC: Invalid or empty host address, skipping client setup"));
            return;
        case ConfigurationProblem::noPort:
            teardownClient();
            log(QStringLiteral("OSC: No custom eosPort configured, skipping primary OSC client setup"));
            return;
        case ConfigurationProblem::invalidPort:
            teardownClient();
            log(QStringLiteral("OSC: Invalid custom eosPort %1, skipping primary OSC client setup")
                    .arg(*oscSettings_->eosPort()));
            return;
        case ConfigurationProblem::none:
            setupOSCClient(trimmedHost(), *oscSettings_->eosPort());
            return;
    }
}

void OSCManager::connect() {
    // Cleared before the configuration is checked, so even a connect() that fails the check ends a
    // manual disconnect. With the flag still set, scheduleReconnect() would refuse the request.
    isManualDisconnect_ = false;
    consecutiveReconnectFailures_ = 0;
    const ConfigurationProblem problem = configurationProblem();
    if (problem == ConfigurationProblem::noSettings) {
        log(QStringLiteral("OSC: Cannot connect - oscSettings not initialized"));
        return;
    }
    if (problem != ConfigurationProblem::none) {
        // Clears what an earlier attempt may have left: the scheduled task, the in-flight flag,
        // the kept reason and the probe state.
        cancelReconnectTask();
        isConnectInFlight_ = false;
        setConnected(false);
        pendingReconnectReason_.reset();
        resetLivenessState();
        if (problem == ConfigurationProblem::invalidHost) {
            log(QStringLiteral("OSC: Cannot connect - invalid or empty host address"));
        } else if (problem == ConfigurationProblem::noPort) {
            log(QStringLiteral("OSC: Cannot connect - custom eosPort is not configured"));
        } else {
            log(QStringLiteral("OSC: Cannot connect - invalid custom eosPort %1").arg(*oscSettings_->eosPort()));
        }
        return;
    }
    scheduleReconnect(QString::fromLatin1(reconnect_reason::connectRequest));
}

void OSCManager::disconnect() {
    writeDebugLog(QStringLiteral("OSCManager.disconnect() caller=") + callStackText(8), __FILE__, __LINE__);
    // Set before the connection is closed, so that a disconnect notification that follows cannot
    // schedule a new attempt.
    isManualDisconnect_ = true;
    cancelReconnectTask();
    isConnectInFlight_ = false;
    pendingReconnectReason_.reset();
    configuredHost_.reset();
    configuredPort_.reset();
    resetLivenessState();
    if (oscSettings_) {
        cancelClientConnection();
        setConnected(false);
        log(QStringLiteral("OSC: Disconnected from ") + endpointText());
    }
}

void OSCManager::updateConnection(const QString& host, uint16_t port) {
    if (!oscSettings_) return;
    const QString trimmed = host.trimmed();
    cancelReconnectTask();
    isConnectInFlight_ = false;
    isManualDisconnect_ = false;
    pendingReconnectReason_.reset();
    consecutiveReconnectFailures_ = 0;
    writeDebugLog(
        QStringLiteral("OSCManager.updateConnection closing socket for new settings host=%1:%2").arg(trimmed).arg(port),
        __FILE__, __LINE__);
    cancelClientConnection();
    setConnected(false);
    resetLivenessState();
    // Stored before setupClient() and connect(), which read the endpoint from the settings and not
    // from the parameters.
    oscSettings_->setEosHost(trimmed);
    // For 3037 no port is stored, so configurationProblem() returns noPort and this link stays
    // idle, while the peer below still gets the new host.
    oscSettings_->setEosPort(port == kEosDefaultPort ? std::nullopt : std::optional<quint16>(port));
    setupClient();
    connect();
    if (oscThirdPartyManager_) oscThirdPartyManager_->updateConnection(trimmed);
    if (!oscSettings_) return;
    const std::optional<quint16> stored = oscSettings_->eosPort();
    log(QStringLiteral("OSC: Updated connection settings to ") + trimmed + QLatin1Char(':') +
        (stored ? QString::number(*stored) : QStringLiteral("nil (default %1)").arg(kEosDefaultPort)));
}

void OSCManager::scheduleReconnect(const QString& reason) {
    if (isManualDisconnect_ || isConnected() || isConnectInFlight_ || !oscSettings_) return;
    if (configurationProblem() != ConfigurationProblem::none) return;
    if (isRecordingFinalizing_) {
        // Only the latest reason is kept; no task is scheduled until the gate is released.
        pendingReconnectReason_ = reason;
        return;
    }
    // A retry after 4 failures gets 2 s, or 1 s while recording; throttledDelay() then has the
    // final say on the wait.
    const double delay = reconnectDelay(reason, consecutiveReconnectFailures_, isRecordingActive_);
    // A connected peer counts as a connection for this recording even though this link is down.
    if (isRecordingActive_ && isPeerConnected()) hasAnyOSCConnectionSinceRecordingStart_ = true;
    replaceReconnectTask(throttledDelay(delay), [this, reason] { attemptReconnect(reason); });
}

void OSCManager::attemptReconnect(const QString& reason) {
    // The conditions are checked again because they may have changed during the delay.
    if (isConnectInFlight_ || isConnected() || isManualDisconnect_ || !oscSettings_) return;
    if (configurationProblem() != ConfigurationProblem::none) {
        isConnectInFlight_ = false;
        return;
    }
    if (isRecordingFinalizing_) {
        pendingReconnectReason_ = reason;
        isConnectInFlight_ = false;
        return;
    }
    pendingReconnectReason_.reset();
    setupClient();
    // setupClient() reports no result, so a missing client is the sign that there is nothing to
    // connect.
    if (!client_) {
        isConnectInFlight_ = false;
        return;
    }
    // Set before the connection starts, so that the failure callback finds it set and can clear
    // it.
    isConnectInFlight_ = true;
    const double timeout = isRecordingActive_ ? 1.0 : 2.0;
    noteReconnectAttempt();
    noteAttemptStarted();
    log(QStringLiteral("OSC: Attempting to connect to %1:%2 (reason: %3)")
            .arg(trimmedHost())
            .arg(*oscSettings_->eosPort())
            .arg(reason));
    connectClientOffMain(client_, timeout, [this](std::optional<LenientOSCTCPClientError> error) {
        // Success is not handled here; the connected notification does that and clears the
        // in-flight flag.
        if (!error) return;
        // Must be cleared before scheduleReconnect() below, which returns at once while an attempt
        // is in flight.
        isConnectInFlight_ = false;
        setConnected(false);
        resetLivenessState();
        log(QStringLiteral("OSC: Connection attempt failed - ") + error->description());
        scheduleReconnect(QString::fromLatin1(reconnect_reason::retry));
    });
}

void OSCManager::handleClientNotification(const LenientOSCTCPClient::Notification& notification) {
    if (!oscSettings_) return;
    if (notification.kind == LenientOSCTCPClient::Notification::Kind::disconnected) {
        QString line = QStringLiteral("OSC: Disconnected from ") + endpointText();
        if (notification.error) line += QStringLiteral(" - ") + notification.error->description;
        log(line);
        cancelBootstrapRearm();
        countDisconnect(notification.error.has_value());
        // The connected state and the in-flight flag are both cleared before scheduleReconnect()
        // at the end, which would otherwise ignore the request. After a manual disconnect that
        // call does nothing.
        setConnected(false);
        isConnectInFlight_ = false;
        resetLivenessState();
        noteConnectionDown();
        startLockSafeguardIfNeeded();
        updateDisconnectedStatus();
        scheduleReconnect(QString::fromLatin1(reconnect_reason::disconnected));
        return;
    }
    // Every notification kind other than disconnected is handled as an established connection.
    log(QStringLiteral("OSC: Connected to ") + endpointText());
    setConnected(true);
    // Noted only while recording, and it stays set if the link drops again later.
    if (isRecordingActive_) hasAnyOSCConnectionSinceRecordingStart_ = true;
    isConnectInFlight_ = false;
    noteConnectionReady();
    cancelReconnectTask();
    pendingReconnectReason_.reset();
    // The failure count is reset by the connection's first message: a
    // connection that closes before it says anything stays a failure.
    cancelLockSafeguard();
    if (OSCStatus* status = oscStatus_.data()) {
        status->setIsConnected(true);
        status->showNoCuesPlaceholder();
    }
    performHandshake(false);
    scheduleBootstrapRearm();
}

void OSCManager::handleGateReleased() {
    // The kept reason only shows that an attempt is waiting. The new one is scheduled as
    // gateReleased, an urgent reason, so reconnectDelay() gives 0 s whatever the failure count.
    if (pendingReconnectReason_ && !isRecordingFinalizing_) {
        pendingReconnectReason_.reset();
        scheduleReconnect(QString::fromLatin1(reconnect_reason::gateReleased));
    }
}

void OSCManager::send(const osc::OscMessage& message) {
    // Without a client the message is dropped silently; nothing is queued for a later connection.
    if (!client_) return;
    // A failed send is logged, but this method neither repeats it nor schedules a reconnect.
    if (const std::optional<LenientOSCTCPClientError> error = sendThroughClient(message)) {
        log(QStringLiteral("OSC: Send failed - ") + error->description());
    }
}

void OSCManager::updateDisconnectedStatus() { applyDisconnectedStatus(); }

}  // namespace tolvek::eos
