// Cue-list discovery on its own: the replies of a console as messages, the
// link's settings and status as real objects, the link itself as hooks.
#include "eos/EosCueListDiscovery.h"
#include "model/CueState.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>

#include <algorithm>
#include <memory>

using namespace tolvek;
using namespace tolvek::eos;

namespace {

// Holds one ScopedHome for the whole run. gtest calls SetUp before the first test and TearDown
// after the last, so the stores that each fixture builds live and die while it exists.
class TestHome : public ::testing::Environment {
public:
    void SetUp() override { home_ = std::make_unique<test::ScopedHome>(); }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<test::ScopedHome> home_;
};
// The variable is there only so that the call runs during static initialization, before the tests
// start. gtest takes ownership of the environment, so nothing here may delete it.
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new TestHome);

// Builds the reply for one list. The index stands both in the address and as the first argument:
// entry(5, 1, 3, "Five") gives /eos/out/get/cuelist/5/list/1/3 with the arguments 1, "uid" and
// "Five".
osc::OscMessage entry(int number, int index, int count, const char* label) {
    return {QStringLiteral("/eos/out/get/cuelist/%1/list/%2/%3").arg(number).arg(index).arg(count),
            {osc::OscArgument(int32_t(index)), osc::OscArgument("uid"), osc::OscArgument(label)}};
}

// Takes a ready OscArgument rather than an int, so that a test can send the count as text, as a
// float or as a 64-bit number.
osc::OscMessage countReply(osc::OscArgument count) { return {QStringLiteral("/eos/out/get/cuelist/count"), {count}}; }

// Puts the discovery into staged mode. It has no arguments, so the address alone must be enough to
// recognize it.
const osc::OscMessage kNotify{QStringLiteral("/eos/out/notify/cuelist/list/0/2"), {}};

class CueListDiscoveryTest : public ::testing::Test {
protected:
    // The hooks capture this and only record or hand out members; the tests read the recorders
    // afterwards. The settings and status hooks return pointers to the fixture's own objects,
    // which stay owned here.
    CueListDiscoveryTest()
        : defaults(QString()),
          secrets(QStringLiteral("TolvekDiscoveryTest"), std::chrono::milliseconds(200)),
          settings(std::make_unique<OSCSettings>(defaults, secrets, nullptr)),
          discovery(scheduler, &context,
                    {.settings = [this] { return settings.get(); },
                     .status = [this] { return &status; },
                     .send = [this](const osc::OscMessage& message) { sent.append(message.address); },
                     .log = [this](const QString& line) { logged.append(line); },
                     .connectionName = [] { return QStringLiteral("OSC"); },
                     .requestCount = [this] { ++countRequests; },
                     .listsChanged = [this] { ++listsChanged; },
                     .isConnected = [this] { return connected; },
                     .repeatHandshake = [this] { ++handshakes; }}) {}

    bool reply(const osc::OscMessage& message) { return discovery.handleReply(message); }
    // Sorted, so that a comparison does not depend on the order in which the settings keep the
    // lists.
    QList<int> discoveredNumbers() const {
        QList<int> numbers;
        for (const EosCueListOption& list : settings->discoveredEosCueLists()) numbers.append(list.number);
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }
    // A direct discovery of lists 1, 5 and 7.
    void discoverThree() {
        // Three entries for a count of 3 complete the discovery. The ASSERT below leaves only this
        // helper, not the calling test, and then the recorders keep their old values. After a
        // success, sent and listsChanged start from zero for the caller, while logged and
        // countRequests carry on.
        reply(countReply(int32_t(3)));
        reply(entry(1, 0, 3, "Main"));
        reply(entry(5, 1, 3, "Five"));
        reply(entry(7, 2, 3, "Seven"));
        ASSERT_TRUE(settings->isCueListDiscoveryComplete());
        sent.clear();
        listsChanged = 0;
    }

    // The order of the members matters: settings is built from defaults and secrets, and
    // discovery, declared last, is built after everything its hooks use and destroyed before it.
    DefaultsStore defaults;
    SecretStore secrets;
    std::unique_ptr<OSCSettings> settings;
    OSCStatus status;
    test::ManualScheduler scheduler;
    QObject context;
    QStringList sent;
    QStringList logged;
    int countRequests = 0;
    int listsChanged = 0;
    int handshakes = 0;
    bool connected = true;
    EosCueListDiscovery discovery;
};

}  // namespace

TEST_F(CueListDiscoveryTest, DirectDiscoveryAsksForEachEntryIntoTheSettings) {
    // A count sent as text is trimmed and read as a number, and one request goes out for each
    // index from 0 to 2.
    EXPECT_TRUE(reply(countReply(osc::OscArgument(" 3 "))));
    EXPECT_EQ(sent, (QStringList{"/eos/get/cuelist/index/0", "/eos/get/cuelist/index/1", "/eos/get/cuelist/index/2"}));
    EXPECT_EQ(settings->expectedDiscoveredCueListCount(), 3);
    EXPECT_TRUE(logged.contains("eosCueList: /eos/out/get/cuelist/count [ 3 ]"));
    EXPECT_TRUE(logged.contains("eosCueList: sent /eos/get/cuelist/index/2"));

    EXPECT_TRUE(reply(entry(1, 0, 3, "Main")));
    EXPECT_TRUE(reply({"/eos/out/get/cuelist/5/list/1/3", {int64_t(1), "uid"}}));  // no label
    EXPECT_EQ(listsChanged, 0);
    // The index may also arrive as text, and the label loses its outer spaces. This is the third
    // of three entries, so only now is the change reported, once.
    EXPECT_TRUE(reply({"/eos/out/get/cuelist/7/list/2/3", {"2", "uid", " FX "}}));
    EXPECT_EQ(listsChanged, 1);
    const QList<EosCueListOption> lists = settings->discoveredEosCueLists();
    ASSERT_EQ(lists.size(), 3);
    EXPECT_EQ(lists[0].name, "Main");
    EXPECT_EQ(lists[1].name, "Cue List 5");
    // The proxy number follows from the index: 8001 + 2 = 8003.
    EXPECT_EQ(lists[2], (EosCueListOption{7, "FX", 2, 8003}));
    EXPECT_FALSE(discovery.isStaged());
}

TEST_F(CueListDiscoveryTest, UnreadableRepliesAreConsumedWithoutEffect) {
    struct Case {
        const char* name;
        osc::OscMessage message;
        const char* logLine;
    };
    // A float is refused even when it is whole, and 1 << 40 does not fit into 32 bits. A null
    // logLine means that the log is not checked for that case.
    const QList<Case> cases = {
        {"float count", countReply(3.0f), "eosCueList: unable to parse cue list count payload"},
        {"empty count", {"/eos/out/get/cuelist/count", {}}, "eosCueList: unable to parse cue list count payload"},
        {"count out of range", countReply(int64_t(1) << 40), "eosCueList: unable to parse cue list count payload"},
        {"entry address too short", {"/eos/out/get/cuelist/5/list", {int32_t(0)}}, nullptr},
        {"entry number not decimal", {"/eos/out/get/cuelist/x5/list/0/1", {int32_t(0)}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logged.clear();
        EXPECT_TRUE(reply(c.message));
        EXPECT_TRUE(sent.isEmpty());
        EXPECT_TRUE(settings->discoveredEosCueLists().isEmpty());
        EXPECT_EQ(listsChanged, 0);
        if (c.logLine) {
            EXPECT_TRUE(logged.contains(c.logLine));
        }
    }
    // False tells the caller that the message does not belong to the discovery; the malformed
    // replies above do belong to it and return true.
    EXPECT_FALSE(reply({"/eos/out/get/version", {"3.2.0"}}));
    EXPECT_FALSE(reply({"/eos/out/cuelist/8001/1", {}}));
}

TEST_F(CueListDiscoveryTest, ANotifyStagesADiscoveryThatAsksForEveryEntry) {
    discoverThree();
    EXPECT_TRUE(reply(kNotify));
    EXPECT_TRUE(discovery.isStaged());
    EXPECT_EQ(countRequests, 1);
    // Entries before the staged count have no pending list to go to.
    reply(entry(9, 0, 2, "Early"));
    EXPECT_FALSE(discovery.pendingLists().has_value());

    // The staged count asks for both entries anew, while the settings go on showing the old lists
    // until the last one is in.
    reply(countReply(int32_t(2)));
    EXPECT_EQ(sent, (QStringList{"/eos/get/cuelist/index/0", "/eos/get/cuelist/index/1"}));
    EXPECT_EQ(discoveredNumbers(), (QList<int>{1, 5, 7}));

    reply(entry(2, 0, 2, "Two"));
    reply(entry(2, 0, 2, "  "));  // the same list again: kept name, counted once
    EXPECT_EQ(discoveredNumbers(), (QList<int>{1, 5, 7}));
    ASSERT_TRUE(discovery.pendingLists().has_value());
    EXPECT_EQ(discovery.pendingLists()->size(), 1);
    EXPECT_EQ(discovery.pendingLists()->at(0).name, "Two");
    EXPECT_EQ(listsChanged, 0);

    // The second distinct list meets the count of 2 and commits: the pending lists replace 1, 5
    // and 7 as a whole, with a single change report.
    reply(entry(3, 1, 2, "Three"));
    EXPECT_FALSE(discovery.isStaged());
    EXPECT_EQ(listsChanged, 1);
    const QList<EosCueListOption> lists = settings->discoveredEosCueLists();
    ASSERT_EQ(lists.size(), 2);
    EXPECT_EQ(lists[0], (EosCueListOption{2, "Two", 0, 8001}));
    EXPECT_EQ(lists[1], (EosCueListOption{3, "Three", 1, 8002}));
}

TEST_F(CueListDiscoveryTest, StagedEndings) {
    {
        SCOPED_TRACE("a count of 0 commits no lists at once");
        discoverThree();
        reply(kNotify);
        // With a count of 0 no entry will ever follow to trigger the commit, so the count itself
        // has to do it.
        reply(countReply(int32_t(0)));
        EXPECT_TRUE(sent.isEmpty());
        EXPECT_FALSE(discovery.isStaged());
        EXPECT_TRUE(settings->discoveredEosCueLists().isEmpty());
        EXPECT_EQ(listsChanged, 1);
    }
    {
        SCOPED_TRACE("a handshake leaves staged mode without committing");
        discoverThree();
        reply(kNotify);
        reply(countReply(int32_t(2)));
        reply(entry(2, 0, 2, "Two"));
        discovery.leaveStaged();
        EXPECT_FALSE(discovery.isStaged());
        EXPECT_FALSE(discovery.pendingLists().has_value());
        // List 3 goes straight into the settings beside 1, 5 and 7. List 2 was only pending, so it
        // is gone.
        reply(entry(3, 1, 2, "Three"));  // now a direct entry
        EXPECT_EQ(discoveredNumbers(), (QList<int>{1, 3, 5, 7}));
    }
    {
        SCOPED_TRACE("the same lists again change nothing");
        discoverThree();
        reply(kNotify);
        reply(countReply(int32_t(3)));
        reply(entry(1, 0, 3, "Main"));
        reply(entry(5, 1, 3, "Five"));
        reply(entry(7, 2, 3, "Seven"));
        EXPECT_FALSE(discovery.isStaged());
        // Staged mode ends as usual, but the lists equal the ones already held, so no change is
        // reported.
        EXPECT_EQ(listsChanged, 0);
    }
}

TEST_F(CueListDiscoveryTest, ProxiesBindTheGivenListsAndDropUnknownCueStates) {
    discoverThree();
    CueStatesByList states;
    for (const char* key : {"1", " 5 ", "9", ""}) states.insert(key, CueListCurrentCueState::empty(key));
    status.setCurrentCueStatesByList(states);
    QList<EosCueListOption> lists = settings->discoveredEosCueLists();
    lists[1].proxyNumber.reset();  // a list without proxy is not bound
    // The bindings come from the lists passed in, not from the settings: lists 1 and 7 are bound
    // to their proxies 8001 and 8003, and list 5 is skipped.
    discovery.configureProxies(lists);
    EXPECT_EQ(sent,
              (QStringList{"/eos/user/993/cuelist/8001/config/1/0/0", "/eos/user/993/cuelist/8003/config/7/0/0"}));
    EXPECT_TRUE(logged.contains("OSC: Sent /eos/user/993/cuelist/8003/config/7/0/0"));
    // An empty key means list 1.
    QStringList kept = status.currentCueStatesByList().keys();
    kept.sort();
    // Only "9" goes, as no given list has that number. The key " 5 " is matched without its spaces
    // but kept as written, and it stays although list 5 has no proxy.
    EXPECT_EQ(kept, (QStringList{"", " 5 ", "1"}));
}

TEST_F(CueListDiscoveryTest, TheRearmRepeatsTheHandshakeWhileDiscoveryIsIncomplete) {
    discovery.scheduleRearm();
    // The two steps place the first retry between 2.9 and 3.1 s.
    scheduler.advance(2.9);
    EXPECT_EQ(handshakes, 0);
    scheduler.advance(0.2);
    EXPECT_EQ(handshakes, 1);
    EXPECT_TRUE(logged.contains("OSC: Cue list discovery incomplete after reconnect, retrying"));
    // The retry arms itself again without another scheduleRearm, so an unanswered handshake is
    // repeated about every 3 s until the discovery is complete.
    scheduler.advance(3.0);
    EXPECT_EQ(handshakes, 2);
    discoverThree();
    scheduler.advance(9.0);
    EXPECT_EQ(handshakes, 2);
    EXPECT_FALSE(discovery.isRearmPending());

    // Empties the lists so that a finished discovery is no longer what holds the retry back. From
    // here the down link, and then cancelRearm, must stop it on their own.
    settings->setDiscoveredEosCueLists({});
    connected = false;  // a down link is not retried
    discovery.scheduleRearm();
    scheduler.advance(9.0);
    EXPECT_EQ(handshakes, 2);
    connected = true;
    discovery.scheduleRearm();
    discovery.cancelRearm();
    scheduler.advance(9.0);
    EXPECT_EQ(handshakes, 2);
}
