/*
 * Runs the third-party OSC connection to an Eos console on top of EosConnectionEngine: choosing
 * host and port, connecting and retrying, and telling the console about recording, markers and
 * locks. A connection request goes through scheduleReconnect and attemptReconnect; the client's
 * notification then marks the link up and starts the handshake, or marks it down and schedules the
 * next try. The flags for manual disconnect, attempt in flight and connected decide whether a try
 * may run, so they must be updated before scheduleReconnect is called. Outgoing messages pass
 * through send, which drops them while there is no client.
 */
#include "eos/OSCThirdPartyManager.h"

#include "eos/OSCManager.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/SourceSettingTypes.h"
#include "timecode/NTPTimeManager.h"

namespace tolvek::eos {

osc::OscMessage oscMessage(const EosShowControlEvent& event) {
    using Kind = EosShowControlEvent::Kind;
    // Only the recording and locked events carry this argument, 1 or 0. The others are told apart
    // by address alone and have no arguments.
    const int32_t flag = event.value ? 1 : 0;
    switch (event.kind) {
        case Kind::recording:
            return {QStringLiteral("/eos/sc/tolvek_recording"), {flag}};
        case Kind::locked:
            return {QStringLiteral("/eos/sc/tolvek_locked"), {flag}};
        case Kind::connected:
            return {QStringLiteral("/eos/sc/tolvek_connected"), {}};
        case Kind::started:
            return {QStringLiteral("/eos/sc/tolvek_started"), {}};
        case Kind::stopped:
            return {QStringLiteral("/eos/sc/tolvek_stopped"), {}};
        case Kind::markerPlaced:
            return {QStringLiteral("/eos/sc/tolvek_marker_placed"), {}};
        case Kind::lock:
            return {QStringLiteral("/eos/sc/tolvek_lock"), {}};
        case Kind::unlock:
            return {QStringLiteral("/eos/sc/tolvek_unlock"), {}};
    }
    return {};
}

OSCThirdPartyManager::OSCThirdPartyManager(EosLinkEnvironment environment, QObject* parent)
    : EosConnectionEngine(std::move(environment), parent) {
    log(QStringLiteral("OSC ThirdParty: Initialized (port 3037, or 3038 for Eos 3.3.9+)"));
    startLivenessMonitoring();
    startNetworkPathMonitoring();
}

OSCThirdPartyManager::~OSCThirdPartyManager() = default;

void OSCThirdPartyManager::setOSCManager(OSCManager* peer) { oscManager_ = peer; }

void OSCThirdPartyManager::setNTPTimeManager(NTPTimeManager* manager) { ntpTimeManager_ = manager; }

QString OSCThirdPartyManager::connectionName() const { return QStringLiteral("OSC ThirdParty"); }

QString OSCThirdPartyManager::networkPathQueueLabel() const {
    return QString::fromLatin1(kAppQueueLabelPrefix) + QStringLiteral("oscThirdParty.networkPath");
}

void OSCThirdPartyManager::log(const QString& message) {
    writeDebugLog(QStringLiteral("[OSC3P] ") + message, __FILE__, __LINE__);
}

// The peer manager may be unset, which counts as not connected.
bool OSCThirdPartyManager::isPeerConnected() const { return oscManager_ && oscManager_->isConnected(); }

EosConnectionEngine* OSCThirdPartyManager::peer() const { return oscManager_.data(); }

// Being connected is not enough: a message must have arrived within the timeout. A new connection
// clears the time of the last message, so the stream counts as inactive until the console first
// speaks.
bool OSCThirdPartyManager::hasActiveStream() const {
    return isConnected() && lastInboundMessageAt_ && now() - *lastInboundMessageAt_ <= kActiveStreamTimeoutSeconds;
}

// Worked out anew at each use, so a changed version setting takes effect the next time a client is
// set up. Without settings the default port is used.
uint16_t OSCThirdPartyManager::consolePort() const {
    return oscSettings_ && oscSettings_->isEosVersionAtLeast3_3_9() ? kEosPortFrom3_3_9 : kEosDefaultPort;
}

QString OSCThirdPartyManager::endpointText() const {
    return (oscSettings_ ? oscSettings_->eosHost() : QString()) + QLatin1Char(':') + QString::number(consolePort());
}

// A configured host wins over the settings, even if trimming leaves it empty; callers treat an
// empty result as nothing to connect to.
QString OSCThirdPartyManager::reconnectHost() const {
    if (configuredHost_) return configuredHost_->trimmed();
    return oscSettings_ ? oscSettings_->eosHost().trimmed() : QString();
}

// --- Client set-up and connection

void OSCThirdPartyManager::setupClient(const QString& host) {
    if (host.trimmed().isEmpty()) {
        writeDebugLog(QStringLiteral("[OSC3P] OSC ThirdParty: Cannot setup client - host is empty"), __FILE__,
                      __LINE__);
        return;
    }
    setupClientIfValid(host);
}

void OSCThirdPartyManager::setupClientIfValid(const QString& host) {
    if (!oscSettings_) {
        log(QStringLiteral("OSC ThirdParty: Cannot setup client - oscSettings not initialized"));
        return;
    }
    const QString trimmed = host.trimmed();
    // Only IPv4 addresses pass, so a host name is turned down here just like an empty text.
    if (trimmed.isEmpty() || !isValidIPv4Address(trimmed)) {
        log(QStringLiteral("OSC ThirdParty: Invalid or empty host address, skipping client setup"));
        return;
    }
    setupOSCClient(trimmed, consolePort());
}

void OSCThirdPartyManager::connect(const QString& host) {
    // Must be cleared before the scheduleReconnect call below, which returns at once while a
    // manual disconnect is in force.
    isManualDisconnect_ = false;
    consecutiveReconnectFailures_ = 0;
    if (!oscSettings_) {
        log(QStringLiteral("OSC ThirdParty: Cannot connect - oscSettings not initialized"));
        return;
    }
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty() || !isValidIPv4Address(trimmed)) {
        // A host that cannot be used also ends the attempt still waiting, which would otherwise go
        // on trying an earlier address.
        cancelReconnectTask();
        isConnectInFlight_ = false;
        setConnected(false);
        lastInboundMessageAt_.reset();
        resetLivenessState();
        log(QStringLiteral("OSC ThirdParty: Cannot connect - invalid or empty host address"));
        return;
    }
    setupClientIfValid(trimmed);
    // The connection itself is opened later by the scheduled task. If the link is up or an attempt
    // is in flight, this call changes nothing.
    scheduleReconnect(QString::fromLatin1(reconnect_reason::connectRequest));
}

void OSCThirdPartyManager::updateConnection(const QString& host) {
    if (!oscSettings_) return;
    const QString trimmed = host.trimmed();
    // The old link is taken down completely before the new host is looked at. If the connected or
    // in-flight flag stayed set, the scheduleReconnect reached through connect would return
    // without trying the new address.
    cancelReconnectTask();
    isConnectInFlight_ = false;
    isManualDisconnect_ = false;
    consecutiveReconnectFailures_ = 0;
    writeDebugLog(QStringLiteral("OSCThirdParty.updateConnection closing socket for new host=%1:%2")
                      .arg(trimmed)
                      .arg(consolePort()),
                  __FILE__, __LINE__);
    cancelClientConnection();
    setConnected(false);
    lastInboundMessageAt_.reset();
    resetLivenessState();
    // Forgets the earlier host, so that reconnectHost falls back to the settings until a host is
    // configured again.
    configuredHost_.reset();
    // With an unusable host the method stops here, leaving the link closed and no attempt waiting.
    if (trimmed.isEmpty() || !isValidIPv4Address(trimmed)) {
        log(QStringLiteral("OSC ThirdParty: Updated host invalid/empty, skipping reconnect"));
        return;
    }
    setupClientIfValid(trimmed);
    connect(trimmed);
    log(QStringLiteral("OSC ThirdParty: Updated connection settings to %1:%2").arg(trimmed).arg(consolePort()));
}

void OSCThirdPartyManager::disconnect() {
    writeDebugLog(QStringLiteral("OSCThirdParty.disconnect() caller=") + callStackText(8), __FILE__, __LINE__);
    // Set before the client is closed, so a scheduleReconnect reached as a result of the closing
    // returns at once and the link stays down until connect or updateConnection clears the flag.
    isManualDisconnect_ = true;
    cancelReconnectTask();
    isConnectInFlight_ = false;
    consecutiveReconnectFailures_ = 0;
    if (oscSettings_) {
        cancelClientConnection();
        setConnected(false);
        lastInboundMessageAt_.reset();
        resetLivenessState();
        log(QStringLiteral("OSC ThirdParty: Disconnected from ") + endpointText());
    }
}

void OSCThirdPartyManager::scheduleReconnect(const QString& reason) {
    // The single gate for retries: callers may ask at any time, and nothing is scheduled while the
    // link is up, an attempt runs, the user has disconnected or the settings are missing.
    if (isManualDisconnect_ || isConnected() || isConnectInFlight_ || !oscSettings_) return;
    const QString host = reconnectHost();
    if (host.isEmpty() || !isValidIPv4Address(host)) return;
    setupOSCClient(host, consolePort());
    // The wait depends on the reason and on the failures so far, so callers must update
    // consecutiveReconnectFailures_ before they schedule.
    const double delay = reconnectDelay(reason, consecutiveReconnectFailures_, false);
    // While recording, a connected peer manager also counts as an OSC connection, even though this
    // link is down.
    if (isRecordingActive_ && isPeerConnected()) hasAnyOSCConnectionSinceRecordingStart_ = true;
    replaceReconnectTask(throttledDelay(delay), [this, reason] { attemptReconnect(reason); });
}

void OSCThirdPartyManager::attemptReconnect(const QString& reason) {
    // Repeats the checks of scheduleReconnect because time has passed since then: the link may
    // have come up or been disconnected by hand during the delay. The host is read again for the
    // same reason.
    if (isConnectInFlight_ || isConnected() || isManualDisconnect_ || !oscSettings_) return;
    const QString host = reconnectHost();
    if (host.isEmpty() || !isValidIPv4Address(host)) {
        isConnectInFlight_ = false;
        return;
    }
    setupOSCClient(host, consolePort());
    // Setting up may leave no client; the attempt then ends without being counted as a failure.
    if (!client_) {
        isConnectInFlight_ = false;
        return;
    }
    // Set before the connect starts, so a second attempt is refused while this one runs. It is
    // cleared by the failure callback below, by the client's notifications, or by a call that
    // resets the link.
    isConnectInFlight_ = true;
    noteReconnectAttempt();
    noteAttemptStarted();
    printLine(QStringLiteral("OSC ThirdParty: Attempting to connect to %1:%2 (reason: %3)")
                  .arg(host)
                  .arg(consolePort())
                  .arg(reason));
    connectClientOffMain(client_, kConnectTimeoutSeconds, [this](std::optional<LenientOSCTCPClientError> error) {
        // Success needs no work here, since the client's connected notification does the rest.
        if (!error) return;
        // Cleared first, because scheduleReconnect at the end refuses to act while an attempt is
        // in flight. The failure count also rises before that call: after the first failure the
        // delay is computed with 1.
        isConnectInFlight_ = false;
        setConnected(false);
        resetLivenessState();
        consecutiveReconnectFailures_ += 1;
        printLine(QStringLiteral("OSC ThirdParty: Connection attempt failed - ") + error->description());
        scheduleReconnect(QString::fromLatin1(reconnect_reason::retry));
    });
}

void OSCThirdPartyManager::handleClientNotification(const LenientOSCTCPClient::Notification& notification) {
    if (!oscSettings_) return;
    // Both the connected flag and the in-flight flag are lowered before scheduleReconnect at the
    // end of this branch; either one still set would stop the retry.
    if (notification.kind == LenientOSCTCPClient::Notification::Kind::disconnected) {
        QString line = QStringLiteral("OSC ThirdParty: Disconnected from ") + endpointText();
        if (notification.error) line += QStringLiteral(" - ") + notification.error->description;
        printLine(line);
        // Tells the count whether the link ended with an error or without one.
        countDisconnect(notification.error.has_value());
        setConnected(false);
        lastInboundMessageAt_.reset();
        resetLivenessState();
        isConnectInFlight_ = false;
        noteConnectionDown();
        startLockSafeguardIfNeeded();
        updateDisconnectedStatus();
        scheduleReconnect(QString::fromLatin1(reconnect_reason::disconnected));
        return;
    }
    log(QStringLiteral("OSC ThirdParty: Connected to ") + endpointText());
    // The link is marked up before the first event and the handshake go out, so code that asks
    // isConnected on the way sees the new state. The RTSP auto-configuration, for one, does
    // nothing on a link that is not connected.
    setConnected(true);
    sendEvent(EosShowControlEvent::connected());
    if (isRecordingActive_) hasAnyOSCConnectionSinceRecordingStart_ = true;
    // Drops the time left from an earlier connection, which could otherwise make hasActiveStream
    // true before this one has delivered anything.
    lastInboundMessageAt_.reset();
    noteConnectionReady();
    isConnectInFlight_ = false;
    // A retry still waiting has no purpose once the link is up.
    cancelReconnectTask();
    // The failure count is reset by the connection's first message.
    cancelLockSafeguard();
    if (EosLinkCameraViewModel* viewModel = cameraViewModel()) viewModel->resetEosCueElapsed();
    // The cue shown from before the connection is cleared and the placeholder takes its place
    // until the console reports again.
    if (OSCStatus* status = oscStatus_.data()) {
        status->setEosCueCurrent(QString());
        status->setIsConnected(true);
        status->showNoCuesPlaceholder();
    }
    log(QStringLiteral("OSC ThirdParty: Triggering NTP sync after successful connection"));
    if (ntpTimeManager_) ntpTimeManager_->setupClient();
    performHandshake(false);
}

void OSCThirdPartyManager::updateDisconnectedStatus() { applyDisconnectedStatus(); }

// --- Sending and events

void OSCThirdPartyManager::send(const osc::OscMessage& message) {
    // Messages are not queued: without a client they are lost, and a failed send is logged but not
    // repeated.
    if (!client_) return;
    if (const std::optional<LenientOSCTCPClientError> error = sendThroughClient(message)) {
        log(QStringLiteral("OSC ThirdParty: Send failed - ") + error->description());
    }
}

void OSCThirdPartyManager::sendEvent(const EosShowControlEvent& event) { send(oscMessage(event)); }

void OSCThirdPartyManager::recordingDidStart() {
    // The flag pairs each start with one stop, so a repeated call sends nothing until
    // recordingDidStop has run. It is set whether or not the messages could be sent, as send
    // returns no result.
    if (hasAnnouncedRecordingStart_) return;
    hasAnnouncedRecordingStart_ = true;
    sendEvent(EosShowControlEvent::started());
    sendEvent(EosShowControlEvent::recording(true));
}

void OSCThirdPartyManager::recordingDidStop() {
    // A stop without an announced start is ignored, so the console gets no stopped event for a
    // recording it was not told about.
    if (!hasAnnouncedRecordingStart_) return;
    hasAnnouncedRecordingStart_ = false;
    sendEvent(EosShowControlEvent::stopped());
    sendEvent(EosShowControlEvent::recording(false));
}

void OSCThirdPartyManager::markerPlaced() { sendEvent(EosShowControlEvent::markerPlaced()); }

void OSCThirdPartyManager::localControlLockChanged(bool locked) {
    // Two messages go out for each change: locking sends the lock event and then locked with 1,
    // unlocking sends unlock and then locked with 0.
    sendEvent(locked ? EosShowControlEvent::lock() : EosShowControlEvent::unlock());
    sendEvent(EosShowControlEvent::locked(locked));
}

// --- Handshake and cue lists

QString OSCThirdPartyManager::cueListConfigAddress() const {
    return QStringLiteral("/eos/user/993/cuelist/8000/config/0/0/0");
}

void OSCThirdPartyManager::prepareForHandshake() { leaveStagedDiscovery(); }

void OSCThirdPartyManager::handshakeDidSend() {
    // The setting is tested here although autoConfigureEosRTSPIfNeeded tests it again; this way a
    // handshake with the setting off does not log a skipped configuration.
    if (oscSettings_ && oscSettings_->autoConfigureEosRTSP()) autoConfigureEosRTSPIfNeeded(false);
}

QList<EosCueListOption> OSCThirdPartyManager::cueLists(const OSCSettings& settings) const {
    // A local list, so shortening it leaves the discovered lists in the settings as they are.
    QList<EosCueListOption> lists = settings.discoveredEosCueLists();
    // The cut applies only when the cue list setting is 0. With nine discovered lists, 0 yields
    // the first six, while a setting of 3 yields all nine.
    if (settings.eosCueList() == 0 && lists.size() > 6) lists = lists.mid(0, 6);
    return lists;
}

void OSCThirdPartyManager::requestCueListCount() {
    send(osc::OscMessage{QStringLiteral("/eos/get/cuelist/count"), {}});
    printLine(QStringLiteral("eosCueList: sent /eos/get/cuelist/count"));
}

// --- Console auto-configuration

void OSCThirdPartyManager::sendAutoConfigureCommands(const QList<EosAutoConfigureCommand>& commands) {
    // Commands go out in list order, one message each. The log line shows the values in brackets,
    // so a and b appear as " [a, b]".
    for (const EosAutoConfigureCommand& command : commands) {
        send(oscMessage(command));
        QString line = QStringLiteral("OSC ThirdParty: Sent ") + command.addressPattern;
        if (!command.values.isEmpty())
            line += QStringLiteral(" [") + command.values.join(QStringLiteral(", ")) + QLatin1Char(']');
        log(line);
    }
}

std::optional<QString> OSCThirdPartyManager::rtspDisplayBaseURL() const {
    // An empty result means there is no address to offer: the link is down, no LAN address was
    // found, or the address cannot form a display base.
    if (!isConnected() || !oscSettings_) return std::nullopt;
    RTSPAddressSelectionContext context;
    // The console's host takes part in choosing the local address only when the console type is
    // Eos; otherwise the choice is made without it.
    if (oscSettings_->lxConsoleType() == LXConsoleType::eos) context.activeEosHost = oscSettings_->eosHost();
    const std::optional<QString> address =
        lan::preferredLANIPv4Address(interfaceAddresses(), context, primaryInterfaceName());
    if (!address) return std::nullopt;
    const std::optional<RTSPDisplayBase> base = RTSPDisplayBase::fromAddress(*address, kRTSPServerPort);
    if (!base) return std::nullopt;
    return base->text();
}

// The conditions are tested in turn and the first that fails is logged and ends the call. The
// argument is not used, and no retry is scheduled here; a later handshake calls this again if the
// setting is on.
void OSCThirdPartyManager::autoConfigureEosRTSPIfNeeded(bool /*scheduleRetry*/) {
    if (!isConnected()) {
        log(QStringLiteral("OSC ThirdParty: Skipping RTSP auto-config because third-party OSC is disconnected"));
        return;
    }
    if (!oscSettings_ || !oscSettings_->autoConfigureEosRTSP()) {
        log(QStringLiteral("OSC ThirdParty: Skipping RTSP auto-config because setting is disabled"));
        return;
    }
    // Only a view model that is present and has RTSP switched off stops the configuration; a
    // missing one does not.
    if (EosLinkCameraViewModel* viewModel = cameraViewModel(); viewModel && !viewModel->rtspEnabled()) {
        log(QStringLiteral("OSC ThirdParty: Skipping RTSP auto-config because RTSP server is disabled"));
        return;
    }
    const std::optional<QString> baseURL = rtspDisplayBaseURL();
    // The base is parsed back from its text form, so a missing address and a text that does not
    // parse both end in the same skip below.
    const std::optional<RTSPDisplayBase> base = baseURL ? RTSPDisplayBase::parse(*baseURL) : std::nullopt;
    if (!base) {
        log(QStringLiteral("OSC ThirdParty: Skipping RTSP auto-config because no RTSP display address is available"));
        return;
    }
    sendAutoConfigureCommands(makeRTSPAutoConfigureCommands(*base));
}

}  // namespace tolvek::eos
