#include "views/window/PaintedLayer.h"

#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tolvek::views {

namespace {
// The side of a tile in logical pixels: small enough that outlines and
// labels leave most of a widget out, large enough that the blits stay few.
constexpr int kTile = 32;

// The part of `run` (device pixels) that holds a visible pixel: a run of
// tiles crossed by a line or a label is copied as the line or the label.
QRect inkBounds(const QImage& image, const QRect& run) {
    int top = -1, bottom = -1, left = run.right() + 1, right = run.left() - 1;
    for (int y = run.top(); y <= run.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int first = run.left();
        while (first <= run.right() && line[first] == 0) ++first;
        if (first > run.right()) continue;
        int last = run.right();
        while (line[last] == 0) --last;
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}
}  // namespace

void PaintedLayer::paint(QPainter& painter, const QWidget& widget, const QByteArray& key,
                         const std::function<void(QPainter&)>& draw) {
    const double ratio = widget.devicePixelRatioF();
    const QSize device(static_cast<int>(std::ceil(widget.width() * ratio)),
                       static_cast<int>(std::ceil(widget.height() * ratio)));
    blitted_ = 0;
    if (device.isEmpty()) return;
    const bool wholeRatio = std::abs(ratio - std::round(ratio)) < 1e-9;
    if (!kept_ || key != key_ || image_.size() != device || image_.devicePixelRatio() != ratio ||
        (!stale_.isEmpty() && !wholeRatio)) {
        if (image_.size() != device) image_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(ratio);
        image_.fill(Qt::transparent);
        QPainter layer(&image_);
        draw(layer);
        layer.end();
        examined_ = 0;
        findCoveredTiles(0, device.height());
        key_ = key;
        kept_ = true;
        ++draws_;
    } else if (!stale_.isEmpty()) {
        const int scale = static_cast<int>(std::lround(ratio));
        QRegion area;
        for (const QRect& rect : stale_)
            area += QRect(rect.x() * scale, rect.y() * scale, rect.width() * scale, rect.height() * scale);
        area &= image_.rect();
        if (!area.isEmpty()) redraw(area, draw);
    }
    stale_ = QRegion();
    if (!wholeRatio) {
        // Tile edges would fall between logical pixels: the whole image.
        painter.drawImage(QPointF(0, 0), image_);
        blitted_ = qint64(device.width()) * device.height();
        return;
    }
    // A fully transparent pixel leaves what lies beneath as it is: the tiles
    // without a visible pixel are skipped.
    for (const QList<QRect>& row : covered_) {
        for (const QRect& run : row) {
            painter.drawImage(QPointF(run.x() / ratio, run.y() / ratio), image_, run);
            blitted_ += qint64(run.width()) * run.height();
        }
    }
}

void PaintedLayer::redraw(const QRegion& device, const std::function<void(QPainter&)>& draw) {
    // The engine's system clip holds the drawing to the stale area without
    // a clip the drawing could see (or reset); it stays with the image, so
    // it goes again before the image is painted on for anything else.
    QPaintEngine* engine = image_.paintEngine();
    engine->setSystemClip(device);
    QPainter layer(&image_);
    layer.setCompositionMode(QPainter::CompositionMode_Source);
    layer.fillRect(QRectF(device.boundingRect().topLeft() / image_.devicePixelRatio(),
                          QSizeF(device.boundingRect().size()) / image_.devicePixelRatio()),
                   Qt::transparent);
    layer.setCompositionMode(QPainter::CompositionMode_SourceOver);
    draw(layer);
    layer.end();
    engine->setSystemClip(QRegion());
    // Only the rows of tiles the area touches are looked at again (the
    // region's rects come in bands from the top).
    const int tile = kTile * std::max(1, static_cast<int>(std::lround(image_.devicePixelRatio())));
    int next = 0;
    examined_ = 0;
    for (const QRect& rect : device) {
        const int from = std::max(rect.top(), next);
        if (from > rect.bottom()) continue;
        findCoveredTiles(from, rect.bottom() + 1);
        next = (rect.bottom() / tile + 1) * tile;
    }
    ++draws_;
}

void PaintedLayer::findCoveredTiles(int from, int to) {
    const int tile = kTile * std::max(1, static_cast<int>(std::lround(image_.devicePixelRatio())));
    const int width = image_.width(), height = image_.height();
    covered_.resize((height + tile - 1) / tile);
    for (int index = from / tile; index < covered_.size() && index * tile < to; ++index) {
        QList<QRect>& runs = covered_[index];
        runs.clear();
        const int top = index * tile;
        const int rows = std::min(tile, height - top);
        examined_ += rows;
        int runStart = -1;
        for (int left = 0; left < width; left += tile) {
            const int columns = std::min(tile, width - left);
            bool visible = false;
            for (int y = top; y < top + rows && !visible; ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(image_.constScanLine(y)) + left;
                visible = std::any_of(line, line + columns, [](QRgb pixel) { return pixel != 0; });
            }
            if (visible && runStart < 0) runStart = left;
            if (!visible && runStart >= 0) {
                runs.append(inkBounds(image_, QRect(runStart, top, left - runStart, rows)));
                runStart = -1;
            }
        }
        if (runStart >= 0) runs.append(inkBounds(image_, QRect(runStart, top, width - runStart, rows)));
    }
}

}  // namespace tolvek::views
