#pragma once
// The workspaces of a QLab host as its workspace-list reply describes them,
// the choice of the workspace to join, the keys by which the sender of a
// reply is matched to a known host, and the numeric test of the passcode.
// Shared by the QLab conversation and QLab discovery.
//
// Plain values and pure functions: no state, no log, no network. Any thread.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek::qlab {

// One workspace of a "/reply/workspaces" reply.
struct QLabWorkspaceSummary {
    QString uniqueID;
    QString displayName;
    QString version;
    uint16_t port = 53000;
    // Parsed and carried, never used to address anything.
    std::optional<uint16_t> udpReplyPort;

    // The summaries of the reply object's "data" array, in its order. A
    // missing "data", one that is not an array, or one holding any element
    // that is not an object gives the empty list; entries without a string
    // "uniqueID" are skipped.
    static QList<QLabWorkspaceSummary> summaries(const QJsonObject& reply);
    // One entry of "data"; none without a string "uniqueID" (an empty one is
    // accepted). "displayName" defaults to "Unknown Workspace", "version" to
    // the empty text, "port" to 53000 unless it is a number within 1 to 65535
    // (fraction dropped), "udpReplyPort" to none unless a number within 0 to
    // 65535. Numbers are range-checked as doubles before any conversion.
    static std::optional<QLabWorkspaceSummary> fromReplyEntry(const QJsonObject& entry);

    friend bool operator==(const QLabWorkspaceSummary&, const QLabWorkspaceSummary&) = default;
};

struct QLabWorkspaceSelection {
    // None only for an empty list.
    std::optional<QLabWorkspaceSummary> workspace;
    // The preferred identifier, present only when it named a workspace of
    // the list.
    std::optional<QString> resolvedPreferredWorkspaceID;

    friend bool operator==(const QLabWorkspaceSelection&, const QLabWorkspaceSelection&) = default;
};

// The first workspace whose uniqueID equals the preferred identifier exactly
// (case-sensitive), else the first of the list.
QLabWorkspaceSelection resolveWorkspaceSelection(const std::optional<QString>& preferredWorkspaceID,
                                                 const QList<QLabWorkspaceSummary>& workspaces);

// The identity keys of one host. Each present input is trimmed (blank ones
// give nothing), lower-cased and stripped of every "::ffff:"; the result goes
// in, together with the result without ".local" when it ends so, else with
// ".local" appended.
QSet<QString> hostIdentityKeys(const std::optional<QString>& hostIP, const std::optional<QString>& hostName = {},
                               const std::optional<QString>& serviceName = {});
// Two key sets name the same host when they share a key; an empty set
// matches nothing.
bool sameHost(const QSet<QString>& a, const QSet<QString>& b);

// True when every user-perceived character begins with a numeric Unicode
// scalar (decimal digits of any script, other numbers); true for "".
bool isAllDigits(const QString& text);

// A port number from a JSON value: a finite number whose integer part (the
// fraction dropped) lies within [minimum, 65535]; none otherwise.
std::optional<uint16_t> portFromJson(const QJsonValue& value, int minimum);

}  // namespace tolvek::qlab
