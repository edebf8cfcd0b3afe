#pragma once
// The engine tests' harness: a recording engine on a manual scheduler, a fake
// view-model side that keeps every report, a front end that drives the
// engine through CaptureCoordinating, an audio input the test feeds by hand,
// and a synthetic camera and tone faster than real time (frames stamped on
// the manual clock).

#include "capture/CaptureCoordinating.h"
#include "capture/CaptureCoordinator.h"
#include "media/TestPattern.h"
#include "model/OverlaySnapshotStore.h"

#include "support/ManualScheduler.h"
#include "support/TestSupport.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace tolvek::test {

// The view-model side: every report the engine makes, in order.
class FakeViewModel {
public:
    capture::CaptureCoordinatorCallbacks callbacks();

    std::vector<capture::CaptureRecordingOutput> outputs() const;
    std::vector<std::optional<capture::CaptureError>> finished() const;
    int confirmedCount() const;
    int sessionReadyCount() const;
    int prewarmCompleteCount() const;
    int audioBufferCount() const;
    // Cameras and microphones of the last input-options report.
    std::pair<qsizetype, qsizetype> inputOptionCounts() const;
    int inputReportCount() const;
    // The video-stall reports, in order (true: stalled).
    std::vector<bool> stallReports() const;

private:
    mutable std::mutex lock_;
    std::vector<capture::CaptureRecordingOutput> outputs_;
    std::vector<std::optional<capture::CaptureError>> finished_;
    std::vector<bool> stalls_;
    int confirmed_ = 0, sessionReady_ = 0, prewarm_ = 0, audio_ = 0, inputReports_ = 0;
    std::pair<qsizetype, qsizetype> inputOptions_{0, 0};
};

// An audio input whose buffers the test hands in (on the test thread).
class ManualAudioInput {
public:
    capture::AudioCaptureDeviceFactory factory();
    void push(const media::AudioBuffer& buffer);
    // Devices open now, and opened so far.
    int openCount() const;
    int madeCount() const;
    void setFailing(bool failing);

private:
    struct Device;
    mutable std::mutex lock_;
    std::function<void(const media::AudioBuffer&)> callback_;
    int open_ = 0, made_ = 0;
    bool failing_ = false;
};

// The engine behind the capture interface; the requirements of parts not
// built here answer neutrally.
class EngineFrontEnd final : public capture::CaptureCoordinating {
public:
    explicit EngineFrontEnd(capture::CaptureCoordinator& engine) : engine_(engine) {}
    capture::CaptureCoordinatorCallbacks callbacks() const override { return engine_.callbacks(); }
    void setCallbacks(capture::CaptureCoordinatorCallbacks callbacks) override {
        engine_.setCallbacks(std::move(callbacks));
    }
    void configureSession() override { engine_.configureSession(); }
    void startSession() override { engine_.startSession(); }
    void stopSession() override { engine_.stopSession(); }
    bool switchCamera(const AvailableCameraLens&) override { return false; }
    CameraZoomBounds zoomBounds(const AvailableCameraLens&) const override { return {}; }
    double currentZoomFactor(const AvailableCameraLens&) const override { return 1.0; }
    void setZoomFactor(double, const AvailableCameraLens&) override {}
    void enableAutoExposure() override {}
    void setExposureBias(float) override {}
    void enableAutoWhiteBalance() override {}
    void setWhiteBalanceTemperature(float) override {}
    void setRecordingFormat(RecordingVideoCodecSetting codec, int64_t bitRate,
                            RecordingVideoResolutionSetting resolution) override {
        engine_.setRecordingFormat(codec, bitRate, resolution);
    }
    QList<RecordingVideoResolutionSetting> supportedRecordingResolutions() const override {
        return allRecordingVideoResolutions();
    }
    void setLocationMetadata(bool enabled, std::optional<std::pair<double, double>> location) override {
        engine_.setLocationMetadata(enabled, location);
    }
    void setVenue(const QString& name, const QString& town, const QString& country) override {
        engine_.setVenue(name, town, country);
    }
    bool startRecording(const capture::RecordingStartRequest& request) override {
        return engine_.startRecording(request);
    }
    using capture::CaptureCoordinating::stopRecording;
    void stopRecording(std::function<void()> completion) override { engine_.stopRecording(std::move(completion)); }
    void addChapterMarker(const QString& title, MediaTime trigger, capture::ChapterMarkerPlacement placement,
                          capture::ChapterMarkerSource source) override {
        engine_.addChapterMarker(title, trigger, placement, source);
    }
    using capture::CaptureCoordinating::recordTimelineEvent;
    void recordTimelineEvent(const RecordingTimelineMetadataEvent& event, MediaTime time, bool inTimeOrder) override {
        engine_.recordTimelineEvent(event, time, inTimeOrder);
    }
    void capturePhoto(bool) override {}
    void armSyncLatencyMeasurement(capture::SyncLatencyStatus) override {}
    void triggerSyncLatencyMeasurement() override {}
    void cancelSyncLatencyMeasurement() override {}
    void setRTSPStreamingEnabled(bool) override {}
    void setRTSPOverlayEnabled(bool) override {}
    void setRTSPStatusProvider(CaptureRTSPStatusProvider) override {}
    void setRTSPAddressSelectionContext(const RTSPAddressSelectionContext&) override {}
    void handleAppDidBecomeActive() override {}
    void handleAppWillResignActive() override {}
    QString rtspStreamURL() const override { return {}; }
    int64_t rtspConnectionCount() const override { return 0; }
    void refreshInputDevices() override {}
    bool selectVideoInput(const QString&) override { return false; }
    bool selectAudioInput(const QString&) override { return false; }

private:
    capture::CaptureCoordinator& engine_;
};

struct HarnessOptions {
    int width = 1280;
    int height = 720;
    RecordingVideoResolutionSetting resolution = RecordingVideoResolutionSetting::r720p;
    QString artifactsName;  // a folder under build/artifacts/capture/ kept for review; empty: a temporary one
    // The camera's frames: the test pattern in BGRA, or converted into NV12
    // (as a YUV camera delivers them).
    media::PixelFormat cameraFormat = media::PixelFormat::bgra;
};

class EngineHarness {
public:
    explicit EngineHarness(HarnessOptions options = {});
    ~EngineHarness();

    capture::CaptureCoordinating& frontEnd() { return frontEnd_; }
    capture::CaptureCoordinator& engine() { return *engine_; }
    ManualScheduler& scheduler() { return scheduler_; }
    OverlaySnapshotStore& store() { return store_; }
    FakeViewModel& viewModel() { return viewModel_; }
    ManualAudioInput& audio() { return audio_; }
    QString folder() const { return folder_; }
    QStringList pendingPaths() const;

    // The session configured and running (audio input open).
    void startSession();
    // Frames (30 per second) and tone (1024-frame buffers at 48 kHz) for the
    // media seconds [from, to) after the recording's clock origin, each
    // frame handed in once the engine can take it; the manual clock is moved
    // to the time of the last frame.
    void feed(double fromSeconds, double toSeconds);
    // Only the tone, on from where it stopped, up to `toSeconds` after the
    // origin (feed() then goes on after it); the number of buffers handed in.
    int feedSound(double toSeconds);
    // Waits until every frame handed in has been processed.
    void drain();
    // Stops and waits for the end of the recording (the manual clock is
    // first moved to the stop time, in seconds after the origin).
    void stopAt(double seconds);
    bool waitForFinished(size_t count, std::chrono::milliseconds timeout = 2 * kGenerousWait);

    double origin() const { return origin_; }

private:
    HarnessOptions options_;
    ScopedHome home_;
    QTemporaryDir temporary_;
    QString folder_;
    ManualScheduler scheduler_;
    OverlaySnapshotStore store_;
    FakeViewModel viewModel_;
    ManualAudioInput audio_;
    mutable std::mutex pendingLock_;
    QStringList pending_;
    std::unique_ptr<capture::CaptureCoordinator> engine_;
    EngineFrontEnd frontEnd_;
    media::TestPatternGenerator pattern_;
    media::ToneGenerator tone_;
    double origin_ = 0;
    int64_t audioFrames_ = 0;
};

// A request with the test's title and options.
capture::RecordingStartRequest recordingRequest(bool clean, bool ltc = false);

// A solid-colour watermark snapshot (the whole frame width, centred).
OverlaySnapshot watermarkSnapshot(QColor color, int64_t version);

}  // namespace tolvek::test
