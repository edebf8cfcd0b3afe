#pragma once
// Which tiles of a frame-sized overlay image hold any non-transparent pixel:
// the compositor blends only those and copies the rest of the picture. Tiles
// are kTileWidth × kTileHeight pixels from the top-left corner (the last
// column and row may be cut off by the frame's edge); both sizes are even, so
// a tile is whole 2 × 2 chroma blocks of a 4:2:0 picture.

#include <QImage>
#include <QRegion>

#include <cstdint>
#include <vector>

namespace tolvek {

struct OverlayCoverage {
    static constexpr int kTileWidth = 64;
    static constexpr int kTileHeight = 16;

    int width = 0;  // of the overlay image, pixels
    int height = 0;
    int columns = 0;
    int rows = 0;
    std::vector<uint8_t> covered;  // rows × columns, 1 = the tile has a non-transparent pixel

    bool isCovered(int column, int row) const { return covered[static_cast<size_t>(row) * columns + column] != 0; }
    bool fits(int imageWidth, int imageHeight) const {
        return width == imageWidth && height == imageHeight &&
               covered.size() == static_cast<size_t>(columns) * static_cast<size_t>(rows);
    }

    // Every tile marked covered, for an image of this size.
    void reset(int imageWidth, int imageHeight);
    // Rescans the tiles that meet `region` (or every tile) of an ARGB32
    // premultiplied image of this size.
    void rescan(const QImage& image, const QRegion& region);
    void rescanAll(const QImage& image);
};

}  // namespace tolvek
