// The second console link, alone and beside the primary link, against fake
// consoles on loopback (the second link's port is the console's fixed 3037,
// or 3038 from console version 3.3.9): handshake and NTP set-up, the port
// rule, show-control events, auto-configuration, the active-stream flag,
// reconnection, the lock safeguard and the status texts of both links.

#include "eos/EosLinkTestSupport.h"

#include <iostream>

namespace tolvek::test {
namespace {

using namespace std::chrono_literals;

// Runs the second console link, and in the later tests the primary link too, against fake consoles
// on loopback, and checks what the consoles received, what was dispatched and logged, and the
// shared status. A test builds the harness, connects through a fixture helper, then lets time pass
// with advance and waits for socket traffic with waitFor. The second link's ports are fixed, so
// two runs of these tests cannot share a machine at the same time. The environment class keeps one
// ScopedHome alive from before the first test until after the last.
class TestHome : public ::testing::Environment {
public:
    void SetUp() override { home_ = std::make_unique<ScopedHome>(); }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<ScopedHome> home_;
};
// GoogleTest takes ownership of the environment and deletes it. Registering it from a
// namespace-scope initializer puts it in place before the tests run, which is what makes its SetUp
// come first.
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new TestHome);

// attemptGaps looks this text up in the printed lines. If the link's wording changes, no attempts
// are found and expectGaps fails on the number of gaps.
const QString kAttempt = QStringLiteral("OSC ThirdParty: Attempting to connect to");

// The result starts with the given address itself. An address that never came gives an empty list,
// so the comparison fails cleanly instead of passing -1 to mid.
QStringList addressesAfter(const FakeEosConsole& console, const QString& first) {
    const QStringList all = console.receivedAddresses();
    const qsizetype at = all.indexOf(first);
    return at < 0 ? QStringList{} : all.mid(at);
}

class ThirdPartyLinkTest : public ::testing::Test {
protected:
    // The console listens before a link exists. A fatal failure here makes GoogleTest skip the
    // test body, so a taken port shows as this message and not as a time-out later.
    void SetUp() override {
        ASSERT_TRUE(console.listen(eos::kEosDefaultPort)) << "127.0.0.1:3037 is taken";
        answerVersion(console);
    }

    // Needs h.build() first. It waits for the connection, for the dispatched version reply and for
    // the cue-list count request, the last of the five handshake messages that the first test
    // lists. A test that clears the received messages afterwards therefore does not pick up the
    // tail of the handshake.
    void connectThirdParty() {
        h.thirdParty->setupClient(QStringLiteral("127.0.0.1"));
        h.thirdParty->connect(QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(h.waitFor([&] {
            return h.thirdParty->isConnected() && h.dispatchedCount("/eos/out/get/version") > 0 &&
                   countOf(console, "/eos/get/cuelist/count") > 0;
        }));
    }

    // Both links up: the primary on an ephemeral port.
    void connectBoth() {
        // The order matters: the port is known only after listen and goes into the settings before
        // the links are built. The second link connects first, which makes it the one that asks
        // for the cue-list count; the discovery test relies on that. Since this helper calls
        // build, its callers do not.
        ASSERT_TRUE(primaryConsole.listen());
        answerVersion(primaryConsole);
        h.settings->setEosPort(primaryConsole.port());
        h.build();
        connectThirdParty();
        h.primary->setupClient();
        h.primary->connect();
        ASSERT_TRUE(
            h.waitFor([&] { return h.primary->isConnected() && countOf(primaryConsole, "/eos/get/version") > 0; }));
        // Each link brings its own version reply, so two dispatched replies mean that both links
        // have been answered.
        ASSERT_TRUE(h.waitFor([&] { return h.dispatchedCount("/eos/out/get/version") >= 2; }));
    }

    // The gaps between successive connect attempts, after the first `skip`.
    std::vector<double> attemptGaps(size_t skip = 0) const {
        const std::vector<double> times = LinkHarness::timesOf(h.printed, kAttempt);
        std::vector<double> gaps;
        // With attempts at t0, t1, t2 and t3, skip 0 gives three gaps and skip 1 gives t2 - t1 and
        // t3 - t2. With no attempts or one the loop does not run and the list is empty.
        for (size_t i = skip + 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
        return gaps;
    }
    void TearDown() override {
        // The transcript is printed for failed tests only, which keeps a passing run short.
        if (HasFailure()) std::cout << h.transcript();
    }

    // Gaps beyond the expected ones are ignored, so a test may run a little longer than it needs.
    // The size check is fatal because the loop indexes by the expected length.
    static void expectGaps(const std::vector<double>& gaps, const std::vector<double>& expected) {
        ASSERT_GE(gaps.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(gaps[i], expected[i], 0.3) << "gap " << i;
    }

    // Members are destroyed in reverse order, so the harness goes before the consoles its links
    // talk to. The primary console does not listen until connectBoth.
    FakeEosConsole console;
    FakeEosConsole primaryConsole;
    LinkHarness h;
};

TEST_F(ThirdPartyLinkTest, HandshakeEventsAndClockSync) {
    h.build(false, true);
    EXPECT_TRUE(h.logContains("[OSC3P] OSC ThirdParty: Initialized (port 3037, or 3038 for Eos 3.3.9+)"));
    connectThirdParty();
    // Compares five addresses in order, starting at the connected event.
    EXPECT_EQ(addressesAfter(console, "/eos/sc/tolvek_connected").mid(0, 5),
              (QStringList{"/eos/sc/tolvek_connected", "/eos/subscribe", "/eos/get/version",
                           "/eos/user/993/cuelist/8000/config/0/0/0", "/eos/get/cuelist/count"}));
    EXPECT_EQ(h.ntp->setupCount, 1);
    EXPECT_EQ(h.viewModel->cueElapsedResets, 1);
    EXPECT_TRUE(h.status->isConnected());
    EXPECT_TRUE(h.logContains("[OSC3P] OSC ThirdParty: Connected to 127.0.0.1:3037"));
    EXPECT_TRUE(h.logContains("[OSC3P] OSC ThirdParty: Triggering NTP sync after successful connection"));
    EXPECT_FALSE(LinkHarness::timesOf(
                     h.printed, "OSC ThirdParty: Attempting to connect to 127.0.0.1:3037 (reason: connect request)")
                     .empty());
    EXPECT_FALSE(LinkHarness::timesOf(h.printed, "eosCueList: sent /eos/get/cuelist/count").empty());
    // The version reply is the one message this console has sent. The check is fatal because the
    // next lines index the first entry.
    ASSERT_EQ(h.dispatched.size(), 1u);
    EXPECT_EQ(h.dispatched[0].source, commands::OSCMessageSource::thirdPartyLink);
    EXPECT_TRUE(h.dispatched[0].ignoresEosFeedback);
}

TEST_F(ThirdPartyLinkTest, PortFollowsTheConsoleVersion) {
    h.build(false, true);
    struct Row {
        std::optional<EosVersion> version;
        uint16_t port;
    };
    // An unknown version counts as an old console. 3.2.10 stays on 3037 although 10 is above 9, so
    // the parts must be compared from the left and not each against 3, 3 and 9.
    const Row rows[] = {{std::nullopt, 3037},
                        {EosVersion{3, 3, 8}, 3037},
                        {EosVersion{3, 3, 9}, 3038},
                        {EosVersion{4, 0, 0}, 3038},
                        {EosVersion{3, 2, 10}, 3037}};
    for (const Row& row : rows) {
        // The port follows the setting at once, without building the link again.
        h.settings->setEosVersion(row.version);
        EXPECT_EQ(h.thirdParty->consolePort(), row.port);
    }
    FakeEosConsole newer;
    ASSERT_TRUE(newer.listen(eos::kEosPortFrom3_3_9)) << "127.0.0.1:3038 is taken";
    h.settings->setEosVersion(EosVersion{3, 3, 9});
    h.thirdParty->connect(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(h.waitFor([&] { return h.thirdParty->isConnected(); }));
    EXPECT_EQ(newer.acceptedCount(), 1);
    // The fixture's console is still listening on 3037, so a count of 0 shows that the old port
    // was not tried first.
    EXPECT_EQ(console.acceptedCount(), 0);
    EXPECT_EQ(h.thirdParty->configuredPort(), 3038);
}

TEST_F(ThirdPartyLinkTest, ShowControlEventsAroundARecording) {
    h.build(false, true);
    h.viewModel->setMarkerNumbers({1, 2});
    connectThirdParty();
    // Drops the handshake messages, so the exact comparison at the end sees the show-control
    // events alone.
    console.clearReceived();

    // Confirming twice within this recording must give one start pair, and stopping one stop pair.
    // Of the marker lists, just the one that adds 3 to a highest number of 2 counts: its repeat,
    // the empty list and the later 1 send nothing.
    h.viewModel->setRecording(true);
    h.viewModel->setConfirmed(true);
    h.viewModel->setConfirmed(false);
    h.viewModel->setConfirmed(true);  // a second confirmation in the same recording
    h.viewModel->setMarkerNumbers({1, 2, 3});
    h.viewModel->setMarkerNumbers({1, 2, 3});
    h.viewModel->setRecording(false);
    h.viewModel->setConfirmed(false);
    h.viewModel->setMarkerNumbers({});
    h.viewModel->setMarkerNumbers({1});  // not above the highest seen
    h.thirdParty->localControlLockChanged(true);
    h.thirdParty->localControlLockChanged(false);
    ASSERT_TRUE(h.waitFor([&] { return console.received().size() >= 9; }));
    // Nine messages are expected. Waiting a little longer lets a surplus tenth arrive and fail the
    // comparison.
    h.settle();

    const std::vector<osc::OscMessage> expected = {
        {"/eos/sc/tolvek_started", {}},
        {"/eos/sc/tolvek_recording", {int32_t(1)}},
        {"/eos/sc/tolvek_marker_placed", {}},
        {"/eos/sc/tolvek_stopped", {}},
        {"/eos/sc/tolvek_recording", {int32_t(0)}},
        {"/eos/sc/tolvek_lock", {}},
        {"/eos/sc/tolvek_locked", {int32_t(1)}},
        {"/eos/sc/tolvek_unlock", {}},
        {"/eos/sc/tolvek_locked", {int32_t(0)}},
    };
    EXPECT_EQ(std::vector<osc::OscMessage>(console.received().begin(), console.received().end()), expected);
}

TEST_F(ThirdPartyLinkTest, RTSPAutoConfigurationAfterTheHandshake) {
    // Set before connecting, because the commands go out by themselves after the handshake.
    h.settings->setAutoConfigureEosRTSP(true);
    // This made-up interface supplies the host for the stream paths and for the display base URL
    // checked below.
    h.interfaces.append({QStringLiteral("en0"), QStringLiteral("192.168.1.20"), 2, QStringLiteral("255.255.255.0")});
    h.build(false, true);
    connectThirdParty();
    ASSERT_TRUE(h.waitFor([&] { return countOf(console, "/eos/user/0/newcmd") == 5; }));
    QStringList texts;
    for (const osc::OscMessage& message : console.received()) {
        // Each of these messages must carry its text as the first argument; at() throws if there
        // is none.
        if (message.address == QLatin1String("/eos/user/0/newcmd")) texts.append(*message.arguments.at(0).asString());
    }
    EXPECT_EQ(texts, (QStringList{"Blind Video_Stream Enter", "Video_Stream 91 Label Tolvek Live#",
                                  "Video_Stream 92 Label Tolvek Status#",
                                  "Video_Stream 91 Path rtsp://192.168.1.20:8554/video#",
                                  "Video_Stream 92 Path rtsp://192.168.1.20:8554/status#"}));
    EXPECT_EQ(h.thirdParty->rtspDisplayBaseURL(), QStringLiteral("rtsp://192.168.1.20:8554"));
    EXPECT_TRUE(h.logContains("[OSC3P] OSC ThirdParty: Sent /eos/user/0/newcmd [Blind Video_Stream Enter]"));

    struct Skip {
        std::function<void()> arrange;
        QString line;
    };
    // The rows build on one another. The second turns the server back on and leaves a loopback
    // interface alone, which does not count as a display address. The third still has just that
    // interface, yet the reason logged is the setting, so the setting is checked before the
    // address.
    const Skip skips[] = {
        {[&] { h.viewModel->setRtspEnabled(false); }, "because RTSP server is disabled"},
        {[&] {
             h.viewModel->setRtspEnabled(true);
             h.interfaces = {{QStringLiteral("lo"), QStringLiteral("127.0.0.1"), 2, QStringLiteral("255.0.0.0")}};
         },
         "because no RTSP display address is available"},
        {[&] { h.settings->setAutoConfigureEosRTSP(false); }, "because setting is disabled"},
    };
    for (const Skip& skip : skips) {
        skip.arrange();
        // Otherwise a line from an earlier step could satisfy the check.
        h.logged.clear();
        const int before = countOf(console, "/eos/user/0/newcmd");
        h.thirdParty->autoConfigureEosRTSPIfNeeded(false);
        EXPECT_TRUE(h.logContains(QStringLiteral("[OSC3P] OSC ThirdParty: Skipping RTSP auto-config ") + skip.line))
            << skip.line.toStdString();
        h.settle();
        // The count is compared after settling, so a command sent despite the log line would have
        // arrived by now.
        EXPECT_EQ(countOf(console, "/eos/user/0/newcmd"), before);
    }

    h.thirdParty->sendAutoConfigureCommands(eos::makeOSCTCPServerCommands(8000));
    ASSERT_TRUE(h.waitFor([&] { return countOf(console, "/eos/user/993/cmd") == 1; }));
    // The wait above ended on the second of the two commands, so the last two addresses received
    // are this pair in sending order.
    const QStringList tail = console.receivedAddresses().mid(console.receivedAddresses().size() - 2);
    EXPECT_EQ(tail, (QStringList{"/eos/user/993/cmd/OSC_TCP_Server_Ports/8000/Enter", "/eos/user/993/cmd"}));
    EXPECT_EQ(console.received().back().arguments,
              (std::vector<osc::OscArgument>{osc::OscArgument("OSC_TCP_Mode SLIP_(v1.1) Enter Enter")}));
    EXPECT_TRUE(h.logContains("[OSC3P] OSC ThirdParty: Sent /eos/user/993/cmd [OSC_TCP_Mode SLIP_(v1.1) Enter Enter]"));

    h.thirdParty->disconnect();
    h.logged.clear();
    // The setting is still off from the last row, yet the reason given is the connection, so that
    // check comes before the setting.
    h.thirdParty->autoConfigureEosRTSPIfNeeded(false);
    EXPECT_TRUE(h.logContains("Skipping RTSP auto-config because third-party OSC is disconnected"));
}

TEST_F(ThirdPartyLinkTest, ActiveStreamFlag) {
    h.build(false, true);
    connectThirdParty();
    EXPECT_TRUE(h.thirdParty->hasActiveStream());  // the version reply just arrived
    // The flag depends on how recent the last message is: 2.1 s of silence is enough to clear it
    // while the link stays connected.
    h.advance(2.1);
    EXPECT_FALSE(h.thirdParty->hasActiveStream());
    console.send({"/eos/out/active/cue/1/2", {}});
    ASSERT_TRUE(h.waitFor([&] { return h.thirdParty->hasActiveStream(); }));
    h.thirdParty->disconnect();
    // The cue message has only just arrived, so it is the disconnect that clears the flag, not its
    // age.
    EXPECT_FALSE(h.thirdParty->hasActiveStream());
    EXPECT_TRUE(h.logContains("[OSC3P] OSC ThirdParty: Disconnected from 127.0.0.1:3037"));
    // Far longer than the retry delays of up to 5 s seen in the next test, so a pending retry
    // would have shown up as a second accept.
    h.advance(20.0);
    EXPECT_EQ(console.acceptedCount(), 1);  // no reconnect after a manual disconnect
}

TEST_F(ThirdPartyLinkTest, AConsoleThatAcceptsAndClosesIsRetriedWithGrowingDelays) {
    // Frees port 3037 for the peer that takes the console's place. The link cannot be pointed at
    // another port, hence the fatal check on the peer's port.
    console.stop();
    SilentPeer peer(eos::kEosDefaultPort);
    ASSERT_EQ(peer.port(), eos::kEosDefaultPort);
    h.build(false, true);
    h.thirdParty->connect(QStringLiteral("127.0.0.1"));
    // 320 steps of 0.05 s make 16 s, just over the 15 s that the six expected gaps add up to.
    for (int step = 0; step < 320; ++step) {
        h.advance(0.05);
        if (peer.closeEveryPendingConnection()) {
            // The link must have noticed the close and scheduled its retry before more time
            // passes, or the measured gap would include the delay in noticing.
            ASSERT_TRUE(h.waitFor([&] { return h.thirdParty->isReconnectPending(); }));
        }
    }
    // A connection that closes at once must not put the delay back to 1 s, although the connect
    // itself succeeded.
    expectGaps(attemptGaps(), {1.0, 1.0, 1.0, 2.0, 5.0, 5.0});
    // Each short-lived connection still announced itself and ran the clock
    // set-up, but no more often than the delays allow.
    EXPECT_GE(h.ntp->setupCount, 1);
    // The gaps put attempts at about 0, 1, 2, 3, 5, 10 and 15 s, seven within the run, so 8 leaves
    // room for one more.
    EXPECT_LE(h.ntp->setupCount, 8);
    EXPECT_LE(peer.acceptedCount(), 8);
}

TEST_F(ThirdPartyLinkTest, KillTheConsoleAndBringItBack) {
    h.build(false, true);
    connectThirdParty();
    console.stop();
    ASSERT_TRUE(h.waitFor([&] { return !h.thirdParty->isConnected(); }));
    EXPECT_EQ(h.status->eosConnectionText(), "No Connection to Eos");
    h.advance(14.0);
    // The first gap is skipped because it includes the time the link was connected. Three more
    // gaps need four retries, and at 3 s apart these fit into the 14 s.
    expectGaps(attemptGaps(1), {3.0, 3.0, 3.0});
    EXPECT_FALSE(LinkHarness::timesOf(h.printed, "OSC ThirdParty: Disconnected from 127.0.0.1:3037 - ").empty());

    ASSERT_TRUE(console.restart());
    // Longer than two 3 s delays, so a retry falls within it wherever the current delay stands.
    h.advance(8.0);
    // The count of 2 includes the first connection: the handshake runs in full again, and so does
    // the clock set-up checked next.
    ASSERT_TRUE(
        h.waitFor([&] { return h.thirdParty->isConnected() && countOf(console, "/eos/sc/tolvek_connected") == 2; }));
    EXPECT_EQ(h.ntp->setupCount, 2);
    EXPECT_TRUE(h.status->isConnected());
}

// --- Both links

TEST_F(ThirdPartyLinkTest, LockSafeguardCountsDownOnceBothLinksAreDown) {
    connectBoth();
    // Locked before the links drop, because releasing this lock is what the countdown ends in.
    h.status->setIsLocalControlLocked(true);
    QList<int> shown;
    QObject::connect(h.primary.get(), &eos::EosConnectionEngine::lockSafeguardSecondsRemainingChanged, h.primary.get(),
                     [&](int seconds) { shown.append(seconds); });

    primaryConsole.stop();
    ASSERT_TRUE(h.waitFor([&] { return !h.primary->isConnected(); }));
    EXPECT_FALSE(h.primary->isLockSafeguardRunning());  // the second link still shows the console

    console.stop();
    ASSERT_TRUE(h.waitFor([&] { return !h.thirdParty->isConnected(); }));
    // The second link's drop starts the countdown on the primary link.
    EXPECT_EQ(h.primary->lockSafeguardSecondsRemaining(), 20);
    // There is one countdown and it lives on the primary link, even when the drop of the second
    // link starts it.
    EXPECT_EQ(h.thirdParty->lockSafeguardSecondsRemaining(), 0);
    h.advance(1.0);
    EXPECT_EQ(h.primary->lockSafeguardSecondsRemaining(), 19);
    // 19.5 s have now passed: 1 second is still shown and the lock holds. One more second passes
    // the 20 s mark and releases it.
    h.advance(18.5);
    EXPECT_EQ(h.primary->lockSafeguardSecondsRemaining(), 1);
    EXPECT_TRUE(h.status->isLocalControlLocked());
    h.advance(1.0);
    EXPECT_EQ(h.primary->lockSafeguardSecondsRemaining(), 0);
    EXPECT_FALSE(h.status->isLocalControlLocked());
    EXPECT_TRUE(h.logContains("[OSC] Lock safeguard timer expired - local control unlocked"));
    QList<int> expected;
    // The signal must report 21 values, from 20 down to 0, with no repeat and no gap.
    for (int s = 20; s >= 0; --s) expected.append(s);
    EXPECT_EQ(shown, expected);
}

TEST_F(ThirdPartyLinkTest, AReturningLinkCancelsTheCountdown) {
    connectBoth();
    h.status->setIsLocalControlLocked(true);
    // The links go down in the opposite order to the previous test, so here the primary's own drop
    // starts the countdown.
    console.stop();
    ASSERT_TRUE(h.waitFor([&] { return !h.thirdParty->isConnected(); }));
    h.primary->forceReconnect(QStringLiteral("liveness timeout"));  // the primary is forced down
    // With its console gone the forced-down primary cannot reconnect, so the countdown keeps
    // running.
    primaryConsole.stop();
    h.settle();
    EXPECT_EQ(h.primary->lockSafeguardSecondsRemaining(), 20);
    h.advance(11.0);
    EXPECT_EQ(h.primary->lockSafeguardSecondsRemaining(), 9);
    ASSERT_TRUE(primaryConsole.restart());
    // At most about 17 of the 20 seconds are used when the link is back, so it returns before the
    // countdown expires.
    h.advance(6.0);
    ASSERT_TRUE(h.waitFor([&] { return h.primary->isConnected(); }));
    EXPECT_EQ(h.primary->lockSafeguardSecondsRemaining(), 0);
    EXPECT_FALSE(h.primary->isLockSafeguardRunning());
    // Goes past the moment the first countdown would have ended. The lock still holding shows that
    // the countdown was cancelled, not merely reported as 0.
    h.advance(10.0);
    EXPECT_TRUE(h.status->isLocalControlLocked());
}

TEST_F(ThirdPartyLinkTest, LockSafeguardWithoutACustomPortDependsOnTheSecondLink) {
    // No custom port: the primary link never connects, so the lock depends on
    // the second link alone.
    h.build();
    h.primary->setupClient();
    h.primary->connect();
    connectThirdParty();
    h.status->setIsLocalControlLocked(true);
    console.stop();
    ASSERT_TRUE(h.waitFor([&] { return !h.thirdParty->isConnected(); }));
    // The countdown runs on the primary link's object although that link has not been connected in
    // this test.
    EXPECT_EQ(h.primary->lockSafeguardSecondsRemaining(), 20);
    h.advance(5.0);
    EXPECT_EQ(h.primary->lockSafeguardSecondsRemaining(), 15);
    ASSERT_TRUE(console.restart());
    h.advance(5.0);
    ASSERT_TRUE(h.waitFor([&] { return h.thirdParty->isConnected(); }));
    EXPECT_EQ(h.primary->lockSafeguardSecondsRemaining(), 0);
    // 25 s after the drop, beyond the 20 s, the lock is still on because the second link came back
    // after about 10.
    h.advance(15.0);
    EXPECT_TRUE(h.status->isLocalControlLocked());
}

TEST_F(ThirdPartyLinkTest, StatusTextsFollowBothLinks) {
    connectBoth();
    h.status->setEosShowFileName(QStringLiteral("Show"));
    primaryConsole.stop();
    ASSERT_TRUE(h.waitFor([&] { return !h.primary->isConnected(); }));
    // One link is enough to keep the status connected and the show file name in place; both are
    // cleared below once the second link drops as well.
    EXPECT_TRUE(h.status->isConnected());
    EXPECT_EQ(h.status->eosShowFileName(), "Show");

    console.stop();
    ASSERT_TRUE(h.waitFor([&] { return !h.thirdParty->isConnected(); }));
    EXPECT_FALSE(h.status->isConnected());
    EXPECT_EQ(h.status->eosConnectionText(), "No Connection to Eos");
    EXPECT_EQ(h.status->eosShowFileName(), "");
}

TEST_F(ThirdPartyLinkTest, StatusTextsStayWhenTheSourceIsQLab) {
    connectBoth();
    // Changed after both links are up, so the two drops happen while the status belongs to the
    // other source and must leave it alone.
    h.settings->setLxConsoleType(LXConsoleType::qlab);
    h.status->setEosShowFileName(QStringLiteral("Show"));
    primaryConsole.stop();
    console.stop();
    ASSERT_TRUE(h.waitFor([&] { return !h.primary->isConnected() && !h.thirdParty->isConnected(); }));
    EXPECT_TRUE(h.status->isConnected());
    EXPECT_EQ(h.status->eosShowFileName(), "Show");
}

TEST_F(ThirdPartyLinkTest, TheSecondLinksStreamGatesThePrimarysFeedback) {
    connectBoth();
    primaryConsole.send({"/eos/out/active/cue/1/2", {}});
    console.send({"/eos/out/active/cue/1/2", {}});
    // The two sockets may deliver in either order. The second link is already active from its
    // version reply, so the flags do not hang on which copy comes first.
    ASSERT_TRUE(h.waitFor([&] { return h.dispatchedCount("/eos/out/active/cue/1/2") == 2; }));
    for (const DispatchedMessage& entry : h.dispatched) {
        if (entry.message.address != QLatin1String("/eos/out/active/cue/1/2")) continue;
        // Either link: the primary's flag is set while the second link is active.
        EXPECT_TRUE(entry.ignoresEosFeedback);
    }
    // Lets the second link go quiet while it stays connected. The log line below shows both
    // states: connected, but not active, so the primary's feedback is let through.
    h.advance(2.1);
    primaryConsole.send({"/eos/out/active/cue/1/3", {}});
    ASSERT_TRUE(h.waitFor([&] { return h.dispatchedCount("/eos/out/active/cue/1/3") == 1; }));
    EXPECT_EQ(h.dispatched.back().source, commands::OSCMessageSource::primaryLink);
    EXPECT_FALSE(h.dispatched.back().ignoresEosFeedback);
    EXPECT_TRUE(h.logContains("[OSC] OSC Rx: /eos/out/active/cue/1/3 [] | peerConnected=true peerActive=false"));
}

// The primary link asked for a cue's parameters while the second link was
// quiet; the fire's copy on the second link then made it active. The reply
// to the primary's own request still reaches the dispatcher ungated; the
// primary's copies of the feedback do not. The cue still waiting for its
// parameters is asked about again until they arrive.
TEST_F(ThirdPartyLinkTest, TheReplyToTheLinksOwnRequestPassesTheGate) {
    connectBoth();
    // The version reply from connecting still counts as activity, so it has to age before the
    // request is made.
    h.advance(2.1);
    ASSERT_FALSE(h.thirdParty->hasActiveStream());
    CueListCurrentCueState waiting;
    waiting.cueListNumber = QStringLiteral("1");
    waiting.cueNumber = QStringLiteral("7");
    // The current cue has its numbers but no parameters, which is what makes the link ask for it
    // again.
    h.status->setCurrentCueStatesByList({{QStringLiteral("1"), waiting}});
    const QString replyAddress = QStringLiteral("/eos/out/get/cue/1/7/0/list/0/31");
    primaryConsole.setReply(QStringLiteral("/eos/get/cue/1/7"), [&](const osc::OscMessage&) {
        return QList<osc::OscMessage>{{replyAddress, {osc::OscArgument(QStringLiteral("Dawn"))}}};
    });
    // Holding the reply fixes the order: the request goes out while the second link is quiet, and
    // the answer comes once it is active.
    primaryConsole.holdReplies(true);
    h.primary->requestCue(QStringLiteral("1"), QStringLiteral("7"));
    console.send({"/eos/out/cuelist/8001/1", {}});
    ASSERT_TRUE(h.waitFor([&] { return h.thirdParty->hasActiveStream(); }));

    // Held back past the first wait: the cue is asked about again.
    ASSERT_TRUE(h.waitFor([&] { return primaryConsole.heldReplyCount() == 1; }));
    // Together with the time already passed, this goes beyond the 0.1 s wait and brings a second
    // request, hence a second held reply.
    h.advance(0.15);
    ASSERT_TRUE(h.waitFor([&] { return primaryConsole.heldReplyCount() == 2; }));
    EXPECT_TRUE(h.logContains("[OSC] OSC: No reply to /eos/get/cue/1/7 after 0.1 s, asking again"));
    // One of the two held replies is let go, and the check below expects exactly one to be
    // dispatched.
    ASSERT_TRUE(primaryConsole.releaseHeldReply());
    primaryConsole.holdReplies(false);
    primaryConsole.send({"/eos/out/cuelist/8001/1", {}});
    primaryConsole.send({"/eos/out/get/cue/1/8/0/list/0/31", {}});  // a cue it never asked about
    // This was the last message sent on the primary connection. TCP keeps the order, so the reply
    // and the fire before it have been dispatched too.
    ASSERT_TRUE(h.waitFor([&] { return h.dispatchedCount("/eos/out/get/cue/1/8/0/list/0/31") == 1; }));
    // If the second link had gone quiet by now, the gated flags expected below would prove
    // nothing.
    ASSERT_TRUE(h.thirdParty->hasActiveStream());

    std::map<QString, std::vector<bool>> gated;
    for (const DispatchedMessage& entry : h.dispatched) {
        // The fire's address came in on both links; only the primary's copies are under test.
        if (entry.source == commands::OSCMessageSource::primaryLink)
            gated[entry.message.address].push_back(entry.ignoresEosFeedback);
    }
    EXPECT_EQ(gated[replyAddress], std::vector<bool>{false});
    EXPECT_EQ(gated["/eos/out/cuelist/8001/1"], std::vector<bool>{true});
    EXPECT_EQ(gated["/eos/out/get/cue/1/8/0/list/0/31"], std::vector<bool>{true});
    EXPECT_EQ(h.primary->unansweredCueRequestCount(), 0);
    // Ten times the 0.1 s wait and still two requests: the reply has ended the asking.
    h.advance(1.0);
    EXPECT_EQ(countOf(primaryConsole, "/eos/get/cue/1/7"), 2);

    // A cue asked about on a link that then went down is not asked again.
    primaryConsole.clearReplies();
    h.primary->requestCue(QStringLiteral("1"), QStringLiteral("7"));
    ASSERT_TRUE(h.waitFor([&] { return countOf(primaryConsole, "/eos/get/cue/1/7") == 3; }));
    EXPECT_EQ(h.primary->unansweredCueRequestCount(), 1);
    // The drop itself forgets the open request, so the time that follows must not bring a fourth
    // one.
    h.primary->forceReconnect(QStringLiteral("liveness timeout"));
    EXPECT_EQ(h.primary->unansweredCueRequestCount(), 0);
    h.advance(1.0);
    EXPECT_EQ(countOf(primaryConsole, "/eos/get/cue/1/7"), 3);
}

TEST_F(ThirdPartyLinkTest, DiscoveryAndLockEventsWhileBothLinksAreUp) {
    connectBoth();
    // The primary connected second: it left the cue-list count to the second link.
    EXPECT_EQ(countOf(primaryConsole, "/eos/get/cuelist/count"), 0);
    EXPECT_EQ(countOf(console, "/eos/get/cuelist/count"), 1);

    // The lock change of a command on the primary link goes out on the second.
    h.primary->localControlLockChanged(true);
    // The locked message is the second of the pair, so the lock event has already been sent when
    // it arrives.
    ASSERT_TRUE(h.waitFor([&] { return countOf(console, "/eos/sc/tolvek_locked") == 1; }));
    EXPECT_EQ(countOf(primaryConsole, "/eos/sc/tolvek_lock"), 0);

    // With all lists followed and 8 known, the second link binds only 6.
    QList<EosCueListOption> lists;
    for (int n = 1; n <= 8; ++n) lists.append({n, QStringLiteral("L%1").arg(n), n - 1, std::nullopt});
    h.settings->updateDiscoveredCueLists(lists);
    // Matches the eight lists above, so the known lists and the expected count agree.
    h.settings->setExpectedDiscoveredCueListCount(8);
    h.settings->setEosCueList(0);
    // Runs the handshake again on links that are already open, so the new list settings take
    // effect without reconnecting.
    h.thirdParty->performHandshake(false);
    h.primary->performHandshake(false);
    // List n is bound to 8000 + n: the primary goes up to list 8 at 8008, the second link stops at
    // list 6 at 8006.
    ASSERT_TRUE(h.waitFor([&] { return countOf(primaryConsole, "/eos/user/993/cuelist/8008/config/8/0/0") == 1; }));
    ASSERT_TRUE(h.waitFor([&] { return countOf(console, "/eos/user/993/cuelist/8006/config/6/0/0") == 1; }));
    // Gives a binding for list 7 time to arrive before its absence is checked.
    h.settle();
    EXPECT_EQ(countOf(console, "/eos/user/993/cuelist/8007/config/7/0/0"), 0);
    // Once from connecting and once from the repeated handshake.
    EXPECT_EQ(countOf(primaryConsole, "/eos/cuelist/8000/config/0/0/0"), 2);
}

}  // namespace
}  // namespace tolvek::test
