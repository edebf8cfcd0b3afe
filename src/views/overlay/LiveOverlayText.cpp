#include "views/overlay/LiveOverlayText.h"

#include "model/OverlayFonts.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tolvek::views {

namespace {

// Fonts and their metrics by pixel size and weight: a repaint asks for the
// same handful many times. Main thread only, like the views.
struct CachedFont {
    QFont font;
    QFontMetricsF metrics;
};

quint64 fontKey(int pixelSize, int weight) { return (quint64(uint(pixelSize)) << 32) | uint(weight); }

QHash<quint64, CachedFont>& fontCache() {
    static QHash<quint64, CachedFont> cache;
    return cache;
}

const CachedFont& cached(const QFont& font) {
    const quint64 key = fontKey(font.pixelSize(), font.weight());
    auto& cache = fontCache();
    auto it = cache.constFind(key);
    if (it == cache.constEnd()) it = cache.insert(key, CachedFont{font, QFontMetricsF(font)});
    return *it;
}

}  // namespace

QFont monoFont(double size, QFont::Weight weight) {
    // The overlay's fonts come in whole pixels; the key rounds the same way.
    const int pixels = std::isfinite(size) && size >= 1 ? int(std::lround(std::min(size, 4096.0))) : 1;
    auto& cache = fontCache();
    const auto it = cache.constFind(fontKey(pixels, weight));
    if (it != cache.constEnd()) return it->font;
    return cached(overlayMonospacedFont(size, weight)).font;
}

const QFontMetricsF& fontMetrics(const QFont& font) { return cached(font).metrics; }

double textWidth(const QString& text, const QFont& font) {
    if (text.isEmpty()) return 0;
    return fontMetrics(font).horizontalAdvance(text);
}

double lineHeight(const QFont& font) {
    const QFontMetricsF& metrics = fontMetrics(font);
    return metrics.ascent() + metrics.descent();
}

double drawText(QPainter& painter, const QString& text, const QFont& font, const QColor& colour, QPointF topLeft,
                bool shadow) {
    if (text.isEmpty()) return 0;
    painter.setFont(font);
    const QPointF baseline(topLeft.x(), topLeft.y() + fontMetrics(font).ascent());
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
