#pragma once
// The UDP side of Eos console discovery as pure functions: the
// "/etc/discovery/request" datagram, the parsing of "/etc/discovery/reply"
// datagrams, and the choice of broadcast targets from the interface list.
//
// Any thread; only handleDiscoveryDatagram() logs (one "[OSCDiscovery] RX"
// line per datagram).

#include "platform/osc/OscTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>

namespace tolvek::eos {

inline constexpr uint16_t kDiscoveryClientPort = 3035;
inline constexpr uint16_t kDiscoveryServerPort = 3034;
inline constexpr uint16_t kEosProbePort = 3037;
inline constexpr char kDiscoveryRequestPath[] = "/etc/discovery/request";
inline constexpr char kDiscoveryReplyPath[] = "/etc/discovery/reply";
inline constexpr char kDiscoveryClientName[] = "Tolvek";
inline constexpr char kLimitedBroadcastAddress[] = "255.255.255.255";

struct OSCDiscoveryReply {
    QString responderIP;                   // the datagram's sender, dotted IPv4
    uint16_t serverPort = 0;               // 1 to 65535
    QString serverName;                    // without a trailing "(type)"
    QString consoleType;                   // the parenthesised type, or empty
    std::optional<QString> eosVersionRaw;  // the fourth argument when a string, untrimmed
    friend bool operator==(const OSCDiscoveryReply&, const OSCDiscoveryReply&) = default;
};

struct OSCDiscoveryInterfaceSnapshot {
    QString interfaceName;
    QString ipv4Address;
    QString netmask;
    bool isUp = false;
    bool isLoopback = false;
    bool supportsBroadcast = false;
    friend bool operator==(const OSCDiscoveryInterfaceSnapshot&, const OSCDiscoveryInterfaceSnapshot&) = default;
};

struct OSCDiscoveryInterfaceBroadcast {
    QString interfaceName;
    QString ipAddress;
    QString broadcastAddress;
    friend bool operator==(const OSCDiscoveryInterfaceBroadcast&, const OSCDiscoveryInterfaceBroadcast&) = default;
    // By interface name, then address, then broadcast address (plain strings).
    friend bool operator<(const OSCDiscoveryInterfaceBroadcast& a, const OSCDiscoveryInterfaceBroadcast& b);
};

// The request: address path, the 32-bit client port and the client name,
// encoded by the OSC encoder (40 bytes for the defaults).
osc::OscMessage discoveryRequestMessage(const QString& path = QString::fromLatin1(kDiscoveryRequestPath),
                                        uint16_t clientPort = kDiscoveryClientPort,
                                        const QString& clientName = QString::fromLatin1(kDiscoveryClientName));

// An integer argument of any width, or a string whose trimmed text is a
// strict decimal integer (optional sign) within 64 bits; else none.
std::optional<int64_t> lenientInteger(const osc::OscArgument& argument);

// "Name (Type)" → (name, type); anything else → (trimmed text, empty type).
std::pair<QString, QString> splitServerName(const QString& text);

// The reply carried by a strictly decoded message; none when it is no valid reply.
std::optional<OSCDiscoveryReply> replyFromDecodedMessage(const osc::OscMessage& message, const QString& sender);

// The strict reader of reply bytes: exact layout, ASCII strings, zero
// padding, no bytes after the last value.
std::optional<OSCDiscoveryReply> parseDiscoveryReply(QByteArrayView bytes, const QString& sender);

// Both parsers in order, with the RX log line.
std::optional<OSCDiscoveryReply> handleDiscoveryDatagram(QByteArrayView bytes, const QString& senderAddress,
                                                         uint16_t senderPort);

// The IPv4 entries of the system's interface list, in its order; empty when
// the list cannot be read.
QList<OSCDiscoveryInterfaceSnapshot> snapshotInterfaces();

// Up, non-loopback, broadcast-capable entries with their broadcast address
// (address OR NOT netmask), without repeats, sorted.
QList<OSCDiscoveryInterfaceBroadcast> broadcastAddresses(const QList<OSCDiscoveryInterfaceSnapshot>& snapshots);

// "255.255.255.255" first, then the other broadcast addresses, unique and
// sorted as plain strings. Never empty.
QStringList broadcastTargets(const QList<OSCDiscoveryInterfaceBroadcast>& broadcasts);

}  // namespace tolvek::eos
