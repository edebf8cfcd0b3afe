// The suite must run where no packet can leave the machine: only loopback may
// be visible. scripts/test.sh runs every test in a private network namespace.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>

#include <QDir>

#include <set>
#include <string>

// Asks the kernel from within the test process which network interfaces exist, and requires lo
// alone, up and capable of multicast. The first test merges the names from sysfs and getifaddrs,
// so an interface seen by either source fails it; the second reads the flags of lo.
TEST(Isolation, OnlyLoopbackIsVisible) {
    std::set<std::string> names;
    for (const QString& name : QDir(QStringLiteral("/sys/class/net")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        names.insert(name.toStdString());
    }
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (ifaddrs* it = list; it; it = it->ifa_next) names.insert(it->ifa_name);
    freeifaddrs(list);

    for (const auto& name : names) {
        EXPECT_EQ(name, "lo") << "interface '" << name
                              << "' is visible: run the tests through scripts/test.sh (private network namespace)";
    }
    // Needed as well as the loop, which would pass on an empty set.
    EXPECT_TRUE(names.count("lo"));
}

TEST(Isolation, LoopbackIsUpWithMulticast) {
    const unsigned index = if_nametoindex("lo");
    ASSERT_NE(index, 0u);
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    bool up = false, multicast = false;
    // getifaddrs gives an entry per address, so lo can appear several times. One entry with the
    // flag is enough.
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (std::string(it->ifa_name) == "lo") {
            up = up || (it->ifa_flags & IFF_UP);
            multicast = multicast || (it->ifa_flags & IFF_MULTICAST);
        }
    }
    freeifaddrs(list);
    EXPECT_TRUE(up);
    EXPECT_TRUE(multicast);
}
