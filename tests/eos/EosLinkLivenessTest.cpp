// The liveness loop of a console link on the manual scheduler: when it
// probes, when it gives up, what answers a probe.
#include "eos/EosLinkLiveness.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QObject>

#include <vector>

using namespace tolvek;
using namespace tolvek::eos;

namespace {

struct LivenessHarness {
    LivenessHarness()
        : liveness(scheduler, &context,
                   {.isConnected = [this] { return connected; },
                    .parameters = [this] { return parameters; },
                    .sendProbe = [this] { probes.push_back(elapsed()); },
                    // The link forces a reconnect: it is down until the next connection.
                    .timedOut =
                        [this] {
                            timeouts.push_back(elapsed());
                            connected = false;
                        }}) {}

    double elapsed() const { return scheduler.monotonicSeconds() - start; }
    // A connection that reports itself ready now.
    void connect() {
        connected = true;
        liveness.restart(scheduler.monotonicSeconds());
    }
    void advance(double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) scheduler.advance(0.1);
    }

    test::ManualScheduler scheduler;
    QObject context;
    const double start = scheduler.monotonicSeconds();
    bool connected = false;
    OSCLivenessParameters parameters{5.0, 15.0, 2};
    std::vector<double> probes;
    std::vector<double> timeouts;
    EosLinkLiveness liveness;
};

void expectTimes(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 0.05) << "entry " << i;
}

}  // namespace

TEST(EosLinkLiveness, UnansweredProbesEndInATimeoutAfterTheSecondMiss) {
    LivenessHarness h;
    h.liveness.start();
    h.connect();
    h.advance(40.0);
    // First look after 1 s probes; that probe is missed at 16 s (a second
    // probe), the second at 31 s: timed out.
    expectTimes(h.probes, {1.0, 16.0});
    expectTimes(h.timeouts, {31.0});
}

TEST(EosLinkLiveness, AnyMessageAnswersAProbe) {
    LivenessHarness h;
    h.liveness.start();
    h.connect();
    for (int second = 0; second < 60; ++second) {
        h.advance(1.0);
        if (second % 2 == 0) h.liveness.noteInbound(h.scheduler.monotonicSeconds());
    }
    EXPECT_TRUE(h.timeouts.empty());
    // A probe every probe interval while the answers come.
    ASSERT_GE(h.probes.size(), 10u);
    for (size_t i = 1; i < h.probes.size(); ++i) EXPECT_NEAR(h.probes[i] - h.probes[i - 1], 5.0, 0.05);
    EXPECT_EQ(h.liveness.state().missedProbeCount, 0);
}

TEST(EosLinkLiveness, ADownLinkIsOnlyWatched) {
    LivenessHarness h;
    h.liveness.start();
    h.advance(60.0);
    EXPECT_TRUE(h.probes.empty());
    EXPECT_TRUE(h.timeouts.empty());
    EXPECT_TRUE(h.liveness.isRunning());
    // Once up, it probes at the next look.
    h.connect();
    h.advance(1.0);
    expectTimes(h.probes, {61.0});
}

TEST(EosLinkLiveness, ParametersAreReadAtEveryLook) {
    LivenessHarness h;
    h.liveness.start();
    h.connect();
    h.advance(1.0);
    h.parameters = {2.0, 5.0, 2};  // a recording starts
    h.advance(12.0);
    expectTimes(h.probes, {1.0, 6.0});
    ASSERT_FALSE(h.timeouts.empty());
    EXPECT_NEAR(h.timeouts.front(), 11.0, 0.05);
}

TEST(EosLinkLiveness, StartsOnceStopsAndStartsOver) {
    LivenessHarness h;
    h.liveness.start();
    h.liveness.start();  // one loop, not two
    h.connect();
    h.advance(1.0);
    expectTimes(h.probes, {1.0});
    h.liveness.stop();
    EXPECT_FALSE(h.liveness.isRunning());
    h.advance(40.0);
    EXPECT_EQ(h.probes.size(), 1u);
    EXPECT_TRUE(h.timeouts.empty());

    // A reset forgets the outstanding probe: the next look probes afresh.
    h.liveness.reset();
    EXPECT_EQ(h.liveness.state(), OSCLivenessState{});
    h.liveness.start();
    h.advance(1.0);
    expectTimes(h.probes, {1.0, 42.0});
    EXPECT_TRUE(h.liveness.state().awaitingProbeReplySince.has_value());
}
