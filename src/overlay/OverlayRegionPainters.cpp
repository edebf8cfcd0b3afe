/*
 * Turns an overlay snapshot and its layout metrics into draw calls: the two top blocks and the
 * command line go to an OverlayCanvas, the watermark to a QPainter. Geometry is kept apart from
 * painting, so a region first works out its lines and background box from the same texts it will
 * show, then draws the box and after it the text that must lie on top. The marker row has no
 * position of its own but follows from the height of the text block above it. Nothing is kept
 * between calls; measuring goes through the canvas's text engine, and the current time comes from
 * the canvas too.
 */
#include "overlay/OverlayRegionPainters.h"

#include "model/OverlayFonts.h"
#include "overlay/EosCommandLineFormatter.h"
#include "overlay/OverlayFontSupport.h"
#include "overlay/OverlayQLabPills.h"
#include "overlay/OverlayTextFormat.h"

#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>

namespace tolvek {

using overlay::OverlayCanvas;
using overlay::TextEngine;
using overlay::TextRun;
using overlay::TextShadow;

namespace {

constexpr int maximumRecentMarkers = 5;
constexpr qint64 recentMarkerMilliseconds = 5000;
// Pixels between marker pills and below a boxed top-left block (not scaled).
constexpr double markerPillGap = 8;

// Only an empty name counts as no venue; a name made of blanks still takes up its line.
bool hasVenue(const OverlaySnapshot& snapshot) { return !snapshot.venueName.isEmpty(); }

// Painting, measuring and hasTag all go through this form, so the box fits the text as drawn and a
// tag of nothing but blanks counts as absent.
QString shownTag(const OverlaySnapshot& snapshot) { return snapshot.tagText.trimmed().toUpper(); }

bool hasTag(const OverlaySnapshot& snapshot) { return !shownTag(snapshot).isEmpty(); }

// Returns background first, text colour second; drawRecentMarkers unpacks the pair in that order.
// A marker without a colour of its own gets the pair of its type.
std::array<QColor, 2> markerColours(const OverlayMarker& marker) {
    if (!marker.color) {
        return marker.type == MarkerType::touch
                   ? std::array<QColor, 2>{overlaycolors::markerTouchBackground, overlaycolors::markerTextTouch}
                   : std::array<QColor, 2>{overlaycolors::markerOscBackground, overlaycolors::markerTextOsc};
    }
    const MarkerColor colour = *marker.color;
    // These four backgrounds get the dark text colour, the others the light one.
    const bool dark = colour == MarkerColor::amber || colour == MarkerColor::orange || colour == MarkerColor::a ||
                      colour == MarkerColor::o;
    return {colour.uiColor(), dark ? overlaycolors::markerTextDark : overlaycolors::markerTextLight};
}

// The runs cut at the end, user-perceived character by character, so that
// they and a trailing "…" (in the font and colour of the run that is cut) fit.
QList<TextRun> truncatedTail(const QList<TextRun>& runs, double maxWidth, TextEngine& text) {
    // The whole text is measured first, so that a text that fits exactly is returned unchanged and
    // gives up no room for an ellipsis.
    double total = 0;
    for (const TextRun& run : runs) total += text.width(run.text, run.font);
    if (total <= maxWidth) return runs;
    static const QString ellipsis = QStringLiteral("\u2026");
    QList<TextRun> kept;
    double before = 0;
    for (const TextRun& run : runs) {
        const double runWidth = text.width(run.text, run.font);
        const double ellipsisWidth = text.width(ellipsis, run.font);
        // A run is kept whole only if an ellipsis in its own font would still fit behind it,
        // because the following run may turn out to have no room at all.
        if (before + runWidth + ellipsisWidth <= maxWidth) {
            kept.append(run);
            before += runWidth;
            continue;
        }
        // The longest prefix of this run that still fits, by bisection over
        // character boundaries (a prefix's width grows with its length).
        QList<qsizetype> ends;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, run.text);
        // The finder starts at 0 and returns -1 past the last boundary, which ends the loop. An
        // empty run leaves the list empty, and the search below then settles on 0 characters.
        for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) ends.append(end);
        qsizetype lo = 0;
        qsizetype hi = ends.size();
        while (lo < hi) {
            // lo is the number of characters known to fit, 0 for none. Rounding up is what makes
            // the loop end: with lo 2 and hi 3 it tries 3, while rounding down would try 2 again
            // and again.
            const qsizetype mid = lo + (hi - lo + 1) / 2;
            if (before + text.width(run.text.left(ends[mid - 1]), run.font) + ellipsisWidth <= maxWidth) {
                lo = mid;
            } else {
                hi = mid - 1;
            }
        }
        // Without room even for the ellipsis, the runs before this one are returned as they are;
        // if this is the first run, the result is empty and callers have to expect that.
        if (before + ellipsisWidth <= maxWidth) {
            kept.append({(lo == 0 ? QString() : run.text.left(ends[lo - 1])) + ellipsis, run.font, run.colour});
        }
        return kept;
    }
    // For a width of 0 or more the loop has returned before this point: the widths up to and
    // including the last run add up to the total, which is too wide, so that run is cut at the
    // latest. An empty list with a negative width does get here.
    return kept;
}

}  // namespace

// An invalid colour becomes white, and an alpha outside 0 to 1 is clamped.
QColor withAlpha(const QColor& colour, double alpha) {
    QColor result = colour.isValid() ? colour.toRgb() : QColor(Qt::white);
    result.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return result;
}

double overlayBoxRadius(const OverlayLayoutMetrics& metrics) { return metrics.cueSize * 5.0 / 24.0; }

// The height follows from the image's aspect ratio and is not limited to the frame. A 1600 × 400
// image in a 1920 × 1080 frame becomes 1920 × 480 with its top at 300; as a text watermark it
// becomes 1740 × 435 at (90, 322.5). A very tall image gets a negative top and runs over both
// edges.
QRectF watermarkRect(const OverlaySnapshot& snapshot, QSize frameSize) {
    // Written as a negated comparison so that an opacity that is not a number is turned away as
    // well.
    if (!(snapshot.watermarkOpacity > 0) || !snapshot.watermarkImage) return {};
    const QImage& image = *snapshot.watermarkImage;
    if (image.isNull() || image.height() < 1) return {};
    const double frameWidth = frameSize.width();
    const double frameHeight = frameSize.height();
    // The lower limit of 1 keeps the width positive in frames of 180 pixels or less.
    const double targetWidth = std::max(1.0, snapshot.watermarkIsText ? frameWidth - 180 : frameWidth);
    const double aspect = static_cast<double>(image.width()) / image.height();
    const double targetHeight = aspect > 0 ? targetWidth / aspect : frameHeight;
    return QRectF((frameWidth - targetWidth) / 2, (frameHeight - targetHeight) / 2, targetWidth, targetHeight);
}

void drawWatermarkImage(QPainter& painter, const OverlaySnapshot& snapshot, QSize frameSize) {
    const QRectF target = watermarkRect(snapshot, frameSize);
    if (target.isEmpty()) return;
    // The opacity set below replaces the painter's own, so the saved state is what gives the
    // caller back its opacity and render hint.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(std::min(1.0, snapshot.watermarkOpacity));
    painter.drawImage(target, *snapshot.watermarkImage);
    painter.restore();
}

// The height is the distance from the top of the block to its last line plus that line's own
// height. The second step is 0.7 of the first, 1.4 × 0.7 = 0.98. At cueSize 20 a venue and a tag
// give 28 + 19.6 = 47.6 plus the line height of the size 14 font.
double topLeftBlockHeight(const OverlayLayoutMetrics& metrics, bool venue, bool tag, TextEngine& text) {
    if (!venue && !tag) return text.lineHeight(overlayMonospacedFont(metrics.cueSize));
    return 1.4 * metrics.cueSize + (venue && tag ? 0.98 * metrics.cueSize : 0) +
           text.lineHeight(overlayMonospacedFont(0.7 * metrics.cueSize));
}

std::optional<QRectF> topLeftBox(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics,
                                 TopLeftBoxPlacement placement, TextEngine& text) {
    if (!(snapshot.overlayBackgroundOpacity > 0)) return std::nullopt;
    // The fonts are built here, while paintTopLeftTexts draws with those handed to it, so the box
    // fits only if callers pass equal fonts. The tag is measured in bold because bold is usually
    // wider.
    const double widest =
        std::max({text.trimmedWidth(snapshot.showName, overlayMonospacedFont(metrics.cueSize)),
                  text.trimmedWidth(snapshot.venueName, overlayMonospacedFont(metrics.cueDetailSize)),
                  text.trimmedWidth(shownTag(snapshot), overlayMonospacedFont(metrics.cueDetailSize, QFont::Bold))});
    if (!(widest > 0)) return std::nullopt;
    // The show name's line counts in the height even when the name is empty, since the venue and
    // the tag keep their places below it.
    const double blockHeight = topLeftBlockHeight(metrics, hasVenue(snapshot), hasTag(snapshot), text);
    const QSizeF size(widest + 2 * metrics.padX, blockHeight + 2 * metrics.padY);
    // With textInset the caller has to move the text in by the padding itself, as paintTopLeft
    // does; with boxOutset the text stays at the margin.
    if (placement == TopLeftBoxPlacement::textInset) return QRectF(QPointF(metrics.margin, metrics.margin), size);
    return QRectF(QPointF(metrics.margin - metrics.padX, metrics.margin - metrics.padY), size);
}

void paintTopLeftTexts(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics, QPointF origin,
                       const QFont& normal, const QFont& small, const QFont& smallBold, OverlayCanvas& canvas) {
    canvas.drawText(origin, snapshot.showName, normal, Qt::white);
    if (hasVenue(snapshot)) {
        canvas.drawText(origin + QPointF(0, metrics.cueLineStep), snapshot.venueName, small, withAlpha(Qt::white, 0.9));
    }
    if (hasTag(snapshot)) {
        // Without a venue the tag moves up into the venue's place.
        const double y = metrics.cueLineStep + (hasVenue(snapshot) ? metrics.tagStep : 0);
        canvas.drawText(origin + QPointF(0, y), shownTag(snapshot), smallBold, colourOr(snapshot.tagColor, Qt::white));
    }
}

// With a background the row starts markerPillGap below the bottom edge of the textInset box:
// margin 20, padY 6 and a block 30 high give 20 + 12 + 30 + 8 = 70. Only the opacity decides the
// branch, so the row stays in place even when there is no text and hence no box.
double markerRowTop(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics, TextEngine& text) {
    const bool venue = hasVenue(snapshot);
    const bool tag = hasTag(snapshot);
    if (snapshot.overlayBackgroundOpacity > 0) {
        return metrics.margin + 2 * metrics.padY + topLeftBlockHeight(metrics, venue, tag, text) + markerPillGap;
    }
    return metrics.margin + metrics.cueLineStep + metrics.markerGap + (venue ? metrics.tagStep : 0) +
           (tag ? metrics.tagStep : 0);
}

void paintTopLeft(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics, const QFont& normal,
                  const QFont& small, const QFont& smallBold, const QFont& marker, OverlayCanvas& canvas) {
    // This has to be the same test as in markerRowTop and topLeftBox, or text, box and pills would
    // no longer line up.
    const bool boxed = snapshot.overlayBackgroundOpacity > 0;
    if (const auto box = topLeftBox(snapshot, metrics, TopLeftBoxPlacement::textInset, canvas.text())) {
        canvas.fillRoundedRect(*box, overlayBoxRadius(metrics),
                               withAlpha(Qt::black, snapshot.overlayBackgroundOpacity));
    }
    const QPointF origin = boxed ? QPointF(metrics.margin + metrics.padX, metrics.margin + metrics.padY)
                                 : QPointF(metrics.margin, metrics.margin);
    paintTopLeftTexts(snapshot, metrics, origin, normal, small, smallBold, canvas);
    const double rowTop = markerRowTop(snapshot, metrics, canvas.text());
    // The marker pills and the cue pills share one top, computed once, so they stand in the same
    // row.
    drawRecentMarkers(snapshot.markers, marker, canvas, metrics.margin, rowTop);
    paintQLabPills(snapshot, metrics, rowTop, marker, snapshot.overlayBackgroundOpacity, canvas);
}

QList<OverlayMarker> recentMarkers(const QList<OverlayMarker>& markers, const QDateTime& now) {
    QList<OverlayMarker> recent;
    for (const OverlayMarker& marker : markers) {
        // The limit counts accepted markers, not inspected ones, so expired entries at the front
        // of the list take no place away from recent ones.
        if (recent.size() >= maximumRecentMarkers) break;
        if (!marker.createdAt.isValid()) continue;
        // A marker exactly 5000 ms old is already out. For one dated in the future the difference
        // is negative, which passes the test.
        if (marker.createdAt.msecsTo(now) < recentMarkerMilliseconds) recent.append(marker);
    }
    return recent;
}

void drawRecentMarkers(const QList<OverlayMarker>& markers, const QFont& font, OverlayCanvas& canvas, double x,
                       double y) {
    // Pill sizes scale with the font: at 20 pixels a text 50 wide gets a pill of 80 × 36 with
    // radius 8 and starts 15 from its left edge, and the next pill starts 88 further right.
    const double pt = fontPixelSize(font);
    TextEngine& text = canvas.text();
    const double lineHeight = text.lineHeight(font);
    // Age is judged by the canvas's time rather than the system clock, so one canvas uses a single
    // notion of now.
    for (const OverlayMarker& marker : recentMarkers(markers, canvas.now())) {
        const auto [background, foreground] = markerColours(marker);
        const double textWidth = text.width(marker.text, font);
        const QRectF pill(x, y, textWidth + 1.5 * pt, 1.8 * pt);
        canvas.fillRoundedRect(pill, 0.4 * pt, background);
        canvas.drawText(QPointF(pill.x() + (pill.width() - textWidth) / 2, pill.y() + (pill.height() - lineHeight) / 2),
                        marker.text, font, foreground, TextShadow::none);
        x += pill.width() + markerPillGap;
    }
}

// List order is drawing order from the top down. A line that does not apply is left out
// altogether, so those after it move up.
QList<TopRightLine> topRightLines(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics) {
    const QFont regular = overlayMonospacedFont(metrics.infoSize);
    const QFont bold = overlayMonospacedFont(metrics.infoSize, QFont::Bold);
    const QFont menlo = overlayMonospacedFont(metrics.cueDetailSize);
    QList<TopRightLine> lines;
    if (!snapshot.timestamp.isEmpty()) {
        lines.append({snapshot.timestamp, regular, colourOr(snapshot.timestampColor, Qt::white)});
    }
    if (!snapshot.eosNetTimeCode.isEmpty()) {
        lines.append({snapshot.eosNetTimeCode, regular,
                      withAlpha(overlaycolors::networkTimecodeGreen, overlayrules::netTimeCodeOpacity(snapshot.eosNetTimeCodeStale))});
    }
    if (snapshot.stopwatchVisible) {
        lines.append({formatClock(snapshot.stopwatchTime), bold, overlaycolors::stopwatchAmber});
    }
    // Besides being enabled, the elapsed time needs a reference cue time and a live connection;
    // otherwise the line disappears instead of showing an old value.
    if (snapshot.eosCueElapsedEnabled && snapshot.eosCueElapsedHasReference && snapshot.isConnectedToEos) {
        lines.append({QStringLiteral("\u25F7 ") + formatElapsed(snapshot.eosCueElapsed), menlo,
                      colourOr(snapshot.eosShowFileNameColor, Qt::white)});
    }
    return lines;
}

std::optional<QRectF> topRightBox(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics,
                                  const QList<TopRightLine>& lines, TextEngine& text) {
    if (!(snapshot.overlayBackgroundOpacity > 0) || lines.isEmpty()) return std::nullopt;
    double widest = 0;
    for (const TopRightLine& line : lines) widest = std::max(widest, text.trimmedWidth(line.text, line.font));
    if (!(widest > 0)) return std::nullopt;
    // The factor 1.5 × infoSize stands for the line step that paintTopRightLines takes from
    // metrics.infoLineStep, so the box matches the text only while the two agree. Three lines at
    // infoSize 20 give 60 plus the height of the last line.
    const double height =
        text.lineHeight(lines.last().font) + metrics.infoSize * 1.5 * static_cast<double>(lines.size() - 1);
    // The text stays at the margin and the box grows outward by the padding on all four sides.
    return QRectF(metrics.width - metrics.margin - widest - metrics.padX, metrics.margin - metrics.padY,
                  widest + 2 * metrics.padX, height + 2 * metrics.padY);
}

void paintTopRightLines(const OverlayLayoutMetrics& metrics, const QList<TopRightLine>& lines, OverlayCanvas& canvas) {
    double top = metrics.margin;
    for (const TopRightLine& line : lines) {
        // Each line is aligned to the right on its own. Trailing blanks are left out of the width,
        // so they lie in the margin and do not push the visible text to the left.
        const double x = metrics.width - metrics.margin - canvas.text().trimmedWidth(line.text, line.font);
        canvas.drawText(QPointF(x, top), line.text, line.font, line.colour);
        top += metrics.infoLineStep;
    }
}

void paintTopRight(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics, OverlayCanvas& canvas) {
    // The lines are built once and shared, so the box is measured on exactly what is drawn.
    const QList<TopRightLine> lines = topRightLines(snapshot, metrics);
    if (const auto box = topRightBox(snapshot, metrics, lines, canvas.text())) {
        canvas.fillRoundedRect(*box, overlayBoxRadius(metrics),
                               withAlpha(Qt::black, snapshot.overlayBackgroundOpacity));
    }
    paintTopRightLines(metrics, lines, canvas);
}

void paintCommandLine(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics, OverlayCanvas& canvas,
                      int width, int height) {
    if (!snapshot.eosCommandLineShow) return;
    const double barTop = height - metrics.commandBarHeight;
    // The bar is painted before the text is looked at, so an empty command line still shows an
    // empty bar.
    canvas.fillRect(QRectF(0, barTop, width, metrics.commandBarHeight), withAlpha(Qt::black, 0.8));

    const EosCommandLineFormatter::Formatted formatted = EosCommandLineFormatter::format(snapshot.eosCommandLineText);
    if (formatted.segments.isEmpty()) return;
    const QFont font = overlayMonospacedFont(metrics.commandSize, QFont::Bold);
    QList<TextRun> runs;
    for (const EosCommandLineFormatter::Segment& segment : formatted.segments) {
        using Role = EosCommandLineFormatter::SegmentRole;
        using Mode = EosCommandLineFormatter::Mode;
        QColor colour(Qt::white);
        // The error colour comes before the mode's colours. In a mode that is neither live nor
        // blind the other segments stay white.
        if (segment.role == Role::errorSecondary) {
            colour = overlaycolors::commandError;
        } else if (formatted.mode == Mode::live) {
            colour =
                segment.role == Role::primary ? overlaycolors::commandLivePrimary : overlaycolors::commandLiveSecondary;
        } else if (formatted.mode == Mode::blind) {
            colour = segment.role == Role::primary ? overlaycolors::commandBlindPrimary
                                                   : overlaycolors::commandBlindSecondary;
        }
        runs.append({segment.text, font, colour});
    }
    const double rectWidth = std::max(0.0, width - 2 * metrics.margin);
    // Margins that use up the whole width leave the bar without text.
    if (!(rectWidth > 0)) return;
    const QList<TextRun> shown = truncatedTail(runs, rectWidth, canvas.text());
    if (shown.isEmpty()) return;
    canvas.drawText(QPointF(metrics.margin, barTop + 1), std::span<const TextRun>(shown.constData(), shown.size()));
}

}  // namespace tolvek
