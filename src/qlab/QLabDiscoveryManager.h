#pragma once
// QLabDiscoveryManager: finds QLab hosts on the local network and the
// workspaces they have open, and publishes them as selectable cards for the
// QLab settings page. It browses DNS-SD for "_qlab._tcp.", resolves each
// service, asks every resolved host for its workspace list ("/workspaces",
// sent from its reply socket on UDP 53002) every 5 s, and folds the answers
// into one snapshot per host. The QLab conversation reports the workspace
// lists of its configured host too, so that host is listed even when DNS-SD
// does not announce it; such a host ages out 15 s after it was last heard of.
//
// A workspace list is accepted only for a host it names: one that discovery
// resolved (matched by address, host name or service name) or the
// conversation's configured host. A reply from any other address is
// dropped, so no other machine can plant a card.
//
// Threads: main thread only (created on first use of shared()); the reply
// socket lives on a queue of its own and its messages hop to the main
// thread.

#include "platform/Scheduler.h"
#include "platform/ServiceDiscovery.h"
#include "platform/osc/OscTypes.h"
#include "qlab/QLabDiscoveryCards.h"
#include "qlab/QLabLog.h"
#include "qlab/QLabWorkspaces.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace tolvek {
class EventQueue;
}

namespace tolvek::qlab {

class QLabOscTransport;

class QLabDiscoveryManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<tolvek::qlab::QLabDiscoveredEndpointCard> discoveredEndpointCards READ discoveredEndpointCards
                   NOTIFY discoveredEndpointCardsChanged)
    Q_PROPERTY(bool isDiscovering READ isDiscovering NOTIFY isDiscoveringChanged)

public:
    static constexpr quint16 kLocalReplyPort = 53002;
    static constexpr double kStaleHostTimeoutSeconds = 15.0;
    static constexpr double kRefreshIntervalSeconds = 5.0;
    static constexpr double kResolveTimeoutSeconds = 2.0;

    enum class HostStatus { discovering, ready, error };

    struct Environment {
        Scheduler* scheduler = nullptr;  // none: Scheduler::system()
        QLabLinePrinter printLine;       // none: standard output
        quint16 localReplyPort = kLocalReplyPort;
        dnssd::ServiceDiscoveryBackend* backend = nullptr;  // none: the system's (Avahi)
    };

    // The one manager of the process (main thread), made on first use and
    // deleted as the application object goes (its first step, so the reply
    // socket's queue still stops cleanly).
    static QLabDiscoveryManager& shared();

    explicit QLabDiscoveryManager(QObject* parent = nullptr);
    explicit QLabDiscoveryManager(Environment environment, QObject* parent = nullptr);
    ~QLabDiscoveryManager() override;

    // The settings page's start: when not discovering yet, the reply socket,
    // isDiscovering true, browsing, a refresh and the refresh timer; then
    // (and every later call) one more refresh.
    void startDiscovery();
    // Binds the reply socket once; a failure is printed and a later call
    // tries again.
    void startReplySocket();
    // Browses DNS-SD for "_qlab._tcp." in the default domains (replacing an
    // earlier browse); a failure is printed.
    void startBrowsing();
    // Every 5 s: refreshWorkspaces().
    void startRefreshTimer();
    // Drops stale hosts, asks every host with address and port for its
    // workspaces, publishes.
    void refreshWorkspaces();
    // Stops browsing, resolving, the timer and the socket; forgets every
    // host; publishes no cards.
    void stopDiscovery();

    // A workspace list from the conversation's configured host.
    void ingestWorkspaces(const QList<QLabWorkspaceSummary>& workspaces, const QString& host, quint16 port);
    // A workspace list that reached the conversation from another sender:
    // applied only to the hosts the sender's address names.
    void applyWorkspaceReply(const QList<QLabWorkspaceSummary>& workspaces, const QString& senderHost);
    // A message on the reply socket: only "/reply/workspaces" with a JSON
    // object in its first argument is read.
    void handleReplyMessage(const osc::OscMessage& message, const QString& senderHost);

    // DNS-SD events (the browser's and resolver's outcomes).
    void serviceFound(const QString& name, const QString& type, const QString& domain, bool moreComing);
    void serviceRemoved(const QString& name, const QString& type, const QString& domain, bool moreComing);
    // The first address of `addresses` that is not empty is used.
    void serviceResolved(const QString& serviceID, const std::optional<QString>& hostName, std::optional<int> port,
                         const QStringList& addresses);
    void serviceNotResolved(const QString& serviceID);

    const QList<QLabDiscoveredEndpointCard>& discoveredEndpointCards() const { return cards_; }
    bool isDiscovering() const { return isDiscovering_; }
    bool hasReplySocket() const;
    // name "|" type "|" domain.
    static QString serviceIdentifier(const QString& name, const QString& type, const QString& domain);

signals:
    void discoveredEndpointCardsChanged(const QList<tolvek::qlab::QLabDiscoveredEndpointCard>& cards);
    void isDiscoveringChanged(bool isDiscovering);

private:
    struct HostSnapshot {
        QString id;
        QString serviceName;
        std::optional<QString> hostName;
        std::optional<QString> hostIP;
        std::optional<uint16_t> port;
        QList<QLabWorkspaceSummary> workspaces;
        HostStatus status = HostStatus::discovering;
        QLabWorkspaceQueryState queryState = QLabWorkspaceQueryState::neverQueried;
        double lastSeenAt = 0;
        std::optional<double> lastWorkspaceRefreshAt;
    };

    void stopBrowsing();
    void startResolving(const QString& serviceID);
    void sendWorkspacesQuery(const QString& host, quint16 port);
    void queryFailed(const QString& host, quint16 port, const QString& error);
    void pruneStaleHosts(double now);
    void publishCards();
    void setDiscovering(bool discovering);
    double now() const;

    Scheduler& scheduler_;
    QLabLinePrinter printLine_;
    quint16 localReplyPort_;
    std::unique_ptr<EventQueue> socketQueue_;
    std::unique_ptr<QLabOscTransport> replySocket_;
    ScheduledTask refreshTimer_;
    dnssd::ServiceDiscoveryBackend& backend_;
    std::unique_ptr<dnssd::ServiceBrowser> browser_;
    std::map<QString, std::unique_ptr<dnssd::ServiceResolver>> resolvers_;
    QMap<QString, dnssd::ServiceInstance> services_;
    bool browsing_ = false;
    QStringList activeServices_;
    QMap<QString, HostSnapshot> hostSnapshotsByServiceID_;
    QList<QLabDiscoveredEndpointCard> cards_;
    bool isDiscovering_ = false;
};

}  // namespace tolvek::qlab
