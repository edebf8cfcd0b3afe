#pragma once
// Text for the overlay painters: measuring, fitting, and drawing lines of text
// with the overlay's shadow (black, blur 3) as premultiplied sprites.
//
// A line is drawn glyph by glyph: every glyph is rendered once per font, glyph
// and quarter-pixel position into a coverage mask and a blurred shadow mask;
// a line sprite is the sum of its glyphs' shadows with the glyphs laid over
// it. Positions are rounded to quarter pixels. Because a sprite depends only on
// its runs, their fonts and colours, the quarter-pixel phase of its position
// and the shadow, it can be kept and reused from frame to frame; with caching
// disabled every sprite, mask and measure is made anew and the pixels are the
// same.
//
// Not thread-safe: one engine per painting thread (the frame cache keeps its
// own under its lock). Needs a QGuiApplication.

#include "overlay/OverlayRaster.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class QFontMetricsF;
class QRawFont;

namespace tolvek::overlay {

enum class Caching : uint8_t { enabled, disabled };
enum class TextShadow : uint8_t { none, standard };

// One stretch of a line in one font and colour; runs of a line follow one
// another at their advance widths.
struct TextRun {
    QString text;
    QFont font;
    QColor colour;
};

class TextEngine {
public:
    explicit TextEngine(Caching caching = Caching::enabled);
    ~TextEngine();
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    Caching caching() const { return caching_; }

    // The advance width of the untrimmed text; 0 when empty.
    double width(const QString& text, const QFont& font);
    // The width of the text trimmed of white space and line breaks; 0 when that is empty.
    double trimmedWidth(const QString& text, const QFont& font);
    // Ascent + descent of the font.
    double lineHeight(const QFont& font);
    double ascent(const QFont& font);
    // fitCueText of the model (the timing part kept whole, the label shortened).
    QString fitCueText(const QString& text, const QFont& font, double maxWidth);

    // The sprite of a line whose top-left corner is at `topLeft` (the top of
    // the first line; runs may hold line breaks, the next line then starting
    // one line height lower at the same x). Only glyphs that reach into
    // `visible` are drawn, so an overlong text costs no more than the part of
    // it that can be seen. *anchor receives the pixel the sprite's offset
    // counts from. Null when nothing would be drawn.
    SpritePtr textSprite(std::span<const TextRun> runs, QPointF topLeft, TextShadow shadow, const QRect& visible,
                         QPoint* anchor);
    // The sprite of a registry icon drawn into (topLeft, size). Null for a
    // name without an icon or an empty size.
    SpritePtr iconSprite(const QString& name, QSizeF size, const QColor& colour, QPointF topLeft, QPoint* anchor);
    // The image scaled into `target` (smooth) over its shadow: black, blur 3,
    // offset (2, 2). Null for a null image or an empty target.
    SpritePtr imageSprite(const QImage& image, QRectF target, QPoint* anchor);

    // A transparent ARGB32 premultiplied image of the size, reusing the pixels
    // of a sprite that was dropped when one of that size is free.
    QImage transparentImage(QSize size);
    // Gives the pixels of a sprite nobody else holds back for reuse.
    void recycle(SpritePtr&& sprite);

    // Frame bracket: sprites not used during the last two frames are dropped,
    // measurements not used during the last generation of frames.
    void beginFrame();
    void endFrame();

    // Counters for tests and benchmarks.
    struct Statistics {
        int64_t spritesBuilt = 0;
        int64_t glyphsRendered = 0;
    };
    const Statistics& statistics() const { return statistics_; }
    // Measured widths and fitted texts kept (they live one to two
    // generations of 60 frames unless used again).
    qsizetype keptMeasureCount() const;

private:
    struct FontKey;
    struct GlyphKey;
    struct GlyphImage;
    struct SpriteKey;
    struct SpriteEntry;
    struct Placement;

    const QFontMetricsF& metrics(const QFont& font);
    int fontIdentity(const QRawFont& font);
    std::shared_ptr<const GlyphImage> glyph(int fontId, const QRawFont& font, uint32_t index, int phaseX, int phaseY);
    SpritePtr buildTextSprite(std::span<const TextRun> runs, int phaseX, int phaseY, TextShadow shadow,
                              const QRect& visible);
    SpritePtr lookUp(const SpriteKey& key);
    void store(SpriteKey&& key, const SpritePtr& sprite);

    Caching caching_;
    int64_t frame_ = 0;
    Statistics statistics_;
    struct Caches;
    std::unique_ptr<Caches> caches_;
    std::unique_ptr<QFontMetricsF> scratchMetrics_;
    std::vector<QImage> freeImages_;
};

}  // namespace tolvek::overlay
