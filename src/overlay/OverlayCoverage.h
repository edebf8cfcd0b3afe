#pragma once
// Which tiles of a frame-sized overlay image hold any non-transparent pixel:
// the compositor blends only those and copies the rest of the picture. Tiles
// are kTileWidth × kTileHeight pixels from the top-left corner (the last
// column and row may be cut off by the frame's edge); both sizes are even, so
// a tile is whole 2 × 2 chroma blocks of a 4:2:0 picture.
//
// A covered tile whose pixels all hold one and the same value (the inside of
// a box or of a flat watermark) is marked uniform and its value kept, so the
// compositor blends it against that value without reading the image. Each
// tile also records which of its pairs of rows (one row of chroma) hold a
// pixel, so a tile with transparent rows is blended only where it shows.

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
    // Per tile, rows × columns.
    enum Tile : uint8_t { transparent = 0, mixed = 1, uniform = 2 };
    std::vector<uint8_t> covered;   // a Tile value; non-zero = the tile has a non-transparent pixel
    std::vector<uint32_t> colours;  // the pixel value of a uniform tile (ARGB32 premultiplied), else 0
    std::vector<uint8_t> rowPairs;  // bit i: rows 2i, 2i + 1 of the tile hold a non-transparent pixel
    static_assert(kTileHeight <= 16 && kTileHeight % 2 == 0);

    size_t index(int column, int row) const { return static_cast<size_t>(row) * columns + column; }
    bool isCovered(int column, int row) const { return covered[index(column, row)] != transparent; }
    bool isUniform(int column, int row) const { return covered[index(column, row)] == uniform; }
    uint32_t colour(int column, int row) const { return colours[index(column, row)]; }
    // Whether rows 2 × pair and 2 × pair + 1 of the tile hold a pixel.
    bool rowPairShows(int column, int row, int pair) const { return (rowPairs[index(column, row)] >> pair) & 1; }
    bool fits(int imageWidth, int imageHeight) const {
        const size_t tiles = static_cast<size_t>(columns) * static_cast<size_t>(rows);
        return width == imageWidth && height == imageHeight && covered.size() == tiles && colours.size() == tiles &&
               rowPairs.size() == tiles;
    }

    // Every tile marked covered (mixed), for an image of this size.
    void reset(int imageWidth, int imageHeight);
    // Rescans the tiles that meet `region` (or every tile) of an ARGB32
    // premultiplied image of this size.
    void rescan(const QImage& image, const QRegion& region);
    void rescanAll(const QImage& image);
};

}  // namespace tolvek
