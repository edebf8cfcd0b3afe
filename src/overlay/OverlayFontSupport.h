#pragma once
// Small helpers the overlay painters share. Pure; any thread.

#include <QColor>
#include <QFont>

namespace tolvek {

// The font's size in pixels (one point is one pixel in the overlay).
inline double fontPixelSize(const QFont& font) {
    return font.pixelSize() > 0 ? static_cast<double>(font.pixelSize()) : font.pointSizeF();
}

// The colour, or the fallback when the colour is not set (invalid).
inline QColor colourOr(const QColor& colour, const QColor& fallback) { return colour.isValid() ? colour : fallback; }

}  // namespace tolvek
