#pragma once
// The QLab cue pills: every running QLab cue as a pill (optional cue-type
// icon, parent cue, cue number, label, remaining or elapsed time) over a
// background that fills from the left with the cue's progress, placed in a row
// under the top-left block, in a row above the bottom region, or in a column
// above the bottom region (the snapshot's qlabDisplayMode).
//
// Painters add items to an OverlayCanvas and keep no state. Any thread that
// owns the canvas.

#include "model/OverlaySnapshot.h"
#include "model/QLabCueMarker.h"
#include "overlay/OverlayCanvas.h"
#include "overlay/OverlayLayoutMetrics.h"

#include <QColor>
#include <QFont>
#include <QSizeF>

#include <optional>

namespace tolvek {

// Whether a pill is drawn whole whatever its width.
enum class PillFit : uint8_t { withinMaxWidth, whole };

// 1.25 × the font's size + the height of "Xg".
double qlabPillHeight(const QFont& font, overlay::TextEngine& text);
// The natural width of a marker's pill.
double qlabPillWidth(const QLabCueMarker& marker, const QFont& font, QLabTimerMode timerMode,
                     overlay::TextEngine& text);
// Draws one pill with its top-left corner at (x, y); returns the width drawn.
// With PillFit::whole, maxWidth is ignored.
double drawQLabPill(const QLabCueMarker& marker, const QFont& font, QLabTimerMode timerMode, double maxWidth,
                    PillFit fit, overlay::OverlayCanvas& canvas, double x, double y, double cornerRadius,
                    double backgroundAlpha);
// The top of the pill row placed above the bottom region.
double qlabBottomRowY(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics, const QFont& font,
                      overlay::TextEngine& text);

// The pause icon drawn before a paused cue's time: "pause.fill" at 0.85 × the
// font's size, bold, in the colour at alpha 0.7. Nothing when the registry has
// no such icon.
struct PauseIcon {
    QString name;
    QSizeF size;
    QColor colour;
};
std::optional<PauseIcon> pauseIcon(const QFont& font, const QColor& colour);

// Every QLab marker of the snapshot as a pill, placed by its display mode;
// `markerRowTop` is the top of the recent-marker row of the top-left region.
void paintQLabPills(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics, double markerRowTop,
                    const QFont& font, double backgroundOpacity, overlay::OverlayCanvas& canvas);

}  // namespace tolvek
