#pragma once
// Helpers of the renderer's tests: rendering a snapshot through a frame cache
// with the fixtures' clock, keeping the result as a reviewable PNG, and pixel
// probes.

#include "model/OverlaySnapshot.h"
#include "overlay/OverlayFrameCache.h"
#include "overlay/OverlayLayoutMetrics.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

namespace tolvek::overlaytest {

// A fresh cache's render of the snapshot at w × h (standard preset, scale 1).
QImage renderOverlay(const OverlaySnapshot& snapshot, int width, int height,
                     overlay::Caching caching = overlay::Caching::enabled);
// The metrics the cache lays that snapshot out with.
OverlayLayoutMetrics metricsFor(const OverlaySnapshot& snapshot, int width, int height);

// Writes the overlay and the overlay laid over a grey picture as
// <binary dir>/artifacts/overlay/<name>.png and <name>-on-grey.png.
void keepArtifact(const QImage& overlay, const QString& name);

// The premultiplied pixel as unpremultiplied RGBA.
QColor pixelAt(const QImage& image, double x, double y);
// Probes look at the pixels whose centres lie inside the rectangle.
// True when some pixel inside the rectangle has this opaque colour (± tolerance).
bool containsColour(const QImage& image, const QRectF& area, const QColor& colour, int tolerance = 0);
// True when every pixel of the rectangle is fully transparent.
bool isTransparent(const QImage& image, const QRectF& area);
// The rectangle of non-transparent pixels (empty for none).
QRect opaqueBounds(const QImage& image, const QRect& within);

}  // namespace tolvek::overlaytest
