// The primary console link against the fake console on loopback: handshake,
// liveness probes, reconnect delays and throttle, cue-list discovery, the
// dispatcher hand-off, and the mended faults (a console that accepts and
// closes at once; a connection revived after a send error).

#include "eos/EosLinkTestSupport.h"

#include <QtEndian>

#include <iostream>

namespace tolvek::test {
namespace {

using namespace std::chrono_literals;

// Gives the whole test program one scoped home: gtest sets it up before the first test and takes
// it down after the last.
class TestHome : public ::testing::Environment {
public:
    void SetUp() override { home_ = std::make_unique<ScopedHome>(); }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<ScopedHome> home_;
};
// The variable exists so that the call runs during static initialisation, before the tests start.
// Gtest takes ownership of the environment, so the pointer must never be deleted here.
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new TestHome);

// Attempts are counted and timed by this log prefix, so it has to match the link's own wording
// exactly.
const QString kAttempt = QStringLiteral("[OSC] OSC: Attempting to connect to");

// The link is deliberately not built in SetUp: a test may first change the port, stop the console
// or start a recording, and then build the harness in that state. The harness is declared after
// the console and so is destroyed before it.
class PrimaryLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(console.listen());
        answerVersion(console);
        h.settings->setEosPort(console.port());
    }

    // Waits in two stages. The link reports itself connected before the console has said anything,
    // and only the dispatched version reply makes it a proven connection, which is treated
    // differently when it closes: it is retried at once, while an unproven one counts as a
    // failure.
    void buildAndConnect() {
        h.build(true, false);
        h.primary->setupClient();
        h.primary->connect();
        ASSERT_TRUE(h.waitFor([&] { return h.primary->isConnected() && countOf(console, "/eos/get/version") > 0; }));
        // The version reply proves the connection.
        ASSERT_TRUE(h.waitFor([&] { return h.dispatchedCount("/eos/out/get/version") > 0; }));
    }

    // The gaps between successive connect attempts, after the first `skip`.
    std::vector<double> attemptGaps(size_t skip = 0) const {
        // Times are taken from the log on the manual clock. For attempts at 0, 4, 7 and 10 s and a
        // skip of 1 the loop starts at index 2 and returns 3 and 3, leaving out the gap from 0 to
        // 4. Too few attempts give an empty list.
        const std::vector<double> times = LinkHarness::timesOf(h.logged, kAttempt);
        std::vector<double> gaps;
        for (size_t i = skip + 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
        return gaps;
    }

    // The transcript is printed only for a failed test, so that passing runs stay quiet.
    void TearDown() override {
        if (HasFailure()) std::cout << h.transcript();
    }

    // Compares only as many gaps as are expected; later attempts within the advanced time are
    // ignored. The size check comes first because the loop indexes the gaps by the expected count.
    static void expectGaps(const std::vector<double>& gaps, const std::vector<double>& expected,
                           double tolerance = 0.3) {
        ASSERT_GE(gaps.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(gaps[i], expected[i], tolerance) << "gap " << i;
        }
    }

    FakeEosConsole console;
    LinkHarness h;
};

TEST_F(PrimaryLinkTest, HandshakeOnConnect) {
    buildAndConnect();
    // The count request is the last of the four handshake messages, so once it has arrived the
    // other three are there as well and their order can be checked.
    ASSERT_TRUE(h.waitFor([&] { return countOf(console, "/eos/get/cuelist/count") == 1; }));
    const QStringList addresses = console.receivedAddresses();
    ASSERT_GE(addresses.size(), 4);
    EXPECT_EQ(addresses.mid(0, 4), (QStringList{"/eos/subscribe", "/eos/get/version", "/eos/cuelist/8000/config/0/0/0",
                                                "/eos/get/cuelist/count"}));
    EXPECT_EQ(console.received().front().arguments, (std::vector<osc::OscArgument>{int32_t(1)}));
    EXPECT_TRUE(h.status->isConnected());
    EXPECT_TRUE(
        h.logContains(QStringLiteral("[OSC] OSC: Attempting to connect to 127.0.0.1:%1 (reason: connect request)")
                          .arg(console.port())));
    EXPECT_TRUE(h.logContains(
        QStringLiteral("[OSC] OSC Rx: /eos/out/get/version [3.2.0] | peerConnected=false peerActive=false")));
    // The console's reply reached the dispatcher as the primary link's.
    ASSERT_EQ(h.dispatched.size(), 1u);
    EXPECT_EQ(h.dispatched[0].source, commands::OSCMessageSource::primaryLink);
    EXPECT_FALSE(h.dispatched[0].ignoresEosFeedback);
}

// A message keeps the time the link read it from its socket, however late
// the main thread handles it: a cue fire is timed by it.
TEST_F(PrimaryLinkTest, AMessageKeepsTheTimeItWasReadAtThoughTheMainThreadIsLate) {
    buildAndConnect();
    // The clock stands still from here until the advance below, so this is exactly the time at
    // which the link's queue reads the message, and the comparison at the end needs no tolerance.
    const double readAt = h.now();
    console.send(osc::OscMessage{QStringLiteral("/eos/out/active/cue/text"), {"1/12 Sunrise 3.0 45%"}});
    // The bytes are in the socket's buffer once send returns; the client's
    // queue reads them within a few of its turns, while the manual clock
    // stands still and the main thread handles nothing.
    for (int turn = 0; turn < 20; ++turn) h.primary->flushClientQueue();
    // Moves the clock before waitFor lets the main thread handle the message. A time taken at
    // handling would therefore be readAt + 0.5 and fail the check.
    h.scheduler.advance(0.5);
    ASSERT_TRUE(h.waitFor([&] { return h.dispatchedCount("/eos/out/active/cue/text") == 1; }));
    const DispatchedMessage& handled = h.dispatched.back();
    EXPECT_EQ(handled.message.address, QStringLiteral("/eos/out/active/cue/text"));
    ASSERT_TRUE(handled.receivedAt.has_value());
    EXPECT_DOUBLE_EQ(*handled.receivedAt, readAt);
    EXPECT_GE(h.now(), readAt + 0.5);
}

// Covers each way a configuration is refused: no custom port, the ports 3037 and 3038, a port
// below 1024, and a host that is a name instead of an address. The last row uses the valid port
// 8000, so that the host is its only reason to fail. Setup and connect refuse independently, each
// with its own line.
TEST_F(PrimaryLinkTest, InvalidConfigurationsStayIdle) {
    struct Row {
        QString host;
        std::optional<quint16> port;
        QString setupLine;
        QString connectLine;
    };
    const Row rows[] = {
        {"127.0.0.1", std::nullopt, "OSC: No custom eosPort configured, skipping primary OSC client setup",
         "OSC: Cannot connect - custom eosPort is not configured"},
        {"127.0.0.1", 3037, "OSC: Invalid custom eosPort 3037, skipping primary OSC client setup",
         "OSC: Cannot connect - invalid custom eosPort 3037"},
        {"127.0.0.1", 3038, "OSC: Invalid custom eosPort 3038, skipping primary OSC client setup",
         "OSC: Cannot connect - invalid custom eosPort 3038"},
        {"127.0.0.1", 1023, "OSC: Invalid custom eosPort 1023, skipping primary OSC client setup",
         "OSC: Cannot connect - invalid custom eosPort 1023"},
        {"console.local", 8000, "OSC: Invalid or empty host address, skipping client setup",
         "OSC: Cannot connect - invalid or empty host address"},
    };
    h.build(true, false);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setupLine.toStdString());
        // The harness is shared by all rows, so lines from the row before must go, or they could
        // satisfy this row's checks.
        h.logged.clear();
        h.settings->setEosHost(row.host);
        h.settings->setEosPort(row.port);
        h.primary->setupClient();
        EXPECT_FALSE(h.primary->hasClient());
        EXPECT_TRUE(h.logContains(QStringLiteral("[OSC] ") + row.setupLine));
        h.primary->connect();
        EXPECT_TRUE(h.logContains(QStringLiteral("[OSC] ") + row.connectLine));
        // Gives a wrongly scheduled reconnect a second to show itself before the checks for none.
        h.advance(1.0);
        EXPECT_FALSE(h.primary->isReconnectPending());
        EXPECT_FALSE(h.logContains(kAttempt));
    }
    EXPECT_EQ(console.acceptedCount(), 0);
}

// The host is trimmed before it is stored, and the default port 3037 is stored as no custom port
// at all. The primary link needs a custom port, so it then has no client and the console sees no
// connection.
TEST_F(PrimaryLinkTest, UpdateConnectionToTheDefaultPortLeavesThePrimaryIdle) {
    h.build(true, false);
    h.primary->updateConnection(QStringLiteral(" 127.0.0.1\n"), 3037);
    EXPECT_EQ(h.settings->eosHost(), "127.0.0.1");
    EXPECT_EQ(h.settings->eosPort(), std::nullopt);
    EXPECT_TRUE(
        h.logContains(QStringLiteral("[OSC] OSC: Updated connection settings to 127.0.0.1:nil (default 3037)")));
    h.advance(1.0);
    EXPECT_FALSE(h.primary->hasClient());
    EXPECT_EQ(console.acceptedCount(), 0);
}

// The first probe goes out about 1 s after connecting. Unanswered for 15 s, it is followed by a
// second at about 16 s, and when that has waited 15 s as well the link reconnects at about 31 s.
// The steps below stop on either side of these moments, at 14, 17, 29 and 33 s.
TEST_F(PrimaryLinkTest, ProbesAndTheTwoMissedProbesRule) {
    // An incomplete discovery is repeated every 3 s, and the console's replies to it would count
    // as signs of life and keep the liveness time-out from being reached.
    answerDiscovery(console);  // no discovery re-arm traffic
    QList<double> pingTimes;
    QObject::connect(&console, &FakeEosConsole::messageReceived, &console, [&](const osc::OscMessage& message) {
        // Pings are stamped with the manual clock, so the gap between them can be compared with
        // the 15 s interval whatever the real running time is.
        if (message.address == QLatin1String("/eos/ping")) pingTimes.append(h.now());
    });
    buildAndConnect();
    const double connectedAt = h.now();

    h.advance(1.0);
    ASSERT_TRUE(h.waitFor([&] { return pingTimes.size() == 1; }));
    h.advance(13.0);  // connectedAt + 14
    EXPECT_EQ(pingTimes.size(), 1);
    h.advance(3.0);  // + 17: the first probe went unanswered for 15 s
    ASSERT_TRUE(h.waitFor([&] { return pingTimes.size() == 2; }));
    EXPECT_NEAR(pingTimes[1] - pingTimes[0], 15.0, 0.2);
    h.advance(12.0);  // + 29
    EXPECT_EQ(console.acceptedCount(), 1);
    EXPECT_FALSE(h.logContains(QStringLiteral("Forcing reconnect")));
    h.advance(4.0);  // + 33: the second probe went unanswered too
    EXPECT_TRUE(h.logContains(QStringLiteral("[OSC] OSC: Forcing reconnect (liveness timeout)")));
    ASSERT_TRUE(h.waitFor([&] { return console.acceptedCount() == 2 && h.primary->isConnected(); }));
    const std::vector<double> forced = LinkHarness::timesOf(h.logged, QStringLiteral("Forcing reconnect"));
    ASSERT_EQ(forced.size(), 1u);
    EXPECT_NEAR(forced[0] - connectedAt, 31.0, 1.1);
    EXPECT_TRUE(h.logContains(QStringLiteral("(reason: liveness timeout)")));
}

// The console never answers a ping here. It sends an unrelated cue event every 8 s, which is
// within the 15 s a probe may wait, so the link stays up for 65 s, about twice the time after
// which a silent console is dropped.
TEST_F(PrimaryLinkTest, AnyTrafficAnswersTheProbes) {
    answerDiscovery(console);
    buildAndConnect();
    for (int i = 0; i < 8; ++i) {
        h.advance(8.0);
        console.send({QStringLiteral("/eos/out/event/cue/1/1/fire"), {}});
    }
    h.advance(1.0);
    EXPECT_GE(countOf(console, "/eos/ping"), 6);
    EXPECT_FALSE(h.logContains(QStringLiteral("Forcing reconnect")));
    EXPECT_EQ(console.acceptedCount(), 1);
}

// While recording, the second probe is out and the reconnect is forced within about 10.5 s,
// against 31 s otherwise. At 9.8 s both pings have been sent but the link must still be up.
TEST_F(PrimaryLinkTest, RecordingProbesFaster) {
    answerDiscovery(console);
    buildAndConnect();
    h.viewModel->setRecording(true);
    const double start = h.now();
    h.advance(9.8);
    EXPECT_TRUE(h.waitFor([&] { return countOf(console, "/eos/ping") == 2; }));
    EXPECT_FALSE(h.logContains(QStringLiteral("Forcing reconnect")));
    h.advance(1.5);
    const std::vector<double> forced =
        LinkHarness::timesOf(h.logged, QStringLiteral("Forcing reconnect (liveness timeout)"));
    ASSERT_EQ(forced.size(), 1u);
    EXPECT_NEAR(forced[0] - start, 10.5, 0.6);
}

TEST_F(PrimaryLinkTest, ReconnectDelaysAfterTheConsoleDiesAndComesBack) {
    buildAndConnect();
    console.stop();
    ASSERT_TRUE(h.waitFor([&] { return !h.primary->isConnected(); }));
    EXPECT_EQ(h.status->eosConnectionText(), "No Connection to Eos");
    // A clean close of a proven connection: at once. Then every attempt waits
    // out its 2 s connect time-out and the delay of its failure count:
    // 1, 1, 1, 2, 5 s.
    h.advance(22.0);
    // Each gap is the 2 s time-out plus the delay: 2+1, 2+1, 2+1, 2+2 and 2+5. They add up to 20
    // s, which the 22 s above cover. The skipped first gap only measures how long the original
    // connection lived.
    expectGaps(attemptGaps(1), {3.0, 3.0, 3.0, 4.0, 7.0});
    EXPECT_TRUE(h.logContains(QStringLiteral("(reason: disconnected)")));
    EXPECT_GE(h.primary->consecutiveReconnectFailures(), 5);

    ASSERT_TRUE(console.restart());
    // By the schedule above the attempts start at about 0, 3, 6, 9, 13 and 20 s, and the next is
    // due at about 27 s. Eight more seconds reach 30 s and so include it.
    h.advance(8.0);
    // The failure count is part of the condition because it returns to 0 only after the reconnect
    // has succeeded, which may be later than the moment the link reports itself connected.
    ASSERT_TRUE(h.waitFor([&] { return h.primary->isConnected() && h.primary->consecutiveReconnectFailures() == 0; }));
    EXPECT_EQ(console.acceptedCount(), 2);
    EXPECT_TRUE(h.status->isConnected());
}

// Compared with the test before, both parts of a gap shrink: 1+0, 1+0, 1+0, 1+1 and 1+2, together
// 8 s of the 10 advanced.
TEST_F(PrimaryLinkTest, RecordingShortensTheDelaysAndTheConnectTimeout) {
    buildAndConnect();
    h.viewModel->setRecording(true);
    console.stop();
    ASSERT_TRUE(h.waitFor([&] { return !h.primary->isConnected(); }));
    // 1 s connect time-out; delays 0, 0, 0, 1, 2 s (the link was up at the
    // recording's start, so no throttle).
    h.advance(10.0);
    expectGaps(attemptGaps(1), {1.0, 1.0, 1.0, 2.0, 3.0});
}

TEST_F(PrimaryLinkTest, ThrottleWhileRecordingWithoutAnyConnection) {
    // The console is stopped and the recording started before the link is built, so the link has
    // never been up during this recording. That is the case in which attempts are held 10 s apart:
    // in 31 s they start at 0, 10, 20 and 30 s, which gives three gaps.
    console.stop();
    h.viewModel->setRecording(true);
    h.build(true, false);
    h.primary->connect();
    h.advance(31.0);
    expectGaps(attemptGaps(), {10.0, 10.0, 10.0});
    const std::vector<double> attempts = LinkHarness::timesOf(h.logged, kAttempt);
    const std::vector<double> timeouts = LinkHarness::timesOf(h.logged, QStringLiteral("[OSC] OSC: Disconnected from"));
    ASSERT_GE(timeouts.size(), 3u);
    // Shows that the 10 s are waiting time and not a longer connect time-out: each attempt is
    // still given up after 1 s.
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(timeouts[i] - attempts[i], 1.0, 0.2);
}

TEST_F(PrimaryLinkTest, AConsoleThatAcceptsAndClosesIsRetriedWithGrowingDelays) {
    // Every connection is accepted and closed at once, cleanly, before the
    // console says anything.
    SilentPeer peer;
    h.settings->setEosPort(peer.port());
    h.build(true, false);
    h.primary->setupClient();
    h.primary->connect();
    // 320 steps of 0.05 s make 16 s, enough for the expected gaps, which sum to 15 s. The steps
    // are small so that a new connection is closed almost as soon as it opens and hardly lengthens
    // the gap being measured.
    for (int step = 0; step < 320; ++step) {
        h.advance(0.05);
        if (peer.closeEveryPendingConnection()) {
            // The clock must not move on before the link has noticed the close, since its delay
            // runs from that moment; otherwise the gaps would grow by the lag.
            ASSERT_TRUE(h.waitFor([&] { return h.primary->isReconnectPending(); }));
        }
    }
    // Each such drop counts as a failure: 1, 1, 1, 2, 5, 5 s.
    expectGaps(attemptGaps(), {1.0, 1.0, 1.0, 2.0, 5.0, 5.0});
    // The expected schedule makes about seven attempts in 16 s. Retrying each clean close at once,
    // as for a proven connection, would go far beyond eight.
    EXPECT_LE(peer.acceptedCount(), 8);
    EXPECT_TRUE(h.logContains("[OSC] OSC: Connected to"));
    // A clean close carries no error, so the form of the line that continues with " - " after the
    // port must not appear.
    EXPECT_FALSE(h.logContains("[OSC] OSC: Disconnected from 127.0.0.1:" + QString::number(peer.port()) + " - "));
}

TEST_F(PrimaryLinkTest, AConnectionReportedDownAfterASendErrorDoesNotComeBack) {
    // A console that stops reading: the client's send backlog overflows, a
    // send error is reported while the connection still receives.
    SilentPeer peer;
    ASSERT_NE(peer.port(), 0);
    h.settings->setEosPort(peer.port());
    h.build(true, false);
    h.primary->setupClient();
    h.primary->connect();
    ASSERT_TRUE(h.waitFor([&] { return h.primary->isConnected(); }));
    ASSERT_TRUE(peer.accept());
    // One message is 256 KiB and the loop sends at most 400 of them, 100 MiB in all, to a peer
    // that never reads. It stops as soon as the link reports itself down, so the bound only keeps
    // a failing test finite.
    const osc::OscMessage big{QStringLiteral("/big"), {osc::OscArgument(QString(256 * 1024, QLatin1Char('x')))}};
    for (int i = 0; i < 400 && h.primary->isConnected(); ++i) {
        h.primary->send(big);
        // Lets the outcome of each send come through before the next one, since the loop condition
        // depends on it.
        h.settle();
    }
    ASSERT_FALSE(h.primary->isConnected()) << "no send error";
    ASSERT_TRUE(h.primary->isReconnectPending());
    EXPECT_EQ(h.primary->consecutiveReconnectFailures(), 1);

    // The old connection still delivers; that must not revive the link.
    ASSERT_TRUE(peer.sendMessage({QStringLiteral("/eos/out/get/version"), {osc::OscArgument("3.2.0")}}));
    // Many rounds give the late message every chance to be handled before the test concludes that
    // it was ignored. It must not change the link or the shared status, nor reach the dispatcher.
    for (int i = 0; i < 200; ++i) h.settle();
    EXPECT_FALSE(h.primary->isConnected());
    EXPECT_FALSE(h.status->isConnected());
    EXPECT_EQ(h.dispatchedCount("/eos/out/get/version"), 0);

    // The delayed attempt opens a fresh connection, whose failure is reported.
    h.advance(1.1);
    ASSERT_TRUE(h.waitFor([&] { return h.primary->isConnected(); }));
    ASSERT_TRUE(peer.accept());
    peer.closeConnection();
    EXPECT_TRUE(h.waitFor([&] { return !h.primary->isConnected(); }));
    // One line comes from the send error and one from the close of the new connection. The second
    // shows that ignoring the old connection does not silence its successor.
    EXPECT_EQ(LinkHarness::timesOf(h.logged, "[OSC] OSC: Disconnected from 127.0.0.1:").size(), 2u);
}

TEST_F(PrimaryLinkTest, AHugeLengthPrefixIsABrokenStreamAtOnce) {
    // The console switches to length prefixes on the SLIP link: one packet,
    // then a 2^31 prefix. The link drops that connection and reconnects at
    // once, as for an oversized SLIP frame, instead of waiting the liveness
    // time-out out with no message.
    answerDiscovery(console);
    buildAndConnect();
    const double start = h.now();
    const Result<QByteArray, osc::OscError> packet = osc::encodeMessage({"/eos/out/event/cue/1/1/fire", {}});
    ASSERT_TRUE(packet);
    // The layout is four bytes kept free for the packet's length, the packet itself, and then a
    // prefix of 0x80000000, or 2147483648, far above the limit of 1048576 bytes. The next line
    // writes the real length in big-endian order over the first four bytes.
    QByteArray bytes = QByteArray::fromHex("00000000") + packet.value() + QByteArray::fromHex("80000000");
    qToBigEndian(static_cast<uint32_t>(packet->size()), bytes.data());
    console.sendRaw(bytes);
    // The valid packet in front must still be delivered; only the prefix after it breaks the
    // stream.
    ASSERT_TRUE(h.waitFor([&] { return h.dispatchedCount("/eos/out/event/cue/1/1/fire") == 1; }));
    ASSERT_TRUE(h.waitFor([&] { return h.logContains("exceeds the limit of 1048576 bytes"); }));
    h.advance(2.0);
    ASSERT_TRUE(h.waitFor([&] { return console.acceptedCount() == 2 && h.primary->isConnected(); }));
    EXPECT_LT(h.now() - start, 3.0);
    EXPECT_FALSE(h.logContains(QStringLiteral("Forcing reconnect")));
}

// Runs a discovery whose replies vary in form, then replaces the show's lists while replies are
// held back, to see that the settings change only when the new set is complete.
TEST_F(PrimaryLinkTest, CueListDiscoveryAndProxies) {
    // The count arrives as text with spaces around it and must still be read as 3. The three
    // entries likewise give their index as a 32-bit integer, a 64-bit integer and a string.
    console.setReply("/eos/get/cuelist/count", [](const osc::OscMessage&) {
        return QList<osc::OscMessage>{{"/eos/out/get/cuelist/count", {osc::OscArgument(" 3 ")}}};
    });
    console.setReply("/eos/get/cuelist/index/0", [](const osc::OscMessage&) {
        return QList<osc::OscMessage>{{"/eos/out/get/cuelist/1/list/0/3", {int32_t(0), "uid-1", "Main"}}};
    });
    console.setReply("/eos/get/cuelist/index/1", [](const osc::OscMessage&) {
        return QList<osc::OscMessage>{{"/eos/out/get/cuelist/5/list/1/3", {int64_t(1), "uid-5"}}};
    });
    console.setReply("/eos/get/cuelist/index/2", [](const osc::OscMessage&) {
        return QList<osc::OscMessage>{{"/eos/out/get/cuelist/7/list/2/3", {"2", "uid-7", " FX "}}};
    });
    CueStatesByList states;
    states.insert("1", CueListCurrentCueState::empty("1"));
    // List 9 is not in the discovered set, so its stored cue state has to be dropped when
    // discovery completes, while that of list 1 is kept.
    states.insert("9", CueListCurrentCueState::empty("9"));
    h.status->setCurrentCueStatesByList(states);

    buildAndConnect();
    ASSERT_TRUE(h.waitFor([&] { return countOf(console, "/eos/get/cue/1/count") == 1; }));
    const QList<EosCueListOption> lists = h.settings->discoveredEosCueLists();
    ASSERT_EQ(lists.size(), 3);
    // The proxy number follows the index and not the list number: 8001 plus the index, so list 5
    // at index 1 gets 8002. An entry without a name is called after its number, "Cue List 5", and
    // " FX " is trimmed.
    EXPECT_EQ(lists[0], (EosCueListOption{1, "Main", 0, 8001}));
    EXPECT_EQ(lists[1], (EosCueListOption{5, "Cue List 5", 1, 8002}));
    EXPECT_EQ(lists[2], (EosCueListOption{7, "FX", 2, 8003}));
    EXPECT_EQ(countOf(console, "/eos/user/993/cuelist/8001/config/1/0/0"), 1);
    EXPECT_EQ(countOf(console, "/eos/user/993/cuelist/8002/config/5/0/0"), 1);
    EXPECT_EQ(countOf(console, "/eos/user/993/cuelist/8003/config/7/0/0"), 1);
    EXPECT_EQ(h.status->currentCueStatesByList().keys(), QList<QString>{"1"});
    // Discovery replies never reach the dispatcher.
    for (const DispatchedMessage& entry : h.dispatched) EXPECT_FALSE(entry.message.address.contains("cuelist"));

    // The show's cue lists change: the console announces it, and answers the
    // count and each entry only when asked. The link stages a new discovery,
    // asks for every entry after the count, and the settings keep their lists
    // until the announced count is complete.
    console.clearReplies();
    // Clearing the replies also removed the version reply that SetUp installed, so it is put back.
    answerVersion(console);
    console.holdReplies(true);
    // Without this the search below would find the count request of the first discovery.
    console.clearReceived();
    console.changeCueLists({{2, "Two"}, {3, "Three"}});
    ASSERT_TRUE(h.waitFor([&] { return console.heldReplyCount() == 1; }));  // the count
    EXPECT_TRUE(h.primary->isStagedDiscovery());
    ASSERT_TRUE(console.releaseHeldReply());
    ASSERT_TRUE(h.waitFor([&] { return console.heldReplyCount() == 2; }));  // the two entries
    EXPECT_TRUE(h.logContains("eosCueList: /eos/out/get/cuelist/count [2]"));
    const QStringList asked = console.receivedAddresses();
    const qsizetype count = asked.indexOf("/eos/get/cuelist/count");
    ASSERT_GE(count, 0);
    EXPECT_EQ(asked.mid(count + 1), (QStringList{"/eos/get/cuelist/index/0", "/eos/get/cuelist/index/1"}));
    EXPECT_TRUE(h.logContains("[OSC] eosCueList: sent /eos/get/cuelist/index/1"));

    ASSERT_TRUE(console.releaseHeldReply());
    // Nothing in the settings may change at this point, so the log line is the sign that the first
    // entry has been handled. The old three lists must still be there.
    ASSERT_TRUE(h.waitFor([&] { return h.logContains("eosCueList: /eos/out/get/cuelist/2/list/0/2"); }));
    EXPECT_EQ(h.settings->discoveredEosCueLists().size(), 3);
    EXPECT_TRUE(h.primary->isStagedDiscovery());
    ASSERT_TRUE(console.releaseHeldReply());
    ASSERT_TRUE(h.waitFor([&] { return h.settings->discoveredEosCueLists().size() == 2; }));
    EXPECT_FALSE(h.primary->isStagedDiscovery());
    // The proxies are numbered from 8001 again, so they now stand for lists 2 and 3 and have to be
    // configured anew on the console.
    EXPECT_EQ(h.settings->discoveredEosCueLists()[0], (EosCueListOption{2, "Two", 0, 8001}));
    EXPECT_EQ(h.settings->discoveredEosCueLists()[1], (EosCueListOption{3, "Three", 1, 8002}));
    EXPECT_TRUE(h.waitFor([&] {
        return countOf(console, "/eos/user/993/cuelist/8001/config/2/0/0") == 1 &&
               countOf(console, "/eos/user/993/cuelist/8002/config/3/0/0") == 1;
    }));
}

// Each discovery attempt repeats the whole handshake, so the subscribe messages count the
// attempts. A float is not accepted as a count, which leaves the discovery incomplete until the
// reply is replaced.
TEST_F(PrimaryLinkTest, IncompleteDiscoveryIsRearmedEveryThreeSeconds) {
    console.setReply("/eos/get/cuelist/count", [](const osc::OscMessage&) {
        return QList<osc::OscMessage>{{"/eos/out/get/cuelist/count", {3.0f}}};  // unreadable
    });
    buildAndConnect();
    EXPECT_EQ(countOf(console, "/eos/subscribe"), 1);
    h.advance(3.1);
    ASSERT_TRUE(h.waitFor([&] { return countOf(console, "/eos/subscribe") == 2; }));
    EXPECT_TRUE(h.logContains("[OSC] eosCueList: unable to parse cue list count payload"));
    EXPECT_TRUE(h.logContains("[OSC] OSC: Cue list discovery incomplete after reconnect, retrying"));

    console.setReply("/eos/get/cuelist/count", [](const osc::OscMessage&) {
        return QList<osc::OscMessage>{{"/eos/out/get/cuelist/count", {int32_t(1)}}};
    });
    console.setReply("/eos/get/cuelist/index/0", [](const osc::OscMessage&) {
        return QList<osc::OscMessage>{{"/eos/out/get/cuelist/1/list/0/1", {int32_t(0), "uid-1", "Main"}}};
    });
    h.advance(3.0);
    ASSERT_TRUE(h.waitFor([&] { return h.settings->isCueListDiscoveryComplete(); }));
    const int handshakes = countOf(console, "/eos/subscribe");
    // Covers two more 3 s periods, in which an unfinished discovery would have sent further
    // handshakes.
    h.advance(7.0);
    EXPECT_EQ(countOf(console, "/eos/subscribe"), handshakes);
}

// Calls the callbacks handed over with a dispatched message and checks what they make the link
// send. The list number is trimmed, a count of 3 becomes requests for index 0 to 2, and a show
// change starts the handshake again.
TEST_F(PrimaryLinkTest, DispatcherCallbacksReachBackToTheLink) {
    buildAndConnect();
    ASSERT_FALSE(h.dispatched.empty());
    const commands::OSCDispatchCallbacks callbacks = h.dispatched.back().callbacks;
    console.clearReceived();
    callbacks.onActiveCue(" 1 ", "5.5");
    callbacks.onCueCount("2", 3);
    callbacks.onCueNotify("1", "  ");  // nothing
    callbacks.onShowChanged();
    ASSERT_TRUE(h.waitFor([&] { return countOf(console, "/eos/get/cuelist/count") == 1; }));
    const QStringList addresses = console.receivedAddresses();
    EXPECT_EQ(addresses.mid(0, 4), (QStringList{"/eos/get/cue/1/5.5", "/eos/get/cue/2/index/0",
                                                "/eos/get/cue/2/index/1", "/eos/get/cue/2/index/2"}));
    // The handshake follows directly after the three index requests, which shows that the
    // notification with a blank cue number sent nothing.
    EXPECT_EQ(addresses.mid(4, 1), QStringList{"/eos/subscribe"});
    EXPECT_TRUE(h.logContains("[OSC] OSC: Scene index: requested 3 cues for list 2"));
    EXPECT_TRUE(h.logContains("[OSC] OSC: Sent /eos/get/cue/1/5.5"));
}

// After a manual disconnect neither a liveness time-out, nor a network path that goes and comes
// back, nor the passing of time may open a connection. Only an explicit connect lifts the block.
TEST_F(PrimaryLinkTest, ManualDisconnectBlocksEveryReconnect) {
    buildAndConnect();
    h.primary->disconnect();
    EXPECT_FALSE(h.primary->isConnected());
    EXPECT_TRUE(h.logContains("OSCManager.disconnect() caller="));
    console.send({"/eos/out/ping", {}});  // too late for the closed connection
    h.primary->forceReconnect(QStringLiteral("liveness timeout"));
    h.primaryMonitor->push(FakeNetworkPathMonitor::path(false));
    h.primaryMonitor->push(FakeNetworkPathMonitor::path(true));
    h.advance(20.0);
    EXPECT_FALSE(h.primary->isConnected());
    EXPECT_EQ(console.acceptedCount(), 1);
    EXPECT_FALSE(h.logContains("Forcing reconnect"));

    h.primary->connect();
    ASSERT_TRUE(h.waitFor([&] { return h.primary->isConnected(); }));
    EXPECT_EQ(console.acceptedCount(), 2);
}

// A path reported as lost is only logged and leaves a working link alone. A path that becomes
// usable while the link is down brings on a new attempt.
TEST_F(PrimaryLinkTest, PathUpdates) {
    buildAndConnect();
    ASSERT_NE(h.primaryMonitor, nullptr);
    EXPECT_TRUE(h.primaryMonitor->isStarted());
    h.primaryMonitor->push(FakeNetworkPathMonitor::path(false));
    h.settle();
    EXPECT_TRUE(
        h.logContains("OSC NWPath update status=unsatisfied reachable=false iface= v4=false v6=false dns=false "
                      "expensive=false constrained=false"));
    EXPECT_TRUE(h.logContains("OSC: NWPath reported unsatisfied — ignored (LAN may still be usable)"));
    EXPECT_TRUE(h.primary->isConnected());

    console.stop();
    ASSERT_TRUE(h.waitFor([&] { return !h.primary->isConnected(); }));
    h.advance(8.0);  // a few failed attempts
    ASSERT_GT(h.primary->consecutiveReconnectFailures(), 0);
    ASSERT_TRUE(console.restart());
    h.primaryMonitor->push(FakeNetworkPathMonitor::path(true));
    h.settle();
    // The log line is what proves the nudge, since an ordinary retry could also fall within the 3
    // s that follow.
    EXPECT_TRUE(h.logContains("OSC: NWPath became satisfied, nudging reconnect attempt"));
    h.advance(3.0);
    ASSERT_TRUE(h.waitFor([&] { return h.primary->isConnected(); }));
}

}  // namespace
}  // namespace tolvek::test
