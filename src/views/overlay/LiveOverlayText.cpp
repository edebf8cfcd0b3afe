/*
 * Measures and draws the overlay's texts, rounded fills and icons, and keeps what is costly to
 * work out in static tables. The tables have no lock, so all calls must stay on one thread. Each
 * drawing helper asks for the sprites bound to the painter, builds a key from what shapes the
 * piece, and draws directly when there are none or when they report that nothing was copied.
 * Positions stay out of the keys of copied pieces, so one piece can serve many places.
 */
#include "views/overlay/LiveOverlayText.h"

#include "model/OverlayFonts.h"
#include "platform/gui/IconRegistry.h"
#include "views/overlay/OverlaySprites.h"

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

// The pixel size fills the upper 32 bits and the weight the lower. Nothing else tells fonts apart,
// so a second family of the same size and weight would share the entry.
quint64 fontKey(int pixelSize, int weight) { return (quint64(uint(pixelSize)) << 32) | uint(weight); }

QHash<quint64, CachedFont>& fontCache() {
    static QHash<quint64, CachedFont> cache;
    return cache;
}

// Use the reference before looking up another font: an insert can rehash the table and move its
// entries.
const CachedFont& cached(const QFont& font) {
    const quint64 key = fontKey(font.pixelSize(), font.weight());
    auto& cache = fontCache();
    auto it = cache.constFind(key);
    if (it == cache.constEnd()) it = cache.insert(key, CachedFont{font, QFontMetricsF(font)});
    return *it;
}

}  // namespace

// Sizes below 1, NaN and infinity look up 1 pixel, and large ones stop at 4096; 33.6 looks up 34.
QFont monoFont(double size, QFont::Weight weight) {
    // The overlay's fonts come in whole pixels; the key rounds the same way.
    const int pixels = std::isfinite(size) && size >= 1 ? int(std::lround(std::min(size, 4096.0))) : 1;
    auto& cache = fontCache();
    const auto it = cache.constFind(fontKey(pixels, weight));
    if (it != cache.constEnd()) return it->font;
    // cached files the font under its own pixel size and weight, so the next lookup finds it only
    // if those equal `pixels` and `weight`.
    return cached(overlayMonospacedFont(size, weight)).font;
}

const QFontMetricsF& fontMetrics(const QFont& font) { return cached(font).metrics; }

namespace {

QHash<QString, double>& textWidths() {
    static QHash<QString, double> widths;
    return widths;
}

}  // namespace

qsizetype textWidthCacheSize() { return textWidths().size(); }

double textWidth(const QString& text, const QFont& font) {
    if (text.isEmpty()) return 0;
    // A repaint measures the same texts again and again; shaping is the
    // costly part, so widths are kept per text and font.
    QHash<QString, double>& widths = textWidths();
    QString key = text;
    // The null character keeps text and size apart: without it "1" at 48 and "14" at 8 would both
    // begin with 148.
    key += QChar(0);
    key += QString::number(font.pixelSize());
    key += u'/';
    key += QString::number(font.weight());
    const auto it = widths.constFind(key);
    if (it != widths.constEnd()) return *it;
    if (widths.size() >= kTextWidthCacheLimit) widths.clear();
    const double width = fontMetrics(font).horizontalAdvance(text);
    widths.insert(key, width);
    return width;
}

double lineHeight(const QFont& font) {
    const QFontMetricsF& metrics = fontMetrics(font);
    return metrics.ascent() + metrics.descent();
}

QString elidedText(const QString& text, const QFont& font, double width) {
    static QHash<QString, QString> elided;
    QString key = text;
    key += QChar(0);
    appendKey(key, font);
    appendKey(key, width);
    const auto it = elided.constFind(key);
    if (it != elided.constEnd()) return *it;
    // Checked before the insert, so the table can reach 1025 entries before it is emptied.
    if (elided.size() > 1024) elided.clear();
    const QString result = fontMetrics(font).elidedText(text, Qt::ElideRight, width);
    elided.insert(key, result);
    return result;
}

namespace {

void drawTextDirect(QPainter& painter, const QString& text, const QFont& font, const QColor& colour, QPointF baseline,
                    bool shadow) {
    painter.setFont(font);
    if (shadow) {
        // The shadow takes the text's alpha, so a faded text does not keep a full black shadow.
        painter.setPen(withOpacity(Qt::black, colour.alphaF()));
        painter.drawText(baseline + QPointF(1, 1), text);
    }
    painter.setPen(colour);
    painter.drawText(baseline, text);
}

// A 200 × 200 fill is exactly at the limit and still goes to the sprites; 201 × 200 is filled
// directly.
constexpr double largeFillArea = 40000;

void fillRoundedDirect(QPainter& painter, const QRectF& rect, double r, const QColor& colour) {
    // Without this the outline would be stroked with the pen left by the last text.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(rect, r, r);
}

}  // namespace

double drawText(QPainter& painter, const QString& text, const QFont& font, const QColor& colour, QPointF topLeft,
                bool shadow) {
    if (text.isEmpty()) return 0;
    const QFontMetricsF& metrics = fontMetrics(font);
    const double width = textWidth(text, font);
    if (OverlaySprites* sprites = OverlaySpriteScope::active(painter)) {
        // The run with its shadow, anchored at its top-left corner; the
        // bounds hold the ink (which may pass the advance) and the shadow.
        const auto bounds = [&] {
            // boundingRect counts from the baseline; moving it down by the ascent puts the line's
            // top at 0.
            QRectF area =
                metrics.boundingRect(text).translated(0, metrics.ascent()) | QRectF(0, 0, width, lineHeight(font));
            return shadow ? area | area.translated(1, 1) : area;
        };
        QString key = QStringLiteral("t");
        appendKey(key, font);
        appendKey(key, colour);
        key += shadow ? u'S' : u'-';
        // The text comes last because it may hold any characters.
        key += text;
        const double ascent = metrics.ascent();
        const bool copied = sprites->draw(painter, key, topLeft, bounds, [&](QPainter& p) {
            drawTextDirect(p, text, font, colour, QPointF(0, ascent), shadow);
        });
        if (copied) return width;
    }
    drawTextDirect(painter, text, font, colour, QPointF(topLeft.x(), topLeft.y() + metrics.ascent()), shadow);
    return width;
}

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour) {
    if (rect.isEmpty()) return;
    // A pill 132 × 58 with a radius of 40 gets 29.
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (OverlaySprites* sprites = OverlaySpriteScope::active(painter)) {
        QString key = QStringLiteral("r");
        appendKey(key, rect.width());
        appendKey(key, rect.height());
        appendKey(key, r);
        appendKey(key, colour);
        // A large block background fills faster from its shape in one
        // colour than by copying a picture of it; it is noted all the same.
        if (rect.width() * rect.height() > largeFillArea) {
            // In note-only mode nothing is painted, but the fill is still noted, now with its
            // position in the key.
            if (!sprites->noteOnly()) fillRoundedDirect(painter, rect, r, colour);
            appendKey(key, rect);
            sprites->note(painter, rect, key);
            return;
        }
        const QRectF local(QPointF(0, 0), rect.size());
        if (sprites->draw(
                painter, key, rect.topLeft(), [&] { return local; },
                [&](QPainter& p) { fillRoundedDirect(p, local, r, colour); }))
            return;
    }
    fillRoundedDirect(painter, rect, r, colour);
}

void noteDrawn(QPainter& painter, const QRectF& rect, const QString& key) {
    if (OverlaySprites* sprites = OverlaySpriteScope::active(painter)) sprites->note(painter, rect, key);
}

void paintIcon(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour) {
    const IconRegistry& icons = IconRegistry::shared();
    if (OverlaySprites* sprites = OverlaySpriteScope::active(painter)) {
        QString key = QStringLiteral("i");
        appendKey(key, box.width());
        appendKey(key, box.height());
        appendKey(key, colour);
        key += name;
        const QRectF local(QPointF(0, 0), box.size());
        if (sprites->draw(
                painter, key, box.topLeft(), [&] { return local; },
                [&](QPainter& p) { icons.paint(p, name, local, colour); }))
            return;
    }
    icons.paint(painter, name, box, colour);
}

// Multiplies the alpha the colour already has: 0.5 at opacity 0.9 gives 0.45.
QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(float(std::clamp(colour.alphaF() * opacity, 0.0, 1.0)));
    return colour;
}

}  // namespace tolvek::views
