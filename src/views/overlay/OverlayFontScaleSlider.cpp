/*
 * Draws the text-size slider and turns mouse input into a preset choice. A press records its point
 * and whether it hit the knob, movement decides once between dragging and leaving the event to the
 * parent, and release picks a stop through select(). The knob's place comes from one of three
 * sources, in order: the live drag, the settle animation, the selected stop. Painting and hit
 * testing both rebuild the same geometry from the current width, so they agree after a resize. The
 * selection handler hears of picks made here, not of setSelection().
 */
#include "views/overlay/OverlayFontScaleSlider.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace tolvek::views {
namespace {

constexpr double labelRowTop = 22 + 8;
constexpr double labelRowHeight = 28;
constexpr double dragStart = 8;

// The preset's index in the shared list, which doubles as its index in the geometry's stops. A
// preset absent from the list would give the list's size, one past the last stop.
int stopOf(OverlayFontScalePreset preset) {
    const auto& all = allOverlayFontScalePresets;
    return int(std::find(all.begin(), all.end(), preset) - all.begin());
}

// The opacity is scaled by a base alpha of 0.6, so 1 gives alpha 0.6 and 0.45 gives 0.27.
QColor secondary(double opacity) {
    QColor colour(235, 235, 245);
    colour.setAlphaF(float(0.6 * opacity));
    return colour;
}

}  // namespace

QString overlayFontScaleLabel(OverlayFontScalePreset preset) {
    switch (preset) {
        case OverlayFontScalePreset::extraSmall:
            return QStringLiteral("Extra Small");
        case OverlayFontScalePreset::small:
            return QStringLiteral("Small");
        case OverlayFontScalePreset::standard:
            return QStringLiteral("Standard");
        case OverlayFontScalePreset::large:
            return QStringLiteral("Large");
        case OverlayFontScalePreset::extraLarge:
            return QStringLiteral("Extra Large");
    }
    return {};
}

// Stops divide the usable track into presetCount + 1 equal parts, so none sits at a track end. At
// width 322 with five presets, usable is 300, spacing 50 and the stops lie at 61, 111, 161, 211
// and 261.
FontScaleSliderGeometry FontScaleSliderGeometry::forWidth(double width, int presetCount, double knobDiameter) {
    FontScaleSliderGeometry g;
    g.knobDiameter = knobDiameter;
    g.radius = knobDiameter * 0.5;
    // The floor of 1 keeps the spacing positive when the widget is narrower than the knob.
    g.usable = std::max(1.0, width - knobDiameter);
    g.spacing = g.usable / (presetCount + 1);
    for (int k = 0; k < presetCount; ++k) g.stops.append(g.radius + g.usable * (k + 1) / (presetCount + 1));
    return g;
}

double FontScaleSliderGeometry::clamp(double x) const {
    if (stops.isEmpty()) return x;
    return std::clamp(x, stops.first(), stops.last());
}

bool FontScaleSliderGeometry::inDragRange(double x) const {
    return !stops.isEmpty() && stops.first() <= x && x <= stops.last();
}

// The strict comparison keeps the earlier stop on a tie. With no stops the loop does not run and 0
// comes back.
int FontScaleSliderGeometry::nearestStop(double x) const {
    int best = 0;
    for (int k = 1; k < stops.size(); ++k) {
        if (std::abs(stops[k] - x) < std::abs(stops[best] - x)) best = k;
    }
    return best;
}

double FontScaleSliderGeometry::labelWidth() const { return std::max(spacing - 4, 44.0); }

OverlayFontScaleSliderControl::OverlayFontScaleSliderControl(QWidget* parent) : QWidget(parent) {
    setFixedHeight(controlHeight);
    settle_.setDuration(120);
    settle_.setEasingCurve(QEasingCurve::OutQuad);
    // The animation carries the knob's position itself; each tick just asks for a repaint, and
    // knobPosition() reads the current value.
    connect(&settle_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void OverlayFontScaleSliderControl::setSelection(OverlayFontScalePreset preset) {
    if (preset == selection_) return;
    settle_.stop();  // a selection made elsewhere shows at once
    selection_ = preset;
    update();
}

// Hides QWidget::geometry(), so an unqualified call in this class gives the slider's layout and
// not the widget's rectangle.
FontScaleSliderGeometry OverlayFontScaleSliderControl::geometry() const {
    return FontScaleSliderGeometry::forWidth(width());
}

// During a drag the highlight follows the stop a release would pick, while selection_ still holds
// the old preset.
int OverlayFontScaleSliderControl::highlightedStop() const {
    return dragX_ ? geometry().nearestStop(*dragX_) : stopOf(selection_);
}

double OverlayFontScaleSliderControl::knobPosition() const {
    if (dragX_) return *dragX_;
    if (settle_.state() == QAbstractAnimation::Running) return settle_.currentValue().toDouble();
    return geometry().stops.value(stopOf(selection_));
}

// selection_ must already be the new preset, since the end value is read from it.
void OverlayFontScaleSliderControl::settleKnob(double from) {
    settle_.stop();
    settle_.setStartValue(from);
    settle_.setEndValue(geometry().stops.value(stopOf(selection_)));
    settle_.start();
}

void OverlayFontScaleSliderControl::select(int stop) {
    const OverlayFontScalePreset preset = allOverlayFontScalePresets.at(std::clamp(stop, 0, 4));
    if (preset == selection_) return;
    // Read before selection_ changes: without a drag or a running animation, the position derives
    // from the old selection, and the knob would otherwise start at its destination.
    const double from = knobPosition();
    selection_ = preset;
    settleKnob(from);
    update();
    // Called after the state is updated, so a handler that asks for selection() gets the new
    // preset.
    if (onSelect_) onSelect_(preset);
}

// Tests stops from left to right and returns the first match, so where targets overlap on a narrow
// control the left one wins. At width 322 a label target is 46 wide, from spacing 50 less 4.
std::optional<int> OverlayFontScaleSliderControl::tapTarget(QPointF point) const {
    const FontScaleSliderGeometry g = geometry();
    for (int k = 0; k < g.stops.size(); ++k) {
        // The 42 × 42 square centred on the stop, and the label's frame.
        if (std::abs(point.x() - g.stops[k]) <= 21 && std::abs(point.y() - g.radius) <= 21) return k;
        if (std::abs(point.x() - g.stops[k]) <= g.labelWidth() / 2 && point.y() >= labelRowTop &&
            point.y() <= labelRowTop + labelRowHeight) {
            return k;
        }
    }
    return std::nullopt;
}

void OverlayFontScaleSliderControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    pressAt_ = event->position();
    const FontScaleSliderGeometry g = geometry();
    // The knob carries the drag: a circle of knobDiameter + 14, at least 36.
    const double hit = std::max(g.knobDiameter + 14, 36.0) / 2;
    // Measured from the drawn position, so a knob still settling can be caught on its way. With
    // the 22 knob the hit radius is 18.
    onKnob_ = std::hypot(event->position().x() - knobPosition(), event->position().y() - g.radius) <= hit;
    dragging_ = false;
    decision_ = DragRoutingDecision::undecided;
    event->accept();
}

void OverlayFontScaleSliderControl::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_) return event->ignore();
    const QPointF delta = event->position() - *pressAt_;
    // Below 8 pixels of travel the press can still become a tap. Once dragging_ is set it stays
    // set until release, so moving back to the start does not turn the drag into a tap.
    if (!dragging_ && std::hypot(delta.x(), delta.y()) < dragStart) return;
    dragging_ = true;
    const FontScaleSliderGeometry g = geometry();
    // A drag that began off the knob, or outside the span of the stops, belongs to the parent;
    // ignoring the event lets it travel there.
    if (!onKnob_ || !g.inDragRange(pressAt_->x())) {
        decision_ = DragRoutingDecision::scroll;
        return event->ignore();
    }
    if (decision_ == DragRoutingDecision::undecided) {
        const double dx = std::abs(delta.x());
        const double dy = std::abs(delta.y());
        if (dx <= 2 && dy <= 2) return;
        // Decided once per press. A move of (6, 6) goes to the slider because a tie is not
        // vertical; (3, 8) goes to the scrolling form.
        decision_ = dy > dx ? DragRoutingDecision::scroll : DragRoutingDecision::slider;
    }
    if (decision_ == DragRoutingDecision::slider) {
        dragX_ = g.clamp(event->position().x());
        update();
        event->accept();
    } else {
        event->ignore();
    }
}

void OverlayFontScaleSliderControl::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressAt_) return event->ignore();
    // Copied out before the reset, because the drag branch below still needs the press position.
    const QPointF press = *pressAt_;
    pressAt_.reset();
    const FontScaleSliderGeometry g = geometry();
    if (!dragging_) {
        // A tap: on a stop's target or a label.
        if (const auto stop = tapTarget(event->position())) select(*stop);
    } else if (g.inDragRange(press.x()) && decision_ == DragRoutingDecision::slider) {
        // At width 322 a release at x 180 is 19 from the stop at 161 and 31 from the one at 211,
        // so it picks index 2.
        const int stop = g.nearestStop(g.clamp(event->position().x()));
        select(stop);  // the knob settles from where the drag left it
        dragX_.reset();
    }
    // Clears the drag on every path, including taps and drags left to the form. If the preset did
    // not change, the knob then returns to its stop without animation.
    dragX_.reset();
    decision_ = DragRoutingDecision::undecided;
    dragging_ = false;
    update();
    event->accept();
}

void OverlayFontScaleSliderControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const FontScaleSliderGeometry g = geometry();
    const double cy = g.radius;
    const double trackStart = g.radius;
    const double trackWidth = g.usable;
    const double knob = knobPosition();
    const int highlighted = highlightedStop();
    auto capsule = [&](double x, double w, const QColor& colour) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(x, cy - g.trackHeight / 2, w, g.trackHeight), g.trackHeight / 2,
                                g.trackHeight / 2);
    };
    auto dot = [&](double x, double d, const QColor& colour) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QPointF(x, cy), d / 2, d / 2);
    };
    capsule(trackStart, trackWidth, QColor(255, 255, 255, 46));
    // The filled part runs from the track start to the knob's centre; the minimum width of one
    // track height keeps its rounded ends whole.
    capsule(trackStart, std::max(knob - trackStart, g.trackHeight), QColor(255, 255, 255, 115));
    for (double stop : g.stops) dot(stop, g.stopDiameter, secondary(0.45));
    for (int k = 0; k < g.stops.size(); ++k) {
        dot(g.stops[k], g.stopDiameter, k == highlighted ? QColor(Qt::white) : secondary(0.7));
    }
    // The knob: shadow, white disc, thin outline.
    painter.setBrush(QColor(0, 0, 0, 71));
    // Drawn one pixel lower and one pixel larger in radius than the knob. It has no outline
    // because the dot and capsule helpers leave the painter without a pen.
    painter.drawEllipse(QPointF(knob, cy + 1), g.radius + 1, g.radius + 1);
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor(0, 0, 0, 51), 0.5));
    painter.drawEllipse(QPointF(knob, cy), g.radius, g.radius);

    QFont font = QApplication::font();
    font.setPixelSize(11);
    painter.setFont(font);
    for (int k = 0; k < g.stops.size(); ++k) {
        painter.setPen(k == highlighted ? QColor(Qt::white) : secondary(1));
        const QRectF frame(g.stops[k] - g.labelWidth() / 2, labelRowTop, g.labelWidth(), labelRowHeight);
        // Index k pairs a stop with a preset, so the list order sets the label order. Word wrap
        // lets a two-word label take a second line.
        painter.drawText(frame, Qt::AlignCenter | Qt::TextWordWrap,
                         overlayFontScaleLabel(allOverlayFontScalePresets.at(k)));
    }
}

}  // namespace tolvek::views
