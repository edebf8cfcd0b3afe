#pragma once
// A translucent widget's drawing kept as an image of its device size, so a
// repaint that only shows it again (the preview beneath took a new frame, a
// sibling moved) costs one blit instead of its painting. The widget names
// what it draws as a key; the drawing runs again only when the key, the
// size or the device pixel ratio changes.
//
// A widget whose drawing changes in places marks them (invalidate(area)):
// the next paint clears just those areas and draws anew clipped to them,
// and keeps the rest as it was.
//
// Most such drawings cover little of the widget (outlines, a label, a bar):
// the blit copies only the tiles of the image that hold a visible pixel,
// each run of such tiles cut to the pixels it holds, so showing it again
// costs what it covers, not the widget's area.
//
// Thread: main thread (with the widget).

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QRegion>

#include <functional>

class QPainter;
class QWidget;

namespace tolvek::views {

class PaintedLayer {
public:
    // Draws the kept image for `key` with `painter` (the widget's, at its
    // origin), first drawing it anew with `draw` when it shows something else.
    void paint(QPainter& painter, const QWidget& widget, const QByteArray& key,
               const std::function<void(QPainter&)>& draw);
    // The next paint draws anew.
    void invalidate() { key_.clear(); }
    // The next paint draws `area` (the widget's coordinates) anew and keeps
    // the rest of the image.
    void invalidate(const QRegion& area) { stale_ += area; }
    // Times the drawing ran.
    qint64 drawCount() const { return draws_; }
    // Device rows the last drawing looked at again for visible pixels (all
    // of them after a whole drawing; after an area's, the rows of tiles it
    // touches).
    qint64 examinedRows() const { return examined_; }
    // Device pixels the last paint copied.
    qint64 blittedPixels() const { return blitted_; }

private:
    void redraw(const QRegion& device, const std::function<void(QPainter&)>& draw);
    // Finds the covered tiles of the tile rows from `top` to `bottom` (device pixels).
    void findCoveredTiles(int top, int bottom);

    QImage image_;
    QByteArray key_;
    bool kept_ = false;
    QRegion stale_;  // the widget's coordinates
    // Per row of tiles, device pixels: runs of tiles holding a visible pixel,
    // each cut to the bounds of its visible pixels.
    QList<QList<QRect>> covered_;
    qint64 draws_ = 0;
    qint64 blitted_ = 0;
    qint64 examined_ = 0;
};

}  // namespace tolvek::views
