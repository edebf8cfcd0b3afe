// The QLab conversation against a fake QLab host over loopback UDP, on a
// manual clock: joining, the status and its faults, the heartbeat, and
// cues starting, pausing and stopping through to the markers and cue list 1.

#include "QLabLinkHarness.h"
#include "platform/osc/OscCodec.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

namespace tolvek::qlab::test {
namespace {

using tolvek::test::FakeQLabWorkspace;

// Lists addresses in order of arrival, so a test can check the sequence of the handshake.
QStringList addressesReceived(const FakeQLabWorkspace& qlab) {
    QStringList addresses;
    for (const auto& r : qlab.received()) addresses.append(r.message.address);
    return addresses;
}

TEST(QLabLink, JoinsTheWorkspaceWithThePasscode) {
    LinkHarness h(QStringLiteral("1234"));
    // The fake expects 1234; the surrounding blanks and line break must be gone before the
    // passcode is sent.
    h.startJoined(QStringLiteral(" 1234\n"));
    const QStringList sent = addressesReceived(h.qlab);
    // Polls may already have followed the handshake, so only the first five messages are compared.
    // The indexes 2, 3 and 4 below rely on that order.
    ASSERT_GE(sent.size(), 5);
    EXPECT_EQ(sent.mid(0, 5),
              (QStringList{"/version", "/workspaces", "/forgetMeNot", "/workspace/W1/connect", "/updates"}));
    const auto& connect = h.qlab.received().at(3).message;
    EXPECT_EQ(connect.arguments.front().asString(), QString("1234"));
    EXPECT_EQ(h.qlab.received().at(2).message.arguments.front().asBool(), true);
    EXPECT_EQ(h.qlab.received().at(4).message.arguments.front().asInt32(), 1);
    EXPECT_TRUE(h.manager->isConnected());
    EXPECT_EQ(h.manager->statusText(), "Connected to QLab Workspace: Main");
    EXPECT_EQ(h.linesContaining("QLab: Found workspace: Main (v5.4.1, id: W1)"), 1);
    EXPECT_EQ(h.linesContaining("QLab: Connected to workspace W1"), 1);
    // The passcode must not appear in any printed line.
    for (const QString& line : h.lines) EXPECT_FALSE(line.contains("1234")) << line.toStdString();
}

TEST(QLabLink, ARefusedPasscodeNeverReadsConnected) {
    LinkHarness h(QStringLiteral("1234"));
    h.start(QStringLiteral("9999"));
    ASSERT_TRUE(h.waitFor([&] { return h.linesContaining("QLab: Connection rejected — bad passcode") == 1; }));
    h.run(2.0);  // more replies (polls, nothing else) arrive; the status stays refused
    EXPECT_FALSE(h.manager->isConnected());
    EXPECT_EQ(h.manager->statusText(), kPasscodeRejectedText);
    // The link asks for updates only after a successful join, so a refused one leaves the fake
    // without a subscriber.
    EXPECT_EQ(h.qlab.receivedCount("/updates"), 0);
    EXPECT_EQ(h.qlab.subscriberCount(), 0);
}

TEST(QLabLink, TheStatusNamesTheWorkspaceOnceOneIsOpen) {
    LinkHarness h;
    // Copies the harness workspace, so that the second fake can later open the very same one.
    const FakeQLabWorkspace::Workspace main = h.qlab.workspace();
    // A host without an open workspace: heard, but not connected.
    FakeQLabWorkspace empty;
    ASSERT_TRUE(empty.listen());
    // Set before the link starts, so both sides of the count in settle refer to this fake from the
    // first datagram on.
    h.peer = &empty;
    h.manager->updateConnection("127.0.0.1", empty.port(), "");
    h.manager->start();
    ASSERT_TRUE(h.waitFor([&] { return empty.receivedCount("/workspaces") == 1; }));
    h.run(1.0);
    EXPECT_FALSE(h.manager->isConnected());
    EXPECT_EQ(h.manager->statusText(), kNoOpenWorkspaceText);
    // A workspace opens; the next thump's join finds it.
    empty.addWorkspace(main);
    // The clock stands at 1 s, so these 10 s take it past the thump at 10 s, whose join asks for
    // the workspaces again.
    h.run(10.0);
    ASSERT_TRUE(h.waitFor([&] { return h.manager->isJoined(); }));
    h.scheduler.advance(0.5);
    EXPECT_TRUE(h.manager->isConnected());
    EXPECT_EQ(h.manager->statusText(), "Connected to QLab Workspace: Main");
}

TEST(QLabLink, SilenceShowsNoConnectionAndTheWarningStaysOnTheOverlay) {
    LinkHarness h;
    h.settings->setLxConsoleType(LXConsoleType::qlab);
    h.qlab.setSilent(true);
    h.start({});
    // The status is debounced: after 0.1 s it still shows the initial text, and by 0.6 s the
    // missing answer has become the no-connection warning.
    h.scheduler.advance(0.1);
    EXPECT_EQ(h.manager->statusText(), kNotConnectedText);
    h.scheduler.advance(0.5);
    EXPECT_EQ(h.manager->statusText(), kNoConnectionText);
    EXPECT_EQ(h.status.eosConnectionText(), kNoConnectionText);
    EXPECT_EQ(h.status.eosCueTextColor(), OSCStatus::notConnectedRed());
    // Every publication (here the lighting-source refresh) keeps the warning.
    for (int i = 0; i < 3; ++i) {
        h.manager->refreshConnectionStatus();
        h.run(5.0);
        EXPECT_EQ(h.status.eosConnectionText(), kNoConnectionText);
        EXPECT_EQ(h.status.eosCueTextColor(), OSCStatus::notConnectedRed());
    }
}

TEST(QLabLink, FifteenSecondsOfSilenceStillCountAsConnected) {
    LinkHarness h;
    h.startJoined();
    h.qlab.setSilent(true);
    // The last message (the connect reply) came before the debounce; 14.9 s
    // of ticks later the link is still connected.
    h.run(14.4);
    EXPECT_TRUE(h.manager->isConnected());
    // Brings the silence to about 16.4 s, beyond the 15 s limit and with room for the status text
    // to follow.
    h.run(1.5);
    EXPECT_FALSE(h.manager->isConnected());
    EXPECT_EQ(h.manager->statusText(), kNoConnectionText);
}

TEST(QLabLink, APortWithoutAReplyPortIsRefused) {
    LinkHarness h;
    // QLab's replies come in on the port above the configured one. 65535 is the highest UDP port,
    // so there is none to listen on.
    h.manager->updateConnection("127.0.0.1", 65535, "");
    h.manager->start();
    h.scheduler.advance(0.5);
    EXPECT_FALSE(h.manager->isListening());
    EXPECT_EQ(h.manager->statusText(), noReplyPortText(65535));
    EXPECT_EQ(h.linesContaining("port 65535 leaves no port above it"), 1);
}

TEST(QLabLink, PasscodesAreKeptNormalisedAndCompareNormalised) {
    struct Row {
        QString given, kept;
    };
    // Surrounding white space is removed, and what remains must be exactly four digits; anything
    // else is kept as an empty passcode. The last row shows that Arabic-Indic digits count as
    // digits and are not converted.
    const Row rows[] = {{" 1234\n", "1234"},
                        {"12a4", ""},
                        {"123", ""},
                        {"12345", ""},
                        {QString::fromUtf8("\u0661\u0662\u0663\u0664"), QString::fromUtf8("\u0661\u0662\u0663\u0664")}};
    for (const Row& row : rows) EXPECT_EQ(QLabManager::normalizedPasscode(row.given), row.kept);

    LinkHarness h;
    h.start(" 1234\n");
    EXPECT_EQ(h.manager->connectPasscode(), "1234");
    // Both spellings normalise to the passcode already in use, so the link must not restart. A
    // restart would show as a Stopped line, which is what the counts here look for.
    h.manager->updateConnection("127.0.0.1", h.qlab.port(), "1234 ");
    h.manager->updateConnection("127.0.0.1", h.qlab.port(), " 1234\n");
    EXPECT_EQ(h.linesContaining("QLab: Stopped"), 0);
    h.manager->updateConnection("127.0.0.1", h.qlab.port(), "12");  // kept as "": a change
    EXPECT_EQ(h.linesContaining("QLab: Stopped"), 1);
    h.manager->updateConnection("127.0.0.1", h.qlab.port(), "1");  // kept as "" again
    EXPECT_EQ(h.linesContaining("QLab: Stopped"), 1);
}

TEST(QLabLink, AListenerThatFailedIsRetried) {
    LinkHarness h;
    QUdpSocket holder;
    // Takes the link's reply port without sharing it, so that the link's own bind fails.
    ASSERT_TRUE(holder.bind(QHostAddress::Any, h.qlab.port() + 1, QAbstractSocket::DontShareAddress));
    h.start({});
    h.scheduler.advance(0.5);
    EXPECT_FALSE(h.manager->isListening());
    EXPECT_TRUE(h.manager->statusText().startsWith(
        QStringLiteral("Cannot Listen for QLab on UDP Port %1: ").arg(h.qlab.port() + 1)));
    EXPECT_EQ(h.linesContaining("QLab: Failed to start UDP server on port"), 1);
    h.scheduler.advance(5.0);  // still in use: tried again, printed once
    EXPECT_EQ(h.linesContaining("QLab: Failed to start UDP server on port"), 1);
    holder.close();
    // No new start is needed: once the port is free, a retry within 5 s opens the listener and the
    // join follows.
    h.scheduler.advance(5.0);
    EXPECT_TRUE(h.manager->isListening());
    ASSERT_TRUE(h.waitFor([&] { return h.manager->isJoined(); }));
}

TEST(QLabLink, TheFirstThumpGoesOnTick100) {
    LinkHarness h;
    h.startJoined();
    // 0.5 + 9.4 s is 9.9 s, or 99 ticks of 0.1 s; the next step is tick 100.
    h.run(9.4);  // 0.5 s already passed in startJoined
    EXPECT_EQ(h.qlab.receivedCount("/thump"), 0);
    h.run(0.1);
    ASSERT_TRUE(h.waitFor([&] { return h.qlab.receivedCount("/thump") == 1; }));
}

// With nothing heard from QLab and no cue tracked, no tick runs between the
// thumps; the thumps and their joins keep their ticks, a message from QLab
// wakes the beat on its old phase with the slept ticks counted, the join
// connects once QLab answers, and a silence long enough sends it back to
// sleep.
TEST(QLabLink, WhileQLabIsSilentOnlyTheThumpsTick) {
    LinkHarness h;
    h.qlab.setSilent(true);
    h.start({});
    h.run(0.1);
    EXPECT_EQ(h.manager->tickCount(), 1);
    // The clock reaches 9.9 s. A beat that ran all the time would have counted 99 ticks by now.
    h.run(9.8);
    EXPECT_EQ(h.manager->tickCount(), 1) << "ticks ran with nothing to poll";
    h.run(0.1);  // 10 s: the thump's tick
    // The count jumps from 1 to 100 because the slept ticks are added when the beat wakes, so tick
    // numbers still match the clock.
    EXPECT_EQ(h.manager->tickCount(), 100);
    // The second workspaces request belongs to the join sent with the thump; the first came from
    // start.
    ASSERT_TRUE(h.waitFor(
        [&] { return h.qlab.receivedCount("/thump") == 1 && h.qlab.receivedCount("/workspaces") == 2; }));

    // A message from the QLab host 3.05 s after the thump.
    h.scheduler.advance(3.05);
    EXPECT_EQ(h.manager->tickCount(), 100);
    QUdpSocket sender;
    const auto datagram = osc::encodeMessage(osc::OscMessage{QStringLiteral("/reply/version"), {}});
    ASSERT_TRUE(datagram);
    const quint64 heard = h.manager->traffic().received;
    // Sent from a separate socket to the link's reply port. The fake stays silent and does not
    // count this message, so the link's received count ends up above the fake's sent count.
    sender.writeDatagram(*datagram, QHostAddress::LocalHost, h.qlab.port() + 1);
    ASSERT_TRUE(h.waitFor([&] { return h.manager->traffic().received > heard; }));
    // At 13.05 s, 130 whole ticks have passed, 30 of them asleep. The next one falls at 13.10 s on
    // the old phase and not 0.1 s after the message.
    EXPECT_EQ(h.manager->tickCount(), 130);
    h.scheduler.advance(0.05);
    EXPECT_EQ(h.manager->tickCount(), 131);
    h.scheduler.advance(0.1);
    EXPECT_EQ(h.manager->tickCount(), 132);

    // QLab answers again: the next thump's join connects.
    h.qlab.setSilent(false);
    // 13.2 + 6.8 s is 20 s, tick 200, when the next thump and its join are due.
    h.run(6.8);  // 20 s
    ASSERT_TRUE(h.waitFor([&] { return h.manager->isJoined(); }));
    h.run(0.5);
    EXPECT_TRUE(h.manager->isConnected());

    // Silent again: disconnected after the silence limit, then asleep.
    h.qlab.setSilent(true);
    h.run(16.5);  // 37 s
    EXPECT_FALSE(h.manager->isConnected());
    const int64_t ticks = h.manager->tickCount();
    // Ends at 39.5 s, short of the thump at 40 s, so a sleeping beat must not have counted a
    // single tick.
    h.run(2.5);
    EXPECT_EQ(h.manager->tickCount(), ticks) << "ticks ran after the link went silent";
}

TEST(QLabLink, ACueRunsPausesAndStops) {
    LinkHarness h;
    h.startJoined();
    // Starts 4 s into a 10 s cue, hence the 0.4 expected of the marker.
    h.qlab.startCue("A", 4);
    ASSERT_TRUE(h.waitFor([&] { return h.tracked("A"); }));
    ASSERT_EQ(h.viewModel.markers.size(), 1);
    EXPECT_EQ(h.viewModel.markers[0].label, "Thunder");
    EXPECT_DOUBLE_EQ(h.viewModel.markers[0].percentComplete, 0.4);
    // Read before the clock moves again, so the last message the fake received is still the
    // request for the cue's values.
    const auto keys = h.qlab.received().last().message;
    EXPECT_EQ(keys.address, "/cue_id/A/valuesForKeys");
    // The length stands for the whole key list; adding or dropping a key changes it.
    EXPECT_EQ(keys.arguments.front().asString()->size(), 223);

    // The elapsed polls keep the running cue's time.
    h.qlab.setElapsed("A", 6);
    h.run(0.3);
    ASSERT_TRUE(h.waitFor([&] { return h.manager->cueTracker().trackedCues()["A"].actionElapsed == 6; }));
    h.run(3.0);
    EXPECT_TRUE(h.tracked("A"));  // the polls keep it from going stale

    h.qlab.pauseCue("A");
    ASSERT_TRUE(h.waitFor([&] { return !h.viewModel.markers.isEmpty() && h.viewModel.markers[0].isPaused; }));
    h.qlab.stopCue("A");
    // A stopped cue is not dropped at once: it is first marked with its stop time and stays
    // tracked. After a further 2.6 s both the cue and its marker are gone.
    ASSERT_TRUE(h.waitFor([&] { return h.manager->cueTracker().trackedCues()["A"].stoppedAt.has_value(); }));
    h.run(2.6);
    EXPECT_FALSE(h.tracked("A"));
    EXPECT_TRUE(h.viewModel.markers.isEmpty());
}

TEST(QLabLink, GroupsListTheirChildrenAndMemoCuesShowBriefly) {
    LinkHarness h;
    h.startJoined();
    h.qlab.startCue("G");
    // Waits until both children are known, because the marker of G1 takes its parent number from
    // this map.
    ASSERT_TRUE(h.waitFor([&] { return h.manager->cueTracker().parentNumberByChildCueID().size() == 2; }));
    EXPECT_EQ(h.qlab.receivedCount("/cue_id/G/children"), 1);
    h.qlab.startCue("G1");
    ASSERT_TRUE(h.waitFor([&] { return h.viewModel.markers.size() == 2; }));
    EXPECT_EQ(h.viewModel.markers[1].parentNumber, QString("7"));

    // One update for a memo cue only leaves it pending; the second confirms it, and then it is
    // tracked. Waiting in between makes sure the two updates are handled separately.
    h.qlab.sendCueUpdate("M");
    ASSERT_TRUE(h.waitFor([&] { return h.manager->cueTracker().hasPendingConfirmation("M"); }));
    h.qlab.sendCueUpdate("M");
    ASSERT_TRUE(h.waitFor([&] { return h.tracked("M"); }));
}

TEST(QLabLink, LightCuesDriveCueListOneWhileQLabIsTheSource) {
    LinkHarness h;
    h.settings->setLxConsoleType(LXConsoleType::qlab);
    h.startJoined();
    EXPECT_EQ(h.status.eosConnectionText(), "");
    h.qlab.startCue("L", 1);
    ASSERT_TRUE(h.waitFor([&] { return h.status.currentCueStatesByList().contains("1"); }));
    EXPECT_TRUE(h.viewModel.markers.isEmpty());  // light cues are no markers
    EXPECT_EQ(h.status.eosCueNumber(), "5");
    // 1 s into a 5 s cue leaves 4.0 s and makes 20 percent.
    EXPECT_EQ(h.status.eosCueTextRemainder(), "Wash 4.0s 20%");
    EXPECT_EQ(h.status.eosConnectionText(), "");
    EXPECT_EQ(h.status.eosCueTextColor(), OSCStatus::white());
    h.qlab.stopCue("L");
    ASSERT_TRUE(h.waitFor([&] { return h.status.eosCueTextRemainder() == "Wash"; }));

    h.settings->setLxConsoleType(LXConsoleType::eos);
    // The refresh publishes the status under the new console type, and that takes the QLab cue out
    // of list 1.
    h.manager->refreshConnectionStatus();
    EXPECT_FALSE(h.status.currentCueStatesByList().contains("1"));
}

TEST(QLabLink, ADashboardUpdatePollsOnce) {
    LinkHarness h;
    h.startJoined();
    // Joining may already have polled, so the test counts from here. The manual clock stands still
    // while waiting, so no heartbeat can add a poll of its own and the count must rise by exactly
    // one.
    const int before = h.qlab.receivedCount("/cue_id/active/actionElapsed");
    h.qlab.sendDashboardUpdate();
    ASSERT_TRUE(h.waitFor([&] { return h.qlab.receivedCount("/cue_id/active/actionElapsed") == before + 1; }));
}

TEST(QLabLink, ARealDenialShowsAccessDenied) {
    LinkHarness h;
    h.qlab.workspace().viewPermission = false;
    h.start({});
    ASSERT_TRUE(h.waitFor([&] { return h.linesContaining("QLab: Access denied") == 1; }));
    // The line is printed as soon as the denial arrives, but the status text has to wait for the
    // debounce.
    h.scheduler.advance(0.5);
    EXPECT_EQ(h.manager->statusText(), kAccessDeniedText);
}

TEST(QLabLink, WorkspaceListsFromOtherSendersPlantNoCard) {
    LinkHarness h;
    FakeQLabWorkspace configured;
    ASSERT_TRUE(configured.listen(0, "127.0.0.2"));
    configured.addWorkspace({.uniqueID = "W9", .displayName = "Stage"});
    h.peer = &configured;
    h.manager->updateConnection("127.0.0.2", configured.port(), "1234");
    h.manager->start();
    ASSERT_TRUE(h.waitFor([&] { return h.manager->isJoined(); }));
    ASSERT_TRUE(h.waitFor([&] { return h.discovery->discoveredEndpointCards().size() == 1; }));
    EXPECT_EQ(h.discovery->discoveredEndpointCards()[0].hostIP, "127.0.0.2");

    // Another machine sends a workspace list to the link's port.
    osc::OscUdpSocket rogue;
    ASSERT_TRUE(rogue.bind(QHostAddress("127.0.0.3"), 0));
    // A well-formed list with an ok status, so its content gives no reason to drop it and the
    // sender's address has to decide.
    const QString list = R"({"status":"ok","data":[{"uniqueID":"EVIL","displayName":"Pick me","port":53000}]})";
    ASSERT_TRUE(rogue.sendTo("127.0.0.1", configured.port() + 1,
                             osc::OscPacket(osc::OscMessage{"/reply/workspaces", {osc::OscArgument(list)}})));
    int received = 0;
    QObject::connect(&rogue, &osc::OscUdpSocket::messageReceived, [&] { ++received; });
    h.run(1.0);
    EXPECT_EQ(h.discovery->discoveredEndpointCards().size(), 1);
    EXPECT_EQ(h.manager->workspaceID(), QString("W9"));
    // The link must not answer the other sender either: any message back to its socket would be
    // counted here.
    EXPECT_EQ(received, 0);
}

}  // namespace
}  // namespace tolvek::qlab::test
