#pragma once
// The bottom region of the overlay: the cue rows of the shown Eos cue lists
// (cue-number pill, optional list badge, cue text with its follow or hang
// suffix), the show-file line above them, and in the bottom-right corner the
// remote overlay image or the version line. With the console link down and
// the caller allowing it, the connection text takes the place of the rows.
//
// Painters add items to an OverlayCanvas and keep no state; the width
// functions measure through the canvas's text engine. Any thread that owns
// the canvas.

#include "model/OverlayCueRows.h"
#include "model/OverlaySnapshot.h"
#include "overlay/OverlayCanvas.h"
#include "overlay/OverlayLayoutMetrics.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>

#include <optional>

namespace tolvek {

// Whether the connection text may replace the cue rows.
enum class ConnectionTextUse : uint8_t { never, allowed };

void paintBottom(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics, const QList<OverlayCueRow>& rows,
                 bool listSpacing, const QFont& bold, const QFont& small, ConnectionTextUse showConnection,
                 overlay::OverlayCanvas& canvas, double imageLift);

// The rows from (x, baselineY) with the list spacing rules, each fitted into maxWidth.
void drawCueRows(const QList<OverlayCueRow>& rows, bool listSpacing, bool fixedCueWidth, const QFont& font,
                 const QColor& textColor, overlay::OverlayCanvas& canvas, double x, double baselineY, double maxWidth);

// The widest row as drawn at cueSize within maxWidth; 0 without rows or room.
double cueRowsWidth(const QList<OverlayCueRow>& rows, bool fixedCueWidth, double cueSize, double maxWidth,
                    overlay::TextEngine& text);
// The width of a row's pills (badge and number) at a size, as the background box measures them.
double cueCellWidth(const OverlayCueRow& row, int badgeChars, bool fixedCueWidth, double size,
                    overlay::TextEngine& text);
// The width of the show-file line, scene pill included; 0 for a blank text.
double showFileLineWidth(const QString& text, const QFont& font, overlay::TextEngine& text_);
// The width of the text as it is (not trimmed); 0 when empty.
double untrimmedTextWidth(const QString& text, const QFont& font, overlay::TextEngine& engine);
// A show file, an allowed connection text, or visible cue text.
bool bottomHasContent(const OverlaySnapshot& snapshot, ConnectionTextUse showConnection,
                      const QList<OverlayCueRow>& rows);

// ---- Pieces shared with the full-frame painter ----------------------------

// The bottom background box (nothing without a background or content).
std::optional<QRectF> bottomBox(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics,
                                const QList<OverlayCueRow>& rows, ConnectionTextUse showConnection,
                                overlay::TextEngine& text);
// Everything of the bottom region but its box.
void paintBottomTexts(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics,
                      const QList<OverlayCueRow>& rows, bool listSpacing, const QFont& bold, const QFont& small,
                      ConnectionTextUse showConnection, overlay::OverlayCanvas& canvas, double imageLift);

}  // namespace tolvek
