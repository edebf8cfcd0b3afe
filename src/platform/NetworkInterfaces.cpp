/*
 * Walks the getifaddrs list once and copies each node into an entry that owns its strings, so
 * nothing returned depends on the system's list after it is freed. Entries of other families stay
 * in the result with empty address texts, which leaves the filtering to callers.
 */
#include "platform/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tolvek {
namespace {

QString numericText(const sockaddr* address, int family) {
    // A node may lack an address or mask. The family must also match before the cast below, since
    // it decides which sockaddr layout is read.
    if (!address || address->sa_family != family) return {};
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    if (!inet_ntop(family, raw, text, sizeof text)) return {};
    return QString::fromLatin1(text);
}

}  // namespace

bool InterfaceAddress::isIPv4() const { return family == AF_INET; }

bool InterfaceAddress::isIPv6() const { return family == AF_INET6; }

QList<InterfaceAddress> interfaceAddresses() {
    QList<InterfaceAddress> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return result;
    for (ifaddrs* it = list; it && result.size() < kMaxInterfaceAddresses; it = it->ifa_next) {
        InterfaceAddress entry;
        entry.name = QString::fromLocal8Bit(it->ifa_name);
        entry.index = it->ifa_name ? if_nametoindex(it->ifa_name) : 0;
        entry.family = it->ifa_addr ? it->ifa_addr->sa_family : 0;
        entry.isUp = (it->ifa_flags & IFF_UP) != 0;
        entry.isLoopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        entry.supportsMulticast = (it->ifa_flags & IFF_MULTICAST) != 0;
        entry.supportsBroadcast = (it->ifa_flags & IFF_BROADCAST) != 0;
        if (entry.family == AF_INET || entry.family == AF_INET6) {
            entry.address = numericText(it->ifa_addr, entry.family);
            entry.netmask = numericText(it->ifa_netmask, entry.family);
            // The broadcast address shares its storage with the peer address of point-to-point
            // links, and this flag tells which of them is there.
            if (entry.family == AF_INET && entry.supportsBroadcast)
                entry.broadcastAddress = numericText(it->ifa_broadaddr, AF_INET);
        }
        result.append(entry);
    }
    // Frees the whole chain from its head, which is why the loop advances a separate pointer.
    freeifaddrs(list);
    return result;
}

}  // namespace tolvek
