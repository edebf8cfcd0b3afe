#pragma once
// The one clock and timer service of the program. Every engine whose timing a
// test checks (reconnect delays, liveness loops, debounced commits, watchdogs,
// keepalives, retries) takes a Scheduler in its constructor; production code
// passes Scheduler::system(), tests pass the manual fake of tests/support,
// whose clocks stand still until the test advances them.

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace tolvek {

class EventQueue;

// Clocks. Any thread.
class Clock {
public:
    virtual ~Clock() = default;

    // Seconds of the monotonic clock (CLOCK_MONOTONIC: host time, capture
    // clock and system uptime).
    virtual double monotonicSeconds() const = 0;
    // Seconds since 1970-01-01 UTC of the wall clock (the system clock to
    // its full resolution).
    virtual double wallClockSeconds() const = 0;

    // The wall clock as a UTC date, to the millisecond.
    QDateTime wallClockNow() const;

    // CLOCK_MONOTONIC and the system clock.
    static Clock& system();
};

// A scheduled task. Move-only: destroying or replacing the handle cancels the
// task. cancel() called on the task's thread guarantees that the task does not
// run (again); from another thread it wins unless the task has already
// started. Cancelling from inside the running task is allowed: the run in
// progress finishes and no repetition follows.
class ScheduledTask {
public:
    struct State;

    ScheduledTask() = default;
    explicit ScheduledTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ScheduledTask(ScheduledTask&& other) noexcept = default;
    ScheduledTask& operator=(ScheduledTask&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ScheduledTask(const ScheduledTask&) = delete;
    ScheduledTask& operator=(const ScheduledTask&) = delete;
    ~ScheduledTask() { cancel(); }

    void cancel();
    // Scheduled, not cancelled, and (for a single-shot task) not yet run.
    bool isPending() const;
    // Gives up the handle without cancelling: the task runs (or repeats) until
    // its context object is destroyed.
    void detach() { state_.reset(); }

private:
    std::shared_ptr<State> state_;
};

class Scheduler : public Clock {
public:
    enum class Repeat { once, repeating };

    // Runs the task on the thread of `context` (through that thread's event
    // loop) once the delay has passed, and again every `delay` when repeating,
    // until the handle cancels it or `context` is destroyed. A negative delay
    // counts as 0; a delay of 0 runs after the events already queued there.
    // Any thread.
    virtual ScheduledTask schedule(QObject* context, std::chrono::milliseconds delay, std::function<void()> task,
                                   Repeat repeat = Repeat::once) = 0;

    // The same, on an event queue's thread.
    ScheduledTask schedule(EventQueue& queue, std::chrono::milliseconds delay, std::function<void()> task,
                           Repeat repeat = Repeat::once);

    // Seconds as a delay, rounded to the millisecond; NaN and negative give 0.
    static std::chrono::milliseconds delayFromSeconds(double seconds);

    // Qt precise timers on the context's thread, CLOCK_MONOTONIC and the
    // system clock.
    static Scheduler& system();
};

// What a Scheduler implementation shares with its handles.
struct ScheduledTask::State {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    // Called once by cancel(), on any thread, to release the timer early;
    // guarded by the mutex.
    std::mutex mutex;
    std::function<void()> onCancel;
};

}  // namespace tolvek
