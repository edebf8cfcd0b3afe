/*
 * Reads workspace entries out of a JSON reply, picks the one to join, and compares hosts by sets
 * of normalised names. Parsing runs from summaries() through fromReplyEntry() to portFromJson(),
 * with defaults filling optional fields that are absent or malformed. For hosts,
 * hostIdentityKeys() builds a set for each side and sameHost() looks for a shared key.
 */
#include "qlab/QLabWorkspaces.h"

#include <QJsonArray>
#include <QTextBoundaryFinder>

#include <cmath>

namespace tolvek::qlab {

std::optional<uint16_t> portFromJson(const QJsonValue& value, int minimum) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number)) return std::nullopt;
    const double whole = std::trunc(number);
    // The range test comes before the cast because converting an out-of-range double to uint16_t
    // is undefined. The fraction is already gone: 65535.9 passes as 65535, and 0.5 becomes 0,
    // which fails a minimum of 1.
    if (whole < minimum || whole > 65535.0) return std::nullopt;
    return static_cast<uint16_t>(whole);
}

std::optional<QLabWorkspaceSummary> QLabWorkspaceSummary::fromReplyEntry(const QJsonObject& entry) {
    const QJsonValue uniqueID = entry.value(QStringLiteral("uniqueID"));
    if (!uniqueID.isString()) return std::nullopt;
    QLabWorkspaceSummary summary;
    summary.uniqueID = uniqueID.toString();
    const QJsonValue displayName = entry.value(QStringLiteral("displayName"));
    summary.displayName = displayName.isString() ? displayName.toString() : QStringLiteral("Unknown Workspace");
    const QJsonValue version = entry.value(QStringLiteral("version"));
    summary.version = version.isString() ? version.toString() : QString();
    summary.port = portFromJson(entry.value(QStringLiteral("port")), 1).value_or(53000);
    summary.udpReplyPort = portFromJson(entry.value(QStringLiteral("udpReplyPort")), 0);
    return summary;
}

QList<QLabWorkspaceSummary> QLabWorkspaceSummary::summaries(const QJsonObject& reply) {
    const QJsonValue data = reply.value(QStringLiteral("data"));
    if (!data.isArray()) return {};
    const QJsonArray entries = data.toArray();
    // This pass checks the whole array first, so one element that is not an object rejects the
    // list, whereas an object without a usable uniqueID is only skipped below.
    for (const QJsonValue& entry : entries) {
        if (!entry.isObject()) return {};
    }
    QList<QLabWorkspaceSummary> result;
    for (const QJsonValue& entry : entries) {
        if (auto summary = fromReplyEntry(entry.toObject())) result.append(std::move(*summary));
    }
    return result;
}

QLabWorkspaceSelection resolveWorkspaceSelection(const std::optional<QString>& preferredWorkspaceID,
                                                 const QList<QLabWorkspaceSummary>& workspaces) {
    if (workspaces.isEmpty()) return {};
    if (preferredWorkspaceID) {
        for (const QLabWorkspaceSummary& workspace : workspaces) {
            if (workspace.uniqueID == *preferredWorkspaceID) return {workspace, workspace.uniqueID};
        }
    }
    // The empty second member tells the caller that the preferred workspace was not found, even
    // though one was chosen.
    return {workspaces.first(), std::nullopt};
}

QSet<QString> hostIdentityKeys(const std::optional<QString>& hostIP, const std::optional<QString>& hostName,
                               const std::optional<QString>& serviceName) {
    static const QString kMappedPrefix = QStringLiteral("::ffff:");
    static const QString kLocal = QStringLiteral(".local");
    QSet<QString> keys;
    for (const std::optional<QString>* input : {&hostIP, &hostName, &serviceName}) {
        if (!*input) continue;
        const QString trimmed = (*input)->trimmed();
        if (trimmed.isEmpty()) continue;
        QString key = trimmed.toLower();
        // Lower-casing comes first because the prefix and the ".local" suffix are compared in
        // lower case.
        key.remove(kMappedPrefix);
        keys.insert(key);
        // Both spellings go in, so "Studio.local" and "studio" each give "studio" and
        // "studio.local" and therefore match.
        if (key.endsWith(kLocal)) {
            keys.insert(key.chopped(kLocal.size()));
        } else {
            keys.insert(key + kLocal);
        }
    }
    return keys;
}

bool sameHost(const QSet<QString>& a, const QSet<QString>& b) { return a.intersects(b); }

bool isAllDigits(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype end = finder.toNextBoundary();
        // toNextBoundary() returns -1 when no boundary is left; the rest of the text then counts
        // as the last cluster, which also ends the loop.
        const qsizetype clusterEnd = end < 0 ? text.size() : end;
        // Decoding to UCS-4 joins surrogate pairs, so a digit outside the basic plane is tested as
        // one character. Later scalars of the cluster, such as combining marks, are not tested.
        const char32_t first = QStringView(text).mid(start, clusterEnd - start).toUcs4().value(0);
        if (!QChar::isNumber(first)) return false;
        start = clusterEnd;
    }
    return true;
}

}  // namespace tolvek::qlab
