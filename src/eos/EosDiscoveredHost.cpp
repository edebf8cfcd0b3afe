/*
 * Turns console discovery replies into list rows, keeps those rows up to date, and works out what
 * to connect to when one is picked. A row's identifier "osc:<ip>:<port>" ties everything together:
 * the table keys its hashes by it, and parseHostID reads the address back out of it. A row must
 * first be recorded from a reply before a session answer for its address can set its role. The
 * table's three hashes describe the same set of rows, so code that adds or removes a row has to
 * update all of them.
 */
#include "eos/EosDiscoveredHost.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace tolvek::eos {

QString rawValue(EosSessionState state) {
    switch (state) {
        case EosSessionState::primary:
            return QStringLiteral("Primary");
        case EosSessionState::backup:
            return QStringLiteral("Backup");
        case EosSessionState::client:
            return QStringLiteral("Client");
        case EosSessionState::offline:
            return QStringLiteral("Offline");
        case EosSessionState::unknown:
            return QString();
    }
    return QString();
}

// Searches by way of rawValue, so the texts are spelled in one place. An empty text matches
// unknown, which is a different result from no match.
std::optional<EosSessionState> sessionStateFromRawValue(const QString& raw) {
    for (EosSessionState state : {EosSessionState::primary, EosSessionState::backup, EosSessionState::client,
                                  EosSessionState::offline, EosSessionState::unknown}) {
        if (rawValue(state) == raw) return state;
    }
    return std::nullopt;
}

EosDiscoveredHost discoveredHost(const OSCDiscoveryReply& reply, const EosDiscoveredHost* existing) {
    EosDiscoveredHost host;
    // recordReply builds the same text to look the row up, and parseHostID takes it apart again,
    // so the three must change together.
    host.id = QStringLiteral("osc:%1:%2").arg(reply.responderIP).arg(reply.serverPort);
    host.ip = reply.responderIP;
    host.name = reply.serverName;
    host.consoleType = reply.consoleType.isEmpty() ? QStringLiteral("OSC") : reply.consoleType;
    // The role comes from session answers, not from this reply. Without carrying it over, each
    // repeated reply would set a known role back to unknown.
    host.sessionState = existing ? existing->sessionState : EosSessionState::unknown;
    host.oscTCPPort = reply.serverPort;
    host.eosVersion = EosVersion::fromString(reply.eosVersionRaw.value_or(QString()));
    return host;
}

std::optional<EosSessionState> sessionState(const std::vector<osc::OscArgument>& arguments) {
    if (arguments.size() < 5) return std::nullopt;
    const std::optional<QString> text = arguments[4].asString();
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    // Has to come before the lookup: an empty text equals the raw value of unknown and would be
    // reported as a role instead of none.
    if (trimmed.isEmpty()) return std::nullopt;
    // The lookup is case-sensitive, so " Primary " gives primary after trimming while "primary"
    // gives unknown.
    return sessionStateFromRawValue(trimmed).value_or(EosSessionState::unknown);
}

QString hostSortName(const QString& name) {
    QString key = name.trimmed();
    // Removes one star only: "* Main" becomes "Main", and "**Main" becomes "*Main".
    if (key.startsWith(QLatin1Char('*'))) key = key.mid(1).trimmed();
    return key;
}

QList<EosDiscoveredHost> sortDiscoveredHosts(QList<EosDiscoveredHost> hosts) {
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(hosts.begin(), hosts.end(), [&collator](const EosDiscoveredHost& a, const EosDiscoveredHost& b) {
        const QString keyA = hostSortName(a.name);
        const QString keyB = hostSortName(b.name);
        if (keyA != keyB) {
            const int order = collator.compare(keyA, keyB);
            if (order != 0) return order < 0;
            return keyA < keyB;  // differ only in letter case: a fixed order all the same
        }
        if (a.ip != b.ip) return a.ip < b.ip;
        return a.id < b.id;
    });
    return hosts;
}

std::optional<QString> parseHostID(const QString& id) {
    if (!id.startsWith(QLatin1String("osc:"))) return std::nullopt;
    const QString rest = id.mid(4);
    // Splits at the last colon, so an address that contains colons itself stays whole:
    // "osc:fe80::1:3032" gives "fe80::1". The text after that colon is not checked.
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) return std::nullopt;
    const QString address = rest.left(colon).trimmed();
    if (address.isEmpty()) return std::nullopt;
    return address;
}

std::pair<QString, QString> connectionTarget(const EosDiscoveredHost& host, const QString& defaultPort) {
    const QString address = parseHostID(host.id).value_or(host.ip);
    // From 3.3.9 on (later than 3.3.8) the console listens on the default port.
    if (host.eosVersion && isLaterThan(*host.eosVersion, 3, 3, 8)) return {address, defaultPort};
    // Reached for a console with no known version or one up to 3.3.8; for a later one the
    // announced port is ignored.
    if (host.oscTCPPort) return {address, QString::number(*host.oscTCPPort)};
    return {address, defaultPort};
}

bool DiscoveredHostTable::recordReply(const OSCDiscoveryReply& reply, double nowSeconds, qsizetype maxRows) {
    const QString id = QStringLiteral("osc:%1:%2").arg(reply.responderIP).arg(reply.serverPort);
    const auto existing = hostsByID_.constFind(id);
    // The limit stops new rows only. A row already in a full table is still refreshed, so it does
    // not go stale for lack of room.
    if (existing == hostsByID_.constEnd() && hostsByID_.size() >= maxRows) return false;
    // Built as a separate value before the insert, because inserting may invalidate `existing` and
    // the row it points to.
    const EosDiscoveredHost row =
        discoveredHost(reply, existing == hostsByID_.constEnd() ? nullptr : &existing.value());
    hostsByID_.insert(id, row);
    hostLastSeenAtByID_.insert(id, nowSeconds);
    rowIDsByProbeIP_[reply.responderIP].insert(id);
    return true;
}

bool DiscoveredHostTable::applySessionState(EosSessionState state, const QString& responderIP) {
    bool changed = false;
    const auto ids = rowIDsByProbeIP_.constFind(responderIP);
    if (ids == rowIDsByProbeIP_.constEnd()) return false;
    // One address can have several rows, one for each announced port, and a session answer applies
    // to them all. Rows that already have the role do not count as a change.
    for (const QString& id : ids.value()) {
        auto row = hostsByID_.find(id);
        if (row == hostsByID_.end() || row->sessionState == state) continue;
        row->sessionState = state;
        changed = true;
    }
    return changed;
}

bool DiscoveredHostTable::pruneStaleHosts(double nowSeconds, double timeoutSeconds) {
    QList<QString> stale;
    for (auto it = hostLastSeenAtByID_.constBegin(); it != hostLastSeenAtByID_.constEnd(); ++it) {
        // Strictly more than the timeout: with a timeout of 10, a row last seen at 100 stays at
        // 110 and goes at 110.5. The identifiers are collected first so that the hash is not
        // modified while it is iterated.
        if (nowSeconds - it.value() > timeoutSeconds) stale.append(it.key());
    }
    if (stale.isEmpty()) return false;
    for (const QString& id : stale) {
        hostsByID_.remove(id);
        hostLastSeenAtByID_.remove(id);
    }
    for (auto it = rowIDsByProbeIP_.begin(); it != rowIDsByProbeIP_.end();) {
        for (const QString& id : stale) it->remove(id);
        // Drops an address once its last row is gone. erase() returns the next entry, so the
        // iterator advances separately only when nothing was erased.
        if (it->isEmpty()) {
            it = rowIDsByProbeIP_.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

QList<EosDiscoveredHost> DiscoveredHostTable::sortedHosts() const { return sortDiscoveredHosts(hostsByID_.values()); }

}  // namespace tolvek::eos
