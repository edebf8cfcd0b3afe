/*
 * Runs the life of one OSC TCP link: it builds a client, passes what the client reports to the
 * main thread, and sorts each incoming message between the link's own parts and the dispatcher.
 * Client calls run on clientQueue_, and what comes back is queued to the main thread, where it
 * counts only if its client is still client_. The first message of a connection, not the connect
 * report, turns the link on here and clears the failure count. Losing the link goes through
 * setConnected(false), which also forgets open cue parameter requests. Sending, logging and the
 * reconnect scheme are empty steps here that a subclass fills in.
 */
#include "eos/EosConnectionEngine.h"

#include "commands/OSCArgumentText.h"
#include "diagnostics/UserDebugLog.h"
#include "eos/OSCMessageDispatcher.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "model/SourceSettingTypes.h"

#include <QStringList>

#include <execinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tolvek::eos {

using commands::oscArgumentText;
using commands::OSCDispatchContext;

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

// The scheduler is read from environment_, not from the parameter, which has been moved from by
// then; this relies on environment_ being declared before scheduler_. The hooks given to the four
// parts call virtual steps such as send() and log(), and these reach a subclass only once its own
// construction has begun. That is why liveness and path monitoring are started separately, after
// the subclass is built.
EosConnectionEngine::EosConnectionEngine(EosLinkEnvironment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      scheduler_(environment_.scheduler ? environment_.scheduler : &Scheduler::system()),
      clientQueue_(std::make_unique<EventQueue>(QString::fromLatin1(kAppQueueLabelPrefix) +
                                                QStringLiteral("lenientOSCTCPClient.queue"))),
      liveness_(*scheduler_, this,
                {.isConnected = [this] { return isConnected_; },
                 .parameters = [this] { return livenessParameters(); },
                 .sendProbe =
                     [this] {
                         // The probe goes through the virtual send(), so it takes the same route
                         // to the console as every other request of the link.
                         send(osc::OscMessage{QStringLiteral("/eos/ping"), {}});
                     },
                 .timedOut = [this] { forceReconnect(QString::fromLatin1(reconnect_reason::livenessTimeout)); }}),
      lockSafeguard_(*scheduler_, this,
                     {.secondsChanged = [this](int seconds) { emit lockSafeguardSecondsRemainingChanged(seconds); },
                      .expired = [this] { lockSafeguardExpired(); }}),
      cueListDiscovery_(*scheduler_, this,
                        {.settings = [this] { return oscSettings_.data(); },
                         .status = [this] { return oscStatus_.data(); },
                         .send = [this](const osc::OscMessage& message) { send(message); },
                         .log = [this](const QString& line) { log(line); },
                         .connectionName = [this] { return connectionName(); },
                         .requestCount = [this] { requestCueListCount(); },
                         .listsChanged = [this] { cueListsDidChange(); },
                         .isConnected = [this] { return isConnected_; },
                         .repeatHandshake = [this] { performHandshake(false); }}),
      cueParameterRequests_(
          *scheduler_, this,
          {.send = [this](const osc::OscMessage& message) { send(message); },
           .log = [this](const QString& line) { log(connectionName() + QStringLiteral(": ") + line); },
           .awaitsParameters = [this](const QString& list,
                                      const QString& cue) { return cueAwaitsParameters(list, cue); }}) {}

// The subclass part is already gone when this body runs, so a virtual step called from here on
// would reach the empty base version. Timers, observations and the path monitor are therefore
// stopped first, and the client goes last.
EosConnectionEngine::~EosConnectionEngine() {
    liveness_.stop();
    reconnectTask_.cancel();
    cueParameterRequests_.forget();
    cueListDiscovery_.cancelRearm();
    cameraViewModelObservations_.clear();
    if (networkPathMonitor_) networkPathMonitor_->cancel();
    // client_ is declared before clientQueue_, so plain member destruction would take the queue
    // away first. The explicit reset keeps the order right.
    client_.reset();  // cancels on its queue, which still exists
}

// --- Wiring

void EosConnectionEngine::setCameraViewModel(EosLinkCameraViewModel* viewModel) {
    cameraViewModel_ = viewModel;
    // The view model is held as a plain interface pointer, which cannot tell when its object dies.
    // The QPointer to the object behind it can, and cameraViewModel() returns null as soon as that
    // pointer is cleared.
    cameraViewModelGuard_ = viewModel ? viewModel->viewModelObject() : nullptr;
    bindCameraViewModel(viewModel);
}

// With a null dispatcher, dispatch() returns at once; connection state, liveness and cue-list
// discovery still see each message because they are served before it.
void EosConnectionEngine::setDispatcher(OSCMessageDispatcher* dispatcher) {
    if (!dispatcher) {
        dispatch_ = nullptr;
        return;
    }
    dispatch_ = [dispatcher](const osc::OscMessage& message, const OSCDispatchContext& context) {
        dispatcher->handleOSCMessage(message, context);
    };
}

// --- Default steps

void EosConnectionEngine::send(const osc::OscMessage&) {}

QString EosConnectionEngine::connectionName() const { return QStringLiteral("OSC"); }

QString EosConnectionEngine::networkPathQueueLabel() const {
    return QString::fromLatin1(kAppQueueLabelPrefix) + QStringLiteral("osc.networkPath");
}

OSCLivenessParameters EosConnectionEngine::livenessParameters() const { return {5.0, 15.0, 2}; }

void EosConnectionEngine::log(const QString&) {}

void EosConnectionEngine::scheduleReconnect(const QString&) {}

QString EosConnectionEngine::cueListConfigAddress() const { return QStringLiteral("/eos/cuelist/8000/config/0/0/0"); }

// A subclass may return fewer lists here; configureCueListProxies() sets up proxies for exactly
// what this step returns.
QList<EosCueListOption> EosConnectionEngine::cueLists(const OSCSettings& settings) const {
    return settings.discoveredEosCueLists();
}

void EosConnectionEngine::localControlLockChanged(bool) {}

// --- Environment

ScheduledTask EosConnectionEngine::scheduleTask(double delaySeconds, std::function<void()> task) {
    return scheduler_->schedule(this, Scheduler::delayFromSeconds(delaySeconds), std::move(task));
}

void EosConnectionEngine::writeDebugLog(const QString& line, const char* file, int lineNumber) {
    userDebugLog(line, file, lineNumber);
    if (environment_.logObserver) environment_.logObserver(line);
}

// The environment's hook replaces standard output rather than adding to it. Without a hook, the
// flush makes the line appear at once even when stdout is a pipe or a file and therefore fully
// buffered.
void EosConnectionEngine::printLine(const QString& line) {
    if (environment_.printLine) {
        environment_.printLine(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stdout, "%s\n", bytes.constData());
    std::fflush(stdout);
}

QList<RTSPInterfaceAddress> EosConnectionEngine::interfaceAddresses() const {
    return environment_.interfaceAddresses ? environment_.interfaceAddresses() : lan::interfaceAddresses();
}

std::optional<QString> EosConnectionEngine::primaryInterfaceName() const {
    return environment_.primaryInterfaceName ? environment_.primaryInterfaceName() : lan::defaultRouteInterfaceName();
}

// The count is clamped to the 16 slots of the frame array, so a request for 40 gives at most 16
// entries and one for 0 or less gives an empty text.
QString EosConnectionEngine::callStackText(int entries) {
    void* frames[16];
    const int count = backtrace(frames, std::clamp(entries, 0, 16));
    char** symbols = backtrace_symbols(frames, count);
    QStringList lines;
    for (int i = 0; symbols && i < count; ++i) lines.append(QString::fromLocal8Bit(symbols[i]));
    // backtrace_symbols() returns one allocated block that holds both the array and its strings,
    // so a single free releases everything. On failure it returns null; the loop is then skipped
    // and freeing null does nothing.
    std::free(symbols);
    return lines.join(QStringLiteral(" | "));
}

// --- Client

void EosConnectionEngine::setupOSCClient(const QString& host, uint16_t port) {
    // An unset configuredHost_ or configuredPort_ never equals a value, so after teardownClient()
    // or forceReconnect() the same host and port still lead to a new client.
    if (client_ && configuredHost_ == host && configuredPort_ == port) return;
    writeDebugLog(QStringLiteral("%1.setupOSCClient: rebuilding client oldHost=%2:%3 newHost=%4:%5")
                      .arg(connectionName(), configuredHost_.value_or(QStringLiteral("nil")))
                      .arg(configuredPort_.value_or(0))
                      .arg(host)
                      .arg(port),
                  __FILE__, __LINE__);
    if (client_) {
        auto old = std::move(client_);
        // postSync() returns after the lambda has run, which is why it may capture the local
        // pointer by reference. The old client is cancelled on its own queue before this thread
        // drops its reference.
        clientQueue_->postSync([&old] { old->cancel(); });
        old.reset();
    }
    auto client = LenientOSCTCPClient::create(*clientQueue_, host, port, OSCFramingMode::slip, OSCTimeTagPolicy::ignore,
                                              *scheduler_);
    client_ = client;
    configuredHost_ = host;
    configuredPort_ = port;
    // A down mark left by the previous connection would make handleInboundMessage() discard
    // everything the new client delivers.
    connectionReportedDown_ = false;

    const QPointer<EosConnectionEngine> self(this);
    // The handlers are stored in the client itself, so a strong pointer inside them would form a
    // cycle and the client would never be released.
    const std::weak_ptr<LenientOSCTCPClient> weakClient = client;
    // The read time is taken here, on the client's queue: a busy main thread
    // must not make a cue seem to arrive later than it did.
    Scheduler* scheduler = scheduler_;
    client->setReceiveHandler(
        [self, weakClient, scheduler](const osc::OscMessage& message, uint64_t, const QString&, uint16_t) {
            if (!self) return;
            const double receivedAt = scheduler->monotonicSeconds();
            QMetaObject::invokeMethod(
                self.data(),
                [self, weakClient, message, receivedAt] {
                    // The call was queued, so the client may have been released or replaced since
                    // the message was read. Comparing with client_ here, on the main thread, drops
                    // late messages of an old connection even when the host and port are the same.
                    auto reporting = weakClient.lock();
                    if (!self || !reporting || reporting != self->client_) return;
                    self->handleInboundMessage(message, receivedAt);
                },
                Qt::QueuedConnection);
        });
    client->setNotificationHandler([self, weakClient](const LenientOSCTCPClient::Notification& notification) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, weakClient, notification] {
                auto reporting = weakClient.lock();
                if (!self || !reporting || reporting != self->client_) return;
                self->handleClientNotification(notification);
            },
            Qt::QueuedConnection);
    });
}

// Ends the link without planning another attempt: neither the reconnect task nor the failure count
// is touched here. The host and port are cleared first, so listeners to isConnectedChanged already
// find the link unconfigured.
void EosConnectionEngine::teardownClient() {
    configuredHost_.reset();
    configuredPort_.reset();
    if (client_) {
        auto old = std::move(client_);
        clientQueue_->postSync([&old] { old->cancel(); });
    }
    setConnected(false);
    resetLivenessState();
}

void EosConnectionEngine::cancelClientConnection() {
    // client_ stays in place, so messages already queued to the main thread would still pass the
    // check for a replaced client. The down mark, set before the cancel, is what stops them.
    noteConnectionDown();
    if (!client_) return;
    auto client = client_;
    clientQueue_->postSync([&client] { client->cancel(); });
}

// An empty result means either that the client accepted the message or that there is no client, so
// a caller that needs to tell the two apart must check client_ itself. The calling thread waits
// until send() has run on the client's queue.
std::optional<LenientOSCTCPClientError> EosConnectionEngine::sendThroughClient(const osc::OscMessage& message) {
    if (!client_) return std::nullopt;
    std::optional<LenientOSCTCPClientError> error;
    auto client = client_;
    clientQueue_->postSync([&] { error = client->send(message); });
    return error;
}

// `done` is not called in every case: it is dropped when the client is released before its turn on
// the queue, or replaced before the result reaches the main thread. State that must be reset in
// those cases cannot depend on `done` alone.
void EosConnectionEngine::connectClientOffMain(const std::shared_ptr<LenientOSCTCPClient>& client,
                                               double timeoutSeconds,
                                               std::function<void(std::optional<LenientOSCTCPClientError>)> done) {
    const QPointer<EosConnectionEngine> self(this);
    const std::weak_ptr<LenientOSCTCPClient> weakClient = client;
    // The lambda is mutable because `done` is moved on into the second lambda, which a const
    // capture would not allow.
    clientQueue_->post([self, weakClient, timeoutSeconds, done = std::move(done)]() mutable {
        auto target = weakClient.lock();
        if (!target) return;
        std::optional<LenientOSCTCPClientError> error = target->connect(timeoutSeconds);
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, weakClient, error, done = std::move(done)] {
                auto current = weakClient.lock();
                if (!self || !current || current != self->client_) return;
                done(error);
            },
            Qt::QueuedConnection);
    });
}

// --- Connection bookkeeping

void EosConnectionEngine::setConnected(bool connected) {
    // The next connection's console announces its running cue, and the link asks anew.
    if (!connected) cueParameterRequests_.forget();
    // The requests are forgotten before this check, so a repeated setConnected(false) still clears
    // them although it emits no signal.
    if (isConnected_ == connected) return;
    isConnected_ = connected;
    emit isConnectedChanged(connected);
}

// Neither isConnected_ nor connectionEstablished_ changes here; both wait for the first message. A
// console that accepts the connection and stays silent thus never counts as connected through this
// call.
void EosConnectionEngine::noteConnectionReady() {
    connectionReportedDown_ = false;
    liveness_.restart(now());
}

void EosConnectionEngine::countDisconnect(bool hadError) {
    // Starting from 0 failures, a clean close before the first message gives 1, while a clean
    // close after messages leaves 0. An error adds one in both cases. The flag is cleared
    // afterwards, so a second report for the same connection would count as a failure too.
    if (hadError || !connectionEstablished_) consecutiveReconnectFailures_ += 1;
    connectionEstablished_ = false;
}

void EosConnectionEngine::replaceReconnectTask(double delaySeconds, std::function<void()> attempt) {
    reconnectTask_ = scheduleTask(delaySeconds, std::move(attempt));
}

// The longer of the two waits wins. With the last noted attempt at 100 s and the clock at 104 s, 6
// s of the throttle remain: a delay of 2 s becomes 6 s, and one of 8 s stays 8 s. At 115 s the
// remainder would be -5 s, is raised to 0, and the given delay stands.
double EosConnectionEngine::throttledDelay(double delaySeconds) const {
    double wait = 0;
    if (isRecordingActive_ && !hasAnyOSCConnectionSinceRecordingStart_ && lastNoOSCRecordingReconnectAttemptAt_) {
        wait = std::max(10.0 - (now() - *lastNoOSCRecordingReconnectAttemptAt_), 0.0);
    }
    return std::max(delaySeconds, wait);
}

void EosConnectionEngine::noteReconnectAttempt() {
    if (isRecordingActive_ && !hasAnyOSCConnectionSinceRecordingStart_) lastNoOSCRecordingReconnectAttemptAt_ = now();
}

void EosConnectionEngine::applyDisconnectedStatus() {
    OSCStatus* status = oscStatus_.data();
    if (!status) return;
    // With the console type set to qlab, the status is left untouched, so the Eos texts never
    // overwrite it from here.
    if (oscSettings_ && oscSettings_->lxConsoleType() == LXConsoleType::qlab) return;
    const bool peerUp = isPeerConnected();
    if (status->isConnected()) {
        // Both links share the status object, so losing this one clears the connected flag only
        // when the peer is down as well. The placeholder is shown in either case.
        status->setIsConnected(peerUp);
        status->showNoCuesPlaceholder();
    }
    if (peerUp) return;
    const QString host = oscSettings_ ? oscSettings_->eosHost() : QString();
    // An empty or malformed host leads to the hint to configure the address; a valid one leads to
    // the plain no-connection text.
    const bool configured = !host.isEmpty() && isValidIPv4Address(host);
    const QString expected = configured ? QStringLiteral("No Connection to Eos")
                                        : QStringLiteral("Configure IP in Settings to Connect to Eos");
    // The status is reset only when a text differs or old show or cue data is left over, so
    // repeated failed attempts do not rewrite a status that is already right. Changing the host
    // from invalid to valid changes the expected text and so passes this check.
    if (status->eosConnectionText() != expected || !status->eosShowFileName().isEmpty() ||
        !status->eosCueNumber().isEmpty() || !status->currentCueStatesByList().isEmpty()) {
        status->setEosDisconnected(configured);
    }
}

// --- Inbound

void EosConnectionEngine::handleInboundMessage(const osc::OscMessage& message, double receivedAt) {
    // A connection that was reported down, or that the link closed, no longer
    // speaks for the console: the next connection does.
    if (connectionReportedDown_) return;
    // This is where a connection proves itself: the first message marks the link connected and
    // ends a running lock countdown.
    if (!isConnected_) {
        setConnected(true);
        cancelLockSafeguard();
    }
    // Activity and liveness use the time of handling, while receivedAt is passed on to the
    // dispatcher, where the moment of reading matters.
    const double handledAt = now();
    noteInboundMessage(handledAt);
    liveness_.noteInbound(handledAt);
    isConnectInFlight_ = false;
    if (!connectionEstablished_) {
        connectionEstablished_ = true;
        // A proven connection wipes the earlier failures, so the reconnect scheme counts from zero
        // after the next loss.
        consecutiveReconnectFailures_ = 0;
    }

    if (logsInboundMessages()) {
        QStringList texts;
        for (const osc::OscArgument& argument : message.arguments) texts.append(oscArgumentText(argument));
        log(QStringLiteral("%1 Rx: %2 [%3] | peerConnected=%4 peerActive=%5")
                .arg(connectionName(), message.address, texts.join(QStringLiteral(", ")), boolText(isPeerConnected()),
                     boolText(isPeerActive())));
    }
    // Replies that discovery takes end here and never reach the dispatcher. The rest are matched
    // against the open cue parameter requests, and a match lets the message through the feedback
    // gate.
    if (cueListDiscovery_.handleReply(message)) return;
    dispatch(message, cueParameterRequests_.takeReply(message), receivedAt);
}

void EosConnectionEngine::dispatch(const osc::OscMessage& message, bool answersOwnRequest,
                                   std::optional<double> receivedAt) {
    if (!dispatch_) return;
    OSCDispatchContext context;
    context.source = messageSource();
    context.oscStatus = oscStatus_.data();
    context.oscSettings = oscSettings_.data();
    context.showSettings = showSettings_.data();
    context.cameraViewModel = cameraViewModel();
    // The second link sets this for all its messages, its own replies included. The primary link
    // sets it while the peer is active, except for a reply to its own request: true && !true gives
    // false, so that reply is used.
    context.ignoresEosFeedback = isThirdPartyConnection() ? true : isPeerActive() && !answersOwnRequest;
    context.receivedAt = receivedAt;
    context.callbacks = bindLinkCallbacks(this, this);
    dispatch_(message, context);
}

// --- Handshake

void EosConnectionEngine::performHandshake(bool resetDiscoveredCueLists) {
    // Staged discovery is left and the subclass prepares before the first message goes out, so
    // that replies meet the new state.
    leaveStagedDiscovery();
    prepareForHandshake();
    // Lists and expected count are cleared together, because a count from the previous discovery
    // would otherwise stand beside an empty list. The repeat asked for by discovery passes false
    // and keeps what has been found so far.
    if (resetDiscoveredCueLists && oscSettings_) {
        oscSettings_->setDiscoveredEosCueLists({});
        oscSettings_->setExpectedDiscoveredCueListCount(std::nullopt);
    }
    send(osc::OscMessage{QStringLiteral("/eos/subscribe"), {int32_t(1)}});
    log(connectionName() + QStringLiteral(": Sent subscription message /eos/subscribe 1"));
    send(osc::OscMessage{QStringLiteral("/eos/get/version"), {}});
    log(connectionName() + QStringLiteral(": Sent /eos/get/version"));
    const QString configAddress = cueListConfigAddress();
    send(osc::OscMessage{configAddress, {}});
    log(connectionName() + QStringLiteral(": Sent ") + configAddress);
    handshakeDidSend();
    // Complete lists need only their proxies. Otherwise one link asks for the count: the second
    // link does so itself, and the primary does so only while its peer is not connected.
    if (oscSettings_ && oscSettings_->isCueListDiscoveryComplete()) {
        configureCueListProxies();
    } else if (isThirdPartyConnection() || !isPeerConnected()) {
        requestCueListCount();
    }
}

// --- Cue lists

void EosConnectionEngine::requestCueListCount() {
    send(osc::OscMessage{QStringLiteral("/eos/get/cuelist/count"), {}});
    log(QStringLiteral("eosCueList: sent /eos/get/cuelist/count"));
}

void EosConnectionEngine::configureCueListProxies() {
    if (!oscSettings_) return;
    cueListDiscovery_.configureProxies(cueLists(*oscSettings_));
}

void EosConnectionEngine::cueListsDidChange() {
    configureCueListProxies();
    requestSceneIndex();
    // The peer gets the proxy step alone, not its own cueListsDidChange(). Calling that would
    // bounce back here without end and repeat the scene index request.
    if (EosConnectionEngine* other = peer(); other && other->isConnected()) other->configureCueListProxies();
    // reconcileCueListSelection() stands before the status check, so the selection is reconciled
    // even when there is no status object to update.
    if (oscSettings_ && oscSettings_->reconcileCueListSelection() && oscStatus_) {
        oscStatus_->applyCueState(QStringLiteral("1"));
    }
}

// --- Network path

void EosConnectionEngine::startNetworkPathMonitoring() {
    if (networkPathMonitor_) return;
    const QString label = networkPathQueueLabel();
    networkPathMonitor_ =
        environment_.makePathMonitor ? environment_.makePathMonitor(label) : NetworkPathMonitor::createSystem(label);
    // If no monitor could be made, the pointer stays null and a later call tries again; once one
    // exists, further calls return at the top.
    if (!networkPathMonitor_) return;
    const QPointer<EosConnectionEngine> self(this);
    networkPathMonitor_->start([self](const NetworkPath& path) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, path] {
                if (self) self->handleNetworkPathUpdate(path);
            },
            Qt::QueuedConnection);
    });
}

void EosConnectionEngine::handleNetworkPathUpdate(const NetworkPath& path) {
    const bool reachable = path.isSatisfied();
    writeDebugLog(
        QStringLiteral("%1 NWPath update status=%2 reachable=%3 iface=%4 v4=%5 v6=%6 dns=%7 expensive=%8 "
                       "constrained=%9")
            .arg(connectionName(), toString(path.status), boolText(reachable),
                 path.interfaceNames.join(QLatin1Char(',')), boolText(path.supportsIPv4), boolText(path.supportsIPv6),
                 boolText(path.supportsDNS), boolText(path.isExpensive), boolText(path.isConstrained)),
        __FILE__, __LINE__);
    // Every update is logged, but only a change goes further. The flag starts as true, so a first
    // satisfied report does nothing; the sequence unsatisfied, satisfied triggers one reconnect
    // request.
    if (reachable == isNetworkReachable_) return;
    isNetworkReachable_ = reachable;
    if (!reachable) {
        writeDebugLog(
            connectionName() + QStringLiteral(": NWPath reported unsatisfied — ignored (LAN may still be usable)"),
            __FILE__, __LINE__);
        return;
    }
    writeDebugLog(connectionName() + QStringLiteral(": NWPath became satisfied, nudging reconnect attempt"), __FILE__,
                  __LINE__);
    // Failures counted while the network was away must not lengthen the wait now. The request is
    // made without looking at isConnected_, so a scheduleReconnect() override also gets it while
    // the link is up.
    consecutiveReconnectFailures_ = 0;
    scheduleReconnect(QString::fromLatin1(reconnect_reason::networkAvailable));
}

// --- Liveness

void EosConnectionEngine::forceReconnect(const QString& reason) {
    // A disconnect the user asked for wins: neither a liveness timeout nor another caller may
    // bring the link back through here.
    if (isManualDisconnect_) return;
    log(connectionName() + QStringLiteral(": Forcing reconnect (") + reason + QStringLiteral(")"));
    // Listeners to isConnectedChanged run at this point, while client_ still holds the old client.
    setConnected(false);
    isConnectInFlight_ = false;
    resetLivenessState();
    resetInboundActivity();
    startLockSafeguardIfNeeded();
    if (oscSettings_) updateDisconnectedStatus();
    if (client_) {
        // Moving the pointer out leaves client_ null, so whatever the old client has already
        // queued to the main thread fails the comparison there and is dropped.
        auto old = std::move(client_);
        clientQueue_->postSync([&old] { old->cancel(); });
    }
    configuredHost_.reset();
    configuredPort_.reset();
    connectionEstablished_ = false;
    // A forced reconnect starts the reconnect scheme afresh, so this must come before
    // scheduleReconnect(), whose override may derive its delay from the count.
    consecutiveReconnectFailures_ = 0;
    scheduleReconnect(reason);
}

}  // namespace tolvek::eos
