#pragma once
// CameraViewModel: the one observable face between the main window and the
// engines, over objects of one job each:
//
//  - RecordingControl: start, confirmation and watchdog, duration, stop,
//    finish; RecordingOptions: how the next recording is made;
//    SyncLatencyMeasurement: the audio-video sync measurement.
//  - ConsoleDisplay: the console state the status mirror hands over;
//    CueFires: cue fires, scenes and markers as chapters and timeline entries.
//  - SnapshotTicker: the 30 fps display link; OverlaySnapshotWriter: what one
//    tick writes to the store capture reads; ShowClocks: date and time, cue
//    timer, stopwatch; TimecodeFeed: the timecode shown; OverlayContent: the
//    remote overlay picture, QLab's cue markers, the watermark.
//  - CaptureSession, CaptureInputs (devices and network inputs),
//    AudioMetering, CameraControls, StreamingControl (RTSP).
//
// The face owns the capture coordinator (reached only through
// CaptureCoordinating), the overlay snapshot store and those objects; it
// keeps the properties the views bind to (each object's change signal is
// relayed as the face's own), forwards to the objects, and wires the capture
// side's callbacks and the settings to them. The settings, the live show state, the
// NTP clock and the timecode receivers are weak references that the main
// window wires at start-up; everything works (with fallbacks) while they are
// empty.
//
// ConsoleDisplay, CueFires, ShowClocks, TimecodeFeed and OverlayContent hold
// their properties themselves: callers reach them through the accessors and
// bind to the part's own change signals. The face wires what a change of one
// sets off in another (see wireConsoleDisplay).
//
// The console links and the OSC dispatcher reach it through
// consoleLinkServices(), an object of its own over the parts they use. The
// QLab link reaches it through an adapter in the app shell.
//
// Every timed task (the 30 fps display link, the 1 s timestamp and duration
// clocks, the 3 s start-up watchdog, the 5 s marker removal) runs on the
// injected Scheduler, so tests drive time with the manual fake.
//
// Threads: main thread only, except the two sample-buffer callbacks of the
// capture side, which pass their buffer on from the capture queues.

#include "model/CameraValues.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/OverlaySnapshotStore.h"
#include "model/RecordingSettings.h"
#include "model/ShowSettings.h"
#include "platform/DefaultsStore.h"
#include "platform/Scheduler.h"
#include "viewmodel/NetworkVideoInput.h"
#include "viewmodel/ViewModelTexts.h"
#include "viewmodel/ViewModelValues.h"

#include <QList>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tolvek {

class NTPTimeManager;

namespace capture {
class CaptureCoordinating;
struct CapturePhotoOutput;
struct CaptureRecordingOutput;
struct OrphanedRecordingRecoveryResult;
}  // namespace capture

namespace media {
class VideoFrame;
}

namespace viewmodel {

class AudioMetering;
class CameraControls;
class CaptureInputs;
class CaptureSession;
class ConsoleDisplay;
class ConsoleLinkServices;
class CueFires;
class OverlayContent;
class OverlaySnapshotWriter;
class PreviewRelay;
class RecordingControl;
class RecordingOptions;
class ShowClocks;
class SnapshotTicker;
class StreamingControl;
class SyncLatencyMeasurement;
class TimecodeFeed;
struct ViewModelLinks;

class CameraViewModel : public QObject {
    Q_OBJECT
    // Recording state
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isRecordingConfirmed READ isRecordingConfirmed NOTIFY isRecordingConfirmedChanged)
    Q_PROPERTY(bool isFinalizing READ isFinalizing NOTIFY isFinalizingChanged)
    Q_PROPERTY(bool recordingFailureAlertPresented READ recordingFailureAlertPresented WRITE
                   setRecordingFailureAlertPresented NOTIFY recordingFailureAlertPresentedChanged)
    Q_PROPERTY(QString recordingFailureMessage READ recordingFailureMessage NOTIFY recordingFailureMessageChanged)
    // While recording, the video source has delivered no frame for 2 s: what
    // the window and the remotes show. Empty otherwise.
    Q_PROPERTY(QString videoStallWarning READ videoStallWarning NOTIFY videoStallWarningChanged)
    Q_PROPERTY(QString recordingDuration READ recordingDuration NOTIFY recordingDurationChanged)
    Q_PROPERTY(bool isOSCRecording READ isOSCRecording NOTIFY isOSCRecordingChanged)
    // Capture session and preview
    Q_PROPERTY(bool isSessionReady READ isSessionReady NOTIFY isSessionReadyChanged)
    Q_PROPERTY(bool isPrewarmed READ isPrewarmed NOTIFY isPrewarmedChanged)
    Q_PROPERTY(QSizeF previewSize READ previewSize WRITE setPreviewSize NOTIFY previewSizeChanged)
    Q_PROPERTY(bool isVirtualPreviewActive READ isVirtualPreviewActive NOTIFY isVirtualPreviewActiveChanged)
    // Recording options and format
    Q_PROPERTY(bool recordCleanVideo READ recordCleanVideo WRITE setRecordCleanVideo NOTIFY recordCleanVideoChanged)
    Q_PROPERTY(bool recordCleanVideoWithMetadata READ recordCleanVideoWithMetadata WRITE setRecordCleanVideoWithMetadata
                   NOTIFY recordCleanVideoWithMetadataChanged)
    Q_PROPERTY(tolvek::ChapterMarkerMode chapterMarkerMode READ chapterMarkerMode WRITE setChapterMarkerMode NOTIFY
                   chapterMarkerModeChanged)
    Q_PROPERTY(bool eosCueSnaps READ eosCueSnaps WRITE setEosCueSnaps NOTIFY eosCueSnapsChanged)
    Q_PROPERTY(bool uploadsEnabled READ uploadsEnabled WRITE setUploadsEnabled NOTIFY uploadsEnabledChanged)
    Q_PROPERTY(bool uploadsInProgress READ uploadsInProgress WRITE setUploadsInProgress NOTIFY uploadsInProgressChanged)
    Q_PROPERTY(tolvek::RecordingVideoCodecSetting recordingVideoCodec READ recordingVideoCodec WRITE
                   setRecordingVideoCodec NOTIFY recordingVideoCodecChanged)
    Q_PROPERTY(tolvek::RecordingVideoBitRateSetting recordingVideoBitRate READ recordingVideoBitRate WRITE
                   setRecordingVideoBitRate NOTIFY recordingVideoBitRateChanged)
    Q_PROPERTY(tolvek::RecordingVideoResolutionSetting recordingVideoResolution READ recordingVideoResolution WRITE
                   setRecordingVideoResolution NOTIFY recordingVideoResolutionChanged)
    // RTSP status stream and camera controls
    Q_PROPERTY(bool rtspEnabled READ rtspEnabled WRITE setRtspEnabled NOTIFY rtspEnabledChanged)
    Q_PROPERTY(std::optional<QString> rtspStartupErrorMessage READ rtspStartupErrorMessage NOTIFY
                   rtspStartupErrorMessageChanged)
    Q_PROPERTY(
        bool rtspOverlayEnabled READ rtspOverlayEnabled WRITE setRtspOverlayEnabled NOTIFY rtspOverlayEnabledChanged)
    Q_PROPERTY(bool isCameraControlsPresented READ isCameraControlsPresented WRITE setIsCameraControlsPresented NOTIFY
                   isCameraControlsPresentedChanged)
    Q_PROPERTY(bool isGridOverlayEnabled READ isGridOverlayEnabled WRITE setIsGridOverlayEnabled NOTIFY
                   isGridOverlayEnabledChanged)
    Q_PROPERTY(bool isExposureAuto READ isExposureAuto WRITE setIsExposureAuto NOTIFY isExposureAutoChanged)
    Q_PROPERTY(double exposureBias READ exposureBias WRITE assignExposureBias NOTIFY exposureBiasChanged)
    Q_PROPERTY(
        bool isWhiteBalanceAuto READ isWhiteBalanceAuto WRITE setIsWhiteBalanceAuto NOTIFY isWhiteBalanceAutoChanged)
    Q_PROPERTY(double whiteBalanceTemperature READ whiteBalanceTemperature WRITE setWhiteBalanceTemperature NOTIFY
                   whiteBalanceTemperatureChanged)
    Q_PROPERTY(double currentZoomFactor READ currentZoomFactor NOTIFY currentZoomFactorChanged)
    Q_PROPERTY(bool isZoomGestureActive READ isZoomGestureActive WRITE setIsZoomGestureActive NOTIFY
                   isZoomGestureActiveChanged)
    // Inputs and audio level
    Q_PROPERTY(std::optional<QString> selectedVideoInputOptionID READ selectedVideoInputOptionID NOTIFY
                   selectedVideoInputOptionIDChanged)
    Q_PROPERTY(std::optional<QString> selectedAudioInputOptionID READ selectedAudioInputOptionID NOTIFY
                   selectedAudioInputOptionIDChanged)
    Q_PROPERTY(QList<float> audioMeterLevels READ audioMeterLevels NOTIFY audioMeterLevelsChanged)
    Q_PROPERTY(QString syncLatencyStatusText READ syncLatencyStatusText NOTIFY syncLatencyStatusTextChanged)
    // Network video inputs
    Q_PROPERTY(QStringList ndiSources READ ndiSources NOTIFY networkInputsChanged)
    Q_PROPERTY(QStringList omtSources READ omtSources NOTIFY networkInputsChanged)
    Q_PROPERTY(bool isNDIInputActive READ isNDIInputActive NOTIFY networkInputsChanged)
    Q_PROPERTY(bool isOMTInputActive READ isOMTInputActive NOTIFY networkInputsChanged)

public:
    using CoordinatorFactory =
        std::function<std::unique_ptr<capture::CaptureCoordinating>(OverlaySnapshotStore& overlayStore)>;

    // Builds the snapshot store, then the coordinator over it (through the
    // factory), installs the capture callbacks, restores the persisted camera
    // and streaming preferences from `defaults` and starts the timestamp clock.
    // Starts neither the capture session nor the display link.
    CameraViewModel(const CoordinatorFactory& makeCoordinator, Scheduler& scheduler = Scheduler::system(),
                    DefaultsStore& defaults = DefaultsStore::standard(), QObject* parent = nullptr);
    // The same over a snapshot store owned elsewhere (it must outlive the
    // view model), for a capture side built before the view model.
    CameraViewModel(const CoordinatorFactory& makeCoordinator, OverlaySnapshotStore& sharedStore, Scheduler& scheduler,
                    DefaultsStore& defaults, QObject* parent = nullptr);
    ~CameraViewModel() override;

    CameraViewModel(const CameraViewModel&) = delete;
    CameraViewModel& operator=(const CameraViewModel&) = delete;

    capture::CaptureCoordinating& captureCoordinator() { return *coordinator_; }
    OverlaySnapshotStore& overlaySnapshotStore() { return *store_; }
    Scheduler& scheduler() const { return scheduler_; }

    // ---- The objects behind the face ----
    RecordingControl& recording() { return *recording_; }
    RecordingOptions& recordingOptions() { return *options_; }
    ConsoleDisplay& consoleDisplay() { return *display_; }
    const ConsoleDisplay& consoleDisplay() const { return *display_; }
    CueFires& cueFires() { return *cueFires_; }
    const CueFires& cueFires() const { return *cueFires_; }
    ShowClocks& showClocks() { return *clocks_; }
    const ShowClocks& showClocks() const { return *clocks_; }
    TimecodeFeed& timecodeFeed() { return *timecode_; }
    const TimecodeFeed& timecodeFeed() const { return *timecode_; }
    OverlayContent& overlayContent() { return *content_; }
    const OverlayContent& overlayContent() const { return *content_; }
    // The 30 fps display link, and what one of its ticks writes: the overlay
    // snapshot capture reads.
    SnapshotTicker& snapshotTicker() { return *ticker_; }
    OverlaySnapshotWriter& snapshotWriter() { return *writer_; }
    CaptureSession& captureSession() { return *session_; }
    CaptureInputs& captureInputs() { return *inputs_; }
    AudioMetering& audioMetering() { return *metering_; }
    CameraControls& cameraControls() { return *camera_; }
    StreamingControl& streaming() { return *streaming_; }
    // What the console links and the OSC dispatcher use of the view model.
    ConsoleLinkServices& consoleLinkServices() { return *linkServices_; }

    // ---- Weak references, wired by the main window at start-up ----
    void setShowSettings(ShowSettings* settings);
    void setOscSettings(OSCSettings* settings);
    void setOscStatus(OSCStatus* status);
    void setNtpTimeManager(NTPTimeManager* manager);
    ShowSettings* showSettings() const;
    OSCSettings* oscSettings() const;
    OSCStatus* oscStatus() const;

    // Closures installed by the main window.
    std::function<void(const capture::CaptureRecordingOutput&)> onRecordingOutputReady;
    std::function<void(const capture::CapturePhotoOutput&)> onPhotoOutputReady;
    // Called on the main thread with the newest preview frame, whether it
    // came from a camera or a network input.
    std::function<void(const media::VideoFrame&)> onVirtualPreviewSampleBuffer;

    // ---- Recording ----
    // Starts a recording unless one runs, is finalizing or is being started.
    // A missing mode keeps chapterMarkerMode.
    void startRecording(bool fromOSC, std::optional<ChapterMarkerMode> mode);
    // Requests the stop; a stop while a start is in progress is carried out
    // once that start is accepted.
    void stopRecording();
    void applyRecordingFormat();
    // The recordings a quit cut off: what was kept, removed or left
    // unplayable; none when nothing was found or a recording runs or is
    // finalizing. Blocking file reads.
    std::optional<capture::OrphanedRecordingRecoveryResult> recoverOrphanedRecordings(const QStringList& folders);
    // The capture side's stall report (main thread).
    void handleVideoStallChanged(bool stalled);
    void armSyncLatencyMeasurement();

    // ---- Capture session, devices, watermark ----
    void stopCapture();
    bool selectVideoInput(const QString& id);
    bool selectAudioInput(const QString& id);
    QList<CaptureInputDeviceOption> availableVideoInputOptions() const;
    QList<CaptureInputDeviceOption> availableAudioInputOptions() const;

    // ---- Network video input ----
    // The NDI and OMT inputs the app shell attaches; none by default (the
    // view model then stays on the device inputs).
    void setNetworkVideoInput(NetworkInputKind kind, NetworkVideoInput* input);
    // Or the maker of the inputs the view model creates at their first use
    // and owns (makeNetworkVideoInput for the real ones); an input attached
    // with setNetworkVideoInput is kept.
    void setNetworkVideoInputFactory(NetworkVideoInputFactory factory);
    // The main window starts both discoveries when it appears and calls the
    // stops when it goes; a stop leaves the discovery of the input source in
    // use running.
    void startNDIDiscovery();
    void stopNDIDiscoveryIfUnused();
    void startOMTDiscovery();
    void stopOMTDiscoveryIfUnused();
    EffectiveInputs effectiveInputs() const;
    // The application went to the background or comes back: reception stops
    // and is applied again, the selection stays.
    void appDidEnterBackground();
    void appWillEnterForeground();
    // The console host the stream's address should share a network with.
    void updateRTSPAddressSelectionContext();
    QStringList ndiSources() const;
    QStringList omtSources() const;
    bool isNDIInputActive() const;
    bool isOMTInputActive() const;
    NetworkVideoInputState omtConnectionState() const;
    bool omtHasCompletedInitialScan() const;
    // The reason with omtConnectionState() unavailable.
    QString omtUnavailableMessage() const;

    // ---- Recording state, exposure, the stream switch ----
    bool isRecording() const;
    double exposureBias() const;
    void assignExposureBias(double bias);
    bool isExposureAuto() const;
    void setIsExposureAuto(bool automatic);
    void setExposureBias(double bias);
    bool isFinalizing() const;
    bool isRecordingConfirmed() const;
    bool rtspEnabled() const;

    // ---- Property getters ----
    bool recordingFailureAlertPresented() const;
    QString recordingFailureMessage() const;
    QString videoStallWarning() const;
    QString recordingDuration() const;
    bool isOSCRecording() const;
    bool isSessionReady() const;
    bool isPrewarmed() const;
    QSizeF previewSize() const;
    bool isVirtualPreviewActive() const;
    bool recordCleanVideo() const;
    bool recordCleanVideoWithMetadata() const;
    ChapterMarkerMode chapterMarkerMode() const;
    bool eosCueSnaps() const;
    bool uploadsEnabled() const;
    bool uploadsInProgress() const;
    RecordingVideoCodecSetting recordingVideoCodec() const;
    RecordingVideoBitRateSetting recordingVideoBitRate() const;
    RecordingVideoResolutionSetting recordingVideoResolution() const;
    QList<RecordingVideoResolutionSetting> supportedVideoResolutions() const;
    std::optional<QString> rtspStartupErrorMessage() const;
    bool rtspOverlayEnabled() const;
    bool isCameraControlsPresented() const;
    bool isGridOverlayEnabled() const;
    bool isWhiteBalanceAuto() const;
    double whiteBalanceTemperature() const;
    double currentZoomFactor() const;
    bool isZoomGestureActive() const;
    std::optional<QString> selectedVideoInputOptionID() const;
    std::optional<QString> selectedAudioInputOptionID() const;
    QList<float> audioMeterLevels() const;
    QString syncLatencyStatusText() const;

    // ---- Property setters (store, then notify on change) ----
    void setRecordingFailureAlertPresented(bool value);
    void setPreviewSize(const QSizeF& value);
    void setRecordCleanVideo(bool value);
    void setRecordCleanVideoWithMetadata(bool value);
    void setChapterMarkerMode(ChapterMarkerMode value);
    void setEosCueSnaps(bool value);
    void setUploadsEnabled(bool value);
    void setUploadsInProgress(bool value);
    // The three format setters re-apply the recording format.
    void setRecordingVideoCodec(RecordingVideoCodecSetting value);
    void setRecordingVideoBitRate(RecordingVideoBitRateSetting value);
    void setRecordingVideoResolution(RecordingVideoResolutionSetting value);
    // Persisted and applied to the capture side.
    void setRtspEnabled(bool value);
    void setRtspOverlayEnabled(bool value);
    void setIsCameraControlsPresented(bool value);
    void setIsGridOverlayEnabled(bool value);
    void setIsWhiteBalanceAuto(bool value);
    void setWhiteBalanceTemperature(double value);
    void setIsZoomGestureActive(bool value);

signals:
    void isRecordingChanged(bool isRecording);
    void isRecordingConfirmedChanged(bool isRecordingConfirmed);
    void isFinalizingChanged(bool isFinalizing);
    void recordingFailureAlertPresentedChanged();
    void recordingFailureMessageChanged();
    void videoStallWarningChanged();
    void recordingDurationChanged();
    void isOSCRecordingChanged();
    void isSessionReadyChanged();
    void isPrewarmedChanged();
    void previewSizeChanged();
    void isVirtualPreviewActiveChanged();
    void recordCleanVideoChanged();
    void recordCleanVideoWithMetadataChanged();
    void chapterMarkerModeChanged();
    void eosCueSnapsChanged();
    void uploadsEnabledChanged();
    void uploadsInProgressChanged();
    void recordingVideoCodecChanged();
    void recordingVideoBitRateChanged();
    void recordingVideoResolutionChanged();
    void rtspEnabledChanged();
    void rtspStartupErrorMessageChanged();
    void rtspOverlayEnabledChanged();
    void isCameraControlsPresentedChanged();
    void isGridOverlayEnabledChanged();
    void isExposureAutoChanged();
    void exposureBiasChanged();
    void isWhiteBalanceAutoChanged();
    void whiteBalanceTemperatureChanged();
    void availableCameraLensesChanged();
    void currentZoomFactorChanged();
    void isZoomGestureActiveChanged();
    void inputOptionsChanged();
    void selectedVideoInputOptionIDChanged();
    void selectedAudioInputOptionIDChanged();
    void audioMeterLevelsChanged();
    void syncLatencyStatusTextChanged();
    void networkInputsChanged();

private:
    void construct();
    void relaySignals();
    void wireConsoleDisplay();
    void installCaptureCallbacks();
    void installRTSPStatusProvider();
    void bindOSCSettings();

    Scheduler& scheduler_;
    DefaultsStore& defaults_;
    std::unique_ptr<OverlaySnapshotStore> ownStore_;
    OverlaySnapshotStore* store_;
    std::unique_ptr<capture::CaptureCoordinating> coordinator_;
    std::unique_ptr<ViewModelLinks> links_;
    QList<QMetaObject::Connection> oscSettingsConnections_;
    std::shared_ptr<PreviewRelay> preview_;

    // In the order of their dependencies: each uses only those above it.
    std::unique_ptr<SnapshotTicker> ticker_;
    std::unique_ptr<AudioMetering> metering_;
    std::unique_ptr<RecordingOptions> options_;
    std::unique_ptr<CameraControls> camera_;
    std::unique_ptr<OverlayContent> content_;
    std::unique_ptr<TimecodeFeed> timecode_;
    std::unique_ptr<SyncLatencyMeasurement> syncLatency_;
    std::unique_ptr<ConsoleDisplay> display_;
    std::unique_ptr<StreamingControl> streaming_;
    std::unique_ptr<CueFires> cueFires_;
    std::unique_ptr<RecordingControl> recording_;
    std::unique_ptr<CaptureSession> session_;
    std::unique_ptr<ShowClocks> clocks_;
    std::unique_ptr<CaptureInputs> inputs_;
    std::unique_ptr<OverlaySnapshotWriter> writer_;
    std::unique_ptr<ConsoleLinkServices> linkServices_;
};

}  // namespace viewmodel
}  // namespace tolvek
