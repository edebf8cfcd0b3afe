#pragma once
// Everything the burnt-in overlay shows at one instant. The camera view model
// builds one per display tick; the capture side paints the one in force at each
// frame's time (see OverlaySnapshotStore).
//
// A plain value: its texts, lists, maps and images are implicitly shared, so a
// copy costs a few reference-count increments. Any thread.

#include "model/CueState.h"
#include "model/MIDITimecode.h"
#include "model/Marker.h"
#include "model/OverlayFontScalePreset.h"
#include "model/QLabCueMarker.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek {

// One operator marker as the overlay shows it.
struct OverlayMarker {
    QString text;
    MarkerType type = MarkerType::osc;
    std::optional<MarkerColor> color;
    QDateTime createdAt;  // wall clock

    friend bool operator==(const OverlayMarker&, const OverlayMarker&) = default;
};

struct OverlaySnapshot {
    QString showName;
    QString showNumber;
    QString tagText;  // empty when no tag is in force
    QColor tagColor;
    QString appVersion;
    std::optional<QImage> remoteOverlayImage;  // set by a venue look-up reply
    QString timestamp;                         // "yyyy-MM-dd HH:mm:ss" as the view model formats it
    QColor timestampColor;
    QString cueText;  // the running cue of the displayed cue list
    QString cueNumber;
    QString cueTextRemainder;                // its text without the cue number
    CueStatesByList currentCueStatesByList;  // keyed by cue-list number text
    QList<int> discoveredCueListNumbers;     // the console's order
    int selectedCueList = 1;
    QSet<int> selectedCueListSelection;  // holding 0 means all lists
    bool eosCommandLineShow = false;
    QString eosCommandLineText;
    QString connectionText;  // empty while connected
    QString eosShowFileName;
    double eosCueElapsed = 0;          // seconds
    double eosCuePercentComplete = 0;  // 0 to 100
    bool eosCueElapsedEnabled = false;
    bool eosCueElapsedHasReference = false;
    bool isConnectedToEos = false;
    bool isThirdPartyOSCConnected = false;
    bool isMainOSCConnected = false;
    QColor eosShowFileNameColor;
    QColor eosCueTextColor;
    QList<OverlayMarker> markers;
    QList<QLabCueMarker> qlabCueMarkers;
    bool stopwatchVisible = false;
    double stopwatchTime = 0;  // seconds
    QString eosNetTimeCode;
    std::optional<MIDITimecode> resolvedTimecode;  // the timecode in force for the frame
    bool eosNetTimeCodeStale = false;
    QString venueName;
    OverlayFontScalePreset overlayFontScalePreset = OverlayFontScalePreset::standard;
    bool fixedCueWidth = false;
    double overlayBackgroundOpacity = 0;
    QLabDisplayMode qlabDisplayMode = QLabDisplayMode::bottomHorizontal;
    QLabTimerMode qlabTimerMode = QLabTimerMode::qlabTimerShowRemaining;
    std::optional<QImage> watermarkImage;
    bool watermarkIsText = false;
    double watermarkOpacity = 0;
    int64_t watermarkVersion = 0;  // bumped per applied watermark; the frame cache keys on it

    // The snapshot used when the store has none: show name "Title", other
    // texts empty, colours white, no images, empty collections, cue list 1
    // selected ({1}), flags false, numbers 0, the default presets and modes.
    static const OverlaySnapshot& placeholder();

    friend bool operator==(const OverlaySnapshot&, const OverlaySnapshot&) = default;
};

// Whether the network timecode text is stale: it was received, and more than
// 10 s (not exactly 10 s) before `now` on the wall clock. The recorded overlay
// and the live one both ask this.
bool isNetTimeCodeStale(const std::optional<QDateTime>& lastReceived, const QDateTime& now);

}  // namespace tolvek
