/*
 * Holds the newest frame and turns it into pixels when the widget paints. enqueueSampleBuffer
 * stores a frame and requestPaint decides whether to update now, later or not at all; paintEvent
 * then works out the target in device pixels, fills the bars and draws. A BGRA frame is read in
 * place or scaled into picture_, while an NV12 frame goes through paintPlanar. fresh_ links the
 * two halves: enqueueing sets it, and a paint that has drawn the frame clears it, so repaints of
 * the same frame leave drawn_ as it is.
 */
#include "views/window/SampleBufferPreviewView.h"

#include "media/PixelConversion.h"

#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QScreen>

#include <cmath>

namespace tolvek::views {

SampleBufferPreviewView::SampleBufferPreviewView(QWidget* parent, Scheduler& scheduler)
    : QWidget(parent), scheduler_(scheduler) {
    // Qt does not erase the widget before a paint, so paintEvent has to cover the whole rect
    // itself: black bars plus picture, or black alone.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Calls update() directly, past the pacing in requestPaint, so the black surface does not wait for
// an interval. scaledPicture_ may stay as it is: the next frame sets fresh_, which makes
// paintPlanar scale again.
void SampleBufferPreviewView::flush() {
    frame_ = {};
    picture_ = {};
    fresh_ = false;
    status_ = Status::unknown;
    update();
}

void SampleBufferPreviewView::enqueueSampleBuffer(const media::VideoFrame& frame) {
    // The failed status sticks: even good frames are dropped, uncounted, until flush(). A rejected
    // frame leaves frame_ untouched, so a repaint still shows the one held before.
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

// Works in whatever unit both sizes share; paintEvent passes device pixels. A 1920 × 1080 frame in
// 800 × 600 becomes 800 × 450 at (0, 75). An empty size gives an empty rect, which paintEvent
// shows as plain black.
QRectF SampleBufferPreviewView::aspectFitRect(QSizeF frame, QSizeF bounds) {
    if (frame.isEmpty() || bounds.isEmpty()) return {};
    const QSizeF fitted = frame.scaled(bounds, Qt::KeepAspectRatio);
    return {QPointF((bounds.width() - fitted.width()) / 2, (bounds.height() - fitted.height()) / 2), fitted};
}

std::chrono::milliseconds SampleBufferPreviewView::refreshInterval() const {
    const QScreen* display = screen();
    const double rate = display ? display->refreshRate() : 0.0;
    // A rate that is not finite or lies below 1 counts as 60 Hz. The result is rounded to whole
    // milliseconds, 17 for 60 Hz and 7 for 144 Hz, and kept at 1 or more so that very high rates
    // do not round to 0.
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
    if (!isOnScreen()) {
        // Withdraws the size asked of the producer; the next NV12 paint publishes it again.
        if (displaySize_) displaySize_->set(0, 0);
        return;
    }
    // One paint on its way is enough: it reads frame_ when it runs, so a frame enqueued meanwhile
    // is the one it shows.
    if (paintPending_ || deferredPaint_.isPending()) return;
    const double interval = static_cast<double>(refreshInterval().count()) / 1000.0;
    const double since = scheduler_.monotonicSeconds() - lastPaintAt_;
    if (since >= interval) {
        paintPending_ = true;
        update();
        return;
    }
    // Waits for the rest of the interval: 5 ms after the last paint, with an interval of 17 ms,
    // the delay is 12 ms. The window may be hidden by then, so visibility is checked again.
    deferredPaint_ = scheduler_.schedule(this, Scheduler::delayFromSeconds(interval - since), [this] {
        if (!isOnScreen()) return;
        paintPending_ = true;
        update();
    });
}

void SampleBufferPreviewView::paintEvent(QPaintEvent*) {
    // Paints Qt asks for itself, such as after a resize, come through here too and also restart
    // the interval.
    paintPending_ = false;
    lastPaintAt_ = scheduler_.monotonicSeconds();
    QPainter painter(this);
    const double ratio = devicePixelRatioF();
    QRect target;  // device pixels
    if (!frame_.isNull()) {
        const QRectF fitted = aspectFitRect(QSizeF(frame_.width(), frame_.height()), QSizeF(size()) * ratio);
        // Rounded to whole device pixels, so that the picture made at this size can be drawn 1:1.
        target = QRect(qRound(fitted.x()), qRound(fitted.y()), qRound(fitted.width()), qRound(fitted.height()));
    }
    const QRect logicalTarget =
        target.isEmpty() ? QRect()
                         : QRect(QPoint(qRound(target.x() / ratio), qRound(target.y() / ratio)),
                                 QSize(qRound(target.width() / ratio), qRound(target.height() / ratio)));
    // Fills just what the picture leaves free; with an empty target nothing is subtracted and the
    // whole widget turns black.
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
        // With the ratio set, one image pixel covers one device pixel; otherwise the image would
        // be drawn enlarged by the ratio.
        own.setDevicePixelRatio(ratio);
        if (fresh_) {
            ++scaled_;
            ++drawn_;
            fresh_ = false;
        }
        painter.drawImage(origin, own);
        return;
    }
    if (planar) {
        paintPlanar(painter, target, logicalTarget);
        return;
    }
    if (fresh_ || picture_.size() != target.size()) {
        if (picture_.size() != target.size()) picture_ = QImage(target.size(), QImage::Format_RGB32);
        // A painter on an image with a ratio of 2 would work in logical units and draw at twice
        // the size. The ratio is therefore 1 while scaling and set back before the picture is
        // shown.
        picture_.setDevicePixelRatio(1.0);
        if (target.width() > frame_.width() && target.height() > frame_.height()) {
            // Up: Qt's bilinear filter keeps flat colours exact (libyuv's loses a level).
            QPainter scaler(&picture_);
            scaler.setRenderHint(QPainter::SmoothPixmapTransform);
            scaler.setCompositionMode(QPainter::CompositionMode_Source);
            scaler.drawImage(picture_.rect(), frame_.asImage());
        } else if (!media::scaleBgra(frame_.plane(0), frame_.stride(0), frame_.width(), frame_.height(),
                                     picture_.bits(), static_cast<int>(picture_.bytesPerLine()), picture_.width(),
                                     picture_.height())) {
            // Returns with fresh_ still set for a new frame, so the next paint tries it again.
            painter.fillRect(logicalTarget, Qt::black);
            return;
        }
        picture_.setDevicePixelRatio(ratio);
        ++scaled_;
        // Scaling the same frame to a new size counts in scaled_ but not in drawn_.
        if (fresh_) ++drawn_;
        fresh_ = false;
    }
    painter.drawImage(origin, picture_);
}

void SampleBufferPreviewView::paintPlanar(QPainter& painter, const QRect& target, const QRect& logicalTarget) {
    // Scaled in NV12 once per frame (or size), unless it has the size
    // already; turned into RGB at the display's size, only where this paint
    // may draw.
    const bool ownSize = target.size() == QSize(frame_.width(), frame_.height());
    if (displaySize_) displaySize_->set(ownSize ? 0 : target.width(), ownSize ? 0 : target.height());
    const std::shared_ptr<const media::Nv12Scaled>& given = frame_.displayPicture;
    // The producer's picture is used only at exactly this size. After a resize, a frame may still
    // carry the earlier size and is then scaled here.
    const bool prescaled = !ownSize && given && given->width == target.width() && given->height == target.height();
    if (ownSize) {
        if (fresh_) {
            ++scaled_;
            ++drawn_;
            fresh_ = false;
        }
        // A size of 0 × 0 marks the scaled copy as none. Without it, a return to an earlier size
        // could match that copy and show an older frame.
        scaledPicture_.width = scaledPicture_.height = 0;
    } else if (prescaled) {
        if (fresh_) {
            ++scaled_;
            ++prescaled_;
            ++drawn_;
            fresh_ = false;
        }
        scaledPicture_.width = scaledPicture_.height = 0;
    } else if (fresh_ || scaledPicture_.width != target.width() || scaledPicture_.height != target.height()) {
        if (!media::scaleNv12(frame_, target.width(), target.height(), scaledPicture_)) {
            // The zero size keeps a failed result from being taken for a finished picture at the
            // next paint.
            scaledPicture_.width = scaledPicture_.height = 0;
            painter.fillRect(logicalTarget, Qt::black);
            return;
        }
        ++scaled_;
        if (fresh_) ++drawn_;
        fresh_ = false;
    }
    const media::Nv12Planes planes = ownSize     ? media::nv12Planes(frame_)
                                     : prescaled ? given->planes()
                                                 : scaledPicture_.planes();
    // Where the painter's device is an RGB image at whole pixels (the
    // window's backing store) that holds the whole surface, the pixels are
    // written into it in place: no picture of the display's size, no copy.
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    const QTransform toDevice = painter.deviceTransform();
    const double ratio = devicePixelRatioF();
    const QPointF offset = toDevice.map(QPointF(0, 0));
    // Writing in place needs a 1:1 mapping: no rotation or shear, a scale equal to the ratio, and
    // an offset of whole pixels. Anything else goes through the picture below.
    if (device && device->devType() == QInternal::Image && toDevice.type() <= QTransform::TxScale &&
        std::abs(toDevice.m11() - ratio) < 1e-6 && std::abs(toDevice.m22() - ratio) < 1e-6 &&
        offset == QPointF(std::round(offset.x()), std::round(offset.y()))) {
        auto* image = static_cast<QImage*>(device);
        const QImage::Format format = image->format();
        // The target is relative to this widget; adding its offset in the device gives the place
        // in the image. A target at (0, 75) in a widget at (20, 40) lands at (20, 115).
        const QRect placed(target.topLeft() + QPoint(qRound(offset.x()), qRound(offset.y())), target.size());
        if ((format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
             format == QImage::Format_ARGB32_Premultiplied) &&
            image->rect().contains(placed)) {
            // The system clip is where this paint may draw, in the device's
            // pixels (empty: anywhere).
            QRegion allowed = engine->systemClip();
            if (allowed.isEmpty()) allowed = QRegion(image->rect());
            allowed &= placed;
            // The painter's clip is in logical coordinates, so it is mapped to device pixels
            // before it is intersected.
            if (painter.hasClipping()) allowed &= toDevice.map(painter.clipRegion());
            // Address of the picture's top left pixel, at 4 bytes per pixel. The parts below are
            // given relative to it: with placed at x = 20, a part at x = 120 starts at picture
            // column 100.
            uchar* origin = image->bits() + static_cast<ptrdiff_t>(placed.y()) * image->bytesPerLine() +
                            static_cast<ptrdiff_t>(placed.x()) * 4;
            for (const QRect& part : allowed)
                media::nv12RectToBgra(planes, origin, static_cast<int>(image->bytesPerLine()), part.x() - placed.x(),
                                      part.y() - placed.y(), part.width(), part.height());
            // The pixels are already in the device, so a picture left from another path would only
            // hold memory.
            picture_ = {};
            return;
        }
    }
    // Another device (a pixmap being grabbed, a printer): through a picture.
    if (picture_.size() != target.size()) picture_ = QImage(target.size(), QImage::Format_RGB32);
    picture_.setDevicePixelRatio(1.0);
    // Converted at each paint that gets here, fresh frame or not: between paints only the scaled
    // NV12 planes are kept.
    media::nv12RectToBgra(planes, picture_.bits(), static_cast<int>(picture_.bytesPerLine()), 0, 0, target.width(),
                          target.height());
    picture_.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(target.x() / ratio, target.y() / ratio), picture_);
}

}  // namespace tolvek::views
