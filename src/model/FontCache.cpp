/*
 * Builds the fonts of one overlay size, the smaller ones as fixed fractions of the size given,
 * which the static pointSize derives from a frame height.
 */
#include "FontCache.h"

#include "OverlayFonts.h"

namespace tolvek {

FontCache::FontCache(double pointSize)
    : normal(overlayMonospacedFont(pointSize, QFont::Normal)),
      bold(overlayMonospacedFont(pointSize, QFont::Bold)),
      heavy(overlayMonospacedFont(pointSize, QFont::Black)),
      small(overlayMonospacedFont(pointSize * 0.7, QFont::Normal)),
      smallBold(overlayMonospacedFont(pointSize * 0.7, QFont::Bold)),
      marker(overlayMonospacedFont(pointSize * 0.67, QFont::Bold)) {}

// At the standard preset, 2160 lines give 96 and 0 lines give 48.
double FontCache::pointSize(int frameHeightPixels, OverlayFontScalePreset preset) {
    const double height = frameHeightPixels < 1 ? 1080.0 : static_cast<double>(frameHeightPixels);
    return 48.0 * (height / 1080.0) * scaleFactor(preset);
}

}  // namespace tolvek
