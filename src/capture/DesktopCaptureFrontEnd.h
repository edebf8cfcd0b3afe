#pragma once
// The desktop capture front end: what the camera view model holds as its
// CaptureCoordinating, and the ExternalVideoSink the network video inputs
// feed. It owns a CaptureCoordinatorAdapter (and through it the recording
// engine) and replaces the input side:
//
// - the picture comes from its own camera source (a V4L2 camera through the
//   media layer, or the synthetic camera): frames go to the preview
//   (onVirtualPreviewSampleBuffer) and, without a token, into the engine;
//   a start-up health check restarts a camera that delivers nothing;
// - the sound comes from the engine's session microphone or, while a
//   recording runs or the session cannot open it, from the front end's own
//   capture of that input, injected into the engine without a token;
// - a network source replaces the camera (and, when chosen, the microphone)
//   under its token; when it is cancelled the camera and the microphone come
//   back.
//
// Choices survive restarts under "catalystSelectedVideoInputID" and
// "catalystSelectedAudioInputID" (written only by explicit selections).
// Camera ids are the media layer's stable ids (/dev/v4l/by-id or the bus
// position), never /dev/videoN.
//
// Network frames keep their source's pace but are placed on the host clock
// (the source's first frame at the moment it arrived), so a recording that
// switches between the camera and a network source stays one timeline.
//
// Threads: everything on the main thread (the thread the front end lives on)
// except the camera frame handler (the camera source's thread), the audio
// handler (the capture's thread) and the two appends of the sink (the
// network inputs' capture threads). Lines go to standard output with the
// "[CatalystCaptureCoordinator] " tag.

#include "capture/CaptureCoordinating.h"
#include "capture/CaptureCoordinatorAdapter.h"
#include "media/CameraSource.h"
#include "media/CaptureDevices.h"
#include "media/DisplayPicture.h"
#include "model/ExternalVideoSink.h"
#include "platform/Scheduler.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvek {
class DefaultsStore;
}

namespace tolvek::capture {

inline constexpr char kSelectedVideoInputKey[] = "catalystSelectedVideoInputID";
inline constexpr char kSelectedAudioInputKey[] = "catalystSelectedAudioInputID";

// What the front end needs from around it; what is left empty takes the
// production form (the system scheduler and devices, the standard defaults
// store, ALSA/Pulse capture).
struct DesktopCaptureEnvironment {
    Scheduler* scheduler = nullptr;
    CaptureEnvironment engine;  // its scheduler and device probe default to the front end's
    PhotoCaptureEnvironment photos;
    std::shared_ptr<const media::CaptureDeviceProbe> deviceProbe;
    media::CameraSourceOptions camera;
    DefaultsStore* defaults = nullptr;
    // The front end's own capture of an input; empty: audioInputDeviceFactory.
    std::function<AudioCaptureDeviceFactory(const QString& uniqueID)> audioCaptureForID;
    // The size the window's preview draws at: each camera frame handed to the
    // preview carries its picture scaled to it (none: the preview scales).
    std::shared_ptr<const media::PreviewDisplaySize> previewDisplaySize;
};

class DesktopCaptureFrontEnd final : public QObject, public CaptureCoordinating, public ExternalVideoSink {
public:
    static constexpr std::chrono::milliseconds kStartupHealthCheckDelay{900};
    static constexpr double kStalledAfterSeconds = 0.75;

    DesktopCaptureFrontEnd(OverlaySnapshotStore& overlayStore, DesktopCaptureEnvironment environment = {},
                           QObject* parent = nullptr);
    ~DesktopCaptureFrontEnd() override;

    CaptureCoordinatorAdapter& adapter() { return *adapter_; }
    CaptureCoordinator& engine() { return adapter_->coordinator(); }
    const CaptureCoordinator& engine() const { return adapter_->coordinator(); }
    bool isCameraActive() const { return isCameraActive_; }
    bool isNetworkVideoActive() const { return isNetworkVideoActive_.load(); }
    bool isEmbeddedExternalAudioActive() const { return isEmbeddedExternalAudioActive_; }
    std::optional<QString> activeCameraID() const { return activeCameraUID_; }
    std::optional<QString> activeCaptureAudioInputID() const { return activeCaptureInputUID_; }
    std::optional<QString> lastAudioSelectedID() const { return lastAudioSelectedID_; }
    // Camera restarts made by the health check so far.
    int healthCheckRestartCount() const { return healthCheckRestarts_; }

    // CaptureCoordinating
    CaptureCoordinatorCallbacks callbacks() const override;
    void setCallbacks(CaptureCoordinatorCallbacks callbacks) override;
    void configureSession() override;
    void startSession() override;
    void stopSession() override;
    bool switchCamera(const AvailableCameraLens& lens) override { return adapter_->switchCamera(lens); }
    CameraZoomBounds zoomBounds(const AvailableCameraLens& lens) const override { return adapter_->zoomBounds(lens); }
    double currentZoomFactor(const AvailableCameraLens& lens) const override {
        return adapter_->currentZoomFactor(lens);
    }
    void setZoomFactor(double, const AvailableCameraLens&) override {}
    void enableAutoExposure() override {}
    void setExposureBias(float) override {}
    void enableAutoWhiteBalance() override {}
    void setWhiteBalanceTemperature(float) override {}
    void setRecordingFormat(RecordingVideoCodecSetting codec, int64_t averageBitRate,
                            RecordingVideoResolutionSetting resolution) override {
        adapter_->setRecordingFormat(codec, averageBitRate, resolution);
    }
    QList<RecordingVideoResolutionSetting> supportedRecordingResolutions() const override {
        return adapter_->supportedRecordingResolutions();
    }
    void setLocationMetadata(bool enabled, std::optional<std::pair<double, double>> location) override {
        adapter_->setLocationMetadata(enabled, location);
    }
    void setVenue(const QString& name, const QString& town, const QString& country) override {
        adapter_->setVenue(name, town, country);
    }
    bool startRecording(const RecordingStartRequest& request) override { return adapter_->startRecording(request); }
    using CaptureCoordinating::stopRecording;
    void stopRecording(std::function<void()> completion) override { adapter_->stopRecording(std::move(completion)); }
    void addChapterMarker(const QString& title, MediaTime triggerClockTime, ChapterMarkerPlacement placement,
                          ChapterMarkerSource source) override {
        adapter_->addChapterMarker(title, triggerClockTime, placement, source);
    }
    using CaptureCoordinating::recordTimelineEvent;
    void recordTimelineEvent(const RecordingTimelineMetadataEvent& event, MediaTime time, bool inTimeOrder) override {
        adapter_->recordTimelineEvent(event, time, inTimeOrder);
    }
    void capturePhoto(bool isManual) override { adapter_->capturePhoto(isManual); }
    void armSyncLatencyMeasurement(SyncLatencyStatus onStatus) override {
        adapter_->armSyncLatencyMeasurement(std::move(onStatus));
    }
    void triggerSyncLatencyMeasurement() override { adapter_->triggerSyncLatencyMeasurement(); }
    void cancelSyncLatencyMeasurement() override { adapter_->cancelSyncLatencyMeasurement(); }
    void setRTSPStreamingEnabled(bool enabled) override { adapter_->setRTSPStreamingEnabled(enabled); }
    void setRTSPOverlayEnabled(bool enabled) override { adapter_->setRTSPOverlayEnabled(enabled); }
    void setRTSPStatusProvider(CaptureRTSPStatusProvider provider) override {
        adapter_->setRTSPStatusProvider(std::move(provider));
    }
    void setRTSPAddressSelectionContext(const RTSPAddressSelectionContext& context) override {
        adapter_->setRTSPAddressSelectionContext(context);
    }
    void handleAppDidBecomeActive() override { adapter_->handleAppDidBecomeActive(); }
    void handleAppWillResignActive() override { adapter_->handleAppWillResignActive(); }
    QString rtspStreamURL() const override { return adapter_->rtspStreamURL(); }
    int64_t rtspConnectionCount() const override { return adapter_->rtspConnectionCount(); }
    void refreshInputDevices() override;
    bool selectVideoInput(const QString& id) override;
    bool selectAudioInput(const QString& id) override;

    // ExternalVideoSink
    ExternalVideoSourceToken beginExternalVideoSource() override;
    bool endExternalVideoSource(ExternalVideoSourceToken token) override;
    bool isActiveExternalVideoSource(ExternalVideoSourceToken token) const override;
    void cancelExternalVideoSource() override;
    void appendExternalVideoFrame(const media::VideoFrame& frame, MediaTime time,
                                  ExternalVideoSourceToken token) override;
    void appendExternalAudio(const media::AudioBuffer& audio, ExternalVideoSourceToken token) override;
    void setUsesExternalAudio(bool usesExternalAudio) override;

    // The rules of the audio side, public for their tests.
    std::optional<QString> resolveAudioSelection(const QList<CaptureInputDeviceOption>& options,
                                                 const std::optional<QString>& defaultUID);
    bool selectCaptureAudioInput(const QString& uid, bool refreshAfter);

private:
    struct CameraGate;

    // Picture side (DesktopCaptureFrontEnd.cpp).
    void installCallbacks();
    void setCameraActive(bool active);
    bool selectCamera(const QString& uid);
    void activatePreferredCamera();
    void activatePendingCameraIfNeeded();
    void startCamera(const QString& uid);
    void handleCameraFrame(const media::VideoFrame& frame);
    void scheduleCameraStartupHealthCheck();
    void runHealthCheck(const QString& uid);
    void setExternalVideoActive(bool active, bool resumeCamera);
    QList<CaptureInputDeviceOption> videoOptions() const;
    // Video and audio lists, the resolved audio input (refresh steps 1-5).
    struct InputLists {
        QList<CaptureInputDeviceOption> video, audio;
        std::optional<QString> selectedAudioID;
    };
    InputLists buildInputLists();
    template <typename F>
    void onMainThread(F&& f);

    // Sound side (DesktopCaptureFrontEndAudio.cpp).
    void applyAudioSelection(const QList<CaptureInputDeviceOption>& options, const std::optional<QString>& selectedID);
    void setEmbeddedExternalAudioActive(bool active, bool resumeInput);
    bool selectSessionAudioDevice(const QString& uid);
    bool startAudioCapture(const QString& uid);
    void stopAudioCapture();
    void stopAllDesktopAudioCapture();
    std::optional<QString> currentAudioDeviceName() const;
    std::optional<QString> optionName(const QString& uid) const;
    QString availableAudioIDs() const;
    QSet<QString> continuityCameraAudioDeviceIDs() const { return {}; }
    void handleCapturedAudio(const media::AudioBuffer& buffer);

    Scheduler& scheduler_;
    DefaultsStore& defaults_;
    std::shared_ptr<const media::CaptureDeviceProbe> deviceProbe_;
    std::function<AudioCaptureDeviceFactory(const QString&)> audioCaptureForID_;
    std::unique_ptr<CaptureCoordinatorAdapter> adapter_;
    std::unique_ptr<media::CameraSource> cameraSource_;
    std::shared_ptr<CameraGate> cameraGate_;

    mutable std::mutex callbacksLock_;
    CaptureCoordinatorCallbacks callbacks_;  // guarded: read by the capture threads

    // Main thread.
    bool isCameraActive_ = false;
    std::optional<QString> preferredCameraUID_;
    std::optional<QString> activeCameraUID_;
    ScheduledTask cameraStartupHealthCheckTask_;
    bool isCameraActivationPending_ = false;
    int healthCheckRestarts_ = 0;
    std::atomic<bool> isNetworkVideoActive_{false};  // read by the camera thread

    // Network frames are moved onto the host clock the camera stamps with:
    // a source's own clock (a sender's time, an epoch) would otherwise break
    // the recording's timeline where the picture switches between them.
    std::mutex sourceClockLock_;
    std::optional<ExternalVideoSourceToken> retimedSource_;  // guarded
    std::optional<MediaTime> sourceClockOffset_;             // guarded: host − source at its first frame
    std::optional<MediaTime> lastRetimedFrame_;              // guarded

    mutable std::mutex cameraStateLock_;
    std::optional<double> lastCameraFrameAt_;  // guarded; monotonic seconds
    // The newest camera frame waiting for the main thread's preview; at most
    // one is waiting, and one call is posted for it (guarded).
    media::VideoFrame previewFrame_;
    bool previewPosted_ = false;
    // Camera thread (under the camera gate's lock).
    std::shared_ptr<const media::PreviewDisplaySize> previewDisplaySize_;
    media::DisplayPictureScaler previewScaler_;

    // Main thread (sound side).
    std::unique_ptr<AudioCaptureDevice> audioCapture_;
    std::optional<QString> activeCaptureInputUID_;
    QList<CaptureInputDeviceOption> lastAudioOptions_;
    std::optional<QString> lastAudioSelectedID_;
    bool isEmbeddedExternalAudioActive_ = false;
};

}  // namespace tolvek::capture
