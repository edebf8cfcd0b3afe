// The OSC control server against real peers: oscsend sends commands and
// queries, oscdump and an OSC socket of our own receive the replies; the
// Bonjour registration through a fake backend and, where the test namespace
// runs avahi-daemon, through avahi-browse.

#include "platform/osc/OscUdp.h"
#include "remote/OSCUdpManager.h"
#include "remote/RemoteTestSupport.h"
#include "support/FakeServiceDiscoveryBackend.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUdpSocket>

#include <cmath>
#include <limits>

namespace tolvek::test {
namespace {

using remote::OSCUdpManager;

// Each test listens on ports of its own (tests of the folder run side by side).
constexpr quint16 kServerPort = 39087;
constexpr quint16 kReplyPort = 39187;

class OSCServerTest : public ::testing::Test {
protected:
    OSCServerTest() { makeServer(); }

    void makeServer() {
        server.reset();
        OSCUdpManager::Environment environment;
        environment.discovery = &discovery;
        environment.clock = &clock;
        environment.printLine = log.printer();
        server = std::make_unique<OSCUdpManager>(environment);
    }
    void wire() {
        // The port has to be in the settings first: setEngines opens the listener at once, on the
        // port it finds there.
        show.settings.setOscUdpPort(kServerPort);
        server->setEngines(show.engines());
    }

    // Runs oscsend to the server; the event loop keeps running meanwhile.
    void oscsend(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("oscsend"),
                      QStringList{QStringLiteral("127.0.0.1"), QString::number(kServerPort)} + arguments);
        // Blocking in waitForFinished would stop the server, which receives in this same thread. A
        // failed ASSERT leaves only this helper, and the calling test carries on.
        ASSERT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    // A socket of our own that collects the replies.
    struct Receiver {
        osc::OscUdpSocket socket;
        std::vector<osc::OscMessage> messages;
        explicit Receiver(quint16 port = kReplyPort) {
            // EXPECT, because ASSERT returns from the function and does not compile in a
            // constructor. After a failed bind the test goes on and its waits run out.
            EXPECT_TRUE(socket.bind(port).ok());
            QObject::connect(
                &socket, &osc::OscUdpSocket::messageReceived,
                [this](const QString&, quint16, const osc::OscMessage& m, quint64) { messages.push_back(m); });
        }
    };

    ShowObjects show;
    FakeServiceDiscoveryBackend discovery;
    ManualScheduler clock;
    LineLog log;
    // Declared last and so destroyed first: the server holds pointers to the clock, the discovery
    // fake and the objects of show, and its printer writes to log.
    std::unique_ptr<OSCUdpManager> server;
};

TEST_F(OSCServerTest, PortRulesAndTheControlSwitch) {
    // The accepted range is 1024 to 65534, with 8554 excluded inside it. The rows share one
    // server, so a refused port that follows an accepted one, such as 8554 after 1024, also shows
    // that the earlier listener is closed instead of kept.
    const struct {
        std::optional<quint16> port;
        bool listens;
    } rows[] = {{1023, false}, {1024, true}, {8554, false}, {65534, true}, {65535, false}, {kServerPort, true}};
    show.settings.setOscControlEnabled(true);
    server->setEngines({.oscSettings = &show.settings});
    for (const auto& row : rows) {
        server->startListening(row.port);
        EXPECT_EQ(server->isListening(), row.listens) << *row.port;
        EXPECT_EQ(server->listeningPort(), row.listens ? row.port : std::nullopt) << *row.port;
        EXPECT_EQ(server->bonjourService().isPublishing(), row.listens) << *row.port;
    }
    // No port given: the default.
    server->startListening(std::nullopt);
    EXPECT_EQ(server->listeningPort(), std::optional<quint16>(3087));

    // Switching OSC control off closes at once; on opens the settings' port.
    show.settings.setOscUdpPort(kServerPort);
    show.settings.setOscControlEnabled(false);
    EXPECT_FALSE(server->isListening());
    EXPECT_FALSE(server->bonjourService().isPublishing());
    server->startListening(kServerPort);
    EXPECT_FALSE(server->isListening()) << "OSC control off refuses every start";
    show.settings.setOscControlEnabled(true);
    EXPECT_EQ(server->listeningPort(), std::optional<quint16>(kServerPort));

    // An empty context also drops the settings that were handed over before, so the listener open
    // until now must be gone.
    server->setEngines({});
    server->startListening(kServerPort);
    EXPECT_FALSE(server->isListening()) << "no settings, no listener";
}

TEST_F(OSCServerTest, SamePortRepublishesAndABusyPortFailsOnce) {
    wire();
    ASSERT_TRUE(server->isListening());
    ASSERT_EQ(discovery.registrations.size(), 1u);
    EXPECT_EQ(discovery.registrations.back().name, "Tolvek");
    EXPECT_EQ(discovery.registrations.back().type, "_tolvek._udp.");
    EXPECT_EQ(discovery.registrations.back().domain, "");
    EXPECT_EQ(discovery.registrations.back().port, kServerPort);

    // Starting on the same port registers the service anew. The fake keeps withdrawn registrations
    // in its list, which is why the count rises to 2 and front() is the old one.
    server->startListening(kServerPort);
    EXPECT_TRUE(server->isListening());
    ASSERT_EQ(discovery.registrations.size(), 2u);
    EXPECT_FALSE(discovery.registrations.front().isAlive()) << "the old registration is withdrawn";

    QUdpSocket other;
    // Holds the port until the test ends, so that the server's bind must fail. The listener on
    // kServerPort is given up all the same; there is no return to the old port.
    ASSERT_TRUE(other.bind(QHostAddress::AnyIPv4, kServerPort + 1));
    log.take();
    server->startListening(kServerPort + 1);
    EXPECT_FALSE(server->isListening());
    EXPECT_FALSE(server->listeningPort().has_value());
    EXPECT_FALSE(server->bonjourService().isPublishing());
    const QStringList lines = log.take();
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("OSC UDP: Failed to start listener on port %1 - ").arg(kServerPort + 1)));
}

TEST_F(OSCServerTest, OscsendCommandsReachTheCommands) {
    if (!haveProgram("oscsend")) GTEST_SKIP() << "oscsend missing";
    show.settings.setOscControlEnabled(true);
    wire();
    ASSERT_TRUE(server->isListening());

    oscsend({"/TOLVEK/START"});
    oscsend({"/eos/ping"});
    // Nothing signals that a message was ignored, so the test waits out the full time; checking at
    // once would pass even if the command were about to arrive. The accepted command below shows
    // that the path works.
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(show.status.shouldStartRecording()) << "capital letters and foreign addresses are ignored";

    oscsend({"/tolvek/start"});
    EXPECT_TRUE(waitUntil([&] { return show.status.shouldStartRecording(); }));
}

TEST_F(OSCServerTest, OscdumpReceivesTheThreeReplies) {
    if (!haveProgram("oscsend") || !haveProgram("oscdump")) GTEST_SKIP() << "liblo-tools missing";
    show.settings.setOscControlEnabled(true);
    show.settings.setRecordCleanVideo(true);
    show.viewModel.recording = true;
    show.viewModel.duration = QStringLiteral("00:01:05");
    show.viewModel.stopwatch = 2.5;
    show.viewModel.addMarker(QStringLiteral("go"), MarkerColor::red);
    wire();

    QProcess dump;
    dump.start(QStringLiteral("oscdump"), {QStringLiteral("-L"), QString::number(kReplyPort)});
    ASSERT_TRUE(dump.waitForStarted());
    // oscdump is ready once its port can no longer be bound.
    ASSERT_TRUE(waitUntil([] {
        QUdpSocket probe;
        return !probe.bind(QHostAddress::AnyIPv4, kReplyPort, QUdpSocket::DontShareAddress);
    }));
    // The reply port goes once as text with blanks around it and once as an integer. The
    // upper-case address is answered here, whereas an upper-case command is ignored in the test
    // above.
    oscsend({"/tolvek/status", "s", QStringLiteral(" %1 ").arg(kReplyPort)});
    oscsend({"/TOLVEK/STATUS/JSON", "i", QString::number(kReplyPort)});
    QByteArray output;
    // Three lines, because a status query brings two messages, the summary and the markers, and a
    // JSON query one. If time runs out, the size check below reports what came.
    waitUntil([&] {
        output += dump.readAllStandardOutput();
        return output.count('\n') >= 3;
    });
    dump.kill();
    dump.waitForFinished();
    // Without trimmed() the final line break would add an empty fourth element.
    const QList<QByteArray> lines = output.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << output.toStdString();
    // oscdump writes the time tag, the address, the type tags and the values.
    EXPECT_TRUE(lines[0].contains(" /tolvek/out/status sTiTFFi \"")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("\" #T 65 #T #F #F 3")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" /tolvek/out/status/markers ss \"red\" \"go\"")) << lines[1].toStdString();
    ASSERT_TRUE(lines[2].contains(" /tolvek/out/status/json s \"{")) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].contains("\"rec_sec\":65"));
    EXPECT_TRUE(log.contains(QStringLiteral("OSC UDP: Sent status reply to 127.0.0.1:%1").arg(kReplyPort)));
    EXPECT_TRUE(log.contains(QStringLiteral("OSC UDP: Sent status/json reply to 127.0.0.1:%1").arg(kReplyPort)));
}

TEST(OSCServerReplyPort, FirstArgumentOrTheSendersPort) {
    // 5555 is the sender's port, used when the argument is no whole number from 1 to 65535. 70000
    // must not wrap to 4464, and 9000.5 is refused instead of cut, while 9000.0 passes because it
    // is whole.
    const struct {
        std::vector<osc::OscArgument> arguments;
        quint16 port;
    } rows[] = {
        {{int32_t(9000)}, 9000},
        {{QStringLiteral(" 9000 ")}, 9000},
        {{int32_t(0)}, 5555},
        {{int32_t(70000)}, 5555},
        {{9000.5}, 5555},
        {{QStringLiteral("word")}, 5555},
        {{}, 5555},
        {{int64_t(65535)}, 65535},
        {{int32_t(-9000)}, 5555},
        {{9000.0f}, 9000},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(OSCUdpManager::replyPort({QStringLiteral("/tolvek/status"), row.arguments}, 5555), row.port);
    }
}

// The seven queries come from one sender on a clock that stands still, so they share one allowance
// that is not refilled; RepliesPerSenderAreLimited shows where that ends. Keep this in mind when
// adding rows.
TEST_F(OSCServerTest, StatusReplyValuesAndSecondsClamped) {
    show.settings.setOscControlEnabled(true);
    wire();
    Receiver receiver;
    // The stopwatch is rounded to the nearest second (2.5 to 3, 2.4 to 2), and negative or
    // non-number values become 0. 999999 hours are 3,599,996,400 seconds, more than an int32_t
    // holds, so both fields stop at 2,147,483,647 instead of overflowing.
    const struct {
        double stopwatch;
        QString timer;
        int32_t stopwatchSeconds;
        int32_t recordingSeconds;
    } rows[] = {
        {2.5, "00:00:01", 3, 1},
        {2.4, "00:00:00", 2, 0},
        {-1, "00:00:00", 0, 0},
        {std::numeric_limits<double>::quiet_NaN(), "00:00:00", 0, 0},
        {1e12, "999999:00:00", std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()},
    };
    for (const auto& row : rows) {
        show.viewModel.stopwatch = row.stopwatch;
        show.viewModel.duration = row.timer;
        receiver.messages.clear();
        // Enters behind the receiving socket, so only the reply travels over UDP. It must go to
        // the port in the argument, as 1 is merely the sender's port.
        server->handleReceivedMessage({QStringLiteral("/tolvek/status"), {int32_t(kReplyPort)}},
                                      QStringLiteral("127.0.0.1"), 1);
        // Both messages must be in before the row ends, or a late one would be counted for the
        // next row.
        ASSERT_TRUE(waitUntil([&] { return receiver.messages.size() >= 2; })) << row.stopwatch;
        const osc::OscMessage& summary = receiver.messages[0];
        ASSERT_EQ(summary.typeTags(), "sFiFFFi");
        EXPECT_EQ(summary.arguments[2].asInt32(), row.recordingSeconds) << row.timer.toStdString();
        EXPECT_EQ(summary.arguments[6].asInt32(), row.stopwatchSeconds) << row.stopwatch;
        EXPECT_EQ(receiver.messages[1].address, "/tolvek/out/status/markers");
        EXPECT_TRUE(receiver.messages[1].arguments.empty()) << "sent without markers too";
    }
    // A stopwatch that is not a number cannot be written as JSON: no JSON reply.
    show.viewModel.stopwatch = std::numeric_limits<double>::quiet_NaN();
    receiver.messages.clear();
    server->handleReceivedMessage({QStringLiteral("/tolvek/status/json"), {int32_t(kReplyPort)}},
                                  QStringLiteral("127.0.0.1"), 1);
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(receiver.messages.empty());

    // Two markers: colour then text for each, in list order.
    show.viewModel.stopwatch = 0;
    show.viewModel.addMarker(QStringLiteral("one"), MarkerColor::a);
    show.viewModel.addMarker(QStringLiteral("two"), std::nullopt);
    server->handleReceivedMessage({QStringLiteral("/tolvek/status"), {int32_t(kReplyPort)}},
                                  QStringLiteral("127.0.0.1"), 1);
    ASSERT_TRUE(waitUntil([&] { return receiver.messages.size() >= 2; }));
    EXPECT_EQ(receiver.messages[1].arguments, (std::vector<osc::OscArgument>{"amber", "one", "default", "two"}));
}

TEST_F(OSCServerTest, RepliesPerSenderAreLimited) {
    show.settings.setOscControlEnabled(true);
    wire();
    Receiver receiver;
    // JSON queries bring one message each, so the messages received count the replies directly.
    // The clock stands still during the loop: 20 of the 50 pass, 30 are refused, and the refusals
    // are logged once, not 30 times.
    for (int i = 0; i < 50; ++i) {
        server->handleReceivedMessage({QStringLiteral("/tolvek/status/json"), {int32_t(kReplyPort)}},
                                      QStringLiteral("127.0.0.1"), 1);
    }
    waitUntil([&] { return receiver.messages.size() >= 20; });
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(receiver.messages.size(), 20u);
    EXPECT_EQ(server->refusedReplyCount(), 30u);
    EXPECT_EQ(log.lines.filter("Too many status queries from 127.0.0.1").size(), 1);

    // Another sender has its own allowance; time refills the first one's.
    server->handleReceivedMessage({QStringLiteral("/tolvek/status/json"), {int32_t(kReplyPort)}},
                                  QStringLiteral("127.0.0.2"), 1);
    // Half a second gives back ten replies, so of the next 15 queries ten pass: 20 + 1 + 10 = 31.
    clock.advance(0.5);
    for (int i = 0; i < 15; ++i) {
        server->handleReceivedMessage({QStringLiteral("/tolvek/status/json"), {int32_t(kReplyPort)}},
                                      QStringLiteral("127.0.0.1"), 1);
    }
    waitUntil([&] { return receiver.messages.size() >= 31; });
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(receiver.messages.size(), 31u) << "one from 127.0.0.2 and ten refilled";
}

TEST_F(OSCServerTest, AFailedSendIsLoggedAsAFailure) {
    show.settings.setOscControlEnabled(true);
    wire();
    log.take();
    // Port 0 cannot be sent to: both sends fail and no "Sent" line follows.
    server->handleReceivedMessage({QStringLiteral("/tolvek/status"), {}}, QStringLiteral("127.0.0.1"), 0);
    server->handleReceivedMessage({QStringLiteral("/tolvek/status/json"), {}}, QStringLiteral("127.0.0.1"), 0);
    const QStringList lines = log.take();
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    for (const QString& line : lines) {
        EXPECT_TRUE(line.startsWith("OSC UDP: Failed to send reply to 127.0.0.1:0 - ")) << line.toStdString();
    }

    server->stopListening();
    // With the socket closed the failure is found before sending, so the port does not matter and
    // the line differs from that of a failed send.
    server->handleReceivedMessage({QStringLiteral("/tolvek/status/json"), {}}, QStringLiteral("127.0.0.1"), 9);
    EXPECT_EQ(log.take(), QStringList{"OSC UDP: Cannot send reply; UDP listener socket is not running"});
}

TEST_F(OSCServerTest, AvahiBrowseListsTheService) {
    if (qgetenv("TOLVEK_AVAHI_RUNNING") != "1" || !haveProgram("avahi-browse")) {
        GTEST_SKIP() << "no avahi-daemon in this namespace";
    }
    // Built again without the discovery fake, so that the server registers with the real daemon.
    // No engines were set until now, so the first server has opened and registered nothing.
    server.reset();
    OSCUdpManager::Environment environment;
    environment.printLine = log.printer();
    server = std::make_unique<OSCUdpManager>(environment);
    show.settings.setOscControlEnabled(true);
    wire();
    ASSERT_TRUE(waitUntil([&] { return log.contains("Bonjour: Published _tolvek._udp."); }))
        << log.lines.join('\n').toStdString();

    QProcess browse;
    // -t makes avahi-browse exit after listing, which the wait below depends on; -r resolves the
    // service, and only resolved entries carry the port; -p prints fields separated by semicolons.
    browse.start(QStringLiteral("avahi-browse"), {"-rtp", "_tolvek._udp"});
    ASSERT_TRUE(waitUntil([&] { return browse.state() == QProcess::NotRunning; }));
    const QByteArray output = browse.readAllStandardOutput();
    EXPECT_TRUE(output.contains(QStringLiteral(";Tolvek;_tolvek._udp;local;").toUtf8())) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral(";%1;").arg(kServerPort).toUtf8())) << output.toStdString();

    // Withdrawn when the server stops (the daemon may list it for a moment).
    server->stopListening();
    const auto listed = [] {
        QProcess again;
        again.start(QStringLiteral("avahi-browse"), {"-tp", "_tolvek._udp"});
        waitUntil([&] { return again.state() == QProcess::NotRunning; }, std::chrono::seconds(20));
        return again.readAllStandardOutput().contains(";Tolvek;");
    };
    EXPECT_TRUE(waitUntil([&] { return !listed(); }));
}

}  // namespace
}  // namespace tolvek::test
