/*
 * Computes the sizes and distances of an overlay layout from the frame height, the font preset and
 * the scale factor. The overload taking a snapshot works out the rows and their spacing and hands
 * them to the other, which derives text sizes from baseSize, distances from unit, and lastly the
 * cue block from both the cue size and the rows.
 */
#include "overlay/OverlayLayoutMetrics.h"

#include "model/EosCueListOption.h"

#include <algorithm>

namespace tolvek {

bool overlayListSpacing(const OverlaySnapshot& snapshot) {
    if (snapshot.selectedCueList == 0) return true;
    const QSet<int> selection = normalizedEosCueListSelection(snapshot.selectedCueListSelection);
    return selection.contains(0) || selection.size() >= 2;
}

double overlayCueBlockHeight(double cueSize, const QList<OverlayCueRow>& rows, bool listSpacing) {
    const double minimum = 1.5 * cueSize;
    if (rows.isEmpty()) return minimum;
    double sum = 0;
    for (const OverlayCueRow& row : rows) sum += 1.5 * cueSize * row.rowScale;
    const auto n = static_cast<double>(rows.size());
    double total = 0;
    if (!listSpacing) {
        total = sum + 2;
    } else if (rows.size() == 1) {
        total = sum + 2 + 4;
    } else {
        // At cueSize 48, three rows of scale 1 give 216 + 9.6 + 1 + 4 = 230.6; without list
        // spacing they give 218.
        total = sum + 0.2 * cueSize + (n - 2) + 4;
    }
    return std::max(minimum, total);
}

OverlayLayoutMetrics makeOverlayLayoutMetrics(int width, int height, OverlayFontScalePreset preset, double scaleFactor,
                                              bool commandLineShown, const QList<OverlayCueRow>& rows, bool listSpacing,
                                              OverlayUnitRule unitRule) {
    OverlayLayoutMetrics m;
    const double w = width;
    const double h = height;
    m.baseSize = h / 1080.0 * 48.0 * scaleFactor;
    // Qualified because the parameter scaleFactor hides the function of that name.
    m.cueSize = m.baseSize * tolvek::scaleFactor(preset);
    m.infoSize = m.baseSize * layoutScaleFactor(preset);
    m.cueDetailSize = 0.7 * m.cueSize;
    m.versionSize = 0.6 * m.baseSize;
    m.commandSize = 0.7 * m.baseSize;
    m.cueLineStep = 1.4 * m.cueSize;
    m.tagStep = 1.4 * m.cueDetailSize;
    m.showFileStep = 1.4 * m.cueDetailSize;
    m.infoLineStep = 1.5 * m.infoSize;
    m.width = w;
    m.height = h;
    const double unit = unitRule.fixedUnit ? *unitRule.fixedUnit : h / 2160.0 * scaleFactor;
    // The comparison also turns a NaN into 0.
    m.unit = unit > 0 ? unit : 0;
    m.margin = 30 * m.unit;
    m.padX = 25 * m.unit;
    m.padY = 12.5 * m.unit;
    m.markerGap = 8 * m.unit;
    m.bottomInset = commandLineShown ? 0 : m.margin;
    m.commandBarHeight = 1.5 * m.baseSize;
    // The margin is counted once: with the command line shown it moves from bottomInset into
    // commandReserve. At height 1080 and scale 1 that reserves 72 + 15 = 87, against an inset of
    // 15 when hidden.
    m.commandReserve = commandLineShown ? m.commandBarHeight + m.margin : 0;
    m.cueBlockHeight = overlayCueBlockHeight(m.cueSize, rows, listSpacing);
    m.versionLift = (2 * 0.6 * m.baseSize) * 1.2;
    return m;
}

OverlayLayoutMetrics makeOverlayLayoutMetrics(int width, int height, const OverlaySnapshot& snapshot,
                                              OverlayFontScalePreset preset, double scaleFactor,
                                              OverlayUnitRule unitRule) {
    return makeOverlayLayoutMetrics(width, height, preset, scaleFactor, snapshot.eosCommandLineShow,
                                    makeOverlayRows(snapshot), overlayListSpacing(snapshot), unitRule);
}

}  // namespace tolvek
