#pragma once
// The host's IPv4 interface list and the choice of the one LAN address the
// program advertises to other machines (RTSP stream URL, web remote page,
// the RTSP base that the Eos link sends to the console).
//
// The choice prefers, in this order: the interface on the console's subnet;
// another LAN interface (a name beginning "en" that is not the primary one);
// the primary interface; the first candidate. On Linux the primary interface
// is the interface of the default IPv4 route (what the choice calls "en0" on
// other systems); predictable Ethernet names ("enp3s0", "eno1") begin "en"
// as well. Loopback addresses are never candidates.
//
// Plain values and pure functions, except interfaceAddresses() and
// defaultRouteInterfaceName(), which read the system; all are safe on any
// thread and hold no state.

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek {

struct RTSPInterfaceAddress {
    QString name;                    // interface name ("eth0", "en0")
    QString host;                    // numeric dotted IPv4
    int32_t family = 2;              // always 2, the IPv4 address family
    std::optional<QString> netmask;  // numeric dotted IPv4 mask; none without one
    friend bool operator==(const RTSPInterfaceAddress&, const RTSPInterfaceAddress&) = default;
};

struct RTSPAddressSelectionContext {
    // The console host the advertised address should share a subnet with.
    std::optional<QString> activeEosHost;
    friend bool operator==(const RTSPAddressSelectionContext&, const RTSPAddressSelectionContext&) = default;
};

namespace lan {

// The interface name the choice treats as primary when the system names none.
inline constexpr char kDefaultPrimaryInterfaceName[] = "en0";

// The IPv4 entries of the system's interface list, in the system's order;
// empty when the list cannot be read.
QList<RTSPInterfaceAddress> interfaceAddresses();

// The interface of the default IPv4 route (/proc/net/route); none without one.
std::optional<QString> defaultRouteInterfaceName();

// None stays none; otherwise the text trimmed of white space and line ends
// when it is a dotted IPv4 address (inet_pton), else none.
std::optional<QString> normalizedIPv4(const std::optional<QString>& text);

// The advertised address; none when there is no candidate. `primaryInterface`
// names the interface that plays "en0" (none: no interface does).
std::optional<QString> preferredLANIPv4Address(const QList<RTSPInterfaceAddress>& interfaces,
                                               const RTSPAddressSelectionContext& context,
                                               const std::optional<QString>& primaryInterface);

// The address a streaming manager watches for changes: the primary
// interface's, else the first candidate's, else none.
std::optional<QString> fallbackLANIPv4Address(const QList<RTSPInterfaceAddress>& interfaces,
                                              const std::optional<QString>& primaryInterface);

// Both choices over the system's list, with the default route's interface as
// primary.
std::optional<QString> systemPreferredLANIPv4Address(const RTSPAddressSelectionContext& context);
std::optional<QString> systemFallbackLANIPv4Address();

}  // namespace lan
}  // namespace tolvek
