#pragma once
// What the overlay painters draw into: an ordered list of items (solid rounded
// shapes and premultiplied sprites), which is then painted onto an image,
// wholly or only within a damaged region. Painting an item gives each pixel a
// value that depends only on the item and the pixel's previous value, so the
// pixels inside a region repainted in item order equal those of a whole
// repaint.
//
// Not thread-safe: a canvas, its items and its resources belong to one
// painting thread at a time.

#include "overlay/OverlayRaster.h"
#include "overlay/OverlayTextEngine.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QRegion>
#include <QSize>

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace tolvek::overlay {

// A filled rounded rectangle, or its outline.
struct ShapeItem {
    enum class Kind : uint8_t { fill, ring };
    Kind kind = Kind::fill;
    RoundedRect shape;
    double lineWidth = 0;
    uint32_t colour = 0;  // premultiplied
    CoverageClip clip;

    friend bool operator==(const ShapeItem&, const ShapeItem&) = default;
};

// A sprite at an anchor pixel, at an opacity 0 … 255.
struct SpriteItem {
    SpritePtr sprite;
    QPoint anchor;
    uint32_t opacity = 255;
    CoverageClip clip;

    friend bool operator==(const SpriteItem&, const SpriteItem&) = default;
};

using DisplayItem = std::variant<ShapeItem, SpriteItem>;
using DisplayItems = std::vector<DisplayItem>;

// The pixels an item can change, within `frame`.
QRect itemBounds(const DisplayItem& item, const QRect& frame);
// Paints the items in order onto `target`, whose pixel (0, 0) is the point
// `origin` of the items' coordinates, changing only pixels inside `region`.
// The target is ARGB32 premultiplied (or RGB32, which keeps alpha 255).
void paintItems(QImage& target, QPoint origin, const DisplayItems& items, const QRegion& region);
// Where two item lists may paint differently: the bounds of every item that is
// not matched in the other list (items at the same place in lists of equal
// length, otherwise the common beginning and end).
QRegion damageBetween(const DisplayItems& before, const DisplayItems& after, const QRect& frame);

// Text, icon and layer sprites kept from frame to frame (or made anew every
// time with caching disabled).
class RenderResources {
public:
    explicit RenderResources(Caching caching = Caching::enabled);

    TextEngine& text() { return text_; }
    Caching caching() const { return text_.caching(); }

    // The sprite of a layer holding `items` (drawn onto transparency) and its
    // anchor; null when the items draw nothing.
    SpritePtr layerSprite(const DisplayItems& items, const QSize& frame, QPoint* anchor);

    void beginFrame();
    void endFrame();

private:
    struct Layer {
        DisplayItems items;
        SpritePtr sprite;
        QPoint anchor;
        int64_t lastUsed = 0;
    };
    TextEngine text_;
    std::vector<Layer> layers_;
    int64_t frame_ = 0;
};

class OverlayCanvas {
public:
    OverlayCanvas(RenderResources& resources, QSize frameSize, QDateTime now, DisplayItems& output);

    TextEngine& text() { return resources_.text(); }
    QSize frameSize() const { return frameSize_; }
    // The wall-clock time the markers' ages are measured against.
    const QDateTime& now() const { return now_; }

    void fillRoundedRect(const QRectF& rect, double radius, const QColor& colour, uint8_t corners = allCorners,
                         const CoverageClip& clip = {});
    void fillRect(const QRectF& rect, const QColor& colour, const CoverageClip& clip = {});
    void strokeRoundedRect(const QRectF& rect, double radius, double lineWidth, const QColor& colour,
                           const CoverageClip& clip = {});
    void drawText(QPointF topLeft, std::span<const TextRun> runs, TextShadow shadow = TextShadow::standard,
                  const CoverageClip& clip = {});
    void drawText(QPointF topLeft, const QString& text, const QFont& font, const QColor& colour,
                  TextShadow shadow = TextShadow::standard, const CoverageClip& clip = {});
    void drawIcon(const QString& name, QSizeF size, QPointF topLeft, const QColor& colour,
                  const CoverageClip& clip = {});
    // The image scaled into `target`, over its shadow (black, blur 3, offset (2, 2)).
    void drawImageWithShadow(const QImage& image, const QRectF& target);

    // Items between the two calls are drawn together into a layer that is
    // then laid over what is below at `opacity` (0 … 1). Layers do not nest.
    void beginLayer();
    void endLayer(double opacity);

private:
    void add(DisplayItem&& item);

    RenderResources& resources_;
    QSize frameSize_;
    QDateTime now_;
    DisplayItems& output_;
    DisplayItems layer_;
    bool inLayer_ = false;
};

}  // namespace tolvek::overlay
