#pragma once
// The six fonts one overlay text size is drawn with. The capture side keeps one
// per OverlayFontScalePreset, built with 48 × (frame height ÷ 1080) × the
// preset's scale factor.
//
// A plain value (QFont is implicitly shared); needs a QGuiApplication; any thread.

#include "model/OverlayFontScalePreset.h"

#include <QFont>

namespace tolvek {

struct FontCache {
    // All in the bundled monospaced face (see OverlayFonts.h), sizes in pixels.
    QFont normal;     // the size, regular
    QFont bold;       // the size, bold
    QFont heavy;      // the size, black weight (drawn with the bold face)
    QFont small;      // 0.7 × the size, regular
    QFont smallBold;  // 0.7 × the size, bold
    QFont marker;     // 0.67 × the size, bold

    explicit FontCache(double pointSize);

    // 48 × (frame height ÷ 1080) × the preset's scale factor: 48 for the
    // standard preset at 1080 lines. A height below 1 counts as 1080.
    static double pointSize(int frameHeightPixels, OverlayFontScalePreset preset);
};

}  // namespace tolvek
