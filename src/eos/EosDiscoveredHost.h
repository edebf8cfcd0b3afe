#pragma once
// The discovered-console list: one row per console address and announced
// port, its session role, how replies and session answers change the rows,
// staleness, the list order, and the two operations the Eos settings page
// uses when the user picks a row.
//
// The row type EosDiscoveredHost and EosSessionState belong to the model (the
// settings read the list); the operations on them live here. Pure functions;
// DiscoveredHostTable is confined to the discovery queue by its owner.

#include "eos/OSCDiscoveryDatagrams.h"
#include "model/EosDiscoveredHost.h"
#include "platform/osc/OscTypes.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tolvek::eos {

// "Primary", "Backup", "Client", "Offline", "" (unknown).
QString rawValue(EosSessionState state);
// Exact match of the five raw values (letter case included); else none.
std::optional<EosSessionState> sessionStateFromRawValue(const QString& raw);

// The row for a reply; keeps only the previous row's session role.
EosDiscoveredHost discoveredHost(const OSCDiscoveryReply& reply, const EosDiscoveredHost* existing);

// The role in the fifth argument of "/eos/out/get/session": none with fewer
// than five arguments, a fifth that is no string, or one that trims to
// nothing; unknown for a text that is none of the four roles.
std::optional<EosSessionState> sessionState(const std::vector<osc::OscArgument>& sessionReplyArguments);

// The name trimmed, one leading "*" removed, trimmed again.
QString hostSortName(const QString& name);

// Localized, case-insensitive by sort name; names that differ only in
// letter case by their plain text; then by ip, then by id. A total order, so
// the list is the same whatever order the rows come in.
QList<EosDiscoveredHost> sortDiscoveredHosts(QList<EosDiscoveredHost> hosts);

// The address in an identifier "osc:<address>:<port>"; none without the
// prefix, without a ":" after the address, or with an empty address.
std::optional<QString> parseHostID(const QString& id);

// Host and port text to connect to when the user picks the row: the default
// port from version 3.3.9 on, else the announced port when known.
std::pair<QString, QString> connectionTarget(const EosDiscoveredHost& host, const QString& defaultPort);

// The rows of console discovery and their bookkeeping.
class DiscoveredHostTable {
public:
    // Builds or updates the row, stamps it seen at nowSeconds (wall clock)
    // and files it under the responder address. Returns false (row not
    // stored) when the row is new and the table already holds maxRows rows.
    bool recordReply(const OSCDiscoveryReply& reply, double nowSeconds, qsizetype maxRows);

    // Sets the role of every row of the address; true when a row changed.
    bool applySessionState(EosSessionState state, const QString& responderIP);

    // Drops rows last seen more than timeoutSeconds before now; true when any went.
    bool pruneStaleHosts(double nowSeconds, double timeoutSeconds);

    QList<EosDiscoveredHost> sortedHosts() const;
    qsizetype size() const { return hostsByID_.size(); }
    const QHash<QString, EosDiscoveredHost>& hostsByID() const { return hostsByID_; }
    const QHash<QString, QSet<QString>>& rowIDsByProbeIP() const { return rowIDsByProbeIP_; }

private:
    QHash<QString, EosDiscoveredHost> hostsByID_;
    QHash<QString, double> hostLastSeenAtByID_;
    QHash<QString, QSet<QString>> rowIDsByProbeIP_;
};

}  // namespace tolvek::eos
