/*
 * Draws the named symbols as vector shapes on a 12 × 12 grid scaled to the target box, so one
 * description serves each size. paintUploadSymbol() works on the caller's painter and restores its
 * state; uploadSymbolIcon() runs it on a transparent pixmap to make button icons.
 */
#include "views/uploads/UploadSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace tolvek::views {

void paintUploadSymbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour) {
    // Uses the largest centred square, so symbols are not stretched: an 18 × 12 box gives a side
    // of 12, starting 3 in from the left.
    const double side = std::min(box.width(), box.height());
    const QRectF r(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    const double u = side / 12;  // one unit of a 12 × 12 grid
    auto at = [&](double x, double y) { return QPointF(r.left() + x * u, r.top() + y * u); };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Lines scale with the symbol but never fall below 1: a side of 6 gives u = 0.5 and 0.7,
    // raised to 1.
    QPen pen(colour, std::max(1.0, 1.4 * u), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (name == QLatin1String("arrow.triangle.2.circlepath")) {
        const QRectF circle(at(2, 2), at(10, 10));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arcs cover 30 to 180 and 210 to 360 degrees, leaving two gaps of 30 for the arrowheads.
        painter.drawArc(circle, 30 * 16, 150 * 16);
        painter.drawArc(circle, 210 * 16, 150 * 16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPolygon(QPolygonF{at(8.2, 1.2), at(11.6, 3.6), at(8.0, 5.2)});
        painter.drawPolygon(QPolygonF{at(3.8, 10.8), at(0.4, 8.4), at(4.0, 6.8)});
    } else if (name == QLatin1String("photo.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        QPainterPath frame;
        frame.addRoundedRect(QRectF(at(0.5, 2), at(11.5, 10)), u, u);
        QPainterPath hills;
        hills.moveTo(at(1.5, 9));
        hills.lineTo(at(4.5, 5.5));
        hills.lineTo(at(7, 8));
        hills.lineTo(at(8.5, 6.5));
        hills.lineTo(at(10.5, 9));
        hills.closeSubpath();
        // The hills are a hole in the frame, so the background shows through them.
        painter.drawPath(frame.subtracted(hills));
    } else if (name == QLatin1String("video.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(at(0.5, 3), at(8, 9)), u, u);
        painter.drawPolygon(QPolygonF{at(8.5, 6), at(11.5, 3.5), at(11.5, 8.5)});
    } else if (name == QLatin1String("trash")) {
        painter.drawLine(at(1.5, 3), at(10.5, 3));
        painter.drawLine(at(4.5, 3), at(5, 1.5));
        painter.drawLine(at(5, 1.5), at(7, 1.5));
        painter.drawLine(at(7, 1.5), at(7.5, 3));
        painter.drawPolyline(QPolygonF{at(2.5, 3), at(3.3, 11), at(8.7, 11), at(9.5, 3)});
    } else if (name == QLatin1String("link")) {
        painter.save();
        // Around the centre, the two links span -5.5 to 0.5 and -0.5 to 5.5 units, overlapping by
        // one.
        painter.translate(r.center());
        painter.rotate(-45);
        painter.drawRoundedRect(QRectF(-5.5 * u, -1.6 * u, 6 * u, 3.2 * u), 1.6 * u, 1.6 * u);
        painter.drawRoundedRect(QRectF(-0.5 * u, -1.6 * u, 6 * u, 3.2 * u), 1.6 * u, 1.6 * u);
        painter.restore();
    } else if (name == QLatin1String("chevron.up")) {
        painter.drawPolyline(QPolygonF{at(2, 8), at(6, 4), at(10, 8)});
    } else if (name == QLatin1String("chevron.down")) {
        painter.drawPolyline(QPolygonF{at(2, 4), at(6, 8), at(10, 4)});
    }
    painter.restore();
}

QIcon uploadSymbolIcon(const QString& name, const QColor& colour, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintUploadSymbol(painter, name, QRectF(0, 0, size, size), colour);
    // Painting must end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

}  // namespace tolvek::views
