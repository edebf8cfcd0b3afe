/*
 * Turns a delayed task into a single-shot Qt timer on the target queue's thread, and reads time
 * from the host clock and the system clock. A schedule call made on the queue arms the timer
 * directly; from another thread the arming itself is posted, so the delay counts from the moment
 * the queue runs it. The returned handle and the timer share one atomic flag.
 */
#include "eos/Scheduler.h"

#include "eos/EventQueue.h"
#include "platform/HostClock.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

namespace tolvek::eos {
namespace {

class SystemScheduler final : public Scheduler {
public:
    double monotonicSeconds() const override { return hostTimeSeconds(); }
    double wallClockSeconds() const override {
        return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    }

    ScheduledTask schedule(EventQueue& queue, std::chrono::milliseconds delay, std::function<void()> task) override {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        const auto delayMs = std::max<std::chrono::milliseconds::rep>(0, delay.count());
        auto arm = [&queue, cancelled, delayMs, task = std::move(task)]() mutable {
            // The timer is parented to the queue's context, so it goes away
            // with the queue even when it never fires.
            auto* timer = new QTimer(queue.context());
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, timer, [timer, cancelled, task = std::move(task)] {
                timer->deleteLater();
                // Cancelling only sets the flag: the timer still fires, deletes itself and skips
                // the task.
                if (!cancelled->load()) task();
            });
            // QTimer takes an int, so a delay above INT32_MAX ms, about 24.8 days, is cut to that
            // value.
            timer->start(static_cast<int>(std::min<std::chrono::milliseconds::rep>(delayMs, INT32_MAX)));
        };
        if (queue.isCurrent()) {
            arm();
        } else {
            queue.post(std::move(arm));
        }
        return ScheduledTask(cancelled);
    }
};

}  // namespace

Scheduler& Scheduler::system() {
    static SystemScheduler scheduler;
    return scheduler;
}

}  // namespace tolvek::eos
