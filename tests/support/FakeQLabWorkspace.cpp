/*
 * Plays the QLab side of an OSC conversation: a bound UDP socket passes incoming messages to
 * handle(), which logs them, notes the sender as a client and answers through reply() with JSON in
 * a single string argument. Notifications take another path: the cue methods change state and go
 * through notify(), which writes straight to the stored port of subscribed clients. Both paths end
 * in sendTo(), where successful sends are counted. Cues live in one table shared by all
 * workspaces, so a request scoped to one workspace can read any cue. A workspace has to be added
 * before cue requests are answered or updates go out.
 */
#include "support/FakeQLabWorkspace.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUdpSocket>

namespace tolvek::test {

namespace {

// Tries the port on all interfaces without address sharing, so a holder on another local address
// can count as well. The probe socket closes on return, which leaves the port free for the
// caller's client to bind; the answer holds just for that moment.
bool portIsFree(quint16 port) {
    QUdpSocket probe;
    return probe.bind(QHostAddress::Any, port, QAbstractSocket::DontShareAddress);
}

}  // namespace

FakeQLabWorkspace::FakeQLabWorkspace(QObject* parent) : QObject(parent) {}

FakeQLabWorkspace::~FakeQLabWorkspace() = default;

// Makes a fresh socket per attempt and keeps the first that fits. Members for port and socket
// change on success alone, whereas address_ is stored up front for comeBack().
bool FakeQLabWorkspace::listen(quint16 port, const QString& address) {
    address_ = address;
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto socket = std::make_unique<osc::OscUdpSocket>();
        auto bound = socket->bind(QHostAddress(address), port);
        // A failed bind ends the search at once; the 50 attempts are for finding a free neighbour
        // port, not for waiting until a busy port is released.
        if (!bound) return false;
        // Applies to ephemeral ports only. If the system gives 40000, port 40001 is probed, and
        // when it is taken the loop drops this socket and asks again. 65535 is ruled out first
        // because its successor would wrap to 0 as a quint16, and binding port 0 means "any port",
        // so the probe would prove nothing.
        if (port == 0 && (*bound == 65535 || !portIsFree(*bound + 1))) continue;
        port_ = *bound;
        socket_ = std::move(socket);
        connect(socket_.get(), &osc::OscUdpSocket::messageReceived, this,
                [this](const QString& host, quint16 senderPort, const osc::OscMessage& message, quint64) {
                    handle(host, senderPort, message);
                });
        return true;
    }
    return false;
}

void FakeQLabWorkspace::setReplyRoute(ReplyRoute route, quint16 fixedPort) {
    route_ = route;
    fixedReplyPort_ = fixedPort;
}

void FakeQLabWorkspace::addWorkspace(const Workspace& workspace) { workspaces_.append(workspace); }

void FakeQLabWorkspace::addCue(const Cue& cue) { cues_.insert(cue.uniqueID, cue); }

// An ID that is not in the table gets a default cue through operator[]. The elapsed time is
// overwritten on every start, so resuming a paused cue at 12.5 s needs 12.5 passed in; the default
// restarts it at 0.
void FakeQLabWorkspace::startCue(const QString& uniqueID, double actionElapsed) {
    Cue& c = cues_[uniqueID];
    c.running = true;
    c.paused = false;
    c.actionElapsed = actionElapsed;
    sendCueUpdate(uniqueID);
}

void FakeQLabWorkspace::pauseCue(const QString& uniqueID) {
    Cue& c = cues_[uniqueID];
    c.running = false;
    c.paused = true;
    sendCueUpdate(uniqueID);
}

// With both flags off the cue drops out of the "active" polls. Its elapsed time stays as it was
// and still shows in valuesForKeys.
void FakeQLabWorkspace::stopCue(const QString& uniqueID) {
    Cue& c = cues_[uniqueID];
    c.running = false;
    c.paused = false;
    sendCueUpdate(uniqueID);
}

// Sends no notification, unlike the start, pause and stop methods: clients learn the new value
// from their next poll.
void FakeQLabWorkspace::setElapsed(const QString& uniqueID, double actionElapsed) {
    cues_[uniqueID].actionElapsed = actionElapsed;
}

// Cues carry no workspace of their own, so the update names the first workspace in the list, and
// nothing is sent while there is none.
void FakeQLabWorkspace::sendCueUpdate(const QString& uniqueID) {
    if (workspaces_.isEmpty()) return;
    notify(QStringLiteral("/update/workspace/") + workspaces_.first().uniqueID + QStringLiteral("/cue_id/") + uniqueID);
}

void FakeQLabWorkspace::sendDashboardUpdate() {
    if (workspaces_.isEmpty()) return;
    notify(QStringLiteral("/update/workspace/") + workspaces_.first().uniqueID + QStringLiteral("/dashboard"));
}

// The stored client port has already been through replyPort(), so this calls sendTo() directly
// instead of reply(), which would map it again and add a JSON body.
void FakeQLabWorkspace::notify(const QString& address) {
    if (silent_ || !socket_) return;
    for (const Client& client : std::as_const(clients_)) {
        if (client.subscribed) sendTo(client.host, client.port, osc::OscMessage{address, {}});
    }
}

// Keeps port_, address_, the workspaces and the cues' elapsed times; comeBack() relies on the
// first two to reopen the same endpoint.
void FakeQLabWorkspace::goAway() {
    socket_.reset();
    clients_.clear();
    for (Cue& c : cues_) {
        c.running = false;
        c.paused = false;
    }
}

// The new ID is set before binding, so it stays in place even when listen() fails. Clients have to
// connect and subscribe again, as goAway() dropped their entries.
bool FakeQLabWorkspace::comeBack(const std::optional<QString>& newWorkspaceID) {
    if (newWorkspaceID && !workspaces_.isEmpty()) workspaces_.first().uniqueID = *newWorkspaceID;
    return listen(port_, address_);
}

int FakeQLabWorkspace::receivedCount(const QString& address) const {
    int count = 0;
    for (const Received& r : received_) count += r.message.address == address ? 1 : 0;
    return count;
}

int FakeQLabWorkspace::subscriberCount() const {
    int count = 0;
    for (const Client& client : clients_) count += client.subscribed ? 1 : 0;
    return count;
}

quint16 FakeQLabWorkspace::replyPort(quint16 senderPort) const {
    return route_ == ReplyRoute::toFixedPort ? fixedReplyPort_ : senderPort;
}

QString FakeQLabWorkspace::clientKey(const QString& host, quint16 port) const {
    return host + u':' + QString::number(replyPort(port));
}

// The pointer refers into workspaces_ and is good only until that list changes.
const FakeQLabWorkspace::Workspace* FakeQLabWorkspace::findWorkspace(const QString& uniqueID) const {
    for (const Workspace& w : workspaces_) {
        if (w.uniqueID == uniqueID) return &w;
    }
    return nullptr;
}

void FakeQLabWorkspace::sendTo(const QString& host, quint16 port, const osc::OscMessage& message) {
    if (!socket_) return;
    if (socket_->sendTo(host, port, osc::OscPacket(message))) ++sent_;
}

// Takes the sender's port and maps it here, so callers must pass the unmapped one. A status in the
// body wins over the default "ok". For "/thump" the client gets the OSC address "/reply/thump"
// with the string {"address":"/thump","data":"thump","status":"ok"}.
void FakeQLabWorkspace::reply(const QString& host, quint16 port, const QString& address, const QJsonObject& body) {
    QJsonObject object = body;
    object.insert(QStringLiteral("address"), address);
    if (!object.contains(QStringLiteral("status"))) object.insert(QStringLiteral("status"), QStringLiteral("ok"));
    const QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    sendTo(host, replyPort(port), osc::OscMessage{QStringLiteral("/reply") + address, {osc::OscArgument(text)}});
}

// Returns the full set of values whichever keys the request listed. Waits, timecode and the broken
// flag are constants, since the cue record does not model them.
QJsonObject FakeQLabWorkspace::cueValues(const Cue& c) const {
    return QJsonObject{{QStringLiteral("uniqueID"), c.uniqueID},
                       {QStringLiteral("number"), c.number},
                       {QStringLiteral("name"), c.name},
                       {QStringLiteral("listName"), c.listName},
                       {QStringLiteral("displayName"), c.name},
                       {QStringLiteral("type"), c.type},
                       {QStringLiteral("isRunning"), c.running},
                       {QStringLiteral("isPaused"), c.paused},
                       {QStringLiteral("isBroken"), false},
                       {QStringLiteral("duration"), c.duration},
                       {QStringLiteral("preWait"), 0},
                       {QStringLiteral("postWait"), 0},
                       {QStringLiteral("colorName"), c.colorName},
                       {QStringLiteral("actionElapsed"), c.actionElapsed},
                       {QStringLiteral("timecodeFormat"), 0},
                       {QStringLiteral("timecodeString"), QString()},
                       {QStringLiteral("preWaitElapsed"), 0},
                       {QStringLiteral("postWaitElapsed"), 0}};
}

void FakeQLabWorkspace::handle(const QString& host, quint16 port, const osc::OscMessage& message) {
    // Logged before the silence check, so a test can still count requests that go unanswered.
    received_.append({host, port, message});
    if (silent_) return;
    const QString& address = message.address;
    // Any message creates the client entry, even one that gets no reply. The reference must stay
    // valid to the end of the function, so nothing below may insert into clients_.
    Client& client = clients_[clientKey(host, port)];
    client.host = host;
    client.port = replyPort(port);

    if (address == u"/version") {
        reply(host, port, address, {{QStringLiteral("data"), QStringLiteral("5.4.1")}});
        return;
    }
    if (address == u"/workspaces") {
        QJsonArray list;
        for (const Workspace& w : std::as_const(workspaces_)) {
            list.append(QJsonObject{{QStringLiteral("uniqueID"), w.uniqueID},
                                    {QStringLiteral("displayName"), w.displayName},
                                    {QStringLiteral("hasPasscode"), !w.passcode.isEmpty()},
                                    {QStringLiteral("version"), w.version},
                                    {QStringLiteral("port"), int(port_)},
                                    {QStringLiteral("udpReplyPort"), int(port_) + 1}});
        }
        reply(host, port, address, {{QStringLiteral("data"), list}});
        return;
    }
    if (address == u"/thump") {
        reply(host, port, address, {{QStringLiteral("data"), QStringLiteral("thump")}});
        return;
    }
    if (address == u"/forgetMeNot") return;
    if (address == u"/updates") {
        // A missing argument or one that does not read as an integer counts as 0 and switches
        // updates off.
        const bool on = !message.arguments.empty() && message.arguments.front().asInt32().value_or(0) != 0;
        // One connected workspace, or one workspace without a passcode, is enough to allow the
        // change. Otherwise the request is dropped without a reply and the subscription stays as
        // it was.
        bool allowed = !client.connectedWorkspaces.isEmpty();
        for (const Workspace& w : std::as_const(workspaces_)) allowed = allowed || w.passcode.isEmpty();
        if (allowed) client.subscribed = on;
        return;
    }

    // Workspace-scoped requests: "/workspace/<id>/..." or the first workspace.
    if (workspaces_.isEmpty()) return;
    // "/workspace/A1/cue_id/7/children" becomes cue_id, 7, children once the first two parts are
    // cut off below; "/cue_id/7/children" gives the same parts and falls to the first workspace.
    QStringList parts = address.split(u'/', Qt::SkipEmptyParts);
    const Workspace* workspace = &workspaces_.first();
    if (parts.size() >= 2 && parts.first() == u"workspace") {
        workspace = findWorkspace(parts.at(1));
        // Copied before parts is shortened, because the error reply still has to name the ID that
        // was asked for.
        const QString scoped = parts.at(1);
        parts = parts.mid(2);
        if (!workspace) {
            reply(host, port, address,
                  {{QStringLiteral("workspace_id"), scoped}, {QStringLiteral("status"), QStringLiteral("error")}});
            return;
        }
    }
    const bool qlab5 = workspace->version.startsWith(u'5');
    // For cue 7 in workspace A1 a version starting with 5 yields
    // "/workspace/A1/cue_id/7/children", any other "/cue_id/7/children", regardless of which form
    // the request used.
    const auto replyAddress = [&](const QString& rest) {
        return (qlab5 ? QStringLiteral("/workspace/") + workspace->uniqueID : QString()) + rest;
    };
    const auto scoped = [&](QJsonObject body) {
        body.insert(QStringLiteral("workspace_id"), workspace->uniqueID);
        return body;
    };

    if (parts == QStringList{QStringLiteral("connect")}) {
        const QString given =
            message.arguments.empty() ? QString() : message.arguments.front().asString().value_or(QString());
        // The connect reply carries the workspace prefix for every version, so it bypasses
        // replyAddress.
        const QString connectAddress = QStringLiteral("/workspace/") + workspace->uniqueID + QStringLiteral("/connect");
        // Checked ahead of the view permission, so a wrong passcode gives "badpass" even where
        // access would be denied. That reply puts the refusal in its data; its status is the
        // default "ok".
        if (!workspace->passcode.isEmpty() && given != workspace->passcode) {
            reply(host, port, connectAddress, scoped({{QStringLiteral("data"), QStringLiteral("badpass")}}));
            return;
        }
        if (!workspace->viewPermission) {
            reply(host, port, connectAddress, scoped({{QStringLiteral("status"), QStringLiteral("denied")}}));
            return;
        }
        client.connectedWorkspaces.insert(workspace->uniqueID);
        reply(host, port, connectAddress, scoped({{QStringLiteral("data"), QStringLiteral("ok")}}));
        return;
    }
    if (parts.size() < 3 || parts.first() != u"cue_id") return;
    // Connecting is required only where a passcode is set; without one, cue requests work straight
    // away, even with view permission off.
    if (!workspace->passcode.isEmpty() && !client.connectedWorkspaces.contains(workspace->uniqueID)) {
        reply(host, port, replyAddress(u'/' + parts.join(u'/')),
              scoped({{QStringLiteral("status"), QStringLiteral("denied")}}));
        return;
    }
    const QString target = parts.at(1);
    const QString key = parts.at(2);
    // Each running or paused cue gets its own reply, in the hash's unspecified order. Keys other
    // than actionElapsed report 0, matching the zero waits in cueValues().
    if (target == u"active") {
        bool any = false;
        for (const Cue& c : std::as_const(cues_)) {
            if (!c.running && !c.paused) continue;
            any = true;
            const double value = key == u"actionElapsed" ? c.actionElapsed : 0.0;
            reply(host, port, replyAddress(QStringLiteral("/cue_id/") + c.uniqueID + u'/' + key),
                  scoped({{QStringLiteral("data"), value}}));
        }
        if (!any) {
            reply(host, port, replyAddress(u'/' + parts.join(u'/')),
                  scoped({{QStringLiteral("status"), QStringLiteral("error")}}));
        }
        return;
    }
    // constFind leaves the table untouched, so asking for an unknown cue does not create one as
    // operator[] would.
    const auto found = cues_.constFind(target);
    const QString rest = u'/' + parts.join(u'/');
    if (found == cues_.constEnd()) {
        reply(host, port, replyAddress(rest), scoped({{QStringLiteral("status"), QStringLiteral("error")}}));
        return;
    }
    // A known cue answers just these two keys; other keys get no reply.
    if (key == u"valuesForKeys") {
        reply(host, port, replyAddress(rest), scoped({{QStringLiteral("data"), cueValues(*found)}}));
    } else if (key == u"children") {
        QJsonArray children;
        // A child ID without a cue of its own is still listed, with an empty number and name and
        // the default type "Audio".
        for (const QString& child : found->children) {
            const Cue c = cues_.value(child);
            children.append(QJsonObject{{QStringLiteral("uniqueID"), child},
                                        {QStringLiteral("number"), c.number},
                                        {QStringLiteral("name"), c.name},
                                        {QStringLiteral("type"), c.type}});
        }
        reply(host, port, replyAddress(rest), scoped({{QStringLiteral("data"), children}}));
    }
}

}  // namespace tolvek::test
