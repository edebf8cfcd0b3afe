#pragma once
// The running clocks the window and the overlay show: the date and time
// (on the console's clock while NTP time is in use, then amber with a
// diamond, refreshed every second), the running cue's elapsed time and the
// stopwatch, both on the monotonic clock and published in 1/30 s steps.
//
// Timers run on the injected Scheduler. Setters store, then notify on a
// change.
// Thread: main thread only.

// moc cannot parse the standard library headers these pull in.
#ifndef Q_MOC_RUN
#include "platform/MediaTime.h"
#include "platform/Scheduler.h"
#endif

#include <QColor>
#include <QObject>
#include <QString>

#include <optional>

namespace tolvek::viewmodel {

class CaptureSession;
struct ViewModelLinks;

class ShowClocks : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentTimestamp READ currentTimestamp NOTIFY currentTimestampChanged)
    Q_PROPERTY(QColor currentTimestampColor READ currentTimestampColor NOTIFY currentTimestampColorChanged)
    Q_PROPERTY(double eosCueElapsed READ eosCueElapsed WRITE setEosCueElapsed NOTIFY eosCueElapsedChanged)
    Q_PROPERTY(bool eosCueElapsedHasReference READ eosCueElapsedHasReference NOTIFY eosCueElapsedHasReferenceChanged)
    Q_PROPERTY(bool stopwatchVisible READ stopwatchVisible WRITE setStopwatchVisible NOTIFY stopwatchVisibleChanged)
    Q_PROPERTY(double stopwatchTime READ stopwatchTime NOTIFY stopwatchTimeChanged)

public:
    ShowClocks(Scheduler& scheduler, const ViewModelLinks& links, const CaptureSession& session);

    // Shows the date and time at once and refreshes them every second.
    void startTimestamp();
    void updateCurrentTimestamp();
    QString currentTimestamp() const { return currentTimestamp_; }
    QColor currentTimestampColor() const { return currentTimestampColor_; }

    // Restarts the running cue's timer; without a running session it clears
    // the reference instead.
    void resetCueTimer();
    // cueStartTime becomes none, eosCueElapsed 0, eosCueElapsedHasReference false.
    void resetEosCueElapsed();
    // The seconds since the cue started at `nowSeconds` (the published value
    // follows in 1/30 s steps), or the published value without a start.
    double advanceCueTimer(double nowSeconds);
    double eosCueElapsed() const { return eosCueElapsed_; }
    void setEosCueElapsed(double value);
    bool eosCueElapsedHasReference() const { return eosCueElapsedHasReference_; }
    const std::optional<MediaTime>& cueStartTime() const { return cueStartTime_; }

    void startStopwatch();
    void pauseStopwatch();
    void resetStopwatch();
    // The stopwatch's seconds at `nowSeconds`; the published value follows in
    // 1/30 s steps.
    double advanceStopwatch(double nowSeconds);
    double stopwatchTime() const { return stopwatchTime_; }
    bool stopwatchVisible() const { return stopwatchVisible_; }
    void setStopwatchVisible(bool value);

signals:
    void currentTimestampChanged();
    void currentTimestampColorChanged();
    void eosCueElapsedChanged();
    void eosCueElapsedHasReferenceChanged();
    void stopwatchVisibleChanged();
    void stopwatchTimeChanged();

private:
    void setEosCueElapsedHasReference(bool value);

    Scheduler& scheduler_;
    const ViewModelLinks& links_;
    const CaptureSession& session_;
    QString currentTimestamp_;
    QColor currentTimestampColor_ = QColor(255, 255, 255);
    double eosCueElapsed_ = 0;
    bool eosCueElapsedHasReference_ = false;
    std::optional<MediaTime> cueStartTime_;
    bool stopwatchVisible_ = false;
    double stopwatchTime_ = 0;
    std::optional<double> stopwatchStartTime_;  // monotonic seconds
    double stopwatchAccumulatedTime_ = 0;
    ScheduledTask timestampTimer_;
};

}  // namespace tolvek::viewmodel
