/*
 * Builds a complete QLab link around a fake host on loopback and drives it on a manual clock. The
 * constructor wires settings, discovery and manager together and fills the fake with one workspace
 * and its cues; start or startJoined then opens the conversation. Network traffic runs in real
 * time while the clock moves only when told, so run advances one heartbeat at a time and settle
 * waits for the datagrams of each step. That wait compares the traffic counters of the manager
 * with those of the current peer, so peer must point to the host the link really talks to.
 */
#include "QLabLinkHarness.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <iostream>

namespace tolvek::qlab::test {

using tolvek::test::FakeQLabWorkspace;

LinkHarness::LinkHarness(const QString& passcode) {
    settings = std::make_unique<OSCSettings>(file.store(), secrets, nullptr);
    const auto print = [this](const QString& line) { lines.append(line); };
    discovery = std::make_unique<QLabDiscoveryManager>(QLabDiscoveryManager::Environment{&scheduler, print, 0});
    // The manager takes a plain pointer to the discovery, which therefore has to exist first and
    // live longer.
    manager = std::make_unique<QLabManager>(QLabManager::Environment{&scheduler, print, discovery.get()});
    manager->setCameraViewModel(&viewModel);
    manager->setOscStatus(&status);
    manager->setOscSettings(settings.get());
    // ASSERT_TRUE returns from its function and cannot be used in a constructor, so a failed
    // listen is recorded and the set-up goes on.
    EXPECT_TRUE(qlab.listen());
    qlab.addWorkspace({.uniqueID = "W1", .displayName = "Main", .passcode = passcode});
    qlab.addCue({.uniqueID = "A", .number = "1", .name = "Thunder", .duration = 10});
    qlab.addCue({.uniqueID = "L", .number = "5", .name = "Wash", .type = "Light", .duration = 5});
    qlab.addCue({.uniqueID = "M", .number = "2", .name = "Note", .type = "Memo"});
    qlab.addCue(
        {.uniqueID = "G", .number = "7", .name = "Storm", .type = "Group", .duration = 8, .children = {"G1", "G2"}});
    qlab.addCue({.uniqueID = "G1", .number = "7.1", .name = "Rain", .duration = 8});
    qlab.addCue({.uniqueID = "G2", .number = "7.2", .name = "Wind", .duration = 8});
}

// The manager goes first, while the objects it was given pointers to still exist.
LinkHarness::~LinkHarness() { manager.reset(); }

void LinkHarness::start(const QString& passcode) {
    manager->updateConnection(QStringLiteral("127.0.0.1"), qlab.port(), passcode);
    manager->start();
}

void LinkHarness::startJoined(const QString& passcode) {
    start(passcode);
    EXPECT_TRUE(waitFor([&] { return manager->isJoined() && qlab.subscriberCount() == 1; }));
    // This half second counts towards later timings: a test that needs 10 s on the clock runs only
    // 9.5 s more.
    scheduler.advance(0.5);
}

bool LinkHarness::waitFor(const std::function<bool()>& predicate) {
    return tolvek::test::waitUntil(predicate);
}

void LinkHarness::run(double seconds) {
    // Rounds to the nearest whole step. With a 0.1 s heartbeat, 0.3 / 0.1 comes out just below 3
    // and would be cut to 2 steps without the added half.
    const int steps = static_cast<int>(seconds / QLabManager::kHeartbeatIntervalSeconds + 0.5);
    for (int i = 0; i < steps; ++i) {
        scheduler.advance(QLabManager::kHeartbeatIntervalSeconds);
        settle();
    }
}

void LinkHarness::settle() {
    if (!peer) {
        // With no peer there are no counters to compare, so the event loop simply gets 2 ms.
        tolvek::test::waitUntil([] { return false; }, std::chrono::milliseconds(2));
        return;
    }
    // Every datagram the link sent has reached the peer (or was lost while
    // it was away) and every answer of the peer has been handled.
    const bool settled = tolvek::test::waitUntil(
        [&] {
            const QLabManager::Traffic traffic = manager->traffic();
            if (traffic.pendingSends > 0) return false;
            const auto delivered = quint64(peer->received().size());
            // The loss is recomputed while the peer is away and then kept. With 12 sent and 9
            // delivered it is 3; once the peer is back, a 13th datagram is settled when 10 have
            // been delivered.
            if (peer->isAway()) lost_ = traffic.sent > delivered ? traffic.sent - delivered : 0;
            if (delivered + lost_ < traffic.sent) return false;
            // Not an equality, because the link also counts messages from sockets other than the
            // peer.
            return traffic.received >= quint64(peer->sentCount());
        },
        std::chrono::seconds(2));
    // A timeout is only printed and does not fail the test; the expectations that follow decide.
    if (!settled) {
        // Tells which side stopped hearing the other.
        const QLabManager::Traffic traffic = manager->traffic();
        std::cerr << "settle timed out: link sent " << traffic.sent << " (" << traffic.pendingSends
                  << " queued), peer received " << peer->received().size() << " (lost while away " << lost_
                  << "); peer sent " << peer->sentCount() << ", link received " << traffic.received << "\n";
    }
}

int LinkHarness::linesContaining(const QString& text) const { return lines.filter(text).size(); }

}  // namespace tolvek::qlab::test
