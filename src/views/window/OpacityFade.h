#pragma once
// OpacityFade: shows and hides one widget with a fade. Showing makes the
// widget visible at once and raises its opacity from where it stands to 1;
// hiding lowers it to 0 and then hides the widget, so it keeps covering what
// lies beneath until the fade has ended. The opacity follows an ease-in-out
// curve over the fade's duration (a fade reversed half-way takes half of it).
// Outside a fade the widget carries no graphics effect, so it paints at full
// speed.
//
// The steps run on the scheduler, about 60 a second, and the fade ends
// exactly at its time. Main thread; the fade
// belongs to the widget (it is its child) and ends with it.

#include "platform/Scheduler.h"

#include <QObject>
#include <QPointer>

#include <chrono>

class QGraphicsOpacityEffect;
class QWidget;

namespace tolvek::views {

class OpacityFade : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kStep{16};

    OpacityFade(QWidget& widget, Scheduler& scheduler, std::chrono::milliseconds duration);

    std::chrono::milliseconds duration() const { return duration_; }
    // Fades towards shown or hidden; the same target again changes nothing.
    void setShown(bool shown);
    // Shows or hides at once, ending a fade under way.
    void setShownImmediately(bool shown);
    // The target of the last call.
    bool isShown() const { return target_ > 0.5; }
    bool isRunning() const { return end_.isPending(); }
    // The opacity of the fade at this moment (the widget is painted with it
    // at the next step).
    double opacity() const;

    // The ease-in-out curve: 0 at 0, 1 at 1, flat at both ends.
    static double easeInOut(double progress);

signals:
    // A fade reached its target (after the widget was hidden, for a fade out).
    void finished(bool shown);

private:
    void step();
    void apply(double opacity);
    void settle();

    QWidget& widget_;
    Scheduler& scheduler_;
    std::chrono::milliseconds duration_;
    QPointer<QGraphicsOpacityEffect> effect_;
    ScheduledTask tick_;
    ScheduledTask end_;
    double target_ = 1.0;
    double from_ = 1.0;
    double opacity_ = 1.0;
    double startSeconds_ = 0;
    double spanSeconds_ = 0;
};

}  // namespace tolvek::views
