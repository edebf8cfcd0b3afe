/*
 * Turns host states into a flat card list and leaves its input untouched. The hosts are copied and
 * sorted, those that give no card are skipped, and each remaining one yields a placeholder or one
 * card per workspace. All cards of a host share one label, worked out before its workspaces are
 * visited.
 */
#include "qlab/QLabDiscoveryCards.h"

#include <algorithm>

namespace tolvek::qlab {

namespace {

// A name counts only if it says more than the address, so a host whose service name is its own
// address falls through to the host name and then to the address itself.
QString hostLabel(const QLabDiscoveryHostViewState& host, const QString& address) {
    const QString service = host.serviceName.trimmed();
    if (!service.isEmpty() && service != address) return service;
    if (host.hostName) {
        const QString name = host.hostName->trimmed();
        if (!name.isEmpty() && name != address) return name;
    }
    return address;
}

// Asked only for a host with an empty workspace list, so loaded here means that the host answered
// and has nothing open.
QString placeholderName(QLabWorkspaceQueryState state) {
    switch (state) {
        case QLabWorkspaceQueryState::loaded:
            return QStringLiteral("No Open Workspace");
        case QLabWorkspaceQueryState::error:
            return QStringLiteral("Workspace Query Failed");
        case QLabWorkspaceQueryState::neverQueried:
        case QLabWorkspaceQueryState::loading:
            break;
    }
    return QStringLiteral("Discovering Workspace...");
}

}  // namespace

QList<QLabDiscoveredEndpointCard> composeDiscoveryCards(const QList<QLabDiscoveryHostViewState>& hosts) {
    QList<QLabDiscoveryHostViewState> sorted = hosts;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        const QString x = a.serviceName.toLower();
        const QString y = b.serviceName.toLower();
        if (x != y) return x < y;
        return a.id < b.id;
    });
    QList<QLabDiscoveredEndpointCard> cards;
    for (const QLabDiscoveryHostViewState& host : sorted) {
        // The host's own port is required even when its workspaces bring theirs.
        if (!host.hostIP || !host.hostPort || *host.hostIP == u"127.0.0.1") continue;
        const QString& address = *host.hostIP;
        const QString label = hostLabel(host, address);
        if (host.workspaces.isEmpty()) {
            // The missing workspace id tells a placeholder from a workspace card.
            cards.append({host.id + QStringLiteral(":host-only"), host.id, label, address, *host.hostPort, std::nullopt,
                          placeholderName(host.workspaceQueryState), QString(), true});
            continue;
        }
        QList<QLabWorkspaceSummary> workspaces = host.workspaces;
        std::stable_sort(workspaces.begin(), workspaces.end(), [](const auto& a, const auto& b) {
            const QString x = a.displayName.toLower();
            const QString y = b.displayName.toLower();
            if (x != y) return x < y;
            return a.uniqueID < b.uniqueID;
        });
        for (const QLabWorkspaceSummary& workspace : workspaces) {
            cards.append({host.id + u':' + workspace.uniqueID, host.id, label, address, workspace.port,
                          workspace.uniqueID, workspace.displayName, workspace.version, true});
        }
    }
    return cards;
}

}  // namespace tolvek::qlab
