#pragma once
// The tap-marker quadrants over the camera preview.
//
// MarkerQuadrantTouchView: an invisible surface that turns every tap (or
// click; two quick ones are two taps) into the quadrant it hit and reports it; the window connects it to
// the view model, which adds a marker with that quadrant's label and colour.
//
// MarkerQuadrantOverlayView: shows the four targets (outline and label in
// the quadrant's colour); when asked to show them it fades them in over
// 0.5 s, holds them, and fades them over 2 s to nothing (then clears the
// visible flag) or to a faint level that stays for the recording. It never
// takes a click: input passes through to what lies beneath.
//
// Main thread.

#include "model/Marker.h"
#include "platform/Scheduler.h"
#include "views/window/PaintedLayer.h"

#include <QEasingCurve>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

namespace tolvek {
class TapLabelSettings;
}

namespace tolvek::views {

// The quadrant of a point in a W × H area: left of W/2 is a (top) or c;
// from W/2 on, b or d; the horizontal centre line counts as bottom.
MarkerQuadrant quadrantAt(QSizeF size, QPointF point);
// The cell of a quadrant.
QRectF quadrantCell(QSizeF size, MarkerQuadrant quadrant);

class MarkerQuadrantTouchView : public QWidget {
public:
    explicit MarkerQuadrantTouchView(std::function<void(MarkerQuadrant)> onTapQuadrant, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void tap(QPointF point);

    std::function<void(MarkerQuadrant)> onTapQuadrant_;
};

class MarkerQuadrantOverlayView : public QWidget {
public:
    explicit MarkerQuadrantOverlayView(Scheduler& scheduler = Scheduler::system(), QWidget* parent = nullptr);

    // The owner's visible flag: a change to true runs the show sequence, a
    // change to false the 0.2 s hide; setting the same value starts nothing.
    void setTargetsVisible(bool visible);
    bool targetsVisible() const { return visible_; }
    // Called with false when a non-persisting sequence ends.
    void setVisibleWriter(std::function<void(bool)> writer) { writeVisible_ = std::move(writer); }
    void setShouldPersistDuringRecording(bool persist) { persist_ = persist; }
    void setPersistentOpacity(double opacity) { persistentOpacity_ = opacity; }
    void setLabelFunction(std::function<QString(MarkerQuadrant)> label);
    void setColorFunction(std::function<MarkerColor(MarkerQuadrant)> color);

    QString label(MarkerQuadrant quadrant) const;
    MarkerColor color(MarkerQuadrant quadrant) const;
    // The opacity the targets are drawn at now.
    double opacity() const;
    bool sequenceRunning() const { return !steps_.empty(); }
    // Times the targets were drawn (a repaint that shows the same ones, at
    // any opacity, blits them).
    qint64 targetsDrawCount() const { return layer_.drawCount(); }
    // The targets at full opacity, as the layer keeps them.
    void drawTargets(QPainter& painter) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Ramp {
        double from = 0;
        double to = 0;
        double start = 0;
        double duration = 0;
        QEasingCurve curve;
    };
    void animateTo(double target, double seconds, QEasingCurve::Type curve);
    void cancelSequence();
    void step(double at, std::function<void()> action);

    Scheduler& scheduler_;
    bool visible_ = false;
    bool persist_ = false;
    double persistentOpacity_ = 0.4;
    std::function<QString(MarkerQuadrant)> label_;
    std::function<MarkerColor(MarkerQuadrant)> color_;
    std::function<void(bool)> writeVisible_;
    Ramp ramp_;
    std::vector<ScheduledTask> steps_;
    ScheduledTask frames_;
    PaintedLayer layer_;  // the targets as last drawn
};

// A marker the operator asked for by tapping a quadrant.
struct TapMarkerRequest {
    MarkerQuadrant quadrant;
    QString label;
    MarkerColor color;
};

// The touch view's action: each tap asks `addMarker` (the window connects
// it to the view model) for a marker with the quadrant's label and colour,
// read from the settings at the time of the tap.
std::function<void(MarkerQuadrant)> tapMarkerAction(const TapLabelSettings& settings,
                                                    std::function<void(TapMarkerRequest)> addMarker);
// The overlay's labels and colours from the settings (read at each paint).
void useTapLabelSettings(MarkerQuadrantOverlayView& overlay, const TapLabelSettings& settings);

}  // namespace tolvek::views
