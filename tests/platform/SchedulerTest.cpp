#include "platform/EventQueue.h"
#include "platform/Result.h"
#include "platform/Scheduler.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

using namespace std::chrono_literals;
using tolvek::ScheduledTask;
using tolvek::Scheduler;

namespace {

TEST(SystemScheduler, RunsOnceOnTheContextThreadAndHonoursCancel) {
    auto& scheduler = Scheduler::system();
    QObject context;
    int runs = 0;
    ScheduledTask once = scheduler.schedule(&context, 10ms, [&] { ++runs; });
    EXPECT_TRUE(once.isPending());
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return runs == 1; }));
    EXPECT_FALSE(once.isPending());

    int cancelledRuns = 0;
    ScheduledTask cancelled = scheduler.schedule(&context, 10ms, [&] { ++cancelledRuns; });
    cancelled.cancel();
    tolvek::test::waitUntil([] { return false; }, 60ms);
    EXPECT_EQ(cancelledRuns, 0);
}

TEST(SystemScheduler, ACancelledTaskOrAGoneContextNeverRunsEvenWhenDue) {
    auto& scheduler = Scheduler::system();
    int runs = 0;
    QObject context;
    ScheduledTask due = scheduler.schedule(&context, 0ms, [&] { ++runs; });
    auto* doomed = new QObject;
    ScheduledTask orphan = scheduler.schedule(
        doomed, 0ms, [&] { ++runs; }, Scheduler::Repeat::repeating);
    // Both timers fall due while the thread does not look at its events.
    QThread::msleep(20);
    due.cancel();
    delete doomed;
    tolvek::test::waitUntil([] { return false; }, 40ms);
    EXPECT_EQ(runs, 0);

    // A repeating task that drops its own handle while it runs: that run
    // finishes, no other follows.
    ScheduledTask self;
    self = scheduler.schedule(
        &context, 1ms,
        [&] {
            ++runs;
            self = ScheduledTask();
            EXPECT_EQ(runs, 1);
        },
        Scheduler::Repeat::repeating);
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return runs == 1; }));
    tolvek::test::waitUntil([] { return false; }, 30ms);
    EXPECT_EQ(runs, 1);
}

TEST(SystemScheduler, RepeatsUntilTheHandleGoesAndRunsOnAQueue) {
    auto& scheduler = Scheduler::system();
    tolvek::EventQueue queue("test.scheduler");
    std::atomic<int> runs{0};
    std::atomic<bool> onQueue{true};
    {
        ScheduledTask repeating = scheduler.schedule(
            queue, 5ms,
            [&] {
                onQueue = onQueue && queue.isCurrent();
                ++runs;
            },
            Scheduler::Repeat::repeating);
        ASSERT_TRUE(tolvek::test::waitUntil([&] { return runs >= 3; }));
    }
    const int afterCancel = runs;
    tolvek::test::waitUntil([] { return false; }, 40ms);
    EXPECT_LE(runs, afterCancel + 1);
    EXPECT_TRUE(onQueue);
}

TEST(ManualScheduler, RunsDueTasksInOrderAndRepeats) {
    tolvek::test::ManualScheduler scheduler;
    QObject context;
    std::vector<int> order;
    auto a = scheduler.schedule(&context, 200ms, [&] { order.push_back(2); });
    auto b = scheduler.schedule(&context, 100ms, [&] { order.push_back(1); });
    auto r = scheduler.schedule(
        &context, 150ms, [&] { order.push_back(9); }, Scheduler::Repeat::repeating);
    const double start = scheduler.monotonicSeconds();
    scheduler.advance(0.35);
    EXPECT_EQ(order, (std::vector<int>{1, 9, 2, 9}));
    EXPECT_DOUBLE_EQ(scheduler.monotonicSeconds(), start + 0.35);
    r.cancel();
    scheduler.advance(1.0);
    EXPECT_EQ(order.size(), 4u);
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

TEST(ManualScheduler, DroppedHandleOrDestroyedContextCancels) {
    tolvek::test::ManualScheduler scheduler;
    int runs = 0;
    {
        auto dropped = scheduler.schedule(nullptr, 0ms, [&] { ++runs; });
    }
    auto* context = new QObject;
    auto kept = scheduler.schedule(context, 10ms, [&] { ++runs; });
    delete context;
    {
        QObject c2;
        auto dropped = scheduler.schedule(&c2, 10ms, [&] { ++runs; });
    }
    scheduler.advance(1.0);
    EXPECT_EQ(runs, 0);
    QObject keep;
    auto detached = scheduler.schedule(&keep, 10ms, [&] { ++runs; });
    detached.detach();
    scheduler.advance(1.0);
    EXPECT_EQ(runs, 1);
}

TEST(ManualScheduler, TaskOnAnotherThreadRunsThere) {
    tolvek::test::ManualScheduler scheduler;
    tolvek::EventQueue queue("test.manual");
    std::atomic<bool> ranOnQueue{false};
    auto task = scheduler.schedule(queue, 1s, [&] { ranOnQueue = queue.isCurrent(); });
    scheduler.advance(0.5);
    EXPECT_FALSE(ranOnQueue);
    scheduler.advance(0.5);
    EXPECT_TRUE(ranOnQueue);
}

TEST(Result, HoldsAValueOrAnError) {
    tolvek::Result<int, QString> good = 4;
    tolvek::Result<int, QString> bad = QString("no");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 4);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "no");
    tolvek::Result<QString, QString> same = tolvek::Failure(QString("e"));
    EXPECT_FALSE(same.ok());
    EXPECT_EQ(same.error(), "e");
    EXPECT_EQ(bad.valueOr(7), 7);
}

TEST(SystemClock, WallClockFollowsTheSystemClockFinerThanAMillisecond) {
    const tolvek::Clock& clock = tolvek::Clock::system();
    const double before = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const double seconds = clock.wallClockSeconds();
    EXPECT_GE(seconds, before);
    EXPECT_LT(seconds - before, 1.0);
    EXPECT_LE(std::abs(clock.wallClockNow().toMSecsSinceEpoch() / 1000.0 - seconds), 1.0);
    // Two readings a few microseconds apart differ (no millisecond steps).
    bool finer = false;
    for (int i = 0; i < 1000 && !finer; ++i) {
        const double a = clock.wallClockSeconds();
        const double b = clock.wallClockSeconds();
        finer = b > a && b - a < 0.0005;
    }
    EXPECT_TRUE(finer);
    EXPECT_GT(clock.monotonicSeconds(), 0.0);
}

TEST(Scheduler, DelayFromSeconds) {
    EXPECT_EQ(Scheduler::delayFromSeconds(1.2345), 1235ms);
    EXPECT_EQ(Scheduler::delayFromSeconds(-3), 0ms);
    EXPECT_EQ(Scheduler::delayFromSeconds(std::nan("")), 0ms);
}

}  // namespace
