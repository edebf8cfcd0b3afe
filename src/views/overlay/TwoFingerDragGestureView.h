#pragma once
// A gesture layer for a camera preview: a two-finger vertical drag reports
// exposure travel, a pinch reports zoom scale, a double tap an action of the
// host. Once per gesture the coordinator decides whether the fingers adjust
// exposure or zoom, never both. What exposure or zoom mean is the host's.
// Main thread.

#include "model/CameraValues.h"

#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

class QTouchEvent;

namespace tolvek::views {

// The recogniser states as the handlers read them.
enum class GestureState : uint8_t { possible, began, changed, ended, cancelled, failed };
enum class GestureKind : uint8_t { pan, pinch, tap, other };

class TwoFingerGestureCoordinator {
public:
    std::function<void(double)> onChanged;  // vertical travel while adjusting exposure
    std::function<void()> onEnded;          // the pan ended, unless it was a pinch
    std::function<void()> onPinchBegan;
    std::function<void(double)> onPinchChanged;  // the pinch scale
    std::function<void()> onPinchEnded;
    std::function<void()> onDoubleTap;

    void updateGestureOptions(bool allowsPinchZoom, bool allowsDoubleTap);
    bool gestureShouldBegin(GestureKind kind, int touchCount) const;
    // Pan and pinch run side by side; the intent decides which one counts.
    static bool shouldRecognizeSimultaneously() { return true; }

    void handlePan(GestureState state, int touchCount, double translationY);
    void handlePinch(GestureState state, double scale);
    void handleDoubleTap(GestureState state);

    TwoFingerGestureIntent activeIntent() const { return intent_; }
    bool allowsPinchZoom() const { return allowsPinchZoom_; }
    bool allowsDoubleTap() const { return allowsDoubleTap_; }

private:
    void resolveIntentForPan();
    void resolveIntentForPinch();
    void settle();
    void resetIfIdle();

    bool allowsPinchZoom_ = true;
    bool allowsDoubleTap_ = true;
    TwoFingerGestureIntentResolver resolver_;
    TwoFingerGestureIntent intent_ = TwoFingerGestureIntent::none;
    double lastPanTranslationY_ = 0;
    double lastPinchScale_ = 1.0;
    bool panActive_ = false;
    bool pinchActive_ = false;
};

// The widget that feeds the coordinator: touch points (two fingers give the
// pan's vertical travel of their centre and the pinch's distance ratio;
// three or more fingers are a pan whose events are ignored), touchpad
// zoom gestures as pinches, touchpad two-finger scrolling (wheel events
// with scroll phases) as a two-finger pan, and double clicks or double taps.
class TwoFingerDragGestureView : public QWidget {
public:
    explicit TwoFingerDragGestureView(QWidget* parent = nullptr);

    TwoFingerGestureCoordinator& coordinator() { return coordinator_; }

protected:
    bool event(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void touch(QTouchEvent* event);

    TwoFingerGestureCoordinator coordinator_;
    bool panRunning_ = false;
    bool pinchRunning_ = false;
    QPointF startCentre_;
    double startDistance_ = 0;
    double nativeScale_ = 1.0;
    bool nativeRunning_ = false;
    bool scrollRunning_ = false;
    double scrollTravel_ = 0;
};

}  // namespace tolvek::views
