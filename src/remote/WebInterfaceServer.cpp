/*
 * Serves the web remote: it listens on a port, admits a limited number of connections, and answers
 * requests for the page, its background image, commands and a live status stream. Each request
 * passes checkWebRequest before its route is served. A command takes the path of an OSC message
 * into runRemoteCommand, and its effect goes out to the open streams at once; otherwise a
 * repeating timer sends the status while at least one stream is open. The connections_ table is
 * the shared state: nearly any send or close can remove an entry, so code looks entries up again
 * by id instead of holding on to them.
 */
#include "remote/WebInterfaceServer.h"

#include "diagnostics/UserDebugLog.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "model/TapLabelSettings.h"
#include "platform/LanAddress.h"
#include "qlab/QLabManager.h"
#include "remote/RemoteCameraViewModel.h"
#include "remote/RemoteCommand.h"
#include "remote/WebRequestPolicy.h"
#include "remote/WebStatusPayload.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

// Q_INIT_RESOURCE must not be used inside a namespace, so this function stays at global scope and
// the code below calls it.
static void initRemoteResources() { Q_INIT_RESOURCE(remote); }

namespace tolvek::remote {

namespace {

// The loaded flag is set even if the file cannot be opened, so a failure is not tried again and
// gives empty bytes from then on.
const QByteArray& loadResource(const QString& path, QByteArray& storage, bool& loaded) {
    if (!loaded) {
        initRemoteResources();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) storage = file.readAll();
        loaded = true;
    }
    return storage;
}

}  // namespace

// Read on the first call and kept for the life of the process; the returned reference stays valid.
const QByteArray& webRemotePageText() {
    static QByteArray page;
    static bool loaded = false;
    return loadResource(QStringLiteral(":/remote/index.html"), page, loaded);
}

// Parts of the environment left empty fall back to the system scheduler and this machine's own
// addresses and names. Nothing listens until applyWebInterfaceSetting() finds the setting on.
WebInterfaceServer::WebInterfaceServer(Environment environment, QObject* parent)
    : QObject(parent),
      scheduler_(environment.scheduler ? *environment.scheduler : Scheduler::system()),
      battery_(environment.battery),
      printLine_(std::move(environment.printLine)),
      localAddresses_(environment.localAddresses ? std::move(environment.localAddresses) : localHostAddresses),
      localNames_(environment.localNames ? std::move(environment.localNames) : localHostNames),
      port_(environment.port) {}

WebInterfaceServer::~WebInterfaceServer() { stop(); }

void WebInterfaceServer::log(const QString& message) const {
    const QString line = QStringLiteral("[WEB] ") + message;
    if (printLine_) {
        printLine_(line);
    } else {
        TOLVEK_USER_DEBUG_LOG(line);
    }
}

// Only stores the pointers; a caller that wants the server to follow the new settings calls
// applyWebInterfaceSetting() afterwards.
void WebInterfaceServer::setEngines(const EngineContext& engines) {
    oscSettings_ = engines.oscSettings;
    showSettings_ = engines.showSettings;
    oscStatus_ = engines.oscStatus;
    tapLabelSettings_ = engines.tapLabelSettings;
    qlabManager_ = engines.qlabManager;
    cameraViewModel_ = engines.remoteViewModel;
    cameraViewModelObject_ = engines.remoteViewModel ? engines.remoteViewModel->viewModelObject() : nullptr;
}

// Gives the view model only while its object pointer is set, so callers must accept null.
RemoteCameraViewModel* WebInterfaceServer::cameraViewModel() const {
    return cameraViewModelObject_ ? cameraViewModel_ : nullptr;
}

// The new value is stored before the signal, so a slot that asks the server sees the state it is
// told about.
void WebInterfaceServer::setRunning(bool running) {
    if (isRunning_ == running) return;
    isRunning_ = running;
    emit isRunningChanged(running);
}

void WebInterfaceServer::setLastError(std::optional<QString> error) {
    if (lastError_ == error) return;
    lastError_ = std::move(error);
    emit lastErrorChanged(lastError_);
}

// Can be called again at any time: with a listener in place and the setting on, it changes
// nothing. Starting from here clears hasRetried_, so each switch-on gets a fresh automatic retry.
void WebInterfaceServer::applyWebInterfaceSetting() {
    if (oscSettings_ && oscSettings_->webInterfaceEnabled()) {
        if (!listener_) {
            hasRetried_ = false;
            start();
        }
        return;
    }
    stop();
}

void WebInterfaceServer::start() {
    // A start by hand may come while a retry is still waiting; without this the retry would stay
    // scheduled.
    retryTask_.cancel();
    listener_ = new QTcpServer(this);
    connect(listener_, &QTcpServer::newConnection, this, &WebInterfaceServer::acceptConnections);
    if (battery_) {
        // Stored only when no earlier value is held. After a failed listen the retry comes through
        // here again with monitoring already on, and saving that would lose the user's state that
        // stop() has to restore.
        if (!previousBatteryMonitoringEnabled_) previousBatteryMonitoringEnabled_ = battery_->isMonitoringEnabled();
        battery_->setMonitoringEnabled(true);
    }
    log(QStringLiteral("Web interface starting on port %1").arg(port_));
    if (!listener_->listen(QHostAddress::Any, port_)) {
        listenerFailed(listener_->errorString(), listener_->serverError() == QAbstractSocket::AddressInUseError);
        return;
    }
    setRunning(true);
    setLastError(std::nullopt);
    hasRetried_ = false;
    const auto url = webURLString();
    log(QStringLiteral("Web interface listening on %1").arg(url ? *url : QStringLiteral("port %1").arg(port_)));
}

void WebInterfaceServer::listenerFailed(const QString& description, bool addressInUse) {
    setRunning(false);
    setLastError(addressInUse ? QStringLiteral("Port %1 is already in use.").arg(port_) : description);
    log(QStringLiteral("Web interface listener failed: %1").arg(description));
    scheduleRetry();
}

// Drops the failed listener and allows one retry. The first failure sets hasRetried_ and schedules
// start(); if that fails too, the check below returns and the server stays down until the setting
// is applied again. A successful start clears the flag.
void WebInterfaceServer::scheduleRetry() {
    if (listener_) {
        listener_->close();
        listener_->deleteLater();
        // Must be null before the retry fires, because both the retry and
        // applyWebInterfaceSetting() take a non-null listener as already started.
        listener_ = nullptr;
    }
    if (hasRetried_ || !oscSettings_ || !oscSettings_->webInterfaceEnabled()) return;
    hasRetried_ = true;
    retryTask_ = scheduler_.schedule(this, kRetryDelay, [this] {
        // The setting may have changed or another start may have happened during the delay, so
        // both are checked again.
        if (oscSettings_ && oscSettings_->webInterfaceEnabled() && !listener_) start();
    });
}

void WebInterfaceServer::acceptConnections() {
    // One signal can stand for several waiting sockets. listener_ is tested on each pass because a
    // callback run below may stop the server.
    while (listener_ && listener_->hasPendingConnections()) {
        QTcpSocket* socket = listener_->nextPendingConnection();
        if (!socket) break;
        if (connections_.size() >= kMaxConnections && !makeRoom()) {
            log(QStringLiteral("Refusing connection; %1 already open").arg(connections_.size()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new WebHTTPConnection(socket, scheduler_, this);
        // Must come before startConnection(), which can read and answer a request at once;
        // openStatusStream() then needs to find the entry. The rising admission number records the
        // order of arrival.
        connections_.insert(connection->id(), Client{connection, std::nullopt, 0, ++admissions_});
        emit clientCountChanged(clientCount());
        // The callbacks hold a QPointer, so one that runs after the server is gone does nothing.
        QPointer<WebInterfaceServer> guard(this);
        connection->startConnection(
            [guard](const ParsedHTTPRequest& request, WebHTTPConnection& c) {
                if (guard) guard->handleRequest(request, c);
            },
            [guard](WebHTTPConnection& c) {
                if (guard) guard->removeConnection(c);
            });
    }
}

// Prefers an idle connection, whose closing loses nothing, to a stream. With idle connections
// admitted as 3 and 7 and a stream admitted as 1, number 3 is closed. If neither kind exists it
// returns false and the new socket is refused.
bool WebInterfaceServer::makeRoom() {
    const Client* oldestIdle = nullptr;
    const Client* oldestStream = nullptr;
    for (const Client& client : std::as_const(connections_)) {
        const WebHTTPConnection& c = *client.connection;
        if (c.isIdle() && (!oldestIdle || client.admission < oldestIdle->admission)) oldestIdle = &client;
        if (c.isEventStream() && !c.isClosed() && (!oldestStream || client.admission < oldestStream->admission))
            oldestStream = &client;
    }
    const Client* victim = oldestIdle ? oldestIdle : oldestStream;
    if (!victim) return false;
    log(QStringLiteral("Closing the oldest %1 for a new connection; %2 already open")
            .arg(oldestIdle ? QStringLiteral("idle connection") : QStringLiteral("status stream"))
            .arg(connections_.size()));
    // Copied out first: victim points into the table, and close() erases that entry.
    WebHTTPConnection* connection = victim->connection;
    connection->close();  // its onClose removes it from the table
    // Does nothing if the callback has already removed the entry.
    removeConnection(*connection);
    return connections_.size() < kMaxConnections;
}

// Safe to call twice for one connection, as the second lookup finds nothing. It often runs inside
// a call of the connection itself, so the object is deleted later rather than here.
void WebInterfaceServer::removeConnection(WebHTTPConnection& connection) {
    const auto it = connections_.find(connection.id());
    if (it == connections_.end()) return;
    it->connection->deleteLater();
    connections_.erase(it);
    emit clientCountChanged(clientCount());
    updateStreamState();
}

void WebInterfaceServer::handleRequest(const ParsedHTTPRequest& request, WebHTTPConnection& connection) {
    const WebRoute target = route(request.method, request.path);
    // Runs for every route, including notFound and methodNotAllowed, and before anything is
    // carried out.
    if (const auto refusal = checkWebRequest(request, target, port_, localAddresses_(), localNames_())) {
        connection.send(errorResponse(refusal->status, refusal->detail));
        return;
    }
    const bool head = request.method == QLatin1String("HEAD");
    // A HEAD request gets the headers of the matching GET reply, with the same Content-Length but
    // no body.
    const auto answer = [&](const QByteArray& response) { connection.send(head ? headersOnly(response) : response); };
    switch (target) {
        case WebRoute::page:
            answer(htmlResponse(webRemotePageText()));
            return;
        case WebRoute::statusStream:
            openStatusStream(connection);
            return;
        case WebRoute::command:
            handleCommand(request.body, connection);
            return;
        case WebRoute::background:
            if (const auto png = mimicBackgroundPNG()) {
                answer(dataResponse(*png, "image/png"));
            } else {
                answer(errorResponse(404));
            }
            return;
        case WebRoute::notFound:
            answer(errorResponse(404));
            return;
        case WebRoute::methodNotAllowed:
            answer(errorResponse(405));
            return;
    }
}

// The stream header goes out first and the current status follows at once, so a new page need not
// wait for a timer tick.
void WebInterfaceServer::openStatusStream(WebHTTPConnection& connection) {
    connection.beginEventStream();
    updateStreamState();
    const auto payload = makeStatusPayloadData();
    if (!payload || connection.isClosed()) return;
    // Sending the header may have failed and removed the connection, so the entry is looked up
    // only now. It is updated before the send below, which could remove it as well.
    const auto it = connections_.find(connection.id());
    if (it == connections_.end()) return;
    it->lastPayload = *payload;
    it->lastSendAt = scheduler_.monotonicSeconds();
    connection.send("data: " + *payload + "\n\n");
}

// A body that cannot be decoded or an address outside "/tolvek/" gives 400; a valid command while
// OSC control is off gives 503. Only after these checks does the command run, answered by 204
// without content.
void WebInterfaceServer::handleCommand(const QByteArray& body, WebHTTPConnection& connection) {
    const auto command = decodeWebCommand(body);
    if (!command) {
        connection.send(errorResponse(400));
        return;
    }
    const auto message = makeOSCMessage(command.value());
    if (!message) {
        connection.send(errorResponse(400));
        return;
    }
    if (!oscSettings_ || !oscSettings_->oscControlEnabled()) {
        log(QStringLiteral("Command refused; OSC control is off: %1").arg(message->address));
        connection.send(errorResponse(503, QStringLiteral("OSC control is off")));
        return;
    }
    runRemoteCommand(*message, oscSettings_.data(), showSettings_.data(), oscStatus_.data(), cameraViewModel());
    log(QStringLiteral("Command %1").arg(message->address));
    connection.send(noContentResponse());
    // Shows the effect of the command on all open pages without waiting for the next tick.
    broadcastStatus();
}

// Called whenever a stream opens or a connection goes. It counts afresh instead of adding and
// subtracting, so repeated calls do no harm, and the isPending() test keeps a second stream from
// starting a second timer.
void WebInterfaceServer::updateStreamState() {
    int streams = 0;
    for (const Client& client : std::as_const(connections_)) {
        if (client.connection->isEventStream() && !client.connection->isClosed()) ++streams;
    }
    if (streams != streamCount_) {
        streamCount_ = streams;
        emit streamCountChanged(streams);
    }
    if (streams == 0) {
        statusTimer_.cancel();
    } else if (!statusTimer_.isPending()) {
        statusTimer_ = scheduler_.schedule(
            this, kStatusTick, [this] { broadcastStatus(); }, Scheduler::Repeat::repeating);
    }
}

// Gives nothing if the payload cannot be encoded; callers then skip this update and leave the
// streams open.
std::optional<QByteArray> WebInterfaceServer::makeStatusPayloadData() const {
    const bool qlabConnected = qlabManager_ && qlabManager_->isConnected();
    return makeStatusPayload(oscSettings_.data(), oscStatus_.data(), showSettings_.data(), cameraViewModel(),
                             tapLabelSettings_.data(), qlabConnected, battery_)
        .encoded();
}

void WebInterfaceServer::broadcastStatus() {
    // Pointers are collected first because a send can erase table entries during the loop. They
    // stay valid until it ends, since removed connections are deleted later.
    QList<WebHTTPConnection*> streams;
    for (const Client& client : std::as_const(connections_)) {
        if (client.connection->isEventStream() && !client.connection->isClosed()) streams.append(client.connection);
    }
    if (streams.isEmpty()) {
        statusTimer_.cancel();
        return;
    }
    const auto payload = makeStatusPayloadData();
    if (!payload) return;
    const double now = scheduler_.monotonicSeconds();
    const QByteArray frame = "data: " + *payload + "\n\n";
    for (WebHTTPConnection* connection : streams) {
        // A send may close a stream and remove it from the table.
        const auto it = connections_.find(connection->id());
        if (it == connections_.end() || connection->isClosed()) continue;
        // An unchanged status is not sent again. After kKeepAliveSeconds without a send, a line
        // starting with a colon goes out instead, which event-stream clients ignore but which
        // keeps the connection in use.
        if (it->lastPayload == *payload) {
            if (now - it->lastSendAt >= kKeepAliveSeconds) {
                it->lastSendAt = now;
                connection->send(QByteArrayLiteral(": ping\n\n"));
            }
        } else {
            it->lastPayload = *payload;
            it->lastSendAt = now;
            connection->send(frame);
        }
    }
}

std::optional<QByteArray> WebInterfaceServer::mimicBackgroundPNG() {
    // The outer optional tells whether loading was tried, the inner one whether it worked. A
    // missing image is therefore remembered, and later requests get their 404 without opening the
    // file again.
    if (!backgroundImage_) {
        initRemoteResources();
        QFile file(QStringLiteral(":/remote/mimicbg.png"));
        if (file.open(QIODevice::ReadOnly)) {
            backgroundImage_ = std::optional<QByteArray>(file.readAll());
        } else {
            backgroundImage_ = std::optional<QByteArray>();
        }
    }
    return *backgroundImage_;
}

// Gives nothing when no suitable LAN address is found; the start message then names only the port.
std::optional<QString> WebInterfaceServer::webURLString() const {
    const auto address = lan::preferredLANIPv4Address(lan::interfaceAddresses(), RTSPAddressSelectionContext{},
                                                      lan::defaultRouteInterfaceName());
    if (!address) return std::nullopt;
    return QStringLiteral("http://%1:%2").arg(*address).arg(port_);
}

// Timers go first so that neither a retry nor a broadcast can start during the shutdown. Calling
// it on a server that never started is allowed.
void WebInterfaceServer::stop() {
    retryTask_.cancel();
    statusTimer_.cancel();
    // Works on a copy, because each close() calls back into removeConnection(), which changes the
    // table.
    const auto clients = connections_.values();
    for (const Client& client : clients) client.connection->close();
    for (const Client& client : std::as_const(connections_)) client.connection->deleteLater();
    connections_.clear();
    if (listener_) {
        listener_->disconnect(this);
        listener_->close();
        listener_->deleteLater();
        listener_ = nullptr;
    }
    // Puts battery monitoring back as it was before the first start, then forgets the value so
    // that the next start records it anew.
    if (battery_ && previousBatteryMonitoringEnabled_) {
        battery_->setMonitoringEnabled(*previousBatteryMonitoringEnabled_);
        previousBatteryMonitoringEnabled_.reset();
    }
    setRunning(false);
    emit clientCountChanged(0);
    if (streamCount_ != 0) {
        streamCount_ = 0;
        emit streamCountChanged(0);
    }
}

}  // namespace tolvek::remote
