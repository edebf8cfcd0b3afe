#pragma once
// Small drawing helpers shared by the live overlay painters: the overlay's
// monospaced fonts and text with the standard shadow (black, 1 right and 1
// down). While an OverlaySpriteScope binds the painter, texts, rounded fills
// and icons are copied from ready-drawn pieces. Main thread.

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>

namespace tolvek::views {

QFont monoFont(double size, QFont::Weight weight = QFont::Normal);
// The metrics of a font, kept per pixel size and weight.
const QFontMetricsF& fontMetrics(const QFont& font);
// The advance width and the line height (ascent + descent) of a text.
double textWidth(const QString& text, const QFont& font);
// The widths kept per text and font: at most this many; the table is emptied
// when it would hold more. A repaint measures a few dozen texts, and a
// running recording adds a few new ones (its times) every second: a larger
// table only fills later, through the recording, and keeps nothing useful.
inline constexpr qsizetype kTextWidthCacheLimit = 256;
qsizetype textWidthCacheSize();
double lineHeight(const QFont& font);
// The text cut to `width` with "…" at its end (QFontMetricsF::elidedText), kept per text, font and width.
QString elidedText(const QString& text, const QFont& font, double width);
// Draws a one-line text with its top-left corner at `topLeft`; the shadow
// is drawn first when `shadow` holds. Returns the width drawn.
double drawText(QPainter& painter, const QString& text, const QFont& font, const QColor& colour, QPointF topLeft,
                bool shadow = true);
// A rounded rectangle (radius capped at half the shorter side) filled in one colour.
void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour);
// Notes a drawing made without the helpers here (an image, a path) for the
// view's comparison of repaints; `key` names everything that it shows.
void noteDrawn(QPainter& painter, const QRectF& rect, const QString& key);
// An icon of the registry filled into `box` (IconRegistry::paint).
void paintIcon(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour);
QColor withOpacity(QColor colour, double opacity);

}  // namespace tolvek::views
