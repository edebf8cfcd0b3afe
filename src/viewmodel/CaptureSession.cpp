/*
 * Turns the capture side's notifications into observable session state and passes their
 * consequences on to the ticker, the recording and the coordinator. The synchronisation clock is
 * set when the session becomes ready or starts running, and cleared when it stops.
 */
#include "viewmodel/CaptureSession.h"

#include "capture/CaptureCoordinating.h"
#include "platform/ObservableValue.h"
#include "platform/Scheduler.h"
#include "viewmodel/AudioMetering.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/SnapshotTicker.h"

namespace tolvek::viewmodel {

CaptureSession::CaptureSession(capture::CaptureCoordinating& coordinator, Scheduler& scheduler,
                               SnapshotTicker& ticker, RecordingControl& recording, AudioMetering& metering)
    : coordinator_(coordinator), scheduler_(scheduler), ticker_(ticker), recording_(recording), metering_(metering) {}

void CaptureSession::sessionBecameReady(const Clock* clock) {
    synchronizationClock_ = clock;
    assignAndNotify(this, isSessionReady_, true, &CaptureSession::isSessionReadyChanged);
}

void CaptureSession::setIsPrewarmed(bool value) {
    assignAndNotify(this, isPrewarmed_, value, &CaptureSession::isPrewarmedChanged);
}

void CaptureSession::sessionDidStartRunning() {
    // A clock reported by sessionBecameReady is kept; otherwise the scheduler stands in, for
    // instance when the session runs again after a stop cleared the pointer. An active ticker is
    // not restarted.
    if (!synchronizationClock_) synchronizationClock_ = &scheduler_;
    if (!ticker_.isActive()) ticker_.start();
}

void CaptureSession::sessionDidStopRunning() { synchronizationClock_ = nullptr; }

void CaptureSession::sessionWasInterrupted() {
    if (recording_.isRecording()) recording_.stopRecording();
}

// Restarts the session only; a recording ended by the interruption is not resumed.
void CaptureSession::sessionInterruptionEnded() { coordinator_.startSession(); }

void CaptureSession::sessionRuntimeError(bool mediaServicesWereReset) {
    // Other runtime errors are ignored here.
    if (mediaServicesWereReset) coordinator_.configureSession();
}

void CaptureSession::stopCapture() {
    // The ticker stops before the clock and the session go. The ready and prewarmed flags keep
    // their values.
    ticker_.stop();
    synchronizationClock_ = nullptr;
    metering_.stop();
    coordinator_.stopSession();
}

void CaptureSession::setPreviewSize(const QSizeF& value) {
    assignAndNotify(this, previewSize_, value, &CaptureSession::previewSizeChanged);
}

void CaptureSession::setIsVirtualPreviewActive(bool value) {
    assignAndNotify(this, isVirtualPreviewActive_, value, &CaptureSession::isVirtualPreviewActiveChanged);
}

}  // namespace tolvek::viewmodel
