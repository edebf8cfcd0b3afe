/*
 * Turns rounded rectangles, rings and clips into anti-aliased 8-bit coverage one pixel row at a
 * time, and composites colours, sprites and shadows into rows of premultiplied 32-bit ARGB. A
 * shape writes its row of coverage, a clip multiplies that row down, and the blend functions then
 * use it to weight a colour or a sprite over the destination. Shadows take a separate path: an
 * alpha mask is blurred, its rows are summed in 16 bits, and the sum is finally laid under what
 * the destination already holds. The only state kept between calls is per thread (corner tables
 * and a scratch row) plus one processor check. The SIMD and scalar loops must round identically,
 * because a single row is often split between them.
 */
#include "overlay/OverlayRaster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tolvek::overlay {
namespace {

// Columns sampled per pixel along a curve. The height in each column is computed exactly, so only
// the horizontal direction is quantised, to sixteenths. The tabled and the direct corner code
// share this value so that both give a corner the same look.
constexpr int cornerSamples = 16;

// Length of the intersection of [a0, a1] and [b0, b1]. Disjoint intervals would give a negative
// length, which the outer max turns into 0.
double overlap(double a0, double a1, double b0, double b1) {
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

uint8_t toCoverage(double fraction) {
    // Written as a negated comparison so that NaN also ends up here as 0 instead of reaching
    // lround.
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return 255;
    return static_cast<uint8_t>(std::lround(fraction * 255.0));
}

// Rounds v / 255 to the nearest integer without a division, for products of two bytes (up to
// 65025). Example: 128 × 255 = 32640 becomes 32768, plus 128 is 32896, and the shift gives 128.
uint32_t div255(uint32_t v) { return (v + 128 + ((v + 128) >> 8)) >> 8; }

// The area of pixel (x, y) inside a rounded rectangle whose corners at this
// pixel are curved: the vertical extent of the shape integrated over
// cornerSamples columns of the pixel. For shapes too small for cornerTable.
double cornerPixelCoverage(int x, int y, double l, double t, double r, double b, double radius, uint8_t corners) {
    double sum = 0;
    for (int k = 0; k < cornerSamples; ++k) {
        // Samples sit in the middle of each sixteenth, so a pixel's first column is at x + 1/32
        // and no sample lies on the pixel's own edges.
        const double xs = x + (k + 0.5) / cornerSamples;
        if (xs < l || xs > r) continue;
        // Starts from the full height and lets each curved corner lower the top or raise the
        // bottom. A corner whose flag is clear leaves its side straight.
        double top = t;
        double bottom = b;
        if (xs < l + radius) {
            const double dx = l + radius - xs;
            // The max guards the square root against a tiny negative argument from rounding where
            // dx is about equal to the radius.
            const double dy = std::sqrt(std::max(0.0, radius * radius - dx * dx));
            if (corners & topLeftCorner) top = std::max(top, t + radius - dy);
            if (corners & bottomLeftCorner) bottom = std::min(bottom, b - radius + dy);
        }
        if (xs > r - radius) {
            const double dx = xs - (r - radius);
            const double dy = std::sqrt(std::max(0.0, radius * radius - dx * dx));
            if (corners & topRightCorner) top = std::max(top, t + radius - dy);
            if (corners & bottomRightCorner) bottom = std::min(bottom, b - radius + dy);
        }
        sum += overlap(y, y + 1.0, top, bottom);
    }
    return sum / cornerSamples;
}

// The coverage of one curved corner in its own coordinates: the corner's two
// straight edges lie fx and fy inside the pixel grid lines before them, and
// pixel (px, py) counts from those grid lines inwards. Every corner of a shape
// large enough that its corners do not reach each other's pixels is this
// table, mirrored; a table is a pure function of (fx, fy, radius), so keeping
// it changes no pixel.
struct CornerTable {
    int columns = 0;
    int rows = 0;
    std::vector<uint8_t> values;

    // Row-major and unchecked: the caller has to compare px and py with columns and rows first.
    uint8_t at(int px, int py) const { return values[static_cast<size_t>(py) * columns + px]; }
};

CornerTable makeCornerTable(double fx, double fy, double radius) {
    CornerTable table;
    // Enough pixels to reach the end of the curve from the grid line: fx = 0.25 with radius 4
    // needs ceil(4.25) = 5 columns.
    table.columns = static_cast<int>(std::ceil(fx + radius));
    table.rows = static_cast<int>(std::ceil(fy + radius));
    table.values.resize(static_cast<size_t>(table.columns) * table.rows);
    for (int py = 0; py < table.rows; ++py) {
        for (int px = 0; px < table.columns; ++px) {
            double sum = 0;
            for (int k = 0; k < cornerSamples; ++k) {
                const double xs = px + (k + 0.5) / cornerSamples;
                // Samples before the straight edge lie outside the shape and add nothing, which is
                // how a fractional fx softens the outer column.
                if (xs < fx) continue;
                double top = fy;
                if (xs < fx + radius) {
                    const double dx = fx + radius - xs;
                    top = fy + radius - std::sqrt(std::max(0.0, radius * radius - dx * dx));
                }
                // The shape is taken to continue past the bottom of this pixel, so the opposite
                // edge is ignored. That holds only for shapes that pass the `tabled` test in
                // coverageRow.
                sum += overlap(py, py + 1.0, top, py + 1.0);
            }
            table.values[static_cast<size_t>(py) * table.columns + px] = toCoverage(sum / cornerSamples);
        }
    }
    return table;
}

// Compared by exact value. The position enters only as the fraction left over from the pixel grid,
// so shapes at different whole-pixel positions share a table.
struct CornerKey {
    double fx = 0;
    double fy = 0;
    double radius = 0;
    friend bool operator==(const CornerKey&, const CornerKey&) = default;
};

struct CornerKeyHash {
    size_t operator()(const CornerKey& key) const {
        const std::hash<double> h;
        // The multipliers keep fx and fy from cancelling in the XOR when they are equal, as they
        // are for any shape whose edges are offset alike in both directions.
        return h(key.fx) ^ (h(key.fy) * 31) ^ (h(key.radius) * 1009);
    }
};

// Finds or builds the table for one corner geometry. The map is per thread, so no lock is needed.
// The shared pointer matters: coverageRow holds the left corner's table while it asks for the
// right one, and that second call may clear the map.
std::shared_ptr<const CornerTable> cornerTable(double fx, double fy, double radius) {
    constexpr size_t maximumTables = 512;
    thread_local std::unordered_map<CornerKey, std::shared_ptr<const CornerTable>, CornerKeyHash> tables;
    const CornerKey key{fx, fy, radius};
    auto found = tables.find(key);
    if (found != tables.end()) return found->second;
    // Shapes that move or resize by fractions keep producing new keys, so the map is emptied once
    // it reaches the limit. Tables still held by a caller survive.
    if (tables.size() >= maximumTables) tables.clear();
    auto table = std::make_shared<const CornerTable>(makeCornerTable(fx, fy, radius));
    tables.emplace(key, table);
    return table;
}

// The 9-tap kernel (sum 256) of a Gaussian with standard deviation 1.5.
constexpr std::array<uint32_t, 2 * shadowBlurRadius + 1> blurKernel{2, 9, 28, 55, 68, 55, 28, 9, 2};

}  // namespace

// Multiplies all four bytes of x by a / 255, two bytes at a time in 16-bit lanes. The largest lane
// value is 65025 + 254 + 128 = 65407, so nothing carries into a neighbouring channel. The rounding
// differs slightly from div255: 253 × 191 gives 189 here and 190 there. The SIMD blends copy this
// form, so the two must not be interchanged. Multiplying by 255 returns x unchanged.
uint32_t byteMultiply(uint32_t x, uint32_t a) {
    uint32_t t = (x & 0xff00ffu) * a;
    t = (t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8;
    t &= 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u);
    // The high bytes of these lanes already sit where alpha and green belong, so they are masked
    // in place rather than shifted down.
    x &= 0xff00ff00u;
    return x | t;
}

// Clamps its inputs and scales each colour channel by alpha, so no channel exceeds alpha. The
// blends depend on that to add bytes without overflow. Example: (255, 128, 0, 128) gives
// 0x80804000.
uint32_t premultipliedArgb(int red, int green, int blue, int alpha) {
    const auto a = static_cast<uint32_t>(std::clamp(alpha, 0, 255));
    const auto r = div255(static_cast<uint32_t>(std::clamp(red, 0, 255)) * a);
    const auto g = div255(static_cast<uint32_t>(std::clamp(green, 0, 255)) * a);
    const auto b = div255(static_cast<uint32_t>(std::clamp(blue, 0, 255)) * a);
    return (a << 24) | (r << 16) | (g << 8) | b;
}

QRect RoundedRect::bounds() const {
    // The negated tests also send NaN sizes to the empty rectangle.
    if (!(rect.width() > 0) || !(rect.height() > 0)) return {};
    const int x0 = static_cast<int>(std::floor(rect.left()));
    const int y0 = static_cast<int>(std::floor(rect.top()));
    const int x1 = static_cast<int>(std::ceil(rect.right()));
    const int y1 = static_cast<int>(std::ceil(rect.bottom()));
    // QRect built from two points includes both, hence the - 1. Edges at 2.3 and 5.0 give columns
    // 2 to 4.
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}

// Writes the coverage of pixels [x0, x1) of row y to out[0] onwards. The row is cleared first, so
// each early return leaves valid zeros. The straight middle is filled in one go, and only the edge
// columns are worked out singly, from a corner table, by sampling, or as a product of two
// overlaps.
void RoundedRect::coverageRow(int y, int x0, int x1, uint8_t* out) const {
    const int count = x1 - x0;
    if (count <= 0) return;
    std::memset(out, 0, static_cast<size_t>(count));
    const double l = rect.left();
    const double r = rect.right();
    const double t = rect.top();
    const double b = rect.bottom();
    if (!(r > l) || !(b > t)) return;
    const double cy = overlap(y, y + 1.0, t, b);
    if (cy <= 0) return;
    // A radius larger than half the shorter side is reduced to it, so an oversized radius gives a
    // pill and the curves never cross.
    const double rad = std::clamp(radius, 0.0, std::min(r - l, b - t) / 2);
    // A row belongs to a zone as soon as part of it touches the curve's height. In a low shape one
    // row can be in both zones.
    const bool inTopZone = rad > 0 && y < t + rad;
    const bool inBottomZone = rad > 0 && y + 1.0 > b - rad;
    const bool leftRound = (inTopZone && (corners & topLeftCorner)) || (inBottomZone && (corners & bottomLeftCorner));
    const bool rightRound =
        (inTopZone && (corners & topRightCorner)) || (inBottomZone && (corners & bottomRightCorner));

    const int first = std::max(x0, static_cast<int>(std::floor(l)));
    const int last = std::min(x1, static_cast<int>(std::ceil(r)));  // exclusive
    // Columns wholly inside the straight part of the row share one value.
    const double leftInner = leftRound ? l + rad : l;
    const double rightInner = rightRound ? r - rad : r;
    // Rounded inwards so that a partly covered column is never in the run: a straight left edge at
    // 2.3 starts it at 3. In a very narrow shape innerLast may fall below innerFirst, and then
    // every column goes through the loop below.
    const int innerFirst = std::max(first, static_cast<int>(std::ceil(leftInner)));
    const int innerLast = std::min(last, static_cast<int>(std::floor(rightInner)));
    if (innerLast > innerFirst) {
        std::memset(out + (innerFirst - x0), toCoverage(cy), static_cast<size_t>(innerLast - innerFirst));
    }
    // No edge columns remain, so the table lookups can be skipped.
    if (innerFirst == first && innerLast == last) return;

    // Corner tables serve shapes whose corner pixels lie apart.
    const double gridLeft = std::floor(l);
    const double gridTop = std::floor(t);
    const double gridRight = std::ceil(r);
    const double gridBottom = std::ceil(b);
    // The pixels touched by opposite curves must not overlap in either direction, since a table
    // knows only one corner. Other shapes fall back to cornerPixelCoverage.
    const bool tabled =
        rad > 0 && std::ceil(l + rad) <= std::floor(r - rad) && std::ceil(t + rad) <= std::floor(b - rad);
    const bool top = inTopZone;  // a row cannot be in both zones of a tabled shape
    // Bottom corners reuse the same tables upside down, with distances and rows counted from the
    // lower grid line. For b = 10.25 that line is 11, so fy = 0.75, row 10 is py 0 and row 9 is py
    // 1.
    const double fy = top ? t - gridTop : gridBottom - b;
    const int py = top ? y - static_cast<int>(gridTop) : static_cast<int>(gridBottom) - 1 - y;
    const std::shared_ptr<const CornerTable> leftTable =
        tabled && leftRound ? cornerTable(l - gridLeft, fy, rad) : nullptr;
    const std::shared_ptr<const CornerTable> rightTable =
        tabled && rightRound ? cornerTable(gridRight - r, fy, rad) : nullptr;

    for (int x = first; x < last; ++x) {
        if (x >= innerFirst && x < innerLast) {
            // Jumps over the run filled above; the loop's increment then lands on innerLast.
            x = innerLast - 1;
            continue;
        }
        const bool leftCurve = leftRound && x < l + rad;
        const bool rightCurve = rightRound && x + 1.0 > r - rad;
        uint8_t value = 0;
        if (leftCurve && leftTable) {
            const int px = x - static_cast<int>(gridLeft);
            value = px < leftTable->columns && py < leftTable->rows ? leftTable->at(px, py) : toCoverage(cy);
        } else if (rightCurve && rightTable) {
            // Mirrored: columns count leftwards from the grid line right of the shape.
            const int px = static_cast<int>(gridRight) - 1 - x;
            value = px < rightTable->columns && py < rightTable->rows ? rightTable->at(px, py) : toCoverage(cy);
        } else if (leftCurve || rightCurve) {
            value = toCoverage(cornerPixelCoverage(x, y, l, t, r, b, rad, corners));
        } else {
            // Away from a curve the covered area is a plain rectangle, so width times height is
            // exact: half a column in half a row gives 64.
            value = toCoverage(overlap(x, x + 1.0, l, r) * cy);
        }
        out[x - x0] = value;
    }
}

// A quick test with a cautious answer: true only if the pixels lie in the full-width band between
// the curves' heights or in the full-height band between their widths. Pixels near a corner get
// false even when they are covered or that corner is square, so false means only that the coverage
// has to be computed.
bool RoundedRect::coversFully(int y, int x0, int x1) const {
    const double l = rect.left();
    const double r = rect.right();
    const double t = rect.top();
    const double b = rect.bottom();
    if (!(r > l) || !(b > t)) return false;
    const double rad = std::clamp(radius, 0.0, std::min(r - l, b - t) / 2);
    const auto within = [](double v0, double v1, double lo, double hi) {
        return v0 >= std::ceil(lo) && v1 <= std::floor(hi);
    };
    if (within(y, y + 1.0, t + rad, b - rad) && within(x0, x1, l, r)) return true;
    return within(y, y + 1.0, t, b) && within(x0, x1, l + rad, r - rad);
}

// The line is centred on the shape's edge, so half its width lies outside. The radius is left
// alone because it does not affect bounds.
QRect RoundedRectRing::bounds() const {
    RoundedRect outer = shape;
    const double half = lineWidth / 2;
    outer.rect = shape.rect.adjusted(-half, -half, half, half);
    return outer.bounds();
}

// The ring is the coverage of the shape grown by half the line width minus that of the shape
// shrunk by as much. With edges at 10 and 20 and a width of 2, the outer shape spans 9 to 21 and
// the inner 11 to 19. When the line is wide enough to use up the inside, the inner row is all
// zeros and the ring is solid.
void RoundedRectRing::coverageRow(int y, int x0, int x1, uint8_t* out) const {
    const int count = x1 - x0;
    if (count <= 0) return;
    const double half = lineWidth / 2;
    RoundedRect outer = shape;
    outer.rect = shape.rect.adjusted(-half, -half, half, half);
    outer.radius = shape.radius + half;
    outer.coverageRow(y, x0, x1, out);
    RoundedRect inner = shape;
    inner.rect = shape.rect.adjusted(half, half, -half, -half);
    inner.radius = std::max(0.0, shape.radius - half);
    // Kept per thread to avoid an allocation for each row. Old contents do no harm, as the inner
    // coverageRow clears the part in use.
    thread_local std::vector<uint8_t> innerRow;
    innerRow.resize(static_cast<size_t>(count));
    inner.coverageRow(y, x0, x1, innerRow.data());
    // Sampling and rounding may leave the inner value above the outer one; a bare subtraction
    // would then wrap to nearly full coverage.
    for (int i = 0; i < count; ++i) out[i] = out[i] > innerRow[i] ? static_cast<uint8_t>(out[i] - innerRow[i]) : 0;
}

// Both parts of the clip are optional, and the clip is their intersection. With neither set,
// nothing is clipped and the answer is true.
bool CoverageClip::coversFully(int y, int x0, int x1) const {
    if (shape && !shape->coversFully(y, x0, x1)) return false;
    if (rect && !RoundedRect{*rect, 0, allCorners}.coversFully(y, x0, x1)) return false;
    return true;
}

QRect CoverageClip::bounds(const QRect& everything) const {
    QRect result = everything;
    if (shape) result &= shape->bounds();
    if (rect) result &= RoundedRect{*rect, 0, allCorners}.bounds();
    return result;
}

// Scales coverage already in `out` by the clip, so the shape's row has to be written first.
// `scratch` needs room for x1 - x0 bytes, is overwritten, and must not overlap `out`.
void CoverageClip::applyRow(int y, int x0, int x1, uint8_t* out, uint8_t* scratch) const {
    const int count = x1 - x0;
    const auto multiply = [&] {
        for (int i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(div255(uint32_t(out[i]) * scratch[i]));
    };
    if (shape) {
        shape->coverageRow(y, x0, x1, scratch);
        multiply();
    }
    if (rect) {
        RoundedRect{*rect, 0, allCorners}.coverageRow(y, x0, x1, scratch);
        multiply();
    }
}

namespace {

#if defined(__x86_64__)
// Compiles a single function with AVX2 whatever the build's baseline. Such a function may run only
// after haveAvx2() has returned true.
#define TOLVEK_AVX2 __attribute__((target("avx2")))

// The AVX2 forms of the two runs below, eight pixels at a time with the same
// 16-bit arithmetic (so the same bytes); they return how many pixels they did.
TOLVEK_AVX2 int blendConstantRunAvx2(uint32_t* dst, int count, uint32_t colour, uint32_t inverseAlpha) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i factor = _mm256_set1_epi16(static_cast<short>(inverseAlpha));
    const __m256i rounding = _mm256_set1_epi16(0x80);
    const __m256i addend = _mm256_set1_epi32(static_cast<int>(colour));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        // Bytes are widened to 16 bits, where a product of at most 65025 fits, so the low half is
        // the whole result. Unpacking and packing both work within 128-bit halves, so the pixels
        // come back in their original order.
        __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), factor);
        __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), factor);
        lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), rounding), 8);
        hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), rounding), 8);
        // The byte addition cannot overflow as long as both colours are premultiplied and the
        // factor is 255 minus the colour's alpha.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_add_epi8(_mm256_packus_epi16(lo, hi), addend));
    }
    return i;
}

TOLVEK_AVX2 int blendSpriteRunAvx2(uint32_t* dst, const uint32_t* src, int count) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i full = _mm256_set1_epi16(255);
    const __m256i rounding = _mm256_set1_epi16(0x80);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        if (_mm256_testz_si256(s, s)) continue;  // eight transparent pixels leave dst as it is
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        const __m256i sLo = _mm256_unpacklo_epi8(s, zero);
        const __m256i sHi = _mm256_unpackhi_epi8(s, zero);
        // Shuffle 0xff copies each pixel's fourth lane, its alpha, over all four, giving 255 -
        // alpha as the factor for every channel.
        const __m256i aLo = _mm256_sub_epi16(full, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sLo, 0xff), 0xff));
        const __m256i aHi = _mm256_sub_epi16(full, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sHi, 0xff), 0xff));
        __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), aLo);
        __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), aHi);
        lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), rounding), 8);
        hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), rounding), 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_add_epi8(_mm256_packus_epi16(lo, hi), s));
    }
    return i;
}

// (v + (v >> 8) + 0x80) >> 8 per 16-bit lane: byteMultiply's rounding.
TOLVEK_AVX2 inline __m256i roundedDiv(__m256i v) {
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 8)), _mm256_set1_epi16(0x80)),
                             8);
}

// blendSolidRow for eight pixels at a time: s = colour × coverage, then
// s + dst × (255 − s alpha); eight uncovered pixels are skipped.
TOLVEK_AVX2 int blendCoverageRunAvx2(uint32_t* dst, const uint8_t* coverage, int count, uint32_t colour) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i full = _mm256_set1_epi16(255);
    const __m256i c = _mm256_set1_epi32(static_cast<int>(colour));
    const __m256i cLo = _mm256_unpacklo_epi8(c, zero), cHi = _mm256_unpackhi_epi8(c, zero);
    const __m256i inverseFull = _mm256_set1_epi16(static_cast<short>(255 - (colour >> 24)));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        // Eight coverage bytes are read as one integer, so wholly empty and wholly full groups are
        // recognised with one comparison each; memcpy avoids any alignment requirement.
        uint64_t k8;
        std::memcpy(&k8, coverage + i, 8);
        if (k8 == 0) continue;
        if (k8 == ~uint64_t{0}) {
            // Fully covered (the inside of a box): the colour itself over dst.
            const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
            const __m256i lo = roundedDiv(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), inverseFull));
            const __m256i hi = roundedDiv(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), inverseFull));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_add_epi8(_mm256_packus_epi16(lo, hi), c));
            continue;
        }
        // Each pixel's coverage in all four of its bytes.
        const __m256i k = _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<int64_t>(k8))),
                                             _mm256_set1_epi32(0x01010101));
        const __m256i sLo = roundedDiv(_mm256_mullo_epi16(cLo, _mm256_unpacklo_epi8(k, zero)));
        const __m256i sHi = roundedDiv(_mm256_mullo_epi16(cHi, _mm256_unpackhi_epi8(k, zero)));
        const __m256i aLo = _mm256_sub_epi16(full, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sLo, 0xff), 0xff));
        const __m256i aHi = _mm256_sub_epi16(full, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sHi, 0xff), 0xff));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        const __m256i lo = roundedDiv(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), aLo));
        const __m256i hi = roundedDiv(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), aHi));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_add_epi8(_mm256_packus_epi16(lo, hi), _mm256_packus_epi16(sLo, sHi)));
    }
    return i;
}

// div255 per 16-bit lane.
TOLVEK_AVX2 inline __m256i div255x16(__m256i v) {
    const __m256i t = _mm256_add_epi16(v, _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

TOLVEK_AVX2 int accumulateShadowRowAvx2(uint16_t* sum, const uint8_t* shade, int count, uint32_t alpha) {
    // alpha must be within 0 to 255: the product is kept in 16 bits here, while the scalar tail
    // uses 32.
    const __m256i a = _mm256_set1_epi16(static_cast<short>(alpha));
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i s = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(shade + i)));
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum + i),
                            _mm256_add_epi16(v, div255x16(_mm256_mullo_epi16(s, a))));
    }
    return i;
}

TOLVEK_AVX2 int applyShadowRowAvx2(uint32_t* dst, const uint16_t* sum, int count) {
    const __m256i full = _mm256_set1_epi32(255);
    const __m256i rounding = _mm256_set1_epi32(128);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        // Widened to 32 bits and capped at 255 here, since overlapping shadows can sum to more
        // than full strength.
        const __m256i s = _mm256_min_epu32(
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + i))), full);
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        const __m256i a = _mm256_srli_epi32(d, 24);
        const __m256i t = _mm256_add_epi32(_mm256_mullo_epi32(s, _mm256_sub_epi32(full, a)), rounding);
        const __m256i added = _mm256_srli_epi32(_mm256_add_epi32(t, _mm256_srli_epi32(t, 8)), 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_add_epi32(d, _mm256_slli_epi32(added, 24)));
    }
    return i;
}

bool haveAvx2() {
    // The processor is asked once, on the first call; later calls read the stored answer.
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}
#undef TOLVEK_AVX2
#endif

// dst = colour + dst × inverseAlpha ÷ 255 (the byteMultiply rounding) over a
// run of pixels. The SIMD forms (AVX2 when the processor has it, else SSE2,
// which every x86-64 processor has) give the very bytes of the scalar formula.
void blendConstantRun(uint32_t* dst, int count, uint32_t colour, uint32_t inverseAlpha) {
    // `i` carries progress from one stage to the next. With AVX2, 15 pixels are done as 8, then 4
    // by SSE2, then 3 singly.
    int i = 0;
#if defined(__x86_64__)
    if (haveAvx2()) i = blendConstantRunAvx2(dst, count, colour, inverseAlpha);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i factor = _mm_set1_epi16(static_cast<short>(inverseAlpha));
    const __m128i rounding = _mm_set1_epi16(0x80);
    const __m128i addend = _mm_set1_epi32(static_cast<int>(colour));
    for (; i + 4 <= count; i += 4) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), factor);
        __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), factor);
        lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), rounding), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), rounding), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi8(_mm_packus_epi16(lo, hi), addend));
    }
#endif
    for (; i < count; ++i) dst[i] = colour + byteMultiply(dst[i], inverseAlpha);
}

// dst = src + dst × (255 − src alpha) ÷ 255 over a run (opacity 255, no coverage).
void blendSpriteRun(uint32_t* dst, const uint32_t* src, int count) {
    int i = 0;
#if defined(__x86_64__)
    if (haveAvx2()) i = blendSpriteRunAvx2(dst, src, count);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i rounding = _mm_set1_epi16(0x80);
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi32(s, zero));
        if (mask == 0xffff) continue;  // four transparent pixels leave dst as it is
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i sLo = _mm_unpacklo_epi8(s, zero);
        const __m128i sHi = _mm_unpackhi_epi8(s, zero);
        const __m128i aLo = _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(sLo, 0xff), 0xff));
        const __m128i aHi = _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(sHi, 0xff), 0xff));
        __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), aLo);
        __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), aHi);
        lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), rounding), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), rounding), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi8(_mm_packus_epi16(lo, hi), s));
    }
#endif
    for (; i < count; ++i) {
        const uint32_t v = src[i];
        if (v == 0) continue;
        const uint32_t a = v >> 24;
        // An opaque pixel replaces the destination outright, the same result as the blend with a
        // factor of 0.
        dst[i] = a == 255 ? v : v + byteMultiply(dst[i], 255 - a);
    }
}

}  // namespace

// Blends one premultiplied colour over a row, weighted by coverage. Zero coverage leaves the pixel
// untouched, and neighbouring full values are gathered into a run for blendConstantRun.
void blendSolidRow(uint32_t* dst, const uint8_t* coverage, int count, uint32_t colour) {
    const uint32_t inverseFull = 255 - (colour >> 24);
    int i = 0;
#if defined(__x86_64__)
    // Eight pixels at a time (full coverage gives the constant run's bytes:
    // the rounded division of x × 255 is x), the tail below.
    if (haveAvx2()) i = blendCoverageRunAvx2(dst, coverage, count, colour);
#endif
    while (i < count) {
        const uint32_t c = coverage[i];
        if (c == 255) {
            int end = i + 1;
            while (end < count && coverage[end] == 255) ++end;
            blendConstantRun(dst + i, end - i, colour, inverseFull);
            i = end;
            continue;
        }
        if (c != 0) {
            // Coverage scales alpha along with the colour, and the destination's share comes from
            // the scaled alpha. Opaque black at coverage 128 has alpha 128 and keeps 127/255 of
            // the destination, so an opaque destination stays at 255.
            const uint32_t s = byteMultiply(colour, c);
            dst[i] = s + byteMultiply(dst[i], 255 - (s >> 24));
        }
        ++i;
    }
}

// Adds one shadow's row, scaled by alpha, to a running sum. The sum is not capped until
// applyShadowRow; as each call adds at most 255, 257 full-strength layers still fit in 16 bits.
void accumulateShadowRow(uint16_t* sum, const uint8_t* shade, int count, uint32_t alpha) {
    int i = 0;
#if defined(__x86_64__)
    if (haveAvx2()) i = accumulateShadowRowAvx2(sum, shade, count, alpha);
#endif
    for (; i < count; ++i) sum[i] = static_cast<uint16_t>(sum[i] + div255(shade[i] * alpha));
}

// Puts the summed shadow beneath the existing pixels as premultiplied black. Black adds nothing to
// the colour channels, so only alpha changes, by the shadow's share of what is still transparent:
// alpha 128 under a shadow of 128 becomes 128 + 64 = 192. What is to cast its shadow onto empty
// pixels may therefore be drawn before this call.
void applyShadowRow(uint32_t* dst, const uint16_t* sum, int count) {
    int i = 0;
#if defined(__x86_64__)
    if (haveAvx2()) i = applyShadowRowAvx2(dst, sum, count);
#endif
    for (; i < count; ++i) {
        const uint32_t s = std::min<uint32_t>(255, sum[i]);
        const uint32_t a = dst[i] >> 24;
        dst[i] = (dst[i] & 0xffffffu) | ((a + div255(s * (255 - a))) << 24);
    }
}

// Blends premultiplied pixels over a row. `coverage` may be null, meaning full coverage, and
// `opacity` runs from 0 to 255. The two are merged into one factor, which scales the whole source
// pixel, alpha included, before the blend.
void blendSpriteRow(uint32_t* dst, const uint32_t* src, const uint8_t* coverage, int count, uint32_t opacity) {
    if (!coverage && opacity == 255) {
        blendSpriteRun(dst, src, count);
        return;
    }
    for (int i = 0; i < count; ++i) {
        uint32_t s = src[i];
        if (s == 0) continue;
        const uint32_t f = coverage ? div255(coverage[i] * opacity) : opacity;
        if (f == 0) continue;
        if (f != 255) s = byteMultiply(s, f);
        const uint32_t a = s >> 24;
        if (a == 255) {
            dst[i] = s;
        } else {
            dst[i] = s + byteMultiply(dst[i], 255 - a);
        }
    }
}

// Blurs a one-byte-per-pixel mask in two passes, rows then columns, which costs 9 + 9 taps per
// pixel instead of 81. Pixels within shadowBlurRadius of the border stay 0, so the mask needs that
// much empty margin on each side or its shadow is cut off. An image too small to have an interior
// comes back all zero.
QImage blurredAlpha(const QImage& alpha8) {
    const int w = alpha8.width();
    const int h = alpha8.height();
    QImage result(w, h, QImage::Format_Alpha8);
    // A zero-sized input or a failed allocation yields a null image, returned before any scan line
    // is touched.
    if (result.isNull()) return result;
    result.fill(0);
    std::vector<uint32_t> horizontal(static_cast<size_t>(w) * h);
    constexpr int r = shadowBlurRadius;
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = alpha8.constScanLine(y);
        uint32_t* out = horizontal.data() + static_cast<size_t>(y) * w;
        for (int x = r; x < w - r; ++x) {
            uint32_t sum = 0;
            for (int k = -r; k <= r; ++k) sum += blurKernel[k + r] * in[x + k];
            out[x] = sum;
        }
    }
    for (int y = r; y < h - r; ++y) {
        uint8_t* out = result.scanLine(y);
        for (int x = r; x < w - r; ++x) {
            uint32_t sum = 0;
            for (int k = -r; k <= r; ++k) sum += blurKernel[k + r] * horizontal[static_cast<size_t>(y + k) * w + x];
            // Each pass multiplies by the kernel's sum of 256, so one rounded shift by 16 undoes
            // both, and rounding happens just once. The largest sum, 255 × 65536, fits in 32 bits.
            // A lone 255 pixel leaves 68 × 68 × 255 / 65536, about 18, at its centre.
            out[x] = static_cast<uint8_t>(std::min<uint32_t>(255, (sum + 32768) >> 16));
        }
    }
    return result;
}

}  // namespace tolvek::overlay
