#pragma once
// Turns one overlay snapshot into a frame-sized, transparent overlay image
// (ARGB32 premultiplied: bytes B, G, R, A, colour premultiplied by alpha,
// transparent pixels all zero) that the compositor lays over a video frame.
// The capture side makes one cache and keeps it; the frame path calls
// renderIfChanged() for every frame (it repaints only when the snapshot or
// the set of markers young enough to show changed) and then reads
// overlayImage() or yuvLayer(), and coverage(). The YUV layer is the image
// converted (OverlayYuvLayer), kept up to date where a render repainted.
//
// Every render gives the pixels of a complete repaint: the image cleared, the
// watermark, then (with the standard overlays) the top-left, top-right,
// bottom and command-line regions. With caching enabled it gets there by
// keeping text, icon and shadow sprites, the watermark layer and the items of
// the previous frame, and repainting only where this frame's items differ;
// with caching disabled it repaints everything from scratch. Both give the
// same pixels.
//
// Threads: render(), overlayImage() and size() serialise on an internal lock
// (render holds it for the whole paint). invalidate() may be called from any
// thread and never waits for a render in progress.

#include "model/FontCache.h"
#include "model/OverlayFontScalePreset.h"
#include "model/OverlaySnapshot.h"
#include "model/OverlaySnapshotStore.h"
#include "overlay/OverlayCoverage.h"
#include "overlay/OverlayCanvas.h"
#include "overlay/OverlayYuvLayer.h"
#include "platform/Scheduler.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvek {

// What a render draws besides the watermark.
enum class OverlayContent : uint8_t { watermarkOnly, standardOverlays };

class OverlayFrameCache {
public:
    // The marker pills' age is measured against the wall clock of `clock`
    // (read on the rendering thread), which must outlive the cache.
    explicit OverlayFrameCache(overlay::Caching caching = overlay::Caching::enabled,
                               const Clock& clock = Clock::system());
    ~OverlayFrameCache();
    OverlayFrameCache(const OverlayFrameCache&) = delete;
    OverlayFrameCache& operator=(const OverlayFrameCache&) = delete;

    // Repaints the overlay image for a width × height frame (pixels). A size
    // below one pixel paints nothing and leaves an earlier image untouched.
    // When the image cannot be allocated nothing is painted and no new
    // attempt is made until a render asks for another size.
    void render(int width, int height, const OverlaySnapshot& snapshot, const FontCache& fontCache,
                OverlayFontScalePreset fontScalePreset, OverlayContent content, double scaleFactor);

    // render() unless the last render here was of this very snapshot (the
    // same object), at the same size, fonts, content and scale, with the same
    // markers young enough to show: then the image is already that of the
    // snapshot and nothing is painted. True when it painted.
    bool renderIfChanged(int width, int height, const SharedOverlaySnapshot& snapshot, const FontCache& fontCache,
                         OverlayFontScalePreset fontScalePreset, OverlayContent content, double scaleFactor);

    // Makes the next render treat its layout as changed (a full repaint); the
    // image and its size stay. Any thread; returns at once.
    void invalidate();

    // The image of the last render; null before the first one and when the
    // image could not be allocated. It shares the cache's pixels: drop it
    // before the next render, which otherwise paints into a copy (correct,
    // but a copy of the whole frame).
    QImage overlayImage() const;
    // The size the image was made for (0 × 0 before the first).
    QSize size() const;
    // The image of the last render converted for blending in NV12; null
    // before the first render and when it could not be allocated. A render
    // while it is held writes into a copy.
    std::shared_ptr<const OverlayYuvLayer> yuvLayer() const;
    // The tiles of the last render's image that hold any pixel (copied into
    // `into`, reusing its storage); empty before the first render.
    void coverage(OverlayCoverage& into) const;

private:
    struct LayoutKey {
        int width = 0;
        int height = 0;
        OverlayFontScalePreset fontScalePreset = OverlayFontScalePreset::standard;
        double overlayScaleFactor = 1;
        double backgroundOpacity = 0;
        OverlayContent content = OverlayContent::standardOverlays;
        double watermarkOpacity = 0;
        int64_t watermarkVersion = 0;
        friend bool operator==(const LayoutKey&, const LayoutKey&) = default;
    };
    struct WatermarkKey {
        int64_t version = 0;
        qint64 imageKey = 0;
        double opacity = 0;
        bool isText = false;
        QSize size;
        friend bool operator==(const WatermarkKey&, const WatermarkKey&) = default;
    };

    void ensureImage(int width, int height);
    void restore(const QRect& rect);
    void convertToLayer(const QRegion& region, bool whole);

    overlay::Caching caching_;
    const Clock& clock_;
    std::atomic<bool> invalidated_{false};

    mutable std::mutex mutex_;
    // Guarded by mutex_:
    QImage image_;
    QSize cachedSize_{0, 0};
    std::optional<LayoutKey> previousLayout_;
    std::optional<WatermarkKey> watermarkKey_;
    QImage watermarkLayer_;  // the watermark on transparency; null without one
    overlay::DisplayItems previousItems_;
    overlay::DisplayItems items_;
    bool imageIsFresh_ = true;
    OverlayCoverage coverage_;
    std::shared_ptr<OverlayYuvLayer> layer_;
    // What renderIfChanged last painted (kept so the object cannot be reused).
    SharedOverlaySnapshot renderedSnapshot_;
    std::optional<LayoutKey> renderedLayout_;
    qsizetype renderedRecentMarkers_ = -1;
    std::unique_ptr<overlay::RenderResources> resources_;
};

}  // namespace tolvek
