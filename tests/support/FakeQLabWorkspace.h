#pragma once
// A fake QLab host for the QLab link's tests: OSC over UDP on loopback,
// answering as QLab's OSC API does. It answers "/version", "/workspaces",
// "/thump", "/workspace/<id>/connect" (ok, "badpass", "denied" without view
// permission, status "error" for an unknown workspace), "/updates",
// "/cue_id/<id>/valuesForKeys", "/cue_id/<id>/children" and the
// "/cue_id/active/<key>Elapsed" polls (one reply per running or paused cue,
// "active" resolved to the cue's ID, status "error" when none runs); it
// sends "/update/workspace/<id>/cue_id/<cue>" and ".../dashboard" to
// subscribed clients. A workspace with a passcode denies cue requests of
// clients that have not connected. QLab 5 replies name the workspace in
// their address; older versions do not.
//
// It can fall silent (it hears but never answers) and restart: goAway()
// closes its socket and forgets every client and subscription and stops
// its cues; comeBack() opens the same port again, with the same workspaces
// or with a new ID for the first one.
//
// Replies go to the sender's address, on the port the request came from or
// on a fixed reply port (QLab's "use port 53001 for UDP replies").
//
// Thread: the test's main thread (its socket needs the event loop).

#include "platform/osc/OscTypes.h"
#include "platform/osc/OscUdp.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace tolvek::test {

class FakeQLabWorkspace : public QObject {
    Q_OBJECT

public:
    struct Workspace {
        QString uniqueID;
        QString displayName;
        QString version = QStringLiteral("5.4.1");
        QString passcode;  // empty: none needed
        bool viewPermission = true;
    };
    struct Cue {
        QString uniqueID;
        QString number;
        QString name;
        QString type = QStringLiteral("Audio");
        QString listName = QStringLiteral("Main Cue List");
        QString colorName = QStringLiteral("none");
        double duration = 0;
        double actionElapsed = 0;
        bool running = false;
        bool paused = false;
        QStringList children;
    };
    enum class ReplyRoute { toSenderPort, toFixedPort };
    struct Received {
        QString host;
        quint16 port = 0;
        osc::OscMessage message;
    };

    explicit FakeQLabWorkspace(QObject* parent = nullptr);
    ~FakeQLabWorkspace() override;

    // Binds address:port (0: an ephemeral port whose next port is free too,
    // for the link's reply socket). False when binding fails.
    bool listen(quint16 port = 0, const QString& address = QStringLiteral("127.0.0.1"));
    quint16 port() const { return port_; }
    void setReplyRoute(ReplyRoute route, quint16 fixedPort = 0);

    void addWorkspace(const Workspace& workspace);
    Workspace& workspace(int index = 0) { return workspaces_[index]; }
    void addCue(const Cue& cue);
    Cue& cue(const QString& uniqueID) { return cues_[uniqueID]; }

    // Change a cue and notify the subscribed clients of it.
    void startCue(const QString& uniqueID, double actionElapsed = 0);
    void pauseCue(const QString& uniqueID);
    void stopCue(const QString& uniqueID);
    void setElapsed(const QString& uniqueID, double actionElapsed);
    void sendCueUpdate(const QString& uniqueID);
    void sendDashboardUpdate();

    void setSilent(bool silent) { silent_ = silent; }
    // A QLab that quits: the socket closes, clients, subscriptions and the
    // running state of every cue are forgotten.
    void goAway();
    // Starts again on the same port; with a new ID the first workspace
    // comes back under it.
    bool comeBack(const std::optional<QString>& newWorkspaceID = std::nullopt);
    bool isAway() const { return !socket_; }

    const QList<Received>& received() const { return received_; }
    int receivedCount(const QString& address) const;
    void clearReceived() { received_.clear(); }
    // Clients that asked for updates after connecting.
    int subscriberCount() const;
    // Replies and notifications sent.
    int sentCount() const { return sent_; }

private:
    struct Client {
        QString host;
        quint16 port = 0;
        QSet<QString> connectedWorkspaces;
        bool subscribed = false;
    };
    void handle(const QString& host, quint16 port, const osc::OscMessage& message);
    void reply(const QString& host, quint16 port, const QString& address, const QJsonObject& body);
    void sendTo(const QString& host, quint16 port, const osc::OscMessage& message);
    QString clientKey(const QString& host, quint16 port) const;
    quint16 replyPort(quint16 senderPort) const;
    const Workspace* findWorkspace(const QString& uniqueID) const;
    QJsonObject cueValues(const Cue& cue) const;
    void notify(const QString& address);

    std::unique_ptr<osc::OscUdpSocket> socket_;
    quint16 port_ = 0;
    QString address_;
    ReplyRoute route_ = ReplyRoute::toSenderPort;
    quint16 fixedReplyPort_ = 0;
    bool silent_ = false;
    QList<Workspace> workspaces_;
    QHash<QString, Cue> cues_;
    QHash<QString, Client> clients_;  // "host:replyPort"
    QList<Received> received_;
    int sent_ = 0;
};

}  // namespace tolvek::test
