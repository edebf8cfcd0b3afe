#pragma once
// The sizes and positions of one overlay layout, read by every overlay painter
// and by the burn-in fallback of the frame path. One point is one pixel; the
// origin is the frame's top-left corner with y growing downwards.
//
// Plain values and pure functions; any thread.

#include "model/OverlayCueRows.h"
#include "model/OverlayFontScalePreset.h"
#include "model/OverlaySnapshot.h"

#include <QList>

#include <optional>

namespace tolvek {

struct OverlayLayoutMetrics {
    double baseSize = 0;          // H / 1080 × 48 × scale factor
    double cueSize = 0;           // baseSize × the preset's factor (0.5 … 1.5)
    double infoSize = 0;          // baseSize × the preset's factor capped at 1.2
    double cueDetailSize = 0;     // 0.7 × cueSize
    double versionSize = 0;       // 0.6 × baseSize
    double commandSize = 0;       // 0.7 × baseSize
    double cueLineStep = 0;       // 1.4 × cueSize
    double tagStep = 0;           // 1.4 × cueDetailSize
    double showFileStep = 0;      // 1.4 × cueDetailSize
    double infoLineStep = 0;      // 1.5 × infoSize
    double width = 0;             // W
    double height = 0;            // H
    double margin = 0;            // 30 × unit
    double unit = 0;              // H / 2160 × scale factor, 0 when not above 0
    double padX = 0;              // 25 × unit
    double padY = 0;              // 12.5 × unit
    double markerGap = 0;         // 8 × unit
    double bottomInset = 0;       // 0 with the command line shown, else margin
    double commandBarHeight = 0;  // 1.5 × baseSize
    double commandReserve = 0;    // commandBarHeight + margin with the command line shown, else 0
    double cueBlockHeight = 0;    // height of the cue rows block (overlayCueBlockHeight)
    double versionLift = 0;       // 2.4 × versionSize

    friend bool operator==(const OverlayLayoutMetrics&, const OverlayLayoutMetrics&) = default;
};

// How `unit` is found: from the frame height (the frame paths), or fixed (the
// still image fixes it at 1 whatever its height).
struct OverlayUnitRule {
    std::optional<double> fixedUnit;
};

// The metrics of a W × H frame laid out with `preset` at `scaleFactor`, for a
// snapshot whose command line is shown or not, with the cue rows to draw.
OverlayLayoutMetrics makeOverlayLayoutMetrics(int width, int height, OverlayFontScalePreset preset, double scaleFactor,
                                              bool commandLineShown, const QList<OverlayCueRow>& rows, bool listSpacing,
                                              OverlayUnitRule unitRule = {});

// The metrics for a snapshot: its rows (makeOverlayRows), its list spacing and
// its command-line flag.
OverlayLayoutMetrics makeOverlayLayoutMetrics(int width, int height, const OverlaySnapshot& snapshot,
                                              OverlayFontScalePreset preset, double scaleFactor,
                                              OverlayUnitRule unitRule = {});

// True when the rows are spaced as several lists: the selected list is 0, or
// the normalised selection holds 0 or at least two lists.
bool overlayListSpacing(const OverlaySnapshot& snapshot);

// The larger of 1.5 × cueSize and the rows' heights (1.5 × cueSize × rowScale
// each) plus their spacing: + 2 without list spacing; + 2 + 4 for one row with
// it; + 0.2 × cueSize + (n − 2) + 4 for n ≥ 2 rows with it.
double overlayCueBlockHeight(double cueSize, const QList<OverlayCueRow>& rows, bool listSpacing);

}  // namespace tolvek
