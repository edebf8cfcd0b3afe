/*
 * Turns touch, touchpad and double-click events into one gesture at a time: a vertical two-finger
 * drag or a pinch. The view tracks raw input and reports pan and pinch states to the coordinator.
 * The coordinator stores the latest travel and scale, lets the resolver settle the intent, and
 * from then on forwards just the matching callbacks. The intent holds until both pan and pinch
 * have ended, so a drag does not turn into a pinch halfway.
 */
#include "views/overlay/TwoFingerDragGestureView.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tolvek::views {

void TwoFingerGestureCoordinator::updateGestureOptions(bool allowsPinchZoom, bool allowsDoubleTap) {
    // Switching pinch off mid-gesture has to close it here, because handlePinch() ignores every
    // later report, the ending one included. The callback goes out before the intent is cleared,
    // so a begun pinch still gets its end.
    if (allowsPinchZoom_ && !allowsPinchZoom) {
        if (intent_ == TwoFingerGestureIntent::pinch && onPinchEnded) onPinchEnded();
        pinchActive_ = false;
        intent_ = TwoFingerGestureIntent::none;
        lastPinchScale_ = 1.0;
    }
    allowsPinchZoom_ = allowsPinchZoom;
    allowsDoubleTap_ = allowsDoubleTap;
}

bool TwoFingerGestureCoordinator::gestureShouldBegin(GestureKind kind, int touchCount) const {
    switch (kind) {
        case GestureKind::pan:
            return touchCount > 1;
        case GestureKind::pinch:
            return allowsPinchZoom_;
        case GestureKind::tap:
            return allowsDoubleTap_;
        case GestureKind::other:
            break;
    }
    return true;
}

// Does nothing once an intent is set. Both pan and pinch reports come through here, so
// onPinchBegan can be triggered by a pan report, but it fires once per settled pinch.
void TwoFingerGestureCoordinator::settle() {
    if (intent_ != TwoFingerGestureIntent::none) return;
    intent_ = resolver_.resolve(intent_, lastPanTranslationY_, lastPinchScale_);
    if (intent_ == TwoFingerGestureIntent::pinch && onPinchBegan) onPinchBegan();
}

// When the intent is a pinch, the travel is stored but not forwarded.
void TwoFingerGestureCoordinator::resolveIntentForPan() {
    settle();
    if (intent_ == TwoFingerGestureIntent::exposure && onChanged) onChanged(lastPanTranslationY_);
}

void TwoFingerGestureCoordinator::resolveIntentForPinch() {
    settle();
    if (intent_ == TwoFingerGestureIntent::pinch && onPinchChanged) onPinchChanged(lastPinchScale_);
}

// The pan and pinch of one touch end in separate calls. Clearing after the first would make the
// second see no intent, and a finished pinch would then also fire onEnded.
void TwoFingerGestureCoordinator::resetIfIdle() {
    if (panActive_ || pinchActive_) return;
    intent_ = TwoFingerGestureIntent::none;
    lastPanTranslationY_ = 0;
    lastPinchScale_ = 1.0;
}

void TwoFingerGestureCoordinator::handlePan(GestureState state, int touchCount, double translationY) {
    switch (state) {
        case GestureState::began:
        case GestureState::changed:
            // Began and changed need exactly two touches, while an ending is handled for any
            // count, since fingers may already have lifted.
            if (touchCount != 2) return;
            panActive_ = true;
            lastPanTranslationY_ = translationY;
            resolveIntentForPan();
            return;
        case GestureState::ended:
        case GestureState::cancelled:
        case GestureState::failed:
            panActive_ = false;
            // Also fires when the intent never settled, so a listener must accept an end without
            // any change before it.
            if (intent_ != TwoFingerGestureIntent::pinch && onEnded) onEnded();
            resetIfIdle();
            return;
        case GestureState::possible:
            return;
    }
}

void TwoFingerGestureCoordinator::handlePinch(GestureState state, double scale) {
    if (!allowsPinchZoom_) return;
    switch (state) {
        case GestureState::began:
        case GestureState::changed:
            pinchActive_ = true;
            // Stored before resolving, because the resolver reads the latest scale and travel from
            // the fields.
            lastPinchScale_ = scale;
            resolveIntentForPinch();
            return;
        case GestureState::ended:
        case GestureState::cancelled:
        case GestureState::failed:
            pinchActive_ = false;
            if (intent_ == TwoFingerGestureIntent::pinch && onPinchEnded) onPinchEnded();
            resetIfIdle();
            return;
        case GestureState::possible:
            return;
    }
}

void TwoFingerGestureCoordinator::handleDoubleTap(GestureState state) {
    if (allowsDoubleTap_ && state == GestureState::ended && onDoubleTap) onDoubleTap();
}

TwoFingerDragGestureView::TwoFingerDragGestureView(QWidget* parent) : QWidget(parent) {
    // Without this attribute Qt does not deliver touch events to the widget.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
}

namespace {
// Reads the first two points, so callers must have checked the count.
QPointF centre(const QList<QEventPoint>& points) { return (points[0].position() + points[1].position()) / 2; }
double distance(const QList<QEventPoint>& points) {
    const QPointF d = points[0].position() - points[1].position();
    return std::hypot(d.x(), d.y());
}
}  // namespace

void TwoFingerDragGestureView::touch(QTouchEvent* event) {
    const QList<QEventPoint>& points = event->points();
    const int count = int(points.size());
    // A touch also ends when every point is released. The count check matters because all_of is
    // true for an empty list.
    const bool ending = event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel ||
                        (count > 0 && std::all_of(points.begin(), points.end(), [](const QEventPoint& p) {
                             return p.state() == QEventPoint::Released;
                         }));
    const GestureState endState = event->type() == QEvent::TouchCancel ? GestureState::cancelled : GestureState::ended;
    if (ending) {
        // The 1.0 and the 0 below are placeholders: the ending branches do not read scale or
        // travel.
        if (pinchRunning_) coordinator_.handlePinch(endState, 1.0);
        if (panRunning_) coordinator_.handlePan(endState, count, 0);
        pinchRunning_ = panRunning_ = false;
        return;
    }
    // If one finger is left, a running pan stays open without updates until the touch ends.
    if (count < 2) return;
    if (!panRunning_) {
        if (!coordinator_.gestureShouldBegin(GestureKind::pan, count)) return;
        panRunning_ = true;
        // Travel and scale are measured from this first two-finger event. With more fingers the
        // start distance stays 0, which keeps pinch off and guards the division below.
        startCentre_ = count == 2 ? centre(points) : QPointF();
        startDistance_ = count == 2 ? distance(points) : 0;
        coordinator_.handlePan(GestureState::began, count, 0);
        if (count == 2 && coordinator_.gestureShouldBegin(GestureKind::pinch, count) && startDistance_ > 0) {
            pinchRunning_ = true;
            coordinator_.handlePinch(GestureState::began, 1.0);
        }
        return;
    }
    if (count == 2 && startDistance_ > 0) {
        // Fingers moving from 100 to 150 apart give scale 1.5, and a centre moving from y 200 to
        // 230 gives travel 30. The pinch goes first, so the resolver sees the new scale with the
        // previous travel.
        if (pinchRunning_) coordinator_.handlePinch(GestureState::changed, distance(points) / startDistance_);
        coordinator_.handlePan(GestureState::changed, count, centre(points).y() - startCentre_.y());
    } else {
        coordinator_.handlePan(GestureState::changed, count, 0);
    }
}

bool TwoFingerDragGestureView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            touch(static_cast<QTouchEvent*>(event));
            // A touch sequence continues to arrive only if its TouchBegin was accepted.
            event->accept();
            return true;
        case QEvent::NativeGesture: {
            auto* gesture = static_cast<QNativeGestureEvent*>(event);
            if (gesture->gestureType() == Qt::BeginNativeGesture) {
                nativeScale_ = 1.0;
                nativeRunning_ = false;
            } else if (gesture->gestureType() == Qt::ZoomNativeGesture) {
                // Touchpad pinches come as scale steps.
                nativeScale_ *= 1.0 + gesture->value();
                // The steps multiply: two of 0.1 give 1.21. The pinch starts at the first zoom
                // step, not at the begin event, and its first report already includes that step.
                if (!nativeRunning_ && coordinator_.gestureShouldBegin(GestureKind::pinch, 2)) {
                    nativeRunning_ = true;
                    coordinator_.handlePinch(GestureState::began, nativeScale_);
                } else if (nativeRunning_) {
                    coordinator_.handlePinch(GestureState::changed, nativeScale_);
                }
            } else if (gesture->gestureType() == Qt::EndNativeGesture && nativeRunning_) {
                nativeRunning_ = false;
                coordinator_.handlePinch(GestureState::ended, nativeScale_);
            }
            event->accept();
            return true;
        }
        default:
            return QWidget::event(event);
    }
}

void TwoFingerDragGestureView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (coordinator_.gestureShouldBegin(GestureKind::tap, 1)) coordinator_.handleDoubleTap(GestureState::ended);
}

void TwoFingerDragGestureView::wheelEvent(QWheelEvent* event) {
    // Only touchpad scrolling has phases; a mouse wheel's clicks are no drag.
    switch (event->phase()) {
        case Qt::ScrollBegin:
            scrollRunning_ = true;
            scrollTravel_ = 0;
            // Passes two touches because the coordinator drops pans with any other count; a
            // touchpad scroll thus acts as a two-finger drag.
            coordinator_.handlePan(GestureState::began, 2, 0);
            break;
        case Qt::ScrollUpdate:
        case Qt::ScrollMomentum:
            // Momentum that arrives after the scroll has ended is dropped here, so the value does
            // not coast on once the fingers lift.
            if (!scrollRunning_) break;
            // Fingers moving down scroll the content up: the travel is the
            // negated scroll delta, positive downwards like a touch pan.
            scrollTravel_ -= event->pixelDelta().y();
            // Deltas are summed because a pan reports total travel: -10 and then -15 give 25.
            coordinator_.handlePan(GestureState::changed, 2, scrollTravel_);
            break;
        case Qt::ScrollEnd:
            if (!scrollRunning_) break;
            scrollRunning_ = false;
            coordinator_.handlePan(GestureState::ended, 2, scrollTravel_);
            break;
        case Qt::NoScrollPhase:
            // Left unaccepted so that a parent can use the mouse wheel.
            event->ignore();
            return;
    }
    event->accept();
}

}  // namespace tolvek::views
