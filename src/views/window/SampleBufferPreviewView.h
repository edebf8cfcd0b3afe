#pragma once
// The preview surface: shows the newest captured frame, scaled to fit its
// bounds with the aspect ratio kept (black bars around), black while it has
// none. It takes BGRA and NV12 frames (an NV12 frame is scaled in NV12 and
// turned into RGB at the display's size only); a frame of another format
// puts the surface into the failed status (the frame is not shown) until it
// is flushed.
//
// It costs what the display needs, not what the camera delivers: a frame
// enqueued is only held (a shared reference, no copy); at the next paint the
// newest one is scaled once to the surface's size in device pixels and
// drawn 1:1, without a smooth transform. Paints come at most at the
// display's refresh rate (frames between two paints cost nothing), and none
// while the window is hidden or minimised (the newest frame is shown when it
// comes back). The size it draws an NV12 frame at is published to the
// frames' producer (setDisplaySize), which hands on each frame with its
// picture scaled to it (VideoFrame::displayPicture): then only the
// conversion into RGB is left here.
//
// Thread: main thread.

#include "media/DisplayPicture.h"
#include "media/PixelConversion.h"
#include "media/VideoFrame.h"
#include "platform/Scheduler.h"

#include <QImage>
#include <QWidget>

#include <vector>

namespace tolvek::views {

class SampleBufferPreviewView : public QWidget {
public:
    enum class Status { unknown, rendering, failed };

    explicit SampleBufferPreviewView(QWidget* parent = nullptr, Scheduler& scheduler = Scheduler::system());

    Status status() const { return status_; }
    // Drops the frame held and clears the failed status.
    void flush();
    void enqueueSampleBuffer(const media::VideoFrame& frame);
    // Where the size an NV12 frame is drawn at goes (0 × 0 while the surface
    // is hidden or draws the frame at its own size).
    void setDisplaySize(std::shared_ptr<media::PreviewDisplaySize> size) { displaySize_ = std::move(size); }

    // Frames enqueued; frames drawn (one per paint that had a new one); and
    // frames scaled for the display (a new frame, or a new size).
    qint64 enqueuedFrameCount() const { return enqueued_; }
    qint64 drawnFrameCount() const { return drawn_; }
    qint64 scaledFrameCount() const { return scaled_; }
    // Of those, frames whose picture came scaled with the frame.
    qint64 prescaledFrameCount() const { return prescaled_; }
    // Where a frame of the given size lands in bounds of the given size.
    static QRectF aspectFitRect(QSizeF frame, QSizeF bounds);
    // The shortest time between two paints: one refresh of the display the
    // surface is on (60 Hz when the display tells none).
    std::chrono::milliseconds refreshInterval() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isOnScreen() const;
    void paintPlanar(QPainter& painter, const QRect& target, const QRect& logicalTarget);
    void requestPaint();

    Scheduler& scheduler_;
    media::VideoFrame frame_;
    QImage picture_;  // frame_ scaled to the surface's device size, drawn 1:1 (none when a BGRA frame's size agrees
                      // or an NV12 frame is written into the device)
    media::Nv12Scaled scaledPicture_;  // an NV12 frame scaled to the surface's device size
    Status status_ = Status::unknown;
    bool fresh_ = false;         // frame_ is not yet in picture_
    bool paintPending_ = false;  // an update() was asked for and has not painted yet
    ScheduledTask deferredPaint_;
    double lastPaintAt_ = -1e9;  // monotonic seconds
    qint64 enqueued_ = 0;
    qint64 drawn_ = 0;
    qint64 scaled_ = 0;
    qint64 prescaled_ = 0;
    std::shared_ptr<media::PreviewDisplaySize> displaySize_;
};

}  // namespace tolvek::views
