// Console discovery end to end: broadcasts on the isolated loopback, the fake
// console's replies, the TCP session probe and the published list.
//
// Every test here broadcasts: the fixture first checks that only "lo" is
// visible (the private test namespace) and fails otherwise.
#include "eos/OSCDiscoveryManager.h"
#include "support/FakeEosConsole.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"

#include "diagnostics/UserDebugLog.h"
#include "diagnostics/UserDebugLogTesting.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <ifaddrs.h>

#include <set>
#include <string>

using namespace tolvek;
using namespace tolvek::eos;
using tolvek::test::FakeEosConsole;
using tolvek::test::ManualScheduler;
using tolvek::test::waitUntil;

namespace {

// The manager listens on the client port and broadcasts to the server port, where the fake console
// waits. The log checks and the oscdump test spell these numbers out in their expected strings, so
// a change here must be carried over to them.
constexpr uint16_t kClientPort = 23035;
constexpr uint16_t kServerPort = 23034;

// Merges two sources, because sysfs also lists interfaces that have no address, while getifaddrs
// repeats a name for every address it has; the set folds the repeats. If getifaddrs fails, the
// sysfs names stand alone. An empty result is not equal to {"lo"} either, so the caller refuses to
// broadcast in that case too.
std::set<std::string> visibleInterfaces() {
    std::set<std::string> names;
    for (const QString& name : QDir(QStringLiteral("/sys/class/net")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        names.insert(name.toStdString());
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* it = list; it; it = it->ifa_next) names.insert(it->ifa_name);
        freeifaddrs(list);
    }
    return names;
}

// Real UDP and TCP sockets on loopback are combined with a manual clock: passes, timers and
// time-outs move only when a test advances the scheduler, while packets need real waiting. Members
// are destroyed in reverse order, so the manager must stay declared after the scheduler, console
// and home it works with.
class OSCDiscoveryManagerTest : public ::testing::Test {
protected:
    // The interface check comes before any socket is opened. FAIL returns from SetUp at once and
    // gtest then skips the test body, so nothing is broadcast; TearDown still runs and copes with
    // a manager that was never made.
    void SetUp() override {
        const std::set<std::string> names = visibleInterfaces();
        if (names != std::set<std::string>{"lo"}) {
            FAIL() << "interfaces other than lo are visible: this test broadcasts and must run in the private "
                      "test namespace (scripts/test.sh or scripts/in-netns.sh)";
        }
        tolvek::testhooks::resetUserDebugLogLocation();
        ASSERT_TRUE(console_.listen());
        console_.setReply(QStringLiteral("/eos/get/session"), [](const osc::OscMessage&) {
            return QList<osc::OscMessage>{FakeEosConsole::sessionReply(QStringLiteral("Primary"))};
        });
        ASSERT_TRUE(console_.listenForDiscovery(kServerPort, QStringLiteral("Stage Left (Eos)"), 3032,
                                                QStringLiteral("3.3.9.1")));
        OSCDiscoveryConfig config;
        config.discoveryClientPort = kClientPort;
        config.discoveryServerPort = kServerPort;
        // Sends the probe to the port the fake console really listens on instead of the announced
        // 3032. The console must already be listening when its port is read.
        config.eosProbePort = console_.port();
        manager_ = std::make_unique<OSCDiscoveryManager>(config, scheduler_);
    }

    void TearDown() override {
        manager_.reset();
        tolvek::testhooks::resetUserDebugLogLocation();
    }

    // Runs the scheduler forward, then lets packets and queued work arrive.
    void advance(double seconds) {
        // A request made just before this call is taken up before the clock moves, so its passes
        // are timed from the present moment. That is why advance(0) is enough to send pass 1.
        manager_->flush();
        scheduler_.advance(seconds);
        settle();
    }
    // The condition is never true, so each wait simply runs the event loop for its full time, in
    // real milliseconds and not on the manual clock. The flush in between handles what the packets
    // queued, and the last 20 ms deliver what the flush itself posted.
    void settle(int ms = 150) {
        waitUntil([] { return false; }, std::chrono::milliseconds(ms));
        manager_->flush();
        waitUntil([] { return false; }, std::chrono::milliseconds(20));
    }

    // Flushes first, so that lines still queued are in the file before it is read. The whole file
    // is read on each call, so counts add up over a test instead of starting anew at each check. A
    // file that cannot be opened counts as no lines.
    QStringList discoveryLogLines() {
        flushUserDebugLog();
        QFile file(userDebugLogFilePath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("[OSCDiscovery]"))) lines.append(line);
        }
        return lines;
    }
    int logCount(const QString& fragment) {
        const QStringList lines = discoveryLogLines();
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(fragment); }));
    }

    test::ScopedHome home_;
    FakeEosConsole console_;
    ManualScheduler scheduler_;
    std::unique_ptr<OSCDiscoveryManager> manager_;
};

}  // namespace

TEST_F(OSCDiscoveryManagerTest, FindsTheConsoleAndListsItsRoleAfterTheProbe) {
    int changes = 0;
    QObject::connect(manager_.get(), &OSCDiscoveryManager::discoveredHostsChanged, [&] { ++changes; });
    manager_->requestRefresh(QStringLiteral("app_launch_catalyst"));
    advance(0);  // pass 1
    // Waits for the role and not just for the row, since the row is published as soon as the
    // discovery answer arrives and the role follows only when the TCP probe has its session reply.
    ASSERT_TRUE(waitUntil([&] {
        const auto& hosts = manager_->discoveredHosts();
        return hosts.size() == 1 && hosts[0].sessionState == EosSessionState::primary;
    }));
    const EosDiscoveredHost host = manager_->discoveredHosts()[0];
    EXPECT_EQ(host.id, "osc:127.0.0.1:3032");
    EXPECT_EQ(host.ip, "127.0.0.1");
    EXPECT_EQ(host.name, "Stage Left");
    EXPECT_EQ(host.consoleType, "Eos");
    EXPECT_EQ(host.oscTCPPort, 3032);
    EXPECT_EQ(host.eosVersion, (EosVersion{3, 3, 9}));
    EXPECT_EQ(changes, 2);  // the row, then its role
    ASSERT_EQ(console_.discoveryRequests().size(), 1);
    EXPECT_EQ(console_.discoveryRequests()[0],
              (osc::OscMessage{"/etc/discovery/request", {int32_t(kClientPort), "Tolvek"}}));
    EXPECT_EQ(console_.receivedAddresses(), (QStringList{"/eos/ping", "/eos/get/session"}));

    // Passes 2 and 3: the console answers again but is probed once per burst,
    // and its probe closes 1 s after its last message.
    advance(3);
    EXPECT_EQ(manager_->activeProbeCount(), 0);
    advance(3);
    ASSERT_TRUE(waitUntil([&] { return console_.discoveryRequestCount() == 3; }));
    settle();
    // A burst is three passes, and it ends with the third one at 6 s, which the two steps of 3 s
    // have just reached.
    EXPECT_FALSE(manager_->isBurstInFlight());
    EXPECT_EQ(console_.acceptedCount(), 1);
    EXPECT_EQ(console_.receivedAddresses().count("/eos/get/session"), 1);
    EXPECT_EQ(changes, 2);  // unchanged refreshes wake nobody

    EXPECT_EQ(logCount("[OSCDiscovery] Listening on UDP port 23035"), 1);
    EXPECT_EQ(logCount("[OSCDiscovery] Interfaces used: none"), 1);
    EXPECT_EQ(logCount("[OSCDiscovery] Broadcast IPs used: 255.255.255.255"), 1);
    EXPECT_EQ(logCount("[OSCDiscovery] TX #2 255.255.255.255:23034 /etc/discovery/request i:23035 s:Tolvek"), 1);
    EXPECT_EQ(logCount(QStringLiteral("[OSCDiscovery] Probe connected to 127.0.0.1:%1").arg(console_.port())), 1);
    EXPECT_EQ(
        logCount(QStringLiteral("[OSCDiscovery] RX probe 127.0.0.1:%1 /eos/out/get/session [1, Show, 0, Eos, Primary]")
                     .arg(console_.port())),
        1);

    // The next burst probes afresh.
    manager_->requestRefresh(QStringLiteral("eos_settings_presented"));
    advance(0);
    EXPECT_TRUE(waitUntil([&] { return console_.receivedAddresses().count("/eos/get/session") == 2; }));
}

// Three requests during a running burst lead to one follow-up burst: 3 passes plus 3 passes make 6
// broadcasts, where a burst for each request would make 12.
TEST_F(OSCDiscoveryManagerTest, RequestsDuringABurstAreCoalesced) {
    manager_->requestRefresh(QStringLiteral("first"));
    advance(1);
    manager_->requestRefresh(QStringLiteral("zeta"));
    manager_->requestRefresh(QStringLiteral("alpha"));
    manager_->requestRefresh(QStringLiteral("zeta"));
    advance(0);
    // Each coalesced request writes its own line, even when its reason is already waiting, so
    // "zeta" counts twice.
    EXPECT_EQ(logCount("Burst coalesced while in-flight (reason: zeta)"), 2);
    EXPECT_EQ(logCount("Burst coalesced while in-flight (reason: alpha)"), 1);
    advance(5);  // pass 3 of the first burst at 6 s, then the coalesced burst's pass 1
    // The fourth broadcast shows that the follow-up starts as soon as the first burst ends: 3 from
    // the first burst and 1 from the next, both at 6 s.
    ASSERT_TRUE(waitUntil([&] { return console_.discoveryRequestCount() == 4; }));
    EXPECT_TRUE(manager_->isBurstInFlight());
    EXPECT_EQ(logCount("TX #1 "), 2);
    advance(6);
    EXPECT_FALSE(manager_->isBurstInFlight());
    ASSERT_TRUE(waitUntil([&] { return console_.discoveryRequestCount() == 6; }));
    settle();
    EXPECT_EQ(console_.discoveryRequestCount(), 6);
    EXPECT_EQ(logCount("coalesced(alpha,zeta)"), 0);  // the reason is not logged by a burst itself
}

// The flags are settings open and connected. With a 30 s timer the bursts start at 0 and 30 s,
// giving 3 and then 6 broadcasts; the switch to the background at 36 s sends nothing itself, and
// its 180 s timer brings the seventh at 216 s.
TEST_F(OSCDiscoveryManagerTest, RefreshModesFollowTheContext) {
    manager_->updateRefreshContext(true, false);  // settings open: immediate burst, then every 30 s
    advance(0);
    EXPECT_EQ(manager_->refreshMode(), RefreshMode::settingsOpen);
    ASSERT_TRUE(waitUntil([&] { return console_.discoveryRequestCount() == 1; }));
    advance(6);
    EXPECT_EQ(logCount("Refresh timer scheduled (refresh_context_changed) every 30s with initial delay 30s"), 1);
    // Scheduling the timer again here, at 6 s, would move the refresh from 30 s to 36 s, and the
    // check at 30 s below would fail.
    manager_->updateRefreshContext(true, false);  // same flags: nothing
    advance(23.9);
    EXPECT_EQ(console_.discoveryRequestCount(), 3);
    advance(0.1);  // 30 s: the refresh burst
    ASSERT_TRUE(waitUntil([&] { return console_.discoveryRequestCount() == 4; }));
    advance(6);

    manager_->updateRefreshContext(false, true);  // connected in the background: timer only
    advance(0);
    EXPECT_EQ(manager_->refreshMode(), RefreshMode::connectedBackground);
    EXPECT_EQ(logCount("every 180s with initial delay 180s"), 1);
    advance(179);
    EXPECT_EQ(console_.discoveryRequestCount(), 6);
    advance(1);
    ASSERT_TRUE(waitUntil([&] { return console_.discoveryRequestCount() == 7; }));

    manager_->updateRefreshContext(false, false);  // idle: the running burst falls silent
    advance(0);
    EXPECT_EQ(manager_->refreshMode(), RefreshMode::idle);
    EXPECT_FALSE(manager_->isBurstInFlight());
    // Longer than both the 30 s and the 180 s period, so a timer left over from either mode would
    // show up as an eighth broadcast.
    advance(400);
    settle();
    EXPECT_EQ(console_.discoveryRequestCount(), 7);
    EXPECT_EQ(scheduler_.pendingCount(), 0);
    EXPECT_TRUE(manager_->hasUDPTransport());  // the socket stays open until a suspend
}

TEST_F(OSCDiscoveryManagerTest, SuspendSilencesTheBurstAndResumeOpensAgain) {
    manager_->requestRefresh(QStringLiteral("app_launch_catalyst"));
    advance(0);
    ASSERT_TRUE(waitUntil([&] { return manager_->discoveredHosts().size() == 1; }));
    manager_->suspendForBackground();
    advance(6);
    EXPECT_EQ(logCount("[OSCDiscovery] Suspended for background"), 1);
    // The burst's passes 2 and 3 still come due after the suspend, but each finds no socket and
    // only logs. The burst therefore ends on its normal schedule, with a single broadcast
    // received.
    EXPECT_EQ(logCount("[OSCDiscovery] TX skipped: UDP socket unavailable"), 2);
    EXPECT_FALSE(manager_->hasUDPTransport());
    EXPECT_FALSE(manager_->isBurstInFlight());
    EXPECT_EQ(console_.discoveryRequestCount(), 1);
    EXPECT_EQ(manager_->discoveredHosts().size(), 1);  // rows stay

    manager_->resume(QStringLiteral("app_resume_catalyst"));
    advance(0);
    EXPECT_TRUE(manager_->hasUDPTransport());
    EXPECT_TRUE(waitUntil([&] { return console_.discoveryRequestCount() == 2; }));
}

// Pruning depends on the mode: while idle nothing removes an old row until a burst has run to its
// end without an answer from that console. The refused probe leaves the row in place with its role
// still unknown.
TEST_F(OSCDiscoveryManagerTest, StaleRowsGoAndUnreachableConsolesKeepTheirRole) {
    console_.stop();  // the console answers discovery but refuses TCP
    manager_->requestRefresh(QStringLiteral("first"));
    advance(0);
    ASSERT_TRUE(waitUntil([&] { return manager_->discoveredHosts().size() == 1; }));
    // Gone from the network after its first answer: no later answer of this
    // burst can arrive late and keep the row fresh.
    console_.stopDiscovery();
    advance(2.5);  // the probe's connect timeout
    EXPECT_EQ(manager_->activeProbeCount(), 0);
    EXPECT_EQ(logCount("Probe disconnected from"), 1);
    EXPECT_EQ(manager_->discoveredHosts()[0].sessionState, EosSessionState::unknown);
    advance(4);

    advance(420);  // idle: no burst, so the row stays
    EXPECT_EQ(manager_->discoveredHosts().size(), 1);
    manager_->requestRefresh(QStringLiteral("later"));  // idle skips the prune at the start...
    advance(0);
    EXPECT_EQ(manager_->discoveredHosts().size(), 1);
    advance(6);  // ...but the end of the burst prunes
    EXPECT_TRUE(waitUntil([&] { return manager_->discoveredHosts().isEmpty(); }));
}

TEST_F(OSCDiscoveryManagerTest, RequestIsUnderstoodByOscdump) {
    if (!test::haveProgram(QStringLiteral("oscdump"))) GTEST_SKIP() << "oscdump (liblo-tools) is not installed";
    // Frees the server port, which oscdump has to bind itself.
    console_.stopDiscovery();
    QProcess dump;
    // The -L option makes oscdump write line by line; into a pipe its output would otherwise stay
    // buffered and the wait below would see nothing.
    dump.start(QStringLiteral("oscdump"), {QStringLiteral("-L"), QString::number(kServerPort)});
    ASSERT_TRUE(dump.waitForStarted());
    // waitForStarted only tells that the process runs, not that its port is bound. A datagram sent
    // before that would be lost, hence the fixed pause.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    manager_->requestRefresh(QStringLiteral("oscdump"));
    advance(0);
    QByteArray output;
    waitUntil([&] {
        // Output is collected across reads, because one read may return only part of what oscdump
        // has written.
        output += dump.readAllStandardOutput();
        return output.contains("/etc/discovery/request");
    });
    dump.kill();
    dump.waitForFinished();
    EXPECT_TRUE(output.contains("/etc/discovery/request is 23035 \"Tolvek\"")) << output.toStdString();
}
