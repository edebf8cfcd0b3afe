/*
 * Draws a horizontal slider and turns a drag of its knob into values. One pure geometry
 * calculation serves both painting and hit testing, and its inverse maps the pointer back to a
 * value, so the two must keep the same radius and travel. A press on the knob starts a drag, moves
 * continue it, and each step stores the value, repaints and calls the handler. Values set from
 * outside take a separate path that never calls the handler.
 */
#include "views/settings/CircularKnobSlider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tolvek::views {

// Example: width 222, knob 22, track 4 and value 0.45 in 0 to 0.9 give radius 11, travel 200,
// knobX 111 and fillWidth 102. An empty or reversed range puts the knob at the start instead of
// dividing by zero.
KnobSliderGeometry KnobSliderGeometry::compute(double width, double value, double lower, double upper,
                                               double knobDiameter, double trackHeight) {
    KnobSliderGeometry g;
    g.radius = knobDiameter * 0.5;
    g.travel = std::max(width - knobDiameter, 1.0);
    const double span = upper - lower;
    const double fraction = span > 0 ? (value - lower) / span : 0.0;
    g.knobX = g.radius + g.travel * fraction;
    // The fill runs half a track height past the knob's centre, so its round end hides under the
    // knob; it is never narrower than the track is high.
    g.fillWidth = std::max(g.knobX - g.radius + trackHeight * 0.5, trackHeight);
    g.touchDiameter = std::max(knobDiameter + 14, 36.0);
    return g;
}

// Inverse of compute(): with width 222, knob 22 and range 0 to 0.9, x = 111 gives 0.45, x = 5 is
// clamped to 11 and gives 0, and x = 300 is clamped to 211 and gives 0.9.
double KnobSliderGeometry::valueAt(double x, double width, double lower, double upper, double knobDiameter) {
    const double r = knobDiameter * 0.5;
    const double travel = std::max(width - knobDiameter, 1.0);
    const double clamped = std::min(std::max(x, r), r + travel);
    return lower + (upper - lower) * (clamped - r) / travel;
}

CircularKnobSlider::CircularKnobSlider(double lower, double upper, double knobDiameter, double trackHeight,
                                       QWidget* parent)
    : QWidget(parent), lower_(lower), upper_(upper), knobDiameter_(knobDiameter), trackHeight_(trackHeight) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover, false);
}

void CircularKnobSlider::setValue(double value) {
    if (value == value_) return;
    value_ = value;
    update();
}

// Hides QWidget::geometry(): in this class the name means the slider's measures, not the widget's
// rectangle.
KnobSliderGeometry CircularKnobSlider::geometry() const {
    return KnobSliderGeometry::compute(width(), value_, lower_, upper_, knobDiameter_, trackHeight_);
}

void CircularKnobSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KnobSliderGeometry g = geometry();
    const double bandTop = (kHeight - knobDiameter_) * 0.5;
    const double centreY = bandTop + g.radius;
    const double trackTop = centreY - trackHeight_ * 0.5;
    const double capsule = trackHeight_ * 0.5;

    // Track, then fill: fixed white tints, whatever the system appearance.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.18));
    p.drawRoundedRect(QRectF(g.radius, trackTop, std::max(width() - 2 * g.radius, 0.0), trackHeight_), capsule,
                      capsule);
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.45));
    p.drawRoundedRect(QRectF(g.radius, trackTop, g.fillWidth, trackHeight_), capsule, capsule);

    // Knob: shadow (black 0.28, blur 2, 1 down), white disc, thin dark outline.
    const QRectF knob(g.knobX - g.radius, centreY - g.radius, knobDiameter_, knobDiameter_);
    // Three discs, grown by 1.4, 0.7 and 0 px, imitate the blur; where all three overlap their
    // alpha adds up to about 0.25.
    for (int ring = 2; ring >= 0; --ring) {
        p.setBrush(QColor::fromRgbF(0, 0, 0, 0.28 / 3));
        p.drawEllipse(knob.translated(0, 1).adjusted(-ring * 0.7, -ring * 0.7, ring * 0.7, ring * 0.7));
    }
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.2), 0.5));
    // Inset by half the pen width, so the line's outer edge meets the disc's edge.
    p.drawEllipse(knob.adjusted(0.25, 0.25, -0.25, -0.25));
}

void CircularKnobSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const KnobSliderGeometry g = geometry();
    const QPointF at = event->position();
    const double centreY = kHeight * 0.5;
    // Only the knob's touch circle takes a drag; the rest of the track does not.
    if (std::hypot(at.x() - g.knobX, at.y() - centreY) > g.touchDiameter * 0.5) {
        // Lets the parent have the press; isDragging_ stays false, so the moves that follow change
        // nothing.
        event->ignore();
        return;
    }
    isDragging_ = true;
    // The knob centres on the pointer at once, so a press beside its centre already writes a value
    // without any move.
    dragTo(at.x());
}

void CircularKnobSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!isDragging_) return QWidget::mouseMoveEvent(event);
    dragTo(event->position().x());
}

void CircularKnobSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!isDragging_) return QWidget::mouseReleaseEvent(event);
    isDragging_ = false;
}

// Stores the value before calling the handler, so that an owner who passes the same value back
// through setValue() meets the early return there.
void CircularKnobSlider::dragTo(double x) {
    const double written = KnobSliderGeometry::valueAt(x, width(), lower_, upper_, knobDiameter_);
    value_ = written;
    update();
    if (onValue_) onValue_(written);
}

}  // namespace tolvek::views
