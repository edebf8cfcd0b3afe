#pragma once
// The round-knob slider of the opacity controls: a thin capsule track, a
// lighter fill from the track's start to the knob and a white knob that the
// user drags. It edits one double within a closed range, continuously and
// without steps, and writes only from its drag: a press on the knob's touch
// circle (at least 36 px across) moves the knob under the pointer at once.
// The control is always 22 px high and takes the width it is given; it keeps
// no copy of the value beyond what its owner last set.
//
// Thread: main thread.

#include <QWidget>

#include <functional>

namespace tolvek::views {

// Where things stand for a width, a value and a range (pure).
struct KnobSliderGeometry {
    double radius = 0;  // r = knobDiameter / 2
    double travel = 1;  // T = W − knobDiameter, at least 1
    double knobX = 0;   // r + T × (v − lower) / (upper − lower), not clamped
    double fillWidth = 0;
    double touchDiameter = 36;  // max(knobDiameter + 14, 36)

    static KnobSliderGeometry compute(double width, double value, double lower, double upper, double knobDiameter,
                                      double trackHeight);
    // The value a pointer at x writes: x clamped to [r, r + T], mapped onto the range.
    static double valueAt(double x, double width, double lower, double upper, double knobDiameter);
};

class CircularKnobSlider : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 22;

    CircularKnobSlider(double lower, double upper, double knobDiameter = 22, double trackHeight = 4,
                       QWidget* parent = nullptr);

    // Sets the shown value (from the bound setting); writes nothing back.
    void setValue(double value);
    double value() const { return value_; }
    // Called with each value the drag writes.
    void setValueHandler(std::function<void(double)> handler) { onValue_ = std::move(handler); }

    bool isDragging() const { return isDragging_; }
    KnobSliderGeometry geometry() const;

    QSize sizeHint() const override { return {300, kHeight}; }
    QSize minimumSizeHint() const override { return {40, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void dragTo(double x);

    double lower_;
    double upper_;
    double knobDiameter_;
    double trackHeight_;
    double value_ = 0;
    bool isDragging_ = false;
    std::function<void(double)> onValue_;
};

}  // namespace tolvek::views
