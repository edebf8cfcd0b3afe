/*
 * Keeps one snapshot per host in hostSnapshotsByServiceID_ and derives the card list from these. A
 * browse event creates a snapshot, the resolver's outcome gives it an address and port, and a
 * query from the reply socket brings back its workspaces. The handlers change snapshots first and
 * then call publishCards, which signals only real changes. activeServices_ names the services
 * DNS-SD still announces; hosts outside it are subject to the age limit. startDiscovery sets up
 * socket, browser and timer, and stopDiscovery or the destructor takes them down.
 */
#include "qlab/QLabDiscoveryManager.h"

#include "platform/EventQueue.h"
#include "qlab/QLabOscTransport.h"
#include "qlab/QLabReply.h"

#include <QCoreApplication>

#include <utility>

namespace tolvek::qlab {

namespace {

QLabDiscoveryManager* sharedManager = nullptr;

// The application object's post routine: it runs first thing in the
// application's destruction, while events still reach the reply socket's
// queue, which then stops and frees everything on its thread. (Deleted later
// as the application's child, the queue's teardown events would no longer be
// delivered and its objects would be left behind.)
void releaseSharedManager() { delete std::exchange(sharedManager, nullptr); }

}  // namespace

// The application object must exist by the first call, since it becomes the parent. Deleting the
// manager in the post routine also takes it off the parent's child list, so it is not deleted
// twice.
QLabDiscoveryManager& QLabDiscoveryManager::shared() {
    if (!sharedManager) {
        sharedManager = new QLabDiscoveryManager(QCoreApplication::instance());
        qAddPostRoutine(releaseSharedManager);
    }
    return *sharedManager;
}

QLabDiscoveryManager::QLabDiscoveryManager(QObject* parent) : QLabDiscoveryManager(Environment{}, parent) {}

// Scheduler and backend are kept as references, so those passed in must outlive the manager.
QLabDiscoveryManager::QLabDiscoveryManager(Environment environment, QObject* parent)
    : QObject(parent),
      scheduler_(environment.scheduler ? *environment.scheduler : Scheduler::system()),
      printLine_(environment.printLine ? std::move(environment.printLine)
                                       : QLabLinePrinter(&printLineToStandardOutput)),
      localReplyPort_(environment.localReplyPort),
      backend_(environment.backend ? *environment.backend : dnssd::ServiceDiscoveryBackend::system()),
      socketQueue_(std::make_unique<EventQueue>(QStringLiteral("com.tolvek.qlab.discovery"))) {}

// The callbacks of browser, resolvers and socket capture this, so their owners go first, while the
// other members are still alive. Unlike stopDiscovery, this emits nothing.
QLabDiscoveryManager::~QLabDiscoveryManager() {
    refreshTimer_.cancel();
    stopBrowsing();
    replySocket_.reset();
}

// The result keys activeServices_ and the snapshots. It has to equal
// ServiceInstance::identifier(), under which the browse callback files the service that
// startResolving looks up.
QString QLabDiscoveryManager::serviceIdentifier(const QString& name, const QString& type, const QString& domain) {
    return name + u'|' + type + u'|' + domain;
}

// Monotonic, so setting the wall clock cannot make hosts look stale.
double QLabDiscoveryManager::now() const { return scheduler_.monotonicSeconds(); }

bool QLabDiscoveryManager::hasReplySocket() const { return replySocket_ != nullptr; }

// --- Start and stop

void QLabDiscoveryManager::startDiscovery() {
    // browsing_ stands for the whole set-up, and stopBrowsing clears it, so a start after
    // stopDiscovery sets up again. The socket comes before browsing because sendWorkspacesQuery
    // silently drops queries while there is none.
    if (!browsing_) {
        startReplySocket();
        setDiscovering(true);
        startBrowsing();
        refreshWorkspaces();
        startRefreshTimer();
    }
    refreshWorkspaces();
}

void QLabDiscoveryManager::startReplySocket() {
    if (replySocket_) return;
    auto socket = std::make_unique<QLabOscTransport>(
        *socketQueue_, this,
        QLabOscTransport::Handlers{
            [this](const QString& host, const osc::OscMessage& message) { handleReplyMessage(message, host); },
            [this](const QString& host, quint16 port, const QString&, const QString& error) {
                queryFailed(host, port, error);
            },
            {}});
    const Result<quint16, osc::OscError> bound = socket->open(localReplyPort_);
    if (!bound) {
        printLine_(QStringLiteral("QLab Discovery: Failed to start UDP socket on ") + QString::number(localReplyPort_) +
                   QStringLiteral(": ") + bound.error().message);
        return;
    }
    // Set only after a successful bind: hasReplySocket and sendWorkspacesQuery take a non-null
    // pointer to mean an open socket.
    replySocket_ = std::move(socket);
}

void QLabDiscoveryManager::startRefreshTimer() {
    refreshTimer_ = scheduler_.schedule(
        this, Scheduler::delayFromSeconds(kRefreshIntervalSeconds), [this] { refreshWorkspaces(); },
        Scheduler::Repeat::repeating);
}

// Hosts added by ingestWorkspaces are forgotten too. The cards are cleared here rather than
// through publishCards, which would report isDiscovering as true for an empty list.
void QLabDiscoveryManager::stopDiscovery() {
    refreshTimer_.cancel();
    stopBrowsing();
    activeServices_.clear();
    hostSnapshotsByServiceID_.clear();
    if (!cards_.isEmpty()) {
        cards_.clear();
        emit discoveredEndpointCardsChanged(cards_);
    }
    setDiscovering(false);
    replySocket_.reset();
}

void QLabDiscoveryManager::startBrowsing() {
    browser_ = std::make_unique<dnssd::ServiceBrowser>(backend_);
    browsing_ = true;
    const auto started = browser_->start(
        QStringLiteral("_qlab._tcp."), QString(), 0,
        [this](const dnssd::BrowseEvent& event) {
            const dnssd::ServiceInstance& service = event.service;
            if (event.kind == dnssd::BrowseEvent::Kind::added) {
                // Filed before serviceFound runs, because startResolving reads the service from
                // here and returns without resolving if it is absent.
                services_.insert(service.identifier(), service);
                serviceFound(service.name, service.type, service.domain, event.moreComing);
            } else {
                services_.remove(service.identifier());
                resolvers_.erase(service.identifier());
                serviceRemoved(service.name, service.type, service.domain, event.moreComing);
            }
        },
        [this](const dnssd::DnsSdError& error) {
            printLine_(QStringLiteral("QLab Discovery: Browsing stopped: ") + error.description());
        });
    if (!started) {
        printLine_(QStringLiteral("QLab Discovery: Failed to browse _qlab._tcp.: ") + started.error().description());
    }
}

void QLabDiscoveryManager::stopBrowsing() {
    browser_.reset();
    resolvers_.clear();
    services_.clear();
    browsing_ = false;
}

void QLabDiscoveryManager::startResolving(const QString& serviceID) {
    const auto service = services_.constFind(serviceID);
    if (service == services_.constEnd()) return;
    auto& resolver = resolvers_[serviceID];
    resolver = std::make_unique<dnssd::ServiceResolver>(backend_, scheduler_);
    const auto started = resolver->start(
        *service, 0, Scheduler::delayFromSeconds(kResolveTimeoutSeconds),
        [this, serviceID](const Result<dnssd::ResolvedService, dnssd::DnsSdError>& outcome) {
            if (!outcome) {
                serviceNotResolved(serviceID);
                return;
            }
            const dnssd::ResolvedService& resolved = outcome.value();
            serviceResolved(serviceID, resolved.hostName.isEmpty() ? std::nullopt : std::optional(resolved.hostName),
                            resolved.port, resolved.addresses);
        });
    // A start that fails ends like a failed outcome, so the host is marked as an error in both
    // cases.
    if (!started) serviceNotResolved(serviceID);
}

// --- DNS-SD events

void QLabDiscoveryManager::serviceFound(const QString& name, const QString& type, const QString& domain,
                                        bool moreComing) {
    const QString id = serviceIdentifier(name, type, domain);
    if (!activeServices_.contains(id)) activeServices_.append(id);
    // A repeated announcement starts over with a fresh snapshot; the earlier address and
    // workspaces are gone until the service is resolved and answers again.
    HostSnapshot snapshot;
    snapshot.id = id;
    snapshot.serviceName = name;
    snapshot.lastSeenAt = now();
    hostSnapshotsByServiceID_.insert(id, snapshot);
    startResolving(id);
    // moreComing means that further events follow at once, so the cards are built after the last
    // of them.
    if (!moreComing) publishCards();
}

void QLabDiscoveryManager::serviceRemoved(const QString& name, const QString& type, const QString& domain,
                                          bool moreComing) {
    const QString id = serviceIdentifier(name, type, domain);
    activeServices_.removeAll(id);
    hostSnapshotsByServiceID_.remove(id);
    if (!moreComing) publishCards();
}

void QLabDiscoveryManager::serviceResolved(const QString& serviceID, const std::optional<QString>& hostName,
                                           std::optional<int> port, const QStringList& addresses) {
    const auto it = hostSnapshotsByServiceID_.find(serviceID);
    // An outcome for a service removed in the meantime has no snapshot left and is ignored.
    if (it == hostSnapshotsByServiceID_.end()) return;
    HostSnapshot& snapshot = *it;
    std::optional<QString> address;
    for (const QString& candidate : addresses) {
        if (!candidate.isEmpty()) {
            address = candidate;
            break;
        }
    }
    snapshot.hostName = hostName;
    snapshot.hostIP = address;
    // A port outside 0 to 65535 is dropped rather than cut down to 16 bits, where 70000 would
    // become 4464. Without a port the host counts as unreachable and is sent no query.
    snapshot.port =
        port && *port >= 0 && *port <= 65535 ? std::optional<uint16_t>(static_cast<uint16_t>(*port)) : std::nullopt;
    const bool reachable = snapshot.hostIP && snapshot.port;
    snapshot.status = reachable ? HostStatus::ready : HostStatus::error;
    if (snapshot.queryState == QLabWorkspaceQueryState::neverQueried) {
        snapshot.queryState = QLabWorkspaceQueryState::loading;
    }
    snapshot.lastSeenAt = now();
    if (reachable) sendWorkspacesQuery(*snapshot.hostIP, *snapshot.port);
    publishCards();
}

void QLabDiscoveryManager::serviceNotResolved(const QString& serviceID) {
    const auto it = hostSnapshotsByServiceID_.find(serviceID);
    if (it == hostSnapshotsByServiceID_.end()) return;
    it->status = HostStatus::error;
    it->queryState = QLabWorkspaceQueryState::error;
    it->lastSeenAt = now();
    publishCards();
}

// --- Workspace queries and replies

void QLabDiscoveryManager::refreshWorkspaces() {
    const double current = now();
    pruneStaleHosts(current);
    for (HostSnapshot& snapshot : hostSnapshotsByServiceID_) {
        if (!snapshot.hostIP || !snapshot.port) continue;
        // A loaded host stays loaded while it is asked again, so its state does not fall back to
        // loading every 5 s. Its lastSeenAt is left alone too: asking by itself does not keep such
        // a host from ageing.
        if (snapshot.queryState == QLabWorkspaceQueryState::neverQueried ||
            snapshot.queryState == QLabWorkspaceQueryState::error) {
            snapshot.queryState = QLabWorkspaceQueryState::loading;
            snapshot.lastSeenAt = current;
            snapshot.lastWorkspaceRefreshAt = current;
        }
        sendWorkspacesQuery(*snapshot.hostIP, *snapshot.port);
    }
    publishCards();
}

void QLabDiscoveryManager::sendWorkspacesQuery(const QString& host, quint16 port) {
    if (!replySocket_) return;
    replySocket_->sendTo(host, port, osc::OscMessage{QStringLiteral("/workspaces"), {}});
}

// The workspaces stay in place, so a host that answered before keeps its cards; the error text
// shows only on the placeholder of a host with an empty list.
void QLabDiscoveryManager::queryFailed(const QString& host, quint16 port, const QString& error) {
    printLine_(QStringLiteral("QLab Discovery: Failed /workspaces query to ") + host + u':' + QString::number(port) +
               QStringLiteral(" (") + error + u')');
    const double current = now();
    for (HostSnapshot& snapshot : hostSnapshotsByServiceID_) {
        if (snapshot.hostIP != host) continue;
        snapshot.status = HostStatus::error;
        snapshot.queryState = QLabWorkspaceQueryState::error;
        snapshot.lastSeenAt = current;
    }
    publishCards();
}

void QLabDiscoveryManager::handleReplyMessage(const osc::OscMessage& message, const QString& senderHost) {
    if (message.address != u"/reply/workspaces") return;
    const std::optional<QJsonObject> reply = replyPayload(message);
    if (!reply) return;
    applyWorkspaceReply(QLabWorkspaceSummary::summaries(*reply), senderHost);
}

// Updates each snapshot the sender matches, as one machine can stand behind several. An empty list
// is a valid answer: the state becomes loaded and the card reads "No Open Workspace". Without a
// match nothing is published.
void QLabDiscoveryManager::applyWorkspaceReply(const QList<QLabWorkspaceSummary>& workspaces,
                                               const QString& senderHost) {
    const QSet<QString> senderKeys = hostIdentityKeys(senderHost);
    const double current = now();
    bool applied = false;
    for (HostSnapshot& snapshot : hostSnapshotsByServiceID_) {
        if (!sameHost(hostIdentityKeys(snapshot.hostIP, snapshot.hostName, snapshot.serviceName), senderKeys)) {
            continue;
        }
        snapshot.workspaces = workspaces;
        snapshot.status = HostStatus::ready;
        snapshot.queryState = QLabWorkspaceQueryState::loaded;
        snapshot.lastSeenAt = current;
        snapshot.lastWorkspaceRefreshAt = current;
        applied = true;
    }
    if (applied) publishCards();
}

void QLabDiscoveryManager::ingestWorkspaces(const QList<QLabWorkspaceSummary>& workspaces, const QString& host,
                                            quint16 port) {
    const QSet<QString> keys = hostIdentityKeys(host);
    const double current = now();
    bool matched = false;
    for (HostSnapshot& snapshot : hostSnapshotsByServiceID_) {
        if (!sameHost(hostIdentityKeys(snapshot.hostIP, snapshot.hostName, snapshot.serviceName), keys)) continue;
        matched = true;
        // Only gaps are filled, so an address or port found by resolving is not replaced by the
        // caller's.
        if (!snapshot.hostIP) snapshot.hostIP = host;
        if (!snapshot.port) snapshot.port = port;
        snapshot.workspaces = workspaces;
        snapshot.status = HostStatus::ready;
        snapshot.queryState = QLabWorkspaceQueryState::loaded;
        snapshot.lastSeenAt = current;
        snapshot.lastWorkspaceRefreshAt = current;
    }
    if (!matched) {
        HostSnapshot snapshot;
        // The prefix sets these keys apart from service identifiers: host "booth" with port 53000
        // becomes "connected:booth:53000". The key is not entered in activeServices_, which is
        // what lets pruneStaleHosts age the host out.
        snapshot.id = QStringLiteral("connected:") + host + u':' + QString::number(port);
        snapshot.serviceName = host;
        snapshot.hostName = host;
        snapshot.hostIP = host;
        snapshot.port = port;
        snapshot.workspaces = workspaces;
        snapshot.status = HostStatus::ready;
        snapshot.queryState = QLabWorkspaceQueryState::loaded;
        snapshot.lastSeenAt = current;
        snapshot.lastWorkspaceRefreshAt = current;
        hostSnapshotsByServiceID_.insert(snapshot.id, snapshot);
    }
    publishCards();
}

// --- Publication

void QLabDiscoveryManager::pruneStaleHosts(double current) {
    // Announced services are exempt however old their last sign is. For the rest the limit is
    // strict: a host last seen at 100 s survives a check at 115 s and goes at the next later one
    // unless heard from again. erase returns the following entry, which keeps the walk valid.
    for (auto it = hostSnapshotsByServiceID_.begin(); it != hostSnapshotsByServiceID_.end();) {
        const bool stale = !activeServices_.contains(it.key()) && current - it->lastSeenAt > kStaleHostTimeoutSeconds;
        it = stale ? hostSnapshotsByServiceID_.erase(it) : std::next(it);
    }
}

// Pruning can erase entries, so a caller must not use a reference into the map after this call.
void QLabDiscoveryManager::publishCards() {
    pruneStaleHosts(now());
    QList<QLabDiscoveryHostViewState> hosts;
    for (const HostSnapshot& snapshot : std::as_const(hostSnapshotsByServiceID_)) {
        hosts.append({snapshot.id, snapshot.serviceName, snapshot.hostName, snapshot.hostIP, snapshot.port,
                      snapshot.workspaces, snapshot.queryState});
    }
    QList<QLabDiscoveredEndpointCard> cards = composeDiscoveryCards(hosts);
    // Cards compare by value, so a refresh that brings the same workspaces emits nothing. cards_
    // is replaced before the signal, so a listener that calls discoveredEndpointCards() sees the
    // new list.
    if (cards != cards_) {
        cards_ = std::move(cards);
        emit discoveredEndpointCardsChanged(cards_);
    }
    // The search counts as running while there is no card: the first one, even a placeholder, ends
    // it, and losing the last one starts it again.
    setDiscovering(cards_.isEmpty());
}

void QLabDiscoveryManager::setDiscovering(bool discovering) {
    if (isDiscovering_ == discovering) return;
    isDiscovering_ = discovering;
    emit isDiscoveringChanged(discovering);
}

}  // namespace tolvek::qlab
