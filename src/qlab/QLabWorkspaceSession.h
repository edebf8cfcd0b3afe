#pragma once
// The workspace the QLab link talks to and whether the link has joined it:
// the choice of the workspace from QLab's workspace list, the connect with
// the passcode, the subscription to update notifications, and joining again
// after QLab forgot the link.
//
// Joining: "/workspaces" answered, workspace chosen, "/workspace/<id>/connect"
// with the passcode sent, the connect accepted, "/updates" 1 sent.
//
// Joining again: a QLab that quits and starts again forgets its clients and
// their subscriptions and sends no more update notifications, although it
// still answers the heartbeat. QLab's connect is idempotent, so the link
// repeats the join with every heartbeat "/thump" (every 10 s): "/workspaces"
// again, then the connect and "/updates" 1 for the workspace chosen. And a
// request QLab denies after the link had joined (a passcode-protected
// workspace that forgot the link) starts a join at once instead of showing
// access denied; a denial that comes again within the thump interval after
// such a join was accepted is a real one. The thump's join waits a whole
// interval after any other join, and a refused passcode starts no join of
// its own, so a QLab that refuses sees one attempt (and one rejection line)
// per interval.
//
// Thread: the owner's (main thread). Sends and prints through the functions
// it is given; the passcode is only ever an argument of the connect.

#include "platform/osc/OscTypes.h"
#include "qlab/QLabLog.h"
#include "qlab/QLabWorkspaces.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tolvek::qlab {

class QLabWorkspaceSession {
public:
    // Heartbeat ticks between two joins (the thump interval).
    static constexpr int64_t kTicksBetweenJoins = 100;

    using Send = std::function<void(const QString& address, std::vector<osc::OscArgument> arguments)>;

    QLabWorkspaceSession(Send send, QLabLinePrinter printLine);

    // A workspace list from the configured host. Chooses the workspace
    // (the preferred one when listed) and connects to it. Returns the
    // preference to store when the choice changes it (none clears it);
    // nothing when it stays.
    std::optional<std::optional<QString>> handleWorkspaces(const QList<QLabWorkspaceSummary>& workspaces,
                                                           const std::optional<QString>& preferredWorkspaceID,
                                                           const QString& passcode);
    // QLab's answer to the connect: "badpass" refuses, anything else accepts
    // (and subscribes to updates).
    void handleConnectReply(const QJsonObject& reply);

    enum class Denial {
        accessDenied,  // show it
        rejoining,     // QLab forgot the link: a join was started (or is under way)
    };
    // A reply with status "denied" to the request at `replyAddress`.
    Denial handleDenied(const QString& replyAddress, int64_t tick);

    // The heartbeat's thump: joins again unless a join started within the
    // last thump interval.
    void rejoin(int64_t tick);

    // Forgets the workspace and the join (the link stopped); the QLab
    // version stays.
    void reset();

    const std::optional<QString>& workspaceID() const { return workspaceID_; }
    const std::optional<QString>& workspaceName() const { return workspaceName_; }
    const std::optional<QString>& qlabVersion() const { return qlabVersion_; }
    bool isJoined() const { return joined_; }
    bool isPasscodeRefused() const { return passcodeRefused_; }
    // The last workspace list was empty.
    bool hasNoOpenWorkspace() const { return noOpenWorkspace_; }

private:
    void startJoin(int64_t tick);

    Send send_;
    QLabLinePrinter printLine_;
    std::optional<QString> workspaceID_;
    std::optional<QString> workspaceName_;
    std::optional<QString> qlabVersion_;
    std::optional<QString> announcedWorkspaceID_;  // the last "Found workspace" line
    bool joined_ = false;
    bool hasJoined_ = false;  // a connect was accepted since the last reset
    bool passcodeRefused_ = false;
    bool noOpenWorkspace_ = false;
    std::optional<int64_t> lastJoinTick_;    // any join
    std::optional<int64_t> denialJoinTick_;  // the last join a denial started
    bool acceptedSinceDenialJoin_ = false;
};

}  // namespace tolvek::qlab
