// The interface list against what `ip -j addr` reports for the same host (in
// the test namespace: loopback with 127.0.0.1/8 and, where IPv6 is on, ::1).

#include "platform/NetworkInterfaces.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <sys/socket.h>

namespace tolvek {
namespace {

// Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. For /8 the shift
// is 24, giving 0xff000000 and the text 255.0.0.0. htonl is needed since in_addr holds network
// byte order.
QString ipv4Netmask(int prefixLength) {
    const uint32_t mask = prefixLength == 0 ? 0 : ~uint32_t{0} << (32 - prefixLength);
    in_addr raw{htonl(mask)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &raw, text, sizeof text);
    return QString::fromLatin1(text);
}

TEST(NetworkInterfaces, MatchesTheListOfIp) {
    if (!test::haveProgram(QStringLiteral("ip"))) GTEST_SKIP() << "ip (iproute2) is not installed";
    QByteArray json;
    ASSERT_EQ(test::runCommand(QStringLiteral("ip -j addr show"), &json), 0);
    const QJsonArray links = QJsonDocument::fromJson(json).array();
    // Text that does not parse as JSON also ends here, because an invalid document yields an empty
    // array.
    ASSERT_FALSE(links.isEmpty());

    const QList<InterfaceAddress> entries = interfaceAddresses();
    int compared = 0;
    for (const QJsonValue& linkValue : links) {
        const QJsonObject link = linkValue.toObject();
        const QString name = link.value(QStringLiteral("ifname")).toString();
        const unsigned index = static_cast<unsigned>(link.value(QStringLiteral("ifindex")).toInt());
        const QJsonArray flags = link.value(QStringLiteral("flags")).toArray();
        // The flags are an array of names and contains() compares whole elements, so LOWER_UP does
        // not count as UP.
        const bool up = flags.contains(QStringLiteral("UP"));
        for (const QJsonValue& infoValue : link.value(QStringLiteral("addr_info")).toArray()) {
            const QJsonObject info = infoValue.toObject();
            const QString family = info.value(QStringLiteral("family")).toString();
            const QString local = info.value(QStringLiteral("local")).toString();
            SCOPED_TRACE((name + u' ' + local).toStdString());
            // One interface can carry several addresses, so an entry is identified by name and
            // address together. The pointer refers into entries, which is const and outlives the
            // loop.
            const InterfaceAddress* match = nullptr;
            for (const InterfaceAddress& entry : entries)
                if (entry.name == name && entry.address == local) match = &entry;
            ASSERT_NE(match, nullptr);
            EXPECT_EQ(match->index, index);
            EXPECT_EQ(match->isUp, up);
            EXPECT_EQ(match->isLoopback, flags.contains(QStringLiteral("LOOPBACK")));
            EXPECT_EQ(match->supportsMulticast, flags.contains(QStringLiteral("MULTICAST")));
            EXPECT_EQ(match->supportsBroadcast, flags.contains(QStringLiteral("BROADCAST")));
            const int prefix = info.value(QStringLiteral("prefixlen")).toInt();
            if (family == QLatin1String("inet")) {
                EXPECT_TRUE(match->isIPv4());
                EXPECT_EQ(match->netmask, ipv4Netmask(prefix));
                // ip leaves the broadcast key out where there is none, as on loopback; the missing
                // value reads as an empty string, so the entry must then have an empty broadcast
                // address.
                EXPECT_EQ(match->broadcastAddress, info.value(QStringLiteral("broadcast")).toString());
            } else {
                EXPECT_TRUE(match->isIPv6());
                EXPECT_TRUE(match->broadcastAddress.isEmpty());
            }
            ++compared;
        }
    }
    // Guards against a pass with nothing compared, for example when no link lists an address.
    EXPECT_GT(compared, 0);

    // In the namespace loopback carries 127.0.0.1/8 and is the only interface.
    if (qEnvironmentVariable("TOLVEK_AVAHI_RUNNING") == QLatin1String("1")) {
        bool sawLoopback = false;
        for (const InterfaceAddress& entry : entries) {
            EXPECT_EQ(entry.name, QStringLiteral("lo"));
            if (entry.address == QLatin1String("127.0.0.1")) {
                // Address, state, flag and index must all hold in the same entry; loopback is
                // expected to have index 1.
                sawLoopback = entry.isUp && entry.isLoopback && entry.index == 1;
                EXPECT_EQ(entry.netmask, QStringLiteral("255.0.0.0"));
            }
        }
        EXPECT_TRUE(sawLoopback);
    }
}

}  // namespace
}  // namespace tolvek
