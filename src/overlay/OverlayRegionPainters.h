#pragma once
// The painters of the overlay's top regions, its command-line bar and its
// watermark: the top-left block (show name, venue, tag, the recent marker
// pills and, through OverlayQLabPills.h, the QLab cue pills), the top-right
// lines (time of day, network timecode, stopwatch, cue elapsed time) and the
// bar at the bottom edge. The frame cache calls them in the order watermark,
// top-left, top-right, bottom (OverlayBottomRegion.h), command line.
//
// Painters add items to an OverlayCanvas (top-left origin, y downwards, one
// point = one pixel); they keep no state. Text is drawn with the overlay's
// shadow unless a step says otherwise. Any thread that owns the canvas.

#include "model/OverlaySnapshot.h"
#include "overlay/OverlayCanvas.h"
#include "overlay/OverlayColors.h"
#include "overlay/OverlayLayoutMetrics.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QSize>

#include <optional>

class QPainter;

namespace tolvek {

// The colour with its alpha replaced.
QColor withAlpha(const QColor& colour, double alpha);

// The corner radius of background boxes: cueSize × 5/24.
double overlayBoxRadius(const OverlayLayoutMetrics& metrics);

// The watermark, fitted to the frame's width (less 180 for a text watermark),
// centred, at the snapshot's watermark opacity; nothing without an opacity
// above 0 or an image at least one pixel high. Painted with the painter as it
// is set up (no other state is changed).
void drawWatermarkImage(QPainter& painter, const OverlaySnapshot& snapshot, QSize frameSize);
// Where the watermark lands (empty when nothing is drawn).
QRectF watermarkRect(const OverlaySnapshot& snapshot, QSize frameSize);

void paintTopLeft(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics, const QFont& normal,
                  const QFont& small, const QFont& smallBold, const QFont& marker, overlay::OverlayCanvas& canvas);
void paintTopRight(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics,
                   overlay::OverlayCanvas& canvas);
void paintCommandLine(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics,
                      overlay::OverlayCanvas& canvas, int width, int height);

// The markers created less than 5 seconds before `now` (a marker dated after
// `now` counts as recent), in list order, at most the first five.
QList<OverlayMarker> recentMarkers(const QList<OverlayMarker>& markers, const QDateTime& now);
// The recent markers as pills from (x, y) rightwards, 8 pixels apart.
void drawRecentMarkers(const QList<OverlayMarker>& markers, const QFont& font, overlay::OverlayCanvas& canvas, double x,
                       double y);

// Height of the top-left text block.
double topLeftBlockHeight(const OverlayLayoutMetrics& metrics, bool hasVenue, bool hasTag, overlay::TextEngine& text);

// ---- Pieces shared with the full-frame painter ----------------------------

enum class TopLeftBoxPlacement : uint8_t {
    textInset,  // the box at the margin, the text moved in by the padding
    boxOutset,  // the text at the margin, the box grown outward around it
};

// The top-left background box (nothing without a background or any text).
std::optional<QRectF> topLeftBox(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics,
                                 TopLeftBoxPlacement placement, overlay::TextEngine& text);
// Show name, venue and tag from `origin`.
void paintTopLeftTexts(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics, QPointF origin,
                       const QFont& normal, const QFont& small, const QFont& smallBold, overlay::OverlayCanvas& canvas);
// The top of the marker row.
double markerRowTop(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics, overlay::TextEngine& text);

struct TopRightLine {
    QString text;
    QFont font;
    QColor colour;
};
// The top-right lines that exist, in order.
QList<TopRightLine> topRightLines(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics);
// The top-right background box (nothing without a background or any line).
std::optional<QRectF> topRightBox(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics,
                                  const QList<TopRightLine>& lines, overlay::TextEngine& text);
void paintTopRightLines(const OverlayLayoutMetrics& metrics, const QList<TopRightLine>& lines,
                        overlay::OverlayCanvas& canvas);

}  // namespace tolvek
