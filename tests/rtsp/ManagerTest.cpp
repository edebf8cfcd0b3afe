// The streaming manager: start and stop, frames only while needed, the
// debounced hard restart on address changes and a dead listener, runtime
// failure, activation and resignation, battery values, and the parameter
// sets handed out after the encoder is rebuilt.

#include "RTSPTestSupport.h"

#include "diagnostics/UserDebugLog.h"
#include "rtsp/H264ParameterSets.h"
#include "rtsp/H264StatusEncoder.h"
#include "rtsp/RTSPLog.h"
#include "support/FakeNetworkPathMonitor.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tolvek::rtsp::test {
namespace {

using tolvek::test::waitUntil;

// Lets a test steer all that the manager depends on: time, the LAN address, server creation and
// the network path monitor. The lambdas capture this and read the fields when they are called, so
// a change to address or failServers in the middle of a test counts from the next call on. For the
// same reason the fixture must stay where it was built.
struct ManagerFixture {
    ManagerFixture() {
        // Set before the manager exists, so lines printed during its construction are caught too.
        // The lock lets lines arrive from threads other than the test's.
        setLineSinkForTesting([this](const QString& line) {
            std::lock_guard lock(mutex);
            lines.append(line);
        });
        RTSPStreamingManager::Dependencies deps;
        deps.scheduler = &scheduler;
        deps.resolvedLANIPv4Provider = [this] { return address; };
        deps.displayLANIPv4Provider = [this] { return address; };
        deps.serverFactory = [this]() -> std::shared_ptr<RTSPServer> {
            // Counted before the failure check, so a failed attempt to make a server counts as
            // well.
            ++serversMade;
            if (failServers) return nullptr;
            RTSPServer::Options options;
            // Port 0 makes the system pick a free port, so the tests do not depend on 8554 being
            // free. The manager's URLs and messages still say 8554; a client has to connect to
            // rtspServer()->port().
            options.port = 0;
            return RTSPServer::create(options, [this] { return address; });
        };
        // The manager takes ownership of the monitor. The raw pointer is kept only for pushing
        // path updates and is valid no longer than the monitor the manager holds.
        deps.networkPathMonitorFactory = [this] {
            auto monitor = std::make_unique<tolvek::test::FakeNetworkPathMonitor>();
            pathMonitor = monitor.get();
            return monitor;
        };
        manager = std::make_unique<RTSPStreamingManager>(std::move(deps));
    }
    ~ManagerFixture() {
        // The manager goes first, while everything its lambdas use is alive. Left to the default
        // order, mutex and lines, declared after manager, would be destroyed before it while the
        // sink still wrote to them. The sink is cleared last because it captures this.
        manager.reset();
        setLineSinkForTesting({});
    }
    // Counts whole lines equal to the text, so an expected line must be given complete, with its
    // "[RTSPStreaming]" prefix.
    int count(const QString& line) {
        std::lock_guard lock(mutex);
        return static_cast<int>(lines.count(line));
    }
    bool printed(const QString& prefix) {
        std::lock_guard lock(mutex);
        for (const QString& l : lines)
            if (l.startsWith(prefix)) return true;
        return false;
    }
    // Kept apart from the constructor so a test can also tick without a pool, which renders
    // nothing.
    void startRendering() {
        manager->makePixelBufferPool();
        provider = makeProvider(values);
    }
    // Offers one frame by hand, so rendered frames can be counted exactly; the manager decides
    // whether to render it.
    void tick() { manager->renderStatusFrame(provider); }

    tolvek::test::ManualScheduler scheduler;
    std::optional<QString> address = QString("192.168.1.10");
    bool failServers = false;
    int serversMade = 0;
    tolvek::test::FakeNetworkPathMonitor* pathMonitor = nullptr;
    std::shared_ptr<StatusValues> values = std::make_shared<StatusValues>();
    CaptureRTSPStatusProvider provider;
    std::unique_ptr<RTSPStreamingManager> manager;
    std::mutex mutex;
    QStringList lines;
};

TEST(RTSPStreamingManagerTest, StartStopAndRepeatedCalls) {
    ManagerFixture f;
    ASSERT_TRUE(f.pathMonitor && f.pathMonitor->isStarted());
    // The result is an optional error text, so false means the start succeeded.
    EXPECT_FALSE(f.manager->startStreaming(1920, 1080));
    EXPECT_TRUE(f.manager->isStreaming());
    EXPECT_EQ(f.manager->streamURL(), "rtsp://192.168.1.10:8554/");
    EXPECT_EQ(f.count("[RTSPStreaming] RTSP server started at rtsp://192.168.1.10:8554/"), 1);
    // A repeated start is no error either: it returns no text, prints one line and keeps the first
    // server.
    EXPECT_FALSE(f.manager->startStreaming(1920, 1080));
    EXPECT_EQ(f.count("[RTSPStreaming] Already streaming, ignoring start request"), 1);
    EXPECT_EQ(f.serversMade, 1);
    f.manager->stopStreaming();
    EXPECT_FALSE(f.manager->isStreaming());
    EXPECT_EQ(f.manager->streamURL(), "");
    EXPECT_FALSE(f.manager->rtspServer());
    const int before = static_cast<int>(f.lines.size());
    f.manager->stopStreaming();
    EXPECT_EQ(f.lines.size(), before);  // idle stop prints nothing
}

TEST(RTSPStreamingManagerTest, PortTakenGivesTheFailureText) {
    ManagerFixture f;
    f.failServers = true;
    // After a failed start the manager must look as if it had never started: no URL, no
    // connections and no encoder left behind.
    const std::optional<QString> error = f.manager->startStreaming(1920, 1080);
    EXPECT_EQ(error, QString("Failed to start RTSP server. Check network permissions and whether port 8554 is "
                             "already in use."));
    EXPECT_FALSE(f.manager->isStreaming());
    EXPECT_EQ(f.manager->streamURL(), "");
    EXPECT_EQ(f.manager->connectionCount(), 0);
    EXPECT_FALSE(f.manager->hasStatusEncoder());
}

TEST(RTSPStreamingManagerTest, RendersUntilConfiguredThenOnlyForStatusClients) {
    ManagerFixture f;
    ASSERT_FALSE(f.manager->startStreaming(1920, 1080));
    f.tick();
    EXPECT_EQ(f.manager->renderedFrameCount(), 0);  // no pool: no frame
    f.startRendering();
    f.tick();
    EXPECT_EQ(f.manager->renderedFrameCount(), 1);  // first frame without any client
    // The encoder delivers its record some time after the frame was offered, so the test waits
    // before it relies on the configured state.
    ASSERT_TRUE(waitUntil([&] { return f.manager->isStatusConfigured(); }));
    EXPECT_FALSE(f.manager->rtspServer()->statusConfigDataSnapshot().isEmpty());
    const int rendered = f.manager->renderedFrameCount();
    f.tick();
    f.tick();
    EXPECT_EQ(f.manager->renderedFrameCount(), rendered);  // configured, nobody watching

    RTSPTestClient client(f.manager->rtspServer()->port());
    // DESCRIBE alone, without SETUP or PLAY, is enough to make this a status client that frames
    // are rendered for.
    client.sendRequest("DESCRIBE", "rtsp://127.0.0.1/status", 1);
    ASSERT_EQ(replyStatus(client.readReply()), 200);
    f.tick();
    EXPECT_EQ(f.manager->renderedFrameCount(), rendered + 1);
    f.scheduler.advance(1.0);
    EXPECT_EQ(f.manager->connectionCount(), 1);
}

// After the encoder is rebuilt, clients are described with the parameter sets
// of the session in use, not those of the first one.
TEST(RTSPStreamingManagerTest, RebuiltEncoderSessionHandsOutItsOwnParameterSets) {
    ManagerFixture f;
    ASSERT_FALSE(f.manager->startStreaming(1920, 1080));
    f.startRendering();
    f.tick();
    ASSERT_TRUE(waitUntil([&] { return f.manager->isStatusConfigured(); }));
    auto server = f.manager->rtspServer();
    // Stands for the first session's sets (a 320 x 240 stream).
    const QByteArray stale =
        makeAVCDecoderConfigurationRecord(QByteArray::fromHex("6742C01E95A0A0F640"), QByteArray::fromHex("68CE3C80"));
    // The stored record is replaced by one that differs from what the encoder makes. Both sessions
    // encode the same picture size, so without this their records could be equal and a missing
    // update would go unnoticed.
    server->setStatusConfigData(stale);
    auto encoder = f.manager->statusEncoderForTesting();
    // The next frame that reaches the encoder has to create a second session, which hands out its
    // own record.
    encoder->dropSessionForTesting();
    RTSPTestClient client(server->port());
    client.sendRequest("DESCRIBE", "rtsp://127.0.0.1/status", 1);  // a status client keeps frames coming
    ASSERT_EQ(replyStatus(client.readReply()), 200);
    // Each poll offers another frame, because the record arrives only after a frame has gone
    // through the new session.
    ASSERT_TRUE(waitUntil([&] {
        f.tick();
        return server->statusConfigDataSnapshot() != stale;
    }));
    EXPECT_EQ(encoder->sessionsCreated(), 2);
    EXPECT_TRUE(parseAVCConfigurationRecord(server->statusConfigDataSnapshot()).sps);
    // Asked again on the same connection, the server must now describe 640 x 480, not the 320 x
    // 240 of the stale record.
    client.sendRequest("DESCRIBE", "rtsp://127.0.0.1/status", 2);
    const QByteArray reply = client.readReply();
    EXPECT_TRUE(reply.contains("a=framesize:96 640-480")) << reply.constData();
}

TEST(RTSPStreamingManagerTest, BurstOfAddressChangesGivesOneRestartAfterTheLast) {
    tolvek::test::ScopedHome home;
    ManagerFixture f;
    // This update gives the manager a previous reachability and address to compare with. Without
    // them the first change below would give no reason to restart.
    f.pathMonitor->push(tolvek::test::FakeNetworkPathMonitor::path(true, {"eth0", "wlan0"}));
    ASSERT_TRUE(waitUntil([&] { return f.manager->networkRecoveryState().lastReachability.has_value(); }));
    EXPECT_EQ(f.serversMade, 0);  // the first update restarts nothing
    flushUserDebugLog();
    QFile log(userDebugLogFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << userDebugLogFilePath().toStdString();
    EXPECT_TRUE(
        log.readAll().contains("RTSP NWPath update ignored (status=satisfied, treating as reachable). "
                               "iface=eth0,wlan0"));
    ASSERT_FALSE(f.manager->startStreaming(1920, 1080));
    for (const char* next : {"10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
        f.address = QString(next);
        f.manager->handleNetworkChange(true);
        f.scheduler.advance(0.3);
    }
    EXPECT_EQ(f.serversMade, 1);
    // The changes come at 0, 0.3 and 0.6 s, and the loop ends at 0.9 s with only the first server
    // made. This step reaches 1.7 s, 1.1 s after the last change, when the single restart must
    // have run.
    f.scheduler.advance(0.8);
    EXPECT_EQ(f.serversMade, 2);
    EXPECT_EQ(f.count("[RTSPStreaming] Performing hard RTSP restart: RTSP host IP changed"), 1);
    EXPECT_EQ(f.manager->streamURL(), "rtsp://10.0.0.4:8554/");
    // Time enough for a restart left over from the earlier changes to show itself.
    f.scheduler.advance(5.0);
    EXPECT_EQ(f.serversMade, 2);
}

TEST(RTSPStreamingManagerTest, StopCancelsAPendingRecovery) {
    ManagerFixture f;
    ASSERT_FALSE(f.manager->startStreaming(1920, 1080));
    f.manager->requestHardRecovery("test");
    EXPECT_TRUE(f.manager->isHardRecoveryPending());
    f.manager->stopStreaming();
    // Well past the delay after which a pending restart would have run, so the count of 1 is the
    // original start alone.
    f.scheduler.advance(2.0);
    EXPECT_EQ(f.serversMade, 1);
}

// The 1 s health check keeps finding the dead listener; its repeated requests
// must not keep postponing the restart that the first one scheduled.
TEST(RTSPStreamingManagerTest, DeadListenerFoundByHealthCheckAndRestartFailureReported) {
    ManagerFixture f;
    QString failure;
    f.manager->onRuntimeStreamingFailure = [&](const QString& m) { failure = m; };
    ASSERT_FALSE(f.manager->startStreaming(1920, 1080));
    f.startRendering();
    // Stops the listener without telling the manager, which still believes it is streaming.
    f.manager->rtspServer()->stop();
    // Set only now, so that the start succeeds and the restart is what fails.
    f.failServers = true;
    f.scheduler.advance(1.0);  // health check
    // Time reaches 2.1 s, past the next check at 2 s, so a restart postponed by that check would
    // not have failed yet.
    f.scheduler.advance(1.1);  // debounce
    const QString expected =
        "Failed to restart RTSP server after listener invalid during periodic health check. "
        "Check network permissions and whether port 8554 is already in use.";
    EXPECT_EQ(failure, expected);
    EXPECT_EQ(f.count("[RTSPStreaming] " + expected), 1);
    // A failed restart ends streaming altogether and releases the pixel buffer pool.
    EXPECT_FALSE(f.manager->isStreaming());
    EXPECT_FALSE(f.manager->hasPixelBufferPool());
}

TEST(RTSPStreamingManagerTest, ActivationAndResignation) {
    ManagerFixture f;
    f.manager->handleAppDidBecomeActive();
    f.manager->handleAppWillResignActive();
    EXPECT_TRUE(f.lines.isEmpty());  // idle: nothing
    ASSERT_FALSE(f.manager->startStreaming(1920, 1080));
    f.manager->handleAppWillResignActive();
    EXPECT_FALSE(f.manager->hasStatusEncoder());
    EXPECT_EQ(f.count("[RTSPStreaming] App resigning active, shutting down encoders until resume"), 1);
    f.manager->handleAppWillResignActive();  // no encoders: prints nothing more
    EXPECT_EQ(f.count("[RTSPStreaming] App resigning active, shutting down encoders until resume"), 1);
    // The listener is still valid, so the soft recovery only brings the encoder back and makes no
    // server.
    f.manager->handleAppDidBecomeActive();
    EXPECT_TRUE(f.manager->hasStatusEncoder());
    EXPECT_EQ(f.count("[RTSPStreaming] App became active, running soft RTSP recovery"), 1);
    // With a dead listener the same call takes the other path and schedules a hard restart.
    f.manager->rtspServer()->stop();
    f.manager->handleAppDidBecomeActive();
    EXPECT_TRUE(f.manager->isHardRecoveryPending());
    f.scheduler.advance(1.1);
    // The start and the hard restart; the soft recovery added none.
    EXPECT_EQ(f.serversMade, 2);
    EXPECT_TRUE(f.manager->rtspServer()->isListenerValid());
}

TEST(RTSPStreamingManagerTest, BatteryValues) {
    // A negative level means unknown and gives no percentage.
    EXPECT_FALSE(makeBatteryStatus(-1, BatteryState::unplugged).levelPercent);
    // The level is rounded to the nearest percent: 0.994 is 99.4 and gives 99, 0.995 is 99.5 and
    // gives 100.
    EXPECT_EQ(makeBatteryStatus(0.994, BatteryState::unplugged).levelPercent, 99);
    EXPECT_EQ(makeBatteryStatus(0.995, BatteryState::unplugged).levelPercent, 100);
    // A full battery counts as charging.
    EXPECT_TRUE(makeBatteryStatus(1.0, BatteryState::full).isCharging);
    EXPECT_FALSE(makeBatteryStatus(0.5, BatteryState::unplugged).useLowBatteryBackground);
    ManagerFixture f;
    f.manager->startBatteryMonitoring();  // a desktop reports no battery
    EXPECT_EQ(f.manager->batteryStatus(), RTSPBatteryStatus{});
}

TEST(RTSPNetworkRecoveryStateTest, Table) {
    // One update: the remembered reachability and address, the new ones, and the restart reason
    // expected, if any.
    struct Case {
        std::optional<bool> previous;
        bool now;
        std::optional<QString> before, after, reason;
    };
    // A reason comes from just two situations: reachability going from false to true, even with
    // the same address, or staying true while one known address replaces another. A first update,
    // a loss of the network and an address that was unknown before give none.
    const QList<Case> cases = {
        {std::nullopt, true, "a", "b", std::nullopt}, {false, true, "a", "a", "network became reachable"},
        {false, false, "a", "b", std::nullopt},       {true, true, "a", "b", "RTSP host IP changed"},
        {true, true, "a", "a", std::nullopt},         {true, true, std::nullopt, "b", std::nullopt},
        {true, false, "a", "b", std::nullopt},
    };
    for (const Case& c : cases) {
        RTSPNetworkRecoveryState state{c.previous, c.before};
        EXPECT_EQ(state.update(c.now, c.after), c.reason);
        // The new values are remembered even when no reason is returned, so the next update is
        // compared with the latest state.
        EXPECT_EQ(state.lastReachability, c.now);
        EXPECT_EQ(state.lastResolvedLANIPv4, c.after);
    }
}

}  // namespace
}  // namespace tolvek::rtsp::test
