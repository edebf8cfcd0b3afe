#include "views/window/PaintedLayer.h"

#include <QPainter>
#include <QWidget>

#include <cmath>

namespace tolvek::views {

void PaintedLayer::paint(QPainter& painter, const QWidget& widget, const QByteArray& key,
                         const std::function<void(QPainter&)>& draw) {
    const double ratio = widget.devicePixelRatioF();
    const QSize device(static_cast<int>(std::ceil(widget.width() * ratio)),
                       static_cast<int>(std::ceil(widget.height() * ratio)));
    if (device.isEmpty()) return;
    if (!kept_ || key != key_ || image_.size() != device || image_.devicePixelRatio() != ratio) {
        if (image_.size() != device) image_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(ratio);
        image_.fill(Qt::transparent);
        QPainter layer(&image_);
        draw(layer);
        layer.end();
        key_ = key;
        kept_ = true;
        ++draws_;
    }
    painter.drawImage(QPointF(0, 0), image_);
}

}  // namespace tolvek::views
