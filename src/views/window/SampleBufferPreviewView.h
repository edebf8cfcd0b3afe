#pragma once
// The preview surface: shows the newest captured frame, scaled to fit its
// bounds with the aspect ratio kept (black bars around), black while it has
// none. Frames are enqueued as they come; the surface keeps only the newest
// (a shared reference, no copy) and draws it at the next paint, so a burst of
// frames between two paints costs one draw. It takes BGRA frames; a frame of
// another format puts the surface into the failed status (the frame is not
// shown) until it is flushed.
//
// Thread: main thread.

#include "media/VideoFrame.h"

#include <QWidget>

namespace tolvek::views {

class SampleBufferPreviewView : public QWidget {
public:
    enum class Status { unknown, rendering, failed };

    explicit SampleBufferPreviewView(QWidget* parent = nullptr);

    Status status() const { return status_; }
    // Drops the frame held and clears the failed status.
    void flush();
    void enqueueSampleBuffer(const media::VideoFrame& frame);

    // Frames enqueued, and frames drawn (one per paint that had a new one).
    qint64 enqueuedFrameCount() const { return enqueued_; }
    qint64 drawnFrameCount() const { return drawn_; }
    // Where a frame of the given size lands in bounds of the given size.
    static QRectF aspectFitRect(QSizeF frame, QSizeF bounds);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    media::VideoFrame frame_;
    Status status_ = Status::unknown;
    bool fresh_ = false;
    qint64 enqueued_ = 0;
    qint64 drawn_ = 0;
};

}  // namespace tolvek::views
