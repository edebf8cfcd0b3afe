#pragma once
// The layout of the live overlay drawn over the camera preview: every size
// follows a preview 1080 points high carrying 48-point text at the standard
// font preset, scaled by the preview's height only. Plain values and pure
// functions over an overlay snapshot; any thread.

#include "model/OverlayCueRows.h"
#include "model/OverlayFontScalePreset.h"
#include "model/OverlaySnapshot.h"
#include "overlay/EosCommandLineFormatter.h"
#include "overlay/OverlayColors.h"

#include <QColor>
#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

namespace tolvek::views {

// Colours the window chooses for the live overlay (not part of the snapshot).
struct LiveOverlayStyle {
    QColor stopwatchColor = overlaycolors::stopwatchAmber;
    QColor cueNumberPillColorStopped = QColor(230, 230, 230);
    QColor cueNumberPillColorRunning = QColor(204, 41, 41);
    QColor scenePrefixBackgroundColor = QColor(60, 60, 60);

    friend bool operator==(const LiveOverlayStyle&, const LiveOverlayStyle&) = default;
};

struct LiveOverlayMetrics {
    double base = 0;                 // B = H / 1080 × 48
    double font = 0;                 // F = B × preset factor
    double readout = 0;              // B × readout factor (extraLarge capped at 1.2)
    double secondaryFontSize = 0;    // F × 0.7
    double versionFontSize = 0;      // B × 0.6
    double commandLineFontSize = 0;  // B × 0.7
    double titleLineHeight = 0;      // F × 1.4
    double secondaryLineHeight = 0;  // F × 0.7 × 1.4
    double showFileLineHeight = 0;   // F × 0.7 × 1.4
    double outerMargin = 20;
    double titleGap = 8;
    double commandLineHeight = 0;  // B × 1.5
    double commandLineLift = 0;    // B × 1.5 + 6 with the command line shown
    double cueBlockHeight = 0;
    double bottomInset = 20;    // 0 with the command line shown
    double markerFontSize = 0;  // H / 1080 × 32 × preset factor

    friend bool operator==(const LiveOverlayMetrics&, const LiveOverlayMetrics&) = default;
};

double presetFactor(OverlayFontScalePreset preset);
double readoutFactor(OverlayFontScalePreset preset);

bool severalListsMode(const OverlaySnapshot& snapshot);
// At most six rows, as the recorded overlay draws them.
QList<OverlayCueRow> liveCueRows(const OverlaySnapshot& snapshot);
double liveCueBlockHeight(double font, const QList<OverlayCueRow>& rows, bool severalLists);
LiveOverlayMetrics liveOverlayMetrics(const OverlaySnapshot& snapshot, QSizeF preview);

// The tag trimmed and upper-cased; nothing when blank.
std::optional<QString> displayTag(const OverlaySnapshot& snapshot);
double topLeftBlockHeight(const OverlaySnapshot& snapshot, const LiveOverlayMetrics& metrics);
// A running recording hides the connection line and lets the cue rows show.
bool showsConnectionLine(const OverlaySnapshot& snapshot, bool isRecording);
bool showsCueBlock(const OverlaySnapshot& snapshot, bool isRecording, const QList<OverlayCueRow>& rows);

// The first five markers are shown.
inline constexpr int maximumMarkerPills = 5;
QColor markerPillTextColor(const OverlayMarker& marker);
QColor markerPillFillColor(const OverlayMarker& marker);

// The colour of one command-line run, by its role and the line's mode.
QColor commandLineColor(EosCommandLineFormatter::SegmentRole role, EosCommandLineFormatter::Mode mode);

// 2 · x · (H / 1080) · preset factor: the sizes of the QLab pills.
double scaledQLabFontSize(double x, const OverlaySnapshot& snapshot, QSizeF preview);

}  // namespace tolvek::views
