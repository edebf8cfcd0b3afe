/*
 * Turns drawing calls into a list of shapes and sprites, paints such a list onto an image, and
 * works out which pixels differ between two lists. OverlayCanvas appends the item a call yields to
 * the caller's list, or to a pending layer between beginLayer and endLayer. paintItems cuts the
 * region to the target and hands each item to paintShape or paintSprite. damageBetween relies on
 * itemBounds, which has to agree with the bounds those two painters compute, or stale pixels stay.
 * RenderResources keeps layer sprites between frames and needs beginFrame before and endFrame
 * after the drawing.
 */
#include "overlay/OverlayCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace tolvek::overlay {
namespace {

// Checked before each insertion in layerSprite; when reached, the entry made first gives way,
// however recently it was used.
constexpr qsizetype maximumLayers = 32;

// Converts to RGB once, where the getters of a colour held in another model such as HSV would each
// convert again. The callers take a result of 0 as nothing to draw.
uint32_t premultiplied(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return premultipliedArgb(rgb.red(), rgb.green(), rgb.blue(), rgb.alpha());
}

// Work rows of one byte per pixel. They grow but never shrink, and both are resized together, so
// the size of one stands for both.
struct RowScratch {
    std::vector<uint8_t> coverage;
    std::vector<uint8_t> clip;
    void reserve(int count) {
        if (static_cast<int>(coverage.size()) < count) {
            coverage.resize(static_cast<size_t>(count));
            clip.resize(static_cast<size_t>(count));
        }
    }
};

RowScratch& rowScratch() {
    thread_local RowScratch scratch;
    return scratch;
}

// Where the sprite lands in frame coordinates: anchor (100, 50) with offset (-3, -3) and a 40 x 20
// image covers x 97 to 136 and y 47 to 66.
QRect spriteRect(const SpriteItem& item) {
    if (!item.sprite || item.sprite->image.isNull()) return {};
    return QRect(item.anchor + item.sprite->offset, item.sprite->image.size());
}

// Builds the coverage of one row at a time, thins it by the clip and blends the colour through it.
// Coordinates are those of the frame until `origin` is subtracted at the row pointer.
void paintShape(const ShapeItem& item, QImage& target, QPoint origin, const QRect& area) {
    QRect bounds =
        item.kind == ShapeItem::Kind::ring ? RoundedRectRing{item.shape, item.lineWidth}.bounds() : item.shape.bounds();
    bounds = item.clip.bounds(bounds) & area;
    if (bounds.isEmpty() || item.colour == 0) return;
    const int count = bounds.width();
    RowScratch& scratch = rowScratch();
    scratch.reserve(count);
    // QRect's bottom() and right() are inclusive, hence the <= here and the right() + 1 passed as
    // the exclusive end: left 10 and width 4 give right 13, end 14 and a count of 4.
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
        if (item.kind == ShapeItem::Kind::ring) {
            RoundedRectRing{item.shape, item.lineWidth}.coverageRow(y, bounds.left(), bounds.right() + 1,
                                                                    scratch.coverage.data());
        } else {
            item.shape.coverageRow(y, bounds.left(), bounds.right() + 1, scratch.coverage.data());
        }
        // A row lying wholly inside the clip keeps its coverage as it is, which spares the clip
        // work for it.
        if (item.clip.isSet() && !item.clip.coversFully(y, bounds.left(), bounds.right() + 1)) {
            item.clip.applyRow(y, bounds.left(), bounds.right() + 1, scratch.coverage.data(), scratch.clip.data());
        }
        auto* row = reinterpret_cast<uint32_t*>(target.scanLine(y - origin.y())) + (bounds.left() - origin.x());
        blendSolidRow(row, scratch.coverage.data(), count, item.colour);
    }
}

void paintSprite(const SpriteItem& item, QImage& target, QPoint origin, const QRect& area) {
    const QRect rect = spriteRect(item);
    const QRect bounds = item.clip.bounds(rect) & area;
    if (bounds.isEmpty() || item.opacity == 0) return;
    const int count = bounds.width();
    RowScratch& scratch = rowScratch();
    scratch.reserve(count);
    const QImage& image = item.sprite->image;
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
        // Null means the whole row is unmasked. For a row that the clip cuts, the coverage starts
        // at 255 throughout, so that applyRow leaves just the clip's own coverage in it.
        const uint8_t* coverage = nullptr;
        if (item.clip.isSet() && !item.clip.coversFully(y, bounds.left(), bounds.right() + 1)) {
            std::fill(scratch.coverage.begin(), scratch.coverage.begin() + count, uint8_t(255));
            item.clip.applyRow(y, bounds.left(), bounds.right() + 1, scratch.coverage.data(), scratch.clip.data());
            coverage = scratch.coverage.data();
        }
        // The painted part may start inside the sprite, so the source pointer skips the rows and
        // columns cut off at the top and left.
        const auto* src =
            reinterpret_cast<const uint32_t*>(image.constScanLine(y - rect.top())) + (bounds.left() - rect.left());
        auto* row = reinterpret_cast<uint32_t*>(target.scanLine(y - origin.y())) + (bounds.left() - origin.x());
        blendSpriteRow(row, src, coverage, count, item.opacity);
    }
}

}  // namespace

// Items with colour 0 or opacity 0 give an empty rectangle, so they add no damage and do not
// enlarge a layer. The rectangle may hold pixels that the item leaves untouched, such as those
// outside rounded corners.
QRect itemBounds(const DisplayItem& item, const QRect& frame) {
    if (const auto* shape = std::get_if<ShapeItem>(&item)) {
        if (shape->colour == 0) return {};
        const QRect bounds = shape->kind == ShapeItem::Kind::ring
                                 ? RoundedRectRing{shape->shape, shape->lineWidth}.bounds()
                                 : shape->shape.bounds();
        return shape->clip.bounds(bounds) & frame;
    }
    const auto& sprite = std::get<SpriteItem>(item);
    if (sprite.opacity == 0) return {};
    return sprite.clip.bounds(spriteRect(sprite)) & frame;
}

void paintItems(QImage& target, QPoint origin, const DisplayItems& items, const QRegion& region) {
    if (target.isNull()) return;
    const QRect targetRect(origin, target.size());
    // The rectangles of a QRegion do not overlap, so a translucent item is blended once per pixel.
    // Within each rectangle the whole list is painted in order before the next one starts.
    for (const QRect& rect : region) {
        const QRect area = rect & targetRect;
        if (area.isEmpty()) continue;
        for (const DisplayItem& item : items) {
            if (const auto* shape = std::get_if<ShapeItem>(&item)) {
                paintShape(*shape, target, origin, area);
            } else {
                paintSprite(std::get<SpriteItem>(item), target, origin, area);
            }
        }
    }
}

namespace {

// The first and last index where two rows of `count` elements differ
// (rows known to differ), comparing 32 bytes at a time.
template <typename T>
std::pair<int, int> differingSpan(const T* p, const T* q, int count) {
    // The block in elements: 8 for 32-bit pixels, 32 for coverage bytes.
    constexpr int block = 32 / sizeof(T);
    // The single steps have no bound of their own and stop at the known difference; equal rows
    // would run past the end. With 20 pixels that differ at 9 and 17, the first block is equal,
    // the second is not, and stepping from 8 stops at 9.
    int first = 0;
    while (first + block <= count && std::memcmp(p + first, q + first, 32) == 0) first += block;
    while (p[first] == q[first]) ++first;
    // Searches back but not past `first`, which is itself a difference. In the example the block
    // 12 to 19 differs, so stepping down from 19 stops at 17.
    int last = count - 1;
    while (last + 1 - block >= first && std::memcmp(p + last + 1 - block, q + last + 1 - block, 32) == 0)
        last -= block;
    while (p[last] == q[last]) --last;
    return {first, last};
}

// Where two sprites drawn at one place differ, when only their pixels do (the
// same size, offset, anchor, opacity and clip): the bounding box of the
// differing pixels, in frame coordinates (empty when none differ). Null when
// the items differ otherwise. A running time changes a glyph or two of its
// line from frame to frame; the rest of the line paints the same pixels.
std::optional<QRect> changedPixels(const DisplayItem& before, const DisplayItem& after) {
    const auto* a = std::get_if<SpriteItem>(&before);
    const auto* b = std::get_if<SpriteItem>(&after);
    if (!a || !b || !a->sprite || !b->sprite || a->anchor != b->anchor || a->opacity != b->opacity ||
        !(a->clip == b->clip) || a->sprite->offset != b->sprite->offset)
        return std::nullopt;
    const QImage& x = a->sprite->image;
    const QImage& y = b->sprite->image;
    // The rows are read as 32-bit words below. For images of another format or of unequal size the
    // null result lets damageBetween fall back to the whole bounds of both items.
    if (x.isNull() || y.isNull() || x.size() != y.size() || x.format() != y.format() ||
        x.format() != QImage::Format_ARGB32_Premultiplied)
        return std::nullopt;
    const int w = x.width();
    // Start values that the first differing row replaces through min and max; a `top` still at -1
    // means no row differed.
    int left = w, right = -1, top = -1, bottom = -1;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const uint32_t*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const uint32_t*>(y.constScanLine(row));
        // Besides saving time, this keeps the promise differingSpan needs, that the rows do
        // differ.
        if (std::memcmp(p, q, static_cast<size_t>(w) * 4) == 0) continue;
        const auto [first, last] = differingSpan(p, q, w);
        left = std::min(left, first);
        right = std::max(right, last);
        if (top < 0) top = row;
        bottom = row;
    }
    if (top < 0) return QRect();
    // A QRect made from two corner points includes both, so one differing pixel gives a size of 1
    // x 1.
    return QRect(QPoint(left, top), QPoint(right, bottom)).translated(a->anchor + a->sprite->offset);
}

// Where two shapes of one kind, colour, line width and clip cover the pixels
// differently (a progress bar that grew): the bounding box of the pixels
// whose coverage differs, in frame coordinates. Null for other pairs.
std::optional<QRect> changedCoverage(const DisplayItem& before, const DisplayItem& after, const QRect& frame) {
    const auto* a = std::get_if<ShapeItem>(&before);
    const auto* b = std::get_if<ShapeItem>(&after);
    if (!a || !b || a->kind != b->kind || a->colour != b->colour || a->lineWidth != b->lineWidth ||
        !(a->clip == b->clip))
        return std::nullopt;
    // Outside the union of the two bounds neither shape paints, so comparing the rows in here is
    // enough.
    const QRect area = itemBounds(before, frame) | itemBounds(after, frame);
    if (area.isEmpty()) return QRect();
    const int count = area.width();
    thread_local std::vector<uint8_t> rowA, rowB;
    rowA.resize(static_cast<size_t>(count));
    rowB.resize(static_cast<size_t>(count));
    // The clip is left out. It is the same for both shapes, so pixels with equal coverage here
    // also paint alike, and the result can at most be larger than needed.
    const auto coverage = [&](const ShapeItem& item, int y, uint8_t* out) {
        if (item.kind == ShapeItem::Kind::ring)
            RoundedRectRing{item.shape, item.lineWidth}.coverageRow(y, area.left(), area.right() + 1, out);
        else
            item.shape.coverageRow(y, area.left(), area.right() + 1, out);
    };
    // `left` and `right` count from area.left(), while `top` and `bottom` are frame coordinates;
    // the returned rectangle adds the offset to x alone. A square bar at x 100 growing from 50 to
    // 53 pixels differs at 50 to 52, giving x 150 and width 3.
    int left = count, right = -1, top = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        coverage(*a, y, rowA.data());
        coverage(*b, y, rowB.data());
        if (std::memcmp(rowA.data(), rowB.data(), static_cast<size_t>(count)) == 0) continue;
        const auto [first, last] = differingSpan(rowA.data(), rowB.data(), count);
        left = std::min(left, first);
        right = std::max(right, last);
        if (top < 0) top = y;
        bottom = y;
    }
    if (top < 0) return QRect();
    return QRect(area.left() + left, top, right - left + 1, bottom - top + 1);
}

}  // namespace

QRegion damageBetween(const DisplayItems& before, const DisplayItems& after, const QRect& frame) {
    QRegion damage;
    const auto addItem = [&](const DisplayItem& item) {
        const QRect bounds = itemBounds(item, frame);
        if (!bounds.isEmpty()) damage += bounds;
    };
    // Equal lengths pair the items by index. The narrow comparisons come first; where neither
    // applies, the old bounds are needed to clear what was there and the new ones to draw what
    // replaces it.
    if (before.size() == after.size()) {
        for (size_t i = 0; i < before.size(); ++i) {
            if (before[i] == after[i]) continue;
            if (const std::optional<QRect> changed = changedPixels(before[i], after[i])) {
                // changedPixels ignores the clip and the frame, so its result is cut here. The
                // bounds of `after` serve for both, since size, place, opacity and clip are equal.
                const QRect area = *changed & itemBounds(after[i], frame);
                if (!area.isEmpty()) damage += area;
                continue;
            }
            if (const std::optional<QRect> changed = changedCoverage(before[i], after[i], frame)) {
                if (!changed->isEmpty()) damage += *changed;
                continue;
            }
            addItem(before[i]);
            addItem(after[i]);
        }
        return damage;
    }
    // With unequal lengths, items count as unchanged just in the common start and end. From A B C
    // to A B X C the prefix is 2 and the suffix 1, so X alone is damaged.
    size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
    // Limited to what the prefix left over, so no item is matched twice. From A to A A the prefix
    // takes the first, the suffix stays 0 and the second A is damaged.
    size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    for (size_t i = prefix; i < before.size() - suffix; ++i) addItem(before[i]);
    for (size_t i = prefix; i < after.size() - suffix; ++i) addItem(after[i]);
    return damage;
}

RenderResources::RenderResources(Caching caching) : text_(caching) {}

// A cached layer is found by comparing its whole item list. Sprite items are equal only if they
// hold the same sprite object, so a hit needs the text engine to hand out unchanged sprites again.
SpritePtr RenderResources::layerSprite(const DisplayItems& items, const QSize& frame, QPoint* anchor) {
    if (caching() == Caching::enabled) {
        for (Layer& layer : layers_) {
            if (layer.items == items) {
                // Stamps the layer with the current frame, which keeps endFrame from dropping it.
                layer.lastUsed = frame_;
                *anchor = layer.anchor;
                return layer.sprite;
            }
        }
    }
    // Bounds are cut to the frame, so the sprite holds no pixels that lie outside it.
    QRect bounds;
    const QRect everything(QPoint(0, 0), frame);
    for (const DisplayItem& item : items) bounds |= itemBounds(item, everything);
    *anchor = bounds.topLeft();
    if (bounds.isEmpty()) return nullptr;
    QImage image = text_.transparentImage(bounds.size());
    if (image.isNull()) return nullptr;
    // The image's pixel (0, 0) is the top left of the bounds. That point is also the anchor, which
    // is why the sprite's own offset is zero.
    paintItems(image, bounds.topLeft(), items, QRegion(bounds));
    auto sprite = std::make_shared<Sprite>(Sprite{std::move(image), QPoint(0, 0)});
    if (caching() == Caching::enabled) {
        if (static_cast<qsizetype>(layers_.size()) >= maximumLayers) layers_.erase(layers_.begin());
        layers_.push_back(Layer{items, sprite, *anchor, frame_});
    }
    return sprite;
}

void RenderResources::beginFrame() {
    ++frame_;
    text_.beginFrame();
}

void RenderResources::endFrame() {
    // A layer survives one frame without use: at the end of frame 10 one last used in 9 stays and
    // one last used in 8 goes.
    std::erase_if(layers_, [this](const Layer& layer) { return layer.lastUsed < frame_ - 1; });
    text_.endFrame();
}

OverlayCanvas::OverlayCanvas(RenderResources& resources, QSize frameSize, QDateTime now, DisplayItems& output)
    : resources_(resources), frameSize_(frameSize), now_(std::move(now)), output_(output) {}

void OverlayCanvas::add(DisplayItem&& item) { (inLayer_ ? layer_ : output_).push_back(std::move(item)); }

void OverlayCanvas::fillRoundedRect(const QRectF& rect, double radius, const QColor& colour, uint8_t corners,
                                    const CoverageClip& clip) {
    const uint32_t premul = premultiplied(colour);
    // Written as negated comparisons so that a NaN size is rejected too; `<= 0` would be false for
    // it and let it through.
    if (premul == 0 || !(rect.width() > 0) || !(rect.height() > 0)) return;
    add(ShapeItem{ShapeItem::Kind::fill, RoundedRect{rect, radius, corners}, 0, premul, clip});
}

void OverlayCanvas::fillRect(const QRectF& rect, const QColor& colour, const CoverageClip& clip) {
    fillRoundedRect(rect, 0, colour, allCorners, clip);
}

void OverlayCanvas::strokeRoundedRect(const QRectF& rect, double radius, double lineWidth, const QColor& colour,
                                      const CoverageClip& clip) {
    const uint32_t premul = premultiplied(colour);
    if (premul == 0 || !(lineWidth > 0) || !(rect.width() > 0) || !(rect.height() > 0)) return;
    add(ShapeItem{ShapeItem::Kind::ring, RoundedRect{rect, radius, allCorners}, lineWidth, premul, clip});
}

void OverlayCanvas::drawText(QPointF topLeft, std::span<const TextRun> runs, TextShadow shadow,
                             const CoverageClip& clip) {
    QPoint anchor;
    SpritePtr sprite = text().textSprite(runs, topLeft, shadow, QRect(QPoint(0, 0), frameSize_), &anchor);
    if (sprite) add(SpriteItem{std::move(sprite), anchor, 255, clip});
}

void OverlayCanvas::drawText(QPointF topLeft, const QString& text, const QFont& font, const QColor& colour,
                             TextShadow shadow, const CoverageClip& clip) {
    if (text.isEmpty() || colour.alpha() == 0) return;
    // The span points at this local run, which lives until the call below returns.
    const TextRun run{text, font, colour};
    drawText(topLeft, std::span<const TextRun>(&run, 1), shadow, clip);
}

void OverlayCanvas::drawIcon(const QString& name, QSizeF size, QPointF topLeft, const QColor& colour,
                             const CoverageClip& clip) {
    QPoint anchor;
    SpritePtr sprite = text().iconSprite(name, size, colour, topLeft, &anchor);
    if (sprite) add(SpriteItem{std::move(sprite), anchor, 255, clip});
}

void OverlayCanvas::drawImageWithShadow(const QImage& image, const QRectF& target) {
    QPoint anchor;
    SpritePtr sprite = text().imageSprite(image, target, &anchor);
    if (sprite) add(SpriteItem{std::move(sprite), anchor, 255, {}});
}

// Discards items still pending, so a second beginLayer before endLayer loses those of the first.
void OverlayCanvas::beginLayer() {
    layer_.clear();
    inLayer_ = true;
}

void OverlayCanvas::endLayer(double opacity) {
    inLayer_ = false;
    // Opacity becomes a whole number from 0 to 255: 0.4 gives 102, and 0.999 rounds to 255 and so
    // counts as opaque.
    const auto alpha = static_cast<uint32_t>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0));
    if (alpha == 255) {
        for (DisplayItem& item : layer_) output_.push_back(std::move(item));
    } else {
        // The items are merged into one sprite before fading. Faded one by one, the lower ones
        // would show through those on top of them.
        QPoint anchor;
        // Fetched even at alpha 0, so a cached layer is stamped as used and stays ready while it
        // is invisible.
        SpritePtr sprite = resources_.layerSprite(layer_, frameSize_, &anchor);
        if (sprite && alpha > 0) output_.push_back(SpriteItem{std::move(sprite), anchor, alpha, {}});
    }
    layer_.clear();
}

}  // namespace tolvek::overlay
