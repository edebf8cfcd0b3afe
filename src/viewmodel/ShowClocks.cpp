/*
 * Drives three clocks in two ways. The date and time refresh themselves through a repeating
 * scheduler task, while the cue timer and the stopwatch move only when a caller passes the current
 * monotonic time to their advance methods. Those return the exact seconds and publish a rounded
 * value. Start times come from the scheduler's monotonic clock, so callers must pass times from
 * that same clock.
 */
#include "viewmodel/ShowClocks.h"

#include "platform/ObservableValue.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/ViewModelLinks.h"

#include <QPointer>

#include <cmath>

namespace tolvek::viewmodel {

namespace {
constexpr double kThirtieth = 0.03333333333333333;
const QColor kSynchronisedColor = QColor(247, 206, 85);

// Rounds to the nearest thirtieth, so the published value changes, and signals, only when a new
// step is reached: 0.04 s becomes 1/30 and 0.06 s becomes 2/30.
double quantised(double seconds) { return std::floor(seconds / kThirtieth + 0.5) * kThirtieth; }

// Turns negative, infinite and NaN differences into 0, so a time taken just before the start
// cannot show a clock below zero.
double nonNegative(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0; }
}  // namespace

ShowClocks::ShowClocks(Scheduler& scheduler, const ViewModelLinks& links, const CaptureSession& session)
    : scheduler_(scheduler), links_(links), session_(session) {}

void ShowClocks::startTimestamp() {
    updateCurrentTimestamp();
    QPointer<ShowClocks> self(this);
    timestampTimer_ = scheduler_.schedule(
        this, std::chrono::milliseconds(1000),
        [self] {
            // The QPointer is null once this object is destroyed, so a late tick does nothing.
            if (self) self->updateCurrentTimestamp();
        },
        Scheduler::Repeat::repeating);
}

// ---- Date and time ----

void ShowClocks::updateCurrentTimestamp() {
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    if (const NTPTimeManager* ntp = links_.ntpTimeManager) {
        const bool synchronised = ntp->isUsingNTPTime();
        // The manager's date is used even when it is not on NTP time; only the diamond and the
        // colour depend on that.
        QString text = ntp->currentDate().toLocalTime().toString(format);
        if (synchronised) text += QStringLiteral(" \u2666");
        assignAndNotify(this, currentTimestamp_, text, &ShowClocks::currentTimestampChanged);
        assignAndNotify(this, currentTimestampColor_, synchronised ? kSynchronisedColor : QColor(255, 255, 255),
                        &ShowClocks::currentTimestampColorChanged);
    } else {
        assignAndNotify(this, currentTimestamp_, scheduler_.wallClockNow().toLocalTime().toString(format),
                        &ShowClocks::currentTimestampChanged);
        assignAndNotify(this, currentTimestampColor_, QColor(255, 255, 255), &ShowClocks::currentTimestampColorChanged);
    }
}

// ---- Cue timer ----

void ShowClocks::resetCueTimer() {
    // The session clock is only tested for presence; the start time itself comes from the
    // scheduler.
    if (session_.synchronizationClock()) {
        cueStartTime_ = MediaTime::fromSeconds(scheduler_.monotonicSeconds(), 1000000000);
        setEosCueElapsed(0);
        setEosCueElapsedHasReference(true);
    } else {
        setEosCueElapsed(0);
        cueStartTime_.reset();
        setEosCueElapsedHasReference(false);
    }
}

void ShowClocks::resetEosCueElapsed() {
    cueStartTime_.reset();
    setEosCueElapsed(0);
    setEosCueElapsedHasReference(false);
}

double ShowClocks::advanceCueTimer(double nowSeconds) {
    if (!cueStartTime_) return eosCueElapsed_;
    // With a start at 10 s and now at 12.06 s, this returns 2.06 and publishes 62/30, about 2.067.
    const double elapsed = nonNegative(nowSeconds - cueStartTime_->seconds());
    setEosCueElapsed(quantised(elapsed));
    return elapsed;
}

void ShowClocks::setEosCueElapsed(double value) {
    assignAndNotify(this, eosCueElapsed_, value, &ShowClocks::eosCueElapsedChanged);
}

void ShowClocks::setEosCueElapsedHasReference(bool value) {
    assignAndNotify(this, eosCueElapsedHasReference_, value, &ShowClocks::eosCueElapsedHasReferenceChanged);
}

// ---- Stopwatch ----

void ShowClocks::startStopwatch() {
    // A second start while running is ignored, so the time already running is kept.
    if (!stopwatchStartTime_) stopwatchStartTime_ = scheduler_.monotonicSeconds();
}

void ShowClocks::pauseStopwatch() {
    if (!stopwatchStartTime_) return;
    // Banks the finished stretch: running from 10 s to 12.5 s adds 2.5, and after a restart at 20
    // s the reading at 21 s is 3.5. The published time catches up at the next advanceStopwatch().
    stopwatchAccumulatedTime_ += nonNegative(scheduler_.monotonicSeconds() - *stopwatchStartTime_);
    stopwatchStartTime_.reset();
}

// Also stops a running stopwatch, and publishes 0 without waiting for an advance.
void ShowClocks::resetStopwatch() {
    stopwatchAccumulatedTime_ = 0;
    stopwatchStartTime_.reset();
    assignAndNotify(this, stopwatchTime_, 0.0, &ShowClocks::stopwatchTimeChanged);
}

double ShowClocks::advanceStopwatch(double nowSeconds) {
    double stopwatch = stopwatchAccumulatedTime_;
    if (stopwatchStartTime_) stopwatch += nonNegative(nowSeconds - *stopwatchStartTime_);
    assignAndNotify(this, stopwatchTime_, quantised(stopwatch), &ShowClocks::stopwatchTimeChanged);
    return stopwatch;
}

void ShowClocks::setStopwatchVisible(bool value) {
    assignAndNotify(this, stopwatchVisible_, value, &ShowClocks::stopwatchVisibleChanged);
}

}  // namespace tolvek::viewmodel
