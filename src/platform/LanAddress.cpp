/*
 * Reduces the system's interface list to one IPv4 address by filtering it in two steps and then
 * applying ordered rules in which the first match wins. The choosing functions take the list and
 * the primary interface's name as arguments and read nothing from the system themselves. The two
 * system functions at the end gather both inputs anew on each call and pass them on. A missing
 * input or result travels as nullopt, so a rule whose input is absent is skipped.
 */
#include "platform/LanAddress.h"

#include "platform/NetworkInterfaces.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tolvek::lan {
namespace {

std::optional<uint32_t> parseIPv4(const QString& text) {
    in_addr address{};
    const QByteArray bytes = text.toLatin1();
    if (text.size() != bytes.size() || inet_pton(AF_INET, bytes.constData(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

// Keeps the input order, which matters because the later rules take the first match.
QList<RTSPInterfaceAddress> candidatesOf(const QList<RTSPInterfaceAddress>& interfaces) {
    QList<RTSPInterfaceAddress> candidates;
    for (const RTSPInterfaceAddress& entry : interfaces) {
        if (entry.family == AF_INET && !entry.host.startsWith(QLatin1String("127."))) candidates.append(entry);
    }
    return candidates;
}

// An interface with several addresses gives the one listed first.
std::optional<QString> hostNamed(const QList<RTSPInterfaceAddress>& candidates, const std::optional<QString>& name) {
    if (!name) return std::nullopt;
    for (const RTSPInterfaceAddress& entry : candidates) {
        if (entry.name == *name) return entry.host;
    }
    return std::nullopt;
}

}  // namespace

QList<RTSPInterfaceAddress> interfaceAddresses() {
    QList<RTSPInterfaceAddress> result;
    // The qualification is needed: the unqualified name would find this function and call itself.
    for (const InterfaceAddress& entry : tolvek::interfaceAddresses()) {
        if (!entry.isIPv4() || entry.address.isEmpty()) continue;
        std::optional<QString> netmask;
        // An empty mask becomes nullopt, which makes the subnet rule skip the entry.
        if (!entry.netmask.isEmpty()) netmask = entry.netmask;
        result.append({entry.name, entry.address, AF_INET, netmask});
    }
    return result;
}

std::optional<QString> defaultRouteInterfaceName() {
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...;
    // the default route has destination and mask 00000000.
    QFile file(QStringLiteral("/proc/net/route"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    std::optional<QString> best;
    qint64 bestMetric = 0;
    int lines = 0;
    while (!file.atEnd() && lines++ < 4096) {
        const QStringList fields = QString::fromLatin1(file.readLine(4096))
                                       .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (fields.size() < 8 || fields[1] != QLatin1String("00000000") || fields[7] != QLatin1String("00000000"))
            continue;
        bool ok = false;
        const qint64 flags = fields[3].toLongLong(&ok, 16);
        if (!ok || !(flags & 0x1)) continue;  // RTF_UP
        const qint64 metric = fields[6].toLongLong(&ok, 10);
        if (!ok) continue;
        // Among several default routes the lowest metric wins, and on a tie the earlier line
        // stays.
        if (!best || metric < bestMetric) {
            best = fields[0];
            bestMetric = metric;
        }
    }
    return best;
}

std::optional<QString> normalizedIPv4(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty() || !parseIPv4(trimmed)) return std::nullopt;
    return trimmed;
}

std::optional<QString> preferredLANIPv4Address(const QList<RTSPInterfaceAddress>& interfaces,
                                               const RTSPAddressSelectionContext& context,
                                               const std::optional<QString>& primaryInterface) {
    const QList<RTSPInterfaceAddress> candidates = candidatesOf(interfaces);

    if (const std::optional<QString> console = normalizedIPv4(context.activeEosHost)) {
        // normalizedIPv4 has already parsed this text, so the optional holds a value here.
        const uint32_t consoleAddress = *parseIPv4(*console);
        for (const RTSPInterfaceAddress& entry : candidates) {
            const std::optional<uint32_t> address = parseIPv4(entry.host);
            const std::optional<uint32_t> mask = entry.netmask ? parseIPv4(*entry.netmask) : std::nullopt;
            if (address && mask && ((*address ^ consoleAddress) & *mask) == 0) return entry.host;
        }
    }
    for (const RTSPInterfaceAddress& entry : candidates) {
        // With primary "enp3s0" and a second interface "eno1", this picks "eno1". With "enp3s0"
        // alone nothing matches here and the next rule returns its address.
        if (entry.name.startsWith(QLatin1String("en")) && (!primaryInterface || entry.name != *primaryInterface)) {
            return entry.host;
        }
    }
    if (const std::optional<QString> primary = hostNamed(candidates, primaryInterface)) return primary;
    if (!candidates.isEmpty()) return candidates.first().host;
    return std::nullopt;
}

// Leaves out the console and "en" rules, so the result does not depend on which console is active.
std::optional<QString> fallbackLANIPv4Address(const QList<RTSPInterfaceAddress>& interfaces,
                                              const std::optional<QString>& primaryInterface) {
    const QList<RTSPInterfaceAddress> candidates = candidatesOf(interfaces);
    if (const std::optional<QString> primary = hostNamed(candidates, primaryInterface)) return primary;
    if (!candidates.isEmpty()) return candidates.first().host;
    return std::nullopt;
}

std::optional<QString> systemPreferredLANIPv4Address(const RTSPAddressSelectionContext& context) {
    // Inside this namespace the name means the IPv4-only list above, not the full list of tolvek.
    return preferredLANIPv4Address(interfaceAddresses(), context, defaultRouteInterfaceName());
}

std::optional<QString> systemFallbackLANIPv4Address() {
    return fallbackLANIPv4Address(interfaceAddresses(), defaultRouteInterfaceName());
}

}  // namespace tolvek::lan
