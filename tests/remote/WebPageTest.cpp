// The web remote page in headless Chromium: it loads from the server, shows
// the live status as the fake show changes, and its buttons post commands
// the program carries out. A stand-in for the main window turns the start
// and stop requests into a recording of the fake view model.
// Screenshots are kept in the build tree (tests/remote/page-shots).

#include "remote/WebInterfaceServer.h"
#include "remote/RemoteTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace tolvek::test {
namespace {

using remote::WebInterfaceServer;

// The server, the page address and the Host header of the crowd share this port. They must agree,
// as the request policy refuses a Host that names another port.
constexpr quint16 kPort = 37087;

// The Python script drives the browser and prints STEP lines when it needs something changed. The
// test reads them while it waits and alters the fake show or the server, so both processes move
// forward in turn.
TEST(WebRemotePage, RunsInChromium) {
    if (!QFileInfo::exists("/usr/bin/chromium") || !QFileInfo::exists("/usr/bin/chromedriver") ||
        runCommand("/usr/bin/python3 -c 'import selenium'") != 0) {
        GTEST_SKIP() << "chromium, chromium-driver or python3-selenium missing";
    }
    ShowObjects show;
    FakeBattery battery;
    battery.value = {0.15, remote::BatteryReading::State::unplugged, false};
    LineLog log;
    WebInterfaceServer::Environment environment;
    // The server is handed a pointer to the battery, so the battery must outlive it. Battery, log
    // and show are all declared before the server and are therefore destroyed after it.
    environment.battery = &battery;
    environment.printLine = log.printer();
    environment.port = kPort;
    WebInterfaceServer server(environment);

    show.settings.setOscControlEnabled(true);
    show.settings.setWebInterfaceEnabled(true);
    show.show.setShowNumber(QStringLiteral("7"));
    // If the page inserted this label as markup, the broken image would run its script. The bold
    // marker further down tries the same with a harmless tag.
    show.taps.setLabelD(QStringLiteral("<img src=x onerror=alert(1)>"));
    // A stopwatch that is not a number cannot be encoded: no payload until
    // the script asks for one.
    show.viewModel.stopwatch = std::nan("");
    show.viewModel.addMarker(QStringLiteral("first"), MarkerColor::red);
    show.viewModel.addMarker(QStringLiteral("<b>bold</b>"), MarkerColor::a);
    // What the main window does with the one-shot requests.
    QObject::connect(&show.status, &OSCStatus::shouldStartRecordingChanged, [&] {
        // Clearing the request at the end of this handler changes the flag again. The early return
        // keeps that second signal from being taken as a new request.
        if (!show.status.shouldStartRecording()) return;
        show.viewModel.recording = true;
        show.viewModel.duration = QStringLiteral("00:00:01");
        show.status.setShouldStartRecording(false);
    });
    QObject::connect(&show.status, &OSCStatus::shouldStopRecordingChanged, [&] {
        if (!show.status.shouldStopRecording()) return;
        show.viewModel.recording = false;
        show.viewModel.duration = QStringLiteral("00:00:00");
        show.status.setShouldStopRecording(false);
    });
    server.setEngines(show.engines());
    // The setting was switched on before the server had its engines, so it is applied explicitly
    // once they are in place.
    server.applyWebInterfaceSetting();
    ASSERT_TRUE(server.isRunning());

    const QString shots = binaryDir() + QStringLiteral("/tests/remote/page-shots");
    // Old screenshots are deleted first; otherwise the last check could pass on a picture left by
    // an earlier run.
    QDir(shots).removeRecursively();
    QProcess browser;
    // Python's error output joins the normal output, so a failed run prints its traceback with the
    // assertion.
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.start(QStringLiteral("/usr/bin/python3"), {sourceDir() + QStringLiteral("/tests/remote/web_page_check.py"),
                                                       QStringLiteral("http://127.0.0.1:%1/").arg(kPort), shots});
    QByteArray output;
    // The crowd: eight status streams of other clients.
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    std::vector<QByteArray> crowdReceived;
    bool crowdIn = false;
    const auto openCrowd = [&] {
        // All eight buffers exist before any socket connects, because the read handlers reach them
        // by index.
        crowdReceived.assign(8, {});
        for (int i = 0; i < 8; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QTcpSocket* raw = socket.get();
            // The socket pointer and the index are captured by copy, since both local variables
            // are gone when data arrives. The buffers are captured by reference and live until the
            // test ends.
            QObject::connect(raw, &QTcpSocket::readyRead, [&, raw, i] { crowdReceived[i] += raw->readAll(); });
            QObject::connect(raw, &QTcpSocket::connected, [raw] {
                raw->write("GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(kPort) + "\r\n\r\n");
            });
            raw->connectToHost(QHostAddress::LocalHost, kPort);
            // Keeps the connection open after this function returns; destroying the socket would
            // close its stream.
            crowd.push_back(std::move(socket));
        }
    };
    waitUntil(
        [&] {
            const QByteArray more = browser.readAll();
            output += more;
            // Once each of the eight streams has received a first event, the show number changes
            // from 7 to 8. The flag makes this happen a single time, although the condition stays
            // true on later rounds.
            if (!crowd.empty() && !crowdIn &&
                std::all_of(crowdReceived.begin(), crowdReceived.end(),
                            [](const QByteArray& r) { return r.contains("data: "); })) {
                crowdIn = true;
                show.show.setShowNumber(QStringLiteral("8"));
            }
            for (const QByteArray& line : more.split('\n')) {
                if (line == "STEP crowd") openCrowd();
                // Replaces the NaN set at the start, so the payload can be encoded from here on.
                if (line == "STEP payload-on") show.viewModel.stopwatch = 0;
                if (line == "STEP stall-on") show.viewModel.stallWarning = QStringLiteral("No picture from the camera.");
                if (line == "STEP stall-off") show.viewModel.stallWarning.clear();
                if (line == "STEP control-off") show.settings.setOscControlEnabled(false);
                if (line == "STEP control-on") show.settings.setOscControlEnabled(true);
                // The server is stopped directly while its setting stays on, so applying the
                // setting again is enough to restart it.
                if (line == "STEP stop-server") server.stop();
                if (line == "STEP start-server") server.applyWebInterfaceSetting();
            }
            return browser.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(150));
    // Picks up whatever the script wrote between the last read and its exit, which may include the
    // closing DONE.
    output += browser.readAll();
    ASSERT_EQ(browser.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("DONE")) << output.toStdString();

    // The log shows that the button presses travelled through the server as commands. The clean
    // video setting checked next shows that one of them also took effect.
    for (const char* command : {"[WEB] Command /tolvek/start", "[WEB] Command /tolvek/stop",
                                "[WEB] Command /tolvek/mark/magenta", "[WEB] Command /tolvek/set/clean"}) {
        EXPECT_TRUE(log.contains(QString::fromLatin1(command))) << command << "\n"
                                                                << log.lines.join('\n').toStdString();
    }
    EXPECT_TRUE(show.settings.recordCleanVideo());
    // Eight extra streams beside the page's own push the server to its limit, where it has to give
    // up the oldest stream instead of turning the newcomer away.
    EXPECT_TRUE(log.contains(QStringLiteral("[WEB] Closing the oldest status stream for a new connection")))
        << log.lines.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(shots + QStringLiteral("/recording.png")));
}

}  // namespace
}  // namespace tolvek::test
