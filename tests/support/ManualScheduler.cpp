/*
 * Holds pending tasks in a list under one mutex and runs them by jumping the clocks from one due
 * time to the next. schedule() stamps each entry with a monotonic due time and a sequence number;
 * advance() takes the earliest, releases the mutex and runs it, so a task may itself schedule
 * more. Changing the wall clock alone never shifts a due time.
 */
#include "support/ManualScheduler.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>

namespace tolvek::test {

double ManualScheduler::monotonicSeconds() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

double ManualScheduler::wallClockSeconds() const {
    std::lock_guard lock(mutex_);
    return wallClock_;
}

ScheduledTask ManualScheduler::schedule(QObject* context, std::chrono::milliseconds delay, std::function<void()> task,
                                        Repeat repeat) {
    auto state = std::make_shared<ScheduledTask::State>();
    // Without a context nothing is queued, and the handle comes back already finished.
    if (!context) {
        state->finished = true;
        return ScheduledTask(state);
    }
    const double seconds = static_cast<double>(std::max<int64_t>(0, delay.count())) / 1000.0;
    std::lock_guard lock(mutex_);
    // A repeating task of interval 0 would never let advance() return; it
    // repeats every millisecond instead.
    const double interval = repeat == Repeat::repeating ? std::max(seconds, 0.001) : 0.0;
    entries_.push_back({monotonic_ + seconds, sequence_++, interval, QPointer<QObject>(context),
                        std::make_shared<std::function<void()>>(std::move(task)), state});
    return ScheduledTask(state);
}

void ManualScheduler::advance(double seconds) {
    double target;
    {
        std::lock_guard lock(mutex_);
        target = monotonic_ + std::max(0.0, seconds);
    }
    while (true) {
        Entry entry;
        {
            std::lock_guard lock(mutex_);
            // Purged again on every round, since the task just run may have cancelled others or
            // destroyed their context.
            entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                          [](const Entry& e) { return e.state->cancelled || !e.context; }),
                           entries_.end());
            auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            // The small tolerance keeps floating-point rounding from postponing a task due exactly
            // at the target.
            if (next == entries_.end() || next->due > target + 1e-9) break;
            entry = *next;
            // A repeating entry is requeued before its task runs, with a new sequence number that
            // puts it behind others due at the same time. With interval 0.5 from 1000.0,
            // advance(1.2) runs it at 1000.5 and 1001.0 and leaves it due at 1001.5.
            if (entry.interval > 0) {
                next->due += entry.interval;
                next->sequence = sequence_++;
            } else {
                entries_.erase(next);
            }
            if (entry.due > monotonic_) {
                wallClock_ += entry.due - monotonic_;
                monotonic_ = entry.due;
            }
        }
        auto run = [entry] {
            // Checked again on the context's own thread, because a cancel or destruction can come
            // after the entry was picked.
            if (entry.state->cancelled || !entry.context) return;
            if (entry.interval <= 0) entry.state->finished = true;
            (*entry.task)();
        };
        QObject* context = entry.context.data();
        if (!context) continue;
        if (QThread::currentThread() == context->thread()) {
            run();
        } else {
            QMetaObject::invokeMethod(context, run, Qt::BlockingQueuedConnection);
        }
    }
    // Covers the rest of the way after the last task.
    std::lock_guard lock(mutex_);
    if (target > monotonic_) {
        wallClock_ += target - monotonic_;
        monotonic_ = target;
    }
}

void ManualScheduler::stepWallClock(double seconds) {
    std::lock_guard lock(mutex_);
    wallClock_ += seconds;
}

void ManualScheduler::setWallClockSeconds(double seconds) {
    std::lock_guard lock(mutex_);
    wallClock_ = seconds;
}

int ManualScheduler::pendingCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                          [](const Entry& e) { return !e.state->cancelled && e.context; }));
}

}  // namespace tolvek::test
