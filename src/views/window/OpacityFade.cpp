/*
 * Moves a widget's opacity between 0 and 1 by computing it from the scheduler's clock, so a late
 * step does not shift the curve. setShown() starts a repeating task that applies the current value
 * and a single one that settles the end state; the fade counts as running while the latter is
 * pending. Immediate changes go through the same settling step, which cancels both tasks.
 */
#include "views/window/OpacityFade.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tolvek::views {

OpacityFade::OpacityFade(QWidget& widget, Scheduler& scheduler, std::chrono::milliseconds duration)
    : QObject(&widget), widget_(widget), scheduler_(scheduler), duration_(duration) {
    target_ = from_ = opacity_ = widget.isVisibleTo(widget.parentWidget()) ? 1.0 : 0.0;
}

double OpacityFade::easeInOut(double progress) {
    const double t = std::clamp(progress, 0.0, 1.0);
    // The cubic ease-in-out of the desktop's animations.
    return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
}

void OpacityFade::setShown(bool shown) {
    const double target = shown ? 1.0 : 0.0;
    if (target == target_ && (isRunning() || opacity_ == target)) return;
    // Read before target_ changes, because a running fade's value is computed from it.
    double current = opacity();
    target_ = target;
    if (shown && !widget_.isVisible()) {
        current = 0;
        // Applied before show(), so the widget does not appear for a moment at full opacity.
        apply(0);
        widget_.show();
    }
    from_ = current;
    // With a 200 ms duration, going from 0.25 to 1 takes 150 ms.
    spanSeconds_ = std::abs(target_ - from_) * std::chrono::duration<double>(duration_).count();
    startSeconds_ = scheduler_.monotonicSeconds();
    tick_.cancel();
    end_.cancel();
    if (spanSeconds_ <= 0) {
        settle();
        return;
    }
    apply(from_);
    tick_ = scheduler_.schedule(this, kStep, [this] { step(); }, Scheduler::Repeat::repeating);
    end_ = scheduler_.schedule(
        this, std::chrono::milliseconds(std::lround(spanSeconds_ * 1000)), [this] { settle(); });
}

double OpacityFade::opacity() const {
    if (!isRunning()) return opacity_;
    const double elapsed = scheduler_.monotonicSeconds() - startSeconds_;
    return from_ + (target_ - from_) * easeInOut(elapsed / spanSeconds_);
}

void OpacityFade::setShownImmediately(bool shown) {
    target_ = shown ? 1.0 : 0.0;
    settle();
}

void OpacityFade::step() { apply(opacity()); }

void OpacityFade::apply(double opacity) {
    opacity_ = opacity;
    if (!effect_) {
        effect_ = new QGraphicsOpacityEffect(&widget_);
        widget_.setGraphicsEffect(effect_);
    }
    effect_->setOpacity(opacity);
}

void OpacityFade::settle() {
    tick_.cancel();
    end_.cancel();
    opacity_ = target_;
    if (effect_) widget_.setGraphicsEffect(nullptr);  // deletes the effect
    widget_.setVisible(target_ > 0.5);
    // Emitted last, so a slot that starts another fade finds this one fully settled.
    emit finished(target_ > 0.5);
}

}  // namespace tolvek::views
