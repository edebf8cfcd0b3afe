#pragma once
// The capture interface over one recording engine: every requirement is
// forwarded to the engine it creates and owns, the engine's reports go to
// the callbacks set here, and the sync-latency probe and photos are served
// beside it. It is also an ExternalVideoSink with the engine's plain token
// rules (the desktop front end wraps it and is the sink the network inputs
// are given).
//
// Orientation, zoom factor, exposure and white balance are not applied to a
// device here; the front end owns the camera.
//
// Threads: every requirement on the main thread (input switches block it
// while the session queue performs them); the callbacks as
// CaptureCoordinatorCallbacks says.

#include "capture/CaptureCoordinating.h"
#include "capture/CaptureCoordinator.h"
#include "capture/PhotoCapture.h"
#include "capture/SyncLatencyProbe.h"
#include "model/ExternalVideoSink.h"

#include <memory>
#include <mutex>

namespace tolvek::capture {

class CaptureCoordinatorAdapter final : public CaptureCoordinating, public ExternalVideoSink {
public:
    CaptureCoordinatorAdapter(OverlaySnapshotStore& overlayStore, CaptureEnvironment environment = {},
                              PhotoCaptureEnvironment photos = {});
    ~CaptureCoordinatorAdapter() override;

    CaptureCoordinator& coordinator() { return *coordinator_; }
    const CaptureCoordinator& coordinator() const { return *coordinator_; }
    SyncLatencyProbe& syncLatencyProbe() { return syncLatency_; }
    PhotoCapture& photos() { return *photos_; }

    // CaptureCoordinating
    CaptureCoordinatorCallbacks callbacks() const override;
    void setCallbacks(CaptureCoordinatorCallbacks callbacks) override;
    void configureSession() override { coordinator_->configureSession(); }
    void startSession() override { coordinator_->startSession(); }
    void stopSession() override { coordinator_->stopSession(); }
    bool switchCamera(const AvailableCameraLens& lens) override;
    CameraZoomBounds zoomBounds(const AvailableCameraLens& lens) const override;
    double currentZoomFactor(const AvailableCameraLens& lens) const override;
    void setZoomFactor(double, const AvailableCameraLens&) override {}
    void enableAutoExposure() override {}
    void setExposureBias(float) override {}
    void enableAutoWhiteBalance() override {}
    void setWhiteBalanceTemperature(float) override {}
    void setRecordingFormat(RecordingVideoCodecSetting codec, int64_t averageBitRate,
                            RecordingVideoResolutionSetting resolution) override {
        coordinator_->setRecordingFormat(codec, averageBitRate, resolution);
    }
    QList<RecordingVideoResolutionSetting> supportedRecordingResolutions() const override;
    void setLocationMetadata(bool enabled, std::optional<std::pair<double, double>> location) override {
        coordinator_->setLocationMetadata(enabled, location);
    }
    void setVenue(const QString& name, const QString& town, const QString& country) override {
        coordinator_->setVenue(name, town, country);
    }
    bool startRecording(const RecordingStartRequest& request) override;
    using CaptureCoordinating::stopRecording;
    void stopRecording(std::function<void()> completion) override {
        coordinator_->stopRecording(std::move(completion));
    }
    void addChapterMarker(const QString& title, MediaTime triggerClockTime, ChapterMarkerPlacement placement,
                          ChapterMarkerSource source) override {
        coordinator_->addChapterMarker(title, triggerClockTime, placement, source);
    }
    using CaptureCoordinating::recordTimelineEvent;
    void recordTimelineEvent(const RecordingTimelineMetadataEvent& event, MediaTime time, bool inTimeOrder) override {
        coordinator_->recordTimelineEvent(event, time, inTimeOrder);
    }
    void capturePhoto(bool isManual) override { photos_->capture(isManual); }
    void armSyncLatencyMeasurement(SyncLatencyStatus onStatus) override { syncLatency_.arm(std::move(onStatus)); }
    void triggerSyncLatencyMeasurement() override { syncLatency_.trigger(); }
    void cancelSyncLatencyMeasurement() override { syncLatency_.cancel(); }
    void setRTSPStreamingEnabled(bool enabled) override;
    void setRTSPOverlayEnabled(bool enabled) override;
    void setRTSPStatusProvider(CaptureRTSPStatusProvider provider) override;
    void setRTSPAddressSelectionContext(const RTSPAddressSelectionContext& context) override;
    void handleAppDidBecomeActive() override { coordinator_->handleAppDidBecomeActive(); }
    void handleAppWillResignActive() override { coordinator_->handleAppWillResignActive(); }
    QString rtspStreamURL() const override { return coordinator_->rtspStreamURL(); }
    int64_t rtspConnectionCount() const override { return coordinator_->rtspConnectionCount(); }
    void refreshInputDevices() override { coordinator_->refreshInputDevices(); }
    // False at once while recording; else the engine's switch, on its session queue.
    bool selectVideoInput(const QString& id) override;
    bool selectAudioInput(const QString& id) override;

    // ExternalVideoSink (the engine's plain token rules)
    ExternalVideoSourceToken beginExternalVideoSource() override;
    bool endExternalVideoSource(ExternalVideoSourceToken token) override;
    bool isActiveExternalVideoSource(ExternalVideoSourceToken token) const override;
    void cancelExternalVideoSource() override;
    void appendExternalVideoFrame(const media::VideoFrame& frame, MediaTime time,
                                  ExternalVideoSourceToken token) override {
        coordinator_->appendExternalVideoFrame(frame, time, token);
    }
    void appendExternalAudio(const media::AudioBuffer& audio, ExternalVideoSourceToken token) override {
        coordinator_->appendExternalAudio(audio, token);
    }
    void setUsesExternalAudio(bool usesExternalAudio) override {
        coordinator_->setUsesExternalAudio(usesExternalAudio);
    }

private:
    mutable std::mutex callbacksLock_;
    CaptureCoordinatorCallbacks callbacks_;  // guarded
    std::unique_ptr<CaptureCoordinator> coordinator_;
    SyncLatencyProbe syncLatency_;
    std::unique_ptr<PhotoCapture> photos_;

    mutable std::mutex rtspStreamingLock_;
    bool isRTSPStreaming_ = false;      // guarded
    bool isRTSPOverlayEnabled_ = true;  // guarded
};

}  // namespace tolvek::capture
