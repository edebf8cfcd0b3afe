#pragma once
// The host's interface list as the system reports it (getifaddrs): one entry
// per interface address, in the system's order. Discovery's broadcast
// targets, the Eos link's path line, the network path monitor and the LAN
// address choice all read it here.
//
// Safe on any thread; holds no state.

#include <QList>
#include <QString>

#include <cstdint>

namespace tolvek {

struct InterfaceAddress {
    QString name;                    // "lo", "eth0"
    unsigned index = 0;              // the interface index (if_nametoindex); 0 when unknown
    int family = 0;                  // AF_INET, AF_INET6, AF_PACKET (the link entry), or 0 without an address
    bool isUp = false;               // IFF_UP
    bool isLoopback = false;         // IFF_LOOPBACK
    bool supportsMulticast = false;  // IFF_MULTICAST
    bool supportsBroadcast = false;  // IFF_BROADCAST
    // Numeric text for AF_INET and AF_INET6 entries ("192.168.1.10",
    // "fe80::1"), empty otherwise or when the system gives none.
    QString address;
    QString netmask;
    QString broadcastAddress;  // IPv4 entries with IFF_BROADCAST only

    bool isIPv4() const;
    bool isIPv6() const;
    friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// At most this many entries are read; the rest of a longer list is ignored.
inline constexpr qsizetype kMaxInterfaceAddresses = 4096;

// The current list; empty when it cannot be read.
QList<InterfaceAddress> interfaceAddresses();

}  // namespace tolvek
