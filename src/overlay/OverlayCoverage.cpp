/*
 * Sorts the tiles of an overlay image into transparent, uniform and mixed by reading their pixels,
 * and notes which row pairs show. reset() sizes the per-tile arrays and marks every tile mixed
 * with all row pairs set, so a tile not yet scanned counts as covered rather than being missed.
 * rescan() then replaces the entries of the tiles a region meets with what scanTile() finds, and
 * rescanAll() runs the two in that order. Nothing here locks, so the caller must keep scans apart
 * from readers.
 */
#include "overlay/OverlayCoverage.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tolvek {

namespace {

#if defined(__x86_64__)
bool haveAvx2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

// Eight pixels at a time: whether any differs from `first` (*differs) and
// whether any is non-zero (*any); returns the pixels done.
__attribute__((target("avx2"))) size_t scanRowAvx2(const uchar* p, size_t pixels, uint32_t first, uint64_t* differs,
                                                   uint64_t* any) {
    const __m256i pattern = _mm256_set1_epi32(static_cast<int>(first));
    __m256i d = _mm256_setzero_si256(), a = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 8 <= pixels; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i * 4));
        d = _mm256_or_si256(d, _mm256_xor_si256(v, pattern));
        a = _mm256_or_si256(a, v);
    }
    *differs = !_mm256_testz_si256(d, d);
    *any = !_mm256_testz_si256(a, a);
    return i;
}
#endif

// What a tile holds: nothing, one repeated non-zero value, or anything else;
// and which of its row pairs hold a pixel.
OverlayCoverage::Tile scanTile(const QImage& image, int column, int row, uint32_t* colour, uint8_t* rowPairs) {
    const int x0 = column * OverlayCoverage::kTileWidth, y0 = row * OverlayCoverage::kTileHeight;
    const int x1 = std::min(image.width(), x0 + OverlayCoverage::kTileWidth);
    const int y1 = std::min(image.height(), y0 + OverlayCoverage::kTileHeight);
    const auto pixels = static_cast<size_t>(x1 - x0);
    uint32_t first;
    std::memcpy(&first, image.constScanLine(y0) + static_cast<size_t>(x0) * 4, 4);
    const uint64_t pair = (static_cast<uint64_t>(first) << 32) | first;
    uint64_t differs = 0;  // any bit where a pixel differs from the first
    *rowPairs = 0;
    for (int y = y0; y < y1; ++y) {
        const uchar* p = image.constScanLine(y) + static_cast<size_t>(x0) * 4;
        size_t i = 0;
        uint64_t any = 0;
#if defined(__x86_64__)
        if (haveAvx2()) {
            // scanRowAvx2() overwrites its outputs, so the row gets its own flag and differences
            // found in earlier rows survive in differs.
            uint64_t rowDiffers = 0;
            i = scanRowAvx2(p, pixels, first, &rowDiffers, &any);
            differs |= rowDiffers;
        }
#endif
        for (; i + 2 <= pixels; i += 2) {
            uint64_t word;
            std::memcpy(&word, p + i * 4, 8);
            differs |= word ^ pair;
            any |= word;
        }
        // One pixel is left when the tile is cut to an odd width: of 23 pixels AVX2 takes 16, the
        // pair loop 6 and this step the last.
        if (i < pixels) {
            uint32_t last;
            std::memcpy(&last, p + i * 4, 4);
            differs |= last ^ first;
            any |= last;
        }
        // Row 5 of a tile sets bit 2; 16 rows need bits 0 to 7, which just fill the byte.
        if (any) *rowPairs |= static_cast<uint8_t>(1u << ((y - y0) / 2));
    }
    *colour = 0;
    // This test comes first because a zero first pixel alone does not make the tile transparent.
    if (differs) return OverlayCoverage::mixed;
    if (first == 0) return OverlayCoverage::transparent;
    *colour = first;
    return OverlayCoverage::uniform;
}

}  // namespace

// Sizes round up: 1920 × 1080 gives 30 columns and 68 rows, the last of them only 8 pixels high.
void OverlayCoverage::reset(int imageWidth, int imageHeight) {
    width = std::max(0, imageWidth);
    height = std::max(0, imageHeight);
    columns = (width + kTileWidth - 1) / kTileWidth;
    rows = (height + kTileHeight - 1) / kTileHeight;
    covered.assign(static_cast<size_t>(columns) * static_cast<size_t>(rows), mixed);
    colours.assign(covered.size(), 0);
    rowPairs.assign(covered.size(), 0xFF);
}

void OverlayCoverage::rescan(const QImage& image, const QRegion& region) {
    if (image.width() != width || image.height() != height || image.format() != QImage::Format_ARGB32_Premultiplied) {
        reset(image.width(), image.height());
        return;
    }
    for (const QRect& rect : region) {
        const QRect area = rect & QRect(0, 0, width, height);
        if (area.isEmpty()) continue;
        // right() and bottom() are inclusive: x 60 to 67 meets columns 0 and 1. A tile is read
        // whole even if the region only touches it, since its class depends on all its pixels.
        for (int row = area.top() / kTileHeight; row <= area.bottom() / kTileHeight; ++row)
            for (int column = area.left() / kTileWidth; column <= area.right() / kTileWidth; ++column)
                covered[index(column, row)] =
                    scanTile(image, column, row, &colours[index(column, row)], &rowPairs[index(column, row)]);
    }
}

void OverlayCoverage::rescanAll(const QImage& image) {
    reset(image.width(), image.height());
    rescan(image, QRegion(0, 0, width, height));
}

}  // namespace tolvek
