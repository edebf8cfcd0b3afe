#pragma once
// The cards of QLab discovery: one selectable card per workspace of each
// discovered QLab host, or one placeholder card for a host whose workspaces
// are not known, in display order.
//
// Plain values and a pure function; any thread.

#include "qlab/QLabWorkspaces.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek::qlab {

enum class QLabWorkspaceQueryState { neverQueried, loading, loaded, error };

// What the composer needs of one host.
struct QLabDiscoveryHostViewState {
    QString id;
    QString serviceName;
    std::optional<QString> hostName;
    std::optional<QString> hostIP;
    std::optional<uint16_t> hostPort;
    QList<QLabWorkspaceSummary> workspaces;
    QLabWorkspaceQueryState workspaceQueryState = QLabWorkspaceQueryState::neverQueried;

    friend bool operator==(const QLabDiscoveryHostViewState&, const QLabDiscoveryHostViewState&) = default;
};

struct QLabDiscoveredEndpointCard {
    QString id;  // host id + ":" + workspace uniqueID, or host id + ":host-only"
    QString hostID;
    QString hostName;  // the host's label
    QString hostIP;
    uint16_t hostPort = 0;  // the workspace's port; the host's for a placeholder
    std::optional<QString> workspaceID;
    QString workspaceName;  // or "Discovering Workspace...", "No Open Workspace", "Workspace Query Failed"
    QString workspaceVersion;
    bool isSelectable = true;

    friend bool operator==(const QLabDiscoveredEndpointCard&, const QLabDiscoveredEndpointCard&) = default;
};

// Hosts by service name (case-insensitive), then id; hosts without address
// or port, and the address "127.0.0.1", give no card. A host's workspaces by
// display name (case-insensitive), then uniqueID.
QList<QLabDiscoveredEndpointCard> composeDiscoveryCards(const QList<QLabDiscoveryHostViewState>& hosts);

}  // namespace tolvek::qlab
