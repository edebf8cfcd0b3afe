#pragma once
// Transitional: the Eos-folder flavour of the manual scheduler, until the
// console links move to the platform Scheduler.
// A scheduler whose clocks stand still until the test advances them. Due
// tasks run on their queues, one at a time in due order (posting order among
// equal times), and advance() returns after each has run.

#include "eos/Scheduler.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace tolvek::test {

class EosManualScheduler final : public eos::Scheduler {
public:
    double monotonicSeconds() const override;
    double wallClockSeconds() const override;
    eos::ScheduledTask schedule(eos::EventQueue& queue, std::chrono::milliseconds delay,
                                std::function<void()> task) override;

    // Moves both clocks forward, running every task that falls due on the way
    // (also tasks scheduled by those tasks). Call from the test thread, never
    // from a queue.
    void advance(double seconds);
    // Runs the tasks due now (delay 0) without moving the clocks.
    void runDue() { advance(0); }

    // Tasks not yet run and not cancelled.
    int pendingCount() const;

private:
    struct Entry {
        double due;
        uint64_t sequence;
        eos::EventQueue* queue;
        std::function<void()> task;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    mutable std::mutex mutex_;
    double monotonic_ = 1000.0;
    double wallClock_ = 1.8e9;
    uint64_t sequence_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace tolvek::test
