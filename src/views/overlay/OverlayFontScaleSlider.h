#pragma once
// The slider that picks the overlay text size: a track with one stop per
// preset, a knob on the chosen stop that can be dragged, and the presets'
// labels under the stops. Tapping a stop or a label picks it; a released drag
// settles on the nearest stop. Inside a scrolling form it decides at a drag's
// first movement whether the drag is the slider's (mostly sideways) or the
// form's (mostly vertical), and leaves the latter alone. A pick made here
// moves the knob to its stop in a 0.12 s ease-out.
// Main thread.

#include "model/OverlayFontScalePreset.h"

#include <QList>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace tolvek::views {

QString overlayFontScaleLabel(OverlayFontScalePreset preset);

// The slider's geometry for a width.
struct FontScaleSliderGeometry {
    double knobDiameter = 22;
    double stopDiameter = 10;
    double trackHeight = 4;
    double radius = 0;   // r = knobDiameter / 2
    double usable = 0;   // u = W − knobDiameter, at least 1
    double spacing = 0;  // s = u / (n + 1)
    QList<double> stops;

    static FontScaleSliderGeometry forWidth(double width, int presetCount = 5, double knobDiameter = 22);
    double clamp(double x) const;
    bool inDragRange(double x) const;
    // The nearest stop's index; halfway between two stops gives the left one.
    int nearestStop(double x) const;
    double labelWidth() const;  // max(s − 4, 44)
};

class OverlayFontScaleSliderControl : public QWidget {
public:
    enum class DragRoutingDecision : uint8_t { undecided, slider, scroll };
    // The content needs 58: a 22 track row, 8 of gap and a 28 label row.
    static constexpr int controlHeight = 58;

    explicit OverlayFontScaleSliderControl(QWidget* parent = nullptr);

    void setSelection(OverlayFontScalePreset preset);
    OverlayFontScalePreset selection() const { return selection_; }
    // Called when the control picks a different preset.
    void setSelectionHandler(std::function<void(OverlayFontScalePreset)> handler) { onSelect_ = std::move(handler); }

    FontScaleSliderGeometry geometry() const;
    std::optional<double> dragX() const { return dragX_; }
    DragRoutingDecision dragRoutingDecision() const { return decision_; }
    int highlightedStop() const;
    double knobPosition() const;

    QSize sizeHint() const override { return {322, controlHeight}; }
    QSize minimumSizeHint() const override { return {100, controlHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void select(int stop);
    std::optional<int> tapTarget(QPointF point) const;
    // Moves the drawn knob from `from` to the selected stop over 0.12 s.
    void settleKnob(double from);

    OverlayFontScalePreset selection_ = OverlayFontScalePreset::standard;
    std::function<void(OverlayFontScalePreset)> onSelect_;
    std::optional<double> dragX_;
    DragRoutingDecision decision_ = DragRoutingDecision::undecided;
    std::optional<QPointF> pressAt_;
    bool dragging_ = false;
    bool onKnob_ = false;
    QVariantAnimation settle_;
};

}  // namespace tolvek::views
