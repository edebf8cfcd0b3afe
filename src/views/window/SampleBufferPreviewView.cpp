#include "views/window/SampleBufferPreviewView.h"

#include <QPainter>

namespace tolvek::views {

SampleBufferPreviewView::SampleBufferPreviewView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SampleBufferPreviewView::flush() {
    frame_ = {};
    fresh_ = false;
    status_ = Status::unknown;
    update();
}

void SampleBufferPreviewView::enqueueSampleBuffer(const media::VideoFrame& frame) {
    if (status_ == Status::failed) return;
    if (frame.isNull() || frame.format() != media::PixelFormat::bgra) {
        status_ = Status::failed;
        return;
    }
    ++enqueued_;
    frame_ = frame;
    fresh_ = true;
    status_ = Status::rendering;
    update();
}

QRectF SampleBufferPreviewView::aspectFitRect(QSizeF frame, QSizeF bounds) {
    if (frame.isEmpty() || bounds.isEmpty()) return {};
    const QSizeF fitted = frame.scaled(bounds, Qt::KeepAspectRatio);
    return {QPointF((bounds.width() - fitted.width()) / 2, (bounds.height() - fitted.height()) / 2), fitted};
}

void SampleBufferPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (frame_.isNull()) return;
    // The image reads the frame's own bytes; the painter scales from them.
    const QImage image = frame_.asImage();
    const QRectF target = aspectFitRect(image.size(), size());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    if (fresh_) ++drawn_;
    fresh_ = false;
}

}  // namespace tolvek::views
