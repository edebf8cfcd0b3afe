/*
 * Runs the join as a chain of replies: startJoin() asks for the workspace list, handleWorkspaces()
 * picks one and sends the connect, and handleConnectReply() marks it joined and subscribes to
 * updates. The heartbeat and denied requests both re-enter the chain at startJoin(). The tick of
 * the last join limits the heartbeat, and the tick of the last denial join limits the denials.
 */
#include "qlab/QLabWorkspaceSession.h"

namespace tolvek::qlab {

QLabWorkspaceSession::QLabWorkspaceSession(Send send, QLabLinePrinter printLine)
    : send_(std::move(send)), printLine_(std::move(printLine)) {}

std::optional<std::optional<QString>> QLabWorkspaceSession::handleWorkspaces(
    const QList<QLabWorkspaceSummary>& workspaces, const std::optional<QString>& preferredWorkspaceID,
    const QString& passcode) {
    if (workspaces.isEmpty()) {
        workspaceID_.reset();
        workspaceName_.reset();
        qlabVersion_.reset();
        joined_ = false;
        noOpenWorkspace_ = true;
        return std::nullopt;
    }
    const QLabWorkspaceSelection selection = resolveWorkspaceSelection(preferredWorkspaceID, workspaces);
    if (!selection.workspace) return std::nullopt;
    const QLabWorkspaceSummary& workspace = *selection.workspace;
    noOpenWorkspace_ = false;
    // A repeated list for the same workspace keeps both flags, so a heartbeat join neither prints
    // "Connected" again nor forgets a refused passcode.
    if (workspaceID_ != workspace.uniqueID) {
        joined_ = false;
        passcodeRefused_ = false;
    }
    workspaceID_ = workspace.uniqueID;
    workspaceName_ = workspace.displayName;
    qlabVersion_ = workspace.version;

    std::optional<std::optional<QString>> preferenceToStore;
    if (preferredWorkspaceID != selection.resolvedPreferredWorkspaceID) {
        // Fills the outer optional even when the inner one is empty: a stored "A" that is no
        // longer listed returns an engaged result holding none, which clears the preference.
        preferenceToStore = selection.resolvedPreferredWorkspaceID;
    }
    if (announcedWorkspaceID_ != workspace.uniqueID) {
        announcedWorkspaceID_ = workspace.uniqueID;
        printLine_(QStringLiteral("QLab: Found workspace: ") + workspace.displayName + QStringLiteral(" (v") +
                   workspace.version + QStringLiteral(", id: ") + workspace.uniqueID + u')');
    }
    send_(QStringLiteral("/workspace/") + workspace.uniqueID + QStringLiteral("/connect"),
          {osc::OscArgument(passcode)});
    return preferenceToStore;
}

void QLabWorkspaceSession::handleConnectReply(const QJsonObject& reply) {
    const QJsonValue data = reply.value(QStringLiteral("data"));
    if (data.isString() && data.toString() == u"badpass") {
        printLine_(QStringLiteral("QLab: Connection rejected — bad passcode"));
        passcodeRefused_ = true;
        joined_ = false;
        return;
    }
    // An accepting reply that arrives after reset() or an empty workspace list has no workspace to
    // join and is ignored.
    if (!workspaceID_) return;
    const bool wasJoined = joined_;
    joined_ = true;
    hasJoined_ = true;
    acceptedSinceDenialJoin_ = true;
    passcodeRefused_ = false;
    if (!wasJoined) printLine_(QStringLiteral("QLab: Connected to workspace ") + *workspaceID_);
    send_(QStringLiteral("/updates"), {osc::OscArgument(int32_t{1})});
}

QLabWorkspaceSession::Denial QLabWorkspaceSession::handleDenied(const QString& replyAddress, int64_t tick) {
    if (replyAddress.contains(u"/connect") || !hasJoined_) return Denial::accessDenied;
    // Refused: the next thump's join asks again.
    if (passcodeRefused_) return Denial::rejoining;
    // Example: a denial at tick 500 starts a join. Another at 530, before the connect is accepted,
    // reports rejoining; one at 560, after it was accepted, reports accessDenied. At 600 the
    // difference is 100, so a new join starts.
    if (denialJoinTick_ && tick - *denialJoinTick_ < kTicksBetweenJoins) {
        return acceptedSinceDenialJoin_ ? Denial::accessDenied : Denial::rejoining;
    }
    printLine_(QStringLiteral("QLab: Workspace ") + workspaceID_.value_or(QStringLiteral("(none)")) +
               QStringLiteral(" denied a request after joining — joining again"));
    denialJoinTick_ = tick;
    acceptedSinceDenialJoin_ = false;
    // Clearing joined_ makes the next accepted connect print its line again; hasJoined_ stays set
    // so that later denials can still start a join.
    joined_ = false;
    startJoin(tick);
    return Denial::rejoining;
}

void QLabWorkspaceSession::rejoin(int64_t tick) {
    // With the last join at tick 1000, a call at 1099 does nothing and one at 1100 joins; with no
    // earlier join it starts at once.
    if (lastJoinTick_ && tick - *lastJoinTick_ < kTicksBetweenJoins) return;
    startJoin(tick);
}

void QLabWorkspaceSession::startJoin(int64_t tick) {
    lastJoinTick_ = tick;
    send_(QStringLiteral("/workspaces"), {});
}

// Clearing both ticks lets the next rejoin() or denial act without waiting, and clearing the
// announced ID lets the "Found workspace" line print again.
void QLabWorkspaceSession::reset() {
    workspaceID_.reset();
    workspaceName_.reset();
    announcedWorkspaceID_.reset();
    joined_ = false;
    hasJoined_ = false;
    passcodeRefused_ = false;
    noOpenWorkspace_ = false;
    lastJoinTick_.reset();
    denialJoinTick_.reset();
    acceptedSinceDenialJoin_ = false;
}

}  // namespace tolvek::qlab
