/*
 * Decides whether one HTTP request is served or refused with a status and a short text.
 * checkWebRequest cuts the port off the Host header, looks for the remaining name among this
 * machine's names and addresses, then tests Origin and, for a command, the media type; the first
 * test that fails gives the answer. Nothing is kept between requests: the caller passes the names
 * and addresses in, and the two local... functions read them from the system.
 */
#include "remote/WebRequestPolicy.h"

#include <QNetworkInterface>
#include <QSysInfo>

namespace tolvek::remote {

namespace {

// "name", "name:port", "[v6]" or "[v6]:port"; none when malformed or the
// port is not the server's.
std::optional<QString> hostWithoutPort(const QString& host, quint16 serverPort) {
    QString name = host;
    QString port;
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close < 0) return std::nullopt;
        name = host.mid(1, close - 1);
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':')) return std::nullopt;
            port = rest.mid(1);
        }
    } else if (const qsizetype colon = host.indexOf(u':'); colon >= 0) {
        // The first colon counts, so an IPv6 address without brackets, such as "::1", leaves an
        // empty name and is refused below.
        name = host.left(colon);
        port = host.mid(colon + 1);
    }
    // Null means that no port was given. "localhost:" leaves an empty port that is not null, which
    // fails the conversion and is refused.
    if (!port.isNull()) {
        bool ok = false;
        const uint value = port.toUInt(&ok, 10);
        if (!ok || value != serverPort) return std::nullopt;
    }
    if (name.isEmpty()) return std::nullopt;
    return name;
}

bool namesThisMachine(const QString& host, const QList<QHostAddress>& localAddresses,
                      const QStringList& localNames) {
    // A fully qualified "name." is the same name.
    const QString name = host.endsWith(u'.') && !host.startsWith(u'[') ? host.chopped(1) : host;
    if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    for (const QString& local : localNames) {
        if (!local.isEmpty() && name.compare(local, Qt::CaseInsensitive) == 0) return true;
    }
    QHostAddress address;
    // Only a literal address gets past this line. No name is looked up, since a lookup would let a
    // foreign name that resolves to this machine pass.
    if (!address.setAddress(name)) return false;
    if (address.isLoopback()) return true;
    for (const QHostAddress& local : localAddresses) {
        // The tolerant comparison lets an IPv4 address match its IPv6-mapped form, "::ffff:" and
        // the address.
        if (local.isEqual(address, QHostAddress::TolerantConversion)) return true;
    }
    return false;
}

}  // namespace

QList<QHostAddress> localHostAddresses() { return QNetworkInterface::allAddresses(); }

QStringList localHostNames() {
    QString name = QSysInfo::machineHostName();
    if (name.endsWith(u'.')) name.chop(1);
    if (name.isEmpty()) return {};
    // A name given with its domain is also reached by its first label.
    QStringList names{name};
    // "desk.lan" gives "desk.lan", "desk" and "desk.local".
    const QString first = name.section(u'.', 0, 0);
    if (first != name) names.append(first);
    names.append(first + QStringLiteral(".local"));
    return names;
}

std::optional<WebRefusal> checkWebRequest(const ParsedHTTPRequest& request, WebRoute route, quint16 serverPort,
                                          const QList<QHostAddress>& localAddresses,
                                          const QStringList& localNames) {
    // A missing Host becomes an empty name, which is refused like a foreign one.
    const QString host = request.header(QStringLiteral("host")).value_or(QString());
    const auto name = hostWithoutPort(host, serverPort);
    if (!name || !namesThisMachine(*name, localAddresses, localNames)) {
        return WebRefusal{403, QStringLiteral("Host not allowed")};
    }
    if (const auto origin = request.header(QStringLiteral("origin"))) {
        if (origin->compare(QStringLiteral("http://") + host, Qt::CaseInsensitive) != 0) {
            return WebRefusal{403, QStringLiteral("Origin not allowed")};
        }
    }
    if (route == WebRoute::command) {
        const QString type = request.header(QStringLiteral("content-type")).value_or(QString());
        const QString mediaType = type.section(u';', 0, 0).trimmed().toLower();
        if (mediaType != QLatin1String("application/json")) {
            return WebRefusal{415, QStringLiteral("Content-Type must be application/json")};
        }
    }
    return std::nullopt;
}

}  // namespace tolvek::remote
