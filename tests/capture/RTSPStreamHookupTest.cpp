// The engine's RTSP hook-up: switch on and off with the reports the camera
// view model sees, the one manager kept across switches, one frame timer,
// the stream URL rebuilt for a new console address, start and runtime
// failures, and the stream playing in ffprobe and GStreamer from the running
// engine.

#include "capture/CaptureCoordinator.h"
#include "capture/RTSPStreamHookup.h"

#include "model/OverlaySnapshotStore.h"
#include "rtsp/RTSPServer.h"
#include "support/FakeNetworkPathMonitor.h"
#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace tolvek::capture {
namespace {

using tolvek::test::waitUntil;

// One call of the state callback. `error` is empty when the stream was switched on or off without
// a failure.
struct Report {
    bool streaming;
    std::optional<QString> error;
};

// Builds a hook-up with real servers but a controlled environment: a fixed address, a fake network
// monitor and a switch that makes server creation fail. The lambdas hold `this`, so the fixture
// must not be copied or moved.
struct HookupFixture {
    HookupFixture() {
        hookup = std::make_unique<RTSPStreamHookup>(
            Scheduler::system(),
            [this](bool on, const std::optional<QString>& e) {
                reports.append({on, e});
            },
            [this](RTSPStreamHookup::AddressProvider display) {
                rtsp::RTSPStreamingManager::Dependencies deps;
                deps.displayLANIPv4Provider = display;
                // Always loopback, so the tests do not depend on the machine's network interfaces.
                deps.resolvedLANIPv4Provider = [] { return std::optional<QString>("127.0.0.1"); };
                deps.serverFactory = [this, display]() -> std::shared_ptr<rtsp::RTSPServer> {
                    // Counted before the failure check, so this is the number of attempts,
                    // including those that return no server.
                    ++serversMade;
                    if (failServers) return nullptr;
                    rtsp::RTSPServer::Options options;
                    // With port 0 the system picks a free port, so these tests do not compete for
                    // 8554.
                    options.port = 0;
                    return rtsp::RTSPServer::create(options, display);
                };
                deps.networkPathMonitorFactory = [] {
                    return std::make_unique<tolvek::test::FakeNetworkPathMonitor>();
                };
                return deps;
            });
    }
    // Fixed values from lambdas that capture nothing. The provider therefore does not depend on
    // the fixture that made it.
    CaptureRTSPStatusProvider provider() {
        CaptureRTSPStatusProvider p;
        p.recordingDuration = [] { return QString("00:00:01"); };
        p.isRecording = [] { return true; };
        p.stopwatchTime = [] { return 1.0; };
        p.markers = [] { return QList<Marker>{}; };
        p.showNumber = [] { return QString("7"); };
        return p;
    }
    std::unique_ptr<RTSPStreamHookup> hookup;
    QList<Report> reports;
    int serversMade = 0;
    bool failServers = false;
};

// Switches on, on again and off, expecting one report per switch, even when the second start
// changes nothing.
TEST(RTSPStreamHookupTest, SwitchOnOffReportsAndKeepsTheManager) {
    HookupFixture f;
    EXPECT_EQ(f.hookup->rtspStreamURL(), "");
    EXPECT_EQ(f.hookup->rtspConnectionCount(), 0);
    // Set before switching on, so that a start finds something to draw; another test covers a
    // start without it.
    f.hookup->setRTSPStatusProvider(f.provider());
    f.hookup->setRTSPStreamingEnabled(true);
    EXPECT_TRUE(f.hookup->isRTSPStreaming());  // at once
    // The flag above changes at once, but the report may come later, so it has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return f.reports.size() == 1; }));
    EXPECT_TRUE(f.reports[0].streaming);
    EXPECT_FALSE(f.reports[0].error);
    // Remembered in order to check at the end that switching off kept this same object.
    rtsp::RTSPStreamingManager* manager = f.hookup->manager();
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->hasStatusRenderTimer());
    // The first frame is drawn without any client, so the configuration is ready.
    EXPECT_TRUE(waitUntil([&] { return manager->isStatusConfigured(); }));

    f.hookup->setRTSPStreamingEnabled(true);  // again: the manager ignores the start, the timer is replaced
    ASSERT_TRUE(waitUntil([&] { return f.reports.size() == 2; }));
    EXPECT_TRUE(f.reports[1].streaming);
    // The repeated start must not create a second server.
    EXPECT_EQ(f.serversMade, 1);

    f.hookup->setRTSPStreamingEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return f.reports.size() == 3; }));
    EXPECT_FALSE(f.reports[2].streaming);
    // An intended switch-off has no error; that is how it differs from a failure, which also
    // reports `false`.
    EXPECT_FALSE(f.reports[2].error);
    EXPECT_FALSE(manager->isStreaming());
    EXPECT_FALSE(manager->hasStatusRenderTimer());
    EXPECT_EQ(f.hookup->manager(), manager);  // kept while off
}

// Without a status provider the server still starts and reports success, but there is no frame
// timer and no frame is drawn.
TEST(RTSPStreamHookupTest, WithoutProviderServerRunsButNothingRenders) {
    HookupFixture f;
    f.hookup->setRTSPStreamingEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return f.reports.size() == 1; }));
    EXPECT_TRUE(f.hookup->manager()->isStreaming());
    EXPECT_FALSE(f.hookup->manager()->hasStatusRenderTimer());
    EXPECT_EQ(f.hookup->manager()->renderedFrameCount(), 0);
}

// Covers both ways to fail: no server at the start, and a server that fails while running. Each
// has to leave the hook-up switched off, with the reason in the report.
TEST(RTSPStreamHookupTest, StartFailureAndRuntimeFailureReportOff) {
    HookupFixture f;
    // The server factory reads this flag on each start, so it can be changed between two attempts.
    f.failServers = true;
    f.hookup->setRTSPStreamingEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return f.reports.size() == 1; }));
    EXPECT_FALSE(f.reports[0].streaming);
    EXPECT_EQ(f.reports[0].error, QString("Failed to start RTSP server. Check network permissions and whether port "
                                          "8554 is already in use."));
    // The failed start must not leave the flag set that a successful one sets at once.
    EXPECT_FALSE(f.hookup->isRTSPStreaming());

    f.failServers = false;
    // The same hook-up is tried again, so a failed start must not block a later one.
    f.hookup->setRTSPStreamingEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return f.reports.size() == 2; }));
    // Calls the manager's failure callback directly in place of a real breakdown. Flag and report
    // are then checked without waiting, so both have to be updated within this call.
    f.hookup->manager()->onRuntimeStreamingFailure("gone");
    EXPECT_FALSE(f.hookup->isRTSPStreaming());
    EXPECT_EQ(f.reports.last().error, QString("gone"));
}

// A new address context must have the URL built again, even when the result is the same text as
// before.
TEST(RTSPStreamHookupTest, NewConsoleAddressRebuildsTheURL) {
    HookupFixture f;
    f.hookup->setRTSPStreamingEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return f.reports.size() == 1; }));
    // In the test namespace only loopback exists: no address is advertised.
    EXPECT_EQ(f.hookup->rtspStreamURL(), "rtsp://0.0.0.0:8554/");
    // The rebuilt URL equals the old one, so without this marker the wait below would succeed
    // immediately, even if nothing had been rebuilt. The URL names port 8554 although the
    // fixture's server listens on another.
    f.hookup->manager()->setStreamURL("stale");
    f.hookup->setRTSPAddressSelectionContext(RTSPAddressSelectionContext{QString("10.0.0.20")});
    EXPECT_TRUE(waitUntil([&] { return f.hookup->rtspStreamURL() == "rtsp://0.0.0.0:8554/"; }));
}

// The engine as the application builds it serves the status stream on 8554.
TEST(RTSPStreamHookupTest, RunningEnginePlaysInFfprobeAndGStreamer) {
    // ffprobe is required here, while a missing GStreamer only leaves out its part further down.
    if (!tolvek::test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    tolvek::test::ScopedHome home;
    OverlaySnapshotStore store;
    CaptureCoordinator engine(store, CaptureEnvironment{});
    QList<Report> reports;
    CaptureCoordinatorCallbacks callbacks;
    callbacks.onRTSPStreamingStateChanged = [&](bool on, const std::optional<QString>& e) { reports.append({on, e}); };
    engine.setCallbacks(callbacks);
    // Used only for its provider values. Its own hook-up is never switched on, so it starts no
    // second server.
    HookupFixture values;
    engine.setRTSPStatusProvider(values.provider());
    engine.setRTSPStreamingEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return !reports.isEmpty(); }));
    // Unlike the fixture, the engine uses the real port, so if 8554 is taken the test stops here
    // and prints the reported error.
    ASSERT_TRUE(reports[0].streaming) << reports[0].error.value_or("").toStdString();
    // The clients are started only once the stream configuration is ready, so they do not ask for
    // a stream that cannot be described yet.
    ASSERT_TRUE(
        waitUntil([&] { return engine.rtspStream().manager()->isStatusConfigured(); }));

    QProcess probe;
    // `csv=p=0` leaves out the section name, so the output is just the three values on one line.
    probe.start("ffprobe", {"-v", "error", "-rtsp_transport", "tcp", "-show_entries", "stream=profile,width,height",
                            "-of", "csv=p=0", "rtsp://127.0.0.1:8554/status"});
    // Polls with a generous limit and lets the test fail if ffprobe hangs, instead of blocking
    // forever.
    ASSERT_TRUE(waitUntil([&] { return probe.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
    EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), "Constrained Baseline,640,480");
    if (tolvek::test::haveProgram("gst-launch-1.0")) {
        QProcess gst;
        // Uses UDP where ffprobe used TCP, so both transports are tested. The sink ends after 15
        // buffers, and these have passed the H.264 decoder, so exit code 0 means that frames were
        // really decoded.
        gst.start("gst-launch-1.0", {"-q", "rtspsrc", "location=rtsp://127.0.0.1:8554/status", "protocols=udp", "!",
                                     "rtph264depay", "!", "avdec_h264", "!", "fakesink", "num-buffers=15"});
        ASSERT_TRUE(waitUntil([&] { return gst.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
        EXPECT_EQ(gst.exitCode(), 0) << gst.readAllStandardError().constData();
    }
    engine.setRTSPStreamingEnabled(false);
    // Exactly two reports in all, one for on and one for off: the clients coming and going must
    // not cause any.
    EXPECT_TRUE(waitUntil([&] { return reports.size() == 2; }));
}

}  // namespace
}  // namespace tolvek::capture
