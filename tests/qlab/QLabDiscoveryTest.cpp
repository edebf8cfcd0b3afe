// QLab discovery: host snapshots from DNS-SD events, the workspace query
// answered by a fake QLab host on loopback, the cards, and the hosts a
// workspace list may reach.

#include "qlab/QLabDiscoveryManager.h"
#include "support/FakeQLabWorkspace.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace tolvek::qlab {
namespace {

const QString kType = QStringLiteral("_qlab._tcp.");
const QString kDomain = QStringLiteral("local.");

// Works on a manual clock, so nothing ages until a test advances it. The scheduler and the line
// list are declared before the manager, which holds the scheduler's address and a lambda writing
// to the list; they must be built first and destroyed last.
class Discovery : public ::testing::Test {
protected:
    test::ManualScheduler scheduler;
    QStringList lines;
    QLabDiscoveryManager discovery{{&scheduler, [this](const QString& line) { lines.append(line); }, 0}};

    QString id(const QString& name) { return QLabDiscoveryManager::serviceIdentifier(name, kType, kDomain); }
    // Joins host and workspace name in the order the manager lists the cards, so comparing with a
    // list also checks the sorting.
    QStringList names() const {
        QStringList result;
        for (const auto& card : discovery.discoveredEndpointCards())
            result.append(card.hostName + "/" + card.workspaceName);
        return result;
    }
};

TEST_F(Discovery, AResolvedHostIsAskedForItsWorkspacesAndListsThem) {
    test::FakeQLabWorkspace qlab;
    ASSERT_TRUE(qlab.listen(0, "127.0.0.2"));
    // Added as beta, then Alpha, so the expected order below shows that the cards do not simply
    // follow the order of the reply.
    qlab.addWorkspace({.uniqueID = "B", .displayName = "beta"});
    qlab.addWorkspace({.uniqueID = "A", .displayName = "Alpha"});
    discovery.startReplySocket();
    ASSERT_TRUE(discovery.hasReplySocket());
    discovery.serviceFound("Stage Mac", kType, kDomain, false);
    EXPECT_TRUE(names().isEmpty());  // no address yet: no card
    discovery.serviceResolved(id("Stage Mac"), QString("stage-mac.local."), qlab.port(), {"127.0.0.2"});
    // The host gets a placeholder card as soon as it has an address; the answer later replaces it
    // with one card per workspace.
    EXPECT_EQ(names(), (QStringList{"Stage Mac/Discovering Workspace..."}));
    ASSERT_TRUE(test::waitUntil([&] { return discovery.discoveredEndpointCards().size() == 2; }));
    EXPECT_EQ(names(), (QStringList{"Stage Mac/Alpha", "Stage Mac/beta"}));
    EXPECT_EQ(discovery.discoveredEndpointCards()[0].hostIP, "127.0.0.2");
    EXPECT_EQ(discovery.discoveredEndpointCards()[0].workspaceID, QString("A"));
    EXPECT_FALSE(discovery.isDiscovering());

    discovery.serviceRemoved("Stage Mac", kType, kDomain, false);
    EXPECT_TRUE(names().isEmpty());
    // Losing the last host puts the manager back to discovering, unlike stopDiscovery, which ends
    // it.
    EXPECT_TRUE(discovery.isDiscovering());
}

TEST_F(Discovery, RepliesFromAddressesNoHostHasAreDropped) {
    discovery.serviceFound("Stage Mac", kType, kDomain, false);
    discovery.serviceResolved(id("Stage Mac"), QString("stage-mac.local."), 53000, {"192.0.2.10"});
    // The only host waiting for its first answer: a reply from elsewhere
    // still does not reach it.
    discovery.applyWorkspaceReply({{"EVIL", "Pick me", "", 53000, {}}}, "192.0.2.99");
    EXPECT_EQ(names(), (QStringList{"Stage Mac/Discovering Workspace..."}));
    discovery.applyWorkspaceReply({{"W", "Show", "", 53000, {}}}, "::ffff:192.0.2.10");
    EXPECT_EQ(names(), (QStringList{"Stage Mac/Show"}));
    // An empty list from the right host is still an answer: the card stays and its text changes.
    discovery.applyWorkspaceReply({}, "192.0.2.10");
    EXPECT_EQ(names(), (QStringList{"Stage Mac/No Open Workspace"}));
}

TEST_F(Discovery, HostsReportedByTheConversationAgeOut) {
    discovery.ingestWorkspaces({{"W", "Show", "5", 53000, {}}}, "192.0.2.20", 53000);
    ASSERT_EQ(discovery.discoveredEndpointCards().size(), 1);
    EXPECT_TRUE(discovery.discoveredEndpointCards()[0].hostID.startsWith("connected:"));
    discovery.ingestWorkspaces({{"W", "Show", "5", 53000, {}}}, "127.0.0.1", 53000);
    EXPECT_EQ(discovery.discoveredEndpointCards().size(), 1);  // 127.0.0.1 never gives a card
    // The limit is inclusive: at an age of exactly 15.0 s the host survives a refresh, at 15.1 s
    // it goes. Ageing is checked after a refresh, so each advance is followed by one.
    scheduler.advance(15.0);
    discovery.refreshWorkspaces();
    EXPECT_EQ(discovery.discoveredEndpointCards().size(), 1);
    scheduler.advance(0.1);
    discovery.refreshWorkspaces();
    EXPECT_TRUE(discovery.discoveredEndpointCards().isEmpty());
}

TEST_F(Discovery, AnUnresolvedHostHasNoCardAndStopForgetsEverything) {
    discovery.serviceFound("Zeta", kType, kDomain, true);
    discovery.serviceFound("alpha", kType, kDomain, false);
    discovery.serviceResolved(id("Zeta"), std::nullopt, 53000, {});
    // A missing host name does not matter: alpha has an address and gets its card, while Zeta has
    // neither and gets none.
    discovery.serviceResolved(id("alpha"), std::nullopt, 53000, {"192.0.2.1"});
    discovery.serviceNotResolved(id("Zeta"));
    EXPECT_EQ(names(), (QStringList{"alpha/Discovering Workspace..."}));
    discovery.stopDiscovery();
    EXPECT_TRUE(names().isEmpty());
    EXPECT_FALSE(discovery.isDiscovering());
}

}  // namespace
}  // namespace tolvek::qlab
