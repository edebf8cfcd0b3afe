#pragma once
// The pixel operations of the overlay renderer: anti-aliased rounded
// rectangles computed as exact area coverage, source-over blending of solid
// colours and of premultiplied sprites, and the text shadow blur.
//
// Every operation is a fixed per-pixel formula in integer arithmetic, so a
// pixel's value never depends on which other pixels are drawn in the same
// call; that is what lets the frame cache repaint only a damaged part of a
// frame and still produce the pixels of a whole repaint. Images are
// QImage::Format_ARGB32_Premultiplied (bytes B, G, R, A in memory).
//
// Plain values and pure functions; any thread.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRectF>

#include <cstdint>
#include <memory>
#include <optional>

namespace tolvek::overlay {

// A premultiplied image placed relative to an anchor pixel: image pixel (0, 0)
// lands on anchor + offset.
struct Sprite {
    QImage image;
    QPoint offset;
};
using SpritePtr = std::shared_ptr<const Sprite>;

enum RoundedCorner : uint8_t {
    topLeftCorner = 1,
    topRightCorner = 2,
    bottomRightCorner = 4,
    bottomLeftCorner = 8,
    allCorners = 15,
};

// A rectangle with quarter-circle corners (only those named in `corners`); the
// radius is clamped to half the shorter side. Radius 0 is a plain rectangle.
struct RoundedRect {
    QRectF rect;
    double radius = 0;
    uint8_t corners = allCorners;

    // The pixels the shape can touch (empty for an empty rectangle).
    QRect bounds() const;
    // Coverage 0…255 of the pixels [x0, x1) of row y, written to out[0 … x1 − x0).
    void coverageRow(int y, int x0, int x1, uint8_t* out) const;
    // True when coverageRow would give 255 for every pixel [x0, x1) of row y.
    bool coversFully(int y, int x0, int x1) const;

    friend bool operator==(const RoundedRect&, const RoundedRect&) = default;
};

// The outline of a rounded rectangle, `lineWidth` wide and centred on its edge:
// the area between the shape grown and the shape shrunk by half the width.
struct RoundedRectRing {
    RoundedRect shape;
    double lineWidth = 1;

    QRect bounds() const;
    void coverageRow(int y, int x0, int x1, uint8_t* out) const;

    friend bool operator==(const RoundedRectRing&, const RoundedRectRing&) = default;
};

// A mask multiplied into what an item draws: a rounded rectangle and/or an
// anti-aliased rectangle; no mask when both are absent.
struct CoverageClip {
    std::optional<RoundedRect> shape;
    std::optional<QRectF> rect;

    bool isSet() const { return shape || rect; }
    // The pixels the clip lets through (everything when unset).
    QRect bounds(const QRect& everything) const;
    // True when the clip lets every pixel [x0, x1) of row y through unchanged.
    bool coversFully(int y, int x0, int x1) const;
    // Multiplies out[0 … x1 − x0) by the clip's coverage of row y.
    void applyRow(int y, int x0, int x1, uint8_t* out, uint8_t* scratch) const;

    friend bool operator==(const CoverageClip&, const CoverageClip&) = default;
};

// The premultiplied ARGB32 value of an unpremultiplied colour.
uint32_t premultipliedArgb(int red, int green, int blue, int alpha);

// dst = colour × coverage over dst, for `count` pixels.
void blendSolidRow(uint32_t* dst, const uint8_t* coverage, int count, uint32_t premultipliedColour);
// dst = src × (coverage × opacity) over dst; a null coverage counts as 255.
void blendSpriteRow(uint32_t* dst, const uint32_t* src, const uint8_t* coverage, int count, uint32_t opacity);

// The text shadow of a line: sum[i] += div255(shade[i] × alpha) (shade the
// blurred glyph mask, alpha the run colour's), then once all glyphs are in,
// dst[i]'s alpha += div255(min(255, sum[i]) × (255 − its alpha)), colour kept.
void accumulateShadowRow(uint16_t* sum, const uint8_t* shade, int count, uint32_t alpha);
void applyShadowRow(uint32_t* dst, const uint16_t* sum, int count);

// x × a / 255 for each byte of x, rounded.
uint32_t byteMultiply(uint32_t x, uint32_t a);

// The shadow blur: a Gaussian of standard deviation 1.5 px (the blur 3 of the
// overlay's text shadow) as integer weights; it reaches shadowBlurRadius pixels.
inline constexpr int shadowBlurRadius = 4;
// The blurred copy of an Alpha8 image, the same size (content within
// shadowBlurRadius of the edge is cut off: callers pad their masks).
QImage blurredAlpha(const QImage& alpha8);

}  // namespace tolvek::overlay
