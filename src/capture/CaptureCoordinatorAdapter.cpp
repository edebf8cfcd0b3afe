/*
 * Puts the capture interface in front of one engine that it creates and owns, passing recording,
 * stream and audio-input calls straight on. Zoom is the exception: limits and current value are
 * read from the camera's device path and turned into factors here. Callbacks are kept whole for
 * reading back, while the engine gets a copy without the preview members. Frames that arrive while
 * nothing records go from the engine's frame path to the sync-latency probe through a raw pointer,
 * which sets the order of teardown.
 */
#include "capture/CaptureCoordinatorAdapter.h"

#include "capture/CameraDevices.h"
#include "capture/CaptureInputChoice.h"
#include "media/CameraZoom.h"

namespace tolvek::capture {

namespace {

// The zoom factors a lens's camera spans now (1 to 1 without a zoom control).
CameraZoomBounds deviceZoomBounds(const AvailableCameraLens& lens) {
    if (!lens.device || lens.device->devicePath.isEmpty()) return {};
    return zoomFactorBounds(media::systemCameraZoomControl().zoomRange(lens.device->devicePath));
}

}  // namespace

CaptureCoordinatorAdapter::CaptureCoordinatorAdapter(OverlaySnapshotStore& overlayStore, CaptureEnvironment environment,
                                                     PhotoCaptureEnvironment photos)
    : coordinator_(std::make_unique<CaptureCoordinator>(overlayStore, std::move(environment))) {
    photos_ = std::make_unique<PhotoCapture>(*coordinator_, overlayStore, coordinator_->clock(), std::move(photos));
    // Every frame admitted while no recording is written reaches the probe.
    coordinator_->framePath().setIdleFrameHandler(
        [probe = &syncLatency_](const media::VideoFrame& frame) { probe->processFrame(frame); });
    setCallbacks({});
}

// The idle handler points at the probe, which as a later member is destroyed before the engine. So
// the handler is removed first, then an empty task is waited for on the serial video queue to let
// work queued earlier finish. The photos go last, while the engine they were built on still
// exists.
CaptureCoordinatorAdapter::~CaptureCoordinatorAdapter() {
    coordinator_->framePath().setIdleFrameHandler(nullptr);
    coordinator_->videoQueue().postSync([] {});
    photos_.reset();
}

CaptureCoordinatorCallbacks CaptureCoordinatorAdapter::callbacks() const {
    std::lock_guard lock(callbacksLock_);
    return callbacks_;
}

void CaptureCoordinatorAdapter::setCallbacks(CaptureCoordinatorCallbacks callbacks) {
    {
        // The lock covers only the stored copy and is released before the engine is called, so the
        // two callback locks are never nested here.
        std::lock_guard lock(callbacksLock_);
        callbacks_ = callbacks;
    }
    // The engine raises members 0 to 10; the two preview members are the
    // front end's alone.
    callbacks.onVirtualPreviewSampleBuffer = nullptr;
    callbacks.onVirtualPreviewActiveChanged = nullptr;
    coordinator_->setCallbacks(std::move(callbacks));
}

bool CaptureCoordinatorAdapter::switchCamera(const AvailableCameraLens&) {
    // Linux cameras have no lenses: the engine never lists one to switch to.
    return false;
}

CameraZoomBounds CaptureCoordinatorAdapter::zoomBounds(const AvailableCameraLens& lens) const {
    const CameraZoomBounds device = deviceZoomBounds(lens);
    return lensZoomRange(lens, device.minimum, device.maximum);
}

double CaptureCoordinatorAdapter::currentZoomFactor(const AvailableCameraLens& lens) const {
    double factor = 1.0;
    if (lens.device && !lens.device->devicePath.isEmpty()) {
        const auto& control = media::systemCameraZoomControl();
        const auto range = control.zoomRange(lens.device->devicePath);
        const auto value = control.zoom(lens.device->devicePath);
        // The lowest device value counts as factor 1: a reading of 150 with a minimum of 100 gives
        // 1.5. A minimum of zero or less, or a failed reading, leaves 1.0, which is still clamped
        // to the lens's bounds below.
        if (range && value && range->minimum > 0) factor = static_cast<double>(*value) / range->minimum;
    }
    return clampedZoomFactor(zoomBounds(lens), factor);
}

QList<RecordingVideoResolutionSetting> CaptureCoordinatorAdapter::supportedRecordingResolutions() const {
    return allRecordingVideoResolutions();
}

bool CaptureCoordinatorAdapter::startRecording(const RecordingStartRequest& request) {
    return coordinator_->startRecording(request);
}

void CaptureCoordinatorAdapter::setRTSPStreamingEnabled(bool enabled) {
    // Held across the engine call, so that concurrent callers reach the engine in the order in
    // which they set the flag. The mutex is not recursive: the engine call must not lead back into
    // either of these setters.
    std::lock_guard lock(rtspStreamingLock_);
    isRTSPStreaming_ = enabled;
    coordinator_->setRTSPStreamingEnabled(enabled);
}

void CaptureCoordinatorAdapter::setRTSPOverlayEnabled(bool enabled) {
    std::lock_guard lock(rtspStreamingLock_);
    isRTSPOverlayEnabled_ = enabled;
    coordinator_->setRTSPOverlayEnabled(enabled);
}

void CaptureCoordinatorAdapter::setRTSPStatusProvider(CaptureRTSPStatusProvider provider) {
    coordinator_->setRTSPStatusProvider(std::move(provider));
}

void CaptureCoordinatorAdapter::setRTSPAddressSelectionContext(const RTSPAddressSelectionContext& context) {
    coordinator_->setRTSPAddressSelectionContext(context);
}

bool CaptureCoordinatorAdapter::selectVideoInput(const QString&) {
    // The engine has no camera of its own; the front end chooses cameras.
    return false;
}

bool CaptureCoordinatorAdapter::selectAudioInput(const QString& id) {
    // False has two outcomes: refused during a recording, the microphone stays as it was; after a
    // failed switch, the session has none.
    if (coordinator_->isRecording()) return false;
    return coordinator_->switchAudioInput(id);
}

ExternalVideoSourceToken CaptureCoordinatorAdapter::beginExternalVideoSource() {
    return coordinator_->externalSources().begin();
}

bool CaptureCoordinatorAdapter::endExternalVideoSource(ExternalVideoSourceToken token) {
    // A refused token leaves the audio setting alone, so the session microphone is not switched
    // back in under a source still in use.
    if (!coordinator_->externalSources().end(token)) return false;
    coordinator_->setUsesExternalAudio(false);
    return true;
}

bool CaptureCoordinatorAdapter::isActiveExternalVideoSource(ExternalVideoSourceToken token) const {
    return coordinator_->externalSources().isActive(token);
}

void CaptureCoordinatorAdapter::cancelExternalVideoSource() {
    coordinator_->externalSources().cancel();
    coordinator_->setUsesExternalAudio(false);
}

}  // namespace tolvek::capture
