#include "overlay/OverlayCoverage.h"

#include <algorithm>
#include <cstring>

namespace tolvek {

namespace {

bool tileHasPixels(const QImage& image, int column, int row) {
    const int x0 = column * OverlayCoverage::kTileWidth, y0 = row * OverlayCoverage::kTileHeight;
    const int x1 = std::min(image.width(), x0 + OverlayCoverage::kTileWidth);
    const int y1 = std::min(image.height(), y0 + OverlayCoverage::kTileHeight);
    const auto bytes = static_cast<size_t>(x1 - x0) * 4;
    for (int y = y0; y < y1; ++y) {
        const uchar* p = image.constScanLine(y) + static_cast<size_t>(x0) * 4;
        size_t i = 0;
        uint64_t any = 0;
        for (; i + 8 <= bytes; i += 8) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            any |= word;
        }
        for (; i < bytes; ++i) any |= p[i];
        if (any) return true;
    }
    return false;
}

}  // namespace

void OverlayCoverage::reset(int imageWidth, int imageHeight) {
    width = std::max(0, imageWidth);
    height = std::max(0, imageHeight);
    columns = (width + kTileWidth - 1) / kTileWidth;
    rows = (height + kTileHeight - 1) / kTileHeight;
    covered.assign(static_cast<size_t>(columns) * static_cast<size_t>(rows), 1);
}

void OverlayCoverage::rescan(const QImage& image, const QRegion& region) {
    if (image.width() != width || image.height() != height || image.format() != QImage::Format_ARGB32_Premultiplied) {
        reset(image.width(), image.height());
        return;
    }
    for (const QRect& rect : region) {
        const QRect area = rect & QRect(0, 0, width, height);
        if (area.isEmpty()) continue;
        for (int row = area.top() / kTileHeight; row <= area.bottom() / kTileHeight; ++row)
            for (int column = area.left() / kTileWidth; column <= area.right() / kTileWidth; ++column)
                covered[static_cast<size_t>(row) * columns + column] = tileHasPixels(image, column, row) ? 1 : 0;
    }
}

void OverlayCoverage::rescanAll(const QImage& image) {
    reset(image.width(), image.height());
    rescan(image, QRegion(0, 0, width, height));
}

}  // namespace tolvek
