/*
 * Derives sizes, visibility and colours of the live overlay from a snapshot and the preview's
 * size. Lengths scale from a preview 1080 high, apart from a few fixed pixel gaps, and the font
 * preset is multiplied on top where a text should follow it. liveOverlayMetrics gathers the sizes
 * in one pass, while the predicates below decide which parts are shown and are shared with the cue
 * block's measuring and painting.
 */
#include "views/overlay/LiveOverlayLayout.h"

#include "model/EosCueListOption.h"

#include <algorithm>

namespace tolvek::views {

double presetFactor(OverlayFontScalePreset preset) { return scaleFactor(preset); }

// Readouts follow the preset up to a factor of 1.2 and stop growing there, while the cue font
// keeps growing.
double readoutFactor(OverlayFontScalePreset preset) { return std::min(scaleFactor(preset), 1.2); }

// A 0 in either setting counts as several lists. Otherwise it takes at least two different lists,
// since the set drops duplicates.
bool severalListsMode(const OverlaySnapshot& snapshot) {
    if (snapshot.selectedCueList == 0) return true;
    const QSet<int> selection = normalizedEosCueListSelection(snapshot.selectedCueListSelection);
    return selection.contains(0) || selection.size() > 1;
}

QList<OverlayCueRow> liveCueRows(const OverlaySnapshot& snapshot) { return makeOverlayRows(snapshot); }

// Estimates the height from font sizes alone, without measuring text. With a font of 40, three
// rows at scale 1 and several lists, the rows take 180 and the extra is 8 + 1 + 4, giving 193. The
// result is at least one full row, here 60, even for no rows or small ones.
double liveCueBlockHeight(double font, const QList<OverlayCueRow>& rows, bool severalLists) {
    const double one = font * 1.5;
    if (rows.isEmpty()) return one;
    double sum = 0;
    for (const OverlayCueRow& row : rows) sum += font * 1.5 * row.rowScale;
    const qsizetype n = rows.size();
    double extra = 2;
    if (severalLists) {
        extra = n == 1 ? 2 : font * 0.2;
        if (n > 1) extra += double(n - 2);
        extra += 4;
    }
    return std::max(one, sum + extra);
}

LiveOverlayMetrics liveOverlayMetrics(const OverlaySnapshot& snapshot, QSizeF preview) {
    LiveOverlayMetrics m;
    const double h = std::max(0.0, preview.height());
    // A preview 1080 high gives a base of 48 and one 540 high gives 24; a negative height counts
    // as 0.
    m.base = h / 1080.0 * 48.0;
    const double p = presetFactor(snapshot.overlayFontScalePreset);
    m.font = m.base * p;
    m.readout = m.base * readoutFactor(snapshot.overlayFontScalePreset);
    m.secondaryFontSize = m.font * 0.7;
    // The version and command line sizes come from the base, not from the font, so the preset
    // leaves them unchanged.
    m.versionFontSize = m.base * 0.6;
    m.commandLineFontSize = m.base * 0.7;
    m.titleLineHeight = m.font * 1.4;
    m.secondaryLineHeight = m.font * 0.7 * 1.4;
    m.showFileLineHeight = m.secondaryLineHeight;
    m.commandLineHeight = m.base * 1.5;
    // The lift is the command line's height plus 6 px: 78 at a height of 1080. When the line is
    // shown the bottom inset drops to 0, so the two are switched by the same flag.
    m.commandLineLift = snapshot.eosCommandLineShow ? m.base * 1.5 + 6 : 0;
    m.bottomInset = snapshot.eosCommandLineShow ? 0 : m.outerMargin;
    m.cueBlockHeight = liveCueBlockHeight(m.font, liveCueRows(snapshot), severalListsMode(snapshot));
    m.markerFontSize = h / 1080.0 * 32.0 * p;
    return m;
}

std::optional<QString> displayTag(const OverlaySnapshot& snapshot) {
    const QString trimmed = snapshot.tagText.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed.toUpper();
}

// The title line is counted even when the venue and tag lines are absent.
double topLeftBlockHeight(const OverlaySnapshot& snapshot, const LiveOverlayMetrics& metrics) {
    double height = metrics.titleLineHeight + metrics.titleGap;
    if (!snapshot.venueName.isEmpty()) height += metrics.secondaryLineHeight;
    if (displayTag(snapshot)) height += metrics.secondaryLineHeight;
    return height;
}

bool showsConnectionLine(const OverlaySnapshot& snapshot, bool isRecording) {
    return !isRecording && !snapshot.connectionText.trimmed().isEmpty();
}

// Any one of the three contents is enough. The conditions match those in measureCueBlock, so a
// block reported as shown has something to measure.
bool showsCueBlock(const OverlaySnapshot& snapshot, bool isRecording, const QList<OverlayCueRow>& rows) {
    if (!snapshot.eosShowFileName.trimmed().isEmpty()) return true;
    if (showsConnectionLine(snapshot, isRecording)) return true;
    return hasVisibleCueText(rows);
}

QColor markerPillTextColor(const OverlayMarker& marker) {
    // Markers without a colour must leave here, because the switch dereferences the optional.
    if (!marker.color) return marker.type == MarkerType::osc ? QColor(220, 220, 220) : QColor(240, 240, 240);
    switch (MarkerColor::Value(*marker.color)) {
        case MarkerColor::amber:
        case MarkerColor::orange:
        case MarkerColor::a:
        case MarkerColor::o:
            return QColor(30, 30, 30);
        default:
            return QColor(240, 240, 240);
    }
}

QColor markerPillFillColor(const OverlayMarker& marker) {
    if (marker.color) return marker.color->color();
    return marker.type == MarkerType::osc ? QColor(36, 60, 85) : QColor(0, 98, 50);
}

QColor commandLineColor(EosCommandLineFormatter::SegmentRole role, EosCommandLineFormatter::Mode mode) {
    using Role = EosCommandLineFormatter::SegmentRole;
    using Mode = EosCommandLineFormatter::Mode;
    // Tested before the mode, so this role has the same dark red in every mode.
    if (role == Role::errorSecondary) return QColor(145, 0, 0);
    const bool primary = role == Role::primary;
    switch (mode) {
        case Mode::live:
            return primary ? overlaycolors::commandLivePrimary : overlaycolors::commandLiveSecondary;
        case Mode::blind:
            return primary ? QColor(0, 106, 255) : QColor(97, 164, 255);
        case Mode::other:
            break;
    }
    return Qt::white;
}

double scaledQLabFontSize(double x, const OverlaySnapshot& snapshot, QSizeF preview) {
    // At a height of 540 and a preset factor of 1, x comes back unchanged; at 1080 it is doubled.
    return 2.0 * x * (std::max(0.0, preview.height()) / 1080.0) * presetFactor(snapshot.overlayFontScalePreset);
}

}  // namespace tolvek::views
