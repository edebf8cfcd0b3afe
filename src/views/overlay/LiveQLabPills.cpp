/*
 * Sizes, lays out and paints cue pills. A style taken from the snapshot by qlabPillStyle goes into
 * each measurement and drawing call, and the caller passes the rects from qlabRowRects or
 * qlabColumnRects on to drawQLabPill. The widths of a pill are added up in pillParts, which both
 * the natural width and the painting read, so a change to a gap or font has to be made in
 * pillParts and drawQLabPill together. No state is kept here between calls; the pieces of a frame
 * that can be reused live in the OverlaySprites active for the painter.
 */
#include "views/overlay/LiveQLabPills.h"

#include "overlay/OverlayColors.h"
#include "platform/gui/IconRegistry.h"
#include "views/overlay/LiveOverlayLayout.h"
#include "views/overlay/LiveOverlayText.h"
#include "views/overlay/OverlaySprites.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tolvek::views {
namespace {

constexpr double pillPadY = 8;
constexpr double pillPadTrailing = 16;
constexpr double nameSpacing = 6;
constexpr double timeGap = 16;

bool hasSymbol(const QLabCueMarker& marker) {
    return marker.symbolName && IconRegistry::shared().contains(*marker.symbolName);
}

// Widths of a pill's three groups in drawing order. They are kept apart because a narrow rect
// takes width from the name first, then from the time, while the leading group is not shortened.
// The trailing padding is not part of them; callers add or subtract pillPadTrailing themselves.
struct PillParts {
    double leading = 0;  // padding + symbol + parent + number
    double name = 0;     // separator + label
    double time = 0;     // gap + pause + time
};

// Adds up the same pieces, in the same order and under the same conditions, as drawQLabPill
// paints. If the two differ, the name and time are clipped at the wrong place. A marker without a
// symbol name gets 16 of leading padding in place of the symbol's 8 + width + 12.
PillParts pillParts(const QLabCueMarker& marker, const QLabPillStyle& style) {
    const QFont font = monoFont(style.textSize, QFont::Bold);
    PillParts parts;
    if (marker.symbolName) {
        if (hasSymbol(marker)) {
            parts.leading += 8 + IconRegistry::shared().size(*marker.symbolName, style.symbolSize).width() + 12;
        }
    } else {
        parts.leading += 16;
    }
    if (marker.parentNumber) parts.leading += textWidth(*marker.parentNumber + QStringLiteral(" \u25B8"), font) + 6;
    if (marker.cueNumber) {
        parts.leading += textWidth(*marker.cueNumber, font);
        // The separator belongs to the name, so it disappears with the name when the pill is too
        // narrow, and a marker without a cue number has none.
        parts.name += textWidth(QStringLiteral("|"), font) + nameSpacing;
    }
    parts.name += textWidth(marker.label, font);
    // Without a time text the group stays 0 wide, gap and pause symbol included, and drawQLabPill
    // then skips it.
    if (const auto time = qlabTimeText(marker, style.timerMode)) {
        parts.time = timeGap + textWidth(*time, font);
        if (marker.isPaused && IconRegistry::shared().contains(QStringLiteral("pause.fill"))) {
            parts.time += IconRegistry::shared().size(QStringLiteral("pause.fill"), style.textSize).width() + 4;
        }
    }
    return parts;
}

// The background, the progress fill over its leading `fraction` and the
// outline. With ready-drawn pieces, the pill is copied from two frames, one
// filled and one not, split at the progress edge.
void paintPillFrame(QPainter& painter, const QLabCueMarker& marker, const QLabPillStyle& style, const QRectF& rect,
                    bool filled, double fillWidth) {
    // The cap at half the height keeps the corners to a half circle when the style's radius is
    // larger than the pill allows.
    const double radius = std::min(style.cornerRadius, rect.height() / 2);
    QPainterPath outline;
    // The outline pen is 2 wide and centred on the path, so an inset of 1 keeps the whole stroke
    // inside the rect.
    outline.addRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(marker.backgroundColor, style.backgroundOpacity));
    painter.drawPath(outline);
    if (filled && fillWidth > 0) {
        painter.save();
        // Clipping the full outline, rather than drawing a narrower shape, gives the fill a
        // straight edge at the progress point while its leading corners still follow the pill.
        painter.setClipRect(QRectF(rect.left(), rect.top(), fillWidth, rect.height()), Qt::IntersectClip);
        painter.setBrush(withOpacity(marker.fillColor, 0.8));
        painter.drawPath(outline);
        painter.restore();
    }
    QPen pen(marker.outlineColor, 2);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
}

// With sprites, the progress only moves the split between two finished frames. For a rect 200 wide
// at fraction 0.25, the filled frame is copied up to 50 and the unfilled one from 50 on. At
// fraction 0 or 1 one of the two copies is skipped. Without sprites, or when a copy reports false,
// the frame is painted directly.
void drawPillFrame(QPainter& painter, const QLabCueMarker& marker, const QLabPillStyle& style, const QRectF& rect,
                   double fraction) {
    const double fillWidth = rect.width() * fraction;
    if (OverlaySprites* sprites = OverlaySpriteScope::active(painter)) {
        // The key has to name everything paintPillFrame reads, or a pill would show another one's
        // frame. The progress is left out on purpose, so that a running cue keeps using the same
        // two frames.
        QString key = QStringLiteral("q");
        appendKey(key, rect.width());
        appendKey(key, rect.height());
        appendKey(key, style.cornerRadius);
        appendKey(key, style.backgroundOpacity);
        appendKey(key, marker.backgroundColor);
        appendKey(key, marker.fillColor);
        appendKey(key, marker.outlineColor);
        const QRectF local(QPointF(0, 0), rect.size());
        const auto frame = [&](bool filled) {
            // The frame is drawn at the origin with the fill over its full width, so it does not
            // depend on the pill's place or progress. The flag is captured by copy because it is a
            // parameter that ends when this lambda returns.
            return [&, filled](QPainter& p) { paintPillFrame(p, marker, style, local, filled, local.width()); };
        };
        bool copied = true;
        if (fillWidth > 0) {
            copied = sprites->draw(
                painter, key + QStringLiteral("|full"), rect.topLeft(), [&] { return local; }, frame(true), -1e9,
                fillWidth);
        }
        if (copied && fillWidth < rect.width()) {
            copied = sprites->draw(
                painter, key + QStringLiteral("|empty"), rect.topLeft(), [&] { return local; }, frame(false), fillWidth,
                1e9);
        }
        if (copied) return;
    }
    paintPillFrame(painter, marker, style, rect, true, fillWidth);
}

}  // namespace

// All sizes go through the same scaling with the same snapshot and preview size, so a style has to
// be built again when either changes.
QLabPillStyle qlabPillStyle(const OverlaySnapshot& snapshot, QSizeF preview) {
    QLabPillStyle style;
    style.textSize = scaledQLabFontSize(16, snapshot, preview);
    style.symbolSize = scaledQLabFontSize(22, snapshot, preview);
    style.cornerRadius = scaledQLabFontSize(24, snapshot, preview) * 0.6;
    style.backgroundOpacity = overlayrules::qlabPillBackgroundOpacity(snapshot.overlayBackgroundOpacity);
    style.timerMode = snapshot.qlabTimerMode;
    return style;
}

std::optional<QString> qlabTimeText(const QLabCueMarker& marker, QLabTimerMode mode) {
    if (mode == QLabTimerMode::qlabTimerShowRemaining) return QLabCueMarker::formatTime(marker.remainingSeconds);
    if (!marker.elapsedSeconds) return std::nullopt;
    // The sign is dropped: an elapsed value of -5 is formatted as 5.
    return QLabCueMarker::formatTime(std::abs(*marker.elapsedSeconds));
}

// The height depends on the text alone, so all pills of one style are equally high whatever their
// symbols. With a line height of 40 it is 40 + 2 × 8 = 56.
double qlabPillHeight(const QLabPillStyle& style) {
    return lineHeight(monoFont(style.textSize, QFont::Bold)) + 2 * pillPadY;
}

double qlabPillNaturalWidth(const QLabCueMarker& marker, const QLabPillStyle& style) {
    const PillParts parts = pillParts(marker, style);
    return parts.leading + parts.name + parts.time + pillPadTrailing;
}

// Walks x from the leading edge through symbol, parent number, cue number, name and time. The
// outer save and restore hand the caller back its clip and opacity, and a rect without width draws
// nothing.
void drawQLabPill(QPainter& painter, const QLabCueMarker& marker, const QLabPillStyle& style, const QRectF& rect) {
    if (rect.width() <= 0) return;
    painter.save();
    painter.setClipRect(rect);
    painter.setOpacity(marker.isPaused ? 0.7 : 1.0);
    // Progress outside 0 to 1 is clamped, so the split in the frame stays within the pill.
    const double fraction = std::clamp(marker.percentComplete, 0.0, 1.0);
    drawPillFrame(painter, marker, style, rect, fraction);
    const QFont font = monoFont(style.textSize, QFont::Bold);
    const PillParts parts = pillParts(marker, style);
    const double textTop = rect.top() + pillPadY;
    const double textHeight = lineHeight(font);
    // The name gives up its width first, then the time group.
    const double available = rect.width() - parts.leading - pillPadTrailing;
    // With a rect 216 wide, a leading part of 60 and a time of 80, 216 - 60 - 16 = 140 is
    // available: the time keeps its 80 and the name gets 60. At a width of 126 only 50 is left,
    // all of which goes to the time, and the name is not drawn.
    const double timeWidth = std::clamp(available, 0.0, parts.time);
    const double nameWidth = std::clamp(available - timeWidth, 0.0, parts.name);
    double x = rect.left();
    const IconRegistry& icons = IconRegistry::shared();
    if (marker.symbolName) {
        if (hasSymbol(marker)) {
            const QSizeF size = icons.size(*marker.symbolName, style.symbolSize);
            x += 8;
            paintIcon(painter, *marker.symbolName, QRectF(QPointF(x, rect.center().y() - size.height() / 2), size),
                      marker.textColor);
            x += size.width() + 12;
        }
    } else {
        x += 16;
    }
    if (marker.parentNumber) {
        x += drawText(painter, *marker.parentNumber + QStringLiteral(" \u25B8"), font,
                      withOpacity(marker.textColor, 0.7), {x, textTop}, false) +
             6;
    }
    if (marker.cueNumber) x += drawText(painter, *marker.cueNumber, font, marker.textColor, {x, textTop}, false);
    if (nameWidth > 0) {
        painter.save();
        painter.setClipRect(QRectF(x, rect.top(), nameWidth, rect.height()), Qt::IntersectClip);
        double nx = x;
        if (marker.cueNumber) {
            nx +=
                drawText(painter, QStringLiteral("|"), font, withOpacity(marker.textColor, 0.5), {nx, textTop}, false) +
                nameSpacing;
        }
        // The label gets what the separator leaves: of a name width of 60 with 16 used by the bar
        // and its spacing, 44. The lower limit covers a name group narrower than the separator.
        const QString label = elidedText(marker.label, font, std::max(0.0, x + nameWidth - nx));
        drawText(painter, label, font, marker.textColor, {nx, textTop}, false);
        painter.restore();
    }
    // Moves on by the reserved width, not by what the elided label took up, so the time starts
    // where the widths above put it.
    x += nameWidth;
    if (timeWidth > 0) {
        painter.save();
        painter.setClipRect(QRectF(x, rect.top(), timeWidth, rect.height()), Qt::IntersectClip);
        double tx = x + timeGap;
        const QColor dim = withOpacity(marker.textColor, 0.7);
        if (marker.isPaused && icons.contains(QStringLiteral("pause.fill"))) {
            const QSizeF size = icons.size(QStringLiteral("pause.fill"), style.textSize);
            paintIcon(painter, QStringLiteral("pause.fill"),
                      QRectF(QPointF(tx, textTop + (textHeight - size.height()) / 2), size), dim);
            tx += size.width() + 4;
        }
        drawText(painter, qlabTimeText(marker, style.timerMode).value_or(QString()), font, dim, {tx, textTop}, false);
        painter.restore();
    }
    painter.restore();
}

// Lays the pills out at their natural widths and shrinks them only when the sum with gaps exceeds
// `maxWidth`. The gap of 8 in the total has to match the step between the rects below.
QList<QRectF> qlabRowRects(const QList<QLabCueMarker>& markers, const QLabPillStyle& style, QPointF origin,
                           double maxWidth) {
    QList<double> widths;
    double total = 0;
    for (const QLabCueMarker& marker : markers) {
        widths.append(qlabPillNaturalWidth(marker, style));
        total += widths.last();
    }
    total += 8.0 * std::max<qsizetype>(0, markers.size() - 1);
    if (total > maxWidth && widths.size() > 1) {
        // The earlier pills share the shortage in proportion to their widths.
        double earlier = 0;
        for (qsizetype i = 0; i + 1 < widths.size(); ++i) earlier += widths[i];
        // Widths of 100, 200 and 150 with two gaps need 466. For a maximum of 400 the shortage is
        // 66, so the first two keep (300 - 66) / 300 = 0.78 and become 78 and 156, while the last
        // stays at 150. A shortage larger than the earlier widths brings those to 0, and
        // drawQLabPill skips them.
        const double keep = std::max(0.0, earlier - (total - maxWidth)) / earlier;
        for (qsizetype i = 0; i + 1 < widths.size(); ++i) widths[i] *= keep;
    } else if (total > maxWidth) {
        // A lone pill has no earlier ones to take from, so it is cut to the maximum itself.
        widths[0] = std::max(0.0, maxWidth);
    }
    QList<QRectF> rects;
    const double height = qlabPillHeight(style);
    double x = origin.x();
    for (double width : widths) {
        rects.append(QRectF(x, origin.y(), width, height));
        x += width + 8;
    }
    return rects;
}

// Stacks upwards from the bottom edge: with `bottom` 500 and a height of 40 the tops are 460, 414,
// 368. A pill wider than `maxWidth` is cut to it, and the column's height has no limit here.
QList<QRectF> qlabColumnRects(const QList<QLabCueMarker>& markers, const QLabPillStyle& style, double left,
                              double bottom, double maxWidth) {
    QList<QRectF> rects;
    const double height = qlabPillHeight(style);
    double y = bottom - height;
    for (const QLabCueMarker& marker : markers) {
        rects.append(QRectF(left, y, std::min(maxWidth, qlabPillNaturalWidth(marker, style)), height));
        y -= height + 6;
    }
    return rects;
}

}  // namespace tolvek::views
