/*
 * Measures text and turns texts, icons and images into premultiplied sprites, caching the results.
 * A position is split into a whole-pixel anchor, handed back to the caller, and a quarter-pixel
 * phase that is part of the cache key, so the same content can be reused at another whole pixel.
 * Text sprites are put together from cached glyph masks and their blurred copies; icons and images
 * are painted directly. Each use stamps a sprite with the current frame number, and endFrame drops
 * stale sprites and passes their images on for reuse. beginFrame therefore has to come before the
 * requests of a frame and endFrame after them.
 */
#include "overlay/OverlayTextEngine.h"

#include "model/OverlayTextFitting.h"
#include "platform/gui/IconRegistry.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tolvek::overlay {
namespace {

// Glyph masks leave this much room around the glyph's outline for the shadow.
constexpr int glyphPadding = shadowBlurRadius + 2;
// Bounds of the caches that are not cleared frame by frame. Measured widths
// and fitted texts live for one to two generations of frames: a text measured
// every frame (a cue label) stays, one that changes every frame (a running
// time) is let go within two generations, so a show that runs for hours keeps
// only the texts of its last few seconds.
constexpr qsizetype maximumMeasures = 50000;
constexpr int64_t measureGenerationFrames = 60;
constexpr qint64 maximumGlyphBytes = 64 * 1024 * 1024;
constexpr qsizetype maximumFreeImages = 64;
// Sprite images are made in whole steps of this many pixels (the extra pixels
// stay transparent), so that a text that changes every frame finds a dropped
// image of its size to reuse.
constexpr int spriteSizeStep = 8;

// Rounds up in each direction: 17 becomes 24, while 16 stays 16.
QSize steppedSize(QSize size) {
    const auto step = [](int v) { return (v + spriteSizeStep - 1) / spriteSizeStep * spriteSizeStep; };
    return QSize(step(size.width()), step(size.height()));
}

// Division by 255 rounded to the nearest, without a divide, for products of two bytes. For 200 ×
// 100 = 20000 it gives 78, the rounded value of 78.43.
uint32_t div255(uint32_t v) { return (v + 128 + ((v + 128) >> 8)) >> 8; }

// A position rounded to quarter pixels: the whole pixel and the quarter (0 … 3).
struct QuarterPosition {
    int pixel = 0;
    int phase = 0;
};

QuarterPosition quarter(double value) {
    const double quarters = std::floor(value * 4.0 + 0.5);
    const double pixel = std::floor(quarters / 4.0);
    return {static_cast<int>(pixel), static_cast<int>(quarters - pixel * 4.0)};
}

uint32_t premultiplied(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return premultipliedArgb(rgb.red(), rgb.green(), rgb.blue(), rgb.alpha());
}

}  // namespace

// Only these attributes tell fonts apart in the caches. Fonts that differ in something else, such
// as letter spacing, share measurements and sprites, so an attribute that the overlay starts to
// vary has to be added here.
struct TextEngine::FontKey {
    QString family;
    // A QFont is sized either in pixels or in points and reports -1 for the other, so both are
    // needed to identify its size.
    int pixelSize = 0;
    double pointSize = 0;
    int weight = 0;
    bool italic = false;
    int hinting = 0;

    static FontKey of(const QFont& font) {
        return {font.family(),     font.pixelSize(),
                font.pointSizeF(), static_cast<int>(font.weight()),
                font.italic(),     static_cast<int>(font.hintingPreference())};
    }
    friend bool operator==(const FontKey&, const FontKey&) = default;
    friend size_t qHash(const FontKey& key, size_t seed = 0) {
        return qHashMulti(seed, key.family, key.pixelSize, key.pointSize, key.weight, key.italic, key.hinting);
    }
};

// With four phases in each direction, a glyph of one font has at most 16 cached renderings.
struct TextEngine::GlyphKey {
    int fontId = 0;
    uint32_t index = 0;
    int phaseX = 0;
    int phaseY = 0;
    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
    friend size_t qHash(const GlyphKey& key, size_t seed = 0) {
        return qHashMulti(seed, key.fontId, key.index, key.phaseX, key.phaseY);
    }
};

// A glyph's coverage and blurred coverage; pixel (0, 0) lies at `origin`
// from the whole pixel of the glyph's pen position.
struct TextEngine::GlyphImage {
    QImage mask;    // Alpha8
    QImage shadow;  // Alpha8, the same size
    QPoint origin;
};

// One key type serves all three kinds. The fields a kind does not use keep their defaults, so
// comparing every field is right for each of them, and kind keeps the three from matching one
// another.
struct TextEngine::SpriteKey {
    enum class Kind : uint8_t { text, icon, image };
    struct Run {
        QString text;
        FontKey font;
        QRgb colour = 0;
        friend bool operator==(const Run&, const Run&) = default;
    };
    Kind kind = Kind::text;
    QVarLengthArray<Run, 3> runs;
    int phaseX = 0;
    int phaseY = 0;
    TextShadow shadow = TextShadow::standard;
    QString name;      // icon
    double sizeX = 0;  // icon, image
    double sizeY = 0;
    QRgb colour = 0;      // icon
    qint64 imageKey = 0;  // image
    QRect visible;        // text: the visible area, relative to the anchor

    friend bool operator==(const SpriteKey& a, const SpriteKey& b) {
        return a.kind == b.kind && a.phaseX == b.phaseX && a.phaseY == b.phaseY && a.shadow == b.shadow &&
               a.sizeX == b.sizeX && a.sizeY == b.sizeY && a.colour == b.colour && a.imageKey == b.imageKey &&
               a.visible == b.visible && a.name == b.name && a.runs == b.runs;
    }
    friend size_t qHash(const SpriteKey& key, size_t seed = 0) {
        // The size of the visible area is left out of the hash but not of the comparison: keys
        // that differ only there collide, yet are still told apart.
        size_t h =
            qHashMulti(seed, static_cast<int>(key.kind), key.phaseX, key.phaseY, static_cast<int>(key.shadow), key.name,
                       key.sizeX, key.sizeY, key.colour, key.imageKey, key.visible.x(), key.visible.y());
        for (const Run& run : key.runs) h = qHashMulti(h, run.text, run.font, run.colour);
        return h;
    }
};

struct TextEngine::SpriteEntry {
    SpritePtr sprite;
    // The number of the frame that last stored or looked up this sprite; endFrame decides by it.
    int64_t lastUsed = 0;
};

// One glyph of a text that is being built. It shares ownership of the glyph image because glyph()
// may empty the glyph cache while later glyphs of the same text are still being fetched.
struct TextEngine::Placement {
    std::shared_ptr<const GlyphImage> glyph;
    int x = 0;  // of the mask's top-left, relative to the sprite's anchor
    int y = 0;
    uint32_t colour = 0;  // premultiplied
    // Kept beside the colour because the shadow depends on the run's alpha alone.
    uint32_t alpha = 0;
};

namespace {

// A map whose entries are dropped once not used for a whole generation.
template <typename Key, typename Value>
class AgedMap {
public:
    // A hit in the previous generation is moved to the current one, which is how regular use keeps
    // an entry alive. The pointer is good only until the map next changes, and a later find can
    // change it too, so callers copy the value at once.
    const Value* find(const Key& key) {
        if (const auto it = current_.constFind(key); it != current_.constEnd()) return &*it;
        const auto old = previous_.find(key);
        if (old == previous_.end()) return nullptr;
        auto moved = current_.insert(key, std::move(*old));
        previous_.erase(old);
        return &*moved;
    }
    void insert(Key&& key, Value value) {
        // A full generation is closed early, which drops the older one before its time and limits
        // growth when very many texts are measured within a few frames.
        if (current_.size() >= maximumMeasures) age();
        current_.insert(std::move(key), std::move(value));
    }
    qsizetype size() const { return current_.size() + previous_.size(); }
    // Starts a new generation: what the last one did not use is dropped.
    void age() {
        previous_ = std::move(current_);
        current_ = QHash<Key, Value>();
    }

private:
    QHash<Key, Value> current_, previous_;
};

}  // namespace

// The parts are bounded in different ways: widths and fits age by generations, glyphs have a byte
// budget and sprites go by frame. The font metrics and font ids are never cleared and grow with
// the number of distinct fonts.
struct TextEngine::Caches {
    struct MeasureKey {
        FontKey font;
        QString text;
        friend bool operator==(const MeasureKey&, const MeasureKey&) = default;
        friend size_t qHash(const MeasureKey& key, size_t seed = 0) { return qHashMulti(seed, key.font, key.text); }
    };
    struct FitKey {
        FontKey font;
        QString text;
        // Compared exactly, so a slightly different width makes an entry of its own.
        double maxWidth = 0;
        friend bool operator==(const FitKey&, const FitKey&) = default;
        friend size_t qHash(const FitKey& key, size_t seed = 0) {
            return qHashMulti(seed, key.font, key.text, key.maxWidth);
        }
    };

    QHash<FontKey, std::shared_ptr<QFontMetricsF>> metrics;
    AgedMap<MeasureKey, double> widths;
    AgedMap<FitKey, QString> fits;
    // The frame in which the current generation of widths and fits began.
    int64_t generationStart = 0;
    QHash<QString, int> fontIds;
    QHash<GlyphKey, std::shared_ptr<const GlyphImage>> glyphs;
    qint64 glyphBytes = 0;
    QHash<SpriteKey, SpriteEntry> sprites;
    // Working memory of buildTextSprite, kept between calls to save allocations; it carries no
    // data from one sprite to the next.
    std::vector<uint16_t> shadowScratch;
};

// The caches are created even with caching disabled, because the shadow scratch buffer,
// keptMeasureCount and endFrame use them in either mode.
TextEngine::TextEngine(Caching caching) : caching_(caching), caches_(std::make_unique<Caches>()) {}

// Defined here because Caches is complete only in this file and its unique_ptr needs the complete
// type to delete it.
TextEngine::~TextEngine() = default;

const QFontMetricsF& TextEngine::metrics(const QFont& font) {
    if (caching_ == Caching::disabled) {
        // Without caching, the next call replaces this object, so the returned reference must be
        // used up before metrics() is called again.
        scratchMetrics_ = std::make_unique<QFontMetricsF>(font);
        return *scratchMetrics_;
    }
    // The metrics are held by pointer, so a reference handed out earlier stays valid when the hash
    // grows and moves its entries.
    auto& slot = caches_->metrics[FontKey::of(font)];
    if (!slot) slot = std::make_shared<QFontMetricsF>(font);
    return *slot;
}

double TextEngine::width(const QString& text, const QFont& font) {
    if (text.isEmpty()) return 0;
    if (caching_ == Caching::disabled) return metrics(font).horizontalAdvance(text);
    Caches::MeasureKey key{FontKey::of(font), text};
    if (const double* found = caches_->widths.find(key)) return *found;
    const double value = metrics(font).horizontalAdvance(text);
    caches_->widths.insert(std::move(key), value);
    return value;
}

// Trims before measuring, so texts that differ only in outer blanks share one cached width.
double TextEngine::trimmedWidth(const QString& text, const QFont& font) { return width(text.trimmed(), font); }

double TextEngine::lineHeight(const QFont& font) { return metrics(font).height(); }

double TextEngine::ascent(const QFont& font) { return metrics(font).ascent(); }

QString TextEngine::fitCueText(const QString& text, const QFont& font, double maxWidth) {
    // The qualified name reaches the free function; a plain fitCueText would call this method
    // again.
    if (caching_ == Caching::disabled) return tolvek::fitCueText(text, font, maxWidth);
    Caches::FitKey key{FontKey::of(font), text, maxWidth};
    if (const QString* found = caches_->fits.find(key)) return *found;
    QString value = tolvek::fitCueText(text, font, maxWidth);
    caches_->fits.insert(std::move(key), value);
    return value;
}

// Layout may take glyphs from a fallback font, so glyphs are keyed by the raw font that supplies
// them and not by the requested QFont. Ids count up from 1 and stay unique because entries are
// never removed; clearing this table alone would let new ids match old glyphs.
int TextEngine::fontIdentity(const QRawFont& font) {
    if (caching_ == Caching::disabled) return 0;
    const QString identity = font.familyName() + u'|' + font.styleName() + u'|' + QString::number(font.pixelSize()) +
                             u'|' + QString::number(font.weight()) + u'|' + QString::number(int(font.style()));
    const auto found = caches_->fontIds.constFind(identity);
    if (found != caches_->fontIds.constEnd()) return *found;
    const int id = static_cast<int>(caches_->fontIds.size()) + 1;
    caches_->fontIds.insert(identity, id);
    return id;
}

std::shared_ptr<const TextEngine::GlyphImage> TextEngine::glyph(int fontId, const QRawFont& font, uint32_t index,
                                                                int phaseX, int phaseY) {
    const GlyphKey key{fontId, index, phaseX, phaseY};
    if (caching_ == Caching::enabled) {
        const auto found = caches_->glyphs.constFind(key);
        // The stored pointer may be null, which records that the glyph has nothing to draw and
        // saves asking the font again.
        if (found != caches_->glyphs.constEnd()) return *found;
    }
    std::shared_ptr<GlyphImage> image;
    const QRectF outline = font.boundingRect(index);
    if (outline.width() > 0 && outline.height() > 0) {
        // The box is relative to the pen's whole pixel, and the extra pixel on the right and at
        // the bottom makes room for the phase, which shifts the glyph by up to 0.75. An outline
        // from 0.5 to 7.2 gives left = 0 - 6 and right = 8 + 6 + 1, a mask 21 pixels wide.
        const int left = static_cast<int>(std::floor(outline.left())) - glyphPadding;
        const int top = static_cast<int>(std::floor(outline.top())) - glyphPadding;
        const int right = static_cast<int>(std::ceil(outline.right())) + glyphPadding + 1;
        const int bottom = static_cast<int>(std::ceil(outline.bottom())) + glyphPadding + 1;
        QImage mask(right - left, bottom - top, QImage::Format_Alpha8);
        if (!mask.isNull()) {
            mask.fill(0);
            {
                // The painter's scope ends before the mask is blurred and moved, so drawing is
                // finished by then.
                QPainter painter(&mask);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setRenderHint(QPainter::TextAntialiasing);
                QGlyphRun run;
                run.setRawFont(font);
                run.setGlyphIndexes({index});
                run.setPositions({QPointF(0, 0)});
                // Moves the pen so that its whole pixel falls on (-left, -top) in the mask, with
                // the phase added as a fraction.
                painter.drawGlyphRun(QPointF(-left + phaseX / 4.0, -top + phaseY / 4.0), run);
            }
            image = std::make_shared<GlyphImage>();
            // The blur reads the mask and so has to come before the mask is moved away.
            image->shadow = blurredAlpha(mask);
            image->mask = std::move(mask);
            image->origin = QPoint(left, top);
            ++statistics_.glyphsRendered;
        }
    }
    if (caching_ == Caching::enabled) {
        const qint64 bytes = image ? image->mask.sizeInBytes() + image->shadow.sizeInBytes() : 0;
        // Going over the budget empties the whole glyph cache instead of picking entries. Texts in
        // progress are not affected, since their placements share ownership of the images.
        if (caches_->glyphBytes + bytes > maximumGlyphBytes) {
            caches_->glyphs.clear();
            caches_->glyphBytes = 0;
        }
        caches_->glyphs.insert(key, image);
        caches_->glyphBytes += bytes;
    }
    return image;
}

SpritePtr TextEngine::lookUp(const SpriteKey& key) {
    if (caching_ == Caching::disabled) return nullptr;
    const auto found = caches_->sprites.find(key);
    if (found == caches_->sprites.end()) return nullptr;
    // Renewing the stamp is what keeps a sprite that is found again from being dropped in
    // endFrame.
    found->lastUsed = frame_;
    return found->sprite;
}

void TextEngine::store(SpriteKey&& key, const SpritePtr& sprite) {
    if (caching_ == Caching::disabled) return;
    caches_->sprites.insert(std::move(key), SpriteEntry{sprite, frame_});
}

SpritePtr TextEngine::textSprite(std::span<const TextRun> runs, QPointF topLeft, TextShadow shadow,
                                 const QRect& visible, QPoint* anchor) {
    // The anchor is written before any early return, so the caller gets it even when there is no
    // sprite.
    const QuarterPosition x = quarter(topLeft.x());
    const QuarterPosition y = quarter(topLeft.y());
    *anchor = QPoint(x.pixel, y.pixel);
    SpriteKey key;
    key.kind = SpriteKey::Kind::text;
    bool anyText = false;
    for (const TextRun& run : runs) {
        anyText = anyText || !run.text.isEmpty();
        key.runs.append({run.text, FontKey::of(run.font), run.colour.rgba()});
    }
    if (!anyText) return nullptr;
    key.phaseX = x.phase;
    key.phaseY = y.phase;
    key.shadow = shadow;
    // The visible area belongs to the key because buildTextSprite leaves out glyphs beyond it.
    // Taken relative to the anchor, it stays equal when text and visible area move together by
    // whole pixels; a text that moves inside a fixed area gets a new sprite.
    const QRect visibleFromAnchor = visible.translated(-*anchor);
    key.visible = visibleFromAnchor;
    if (SpritePtr found = lookUp(key)) return found;
    SpritePtr sprite = buildTextSprite(runs, x.phase, y.phase, shadow, visibleFromAnchor);
    store(std::move(key), sprite);
    return sprite;
}

// Works in two passes: the first lays out the runs and collects the visible glyphs and their
// common bounds, the second blends them into an image of that size. Coordinates are relative to
// the anchor, so the pen starts at the phase.
SpritePtr TextEngine::buildTextSprite(std::span<const TextRun> runs, int phaseX, int phaseY, TextShadow shadow,
                                      const QRect& visible) {
    std::vector<Placement> placements;
    QRect bounds;
    double lineTop = phaseY / 4.0;
    double penX = phaseX / 4.0;
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    for (const TextRun& run : runs) {
        const uint32_t colour = premultiplied(run.colour);
        const auto alpha = static_cast<uint32_t>(run.colour.toRgb().alpha());
        const QStringList parts = run.text.split(u'\n');
        for (qsizetype part = 0; part < parts.size(); ++part) {
            // A line break returns the pen to the starting phase and moves down by the line height
            // of the run that contains it. The pen is not reset between runs, so a run continues
            // on the line where the previous one ended.
            if (part > 0) {
                penX = phaseX / 4.0;
                lineTop += lineHeight(run.font);
            }
            const QString& text = parts[part];
            // Skipped only after the line step, so two breaks in a row leave an empty line.
            if (text.isEmpty()) continue;
            QTextLayout layout(text, run.font);
            layout.setTextOption(option);
            layout.beginLayout();
            QTextLine line = layout.createLine();
            // A width far beyond that of a normal text, so that the line width does not restrict
            // the layout.
            if (line.isValid()) line.setLineWidth(1e6);
            layout.endLayout();
            const QList<QGlyphRun> glyphRuns = layout.glyphRuns();
            for (const QGlyphRun& glyphRun : glyphRuns) {
                const QRawFont rawFont = glyphRun.rawFont();
                const int fontId = fontIdentity(rawFont);
                const QList<quint32> indexes = glyphRun.glyphIndexes();
                const QList<QPointF> positions = glyphRun.positions();
                for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
                    // Each glyph is rounded from its exact position, so the error stays within an
                    // eighth of a pixel and does not add up along the line.
                    const QuarterPosition gx = quarter(penX + positions[i].x());
                    const QuarterPosition gy = quarter(lineTop + positions[i].y());
                    // Far outside the visible area (by more than a glyph's size): not even rendered.
                    const int reach = static_cast<int>(rawFont.pixelSize() * 4) + 64;
                    if (gx.pixel < visible.left() - reach || gx.pixel > visible.right() + reach ||
                        gy.pixel < visible.top() - reach || gy.pixel > visible.bottom() + reach) {
                        continue;
                    }
                    std::shared_ptr<const GlyphImage> image = glyph(fontId, rawFont, indexes[i], gx.phase, gy.phase);
                    if (!image) continue;
                    Placement placement{image, gx.pixel + image->origin.x(), gy.pixel + image->origin.y(), colour,
                                        alpha};
                    const QRect rect(placement.x, placement.y, image->mask.width(), image->mask.height());
                    if (!rect.intersects(visible)) continue;
                    // Only glyphs that can be seen enlarge the bounds, so a long text that is
                    // mostly cut off needs only a small image.
                    bounds |= rect;
                    placements.push_back(std::move(placement));
                }
            }
            // Advances by the same cached measure that callers use for their geometry, so runs
            // join where the measured widths say they do.
            penX += width(text, run.font);
        }
    }
    if (placements.empty() || bounds.isEmpty()) return nullptr;

    // Rounding up adds pixels on the right and at the bottom only, so the bounds' top-left corner
    // stays at image pixel (0, 0).
    QImage image = transparentImage(steppedSize(bounds.size()));
    if (image.isNull()) return nullptr;
    const int w = image.width();
    const int h = image.height();
    std::vector<uint16_t>& shadowSum = caches_->shadowScratch;
    // Allots one sum per image pixel and clears what the previous sprite left behind.
    if (shadow == TextShadow::standard) shadowSum.assign(static_cast<size_t>(w) * h, 0);
    uchar* const pixels = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (const Placement& placement : placements) {
        const QImage& mask = placement.glyph->mask;
        const QImage& blurred = placement.glyph->shadow;
        const int maskWidth = mask.width();
        const int maskHeight = mask.height();
        const uchar* const maskBits = mask.constBits();
        const qsizetype maskStride = mask.bytesPerLine();
        const uchar* const shadeBits = blurred.isNull() ? nullptr : blurred.constBits();
        const qsizetype shadeStride = blurred.bytesPerLine();
        // The bounds are the union of all placements, so these offsets are never negative and each
        // mask lies wholly inside the image; the row loop needs no clipping.
        const int ox = placement.x - bounds.x();
        const int oy = placement.y - bounds.y();
        for (int row = 0; row < maskHeight; ++row) {
            auto* out = reinterpret_cast<uint32_t*>(pixels + (oy + row) * stride) + ox;
            blendSolidRow(out, maskBits + row * maskStride, maskWidth, placement.colour);
            if (shadow == TextShadow::standard && shadeBits)
                accumulateShadowRow(shadowSum.data() + static_cast<size_t>(oy + row) * w + ox,
                                    shadeBits + row * shadeStride, maskWidth, placement.alpha);
        }
    }
    // The shadow goes in after the last glyph, because the sum is capped over all glyphs together
    // and fills only the opacity the finished text leaves free. A pixel with alpha 100 and a sum
    // of 200 gains 122 and ends at 222.
    if (shadow == TextShadow::standard) {
        for (int row = 0; row < h; ++row)
            applyShadowRow(reinterpret_cast<uint32_t*>(pixels + row * stride),
                           shadowSum.data() + static_cast<size_t>(row) * w, w);
    }
    ++statistics_.spritesBuilt;
    auto sprite = std::make_shared<Sprite>();
    sprite->image = std::move(image);
    sprite->offset = bounds.topLeft();
    return sprite;
}

SpritePtr TextEngine::iconSprite(const QString& name, QSizeF size, const QColor& colour, QPointF topLeft,
                                 QPoint* anchor) {
    const QuarterPosition x = quarter(topLeft.x());
    const QuarterPosition y = quarter(topLeft.y());
    *anchor = QPoint(x.pixel, y.pixel);
    // An empty size, a size that is not a number or an unregistered name gives no sprite, and
    // nothing is cached for it.
    if (!(size.width() > 0) || !(size.height() > 0) || !IconRegistry::shared().contains(name)) return nullptr;
    SpriteKey key;
    key.kind = SpriteKey::Kind::icon;
    key.name = name;
    key.sizeX = size.width();
    key.sizeY = size.height();
    key.colour = colour.rgba();
    key.phaseX = x.phase;
    key.phaseY = y.phase;
    if (SpritePtr found = lookUp(key)) return found;
    // Leaves a transparent pixel on the left and at the top for anti-aliased edges, made up for by
    // the offset of (-1, -1). A 16-pixel icon at phase 2 spans 1.5 to 17.5 and gets an image 18 +
    // 1 = 19 pixels wide.
    const QRectF target(x.phase / 4.0 + 1, y.phase / 4.0 + 1, size.width(), size.height());
    QImage image = transparentImage(
        QSize(static_cast<int>(std::ceil(target.right())) + 1, static_cast<int>(std::ceil(target.bottom())) + 1));
    if (image.isNull()) return nullptr;
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        IconRegistry::shared().paint(painter, name, target, colour);
    }
    ++statistics_.spritesBuilt;
    auto sprite = std::make_shared<Sprite>();
    sprite->image = std::move(image);
    sprite->offset = QPoint(-1, -1);
    store(std::move(key), sprite);
    return sprite;
}

// Draws the scaled picture, copies its alpha shifted down and to the right, blurs that copy and
// puts it beneath the picture as a black shadow.
SpritePtr TextEngine::imageSprite(const QImage& source, QRectF target, QPoint* anchor) {
    const QuarterPosition x = quarter(target.x());
    const QuarterPosition y = quarter(target.y());
    *anchor = QPoint(x.pixel, y.pixel);
    if (source.isNull() || !(target.width() > 0) || !(target.height() > 0)) return nullptr;
    SpriteKey key;
    key.kind = SpriteKey::Kind::image;
    // Qt's cache key stands for the content: it changes when the image is modified, so pixels need
    // no comparing.
    key.imageKey = source.cacheKey();
    key.sizeX = target.width();
    key.sizeY = target.height();
    key.phaseX = x.phase;
    key.phaseY = y.phase;
    if (SpritePtr found = lookUp(key)) return found;

    constexpr int shadowOffset = 2;
    constexpr int pad = shadowBlurRadius + 1;
    const QRectF placed(pad + x.phase / 4.0, pad + y.phase / 4.0, target.width(), target.height());
    // Makes room for the blur on every side and for the shift on the right and at the bottom. A
    // target 100 wide at phase 0 ends at 105, and 105 + 5 + 2 + 1 gives 113 pixels.
    const QSize size(static_cast<int>(std::ceil(placed.right())) + pad + shadowOffset + 1,
                     static_cast<int>(std::ceil(placed.bottom())) + pad + shadowOffset + 1);
    QImage picture = transparentImage(size);
    if (picture.isNull()) return nullptr;
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(placed, source);
    }
    QImage alpha(size, QImage::Format_Alpha8);
    if (alpha.isNull()) return nullptr;
    alpha.fill(0);
    // Writing is shifted by shadowOffset in both directions, so the loops stop that many rows and
    // columns early to stay inside the alpha image.
    for (int row = 0; row + shadowOffset < size.height(); ++row) {
        const auto* in = reinterpret_cast<const uint32_t*>(picture.constScanLine(row));
        uint8_t* out = alpha.scanLine(row + shadowOffset) + shadowOffset;
        for (int col = 0; col + shadowOffset < size.width(); ++col) out[col] = static_cast<uint8_t>(in[col] >> 24);
    }
    const QImage shade = blurredAlpha(alpha);
    QImage image = transparentImage(size);
    if (image.isNull() || shade.isNull()) return nullptr;
    for (int row = 0; row < size.height(); ++row) {
        const uint8_t* s = shade.constScanLine(row);
        const auto* p = reinterpret_cast<const uint32_t*>(picture.constScanLine(row));
        auto* out = reinterpret_cast<uint32_t*>(image.scanLine(row));
        for (int col = 0; col < size.width(); ++col) {
            const uint32_t top = p[col];
            // Only alpha changes, which amounts to black lying under the picture. The shadow gets
            // a share of the remaining opacity, so the sum cannot exceed 255 or spill over: alpha
            // 55 and shade 100 give 55 + 78 = 133.
            out[col] = top + (static_cast<uint32_t>(div255(s[col] * (255 - (top >> 24)))) << 24);
        }
    }
    // The intermediate picture is wrapped in a temporary sprite with a single owner, so that
    // recycle accepts it and the next image of this size can use its memory.
    recycle(std::make_shared<Sprite>(Sprite{std::move(picture), {}}));
    ++statistics_.spritesBuilt;
    auto sprite = std::make_shared<Sprite>();
    sprite->image = std::move(image);
    sprite->offset = QPoint(-pad, -pad);
    store(std::move(key), sprite);
    return sprite;
}

// Reuses a free image only if its size matches exactly, and clears it because it still holds its
// former pixels. The result is null for an empty size or a failed allocation, which callers have
// to check.
QImage TextEngine::transparentImage(QSize size) {
    if (size.isEmpty()) return {};
    for (auto it = freeImages_.begin(); it != freeImages_.end(); ++it) {
        if (it->size() == size) {
            QImage image = std::move(*it);
            freeImages_.erase(it);
            image.fill(0);
            return image;
        }
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull()) image.fill(0);
    return image;
}

void TextEngine::recycle(SpritePtr&& sprite) {
    // An image is taken only from the last holder. If someone else still holds the sprite, only
    // this reference goes away and the pixels stay untouched.
    if (!sprite || sprite.use_count() != 1) return;
    // When the list is full, the image that has been free the longest makes way.
    if (static_cast<qsizetype>(freeImages_.size()) >= maximumFreeImages) freeImages_.erase(freeImages_.begin());
    // The sprites are created as non-const objects and shared as const, so casting that away to
    // take the image is allowed here, with no other owner left.
    freeImages_.push_back(std::move(const_cast<Sprite&>(*sprite).image));
    sprite.reset();
}

void TextEngine::beginFrame() { ++frame_; }

// Counts both generations of each map, so texts waiting to be dropped are included.
qsizetype TextEngine::keptMeasureCount() const { return caches_->widths.size() + caches_->fits.size(); }

void TextEngine::endFrame() {
    // Ageing after every 60 frames means that an unused measurement goes at the second ageing
    // after its last use, at the latest.
    if (frame_ - caches_->generationStart >= measureGenerationFrames) {
        caches_->widths.age();
        caches_->fits.age();
        caches_->generationStart = frame_;
    }
    auto& sprites = caches_->sprites;
    for (auto it = sprites.begin(); it != sprites.end();) {
        // A sprite survives one frame without use: at the end of frame 10, one last used in frame
        // 9 stays and one last used in frame 8 goes.
        if (it->lastUsed < frame_ - 1) {
            // The pointer is moved out before the entry is erased, so that the map does not count
            // as an owner when recycle checks for a sole one.
            SpritePtr sprite = std::move(it->sprite);
            it = sprites.erase(it);
            recycle(std::move(sprite));
        } else {
            ++it;
        }
    }
}

}  // namespace tolvek::overlay
