/*
 * Supplies the system versions of what the receivers take from outside: clocks, timers and a line
 * printer. A scheduled task lives as long as its handle, since destroying the handle stops the
 * timer.
 */
#include "timecode/TimecodeReceiverEnvironment.h"

#include "platform/HostClock.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace tolvek {
namespace {

// Destroying the handle from inside the task is allowed: the QTimer is
// stopped at once and deleted later.
class QtReceiverTimer final : public ReceiverTimer {
public:
    QtReceiverTimer(std::chrono::milliseconds interval, TimecodeReceiverScheduler::Repeat repeat,
                    std::function<void()> task)
        : timer_(new QTimer) {
        timer_->setSingleShot(repeat == TimecodeReceiverScheduler::Repeat::once);
        timer_->setTimerType(Qt::PreciseTimer);
        // The timer is also the context object, so the task runs on the timer's thread, which
        // needs a running event loop.
        QObject::connect(timer_, &QTimer::timeout, timer_, std::move(task));
        // QTimer takes an int of milliseconds: a negative interval becomes 0, and one above
        // INT32_MAX is cut to about 24.8 days instead of wrapping.
        timer_->start(static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(interval.count(), 0, INT32_MAX)));
    }
    ~QtReceiverTimer() override {
        timer_->stop();
        timer_->disconnect();
        timer_->deleteLater();
    }

private:
    QTimer* timer_;
};

class SystemReceiverScheduler final : public TimecodeReceiverScheduler {
public:
    double monotonicSeconds() const override { return hostTimeSeconds(); }
    QDateTime wallClockNow() const override { return QDateTime::currentDateTimeUtc(); }
    std::unique_ptr<ReceiverTimer> schedule(std::chrono::milliseconds interval, Repeat repeat,
                                            std::function<void()> task) override {
        return std::make_unique<QtReceiverTimer>(interval, repeat, std::move(task));
    }
};

}  // namespace

TimecodeReceiverScheduler& TimecodeReceiverScheduler::system() {
    // Built on the first call and shared by all callers after that.
    static SystemReceiverScheduler scheduler;
    return scheduler;
}

void printTimecodeLineToStandardOutput(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // Standard output is usually block-buffered when it goes to a pipe or file; without the flush,
    // lines would show up late.
    std::fflush(stdout);
}

}  // namespace tolvek
