// The lock safeguard's countdown on the manual scheduler.
#include "eos/EosLockSafeguard.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QObject>

#include <vector>

using namespace tolvek;
using namespace tolvek::eos;

namespace {

// The safeguard is declared last because its construction uses the scheduler and context above,
// and its callbacks write to shown and expiries and read start.
struct SafeguardHarness {
    SafeguardHarness()
        : safeguard(scheduler, &context,
                    {.secondsChanged = [this](int seconds) { shown.push_back(seconds); },
                     .expired = [this] { expiries.push_back(scheduler.monotonicSeconds() - start); }}) {}

    void advance(double seconds) {
        // Tenth-second steps let each tick fire near its own time; adding 0.5 rounds the count, so
        // 19.5 gives 195 steps.
        for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) scheduler.advance(0.1);
    }

    test::ManualScheduler scheduler;
    QObject context;
    const double start = scheduler.monotonicSeconds();
    std::vector<int> shown;
    std::vector<double> expiries;
    EosLockSafeguard safeguard;
};

std::vector<int> countdown(int from, int to) {
    std::vector<int> values;
    for (int value = from; value >= to; --value) values.push_back(value);
    return values;
}

}  // namespace

TEST(EosLockSafeguard, CountsTwentyDownToZeroAndExpiresOnce) {
    SafeguardHarness h;
    ASSERT_TRUE(h.safeguard.start());
    EXPECT_TRUE(h.safeguard.isRunning());
    EXPECT_EQ(h.safeguard.secondsRemaining(), 20);
    h.advance(19.5);
    // The 20 is shown at the start and the 1 after 19 s, so zero is still half a second away.
    EXPECT_EQ(h.shown, countdown(20, 1));
    EXPECT_TRUE(h.expiries.empty());
    // Runs 9.5 s past the expiry, so a second one would show up.
    h.advance(10.0);
    EXPECT_EQ(h.shown, countdown(20, 0));
    ASSERT_EQ(h.expiries.size(), 1u);
    EXPECT_NEAR(h.expiries[0], 20.0, 0.05);
    EXPECT_FALSE(h.safeguard.isRunning());
    EXPECT_EQ(h.safeguard.secondsRemaining(), 0);
}

TEST(EosLockSafeguard, ARunningCountdownIsNotRestarted) {
    SafeguardHarness h;
    h.safeguard.start();
    h.advance(5.0);
    EXPECT_FALSE(h.safeguard.start());
    EXPECT_EQ(h.safeguard.secondsRemaining(), 15);
    h.advance(15.0);
    EXPECT_EQ(h.shown, countdown(20, 0));
    EXPECT_EQ(h.expiries.size(), 1u);
}

TEST(EosLockSafeguard, CancelStopsItAndAStartBeginsAtTwentyAgain) {
    SafeguardHarness h;
    h.safeguard.cancel();  // nothing runs: nothing shown
    EXPECT_TRUE(h.shown.empty());
    h.safeguard.start();
    h.advance(5.0);
    h.safeguard.cancel();
    EXPECT_FALSE(h.safeguard.isRunning());
    EXPECT_EQ(h.safeguard.secondsRemaining(), 0);
    h.advance(30.0);
    // The start shows 20 and five ticks lead to 15; cancel() then shows 0 without an expiry.
    std::vector<int> expected = countdown(20, 15);
    expected.push_back(0);
    EXPECT_EQ(h.shown, expected);
    EXPECT_TRUE(h.expiries.empty());

    ASSERT_TRUE(h.safeguard.start());
    EXPECT_EQ(h.shown.back(), 20);
    h.advance(20.0);
    ASSERT_EQ(h.expiries.size(), 1u);
    // Measured from the harness's construction: 5 s of the first run, 30 s idle and 20 s of the
    // new countdown.
    EXPECT_NEAR(h.expiries[0], 55.0, 0.05);
}
