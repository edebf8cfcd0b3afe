/*
 * Measures QLab cue pills, draws them and arranges them in a row or a column. pillContent resolves
 * a marker into its pieces and their widths; both qlabPillWidth and drawQLabPill start from it, so
 * a pill drawn whole has exactly the width measured for it. paintQLabPills picks the position from
 * the display mode, shares out the width when a row is too long, and steps along by the size of
 * each pill.
 */
#include "overlay/OverlayQLabPills.h"

#include "platform/gui/IconRegistry.h"
#include "overlay/OverlayFontSupport.h"
#include "overlay/OverlayRegionPainters.h"

#include <algorithm>
#include <cmath>

namespace tolvek {

using overlay::CoverageClip;
using overlay::OverlayCanvas;
using overlay::RoundedRect;
using overlay::TextEngine;

namespace {

const QString& parentArrow() {
    // The leading space is part of the string, so it is measured as part of the parent's width.
    static const QString arrow = QStringLiteral(" \u25B8");
    return arrow;
}

const QString& separator() {
    static const QString bar = QStringLiteral("|");
    return bar;
}

const QString& ellipsis() {
    static const QString text = QStringLiteral("\u2026");
    return text;
}

// The factor multiplies the alpha the colour already has: alpha 0.5 faded by 0.7 gives 0.35.
QColor fadedText(const QColor& colour, double factor) {
    const QColor base = colourOr(colour, Qt::white);
    return withAlpha(base, base.alphaF() * factor);
}

// The pieces of a pill's content and their widths.
struct PillContent {
    // One sixteenth of the font's pixel size; the paddings and gaps inside a pill are multiples of
    // it.
    double u = 0;
    std::optional<QString> symbol;
    QSizeF symbolSize;
    std::optional<QString> parent;  // with the arrow
    double parentWidth = 0;
    std::optional<QString> number;
    double numberWidth = 0;
    double separatorWidth = 0;
    QString label;
    double labelWidth = 0;
    std::optional<QString> time;
    double timeWidth = 0;
    std::optional<PauseIcon> pause;

    // These parts repeat the cursor steps of drawQLabPill. Change both together, or the content no
    // longer fills the measured width.
    double lead() const { return symbol ? 8 * u + symbolSize.width() + 12 * u : 16 * u; }
    double parentPart() const { return parent ? parentWidth + 6 * u : 0; }
    double numberPart() const { return number ? numberWidth : 0; }
    // 6 × u on either side of the bar, which exists only after a cue number.
    double separatorPart() const { return number ? 12 * u + separatorWidth : 0; }
    double timePart() const {
        if (!time) return 0;
        return 16 * u + (pause ? pause->size.width() + 4 * u : 0) + timeWidth;
    }
    // With a 32 pixel font u is 2, so a pill holding only a label 100 wide measures 32 + 100 + 32
    // = 164.
    double natural() const {
        return lead() + parentPart() + numberPart() + separatorPart() + labelWidth + timePart() + 16 * u;
    }
};

PillContent pillContent(const QLabCueMarker& marker, const QFont& font, QLabTimerMode timerMode, TextEngine& text) {
    PillContent content;
    const double pt = fontPixelSize(font);
    content.u = pt / 16;
    // A symbol the registry does not hold counts as absent, so the pill gets the plain indent
    // instead of an empty gap.
    if (marker.symbolName && IconRegistry::shared().contains(*marker.symbolName)) {
        content.symbol = *marker.symbolName;
        content.symbolSize = IconRegistry::shared().size(*marker.symbolName, 22 * content.u);
    }
    if (marker.parentNumber) {
        content.parent = *marker.parentNumber + parentArrow();
        content.parentWidth = text.width(*content.parent, font);
    }
    if (marker.cueNumber) {
        content.number = *marker.cueNumber;
        content.numberWidth = text.width(*marker.cueNumber, font);
        content.separatorWidth = text.width(separator(), font);
    }
    content.label = marker.label;
    content.labelWidth = text.width(marker.label, font);
    std::optional<double> seconds = marker.remainingSeconds;
    if (timerMode == QLabTimerMode::qlabTimerShowElapsed) {
        // The elapsed time goes on without its sign. When it is missing, the remaining time is not
        // used in its place.
        seconds = marker.elapsedSeconds ? std::optional<double>(std::fabs(*marker.elapsedSeconds)) : std::nullopt;
    }
    content.time = QLabCueMarker::formatTime(seconds);
    if (content.time) {
        content.timeWidth = text.width(*content.time, font);
        // The pause icon belongs to the time: a paused marker without one shows its state only by
        // the fading of the whole pill.
        if (marker.isPaused) content.pause = pauseIcon(font, colourOr(marker.textColor, Qt::white));
    }
    return content;
}

}  // namespace

std::optional<PauseIcon> pauseIcon(const QFont& font, const QColor& colour) {
    static const QString name = QStringLiteral("pause.fill");
    if (!IconRegistry::shared().contains(name)) return std::nullopt;
    return PauseIcon{name, IconRegistry::shared().size(name, 0.85 * fontPixelSize(font)), fadedText(colour, 0.7)};
}

double qlabPillHeight(const QFont& font, TextEngine& text) {
    // The padding comes to 0.625 of the font size above the line and the same below: 20 pixels
    // each at a 32 pixel font.
    return 1.25 * fontPixelSize(font) + text.lineHeight(font);
}

double qlabPillWidth(const QLabCueMarker& marker, const QFont& font, QLabTimerMode timerMode, TextEngine& text) {
    return pillContent(marker, font, timerMode, text).natural();
}

// Returns the width really drawn, by which a row places the next pill. With PillFit::whole,
// maxWidth is not looked at.
double drawQLabPill(const QLabCueMarker& marker, const QFont& font, QLabTimerMode timerMode, double maxWidth,
                    PillFit fit, OverlayCanvas& canvas, double x, double y, double cornerRadius,
                    double backgroundAlpha) {
    TextEngine& text = canvas.text();
    PillContent content = pillContent(marker, font, timerMode, text);
    const double u = content.u;
    const double natural = content.natural();

    bool labelShown = true;
    std::optional<double> labelRoom;  // set when the label is cut
    double width = natural;
    if (fit == PillFit::withinMaxWidth && natural > maxWidth) {
        // What the label may take once the other pieces have their place. With a natural width of
        // 300, a label of 120 and a maximum of 250, the others need 180 and the label is cut to
        // 70.
        const double room = maxWidth - (natural - content.labelWidth);
        if (room > 0) {
            labelRoom = room;
            width = maxWidth;
        } else {
            // No room at all: the label goes together with its separator, then the time if the
            // pill is still too wide. Symbol, parent and number stay, so the result can exceed
            // maxWidth.
            labelShown = false;
            width = natural - content.labelWidth - content.separatorPart();
            if (width > maxWidth) {
                // Subtracted before the reset, because timePart() is 0 once the time is gone.
                width -= content.timePart();
                content.time.reset();
            }
        }
    }

    const double height = qlabPillHeight(font, text);
    const QRectF pill(x, y, width, height);
    const RoundedRect shape{pill, cornerRadius, overlay::allCorners};
    const CoverageClip insidePill{shape, std::nullopt};
    // The layer lets a paused pill fade as one picture at the end, instead of each overlapping
    // piece fading separately. It must be closed under the same condition.
    if (marker.isPaused) canvas.beginLayer();

    canvas.fillRoundedRect(pill, cornerRadius, withAlpha(colourOr(marker.backgroundColor, Qt::black), backgroundAlpha));
    // A share from 0 to 1 of the pill's width: 0.25 fills 50 pixels of a 200 pixel pill. The clip
    // keeps the square-cornered fill within the rounded corners.
    const double progress = std::clamp(marker.percentComplete, 0.0, 1.0);
    if (progress > 0) {
        canvas.fillRect(QRectF(x, y, width * progress, height), withAlpha(colourOr(marker.fillColor, Qt::gray), 0.8),
                        insidePill);
    }
    // Stroked after the progress fill so that the fill does not cover it, and at least one pixel
    // wide at small fonts.
    canvas.strokeRoundedRect(pill, cornerRadius, std::max(1.0, 2 * u), colourOr(marker.outlineColor, Qt::white));

    const QColor textColour = colourOr(marker.textColor, Qt::white);
    const double textTop = y + (height - text.lineHeight(font)) / 2;
    double cursor = x;
    if (content.symbol) {
        cursor += 8 * u;
        canvas.drawIcon(*content.symbol, content.symbolSize,
                        QPointF(cursor, y + (height - content.symbolSize.height()) / 2), textColour, insidePill);
        cursor += content.symbolSize.width() + 12 * u;
    } else {
        cursor += 16 * u;
    }
    if (content.parent) {
        canvas.drawText(QPointF(cursor, textTop), *content.parent, font, fadedText(textColour, 0.7),
                        overlay::TextShadow::standard, insidePill);
        cursor += content.parentWidth + 6 * u;
    }
    if (content.number) {
        canvas.drawText(QPointF(cursor, textTop), *content.number, font, textColour, overlay::TextShadow::standard,
                        insidePill);
        cursor += content.numberWidth;
        // Without a label the separator is left out here as it was from the width above.
        if (labelShown) {
            cursor += 6 * u;
            canvas.drawText(QPointF(cursor, textTop), separator(), font, fadedText(textColour, 0.5),
                            overlay::TextShadow::standard, insidePill);
            cursor += content.separatorWidth + 6 * u;
        }
    }
    if (labelShown) {
        if (labelRoom) {
            const double ellipsisWidth = text.width(ellipsis(), font);
            // The ellipsis takes its width out of the label's room: with 70 of room and an
            // ellipsis of 20, the label is clipped at 50 and the ellipsis starts there. If it
            // would not fit, the label is simply clipped.
            const bool withEllipsis = ellipsisWidth < *labelRoom;
            const double clipWidth = withEllipsis ? *labelRoom - ellipsisWidth : *labelRoom;
            CoverageClip labelClip = insidePill;
            // Much taller than the pill, so that this rectangle cuts the label only at its sides.
            labelClip.rect = QRectF(cursor, y - height, clipWidth, 3 * height);
            canvas.drawText(QPointF(cursor, textTop), content.label, font, textColour, overlay::TextShadow::standard,
                            labelClip);
            if (withEllipsis) {
                canvas.drawText(QPointF(cursor + *labelRoom - ellipsisWidth, textTop), ellipsis(), font, textColour,
                                overlay::TextShadow::standard, insidePill);
            }
            cursor += *labelRoom;
        } else {
            canvas.drawText(QPointF(cursor, textTop), content.label, font, textColour, overlay::TextShadow::standard,
                            insidePill);
            cursor += content.labelWidth;
        }
    }
    if (content.time) {
        cursor += 16 * u;
        // Nested in the time, so a pill that dropped its time for lack of room draws no pause icon
        // either.
        if (content.pause) {
            canvas.drawIcon(content.pause->name, content.pause->size,
                            QPointF(cursor, y + (height - content.pause->size.height()) / 2), content.pause->colour,
                            insidePill);
            cursor += content.pause->size.width() + 4 * u;
        }
        canvas.drawText(QPointF(cursor, textTop), *content.time, font, fadedText(textColour, 0.7),
                        overlay::TextShadow::standard, insidePill);
    }

    if (marker.isPaused) canvas.endLayer(0.7);
    return width;
}

double qlabBottomRowY(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics, const QFont& font,
                      TextEngine& text) {
    // Stacked up from the frame's bottom edge. For height 1080, inset 15, cue block 72, no command
    // line or file name, padY 6.25 with a background, pill height 80 and a 32 pixel font, the row
    // starts at 1080 - 15 - 72 - 6.25 - 80 - 16 = 890.75.
    return metrics.height - metrics.bottomInset - metrics.cueBlockHeight - metrics.commandReserve -
           (snapshot.eosShowFileName.trimmed().isEmpty() ? 0 : metrics.showFileStep) -
           (snapshot.overlayBackgroundOpacity > 0 ? metrics.padY : 0) - qlabPillHeight(font, text) -
           0.5 * fontPixelSize(font);
}

void paintQLabPills(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics, double markerRowTop,
                    const QFont& font, double backgroundOpacity, OverlayCanvas& canvas) {
    const QList<QLabCueMarker>& markers = snapshot.qlabCueMarkers;
    if (markers.isEmpty()) return;
    TextEngine& text = canvas.text();
    const double pt = fontPixelSize(font);
    const double gap = 0.5 * pt;
    const double radius = 0.4 * pt;
    const double backgroundAlpha = overlayrules::qlabPillBackgroundOpacity(backgroundOpacity);
    // With a background the pills start further left by the box padding, but never outside the
    // frame; the right side keeps the full margin.
    const double x0 = backgroundOpacity > 0 ? std::max(0.0, metrics.margin - metrics.padX) : metrics.margin;
    const double available = metrics.width - x0 - metrics.margin;
    const QLabTimerMode timerMode = snapshot.qlabTimerMode;
    const qsizetype n = markers.size();

    if (snapshot.qlabDisplayMode == QLabDisplayMode::bottomVertical) {
        const double height = qlabPillHeight(font, text);
        // The column grows upwards from the bottom row. Three pills of height 80 with gaps of 16
        // take 272, so the top one starts 192 above that row and the last lands exactly on it.
        double top = qlabBottomRowY(snapshot, metrics, font, text) + height -
                     (static_cast<double>(n) * height + static_cast<double>(n - 1) * gap);
        // Runs backwards so that the first marker ends up lowest.
        for (qsizetype i = n - 1; i >= 0; --i) {
            drawQLabPill(markers[i], font, timerMode, available, PillFit::withinMaxWidth, canvas, x0, top, radius,
                         backgroundAlpha);
            top += height + gap;
        }
        return;
    }

    double top = 0;
    if (snapshot.qlabDisplayMode == QLabDisplayMode::topHorizontal) {
        // Aged with the canvas's own time, and lowered by two font sizes only while a recent
        // marker occupies the row.
        top = markerRowTop + (recentMarkers(snapshot.markers, canvas.now()).isEmpty() ? 0 : 2 * pt);
    } else {
        top = qlabBottomRowY(snapshot, metrics, font, text);
    }
    double total = 0;
    QList<double> widths;
    widths.reserve(n);
    for (const QLabCueMarker& marker : markers) {
        widths.append(qlabPillWidth(marker, font, timerMode, text));
        total += widths.last();
    }
    total += gap * static_cast<double>(n - 1);
    // A single pill is kept whole even when too wide, which also keeps the division below from
    // dividing by zero.
    const bool allWhole = total <= available || n == 1;
    // The last pill keeps its full width and the others split the rest equally. Three pills of 400
    // with gaps of 16 in 1000 leave (1000 - 400 - 32) / 2 = 284 each; a share of 0 makes them drop
    // their labels.
    const double sharedWidth = allWhole ? 0
                                        : std::max(0.0, (available - widths.last() - gap * static_cast<double>(n - 1)) /
                                                            static_cast<double>(n - 1));
    double x = x0;
    for (qsizetype i = 0; i < n; ++i) {
        const bool whole = allWhole || i == n - 1;
        const double drawn =
            drawQLabPill(markers[i], font, timerMode, whole ? 0 : sharedWidth,
                         whole ? PillFit::whole : PillFit::withinMaxWidth, canvas, x, top, radius, backgroundAlpha);
        // Advances by the drawn width, not the share: a short pill stays at its natural width, and
        // one that cannot shrink enough still does not overlap the next.
        x += drawn + gap;
    }
}

}  // namespace tolvek
