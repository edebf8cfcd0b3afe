#include "views/window/SampleBufferPreviewView.h"

#include "media/PixelConversion.h"

#include <QPainter>
#include <QRegion>
#include <QScreen>

#include <cmath>

namespace tolvek::views {

SampleBufferPreviewView::SampleBufferPreviewView(QWidget* parent, Scheduler& scheduler)
    : QWidget(parent), scheduler_(scheduler) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SampleBufferPreviewView::flush() {
    frame_ = {};
    picture_ = {};
    fresh_ = false;
    status_ = Status::unknown;
    update();
}

void SampleBufferPreviewView::enqueueSampleBuffer(const media::VideoFrame& frame) {
    if (status_ == Status::failed) return;
    if (frame.isNull() || (frame.format() != media::PixelFormat::bgra && frame.format() != media::PixelFormat::nv12)) {
        status_ = Status::failed;
        return;
    }
    ++enqueued_;
    frame_ = frame;
    fresh_ = true;
    status_ = Status::rendering;
    requestPaint();
}

QRectF SampleBufferPreviewView::aspectFitRect(QSizeF frame, QSizeF bounds) {
    if (frame.isEmpty() || bounds.isEmpty()) return {};
    const QSizeF fitted = frame.scaled(bounds, Qt::KeepAspectRatio);
    return {QPointF((bounds.width() - fitted.width()) / 2, (bounds.height() - fitted.height()) / 2), fitted};
}

std::chrono::milliseconds SampleBufferPreviewView::refreshInterval() const {
    const QScreen* display = screen();
    const double rate = display ? display->refreshRate() : 0.0;
    const double hertz = std::isfinite(rate) && rate >= 1.0 ? rate : 60.0;
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(1000.0 / hertz)));
}

bool SampleBufferPreviewView::isOnScreen() const {
    const QWidget* top = window();
    return isVisible() && top && !top->isMinimized() && !(top->windowState() & Qt::WindowMinimized);
}

void SampleBufferPreviewView::requestPaint() {
    // Hidden or minimised: nothing now; showing the window again paints
    // (and scales) the newest frame.
    if (paintPending_ || deferredPaint_.isPending() || !isOnScreen()) return;
    const double interval = static_cast<double>(refreshInterval().count()) / 1000.0;
    const double since = scheduler_.monotonicSeconds() - lastPaintAt_;
    if (since >= interval) {
        paintPending_ = true;
        update();
        return;
    }
    deferredPaint_ = scheduler_.schedule(this, Scheduler::delayFromSeconds(interval - since), [this] {
        if (!isOnScreen()) return;
        paintPending_ = true;
        update();
    });
}

void SampleBufferPreviewView::paintEvent(QPaintEvent*) {
    paintPending_ = false;
    lastPaintAt_ = scheduler_.monotonicSeconds();
    QPainter painter(this);
    const double ratio = devicePixelRatioF();
    QRect target;  // device pixels
    if (!frame_.isNull()) {
        const QRectF fitted = aspectFitRect(QSizeF(frame_.width(), frame_.height()), QSizeF(size()) * ratio);
        target = QRect(qRound(fitted.x()), qRound(fitted.y()), qRound(fitted.width()), qRound(fitted.height()));
    }
    const QRect logicalTarget =
        target.isEmpty() ? QRect()
                         : QRect(QPoint(qRound(target.x() / ratio), qRound(target.y() / ratio)),
                                 QSize(qRound(target.width() / ratio), qRound(target.height() / ratio)));
    for (const QRect& bar : QRegion(rect()).subtracted(QRegion(logicalTarget))) painter.fillRect(bar, Qt::black);
    if (target.isEmpty()) return;
    const QPointF origin(target.x() / ratio, target.y() / ratio);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const bool planar = frame_.format() == media::PixelFormat::nv12;
    if (!planar && target.size() == QSize(frame_.width(), frame_.height())) {
        // Nothing to scale: the frame's own bytes, read in place (RGB32 is
        // their byte order with the alpha ignored: a copy, not a blend).
        QImage own(static_cast<const uchar*>(frame_.plane(0)), frame_.width(), frame_.height(), frame_.stride(0),
                   QImage::Format_RGB32);
        own.setDevicePixelRatio(ratio);
        if (fresh_) {
            ++scaled_;
            ++drawn_;
            fresh_ = false;
        }
        painter.drawImage(origin, own);
        return;
    }
    if (fresh_ || picture_.size() != target.size()) {
        if (picture_.size() != target.size()) picture_ = QImage(target.size(), QImage::Format_RGB32);
        picture_.setDevicePixelRatio(1.0);
        if (planar) {
            // Scaled in NV12 and turned into RGB at the display's size only.
            if (!media::scaleNv12ToBgra(frame_, picture_.bits(), static_cast<int>(picture_.bytesPerLine()),
                                        picture_.width(), picture_.height(), scaleScratch_)) {
                painter.fillRect(logicalTarget, Qt::black);
                return;
            }
        } else if (target.width() > frame_.width() && target.height() > frame_.height()) {
            // Up: Qt's bilinear filter keeps flat colours exact (libyuv's loses a level).
            QPainter scaler(&picture_);
            scaler.setRenderHint(QPainter::SmoothPixmapTransform);
            scaler.setCompositionMode(QPainter::CompositionMode_Source);
            scaler.drawImage(picture_.rect(), frame_.asImage());
        } else if (!media::scaleBgra(frame_.plane(0), frame_.stride(0), frame_.width(), frame_.height(),
                                     picture_.bits(), static_cast<int>(picture_.bytesPerLine()), picture_.width(),
                                     picture_.height())) {
            painter.fillRect(logicalTarget, Qt::black);
            return;
        }
        picture_.setDevicePixelRatio(ratio);
        ++scaled_;
        if (fresh_) ++drawn_;
        fresh_ = false;
    }
    painter.drawImage(origin, picture_);
}

}  // namespace tolvek::views
