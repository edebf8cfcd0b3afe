#include "platform/Scheduler.h"

#include "platform/EventQueue.h"
#include "platform/HostClock.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <climits>
#include <cmath>

namespace tolvek {

QDateTime Clock::wallClockNow() const {
    const double seconds = wallClockSeconds();
    if (!std::isfinite(seconds)) return QDateTime::currentDateTimeUtc();
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
}

namespace {

// The system clock to its full resolution (an SNTP offset is finer than a
// millisecond).
double systemWallClockSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class SystemClock final : public Clock {
public:
    double monotonicSeconds() const override { return hostTimeSeconds(); }
    double wallClockSeconds() const override { return systemWallClockSeconds(); }
};

class SystemScheduler final : public Scheduler {
public:
    double monotonicSeconds() const override { return hostTimeSeconds(); }
    double wallClockSeconds() const override { return systemWallClockSeconds(); }

    ScheduledTask schedule(QObject* context, std::chrono::milliseconds delay, std::function<void()> task,
                           Repeat repeat) override {
        auto state = std::make_shared<ScheduledTask::State>();
        if (!context) {
            state->finished = true;
            return ScheduledTask(state);
        }
        const int delayMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, INT_MAX));
        QPointer<QObject> guard(context);
        // The timer lives on the context's thread and is parented to the
        // context, so it goes away with it even when it never fires. The
        // pending arming and then the timer own the state (a detached handle
        // no longer does); the state owns no part of them.
        auto arm = [guard, state, delayMs, repeat, task = std::move(task)]() mutable {
            const std::shared_ptr<ScheduledTask::State> current = std::move(state);
            if (!guard || !current || current->cancelled) return;
            auto* timer = new QTimer(guard.data());
            timer->setSingleShot(repeat == Repeat::once);
            timer->setTimerType(Qt::PreciseTimer);
            QPointer<QTimer> timerGuard(timer);
            QThread* const timerThread = QThread::currentThread();
            std::lock_guard lock(current->mutex);
            if (current->cancelled) {
                delete timer;
                return;
            }
            // Cancelled on the timer's own thread, the timer goes at once.
            // From another thread it is not touched: it may be going away
            // there at this very moment (fired, or its context deleted), and
            // an event posted to it would then reach a deleted object. It
            // sees the cancel at its next timeout and goes then, without
            // running the task.
            current->onCancel = [timerGuard, timerThread] {
                if (QThread::currentThread() != timerThread || !timerGuard) return;
                QTimer* t = timerGuard.data();
                t->stop();
                t->deleteLater();
            };
            QObject::connect(timer, &QTimer::timeout, timer, [timer, alive = current, repeat, task] {
                if (alive->cancelled) {
                    timer->stop();
                    timer->deleteLater();
                    return;
                }
                if (repeat == Repeat::once) {
                    alive->finished = true;
                    timer->deleteLater();
                }
                task();
            });
            timer->start(delayMs);
        };
        if (QThread::currentThread() == context->thread()) {
            arm();
        } else {
            QMetaObject::invokeMethod(context, std::move(arm), Qt::QueuedConnection);
        }
        return ScheduledTask(state);
    }
};

}  // namespace

void ScheduledTask::cancel() {
    if (!state_) return;
    auto state = std::move(state_);
    std::function<void()> release;
    {
        std::lock_guard lock(state->mutex);
        if (state->cancelled.exchange(true)) return;
        release = std::move(state->onCancel);
    }
    if (release) release();
}

bool ScheduledTask::isPending() const { return state_ && !state_->cancelled && !state_->finished; }

ScheduledTask Scheduler::schedule(EventQueue& queue, std::chrono::milliseconds delay, std::function<void()> task,
                                  Repeat repeat) {
    return schedule(queue.context(), delay, std::move(task), repeat);
}

std::chrono::milliseconds Scheduler::delayFromSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) {
        return std::chrono::milliseconds(seconds == INFINITY ? INT_MAX : 0);
    }
    const double ms = std::round(seconds * 1000.0);
    return std::chrono::milliseconds(ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int64_t>(ms));
}

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

Scheduler& Scheduler::system() {
    static SystemScheduler scheduler;
    return scheduler;
}

}  // namespace tolvek
