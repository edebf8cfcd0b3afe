/*
 * Checks when scheduled tasks run, and when they must not, on two schedulers: the system one with
 * real timers, and ManualScheduler, whose time moves only through advance(). Each task is tied to
 * a ScheduledTask handle and a context object or event queue, and the tests vary which of these
 * ends first. runHandleCases holds the cases common to both schedulers and reaches them through a
 * SchedulerDriver, which hides how time passes. Absence of a run is shown by letting a multiple of
 * the delay go by and then reading a counter. Short tests of Result, the system clock and
 * delayFromSeconds follow.
 */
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
    // The condition never holds, so events are handled for the full 60 ms, six times the delay,
    // and a run that slipped through would be counted.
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
    // The timer has already expired but its event is still unhandled, so cancelling must also stop
    // a run that is merely waiting for its turn. Deleting the context below has to do the same for
    // the repeating task.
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
            // Destroys the handle from inside the callback. The next line still uses a captured
            // reference, so the callable has to stay alive until this run returns.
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
    // Both values are atomic because the task writes them on the queue's thread while the test
    // reads them here.
    std::atomic<int> runs{0};
    std::atomic<bool> onQueue{true};
    {
        ScheduledTask repeating = scheduler.schedule(
            queue, 5ms,
            [&] {
                // Once false it stays false, so a single run on the wrong thread is remembered.
                onQueue = onQueue && queue.isCurrent();
                ++runs;
            },
            Scheduler::Repeat::repeating);
        ASSERT_TRUE(tolvek::test::waitUntil([&] { return runs >= 3; }));
    }
    const int afterCancel = runs;
    tolvek::test::waitUntil([] { return false; }, 40ms);
    // A run may already be under way on the queue when the handle goes, and its increment can land
    // after afterCancel was read; hence one extra run is allowed, but no more.
    EXPECT_LE(runs, afterCancel + 1);
    EXPECT_TRUE(onQueue);
}

// The handle's life against the task's, on both schedulers: a kept handle
// runs the task, cancelling or dropping it stops the task, a detached task
// runs when due (and repeats) until its context is destroyed. Contexts on the
// test thread and on a queue (where the timer is armed later, on the queue).
class SchedulerDriver {
public:
    virtual ~SchedulerDriver() = default;
    virtual Scheduler& scheduler() = 0;
    // Returns once every task on the thread of `anchor` that falls due
    // within `span` has had its turn.
    virtual void letPass(std::chrono::milliseconds span, QObject* anchor) = 0;
    // Returns once the condition holds; false after a generous deadline.
    virtual bool until(const std::function<bool()>& condition) = 0;
};

// The real clock: a sentinel task on the same thread, due after `span`, runs
// after every timer of that thread due before it.
class SystemDriver final : public SchedulerDriver {
public:
    Scheduler& scheduler() override { return Scheduler::system(); }
    void letPass(std::chrono::milliseconds span, QObject* anchor) override {
        std::atomic<bool> ran{false};
        // The handle must be kept until the task has run, since dropping it would cancel the
        // sentinel. It is declared after ran and so is destroyed before the flag its task refers
        // to.
        ScheduledTask sentinel = scheduler().schedule(anchor, span, [&] { ran = true; });
        EXPECT_TRUE(tolvek::test::waitUntil([&] { return ran.load(); }, 30s));
    }
    bool until(const std::function<bool()>& condition) override { return tolvek::test::waitUntil(condition, 30s); }
};

class ManualDriver final : public SchedulerDriver {
public:
    Scheduler& scheduler() override { return scheduler_; }
    // One advance covers tasks on every thread, so the anchor is not needed.
    void letPass(std::chrono::milliseconds span, QObject*) override { scheduler_.advance(span); }
    bool until(const std::function<bool()>& condition) override {
        // Moves time in 10 ms steps, up to 10 simulated seconds, and stops as soon as the
        // condition holds. With a 20 ms repeat, three runs take six steps.
        for (int i = 0; i < 1000 && !condition(); ++i) scheduler_.advance(10ms);
        return condition();
    }

private:
    tolvek::test::ManualScheduler scheduler_;
};

// What is done to the handle, or to its context, right after scheduling and before the task can
// fall due.
enum class HandleStep { keep, detach, cancel, drop, detachThenDestroyContext };

struct HandleCase {
    const char* name;
    Scheduler::Repeat repeat;
    HandleStep step;
    // Whether the context is created and destroyed on the queue's thread instead of the test's.
    bool onQueue;
    // Single-shot: the runs expected. Repeating: -1, it runs until the
    // handle is cancelled (kept) or the context is destroyed (detached).
    int runs;
};

// Schedules one task per row, applies the row's step at once, then compares the number of runs. A
// repeating row without a fixed count must first reach three runs, and then stand still once its
// handle is cancelled or its context destroyed.
void runHandleCases(SchedulerDriver& driver) {
    using Repeat = Scheduler::Repeat;
    const HandleCase cases[] = {
        {"single shot, handle kept", Repeat::once, HandleStep::keep, false, 1},
        {"single shot, detached", Repeat::once, HandleStep::detach, false, 1},
        {"single shot on a queue, detached", Repeat::once, HandleStep::detach, true, 1},
        {"single shot, cancelled", Repeat::once, HandleStep::cancel, false, 0},
        {"single shot on a queue, cancelled", Repeat::once, HandleStep::cancel, true, 0},
        {"single shot, handle dropped", Repeat::once, HandleStep::drop, false, 0},
        {"single shot, detached, context destroyed first", Repeat::once, HandleStep::detachThenDestroyContext, false,
         0},
        {"single shot on a queue, detached, context destroyed first", Repeat::once,
         HandleStep::detachThenDestroyContext, true, 0},
        {"repeating, handle kept", Repeat::repeating, HandleStep::keep, false, -1},
        {"repeating, detached", Repeat::repeating, HandleStep::detach, false, -1},
        {"repeating on a queue, detached", Repeat::repeating, HandleStep::detach, true, -1},
        {"repeating, cancelled", Repeat::repeating, HandleStep::cancel, false, 0},
    };
    // Must be long enough for the step to be applied before the first run falls due on the real
    // clock. The waits below last five delays, 100 ms, so a repeating task left alive would be
    // caught.
    constexpr auto kDelay = 20ms;
    tolvek::EventQueue queue("test.sched.table");
    QObject mainAnchor;
    for (const HandleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Separate from context, because letPass needs a living object on the same thread even
        // after the row has destroyed its context.
        QObject* anchor = c.onQueue ? queue.context() : &mainAnchor;
        QObject* context = nullptr;
        if (c.onQueue)
            queue.postSync([&] { context = new QObject; });
        else
            context = new QObject;
        // Deletes the context on the thread it belongs to and clears the pointer, which tells the
        // end of the loop that there is nothing left to delete.
        auto destroyContext = [&] {
            if (c.onQueue)
                queue.postSync([&] { delete context; });
            else
                delete context;
            context = nullptr;
        };
        std::atomic<int> runs{0};
        ScheduledTask task = driver.scheduler().schedule(context, kDelay, [&] { ++runs; }, c.repeat);
        switch (c.step) {
            case HandleStep::keep: break;
            case HandleStep::detach: task.detach(); break;
            case HandleStep::cancel: task.cancel(); break;
            case HandleStep::drop: task = ScheduledTask(); break;
            case HandleStep::detachThenDestroyContext:
                task.detach();
                destroyContext();
                break;
        }
        // A detached handle no longer reports the task as pending, even though the task is still
        // going to run.
        EXPECT_EQ(task.isPending(), c.step == HandleStep::keep);
        if (c.runs >= 0) {
            driver.letPass(kDelay * 5, anchor);
            EXPECT_EQ(runs, c.runs);
        } else {
            EXPECT_TRUE(driver.until([&] { return runs >= 3; })) << runs;
            // Kept: the handle stops it; detached: only the context's end.
            if (c.step == HandleStep::keep) {
                task.cancel();
            } else {
                destroyContext();
            }
            // No run can be in progress here: the kept case lives on this thread, and on the queue
            // postSync returns only after the context is deleted. The count may therefore be
            // compared exactly.
            const int stoppedAt = runs;
            driver.letPass(kDelay * 5, anchor);
            EXPECT_EQ(runs, stoppedAt);
        }
        if (context) destroyContext();
    }
}

TEST(SystemScheduler, HandleKeptDetachedCancelledDroppedOrContextDestroyed) {
    SystemDriver driver;
    runHandleCases(driver);
}

TEST(ManualScheduler, HandleKeptDetachedCancelledDroppedOrContextDestroyed) {
    ManualDriver driver;
    runHandleCases(driver);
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
    // A single advance takes tasks at their own due times: 1 at 100 ms, 9 at 150, 2 at 200 and 9
    // again at 300. The next repeat, at 450, lies beyond 350.
    scheduler.advance(0.35);
    EXPECT_EQ(order, (std::vector<int>{1, 9, 2, 9}));
    EXPECT_DOUBLE_EQ(scheduler.monotonicSeconds(), start + 0.35);
    r.cancel();
    scheduler.advance(1.0);
    EXPECT_EQ(order.size(), 4u);
    // Single-shot tasks leave the list by running and the repeating one by being cancelled.
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

TEST(ManualScheduler, DroppedHandleOrDestroyedContextCancels) {
    tolvek::test::ManualScheduler scheduler;
    int runs = 0;
    {
        // A null context is accepted, and a delay of zero still waits for the next advance, so
        // dropping the handle comes in time.
        auto dropped = scheduler.schedule(nullptr, 0ms, [&] { ++runs; });
    }
    auto* context = new QObject;
    auto kept = scheduler.schedule(context, 10ms, [&] { ++runs; });
    // The handle is still held, so it is the context's end alone that cancels this task.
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
    // Half the delay is not enough; the second half brings the clock exactly to the due time,
    // which counts as due.
    scheduler.advance(0.5);
    EXPECT_FALSE(ranOnQueue);
    scheduler.advance(0.5);
    // Read with no wait in between, so advance() must not return before the task has run on the
    // queue.
    EXPECT_TRUE(ranOnQueue);
}

TEST(Result, HoldsAValueOrAnError) {
    tolvek::Result<int, QString> good = 4;
    tolvek::Result<int, QString> bad = QString("no");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 4);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "no");
    // Value and error have the same type here, so a bare QString could not tell which is meant;
    // Failure marks it as the error.
    tolvek::Result<QString, QString> same = tolvek::Failure(QString("e"));
    EXPECT_FALSE(same.ok());
    EXPECT_EQ(same.error(), "e");
    EXPECT_EQ(bad.valueOr(7), 7);
}

TEST(SystemClock, WallClockFollowsTheSystemClockFinerThanAMillisecond) {
    const tolvek::Clock& clock = tolvek::Clock::system();
    // Cut down to whole milliseconds and read first, so it cannot lie above the finer reading that
    // follows, as long as the clock is not set back.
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
        // A clock with millisecond steps would give a difference of 0 or at least 0.001, never
        // something in between. Repeating the pair allows for equal readings and for
        // interruptions.
        finer = b > a && b - a < 0.0005;
    }
    EXPECT_TRUE(finer);
    EXPECT_GT(clock.monotonicSeconds(), 0.0);
}

TEST(Scheduler, DelayFromSeconds) {
    // 1234.5 ms becomes 1235, so the fraction is not simply cut off. Negative and NaN inputs both
    // give a delay of zero.
    EXPECT_EQ(Scheduler::delayFromSeconds(1.2345), 1235ms);
    EXPECT_EQ(Scheduler::delayFromSeconds(-3), 0ms);
    EXPECT_EQ(Scheduler::delayFromSeconds(std::nan("")), 0ms);
}

}  // namespace
