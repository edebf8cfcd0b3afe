#include "views/overlay/LiveOverlayText.h"

#include "model/OverlayFonts.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>

namespace tolvek::views {

QFont monoFont(double size, QFont::Weight weight) { return overlayMonospacedFont(size, weight); }

double textWidth(const QString& text, const QFont& font) {
    if (text.isEmpty()) return 0;
    return QFontMetricsF(font).horizontalAdvance(text);
}

double lineHeight(const QFont& font) {
    const QFontMetricsF metrics(font);
    return metrics.ascent() + metrics.descent();
}

double drawText(QPainter& painter, const QString& text, const QFont& font, const QColor& colour, QPointF topLeft,
                bool shadow) {
    if (text.isEmpty()) return 0;
    painter.setFont(font);
    const QPointF baseline(topLeft.x(), topLeft.y() + QFontMetricsF(font).ascent());
    if (shadow) {
        painter.setPen(withOpacity(Qt::black, colour.alphaF()));
        painter.drawText(baseline + QPointF(1, 1), text);
    }
    painter.setPen(colour);
    painter.drawText(baseline, text);
    return textWidth(text, font);
}

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour) {
    if (rect.isEmpty()) return;
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(rect, r, r);
}

QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(float(std::clamp(colour.alphaF() * opacity, 0.0, 1.0)));
    return colour;
}

}  // namespace tolvek::views
