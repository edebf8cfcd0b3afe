/*
 * Holds tasks in an unsorted list and plays them back against clocks that move only in advance().
 * Each pass there takes out the earliest entry, brings the clocks up to its due time and runs it,
 * so a task sees the time it was due. One mutex guards the clocks and the list.
 */
#include "support/EosManualScheduler.h"

#include "eos/EventQueue.h"

#include <algorithm>

namespace tolvek::test {

double EosManualScheduler::monotonicSeconds() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

double EosManualScheduler::wallClockSeconds() const {
    std::lock_guard lock(mutex_);
    return wallClock_;
}

eos::ScheduledTask EosManualScheduler::schedule(eos::EventQueue& queue, std::chrono::milliseconds delay,
                                                std::function<void()> task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    // A negative delay counts as 0; at clock 1000, 250 ms gives 1000.25.
    const double due = monotonic_ + static_cast<double>(std::max<int64_t>(0, delay.count())) / 1000.0;
    entries_.push_back({due, sequence_++, &queue, std::move(task), cancelled});
    return eos::ScheduledTask(cancelled);
}

void EosManualScheduler::advance(double seconds) {
    double target;
    {
        std::lock_guard lock(mutex_);
        target = monotonic_ + seconds;
    }
    while (true) {
        Entry entry;
        {
            std::lock_guard lock(mutex_);
            auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            // Searched afresh each pass, as a task may have scheduled more; the tolerance absorbs
            // rounding in summed seconds.
            if (next == entries_.end() || next->due > target + 1e-9) break;
            entry = std::move(*next);
            entries_.erase(next);
            if (entry.due > monotonic_) {
                wallClock_ += entry.due - monotonic_;
                monotonic_ = entry.due;
            }
        }
        if (entry.cancelled->load()) continue;
        // Runs unlocked, since the task may call schedule(), which takes mutex_. Capturing entry
        // by reference needs postSync to block until the task is done.
        entry.queue->postSync([&entry] {
            if (!entry.cancelled->load()) entry.task();
        });
    }
    std::lock_guard lock(mutex_);
    // The tolerance can leave the clock just past target, and it must not step back.
    if (target > monotonic_) {
        wallClock_ += target - monotonic_;
        monotonic_ = target;
    }
}

int EosManualScheduler::pendingCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.cancelled->load(); }));
}

}  // namespace tolvek::test
