#pragma once
// The overlay's fixed colours and the opacity rules that the recorded overlay
// and the window's live overlay both follow, so the two never disagree.

#include <QColor>

#include <algorithm>

namespace tolvek {

// The fixed colours of the overlay (opaque RGB).
namespace overlaycolors {
inline const QColor networkTimecodeGreen{96, 226, 106};
inline const QColor stopwatchAmber{199, 139, 7};
inline const QColor commandLivePrimary{196, 116, 0};
inline const QColor commandLiveSecondary{255, 211, 121};
inline const QColor commandBlindPrimary{0, 106, 255};
inline const QColor commandBlindSecondary{97, 164, 255};
inline const QColor commandError{145, 0, 0};
inline const QColor markerTextDark{30, 30, 30};
inline const QColor markerTextLight{240, 240, 240};
inline const QColor markerTextTouch{240, 240, 240};
inline const QColor markerTextOsc{220, 220, 220};
inline const QColor markerTouchBackground{0, 98, 50};
inline const QColor markerOscBackground{36, 60, 85};
inline const QColor runningCueRed{173, 25, 25};
inline const QColor completedCueAmber{199, 139, 7};
inline const QColor scenePillGreen{0, 31, 16};
}  // namespace overlaycolors

namespace overlayrules {
// A network timecode that stopped arriving is drawn faded.
inline double netTimeCodeOpacity(bool stale) { return stale ? 0.4 : 1.0; }
// The QLab cue pills keep a background when the overlay has none.
inline double qlabPillBackgroundOpacity(double overlayBackgroundOpacity) {
    return std::max(overlayBackgroundOpacity, 0.2);
}
}  // namespace overlayrules

}  // namespace tolvek
