#pragma once
// The one manual fake of the platform Scheduler: its clocks stand still until
// the test advances them. Due tasks run on their context's thread, one at a
// time in due order (posting order among equal times); advance() returns after
// each has run. Repeating tasks come due again every interval.

#include "platform/Scheduler.h"

#include <QPointer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvek::test {

class ManualScheduler final : public tolvek::Scheduler {
public:
    double monotonicSeconds() const override;
    double wallClockSeconds() const override;
    using tolvek::Scheduler::schedule;
    ScheduledTask schedule(QObject* context, std::chrono::milliseconds delay, std::function<void()> task,
                           Repeat repeat = Repeat::once) override;

    // Moves both clocks forward, running every task that falls due on the way
    // (also tasks scheduled by those tasks). Call from the test thread (the
    // main thread), never from a queue: tasks of other threads run there
    // through a blocking hop.
    void advance(double seconds);
    void advance(std::chrono::milliseconds delta) { advance(static_cast<double>(delta.count()) / 1000.0); }
    // Runs the tasks due now (delay 0) without moving the clocks.
    void runDue() { advance(0.0); }

    // Moves the wall clock alone (a clock step), leaving the monotonic clock.
    void stepWallClock(double seconds);
    void setWallClockSeconds(double seconds);

    // Tasks not yet run and not cancelled.
    int pendingCount() const;

private:
    struct Entry {
        double due;
        uint64_t sequence;
        double interval;  // > 0 for repeating tasks
        QPointer<QObject> context;
        std::shared_ptr<std::function<void()>> task;
        std::shared_ptr<ScheduledTask::State> state;
    };

    mutable std::mutex mutex_;
    double monotonic_ = 1000.0;
    double wallClock_ = 1.8e9;
    uint64_t sequence_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace tolvek::test
