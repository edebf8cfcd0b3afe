// A QLab that quits and starts again while the link runs: the link joins it
// again by itself, within one thump interval, without showing access denied
// for a passcode that QLab accepts, and no faster than once per thump
// interval against a QLab that refuses.

#include "QLabLinkHarness.h"

#include <gtest/gtest.h>

namespace tolvek::qlab::test {
namespace {

struct Restart {
    const char* name;
    double awaySeconds;
    std::optional<QString> newWorkspaceID;
    QString passcode;
};
void PrintTo(const Restart& restart, std::ostream* out) { *out << restart.name; }

class QLabRejoin : public ::testing::TestWithParam<Restart> {};

TEST_P(QLabRejoin, CueUpdatesArriveAgainWithinOneThumpInterval) {
    const Restart& restart = GetParam();
    LinkHarness h(restart.passcode);
    QStringList statusTexts;
    QObject::connect(h.manager.get(), &QLabManager::statusTextChanged,
                     [&](const QString& text) { statusTexts.append(text); });
    h.startJoined(restart.passcode);
    h.run(3.0);  // some way into the first thump interval

    h.qlab.startCue("A", 1);
    ASSERT_TRUE(h.waitFor([&] { return h.tracked("A"); }));
    h.run(0.5);

    h.qlab.goAway();
    h.run(restart.awaySeconds);
    ASSERT_TRUE(h.qlab.comeBack(restart.newWorkspaceID));
    h.run(3.0);
    EXPECT_FALSE(h.tracked("A"));  // QLab's restart stopped it; no sign of it any more

    // A cue QLab now starts reaches the tracked cues within one thump
    // interval, however the restart fell within it.
    h.qlab.startCue("A", 0);
    for (int tick = 0; tick < 100 && !h.tracked("A"); ++tick) {
        h.run(0.1);
        h.qlab.sendCueUpdate("A");
    }
    ASSERT_TRUE(h.waitFor([&] { return h.tracked("A"); }));
    EXPECT_EQ(h.manager->workspaceID(), restart.newWorkspaceID.value_or("W1"));
    EXPECT_EQ(h.qlab.subscriberCount(), 1);
    h.run(1.0);
    EXPECT_EQ(h.manager->statusText(), "Connected to QLab Workspace: Main");
    for (const QString& text : statusTexts) EXPECT_NE(text, kAccessDeniedText);
    if (restart.awaySeconds <= 3.0) {
        EXPECT_EQ(statusTexts, (QStringList{"Connected to QLab Workspace: Main"}));  // unchanged throughout
    } else {
        EXPECT_TRUE(statusTexts.contains(kNoConnectionText));
    }
}

INSTANTIATE_TEST_SUITE_P(Restarts, QLabRejoin,
                         ::testing::Values(Restart{"away0s", 0.0, std::nullopt, {}},
                                           Restart{"away3s", 3.0, std::nullopt, {}},
                                           Restart{"away20s", 20.0, std::nullopt, {}},
                                           Restart{"newWorkspaceID", 3.0, QString("W2"), {}},
                                           Restart{"passcodeAway0s", 0.0, std::nullopt, "1234"},
                                           Restart{"passcodeAway3s", 3.0, std::nullopt, "1234"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QLabRejoinRefused, ARefusedPasscodeIsTriedOncePerThumpInterval) {
    LinkHarness h(QStringLiteral("1234"));
    QList<double> rejections;
    h.startJoined(QStringLiteral("1234"));
    h.qlab.startCue("A", 1);
    ASSERT_TRUE(h.waitFor([&] { return h.tracked("A"); }));

    h.qlab.goAway();
    h.qlab.workspace().passcode = QStringLiteral("5555");
    ASSERT_TRUE(h.qlab.comeBack());
    const double start = h.scheduler.monotonicSeconds();
    int seen = 0;
    for (int tick = 0; tick < 350; ++tick) {
        h.run(0.1);
        const int count = h.linesContaining("QLab: Connection rejected — bad passcode");
        for (; seen < count; ++seen) rejections.append(h.scheduler.monotonicSeconds() - start);
    }
    ASSERT_GE(rejections.size(), 3);
    EXPECT_LE(rejections.size(), 4);
    for (qsizetype i = 1; i < rejections.size(); ++i) EXPECT_GE(rejections[i] - rejections[i - 1], 9.85);
    EXPECT_EQ(h.manager->statusText(), kPasscodeRejectedText);
    EXPECT_EQ(h.linesContaining("QLab: Access denied"), 0);
}

}  // namespace
}  // namespace tolvek::qlab::test
