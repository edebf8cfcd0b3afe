#pragma once
// The capture session as the window sees it: ready, prewarmed, its
// synchronisation clock while it runs, the preview's size and whether a
// network source feeds the preview; and the session's notifications
// (running, stopped, interrupted, a runtime error) and the capture stop.
//
// Setters store, then notify on a change.
// Thread: main thread only.

#include <QObject>
#include <QSizeF>

namespace tolvek {
class Clock;
class Scheduler;
namespace capture {
class CaptureCoordinating;
}
}  // namespace tolvek

namespace tolvek::viewmodel {

class AudioMetering;
class RecordingControl;
class SnapshotTicker;

class CaptureSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSessionReady READ isSessionReady NOTIFY isSessionReadyChanged)
    Q_PROPERTY(bool isPrewarmed READ isPrewarmed NOTIFY isPrewarmedChanged)
    Q_PROPERTY(QSizeF previewSize READ previewSize WRITE setPreviewSize NOTIFY previewSizeChanged)
    Q_PROPERTY(bool isVirtualPreviewActive READ isVirtualPreviewActive NOTIFY isVirtualPreviewActiveChanged)

public:
    CaptureSession(capture::CaptureCoordinating& coordinator, Scheduler& scheduler, SnapshotTicker& ticker,
                   RecordingControl& recording, AudioMetering& metering);

    // The capture side's report that the session is ready, with its clock.
    void sessionBecameReady(const Clock* clock);
    void setIsPrewarmed(bool value);
    // The session's own notifications, glued by the app shell.
    void sessionDidStartRunning();
    void sessionDidStopRunning();
    // Without a camera the recording cannot go on: it is finished.
    void sessionWasInterrupted();
    void sessionInterruptionEnded();
    // A runtime error; a media-services reset sets the session up again.
    void sessionRuntimeError(bool mediaServicesWereReset);
    // Ends the display link, the metering and the session.
    void stopCapture();

    bool isSessionReady() const { return isSessionReady_; }
    bool isPrewarmed() const { return isPrewarmed_; }
    // The clock the session runs on; none while it does not run.
    const Clock* synchronizationClock() const { return synchronizationClock_; }
    QSizeF previewSize() const { return previewSize_; }
    void setPreviewSize(const QSizeF& value);
    bool isVirtualPreviewActive() const { return isVirtualPreviewActive_; }
    void setIsVirtualPreviewActive(bool value);

signals:
    void isSessionReadyChanged();
    void isPrewarmedChanged();
    void previewSizeChanged();
    void isVirtualPreviewActiveChanged();

private:
    capture::CaptureCoordinating& coordinator_;
    Scheduler& scheduler_;
    SnapshotTicker& ticker_;
    RecordingControl& recording_;
    AudioMetering& metering_;
    bool isSessionReady_ = false;
    bool isPrewarmed_ = false;
    const Clock* synchronizationClock_ = nullptr;
    QSizeF previewSize_;
    bool isVirtualPreviewActive_ = false;
};

}  // namespace tolvek::viewmodel
