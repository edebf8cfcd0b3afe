// The OSC-over-TCP client against the fake console and raw socat streams.
#include "eos/LenientOSCTCPClient.h"
#include "platform/EventQueue.h"
#include "support/FakeEosConsole.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"

#include "diagnostics/UserDebugLog.h"
#include "diagnostics/UserDebugLogTesting.h"
#include "platform/osc/OscCodec.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QProcess>
#include <QTcpServer>

#include <cmath>
#include <mutex>

using namespace tolvek;
using namespace tolvek::eos;
using tolvek::test::FakeEosConsole;
using tolvek::test::ManualScheduler;
using tolvek::test::waitUntil;
using Kind = LenientOSCTCPClient::Notification::Kind;

namespace {

osc::OscMessage message(const char* address, std::vector<osc::OscArgument> arguments = {}) {
    return {QString::fromLatin1(address), std::move(arguments)};
}

// The server is destroyed on return, so nothing listens on the port: a connect is refused until a
// test starts something there.
uint16_t unusedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// One client on its own queue, with every report and message recorded.
class ClientHarness {
public:
    // On the manual scheduler unless another is given.
    ClientHarness(const QString& host, uint16_t port, OSCFramingMode mode = OSCFramingMode::slip,
                  OSCTimeTagPolicy policy = OSCTimeTagPolicy::ignore, Scheduler* scheduler = nullptr) {
        // The client gets queue_ for its work, and the handlers are set before connect() so that
        // no report can be missed.
        client_ =
            LenientOSCTCPClient::create(queue_, host, port, mode, policy, scheduler ? *scheduler : scheduler_);
        client_->setNotificationHandler([this](const LenientOSCTCPClient::Notification& n) {
            // Checks that the client reports on its own queue. Since the test thread reads the
            // lists meanwhile, each access takes the mutex.
            EXPECT_TRUE(queue_.isCurrent());
            std::lock_guard lock(mutex_);
            notifications_.append(n);
        });
        client_->setReceiveHandler([this](const osc::OscMessage& m, uint64_t tag, const QString& host, uint16_t port) {
            EXPECT_TRUE(queue_.isCurrent());
            std::lock_guard lock(mutex_);
            messages_.append(m);
            timeTags_.append(tag);
            // Taken from the system clock even under the manual scheduler, so the values can be
            // compared with due times just on Scheduler::system().
            arrivals_.append(Clock::system().wallClockSeconds());
            hosts_.append(QStringLiteral("%1:%2").arg(host).arg(port));
        });
    }
    ~ClientHarness() {
        // The client is released on its own queue, where its handlers run, and the wait ends
        // before the members those handlers use are destroyed.
        queue_.postSync([this] { client_.reset(); });
    }

    std::optional<LenientOSCTCPClientError> connect(double timeout) {
        std::optional<LenientOSCTCPClientError> result;
        // postSync() returns once the task has run, so capturing result by reference holds. An
        // empty result says that the attempt was started; whether it succeeds arrives as a
        // notification, which is why the tests use ASSERT_FALSE on connect().
        queue_.postSync([&] { result = client_->connect(timeout); });
        return result;
    }
    std::optional<LenientOSCTCPClientError> send(const osc::OscMessage& m) {
        std::optional<LenientOSCTCPClientError> result;
        queue_.postSync([&] { result = client_->send(m); });
        return result;
    }
    // Several calls made inside one work function share one queue task, so no connection event is
    // handled between them.
    void onQueue(const std::function<void(LenientOSCTCPClient&)>& work) {
        queue_.postSync([&] { work(*client_); });
    }
    void cancel() {
        queue_.postSync([&] { client_->cancel(); });
    }
    bool hasConnection() {
        bool has = false;
        queue_.postSync([&] { has = client_->hasConnection(); });
        return has;
    }

    QList<LenientOSCTCPClient::Notification> notifications() {
        // A copy made under the lock lets the caller go through it while the queue appends.
        std::lock_guard lock(mutex_);
        return notifications_;
    }
    int count(Kind kind) {
        std::lock_guard lock(mutex_);
        // Counts over the harness's whole life, so a reconnect makes a second connected report and
        // not a new first one.
        return static_cast<int>(std::count_if(notifications_.begin(), notifications_.end(),
                                              [kind](const auto& n) { return n.kind == kind; }));
    }
    QList<osc::OscMessage> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    QList<uint64_t> timeTags() {
        std::lock_guard lock(mutex_);
        return timeTags_;
    }
    QStringList hosts() {
        std::lock_guard lock(mutex_);
        return hosts_;
    }
    // Wall-clock seconds of each message's delivery.
    QList<double> arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    // Lets queued state changes and reads run (no time passes on the scheduler).
    void settle(int ms = 100) {
        // The predicate does not become true, so this waits the full time for the sockets. The
        // empty task behind it then lets the work queued up to that point finish.
        waitUntil([] { return false; }, std::chrono::milliseconds(ms));
        queue_.postSync([] {});
    }

    ManualScheduler& scheduler() { return scheduler_; }

private:
    // Declared first and so destroyed last, after the client that was created with it.
    tolvek::EventQueue queue_{QStringLiteral("test.osc.tcp")};
    ManualScheduler scheduler_;
    std::shared_ptr<LenientOSCTCPClient> client_;
    std::mutex mutex_;
    QList<LenientOSCTCPClient::Notification> notifications_;
    QList<osc::OscMessage> messages_;
    QList<uint64_t> timeTags_;
    QStringList hosts_;
    QList<double> arrivals_;
};

}  // namespace

TEST(LenientOSCTCPClient, ConnectsReceivesAndSendsSlipFramedOSC) {
    FakeEosConsole console;
    ASSERT_TRUE(console.listen());
    ClientHarness harness(QStringLiteral("127.0.0.1"), console.port());
    ASSERT_FALSE(harness.connect(2.0));
    // The two ends learn of the connection separately, so both are awaited before the console
    // sends.
    ASSERT_TRUE(waitUntil([&] { return harness.count(Kind::connected) == 1 && console.openConnectionCount() == 1; }));

    console.send(message("/eos/out/active/cue/text", {"1/5 Opening 3.0 100%"}));
    console.send(message("/eos/out/active/cue", {1.0f}));
    ASSERT_TRUE(waitUntil([&] { return harness.messages().size() == 2; }));
    EXPECT_EQ(harness.messages()[0], message("/eos/out/active/cue/text", {"1/5 Opening 3.0 100%"}));
    // Sent outside a bundle, so both carry the immediate time tag.
    EXPECT_EQ(harness.timeTags(), (QList<uint64_t>{osc::kImmediateTimeTag, osc::kImmediateTimeTag}));
    EXPECT_EQ(harness.hosts()[0], QStringLiteral("127.0.0.1:%1").arg(console.port()));

    // A blob holding C0 and DB goes out escaped between two END bytes.
    const osc::OscMessage outgoing = message("/eos/ping", {QByteArray::fromHex("c0db")});
    ASSERT_FALSE(harness.send(outgoing));
    ASSERT_TRUE(waitUntil([&] { return console.received().size() == 1; }));
    EXPECT_EQ(console.received()[0], outgoing);
    const QByteArray wire = console.receivedBytes();
    EXPECT_EQ(wire.front(), char(0xC0));
    EXPECT_EQ(wire.back(), char(0xC0));
    EXPECT_TRUE(wire.contains(QByteArray::fromHex("dbdcdbdd")));
    // Two END bytes in all: the C0 of the blob went out as DB DC.
    EXPECT_EQ(wire.count(char(0xC0)), 2);

    // The ready state cancelled the connect timeout.
    harness.scheduler().advance(10);
    harness.settle();
    EXPECT_EQ(harness.count(Kind::disconnected), 0);
}

TEST(LenientOSCTCPClient, EveryWayOfClosingGivesExactlyOneReport) {
    struct Case {
        const char* name;
        std::function<void(FakeEosConsole&)> close;
    };
    const QList<Case> cases = {
        {"remote close", [](FakeEosConsole& console) { console.closeConnections(); }},
        {"console stops", [](FakeEosConsole& console) { console.stop(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEosConsole console;
        ASSERT_TRUE(console.listen());
        ClientHarness harness(QStringLiteral("127.0.0.1"), console.port());
        ASSERT_FALSE(harness.connect(2.0));
        ASSERT_TRUE(waitUntil([&] { return console.openConnectionCount() == 1; }));
        c.close(console);
        ASSERT_TRUE(waitUntil([&] { return harness.count(Kind::disconnected) == 1; }));
        EXPECT_FALSE(harness.notifications().back().error);  // an orderly end carries no error
        // 60 s is past both the 2 s connect timeout and the 30 s grace, so a leftover timer would
        // add a report.
        harness.scheduler().advance(60);
        harness.settle();
        // One connected and one disconnected report.
        EXPECT_EQ(harness.notifications().size(), 2);
    }
}

TEST(LenientOSCTCPClient, AcceptAndCloseIsConnectedThenDisconnected) {
    FakeEosConsole console;
    console.setAcceptMode(FakeEosConsole::AcceptMode::acceptAndClose);
    ASSERT_TRUE(console.listen());
    ClientHarness harness(QStringLiteral("127.0.0.1"), console.port());
    ASSERT_FALSE(harness.connect(2.0));
    // An accepted connection counts as established even if it ends at once, so it must not be
    // reported as a failed connect.
    ASSERT_TRUE(waitUntil([&] { return harness.notifications().size() == 2; }));
    EXPECT_EQ(harness.notifications()[0].kind, Kind::connected);
    EXPECT_EQ(harness.notifications()[1], LenientOSCTCPClient::Notification::disconnected(std::nullopt));
}

TEST(LenientOSCTCPClient, RefusedConnectWaitsUntilTheConnectTimeout) {
    ClientHarness harness(QStringLiteral("127.0.0.1"), unusedPort());
    ASSERT_FALSE(harness.connect(2.0));
    harness.settle();
    harness.scheduler().advance(1.9);  // retries while waiting; the timeout decides
    harness.settle();
    EXPECT_TRUE(harness.notifications().isEmpty());
    // Brings the total to 2.1 s, past the 2 s timeout.
    harness.scheduler().advance(0.2);
    ASSERT_TRUE(waitUntil([&] { return harness.notifications().size() == 1; }));
    EXPECT_EQ(harness.notifications()[0], LenientOSCTCPClient::Notification::disconnected(NetworkError::timedOut()));
    harness.scheduler().advance(60);  // no grace after the time-out, no second report
    harness.settle();
    EXPECT_EQ(harness.notifications().size(), 1);
    // With the connection over, neither a retry nor a grace timer may remain.
    EXPECT_EQ(harness.scheduler().pendingCount(), 0);
}

TEST(LenientOSCTCPClient, WaitingWithoutTimeoutGivesUpAfterTheGrace) {
    ClientHarness harness(QStringLiteral("127.0.0.1"), unusedPort());
    // A timeout of 0 means none, so the 30 s grace is what limits the waiting.
    ASSERT_FALSE(harness.connect(0));
    // The grace starts at once (with the retry of the waiting connection).
    ASSERT_TRUE(waitUntil([&] { return harness.scheduler().pendingCount() == 2; }));
    // 29.5 s is short of the grace; the further second below reaches 30.5.
    harness.scheduler().advance(29.5);
    harness.settle();
    EXPECT_TRUE(harness.notifications().isEmpty());
    harness.scheduler().advance(1);
    ASSERT_TRUE(waitUntil([&] { return harness.notifications().size() == 1; }));
    ASSERT_TRUE(harness.notifications()[0].error);
    // Giving up after the grace passes on the reason for waiting, a refused connect, where the
    // connect timeout gave timedOut.
    EXPECT_EQ(harness.notifications()[0].error->code, ECONNREFUSED);
    harness.scheduler().advance(60);
    harness.settle();
    EXPECT_EQ(harness.notifications().size(), 1);
}

TEST(LenientOSCTCPClient, LeavingWaitingWithinTheGraceKeepsTheConnection) {
    FakeEosConsole console;
    ASSERT_TRUE(console.listen());
    console.stop();  // keeps its port for restart()
    ClientHarness harness(QStringLiteral("127.0.0.1"), console.port());
    ASSERT_FALSE(harness.connect(0));
    // The two tasks are the grace and the retry. Both have to be set before the clock moves, or
    // their times would count from a later moment.
    ASSERT_TRUE(waitUntil([&] { return harness.scheduler().pendingCount() == 2; }));
    harness.scheduler().advance(5);
    ASSERT_TRUE(console.restart());
    // The next attempt reaches the console (attempts follow one another a
    // second apart once the previous one was refused).
    for (int second = 0; second < 10 && harness.count(Kind::connected) == 0; ++second) {
        // The first settle lets a refusal arrive and set the next retry before the clock passes
        // it. At most 10 s are added to the 5 above, which stays inside the 30 s grace.
        harness.settle(50);
        harness.scheduler().advance(1);
        harness.settle(50);
    }
    ASSERT_EQ(harness.count(Kind::connected), 1);
    EXPECT_EQ(harness.count(Kind::disconnected), 0);  // still within the 30 s grace
    harness.scheduler().advance(60);                  // the grace was cancelled by the ready state
    harness.settle();
    EXPECT_EQ(harness.count(Kind::disconnected), 0);
    console.send(message("/eos/out/ping"));
    EXPECT_TRUE(waitUntil([&] { return harness.messages().size() == 1; }));
}

TEST(LenientOSCTCPClient, ReconnectsToAConsoleRestartedOnTheSamePort) {
    FakeEosConsole console;
    ASSERT_TRUE(console.listen());
    ClientHarness harness(QStringLiteral("127.0.0.1"), console.port());
    ASSERT_FALSE(harness.connect(2.0));
    ASSERT_TRUE(waitUntil([&] { return console.openConnectionCount() == 1; }));
    console.stop();
    ASSERT_TRUE(waitUntil([&] { return harness.count(Kind::disconnected) == 1; }));
    ASSERT_TRUE(console.restart());
    // The same client connects again; count() still includes the first connection, so the wait
    // below is for 2.
    ASSERT_FALSE(harness.connect(2.0));
    ASSERT_TRUE(waitUntil([&] { return harness.count(Kind::connected) == 2 && console.openConnectionCount() == 1; }));
    ASSERT_FALSE(harness.send(message("/eos/ping")));
    EXPECT_TRUE(waitUntil([&] { return console.receivedAddresses() == QStringList{"/eos/ping"}; }));
}

TEST(LenientOSCTCPClient, CancelAndReplacedConnectionsReportNothing) {
    FakeEosConsole console;
    ASSERT_TRUE(console.listen());
    ClientHarness harness(QStringLiteral("127.0.0.1"), console.port());
    // The first connection is replaced before any of its events is handled:
    // only the second one reports.
    harness.onQueue([](LenientOSCTCPClient& client) {
        EXPECT_FALSE(client.connect(2.0));
        EXPECT_FALSE(client.connect(2.0));
    });
    ASSERT_TRUE(waitUntil([&] { return harness.count(Kind::connected) == 1; }));
    // Gives a late report of the first connection time to appear.
    harness.settle(200);
    EXPECT_EQ(harness.notifications().size(), 1);

    // A cancel by the owner is silent: the console sees the connection close, but no disconnected
    // report follows.
    harness.cancel();
    EXPECT_TRUE(waitUntil([&] { return console.openConnectionCount() == 0; }));
    harness.scheduler().advance(60);
    harness.settle();
    EXPECT_EQ(harness.notifications().size(), 1);
    EXPECT_FALSE(harness.hasConnection());
    // A value here is an error: sending without a connection is refused at once.
    ASSERT_TRUE(harness.send(message("/eos/ping")));
    EXPECT_EQ(harness.send(message("/eos/ping"))->kind, LenientOSCTCPClientError::Kind::notConnected);
}

TEST(LenientOSCTCPClient, RefusedArgumentsAndFailedConnections) {
    {
        SCOPED_TRACE("port 0");
        ClientHarness harness(QStringLiteral("127.0.0.1"), 0);
        // Port 0 is refused by connect() itself and leaves no connection behind, so no
        // notification is awaited.
        EXPECT_EQ(harness.connect(2.0), LenientOSCTCPClientError::invalidRemotePort(0));
        EXPECT_FALSE(harness.hasConnection());
    }
    {
        SCOPED_TRACE("failed, then cancelled: one report with the failure");
        // Names under .invalid are reserved never to resolve, so the look-up has no address to
        // find.
        ClientHarness harness(QStringLiteral("console.invalid"), 3037);
        ASSERT_FALSE(harness.connect(2.0));
        // The report comes without the manual clock moving, so it is not the connect timeout.
        ASSERT_TRUE(waitUntil([&] { return harness.notifications().size() == 1; }));
        harness.settle(200);
        ASSERT_EQ(harness.notifications().size(), 1);
        ASSERT_TRUE(harness.notifications()[0].error);
        EXPECT_EQ(harness.notifications()[0].error->code, EINVAL);
    }
    {
        SCOPED_TRACE("encoder refuses the message");
        FakeEosConsole console;
        ASSERT_TRUE(console.listen());
        ClientHarness harness(QStringLiteral("127.0.0.1"), console.port());
        ASSERT_FALSE(harness.connect(2.0));
        // OSC addresses start with a slash. The test does not wait for the connection, as
        // encodingFailed is expected whether or not it is ready.
        auto error = harness.send(message("no-slash"));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, LenientOSCTCPClientError::Kind::encodingFailed);
    }
}

TEST(LenientOSCTCPClient, ScheduledTimeTagsWaitForTheirTime) {
    FakeEosConsole console;
    ASSERT_TRUE(console.listen());
    ClientHarness harness(QStringLiteral("127.0.0.1"), console.port(), OSCFramingMode::slip,
                          OSCTimeTagPolicy::schedule);
    ASSERT_FALSE(harness.connect(2.0));
    ASSERT_TRUE(waitUntil([&] { return console.openConnectionCount() == 1; }));
    const double unixNow = harness.scheduler().wallClockSeconds();
    // NTP counts seconds from 1900 and Unix from 1970, 2208988800 s later. Whole seconds go into
    // the upper 32 bits; the cast drops the fraction, so the tag falls on the full second at or
    // just before now + 5 s.
    const uint64_t inFiveSeconds = (uint64_t(unixNow + 2208988800.0 + 5) << 32);
    osc::OscBundle bundle{inFiveSeconds, {osc::OscPacket(message("/later"))}};
    console.sendRaw(framePacket(osc::encodeBundle(bundle).value(), OSCFramingMode::slip));
    // Sent after the bundle yet delivered first: a held bundle does not hold up the messages
    // behind it.
    console.send(message("/now"));
    ASSERT_TRUE(waitUntil([&] { return harness.messages().size() == 1; }));
    EXPECT_EQ(harness.messages()[0].address, "/now");
    harness.scheduler().advance(4.5);
    harness.settle();
    EXPECT_EQ(harness.messages().size(), 1);
    // 5.5 s in all, past the tag.
    harness.scheduler().advance(1);
    ASSERT_TRUE(waitUntil([&] { return harness.messages().size() == 2; }));
    EXPECT_EQ(harness.messages()[1].address, "/later");
    EXPECT_EQ(harness.timeTags()[1], inFiveSeconds);
}

// Messages due at the same time tag come in the order they arrived, however
// the look-ups of the time fall across a millisecond: the second bundle here
// arrives 0.4 ms after the first, with 999.9 ms to go instead of 1000.3.
TEST(LenientOSCTCPClient, MessagesOfOneTimeTagKeepTheirOrder) {
    FakeEosConsole console;
    ASSERT_TRUE(console.listen());
    ClientHarness harness(QStringLiteral("127.0.0.1"), console.port(), OSCFramingMode::slip,
                          OSCTimeTagPolicy::schedule);
    ASSERT_FALSE(harness.connect(2.0));
    ASSERT_TRUE(waitUntil([&] { return console.openConnectionCount() == 1; }));
    const double ntp = harness.scheduler().wallClockSeconds() + 2208988800.0 + 1.0003;
    // The fraction is scaled by 2^32 = 4294967296 into the lower 32 bits, so half a second would
    // be 0x80000000. A double of this size still resolves about half a microsecond, well under the
    // 0.4 ms the test depends on.
    const uint64_t tag = (uint64_t(std::floor(ntp)) << 32) | uint64_t((ntp - std::floor(ntp)) * 4294967296.0);
    const auto sendBundle = [&](const char* first, const char* second, const char* marker, size_t count) {
        osc::OscBundle bundle{tag, {osc::OscPacket(message(first)), osc::OscPacket(message(second))}};
        console.sendRaw(framePacket(osc::encodeBundle(bundle).value(), OSCFramingMode::slip));
        console.send(message(marker));  // handled once the bundle is
        // The count covers what has been delivered so far, which is the markers alone: 1, then 2.
        ASSERT_TRUE(waitUntil([&] { return harness.messages().size() == count; }));
    };
    sendBundle("/a/1", "/a/2", "/marker/a", 1);
    harness.scheduler().advance(0.0004);
    sendBundle("/b/1", "/b/2", "/marker/b", 2);
    // Ends 1.1004 s after the start, past the tag at 1.0003, so both bundles fall due in the same
    // step.
    harness.scheduler().advance(1.1);
    ASSERT_TRUE(waitUntil([&] { return harness.messages().size() == 6; }));
    QStringList order;
    for (const osc::OscMessage& m : harness.messages()) order << m.address;
    // The markers come first as they carry no schedule; after them each bundle stays whole and in
    // order of arrival.
    EXPECT_EQ(order, QStringList({"/marker/a", "/marker/b", "/a/1", "/a/2", "/b/1", "/b/2"}));
}

// The same on the real clock: the bundle's messages come when its time tag
// (with its fraction of a second) is reached, not before.
TEST(LenientOSCTCPClient, ScheduledTimeTagsWaitForTheirTimeOnTheSystemClock) {
    FakeEosConsole console;
    ASSERT_TRUE(console.listen());
    ClientHarness harness(QStringLiteral("127.0.0.1"), console.port(), OSCFramingMode::slip,
                          OSCTimeTagPolicy::schedule, &Scheduler::system());
    ASSERT_FALSE(harness.connect(2.0));
    ASSERT_TRUE(waitUntil([&] { return console.openConnectionCount() == 1; }, std::chrono::seconds(30)));
    // 1.5 s leave real time for both sends to arrive before the tag is due.
    const double due = Clock::system().wallClockSeconds() + 1.5;
    const double ntp = due + 2208988800.0;
    const uint64_t tag = (uint64_t(std::floor(ntp)) << 32) | uint64_t((ntp - std::floor(ntp)) * 4294967296.0);
    osc::OscBundle bundle{tag, {osc::OscPacket(message("/later")), osc::OscPacket(message("/later/too"))}};
    console.sendRaw(framePacket(osc::encodeBundle(bundle).value(), OSCFramingMode::slip));
    console.send(message("/now"));
    // The generous limit covers a slow machine; the times are checked separately below.
    ASSERT_TRUE(waitUntil([&] { return harness.messages().size() == 3; }, std::chrono::seconds(30)));
    const QList<osc::OscMessage> messages = harness.messages();
    EXPECT_EQ(messages[0].address, "/now");
    EXPECT_EQ(messages[1].address, "/later");
    EXPECT_EQ(messages[2].address, "/later/too");
    // Timers have millisecond steps.
    for (int i = 1; i < 3; ++i) EXPECT_GE(harness.arrivals()[i], due - 0.002) << i;
}

QString userDebugLogText() {
    // Lines not yet written out must reach the file first. A file that cannot be opened gives an
    // empty text, on which the contains() checks fail.
    flushUserDebugLog();
    QFile file(userDebugLogFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(LenientOSCTCPClient, KeepaliveAndLogLines) {
    test::ScopedHome home;
    // Comes after ScopedHome, so the log's location is worked out again under that home.
    testhooks::resetUserDebugLogLocation();
    {
        SCOPED_TRACE("keepalive on, cancel logs at most 8 stack entries");
        FakeEosConsole console;
        ASSERT_TRUE(console.listen());
        ClientHarness harness(QStringLiteral("127.0.0.1"), console.port());
        ASSERT_FALSE(harness.connect(2.0));
        ASSERT_TRUE(waitUntil([&] { return harness.count(Kind::connected) == 1; }));
        if (test::haveProgram(QStringLiteral("ss"))) {
            QByteArray sockets;
            // Filtering on the console's port as destination picks the client's end of the
            // connection, where the keepalive timer has to show. Without ss this check is left
            // out.
            test::runCommand(QStringLiteral("ss -tnoH state established '( dport = :%1 )'").arg(console.port()),
                             &sockets);
            EXPECT_TRUE(sockets.contains("timer:(keepalive,")) << sockets.toStdString();
        }
        harness.cancel();
        // harness.cancel() returned after the client's cancel had run on its queue, so the log is
        // read after that line was issued.
        const QString log = userDebugLogText();
        const QString endpoint = QStringLiteral("host=127.0.0.1:%1").arg(console.port());
        EXPECT_TRUE(log.contains(QStringLiteral("NWConnection.ready ") + endpoint));
        EXPECT_TRUE(log.contains(QStringLiteral("NWConnection path update ") + endpoint + " status=satisfied iface="));
        const qsizetype at = log.indexOf(QStringLiteral("NWConnection.cancel ") + endpoint + " stack=");
        // Needed before the cut below, as a position of -1 would take the wrong text.
        ASSERT_GE(at, 0);
        const QString line = log.mid(at, log.indexOf(QLatin1Char('\n'), at) - at);
        // Eight stack entries have seven separators between them; at least one separator means at
        // least two entries.
        EXPECT_LE(line.count(QStringLiteral(" | ")), 7);
        EXPECT_GE(line.count(QStringLiteral(" | ")), 1);
    }
    {
        SCOPED_TRACE("waiting with a connect timeout");
        const uint16_t port = unusedPort();
        ClientHarness harness(QStringLiteral("127.0.0.1"), port);
        ASSERT_FALSE(harness.connect(2.0));
        harness.settle();
        harness.scheduler().advance(2.1);
        ASSERT_TRUE(waitUntil([&] { return harness.notifications().size() == 1; }));
        const QString log = userDebugLogText();
        const QString endpoint = QStringLiteral("host=127.0.0.1:%1").arg(port);
        // The error text can differ between systems, so the pattern leaves it open but stays
        // within one line. The endpoint is escaped because its dots would match any character.
        EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("NWConnection\\.waiting %1 err=[^\\n]* — still "
                                                                   "connecting, connect timeout stays armed")
                                                        .arg(QRegularExpression::escape(endpoint)))));
        EXPECT_EQ(log.count(QStringLiteral("NWConnection.waiting ") + endpoint), 1);  // logged once per connection
        EXPECT_TRUE(log.contains(QStringLiteral("NWConnection connect timeout ") + endpoint));
    }
    {
        SCOPED_TRACE("waiting without a connect timeout");
        const uint16_t port = unusedPort();
        ClientHarness harness(QStringLiteral("127.0.0.1"), port);
        ASSERT_FALSE(harness.connect(0));
        ASSERT_TRUE(waitUntil([&] { return harness.scheduler().pendingCount() == 2; }));
        // Goes past the 30 s grace in one jump, which works because its timer was already set
        // above.
        harness.scheduler().advance(31);
        ASSERT_TRUE(waitUntil([&] { return harness.notifications().size() == 1; }));
        const QString log = userDebugLogText();
        const QString endpoint = QStringLiteral("host=127.0.0.1:%1").arg(port);
        EXPECT_TRUE(log.contains(QStringLiteral("— holding for grace period")));
        EXPECT_TRUE(log.contains(QRegularExpression(
            QStringLiteral("NWConnection\\.waiting exceeded grace \\(30\\.0s\\) %1 err=[^\\n]* — giving up on socket")
                .arg(QRegularExpression::escape(endpoint)))));
    }
    testhooks::resetUserDebugLogLocation();
}

// Raw byte streams from socat: the client connects once socat listens.
class RawStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp() also keeps the test body from running.
        if (!test::haveProgram(QStringLiteral("socat"))) GTEST_SKIP() << "socat is not installed";
    }

    // Starts socat listening on a free port and sending what the shell
    // command prints; returns the port.
    uint16_t serve(const QString& producer) {
        const uint16_t port = unusedPort();
        // The parentheses join the producer's commands into one stream. socat sends it one way to
        // a single client and ends the connection when the producer is done.
        process_.start(
            QStringLiteral("/bin/bash"),
            {QStringLiteral("-c"),
             QStringLiteral("(%1) | socat -u - TCP-LISTEN:%2,bind=127.0.0.1,reuseaddr").arg(producer).arg(port)});
        // Says that the shell runs, not that socat listens yet; connect() makes up for the gap.
        EXPECT_TRUE(process_.waitForStarted());
        return port;
    }

    // Connects, retrying while socat is not yet listening.
    void connect(ClientHarness& harness) {
        // No connect timeout, so the client keeps retrying. Each round gives socat 50 ms of real
        // time and moves the manual clock by the second a retry needs.
        ASSERT_FALSE(harness.connect(0));
        for (int i = 0; i < 50 && harness.count(Kind::connected) == 0; ++i) {
            harness.scheduler().advance(1);
            harness.settle(50);
        }
        ASSERT_EQ(harness.count(Kind::connected), 1);
    }

    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            // The producer may still be in its sleep when the test has its answer.
            process_.kill();
            process_.waitForFinished();
        }
    }

    QProcess process_;
};

TEST_F(RawStreamTest, SplitFramesEscapesAndGarbage) {
    // "/a" (2F 61 00 00 2C 00 00 00) framed, split with a pause; a garbage
    // chunk and a bad escape between frames; then an escaped blob message.
    const QString producer = QStringLiteral(
        "printf '\\xc0\\x2f\\x61\\x00\\x00'; sleep 0.3; printf '\\x2c\\x00\\x00\\x00\\xc0';"
        "printf 'garbage\\xc0\\xdb\\x41\\xc0';"
        "printf '\\xc0\\x2f\\x62\\x00\\x00\\x2c\\x62\\x00\\x00\\x00\\x00\\x00\\x02\\xdb\\xdc\\xdb\\xdd\\x00\\x00\\xc0';"
        "sleep 0.3");
    ClientHarness harness(QStringLiteral("127.0.0.1"), serve(producer));
    connect(harness);
    // Waits for the end of the stream and not for two messages, so an extra message made from the
    // garbage would be counted below.
    ASSERT_TRUE(waitUntil([&] { return harness.count(Kind::disconnected) == 1; }));
    ASSERT_EQ(harness.messages().size(), 2);
    EXPECT_EQ(harness.messages()[0], message("/a"));
    EXPECT_EQ(harness.messages()[1], message("/b", {QByteArray::fromHex("c0db")}));
    // The bad frames were skipped without ending the connection; it closed in order with the
    // stream.
    EXPECT_FALSE(harness.notifications().back().error);
}

TEST_F(RawStreamTest, LengthPrefixedPeerOnASlipLink) {
    ClientHarness harness(
        QStringLiteral("127.0.0.1"),
        serve(QStringLiteral("printf '\\x00\\x00\\x00\\x08\\x2f\\x61\\x00\\x00\\x2c\\x00\\x00\\x00'; sleep 0.3")));
    connect(harness);
    // The client was created for SLIP, yet the prefix 00000008 is understood as a length and the 8
    // bytes after it come through as a message.
    ASSERT_TRUE(waitUntil([&] { return harness.messages().size() == 1; }));
    EXPECT_EQ(harness.messages()[0], message("/a"));
}

TEST_F(RawStreamTest, HugeLengthPrefixClosesWithAnError) {
    ClientHarness harness(QStringLiteral("127.0.0.1"), serve(QStringLiteral("printf '\\x7f\\xff\\xff\\xff'; sleep 5")),
                          OSCFramingMode::lengthPrefixed);
    connect(harness);
    // 7fffffff announces 2147483647 bytes. The producer sends nothing more and sleeps, so the
    // error checked below comes from the refused size.
    ASSERT_TRUE(waitUntil([&] { return harness.count(Kind::disconnected) == 1; }));
    ASSERT_TRUE(harness.notifications().back().error);
    EXPECT_EQ(harness.notifications().back().error->code, EMSGSIZE);
}

TEST_F(RawStreamTest, HugeLengthPrefixOnASlipLinkClosesAtOnce) {
    // A length-prefixed peer on the console's SLIP link: "/a", then a 2^31
    // prefix. The connection closes with an error at once instead of waiting
    // for a packet that cannot come.
    ClientHarness harness(QStringLiteral("127.0.0.1"),
                          serve(QStringLiteral("printf '\\x00\\x00\\x00\\x08\\x2f\\x61\\x00\\x00\\x2c\\x00\\x00\\x00';"
                                               "printf '\\x80\\x00\\x00\\x00'; sleep 30")));
    connect(harness);
    ASSERT_TRUE(waitUntil([&] { return harness.count(Kind::disconnected) == 1; }));
    // The message before the oversized prefix is still delivered.
    ASSERT_EQ(harness.messages().size(), 1);
    EXPECT_EQ(harness.messages()[0], message("/a"));
    ASSERT_TRUE(harness.notifications().back().error);
    EXPECT_EQ(harness.notifications().back().error->code, EMSGSIZE);
}

TEST_F(RawStreamTest, EndlessFrameClosesWithAnError) {
    ClientHarness harness(QStringLiteral("127.0.0.1"), serve(QStringLiteral("head -c 2000000 /dev/zero; sleep 5")));
    connect(harness);
    // The zeros contain no END byte, so no SLIP frame gets finished. The sleep keeps the stream
    // open, so the close comes from the size limit and not from the end of data.
    ASSERT_TRUE(waitUntil([&] { return harness.count(Kind::disconnected) == 1; }));
    ASSERT_TRUE(harness.notifications().back().error);
    EXPECT_EQ(harness.notifications().back().error->code, EMSGSIZE);
}
