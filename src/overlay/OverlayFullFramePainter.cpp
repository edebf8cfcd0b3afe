/*
 * Paints a whole overlay in one pass and composes the still picture that carries it. One
 * drawOverlay adds display items to a canvas in stacking order; the other readies an image,
 * collects those items between beginFrame and endFrame of its resources, and paints them over the
 * full image. drawSnapshotImage lays down the base and the watermark with a painter of its own,
 * then derives rows, metrics and fonts and calls the image overload.
 */
#include "overlay/OverlayFullFramePainter.h"

#include "overlay/OverlayQLabPills.h"
#include "overlay/OverlayRegionPainters.h"

#include <QPainter>

#include <algorithm>
#include <optional>

namespace tolvek {

using overlay::DisplayItems;
using overlay::OverlayCanvas;
using overlay::RenderResources;

void drawOverlay(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics, const QList<OverlayCueRow>& rows,
                 bool listSpacing, const QFont& normal, const QFont& bold, const QFont& small, const QFont& smallBold,
                 const QFont& marker, ConnectionTextUse showConnection, OverlayCanvas& canvas, double imageLift) {
    overlay::TextEngine& text = canvas.text();
    // Made once for both the box measurement and the painted text, so that the two agree.
    const QList<TopRightLine> lines = topRightLines(snapshot, metrics);
    if (snapshot.overlayBackgroundOpacity > 0) {
        const QColor boxColour = withAlpha(Qt::black, snapshot.overlayBackgroundOpacity);
        const double radius = overlayBoxRadius(metrics);
        if (const auto box = topLeftBox(snapshot, metrics, TopLeftBoxPlacement::boxOutset, text)) {
            canvas.fillRoundedRect(*box, radius, boxColour);
        }
        if (const auto box = topRightBox(snapshot, metrics, lines, text))
            canvas.fillRoundedRect(*box, radius, boxColour);
        if (const auto box = bottomBox(snapshot, metrics, rows, showConnection, text)) {
            canvas.fillRoundedRect(*box, radius, boxColour);
        }
    }
    paintTopLeftTexts(snapshot, metrics, QPointF(metrics.margin, metrics.margin), normal, small, smallBold, canvas);
    // Recent markers and QLab pills share this row top; in the top display mode paintQLabPills
    // itself moves down when a marker is showing.
    const double rowTop = markerRowTop(snapshot, metrics, text);
    drawRecentMarkers(snapshot.markers, marker, canvas, metrics.margin, rowTop);
    paintQLabPills(snapshot, metrics, rowTop, marker, snapshot.overlayBackgroundOpacity, canvas);
    paintTopRightLines(metrics, lines, canvas);
    paintBottomTexts(snapshot, metrics, rows, listSpacing, bold, small, showConnection, canvas, imageLift);
    paintCommandLine(snapshot, metrics, canvas, static_cast<int>(metrics.width), static_cast<int>(metrics.height));
}

void drawOverlay(QImage& target, const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics,
                 const QList<OverlayCueRow>& rows, bool listSpacing, const FontCache& fonts,
                 ConnectionTextUse showConnection, double imageLift, const QDateTime& now, RenderResources* resources) {
    if (target.isNull()) return;
    if (target.format() != QImage::Format_ARGB32_Premultiplied && target.format() != QImage::Format_RGB32) {
        target.convertTo(QImage::Format_ARGB32_Premultiplied);
    }
    // Declared outside the condition so that resources made for this call live until endFrame.
    std::optional<RenderResources> ownResources;
    if (!resources) resources = &ownResources.emplace(overlay::Caching::disabled);
    resources->beginFrame();
    DisplayItems items;
    OverlayCanvas canvas(*resources, target.size(), now, items);
    drawOverlay(snapshot, metrics, rows, listSpacing, fonts.normal, fonts.bold, fonts.small, fonts.smallBold,
                fonts.marker, showConnection, canvas, imageLift);
    overlay::paintItems(target, QPoint(0, 0), items, QRegion(target.rect()));
    items.clear();
    resources->endFrame();
}

void drawSnapshotImage(const QImage& base, const OverlaySnapshot& snapshot, QImage& target, int width, int height,
                       const QDateTime& now) {
    if (target.isNull() || width < 1 || height < 1) return;
    {
        // The inner scope ends this painter before drawOverlay paints the same image, since a
        // QImage takes one active painter at a time.
        QPainter painter(&target);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF canvasRect(0, 0, width, height);
        if (base.width() > 0 && base.height() > 0) {
            // The larger ratio covers the canvas. A 4000 × 3000 base on 1920 × 1080 gives 0.48 and
            // 0.36, so it is drawn 1920 × 1440 from y = -180, losing 180 pixels at the top and at
            // the bottom.
            const double scale =
                std::max(static_cast<double>(width) / base.width(), static_cast<double>(height) / base.height());
            const double w = base.width() * scale;
            const double h = base.height() * scale;
            painter.drawImage(QRectF((width - w) / 2, (height - h) / 2, w, h), base);
        } else if (!base.isNull()) {
            painter.drawImage(canvasRect, base);
        }
        drawWatermarkImage(painter, snapshot, QSize(width, height));
    }
    // The same rows and spacing go into the metrics and the painting; otherwise the measured cue
    // block would not match the rows drawn in it.
    const QList<OverlayCueRow> rows = makeOverlayRows(snapshot);
    const bool listSpacing = overlayListSpacing(snapshot);
    // Only the distances are fixed by the unit of 1 (margin 30, padX 25); the text sizes still
    // follow the canvas height.
    const OverlayLayoutMetrics metrics =
        makeOverlayLayoutMetrics(width, height, snapshot.overlayFontScalePreset, 1.0, snapshot.eosCommandLineShow, rows,
                                 listSpacing, OverlayUnitRule{1.0});
    const FontCache fonts(metrics.cueSize);
    drawOverlay(target, snapshot, metrics, rows, listSpacing, fonts, ConnectionTextUse::never, 4, now);
}

QImage renderSnapshotImage(const QImage& base, const OverlaySnapshot& snapshot, const QDateTime& now) {
    constexpr int width = 1920;
    constexpr int height = 1080;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // QImage is null when its pixels cannot be allocated, and the caller gets that null image.
    if (image.isNull()) return image;
    // A new QImage holds undefined pixels, and a null base would leave them showing behind the
    // overlay.
    image.fill(Qt::transparent);
    drawSnapshotImage(base, snapshot, image, width, height, now);
    return image;
}

}  // namespace tolvek
