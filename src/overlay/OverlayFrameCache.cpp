/*
 * Keeps one overlay image for the current frame size, with its YUV layer and tile coverage, and
 * repaints it only where the picture changes. renderIfChanged() compares its inputs with those of
 * the last render and calls render(), which collects paint items, restores the background under
 * the damaged area, paints the items there and then updates the coverage and the layer from the
 * finished image. mutex_ guards this state and render() holds it throughout, so readers never meet
 * a half-painted image; invalidate() only sets an atomic flag.
 */
#include "overlay/OverlayFrameCache.h"

#include "model/OverlayCueRows.h"
#include "overlay/OverlayBottomRegion.h"
#include "overlay/OverlayLayoutMetrics.h"
#include "overlay/OverlayRegionPainters.h"

#include <QPainter>

#include <cstring>

namespace tolvek {

using overlay::Caching;
using overlay::OverlayCanvas;

OverlayFrameCache::OverlayFrameCache(Caching caching, const Clock& clock)
    : caching_(caching), clock_(clock), resources_(std::make_unique<overlay::RenderResources>(caching)) {}

OverlayFrameCache::~OverlayFrameCache() = default;

// Takes no lock, so it does not wait for a running render; the next renderIfChanged() sees the
// flag and render() clears it.
void OverlayFrameCache::invalidate() { invalidated_.store(true, std::memory_order_release); }

QImage OverlayFrameCache::overlayImage() const {
    std::lock_guard lock(mutex_);
    return image_;
}

QSize OverlayFrameCache::size() const {
    std::lock_guard lock(mutex_);
    return cachedSize_;
}

std::shared_ptr<const OverlayYuvLayer> OverlayFrameCache::yuvLayer() const {
    std::lock_guard lock(mutex_);
    return layer_;
}

// Assigning into the caller's vectors reuses their storage, so repeated calls at one size allocate
// nothing. Each getter locks on its own, so a render can fall between two of them.
void OverlayFrameCache::coverage(OverlayCoverage& into) const {
    std::lock_guard lock(mutex_);
    into.width = coverage_.width;
    into.height = coverage_.height;
    into.columns = coverage_.columns;
    into.rows = coverage_.rows;
    into.covered.assign(coverage_.covered.begin(), coverage_.covered.end());
    into.colours.assign(coverage_.colours.begin(), coverage_.colours.end());
    into.rowPairs.assign(coverage_.rowPairs.begin(), coverage_.rowPairs.end());
}

bool OverlayFrameCache::renderIfChanged(int width, int height, const SharedOverlaySnapshot& snapshot,
                                        const FontCache& fontCache, OverlayFontScalePreset fontScalePreset,
                                        OverlayContent content, double scaleFactor) {
    if (!snapshot) return false;
    const LayoutKey layout{width,
                           height,
                           fontScalePreset,
                           scaleFactor,
                           snapshot->overlayBackgroundOpacity,
                           content,
                           snapshot->watermarkOpacity,
                           snapshot->watermarkVersion};
    // The count depends on the clock as well as the snapshot, so a marker that stops being recent
    // causes a render though the snapshot is the same.
    const qsizetype recent = content == OverlayContent::standardOverlays
                                 ? recentMarkers(snapshot->markers, clock_.wallClockNow()).size()
                                 : 0;
    {
        // The lock ends with this block because render() takes mutex_ itself.
        std::lock_guard lock(mutex_);
        if (!invalidated_.load(std::memory_order_acquire) && renderedSnapshot_ == snapshot && renderedLayout_ &&
            *renderedLayout_ == layout && renderedRecentMarkers_ == recent && !image_.isNull())
            return false;
    }
    render(width, height, *snapshot, fontCache, fontScalePreset, content, scaleFactor);
    std::lock_guard lock(mutex_);
    renderedSnapshot_ = snapshot;
    renderedLayout_ = layout;
    renderedRecentMarkers_ = recent;
    return true;
}

void OverlayFrameCache::ensureImage(int width, int height) {
    if (cachedSize_ == QSize(width, height)) return;
    // The old pixels are let go before new ones are allocated, and previousItems_ is emptied
    // because it describes an image that is no longer kept.
    image_ = QImage();
    layer_.reset();
    coverage_ = OverlayCoverage();
    previousItems_.clear();
    cachedSize_ = QSize(width, height);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return;  // the size stays remembered: no new attempt at this size
    // QImage leaves new pixels uninitialised; all zero is transparent.
    std::memset(image.bits(), 0, static_cast<size_t>(image.sizeInBytes()));
    image_ = std::move(image);
    imageIsFresh_ = true;
    auto layer = std::make_shared<OverlayYuvLayer>(width, height);
    if (!layer->isNull()) layer_ = std::move(layer);
}

void OverlayFrameCache::convertToLayer(const QRegion& region, bool whole) {
    if (!layer_) return;
    // A reader still holds the layer: write into a copy.
    if (layer_.use_count() > 1) {
        // The copy carries the unchanged pixels over, so updating the region alone is still
        // enough. At a count of 1 no reader can gain the layer meanwhile, as yuvLayer() needs
        // mutex_.
        auto copy = std::make_shared<OverlayYuvLayer>(*layer_);
        if (copy->isNull()) {
            layer_.reset();  // no memory: the frame path takes the image instead
            return;
        }
        layer_ = std::move(copy);
    }
    if (whole)
        layer_->updateAll(image_);
    else
        layer_->update(image_, region);
}

// Puts the background back, watermark or transparency, so that translucent items are not blended
// over their own earlier pixels. watermarkLayer_ has the image's size, so the same x and y apply
// to both.
void OverlayFrameCache::restore(const QRect& rect) {
    const QRect area = rect & image_.rect();
    if (area.isEmpty()) return;
    const auto bytes = static_cast<size_t>(area.width()) * 4;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        uchar* row = image_.scanLine(y) + static_cast<size_t>(area.left()) * 4;
        if (watermarkLayer_.isNull()) {
            std::memset(row, 0, bytes);
        } else {
            std::memcpy(row, watermarkLayer_.constScanLine(y) + static_cast<size_t>(area.left()) * 4, bytes);
        }
    }
}

void OverlayFrameCache::render(int width, int height, const OverlaySnapshot& snapshot, const FontCache& fontCache,
                               OverlayFontScalePreset fontScalePreset, OverlayContent content, double scaleFactor) {
    std::lock_guard lock(mutex_);
    if (width < 1 || height < 1) return;

    const LayoutKey layout{width,
                           height,
                           fontScalePreset,
                           scaleFactor,
                           snapshot.overlayBackgroundOpacity,
                           content,
                           snapshot.watermarkOpacity,
                           snapshot.watermarkVersion};
    // Takes and clears the request in one step, so one that arrives later counts for the next
    // render. Forgetting the layout makes layoutChanged true, which repaints the whole frame.
    if (invalidated_.exchange(false, std::memory_order_acq_rel)) previousLayout_.reset();
    const bool layoutChanged = !previousLayout_ || *previousLayout_ != layout;
    if (layoutChanged) {
        ensureImage(width, height);
        if (image_.isNull()) return;
        previousLayout_ = layout;
    }
    if (image_.isNull()) return;

    overlay::RenderResources& resources = *resources_;
    resources.beginFrame();
    // The canvas is given items_ but not image_; the items reach the pixels in paintItems()
    // further down. Other content leaves the list empty, so the frame shows at most the watermark.
    items_.clear();
    if (content == OverlayContent::standardOverlays) {
        const QList<OverlayCueRow> rows = makeOverlayRows(snapshot);
        const bool listSpacing = overlayListSpacing(snapshot);
        const OverlayLayoutMetrics metrics = makeOverlayLayoutMetrics(width, height, fontScalePreset, scaleFactor,
                                                                      snapshot.eosCommandLineShow, rows, listSpacing);
        OverlayCanvas canvas(resources, QSize(width, height), clock_.wallClockNow(), items_);
        paintTopLeft(snapshot, metrics, fontCache.normal, fontCache.small, fontCache.smallBold, fontCache.marker,
                     canvas);
        paintTopRight(snapshot, metrics, canvas);
        paintBottom(snapshot, metrics, rows, listSpacing, fontCache.bold, fontCache.small,
                    snapshot.connectionText.trimmed().isEmpty() ? ConnectionTextUse::never : ConnectionTextUse::allowed,
                    canvas, 3);
        paintCommandLine(snapshot, metrics, canvas, width, height);
    }

    const QRect frame(0, 0, width, height);
    // The frame size is part of the key, so restore() never copies from a layer made for another
    // size.
    const WatermarkKey watermark{snapshot.watermarkVersion,
                                 snapshot.watermarkImage ? snapshot.watermarkImage->cacheKey() : 0,
                                 snapshot.watermarkOpacity, snapshot.watermarkIsText, QSize(width, height)};
    bool incremental = caching_ == Caching::enabled;
    bool repaintAll = layoutChanged || imageIsFresh_;
    if (incremental && (!watermarkKey_ || *watermarkKey_ != watermark)) {
        watermarkKey_ = watermark;
        watermarkLayer_ = QImage();
        repaintAll = true;
        // Without a watermark the layer stays null, which restore() takes as transparent; the key
        // is still kept, so this is not repeated each frame.
        if (!watermarkRect(snapshot, QSize(width, height)).isEmpty()) {
            QImage layer(width, height, QImage::Format_ARGB32_Premultiplied);
            if (layer.isNull()) {
                // No memory for the layer: paint this frame whole and try again next time.
                watermarkKey_.reset();
                incremental = false;
            } else {
                std::memset(layer.bits(), 0, static_cast<size_t>(layer.sizeInBytes()));
                QPainter painter(&layer);
                drawWatermarkImage(painter, snapshot, QSize(width, height));
                // The painter must let go of layer before it is moved from.
                painter.end();
                watermarkLayer_ = std::move(layer);
            }
        }
    }
    if (incremental) {
        // Restoring comes before painting, or it would wipe the new items. Coverage and layer
        // follow because both read the painted pixels.
        const QRegion damage = repaintAll ? QRegion(frame) : overlay::damageBetween(previousItems_, items_, frame);
        for (const QRect& rect : damage) restore(rect);
        overlay::paintItems(image_, QPoint(0, 0), items_, damage);
        if (repaintAll || !coverage_.fits(width, height))
            coverage_.rescanAll(image_);
        else
            coverage_.rescan(image_, damage);
        convertToLayer(damage, repaintAll);
    } else {
        std::memset(image_.bits(), 0, static_cast<size_t>(image_.sizeInBytes()));
        {
            // The braces end this painter before paintItems() gets the image, as a QImage takes
            // one active painter at a time.
            QPainter painter(&image_);
            drawWatermarkImage(painter, snapshot, QSize(width, height));
        }
        overlay::paintItems(image_, QPoint(0, 0), items_, QRegion(frame));
        coverage_.rescanAll(image_);
        convertToLayer(QRegion(frame), true);
    }
    imageIsFresh_ = false;
    // Both paths record what the image now shows, so the next damageBetween() compares against the
    // right items.
    previousItems_.swap(items_);
    items_.clear();
    resources.endFrame();
}

}  // namespace tolvek
