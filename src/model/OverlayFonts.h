#pragma once
// The overlay's fonts: DejaVu Sans Mono (the monospaced face of every overlay
// text) and DejaVu Sans, bundled as Qt resources and registered with the font
// database once per process, so that measuring and painting give the same
// metrics on every machine. Sizes are pixel sizes (1 point = 1 pixel of the
// frame), rounded to whole pixels; hinting is off so advances do not depend on
// the desktop's font configuration.
//
// Needs a QGuiApplication. Any thread: registration is done once, under a
// guard, by the first call that needs it.

#include <QFont>
#include <QString>

namespace tolvek {

// Registers the bundled fonts (idempotent). False when a font could not be
// loaded from the resources; that is reported once on the warning log and the
// factories below then fall back to the font database's monospace match.
bool registerOverlayFonts();

// The family names of the bundled faces.
QString overlayMonospacedFamily();
QString overlaySansFamily();

// A font of the bundled faces at the given size in pixels (rounded to a whole
// pixel, at least 1; a size that is not a finite number gives 1) and weight.
// DejaVu has regular and bold faces only: weights above bold draw with the
// bold face.
QFont overlayMonospacedFont(double pixelSize, QFont::Weight weight = QFont::Normal);
QFont overlaySansFont(double pixelSize, QFont::Weight weight = QFont::Normal);

// The untrimmed text's advance width in the monospaced overlay font of that
// size and weight; 0 for an empty text.
double monospacedTextWidth(const QString& text, double size, QFont::Weight weight);
// The same at bold weight.
double boldMonospacedTextWidth(const QString& text, double size);

}  // namespace tolvek
