/*
 * Builds a fixed set of vector icons once and then answers lookups, sizes and drawing requests
 * from that table. Small helpers turn coordinates given in icon heights, with y running down, into
 * paths; lines become filled outlines, so an icon is one area that a single brush can fill. The
 * constructor joins and subtracts these areas and stores the results by name. Drawing finds the
 * stored path, shrinks it from 1000 units to the height of the box asked for and fills it.
 */
#include "platform/gui/IconRegistry.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QTransform>

#include <cmath>
#include <numbers>

namespace tolvek {
namespace {

// Shapes are described in units of the icon's height and built at this many
// path units per icon height, so that the boolean operations, which flatten
// curves, keep them smooth.
constexpr double pathScale = 1000;
// Stroke width of the bold weight, in units of the icon's height.
constexpr double boldStroke = 0.085;

// Turns icon heights into path units: (0.5, 0.5) becomes (500, 500). A coordinate that skips this
// step lands almost at the top left corner.
QPointF scaled(QPointF point) { return point * pathScale; }
// With half the bold stroke added, a ring reaches 0.44 + 0.0425 = 0.4825 from the centre, just
// inside the half height of 0.5.
constexpr double ringRadius = 0.44;
const QPointF centre(0.5, 0.5);

QPainterPath stroked(const QPainterPath& path, double width = boldStroke) {
    QPainterPathStroker stroker;
    stroker.setWidth(width * pathScale);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path).simplified();
}

// An open line through the points. It needs stroked() before it is used in an icon, otherwise a
// fill would close it into an area.
QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& point : points) {
        if (first) {
            path.moveTo(scaled(point));
            first = false;
        } else {
            path.lineTo(scaled(point));
        }
    }
    return path;
}

// A filled shape that ends up 0.02 larger on every side than its points, half of the 0.04 stroke.
// Gaps to neighbouring parts have to allow for that.
QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath path;
    QPolygonF polygon;
    for (const QPointF& point : points) polygon.append(scaled(point));
    path.addPolygon(polygon);
    path.closeSubpath();
    // Rounded joins, like the symbols' filled triangles.
    return path.united(stroked(path, 0.04));
}

QPainterPath circle(QPointF at, double radius) {
    QPainterPath path;
    path.addEllipse(scaled(at), radius * pathScale, radius * pathScale);
    return path;
}

QPainterPath ring(QPointF at = centre, double radius = ringRadius) { return stroked(circle(at, radius)); }

// The dots begin at the right and run clockwise, since y points down. They are added without a
// union, so they must not overlap: 14 dots at radius 0.44 sit about 0.196 apart and are 0.08 wide.
QPainterPath dottedRing(double radius, int dots, double dotRadius) {
    QPainterPath path;
    for (int i = 0; i < dots; ++i) {
        const double angle = 2 * std::numbers::pi * i / dots;
        path.addEllipse(scaled(QPointF(0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle))),
                        dotRadius * pathScale, dotRadius * pathScale);
    }
    return path;
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(scaled(rect.topLeft()), scaled(rect.bottomRight())), radius * pathScale,
                        radius * pathScale);
    return path;
}

// Uses real unions instead of addPath(), because a painter path fills by the odd-even rule by
// default and overlapping parts would show up as holes.
QPainterPath unite(std::initializer_list<QPainterPath> paths) {
    QPainterPath result;
    for (const QPainterPath& path : paths) result = result.united(path);
    return result;
}

// Has the same outer edge as ring(), so filled and outlined circle icons come out equally large.
QPainterPath disc() { return circle(centre, ringRadius + boldStroke / 2); }

}  // namespace

// Built on the first call; the language guarantees that threads arriving at the same time wait for
// that one construction.
const IconRegistry& IconRegistry::shared() {
    static const IconRegistry registry;
    return registry;
}

IconRegistry::IconRegistry() {
    const auto add = [this](const char* name, QPainterPath shape, double aspect = 1.0) {
        // One outline without self-intersections, so that holes stay holes.
        icons_.insert(QString::fromLatin1(name), Icon{shape.simplified(), aspect});
    };

    {
        // The bars span 0.1 to 0.32 and 0.48 to 0.7, so an aspect of 0.8 leaves a margin of 0.1 on
        // both sides. They do not touch, which is why addPath() is enough here.
        QPainterPath bars = roundedRect(QRectF(0.1, 0.08, 0.22, 0.84), 0.06);
        bars.addPath(roundedRect(QRectF(0.48, 0.08, 0.22, 0.84), 0.06));
        add("pause.fill", bars, 0.8);
    }
    add("play.circle", unite({ring(), polygon({{0.41, 0.31}, {0.41, 0.69}, {0.72, 0.5}})}));
    add("pause.circle", unite({ring(), roundedRect(QRectF(0.35, 0.31, 0.1, 0.38), 0.03),
                               roundedRect(QRectF(0.55, 0.31, 0.1, 0.38), 0.03)}));
    // The ring is smaller and lower to make room for the button: its top edge is at 0.0975, and
    // the button's stroke reaches down to 0.1025, so the two join.
    add("timer", unite({ring(QPointF(0.5, 0.54), 0.4), stroked(polyline({{0.4, 0.06}, {0.6, 0.06}})),
                        stroked(polyline({{0.5, 0.54}, {0.5, 0.3}})), circle(QPointF(0.5, 0.54), 0.06)}));
    add("film.circle", unite({ring(), stroked(roundedRect(QRectF(0.31, 0.27, 0.38, 0.46), 0.04), 0.06),
                              stroked(polyline({{0.4, 0.27}, {0.4, 0.73}}), 0.05),
                              stroked(polyline({{0.6, 0.27}, {0.6, 0.73}}), 0.05)}));
    // The upper half is filled and the lower half is only outlined. The thin line leaves the top
    // open, where the upper bar covers the gap.
    add("hourglass.circle",
        unite({ring(), stroked(polyline({{0.34, 0.27}, {0.66, 0.27}})), stroked(polyline({{0.34, 0.73}, {0.66, 0.73}})),
               polygon({{0.38, 0.3}, {0.62, 0.3}, {0.5, 0.5}}),
               stroked(polyline({{0.38, 0.3}, {0.5, 0.5}, {0.38, 0.7}, {0.62, 0.7}, {0.5, 0.5}, {0.62, 0.3}}), 0.06)}));
    {
        // The curve's lowest point is at y = 0.25 × 0.47 + 0.75 × 0.72 = 0.6575, so the stem
        // starting at 0.66 meets it.
        QPainterPath cup;
        cup.moveTo(scaled({0.33, 0.47}));
        cup.cubicTo(scaled({0.33, 0.72}), scaled({0.67, 0.72}), scaled({0.67, 0.47}));
        add("microphone.circle", unite({ring(), roundedRect(QRectF(0.41, 0.22, 0.18, 0.34), 0.09), stroked(cup, 0.06),
                                        stroked(polyline({{0.5, 0.66}, {0.5, 0.77}}), 0.06)}));
    }
    add("video.circle", unite({ring(), roundedRect(QRectF(0.24, 0.35, 0.34, 0.3), 0.05),
                               polygon({{0.61, 0.45}, {0.76, 0.36}, {0.76, 0.64}, {0.61, 0.55}})}));
    add("character.textbox", unite({stroked(roundedRect(QRectF(0.06, 0.12, 0.88, 0.76), 0.14)),
                                    stroked(polyline({{0.32, 0.7}, {0.5, 0.28}, {0.68, 0.7}})),
                                    stroked(polyline({{0.39, 0.56}, {0.61, 0.56}}))}));
    add("slider.horizontal.2.square", unite({stroked(roundedRect(QRectF(0.08, 0.08, 0.84, 0.84), 0.18)),
                                             stroked(polyline({{0.25, 0.38}, {0.75, 0.38}}), 0.06),
                                             stroked(polyline({{0.25, 0.62}, {0.75, 0.62}}), 0.06),
                                             circle(QPointF(0.6, 0.38), 0.08), circle(QPointF(0.4, 0.62), 0.08)}));
    {
        // Angles count counterclockwise in degrees, so a sweep of -300 runs clockwise from 70 to
        // -230, leaving a 60 degree gap at the top. Without arcMoveTo() a line from the path's
        // origin would be drawn to the arc.
        QPainterPath arc;
        const QRectF arcBox(scaled({0.08, 0.08}), scaled({0.92, 0.92}));
        arc.arcMoveTo(arcBox, 70);
        arc.arcTo(arcBox, 70, -300);
        // The arc's end point worked out by hand, to place the arrowhead there. The sine is
        // subtracted because y points down: -230 degrees gives about (0.23, 0.18).
        const double end = (70 - 300) * std::numbers::pi / 180;
        const QPointF tip(0.5 + 0.42 * std::cos(end), 0.5 - 0.42 * std::sin(end));
        add("music.note.arrow.trianglehead.clockwise",
            unite({stroked(arc, 0.07),
                   polygon({tip + QPointF(-0.1, -0.02), tip + QPointF(0.08, -0.08), tip + QPointF(0.04, 0.1)}),
                   stroked(polyline({{0.56, 0.28}, {0.56, 0.62}}), 0.06),
                   stroked(polyline({{0.56, 0.28}, {0.67, 0.34}}), 0.06), [] {
                       QPainterPath head;
                       head.addEllipse(scaled({0.48, 0.63}), 0.1 * pathScale, 0.075 * pathScale);
                       return head;
                   }()}));
    }
    // The arrow is cut out of the disc, so whatever lies behind the icon shows through it.
    add("arrow.up.circle.fill",
        disc().subtracted(unite({stroked(polyline({{0.5, 0.72}, {0.5, 0.3}})),
                                 stroked(polyline({{0.33, 0.46}, {0.5, 0.29}, {0.67, 0.46}}))})));
    add("arrow.down.circle.dotted",
        unite({dottedRing(ringRadius, 14, 0.04), stroked(polyline({{0.5, 0.28}, {0.5, 0.7}})),
               stroked(polyline({{0.33, 0.54}, {0.5, 0.71}, {0.67, 0.54}}))}));
    add("command.circle",
        unite({ring(), stroked(circle(QPointF(0.37, 0.37), 0.065), 0.055),
               stroked(circle(QPointF(0.63, 0.37), 0.065), 0.055), stroked(circle(QPointF(0.37, 0.63), 0.065), 0.055),
               stroked(circle(QPointF(0.63, 0.63), 0.065), 0.055),
               stroked(roundedRect(QRectF(0.37, 0.37, 0.26, 0.26), 0.0), 0.055)}));
    {
        QPainterPath spokes;
        // Three lines through the centre, 60 degrees apart, make six spokes.
        for (int i = 0; i < 3; ++i) {
            const double angle = std::numbers::pi / 2 + i * std::numbers::pi / 3;
            const QPointF d(0.24 * std::cos(angle), 0.24 * std::sin(angle));
            spokes = spokes.united(stroked(polyline({centre - d, centre + d})));
        }
        add("asterisk.circle", unite({ring(), spokes}));
    }
    // The triangle's tip grows from 0.42 to 0.40, which leaves a gap of 0.01 to the bar ending at
    // 0.39.
    add("backward.end.circle", unite({ring(), roundedRect(QRectF(0.31, 0.31, 0.08, 0.38), 0.03),
                                      polygon({{0.69, 0.31}, {0.69, 0.69}, {0.42, 0.5}})}));
    {
        QPainterPath turn;
        turn.moveTo(scaled({0.36, 0.7}));
        turn.lineTo(scaled({0.36, 0.5}));
        turn.cubicTo(scaled({0.36, 0.37}), scaled({0.45, 0.37}), scaled({0.66, 0.37}));
        add("arrow.uturn.right.circle",
            unite({ring(), stroked(turn), stroked(polyline({{0.55, 0.26}, {0.66, 0.37}, {0.55, 0.48}}))}));
    }
    add("arrow.right.circle", unite({ring(), stroked(polyline({{0.28, 0.5}, {0.7, 0.5}})),
                                     stroked(polyline({{0.54, 0.33}, {0.71, 0.5}, {0.54, 0.67}}))}));
    add("arrow.down.right.square.fill",
        roundedRect(QRectF(0.06, 0.06, 0.88, 0.88), 0.2)
            .subtracted(unite({stroked(polyline({{0.32, 0.32}, {0.66, 0.66}})),
                               stroked(polyline({{0.66, 0.4}, {0.66, 0.66}, {0.4, 0.66}}))})));
    add("circle.dotted.circle", unite({dottedRing(ringRadius, 16, 0.035), ring(centre, 0.24)}));
    add("chevron.down", stroked(polyline({{0.14, 0.33}, {0.5, 0.69}, {0.86, 0.33}}), 0.14));
    add("xmark.circle.fill", disc().subtracted(unite({stroked(polyline({{0.34, 0.34}, {0.66, 0.66}})),
                                                      stroked(polyline({{0.66, 0.34}, {0.34, 0.66}}))})));
    {
        // Eight teeth around a ring with a round hole.
        QPainterPath gear = circle(centre, 0.34);
        // A tooth drawn at the top is turned about the centre in steps of 45 degrees. It reaches
        // from 0.04 to 0.24 while the disc starts at 0.16, so the overlap keeps it attached.
        for (int i = 0; i < 8; ++i) {
            const double angle = i * std::numbers::pi / 4;
            QTransform turn;
            // Applied to a point in reverse order: the centre moves to the origin, the turn
            // happens there, then the point moves back.
            turn.translate(0.5 * pathScale, 0.5 * pathScale);
            turn.rotate(angle * 180 / std::numbers::pi);
            turn.translate(-0.5 * pathScale, -0.5 * pathScale);
            gear = gear.united(turn.map(roundedRect(QRectF(0.42, 0.04, 0.16, 0.2), 0.03)));
        }
        add("gearshape.fill", gear.subtracted(circle(centre, 0.15)));
    }
}

bool IconRegistry::contains(const QString& name) const { return icons_.contains(name); }

// The order is that of the hash and can change between runs; sort the list before showing it.
QStringList IconRegistry::names() const { return icons_.keys(); }

QSizeF IconRegistry::size(const QString& name, double pointSize) const {
    const auto found = icons_.constFind(name);
    // Written as a negated comparison so that NaN is turned away too. The returned size is the
    // invalid default, for which isEmpty() is true.
    if (found == icons_.constEnd() || !(pointSize > 0)) return {};
    // A point size of 20 gives a height of 24, and for "pause.fill" a width of 0.8 × 24 = 19.2.
    const double height = 1.2 * pointSize;
    return QSizeF(found->aspect * height, height);
}

// The box's width is ignored, so a caller wanting the icon centred has to place the box itself.
// Edge smoothing follows the painter's render hints, which stay as they are.
void IconRegistry::paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour) const {
    const auto found = icons_.constFind(name);
    if (found == icons_.constEnd() || !(box.height() > 0)) return;
    QTransform transform;
    // A point is scaled first and moved second: in a box 24 high at x = 10, path x 500 becomes 12
    // and then 22.
    transform.translate(box.x(), box.y());
    transform.scale(box.height() / pathScale, box.height() / pathScale);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(transform.map(found->shape));
    painter.restore();
}

}  // namespace tolvek
