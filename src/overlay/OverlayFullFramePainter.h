#pragma once
// The whole overlay (except the watermark) in one pass, with the same content,
// fonts, colours and sizes as the region painters, for where the frame
// cache's image cannot be used: the burn-in fallback of the frame path and
// the still image with overlay of the photo path. Unlike the region painters,
// the top-left text always starts at the margin and its background box grows
// outward around it; all background boxes are drawn before any text.
//
// Keeps no state between calls; runs on the caller's thread.

#include "model/FontCache.h"
#include "model/OverlayCueRows.h"
#include "model/OverlaySnapshot.h"
#include "overlay/OverlayBottomRegion.h"
#include "overlay/OverlayCanvas.h"
#include "overlay/OverlayLayoutMetrics.h"

#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QList>

namespace tolvek {

// Adds the overlay's items to the canvas.
void drawOverlay(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics, const QList<OverlayCueRow>& rows,
                 bool listSpacing, const QFont& normal, const QFont& bold, const QFont& small, const QFont& smallBold,
                 const QFont& marker, ConnectionTextUse showConnection, overlay::OverlayCanvas& canvas,
                 double imageLift);

// Paints the overlay onto an image (ARGB32 premultiplied or RGB32; other
// formats are converted to ARGB32 premultiplied first), with the fonts of a
// font cache; markers are aged against `now`. A caller that paints frame after
// frame passes resources it keeps (one thread at a time) so that text sprites
// are reused; without, everything is made anew.
void drawOverlay(QImage& target, const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics,
                 const QList<OverlayCueRow>& rows, bool listSpacing, const FontCache& fonts,
                 ConnectionTextUse showConnection, double imageLift,
                 const QDateTime& now = QDateTime::currentDateTimeUtc(), overlay::RenderResources* resources = nullptr);

// The base picture with the overlay, 1920 × 1080 pixels (ARGB32 premultiplied).
QImage renderSnapshotImage(const QImage& base, const OverlaySnapshot& snapshot,
                           const QDateTime& now = QDateTime::currentDateTimeUtc());

// The drawing body of renderSnapshotImage on a canvas of any size: the base
// filling the canvas (scaled to cover it, centred, the overflow cut off
// equally on both sides; stretched when it has no size), the watermark, then
// the overlay laid out with unit 1, the snapshot's own font preset, no
// connection text and an image lift of 4.
void drawSnapshotImage(const QImage& base, const OverlaySnapshot& snapshot, QImage& target, int width, int height,
                       const QDateTime& now = QDateTime::currentDateTimeUtc());

}  // namespace tolvek
