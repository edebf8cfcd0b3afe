#include "views/window/PaintedLayer.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tolvek::views {

namespace {
// The side of a tile in logical pixels: small enough that outlines and
// labels leave most of a widget out, large enough that the blits stay few.
constexpr int kTile = 32;
}  // namespace

void PaintedLayer::paint(QPainter& painter, const QWidget& widget, const QByteArray& key,
                         const std::function<void(QPainter&)>& draw) {
    const double ratio = widget.devicePixelRatioF();
    const QSize device(static_cast<int>(std::ceil(widget.width() * ratio)),
                       static_cast<int>(std::ceil(widget.height() * ratio)));
    blitted_ = 0;
    if (device.isEmpty()) return;
    if (!kept_ || key != key_ || image_.size() != device || image_.devicePixelRatio() != ratio) {
        if (image_.size() != device) image_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(ratio);
        image_.fill(Qt::transparent);
        QPainter layer(&image_);
        draw(layer);
        layer.end();
        findCoveredTiles();
        key_ = key;
        kept_ = true;
        ++draws_;
    }
    const bool wholeRatio = std::abs(ratio - std::round(ratio)) < 1e-9;
    if (!wholeRatio) {
        // Tile edges would fall between logical pixels: the whole image.
        painter.drawImage(QPointF(0, 0), image_);
        blitted_ = qint64(device.width()) * device.height();
        return;
    }
    // A fully transparent pixel leaves what lies beneath as it is: the tiles
    // without a visible pixel are skipped.
    for (const QRect& run : covered_) {
        painter.drawImage(QPointF(run.x() / ratio, run.y() / ratio), image_, run);
        blitted_ += qint64(run.width()) * run.height();
    }
}

void PaintedLayer::findCoveredTiles() {
    covered_.clear();
    const int tile = kTile * std::max(1, static_cast<int>(std::lround(image_.devicePixelRatio())));
    const int width = image_.width(), height = image_.height();
    for (int top = 0; top < height; top += tile) {
        const int rows = std::min(tile, height - top);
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
                covered_.append(QRect(runStart, top, left - runStart, rows));
                runStart = -1;
            }
        }
        if (runStart >= 0) covered_.append(QRect(runStart, top, width - runStart, rows));
    }
}

}  // namespace tolvek::views
