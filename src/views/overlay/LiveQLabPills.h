#pragma once
// The QLab cue pills of the live overlay: one pill per running QLab cue
// (symbol, parent number, cue number, name, time) over a background that
// fills from the leading edge with the cue's progress, in a row under the
// top-left block, a row above the cue block or a column above it.
// Pure drawing over plain values; main thread.

#include "model/OverlaySnapshot.h"
#include "model/QLabCueMarker.h"

#include <QPainter>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace tolvek::views {

struct QLabPillStyle {
    double textSize = 32;     // s(16)
    double symbolSize = 44;   // s(22)
    double cornerRadius = 0;  // s(24) × 0.6
    double backgroundOpacity = 0.2;
    QLabTimerMode timerMode = QLabTimerMode::qlabTimerShowRemaining;
};

QLabPillStyle qlabPillStyle(const OverlaySnapshot& snapshot, QSizeF preview);
// The time text of a pill; nothing when the chosen value is missing.
std::optional<QString> qlabTimeText(const QLabCueMarker& marker, QLabTimerMode mode);
double qlabPillHeight(const QLabPillStyle& style);
double qlabPillNaturalWidth(const QLabCueMarker& marker, const QLabPillStyle& style);
// Draws a pill in `rect`; the name truncates first when the rect is narrower
// than the natural width.
void drawQLabPill(QPainter& painter, const QLabCueMarker& marker, const QLabPillStyle& style, const QRectF& rect);

// The pill rects of a horizontal row starting at `origin` (top-left) within
// `maxWidth`: spacing 8; when too narrow the last pill keeps its natural
// width and the earlier ones shrink.
QList<QRectF> qlabRowRects(const QList<QLabCueMarker>& markers, const QLabPillStyle& style, QPointF origin,
                           double maxWidth);
// The rects of a column whose bottom edge is `bottom`: spacing 6, the first
// marker lowest.
QList<QRectF> qlabColumnRects(const QList<QLabCueMarker>& markers, const QLabPillStyle& style, double left,
                              double bottom, double maxWidth);

}  // namespace tolvek::views
