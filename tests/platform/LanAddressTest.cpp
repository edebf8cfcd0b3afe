// LAN address selection and the network path of an interface list.

#include "platform/LanAddress.h"
#include "platform/NetworkPathMonitor.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace tolvek {
namespace {

// The mask is optional so that rows can describe an interface whose netmask is unknown. The family
// is the same 2 that the system list test expects of its entries.
RTSPInterfaceAddress entry(const char* name, const char* host, std::optional<QString> mask = std::nullopt) {
    return {QString::fromLatin1(name), QString::fromLatin1(host), 2, std::move(mask)};
}

// en0 stands before en5, so a result of en5's address cannot come from list order alone. Tests
// below pick entries by index: 0 is loopback, 1 is en0, 2 is en5.
const QList<RTSPInterfaceAddress> kMac = {
    entry("lo0", "127.0.0.1", QStringLiteral("255.0.0.0")),
    entry("en0", "192.168.1.10", QStringLiteral("255.255.255.0")),
    entry("en5", "10.0.0.5", QStringLiteral("255.0.0.0")),
};
const std::optional<QString> kEn0 = QStringLiteral("en0");

TEST(LanAddressTest, PreferredAddressTable) {
    // An expected value of nullopt means that no interface in the row offers a usable address.
    struct Row {
        const char* name;
        QList<RTSPInterfaceAddress> interfaces;
        std::optional<QString> console;
        std::optional<QString> primary;
        std::optional<QString> expected;
    };
    const Row rows[] = {
        {"console on en5's subnet, blanks around it", kMac, QStringLiteral(" 10.0.0.20 "), kEn0,
         QStringLiteral("10.0.0.5")},
        {"console on en0's subnet", kMac, QStringLiteral("192.168.1.99"), kEn0, QStringLiteral("192.168.1.10")},
        {"no console: another en interface first", kMac, std::nullopt, kEn0, QStringLiteral("10.0.0.5")},
        {"console is a name: no subnet step", kMac, QStringLiteral("console.local"), kEn0, QStringLiteral("10.0.0.5")},
        {"only loopback and en0", {kMac[0], kMac[1]}, std::nullopt, kEn0, QStringLiteral("192.168.1.10")},
        {"only loopback", {kMac[0]}, std::nullopt, kEn0, std::nullopt},
        {"bridge only when no en candidate",
         {entry("br0", "172.17.0.1", QStringLiteral("255.255.0.0")), kMac[1]},
         std::nullopt,
         kEn0,
         QStringLiteral("192.168.1.10")},
        {"bridge as the only candidate",
         {kMac[0], entry("tun0", "10.8.0.2")},
         std::nullopt,
         kEn0,
         QStringLiteral("10.8.0.2")},
        {"a candidate without a mask never matches the console",
         {entry("en3", "10.0.0.7"), kMac[1]},
         QStringLiteral("10.0.0.20"),
         kEn0,
         QStringLiteral("10.0.0.7")},
        // Linux: the default route's interface plays en0; predictable
        // Ethernet names begin "en".
        {"linux: other ethernet before the default route's interface",
         {entry("lo", "127.0.0.1", QStringLiteral("255.0.0.0")),
          entry("wlp2s0", "192.168.1.30", QStringLiteral("255.255.255.0")),
          entry("enp3s0", "10.1.0.4", QStringLiteral("255.255.0.0"))},
         std::nullopt,
         QStringLiteral("wlp2s0"),
         QStringLiteral("10.1.0.4")},
        {"linux: default route's interface over a bridge",
         {entry("docker0", "172.17.0.1", QStringLiteral("255.255.0.0")),
          entry("eth0", "192.168.1.30", QStringLiteral("255.255.255.0"))},
         std::nullopt,
         QStringLiteral("eth0"),
         QStringLiteral("192.168.1.30")},
        {"no primary interface known", kMac, std::nullopt, std::nullopt, QStringLiteral("192.168.1.10")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both sides are optionals, so a row expecting nullopt fails if an address is returned.
        EXPECT_EQ(lan::preferredLANIPv4Address(row.interfaces, {row.console}, row.primary), row.expected);
    }
}

TEST(LanAddressTest, FallbackAndNormalisation) {
    EXPECT_EQ(lan::fallbackLANIPv4Address(kMac, kEn0), QStringLiteral("192.168.1.10"));
    // With en0 absent from the list, the fallback moves on to the remaining address that is not
    // loopback.
    EXPECT_EQ(lan::fallbackLANIPv4Address({kMac[0], kMac[2]}, kEn0), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(lan::fallbackLANIPv4Address({kMac[0]}, kEn0), std::nullopt);

    // Blanks and the newline are stripped before the address is checked; the result is the bare
    // text.
    EXPECT_EQ(lan::normalizedIPv4(QStringLiteral(" 10.0.0.1\n")), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(lan::normalizedIPv4(std::nullopt), std::nullopt);
    EXPECT_EQ(lan::normalizedIPv4(QStringLiteral("   ")), std::nullopt);
    // Exactly four parts are needed: three, five or an IPv6 address give nullopt, not a repaired
    // value.
    EXPECT_EQ(lan::normalizedIPv4(QStringLiteral("10.0.0")), std::nullopt);
    EXPECT_EQ(lan::normalizedIPv4(QStringLiteral("10.0.0.1.5")), std::nullopt);
    EXPECT_EQ(lan::normalizedIPv4(QStringLiteral("::1")), std::nullopt);
}

TEST(LanAddressTest, SystemListHasLoopback) {
    // Run in the test namespace, loopback is up with its IPv4 address.
    const QList<RTSPInterfaceAddress> interfaces = lan::interfaceAddresses();
    // Without this flag an empty list would pass, since the loop would have nothing to check.
    bool sawLoopback = false;
    for (const RTSPInterfaceAddress& address : interfaces) {
        EXPECT_EQ(address.family, 2);
        if (address.host == QLatin1String("127.0.0.1")) {
            sawLoopback = true;
            EXPECT_EQ(address.netmask, QStringLiteral("255.0.0.0"));
        }
    }
    EXPECT_TRUE(sawLoopback);
}

TEST(NetworkPathTest, SatisfiedOnlyByAnUpNonLoopbackIPv4Interface) {
    using E = NetworkInterfaceEntry;
    // The entry fields are name, up, loopback and family. The last argument says whether a name
    // server is known; even when it is true, a path without a usable interface does not report
    // DNS.
    const NetworkPath loopbackOnly =
        networkPathFrom({E{"lo", true, true, AF_INET}, E{"lo", true, true, AF_INET6}}, true);
    EXPECT_FALSE(loopbackOnly.isSatisfied());
    EXPECT_FALSE(loopbackOnly.supportsDNS);
    EXPECT_TRUE(loopbackOnly.interfaceNames.isEmpty());

    // IPv6 is recorded as supported, yet it does not satisfy the path without an IPv4 address.
    const NetworkPath v6Only = networkPathFrom({E{"eth0", true, false, AF_INET6}}, true);
    EXPECT_FALSE(v6Only.isSatisfied());
    EXPECT_TRUE(v6Only.supportsIPv6);

    const NetworkPath down = networkPathFrom({E{"eth0", false, false, AF_INET}}, true);
    EXPECT_FALSE(down.isSatisfied());

    // eth0 comes in three times, once with a family that is neither IPv4 nor IPv6, but must be
    // named once. Loopback is left out of the names even when the path is satisfied.
    const NetworkPath up =
        networkPathFrom({E{"lo", true, true, AF_INET}, E{"eth0", true, false, 17}, E{"eth0", true, false, AF_INET},
                         E{"eth0", true, false, AF_INET6}, E{"wlan0", true, false, AF_INET}},
                        false);
    EXPECT_TRUE(up.isSatisfied());
    EXPECT_EQ(up.interfaceNames, (QStringList{"eth0", "wlan0"}));
    EXPECT_TRUE(up.supportsIPv4);
    EXPECT_TRUE(up.supportsIPv6);
    EXPECT_FALSE(up.supportsDNS);  // no name server
    EXPECT_EQ(toString(up.status), "satisfied");
}

TEST(NetworkPathTest, SystemMonitorReportsThePathAtStart) {
    auto monitor = NetworkPathMonitor::createSystem(QStringLiteral("test.networkPath"));
    // The callback may run on another thread, so the mutex guards first. The callback holds
    // references to these locals, which are destroyed before the monitor because they are declared
    // after it; reports therefore have to end with cancel() below.
    std::mutex mutex;
    std::condition_variable reported;
    std::optional<NetworkPath> first;
    monitor->start([&](const NetworkPath& path) {
        std::lock_guard lock(mutex);
        // Later reports must not replace the first, which is read without the lock at the end of
        // the test.
        if (!first) first = path;
        reported.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate covers a report that arrived before the wait began, as well as spurious
    // wake-ups. The assertion also protects the later use of first, which must hold a value.
    ASSERT_TRUE(reported.wait_for(lock, std::chrono::seconds(5), [&] { return first.has_value(); }));
    // Released before cancel(), so a callback waiting for the mutex can finish; holding it could
    // block for good if cancel() waits for that callback.
    lock.unlock();
    monitor->cancel();
    // In the test namespace only loopback exists, which never satisfies.
    for (const QString& name : first->interfaceNames) EXPECT_NE(name, QLatin1String("lo"));
}

}  // namespace
}  // namespace tolvek
