/*
 * Turns taps into quadrants and shows the four targets with timed fades. Both views split their
 * area at half the width and height, so a tap on a drawn target reports that target when the views
 * cover the same area. In the overlay, setTargetsVisible starts a ramp and queues the later steps
 * on the scheduler. The opacity is worked out from the scheduler's clock whenever it is asked for;
 * the repeating task merely requests repaints. Painting then copies the kept layer of targets at
 * that opacity.
 */
#include "views/overlay/MarkerQuadrantViews.h"

#include "model/TapLabelSettings.h"
#include "views/overlay/LiveOverlayText.h"

#include <QDataStream>
#include <QIODevice>
#include <QMouseEvent>
#include <QPainter>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>

namespace tolvek::views {

// A point on a centre line goes to the right or the bottom: in an area of 200 × 100, the point
// (100, 50) is in d and (99, 49) in a.
MarkerQuadrant quadrantAt(QSizeF size, QPointF point) {
    const double w = size.width() * 0.5;
    const double h = size.height() * 0.5;
    if (point.x() < w) return point.y() < h ? MarkerQuadrant::a : MarkerQuadrant::c;
    return point.y() < h ? MarkerQuadrant::b : MarkerQuadrant::d;
}

QRectF quadrantCell(QSizeF size, MarkerQuadrant quadrant) {
    const double w = size.width() * 0.5;
    const double h = size.height() * 0.5;
    const bool right = quadrant == MarkerQuadrant::b || quadrant == MarkerQuadrant::d;
    const bool bottom = quadrant == MarkerQuadrant::c || quadrant == MarkerQuadrant::d;
    return QRectF(right ? w : 0, bottom ? h : 0, w, h);
}

MarkerQuadrantTouchView::MarkerQuadrantTouchView(std::function<void(MarkerQuadrant)> onTapQuadrant, QWidget* parent)
    : QWidget(parent), onTapQuadrant_(std::move(onTapQuadrant)) {
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
}

void MarkerQuadrantTouchView::tap(QPointF point) {
    if (onTapQuadrant_) onTapQuadrant_(quadrantAt(QSizeF(size()), point));
}

// Touches are accepted from the first event on, because Qt sends the rest of a touch only to a
// widget that took its beginning. Taking them also keeps Qt from turning the touch into mouse
// events, which would report the same tap twice.
bool MarkerQuadrantTouchView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
            event->accept();
            return true;
        case QEvent::TouchEnd: {
            auto* touch = static_cast<QTouchEvent*>(event);
            // One finger lifted where it went down counts as a tap.
            if (touch->points().size() == 1) {
                const QEventPoint& point = touch->points().first();
                // The distance is the sum of both axes: a finger that moved 6 across and 4 down
                // still taps, one that moved 6 and 5 does not.
                if ((point.position() - point.pressPosition()).manhattanLength() <= 10) tap(point.position());
            }
            event->accept();
            return true;
        }
        case QEvent::TouchCancel:
            event->accept();
            return true;
        default:
            return QWidget::event(event);
    }
}

// Accepting the press makes this widget the one that receives the release, where the tap is
// reported.
void MarkerQuadrantTouchView::mousePressEvent(QMouseEvent* event) { event->accept(); }

void MarkerQuadrantTouchView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Two quick taps are two taps: the second press arrives as a double click.
    event->accept();
}

// A click counts by where the button is released, with no limit on how far it moved, unlike a
// touch. A release outside the widget calls it off.
void MarkerQuadrantTouchView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    if (!rect().contains(event->position().toPoint())) return;
    tap(event->position());
}

MarkerQuadrantOverlayView::MarkerQuadrantOverlayView(Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), scheduler_(scheduler) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
}

void MarkerQuadrantOverlayView::setLabelFunction(std::function<QString(MarkerQuadrant)> label) {
    label_ = std::move(label);
    update();
}

void MarkerQuadrantOverlayView::setColorFunction(std::function<MarkerColor(MarkerQuadrant)> color) {
    color_ = std::move(color);
    update();
}

QString MarkerQuadrantOverlayView::label(MarkerQuadrant quadrant) const {
    return label_ ? label_(quadrant) : TapLabelSettings::defaultLabel(quadrant);
}

MarkerColor MarkerQuadrantOverlayView::color(MarkerQuadrant quadrant) const {
    return color_ ? color_(quadrant) : TapLabelSettings::defaultColor(quadrant);
}

// A ramp without duration stands still at its end value; the initial one therefore gives 0.
// Otherwise the curve is applied to the share of time passed: 0.25 s into the 0.5 s fade to 1 with
// InQuad, t is 0.5 and the opacity 0.25.
double MarkerQuadrantOverlayView::opacity() const {
    if (ramp_.duration <= 0) return ramp_.to;
    const double t = std::clamp((scheduler_.monotonicSeconds() - ramp_.start) / ramp_.duration, 0.0, 1.0);
    return ramp_.from + (ramp_.to - ramp_.from) * ramp_.curve.valueForProgress(t);
}

void MarkerQuadrantOverlayView::animateTo(double target, double seconds, QEasingCurve::Type curve) {
    // opacity() still reads the old ramp here, so a new fade starts from what is on screen and a
    // hide in the middle of a fade-in does not jump.
    ramp_ = Ramp{opacity(), target, scheduler_.monotonicSeconds(), seconds, QEasingCurve(curve)};
    // Repaint about 60 times a second until the ramp has run.
    frames_ = scheduler_.schedule(
        this, std::chrono::milliseconds(16),
        [this] {
            update();
            if (scheduler_.monotonicSeconds() >= ramp_.start + ramp_.duration) frames_.cancel();
        },
        Scheduler::Repeat::repeating);
    update();
}

// The handles in steps_ stand for the steps still to come. Emptying the list also makes
// sequenceRunning() false.
void MarkerQuadrantOverlayView::cancelSequence() { steps_.clear(); }

void MarkerQuadrantOverlayView::step(double at, std::function<void()> action) {
    steps_.push_back(scheduler_.schedule(this, Scheduler::delayFromSeconds(at), std::move(action)));
}

// The show sequence fades in over 0.5 s, holds until 0.8 s, then fades for 2 s to the settle
// level, ending at 2.8 s. Any change of the flag first drops the steps of the sequence before it,
// so an old step cannot fade the targets after a hide.
void MarkerQuadrantOverlayView::setTargetsVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    cancelSequence();
    if (!visible) {
        animateTo(0, 0.2, QEasingCurve::OutQuad);
        return;
    }
    // The values in force when the sequence starts hold for all of it.
    const bool persist = persist_;
    const double settle = persist ? persistentOpacity_ : 0.0;
    animateTo(1.0, 0.5, QEasingCurve::InQuad);
    step(0.8, [this, settle] { animateTo(settle, 2.0, QEasingCurve::OutQuad); });
    // Runs when the second fade is over (0.8 + 2.0). A persisting sequence stops here with the
    // targets still visible. Otherwise visible_ is already false when the writer is called, so an
    // owner that answers with setTargetsVisible(false) starts nothing.
    step(2.8, [this, persist] {
        steps_.clear();
        if (persist) return;
        setTargetsVisible(false);
        if (writeVisible_) writeVisible_(false);
    });
}

void MarkerQuadrantOverlayView::hideEvent(QHideEvent* event) {
    // The sequence ends with the view; the opacity stays where it was.
    cancelSequence();
    // Start and end are both the present opacity and the duration is 0, which freezes it. The
    // visible flag is left as it is.
    ramp_ = Ramp{opacity(), opacity(), 0, 0, {}};
    frames_.cancel();
    QWidget::hideEvent(event);
}

void MarkerQuadrantOverlayView::paintEvent(QPaintEvent*) {
    const double alpha = opacity();
    if (alpha <= 0) return;
    // What the targets show: the size and each quadrant's label and colour,
    // drawn opaque; the opacity applies to the blit, so a fade draws nothing.
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    out << width() << height();
    // The label and colour functions are asked again at each paint that shows something, so a
    // changed setting appears with the next repaint, without calling a setter.
    for (MarkerQuadrant quadrant : MarkerQuadrant::allCases()) out << label(quadrant) << color(quadrant).color().rgba();
    QPainter painter(this);
    painter.setOpacity(alpha);
    layer_.paint(painter, *this, key, [this](QPainter& p) { drawTargets(p); });
}

void MarkerQuadrantOverlayView::drawTargets(QPainter& p) const {
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = monoFont(32, QFont::Bold);
    for (MarkerQuadrant quadrant : MarkerQuadrant::allCases()) {
        const QRectF cell = quadrantCell(QSizeF(size()), quadrant);
        const QColor colour = color(quadrant).color();
        QPen pen(colour, 2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The inset of 4 leaves the outlines of neighbouring cells 8 apart.
        p.drawRoundedRect(cell.adjusted(4, 4, -4, -4), 8, 8);
        p.setFont(font);
        p.drawText(cell, Qt::AlignCenter | Qt::TextWordWrap, label(quadrant));
    }
}

// The returned function keeps a reference to the settings, so they have to outlive it. An empty
// `addMarker` makes taps do nothing.
std::function<void(MarkerQuadrant)> tapMarkerAction(const TapLabelSettings& settings,
                                                    std::function<void(TapMarkerRequest)> addMarker) {
    return [&settings, addMarker = std::move(addMarker)](MarkerQuadrant quadrant) {
        if (addMarker) addMarker(TapMarkerRequest{quadrant, settings.label(quadrant), settings.color(quadrant)});
    };
}

// Both functions hold a reference to the settings, which must live as long as the overlay can
// paint with them.
void useTapLabelSettings(MarkerQuadrantOverlayView& overlay, const TapLabelSettings& settings) {
    overlay.setLabelFunction([&settings](MarkerQuadrant quadrant) { return settings.label(quadrant); });
    overlay.setColorFunction([&settings](MarkerQuadrant quadrant) { return settings.color(quadrant); });
}

}  // namespace tolvek::views
