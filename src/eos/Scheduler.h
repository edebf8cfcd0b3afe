#pragma once
// The clock and timer service of the Eos transport: connect timeouts, waiting
// grace, reconnect attempts, discovery passes, refresh timers and idle closes
// all go through a Scheduler, so tests advance time instead of sleeping.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace tolvek::eos {

class EventQueue;

// A pending scheduled task. cancel() called on the task's queue guarantees
// that the task does not run; from another thread it wins unless the task has
// already started. Copies share the same task.
class ScheduledTask {
public:
    ScheduledTask() = default;
    explicit ScheduledTask(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
    void cancel() {
        if (cancelled_) cancelled_->store(true);
    }
    bool isValid() const { return cancelled_ != nullptr; }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Monotonic seconds (the host clock in the real scheduler).
    virtual double monotonicSeconds() const = 0;
    // Wall-clock seconds since 1970-01-01 UTC.
    virtual double wallClockSeconds() const = 0;

    // Runs the task on the queue once the delay has passed, unless cancelled
    // first. Any thread. A delay of 0 runs it after the tasks already posted.
    virtual ScheduledTask schedule(EventQueue& queue, std::chrono::milliseconds delay, std::function<void()> task) = 0;

    // The real scheduler: Qt timers on the queue, the monotonic and system clocks.
    static Scheduler& system();
};

}  // namespace tolvek::eos
