// QLab light cues condensed into cue list 1 of the live show state.

#include "qlab/QLabLightingCueBridge.h"

#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/SettingsTestSupport.h"
#include "platform/SecretStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tolvek::qlab {
namespace {

// Fills the payload by position. The number comes second there but last here, so tests can leave
// out both label and number.
QLabLightingCuePayload light(const QString& id, bool running, double duration, double elapsed, double updatedAt,
                             const QString& label = "Wash", const QString& number = "3") {
    return {id, number, label, "Light", running, " ", duration, elapsed, updatedAt};
}

TEST(QLabLightingCueBridge, TheLatestRunningLightCueWins) {
    // A wins with update time 5 over B with 4. Z (9) and N (10) are newer but passed over, as Z is
    // not running and N has no duration. A has 10 - 2.5 = 7.5 s left, so 7500 ms of 10000 and 25
    // percent.
    const auto updates = currentLightingUpdates({light("A", true, 10, 2.5, 5), light("B", true, 10, 1, 4),
                                                 light("Z", false, 1, 1, 9), light("N", true, 0, 0, 10)});
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0], (QLabLightingStateUpdate{"Default", "1", "3", "Wash", "Wash 7.5s 25%", 25, 7500, 10000}));
    EXPECT_EQ(currentLightingUpdates({light("A", true, 5, 0, 4), light("B", true, 5, 0, 4)})[0].cueListName, "Default");
    // Both cues run with the same times, so the update time cannot decide; the second one, b, is
    // expected.
    const auto tie = currentLightingUpdates({light("A", true, 5, 0, 4, "a"), light("B", true, 5, 0, 4, "b")});
    EXPECT_EQ(tie[0].cueText, "b");
    // With nothing running, a stopped cue is still reported. Its empty label falls back to Light,
    // and at 10 of 10 s the remainder text carries no time or percentage.
    const auto stopped = currentLightingUpdates({light("A", false, 10, 10, 4, "", "")});
    EXPECT_EQ(stopped[0].cueText, "Light");
    EXPECT_EQ(stopped[0].percentComplete, 100);
    EXPECT_EQ(stopped[0].cueTextRemainder, "Light");
}

TEST(QLabLightingCueBridge, MillisecondsAndOrder) {
    // 2147483.648 s is 2147483648 ms, one more than a 32-bit int holds, so the result is capped.
    // Negative and NaN input give 0, and half a millisecond rounds up to 1.
    EXPECT_EQ(millisecondsFromSeconds(2147483.648), 2147483647);
    EXPECT_EQ(millisecondsFromSeconds(-1), 0);
    EXPECT_EQ(millisecondsFromSeconds(std::nan("")), 0);
    EXPECT_EQ(millisecondsFromSeconds(0.0005), 1);
    QLabLightingStateUpdate a, b, c;
    a.cueListNumber = "+1";
    a.cueListName = "b";
    b.cueListNumber = "1";
    b.cueListName = "a";
    c.cueListNumber = "1a";
    // The list numbers compare as numbers: +1 equals 1, so the names decide and a comes before b.
    // As plain text, +1 would sort ahead of 1. The non-numeric 1a comes after both.
    EXPECT_TRUE(isLightingUpdateOrderedBefore(b, a));
    EXPECT_TRUE(isLightingUpdateOrderedBefore(a, c));
}

class BridgeSync : public ::testing::Test {
protected:
    test::ScopedHome home;
    test::SettingsStoreFile file;
    SecretStore secrets{QStringLiteral("TolvekQLabBridgeTest"), 500ms};
    OSCSettings settings{file.store(), secrets, nullptr};
    OSCStatus status;
    QLabLightingCueSync sync;
    // The sync fills list 1 only while QLab is the console type, so each test starts from there.
    void SetUp() override { settings.setLxConsoleType(LXConsoleType::qlab); }
};

TEST_F(BridgeSync, LightCuesFillListOneAndStayShownWhenFinished) {
    // Seeds list 1 with a different cue and a follow time, to show that neither outlives the first
    // sync.
    CueStatesByList states;
    CueListCurrentCueState old = CueListCurrentCueState::empty("1");
    old.cueNumber = "2";
    old.eosCueFollowTimeMs = 1500;
    states.insert("1", old);
    status.setCurrentCueStatesByList(states);

    sync.sync({light("A", true, 10, 2.5, 5)}, &status, &settings);
    const CueListCurrentCueState shown = status.currentCueStatesByList().value("1");
    EXPECT_EQ(shown.cueNumber, "3");
    EXPECT_EQ(shown.eosCueFollowTimeMs, 0);  // another cue: follow time reset
    EXPECT_EQ(shown.timeRemainingMs, 7500);
    EXPECT_EQ(status.eosCueText(), "Wash");
    EXPECT_EQ(status.eosCueTextRemainder(), "Wash 7.5s 25%");

    sync.sync({}, &status, &settings);  // the cue left the table: retained as complete
    EXPECT_EQ(status.currentCueStatesByList().value("1").percentComplete, 100);
    EXPECT_EQ(status.eosCueTextRemainder(), "Wash");

    settings.setEosCueList(2);  // the flat fields still show list 1, the one written
    sync.sync({}, &status, &settings);
    EXPECT_EQ(status.eosCueNumber(), "3");

    // Leaving QLab clears list 1 even though a running light cue is passed in. The retained states
    // go too, so no finished cue is left to show again later.
    settings.setLxConsoleType(LXConsoleType::eos);
    sync.sync({light("A", true, 10, 2.5, 5)}, &status, &settings);
    EXPECT_FALSE(status.currentCueStatesByList().contains("1"));
    EXPECT_TRUE(sync.retainedStates().isEmpty());
}

}  // namespace
}  // namespace tolvek::qlab
