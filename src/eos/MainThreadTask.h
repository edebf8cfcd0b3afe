#pragma once
// Delayed tasks of main-thread objects, timed by a Scheduler.
//
// The scheduler counts the delay on a timer queue (an EventQueue); when it is
// due the task hops to the thread of `context` and runs there, unless it was
// cancelled or `context` is gone. The console links keep their reconnect
// attempts, liveness loop, discovery re-arm and lock countdown this way, so
// tests drive them by advancing a manual scheduler.
//
// Thread: schedule and cancel on the context's thread. The timer queue must
// outlive every task scheduled on it.

#include "eos/EventQueue.h"
#include "eos/Scheduler.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace tolvek::eos {

// Move-only; destroying or replacing a handle cancels its task.
class MainThreadTask {
public:
    MainThreadTask() = default;
    MainThreadTask(MainThreadTask&& other) noexcept : state_(std::move(other.state_)) {}
    MainThreadTask& operator=(MainThreadTask&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    MainThreadTask(const MainThreadTask&) = delete;
    MainThreadTask& operator=(const MainThreadTask&) = delete;
    ~MainThreadTask() { cancel(); }

    static MainThreadTask schedule(Scheduler& scheduler, EventQueue& timerQueue, QObject* context, double delaySeconds,
                                   std::function<void()> task);

    // The task will not run (it may already have).
    void cancel();
    // Scheduled, not cancelled and not yet run.
    bool isPending() const { return state_ && state_->pending.load(); }

private:
    struct State {
        std::atomic<bool> pending{true};
        ScheduledTask timer;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tolvek::eos
