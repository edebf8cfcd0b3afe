/*
 * Listens on a TCP port, accepts clients and passes them the access units given to broadcast. The
 * listener and the connection lists are used on one event queue once the server runs; calls from
 * outside get there through post or postSync, while counts and flags are atomic and the
 * configuration record has its own mutex. A connection that ends is shut down at once but deleted
 * by a later sweep, and stop closes and empties everything on the queue.
 */
#include "rtsp/RTSPServer.h"

#include "rtsp/RTSPLog.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tolvek::rtsp {

RTSPServer::RTSPServer(const Options& options, AddressProvider provider)
    : options_(options),
      preferredLANIPv4Provider_(std::move(provider)),
      queue_(std::make_unique<EventQueue>(QStringLiteral("tolvek.RTSPServer"))),
      scheduler_(options.scheduler ? options.scheduler : &Scheduler::system()) {}

std::unique_ptr<RTSPServer> RTSPServer::create(const Options& options, AddressProvider preferredLANIPv4Provider) {
    SocketResult<FileDescriptor> socket = openSocket(AF_INET, SocketType::tcp);
    if (!socket) return nullptr;
    (void)enableReuseAddress(socket->get());
    const SocketStatus bindResult = bindToAnyAddress(socket->get(), AF_INET, options.port);
    const int listened = bindResult ? ::listen(socket->get(), 64) : -1;
    if (!bindResult || listened != 0) {
        // errno belongs to listen only if the bind succeeded; otherwise the code kept in
        // bindResult is the one to report.
        const int code = bindResult ? errno : bindResult.error().code;
        printLine(QStringLiteral("[RTSP] Bind error %1, errno=%2 (%3)").arg(-1).arg(code).arg(systemErrorText(code)));
        return nullptr;
    }
    Options bound = options;
    if (bound.port == 0) bound.port = boundPort(socket->get()).valueOr(0);  // tests: an ephemeral port
    std::unique_ptr<RTSPServer> server(new RTSPServer(bound, std::move(preferredLANIPv4Provider)));
    server->listener_ = std::move(socket).value();
    RTSPServer* self = server.get();
    // The notifier is made on the queue because a socket notifier belongs to the thread that
    // creates it. self stays valid when the unique_ptr is returned, since only the pointer moves.
    server->queue_->postSync([self] {
        self->listenNotifier_ =
            watchSocket(*self->queue_, self->listener_.get(), QSocketNotifier::Read, [self] { self->acceptPending(); });
    });
    server->listening_ = true;
    printLine(QStringLiteral("[RTSP] Server started on port %1").arg(server->options_.port));
    return server;
}

RTSPServer::~RTSPServer() {
    stop();
    queue_.reset();  // runs what is still queued while the members exist
}

QString RTSPServer::baseURLString() const {
    const std::optional<QString> address = preferredLANIPv4Provider_ ? preferredLANIPv4Provider_() : std::nullopt;
    return QStringLiteral("rtsp://%1:8554/").arg(address.value_or(QStringLiteral("0.0.0.0")));
}

// Asks the kernel whether the socket still listens, on the queue because stop closes the listener
// there. A stopped server answers false without using the queue.
bool RTSPServer::isListenerValid() const {
    if (!listening_.load()) return false;
    bool valid = false;
    queue_->postSync([&] {
        int accepting = 0;
        socklen_t length = sizeof accepting;
        valid = listener_.isValid() &&
                ::getsockopt(listener_.get(), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) == 0 && accepting == 1;
    });
    return valid;
}

void RTSPServer::acceptPending() {
    // One readiness signal may stand for several waiting clients, so this accepts until accept4
    // has no more to give.
    while (listener_.isValid()) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd =
            ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors concern a single attempt, and the next client may already be waiting.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN, or out of descriptors: try again at the next readiness
        }
        FileDescriptor socket(fd);
        std::optional<IPv4Endpoint> endpoint;
        if (peer.sin_family == AF_INET) endpoint = IPv4Endpoint{ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port)};
        // connections_ still counts those that are shut down but not yet swept. With maxSessions 4
        // and maxRefusals 2, a fifth and sixth client get a refusing connection and a seventh is
        // dropped without a reply.
        const bool full = static_cast<int>(connections_.size()) >= options_.maxSessions;
        if (full && static_cast<int>(refusing_.size()) >= options_.maxRefusals) continue;  // closed at once
        RTSPClientConnection::Options connectionOptions;
        // A refused client holds its place for at most 5 seconds: a time-out of 60 becomes 5, one
        // of 3 stays 3.
        connectionOptions.sessionTimeout =
            full ? std::min(options_.sessionTimeout, std::chrono::seconds(5)) : options_.sessionTimeout;
        connectionOptions.refuse = full;
        auto connection =
            std::make_unique<RTSPClientConnection>(std::move(socket), endpoint, static_cast<RTSPServerContext&>(*this),
                                                   *queue_, *scheduler_, connectionOptions);
        if (full) {
            printLine(QStringLiteral("[RTSP] Client refused, session limit reached: ") + connection->description());
            refusing_.push_back(std::move(connection));
            continue;
        }
        printLine(QStringLiteral("[RTSP] Client connected: ") + connection->description());
        connections_.push_back(std::move(connection));
        connectionCount_.store(static_cast<int>(connections_.size()));
    }
}

void RTSPServer::removeConnection(RTSPClientConnection* connection) {
    if (!connection->isRefusing()) printLine(QStringLiteral("[RTSP] Client disconnected"));
    connection->shutdown();
    // Deleted later: the connection may be inside its own socket handler or
    // inside the broadcast loop.
    if (!sweepPending_) {
        // One posted sweep serves all connections that end before it runs. The shutdown above must
        // come first, because sweep recognises them by isShutDown.
        sweepPending_ = true;
        queue_->post([this] { sweep(); });
    }
    connectionStateChanged();
}

void RTSPServer::sweep() {
    sweepPending_ = false;
    std::erase_if(connections_, [](const auto& c) { return c->isShutDown(); });
    std::erase_if(refusing_, [](const auto& c) { return c->isShutDown(); });
    connectionStateChanged();
}

// Counts afresh instead of adjusting the old numbers, so repeated calls do no harm. Ended
// connections are left out even before the sweep, and refused ones are not in this list at all.
void RTSPServer::connectionStateChanged() {
    int live = 0, status = 0;
    for (const auto& c : connections_) {
        if (c->isShutDown()) continue;
        ++live;
        if (c->streamPath() == QLatin1String("status")) ++status;
    }
    connectionCount_.store(live);
    statusClientCount_.store(status);
}

void RTSPServer::setStatusConfigData(QByteArray record) {
    std::lock_guard lock(configMutex_);
    statusConfigData_ = std::move(record);
}

// Returned by value, so the caller's record stays as it is when a later setStatusConfigData
// replaces the member.
QByteArray RTSPServer::statusConfigDataSnapshot() const {
    std::lock_guard lock(configMutex_);
    return statusConfigData_;
}

void RTSPServer::broadcast(QList<QByteArray> nalUnits, const QString& streamPath, double presentationTime) {
    if (!listening_.load()) return;
    // The queue never waits on a client, so units only pile up when the
    // machine starves it; beyond a second of them the newest are dropped and
    // every client starts again at the next key frame.
    if (queuedUnits_.load() >= kMaxQueuedUnits) {
        resyncAtKeyFrame_ = true;
        return;
    }
    // Raised before the post, so the decrement on the queue cannot come first. The count covers
    // units still waiting, not the one being sent.
    ++queuedUnits_;
    queue_->post([this, units = std::move(nalUnits), streamPath, presentationTime] {
        --queuedUnits_;
        // Reading and clearing in one step keeps a drop that happens meanwhile: it sets the flag
        // again for the next queued unit.
        const bool resync = resyncAtKeyFrame_.exchange(false);
        for (const auto& connection : connections_) {
            if (resync) connection->waitForKeyFrame();
            connection->send(units, streamPath, presentationTime);
        }
    });
}

// May be called again: the lists are then empty and the exchange yields false, so the closing line
// is printed once. Clearing listening_ first makes broadcast turn new units away; a unit or sweep
// that runs afterwards finds no connections.
void RTSPServer::stop() {
    if (!queue_) return;
    const bool wasListening = listening_.exchange(false);
    queue_->postSync([this] {
        for (const auto& connection : connections_) connection->shutdown();
        for (const auto& connection : refusing_) connection->shutdown();
        connections_.clear();
        refusing_.clear();
        // The notifier goes before the descriptor it watches is closed.
        releaseNotifier(listenNotifier_);
        listener_.reset();
        connectionCount_.store(0);
        statusClientCount_.store(0);
    });
    if (wasListening) printLine(QStringLiteral("[RTSP] Server stopped"));
}

}  // namespace tolvek::rtsp
