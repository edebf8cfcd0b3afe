#pragma once
// CameraViewModel: the one observable object between the main window and the
// engines. It owns the capture coordinator (reached only through
// CaptureCoordinating), the overlay snapshot store that capture reads, the
// timecode clock and its timers; it holds the settings, the live show state,
// the NTP clock and the timecode receivers through weak references that the
// main window wires at start-up, and works (with fallbacks) while they are
// empty.
//
// It serves the console links and the OSC dispatcher (EosLinkCameraViewModel,
// which includes the dispatcher's CameraViewModelServices): one object for
// both. The QLab link reaches it through an adapter in the app shell over
// qlabCueMarkers() / setQlabCueMarkers() / viewModelObject().
//
// Every timed task (the 30 fps display link, the 1 s timestamp and duration
// clocks, the 3 s start-up watchdog, the 5 s marker removal) runs on the
// injected Scheduler, so tests drive time with the manual fake.
//
// Threads: main thread only, except the two sample-buffer callbacks of the
// capture side, which pass their buffer on from the capture queues.

// moc cannot parse the media headers below the capture interface; it needs
// none of their types.
#ifndef Q_MOC_RUN
#include "capture/CaptureCoordinating.h"
#include "capture/OrphanedRecordingRecovery.h"
#endif
#include "eos/EosLinkCameraViewModel.h"
#include "media/AudioLevelMonitor.h"
#include "model/CameraValues.h"
#include "model/CueState.h"
#include "model/Marker.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "model/OverlaySnapshotStore.h"
#include "model/QLabCueMarker.h"
#include "model/RecordingSettings.h"
#include "model/RecordingTimelineEvent.h"
#include "platform/MediaTime.h"
#include "platform/Scheduler.h"
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/ETCResponseGWTimecodeManager.h"
#include "timecode/NTPTimeManager.h"
#include "timecode/TimecodeClock.h"
#include "timecode/TimecodeUDPManager.h"
#include "timecode/TimecodeSample.h"
#include "viewmodel/NetworkVideoInput.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tolvek {

class ArtNetTimecodeManager;
class CoreMIDITimecodeManager;
class ETCResponseGWTimecodeManager;
class NTPTimeManager;
class OSCStatus;
class ShowSettings;
class TimecodeUDPManager;

namespace eos {
class EosSceneIndex;
}

namespace viewmodel {

// Where the audio level meter takes its levels from.
struct AudioMeteringMode {
    enum class Kind { coreAudioDevice, externalSource, inactive };
    Kind kind = Kind::inactive;
    QString deviceID;  // coreAudioDevice only
    friend bool operator==(const AudioMeteringMode&, const AudioMeteringMode&) = default;
};

// A cue fire seen on the followed cue list, waiting for the cue's parameters.
struct PendingCueFire {
    QString cueNumber;      // normalised
    QString cueListNumber;  // decimal key of the followed list at detection
    MediaTime clockTime;    // host clock at detection
    QString cueText;
    QString cueTextRemainder;
    int32_t cueTimeMs = 0;
    CueStatesByList cueStatesByList;  // the followed list's state alone
};

class CameraViewModel : public QObject, public eos::EosLinkCameraViewModel {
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
    Q_PROPERTY(QString currentTimestamp READ currentTimestamp NOTIFY currentTimestampChanged)
    Q_PROPERTY(QColor currentTimestampColor READ currentTimestampColor NOTIFY currentTimestampColorChanged)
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
    // Eos and cue display
    Q_PROPERTY(QString connectionText READ connectionText WRITE setConnectionText NOTIFY connectionTextChanged)
    Q_PROPERTY(QString cueText READ cueText WRITE setCueText NOTIFY cueTextChanged)
    Q_PROPERTY(QString cueNumber READ cueNumber WRITE setCueNumber NOTIFY cueNumberChanged)
    Q_PROPERTY(QString cueTextRemainder READ cueTextRemainder WRITE setCueTextRemainder NOTIFY cueTextRemainderChanged)
    Q_PROPERTY(
        QString eosCommandLineText READ eosCommandLineText WRITE setEosCommandLineText NOTIFY eosCommandLineTextChanged)
    Q_PROPERTY(tolvek::CueStatesByList currentCueStatesByList READ currentCueStatesByList WRITE
                   setCurrentCueStatesByList NOTIFY currentCueStatesByListChanged)
    Q_PROPERTY(QString eosCueCurrent READ eosCueCurrent WRITE setEosCueCurrent NOTIFY eosCueCurrentChanged)
    Q_PROPERTY(float eosCueCompleted READ eosCueCompleted WRITE setEosCueCompleted NOTIFY eosCueCompletedChanged)
    Q_PROPERTY(QString eosShowFileName READ eosShowFileName WRITE setEosShowFileName NOTIFY eosShowFileNameChanged)
    Q_PROPERTY(QString eosSceneDisplay READ eosSceneDisplay WRITE setEosSceneDisplay NOTIFY eosSceneDisplayChanged)
    Q_PROPERTY(QColor eosShowFileNameColor READ eosShowFileNameColor WRITE setEosShowFileNameColor NOTIFY
                   eosShowFileNameColorChanged)
    Q_PROPERTY(QColor eosCueTextColor READ eosCueTextColor WRITE setEosCueTextColor NOTIFY eosCueTextColorChanged)
    Q_PROPERTY(double eosCueElapsed READ eosCueElapsed WRITE setEosCueElapsed NOTIFY eosCueElapsedChanged)
    Q_PROPERTY(double eosCuePercentComplete READ eosCuePercentComplete WRITE setEosCuePercentComplete NOTIFY
                   eosCuePercentCompleteChanged)
    Q_PROPERTY(bool eosCueElapsedEnabled READ eosCueElapsedEnabled WRITE setEosCueElapsedEnabled NOTIFY
                   eosCueElapsedEnabledChanged)
    Q_PROPERTY(bool eosCueElapsedHasReference READ eosCueElapsedHasReference NOTIFY eosCueElapsedHasReferenceChanged)
    Q_PROPERTY(bool isConnectedToEos READ isConnectedToEos WRITE setIsConnectedToEos NOTIFY isConnectedToEosChanged)
    Q_PROPERTY(bool isThirdPartyOSCConnected READ isThirdPartyOSCConnected WRITE setIsThirdPartyOSCConnected NOTIFY
                   isThirdPartyOSCConnectedChanged)
    Q_PROPERTY(
        bool isMainOSCConnected READ isMainOSCConnected WRITE setIsMainOSCConnected NOTIFY isMainOSCConnectedChanged)
    Q_PROPERTY(QString eosNetTimeCode READ eosNetTimeCode NOTIFY eosNetTimeCodeChanged)
    Q_PROPERTY(std::optional<QDateTime> eosNetTimeCodeLastReceived READ eosNetTimeCodeLastReceived NOTIFY
                   eosNetTimeCodeLastReceivedChanged)
    Q_PROPERTY(bool stopwatchVisible READ stopwatchVisible WRITE setStopwatchVisible NOTIFY stopwatchVisibleChanged)
    Q_PROPERTY(double stopwatchTime READ stopwatchTime NOTIFY stopwatchTimeChanged)
    Q_PROPERTY(QString syncLatencyStatusText READ syncLatencyStatusText NOTIFY syncLatencyStatusTextChanged)
    // Markers, images
    Q_PROPERTY(QList<tolvek::Marker> markers READ markers NOTIFY markersChanged)
    Q_PROPERTY(QList<tolvek::QLabCueMarker> qlabCueMarkers READ qlabCueMarkers WRITE setQlabCueMarkers NOTIFY
                   qlabCueMarkersChanged)
    Q_PROPERTY(std::optional<QImage> remoteOverlayImage READ remoteOverlayImage WRITE setRemoteOverlayImage NOTIFY
                   remoteOverlayImageChanged)
    Q_PROPERTY(std::optional<QImage> watermarkImage READ watermarkImage NOTIFY watermarkImageChanged)
    Q_PROPERTY(bool watermarkIsText READ watermarkIsText NOTIFY watermarkIsTextChanged)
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

    // ---- Weak references, wired by the main window at start-up ----
    void setShowSettings(ShowSettings* settings);
    void setOscSettings(OSCSettings* settings);
    void setOscStatus(OSCStatus* status);
    void setNtpTimeManager(NTPTimeManager* manager) { ntpTimeManager_ = manager; }
    void setTimecodeUDPManager(TimecodeUDPManager* manager) { timecodeUDPManager_ = manager; }
    void setETCResponseGWTimecodeManager(ETCResponseGWTimecodeManager* manager) { etcResponseGWManager_ = manager; }
    // The MIDI and Art-Net receivers: only the frame rate of their latest
    // sample is read, so the clock freewheels at the source's own rate.
    void setCoreMIDITimecodeManager(CoreMIDITimecodeManager* manager) { coreMIDIManager_ = manager; }
    void setArtNetTimecodeManager(ArtNetTimecodeManager* manager) { artNetManager_ = manager; }
    TimecodeUDPManager* timecodeUDPManager() const { return timecodeUDPManager_; }
    ETCResponseGWTimecodeManager* etcResponseGWTimecodeManager() const { return etcResponseGWManager_; }
    // The console link's scene index, for the scene of a cue resolved without
    // its parameters. Null (the default) means no scene is known.
    void setSceneIndexProvider(std::function<const eos::EosSceneIndex*()> provider) {
        sceneIndexProvider_ = std::move(provider);
    }
    ShowSettings* showSettings() const { return showSettings_; }
    OSCSettings* oscSettings() const { return oscSettings_; }
    OSCStatus* oscStatus() const { return oscStatus_; }

    // Closures installed by the main window.
    std::function<void(const capture::CaptureRecordingOutput&)> onRecordingOutputReady;
    std::function<void(const capture::CapturePhotoOutput&)> onPhotoOutputReady;
    // Called on the main thread with the newest preview frame, whether it
    // came from a camera or a network input.
    std::function<void(const media::VideoFrame&)> onVirtualPreviewSampleBuffer;

    // ---- Computed texts ----
    // The show name with "##" → "#" + show number, then "$$" → show file;
    // "Title" without show settings.
    QString showTitle() const;
    // The scene name when it is not blank (untrimmed), else the show file name.
    QString sceneDisplayText() const;
    // The cue list the operator follows (1 without settings or while following
    // the master playback, else the setting clamped to 1…9999), as its key.
    QString selectedCueListKey() const;

    // ---- Recording control ----
    // Starts a recording unless one runs, is finalizing or is being started.
    // A missing mode keeps chapterMarkerMode.
    void startRecording(bool fromOSC, std::optional<ChapterMarkerMode> mode);
    // Requests the stop; a stop while a start is in progress is carried out
    // once that start is accepted.
    void stopRecording();
    void confirmRecordingStarted();
    void applyRecordingFormat();
    double effectiveNetworkAudioDelay() const;
    // The recordings a quit cut off: what was kept, removed or left
    // unplayable; none when nothing was found or a recording runs or is
    // finalizing. Blocking file reads.
    std::optional<capture::OrphanedRecordingRecoveryResult> recoverOrphanedRecordings(const QStringList& folders);

    // ---- Cue fires, chapters and markers ----
    void trackPrimaryCueFire(const CueStatesByList& states, int32_t fallbackTimeMs);
    void handleCueStatesChange(const CueStatesByList& states);
    void flushPendingCueFire();
    const std::optional<PendingCueFire>& pendingCueFire() const { return pendingCueFire_; }
    void setLatestPrimaryCueTimeMsFallback(int32_t ms) { latestPrimaryCueTimeMsFallback_ = ms; }
    void addMarker(const std::optional<QString>& text, bool isLocal, std::optional<MarkerColor> color);
    int64_t markerCounter() const { return markerCounter_; }

    // ---- Overlay snapshot loop, timestamp, cue timer, timecode ----
    // (Re)starts the 30 fps display link on a 1/30 s grid of the monotonic
    // clock; stopCapture() ends it.
    void startDisplayLink();
    bool hasDisplayLink() const { return displayLinkActive_; }
    // One tick: advances the cue timer, the stopwatch and the timecode text
    // (published only when they change) and stores one snapshot.
    void updateOverlaySnapshot();
    // The on-screen date and time, on the console's clock while NTP time is
    // in use (then amber, with a diamond).
    void updateCurrentTimestamp();
    // Restarts the running cue's timer; without a running session it clears
    // the reference instead.
    void resetCueTimer();
    std::optional<TimecodeSample> currentTimecodeSample(TimecodeInputSource source) const;
    std::optional<TimecodeSample> eosNetTimecodeSample(TimecodeInputSource source,
                                                       int64_t transportCompensationFrames) const;
    // Stopwatch handlers of the main window.
    void startStopwatch();
    void pauseStopwatch();
    void resetStopwatch();

    // ---- Capture session, devices and camera controls ----
    void stopCapture();
    bool selectVideoInput(const QString& id);
    bool selectAudioInput(const QString& id);
    void applyExposureSettings();
    void applyWhiteBalanceSettings();
    // The capture session's notifications, glued by the app shell.
    void sessionDidStartRunning();
    void sessionDidStopRunning();
    void sessionWasInterrupted();
    void sessionInterruptionEnded();
    // A runtime error; a media-services reset sets the session up again.
    void sessionRuntimeError(bool mediaServicesWereReset);
    // The zoom range of the lens (1 to 1 without one); with `reset` the
    // lens's own zoom factor is applied, otherwise the device's is read.
    void updateZoomBounds(const std::optional<AvailableCameraLens>& lens, bool reset);

    // ---- Watermark, sync latency ----
    void updateWatermark(const QString& text, const std::optional<QByteArray>& imageData);
    int64_t watermarkVersion() const { return watermarkVersion_; }
    static std::optional<QImage> renderWatermarkText(const QString& text);
    void armSyncLatencyMeasurement();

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
    void startDiscovery(NetworkInputKind kind);
    void stopDiscoveryIfUnused(NetworkInputKind kind);
    void startNDIDiscovery() { startDiscovery(NetworkInputKind::ndi); }
    void stopNDIDiscoveryIfUnused() { stopDiscoveryIfUnused(NetworkInputKind::ndi); }
    void startOMTDiscovery() { startDiscovery(NetworkInputKind::omt); }
    void stopOMTDiscoveryIfUnused() { stopDiscoveryIfUnused(NetworkInputKind::omt); }
    // A menu choice of a network source: stores the source, then the input
    // source, which the settings binding applies.
    void selectNetworkSource(NetworkInputKind kind, const QString& source);
    // Applies OSCSettings.cameraInputSource: stops one network input, starts
    // the other, or returns capture to its devices. A network source waits
    // for a ready, prewarmed session.
    void applyCameraInputSource();
    EffectiveInputs effectiveInputs() const;
    // The application went to the background or comes back: reception stops
    // and is applied again, the selection stays.
    void appDidEnterBackground();
    void appWillEnterForeground();
    // The console host the stream's address should share a network with.
    void updateRTSPAddressSelectionContext();
    QStringList ndiSources() const { return slot(NetworkInputKind::ndi).sources; }
    QStringList omtSources() const { return slot(NetworkInputKind::omt).sources; }
    bool isNDIInputActive() const { return slot(NetworkInputKind::ndi).active; }
    bool isOMTInputActive() const { return slot(NetworkInputKind::omt).active; }
    NetworkVideoInputState ndiConnectionState() const { return slot(NetworkInputKind::ndi).state; }
    NetworkVideoInputState omtConnectionState() const { return slot(NetworkInputKind::omt).state; }
    bool ndiHasCompletedInitialScan() const { return slot(NetworkInputKind::ndi).hasCompletedInitialScan; }
    bool omtHasCompletedInitialScan() const { return slot(NetworkInputKind::omt).hasCompletedInitialScan; }
    // The reason with omtConnectionState() unavailable.
    QString omtUnavailableMessage() const { return slot(NetworkInputKind::omt).unavailableMessage; }

    // ---- EosLinkCameraViewModel / CameraViewModelServices ----
    QObject* viewModelObject() override { return this; }
    bool isRecording() const override { return isRecording_; }
    double exposureBias() const override { return exposureBias_; }
    void assignExposureBias(double bias) override;
    bool isExposureAuto() const override { return isExposureAuto_; }
    void setIsExposureAuto(bool automatic) override;
    void setExposureBias(double bias) override;
    QList<QLabCueMarker> qlabCueMarkers() const override { return qlabCueMarkers_; }
    void setQlabCueMarkers(const QList<QLabCueMarker>& markers) override;
    bool isFinalizing() const override { return isFinalizing_; }
    bool isRecordingConfirmed() const override { return isRecordingConfirmed_; }
    QList<Marker> markers() const override { return markers_; }
    bool rtspEnabled() const override { return rtspEnabled_; }
    eos::Observation observeIsRecording(std::function<void(bool)> handler) override;
    eos::Observation observeIsFinalizing(std::function<void(bool)> handler) override;
    eos::Observation observeIsRecordingConfirmed(std::function<void(bool)> handler) override;
    eos::Observation observeMarkers(std::function<void(const QList<Marker>&)> handler) override;
    void resetEosCueElapsed() override;

    // ---- Plain getters ----
    bool recordingFailureAlertPresented() const { return recordingFailureAlertPresented_; }
    QString recordingFailureMessage() const { return recordingFailureMessage_; }
    QString videoStallWarning() const { return videoStallWarning_; }
    // The capture side's stall report (main thread).
    void handleVideoStallChanged(bool stalled);
    QString recordingDuration() const { return recordingDuration_; }
    bool isOSCRecording() const { return isOSCRecording_; }
    bool isSessionReady() const { return isSessionReady_; }
    bool isPrewarmed() const { return isPrewarmed_; }
    QSizeF previewSize() const { return previewSize_; }
    bool isVirtualPreviewActive() const { return isVirtualPreviewActive_; }
    QString currentTimestamp() const { return currentTimestamp_; }
    QColor currentTimestampColor() const { return currentTimestampColor_; }
    bool recordCleanVideo() const { return recordCleanVideo_; }
    bool recordCleanVideoWithMetadata() const { return recordCleanVideoWithMetadata_; }
    ChapterMarkerMode chapterMarkerMode() const { return chapterMarkerMode_; }
    bool eosCueSnaps() const { return eosCueSnaps_; }
    bool uploadsEnabled() const { return uploadsEnabled_; }
    bool uploadsInProgress() const { return uploadsInProgress_; }
    RecordingVideoCodecSetting recordingVideoCodec() const { return recordingVideoCodec_; }
    RecordingVideoBitRateSetting recordingVideoBitRate() const { return recordingVideoBitRate_; }
    RecordingVideoResolutionSetting recordingVideoResolution() const { return recordingVideoResolution_; }
    QList<RecordingVideoResolutionSetting> supportedVideoResolutions() const { return supportedVideoResolutions_; }
    std::optional<QString> rtspStartupErrorMessage() const { return rtspStartupErrorMessage_; }
    bool rtspOverlayEnabled() const { return rtspOverlayEnabled_; }
    bool isCameraControlsPresented() const { return isCameraControlsPresented_; }
    bool isGridOverlayEnabled() const { return isGridOverlayEnabled_; }
    bool isWhiteBalanceAuto() const { return isWhiteBalanceAuto_; }
    double whiteBalanceTemperature() const { return whiteBalanceTemperature_; }
    QList<AvailableCameraLens> availableCameraLenses() const { return availableCameraLenses_; }
    std::optional<AvailableCameraLens> selectedCameraLens() const { return selectedCameraLens_; }
    double currentZoomFactor() const { return currentZoomFactor_; }
    bool isZoomGestureActive() const { return isZoomGestureActive_; }
    QList<CaptureInputDeviceOption> availableVideoInputOptions() const { return availableVideoInputOptions_; }
    std::optional<QString> selectedVideoInputOptionID() const { return selectedVideoInputOptionID_; }
    QList<CaptureInputDeviceOption> availableAudioInputOptions() const { return availableAudioInputOptions_; }
    std::optional<QString> selectedAudioInputOptionID() const { return selectedAudioInputOptionID_; }
    QList<float> audioMeterLevels() const { return audioMeterLevels_; }
    QString connectionText() const { return connectionText_; }
    QString cueText() const { return cueText_; }
    QString cueNumber() const { return cueNumber_; }
    QString cueTextRemainder() const { return cueTextRemainder_; }
    QString eosCommandLineText() const { return eosCommandLineText_; }
    CueStatesByList currentCueStatesByList() const { return currentCueStatesByList_; }
    QString eosCueCurrent() const { return eosCueCurrent_; }
    float eosCueCompleted() const { return eosCueCompleted_; }
    QString eosShowFileName() const { return eosShowFileName_; }
    QString eosSceneDisplay() const { return eosSceneDisplay_; }
    QColor eosShowFileNameColor() const { return eosShowFileNameColor_; }
    QColor eosCueTextColor() const { return eosCueTextColor_; }
    double eosCueElapsed() const { return eosCueElapsed_; }
    double eosCuePercentComplete() const { return eosCuePercentComplete_; }
    bool eosCueElapsedEnabled() const { return eosCueElapsedEnabled_; }
    bool eosCueElapsedHasReference() const { return eosCueElapsedHasReference_; }
    bool isConnectedToEos() const { return isConnectedToEos_; }
    bool isThirdPartyOSCConnected() const { return isThirdPartyOSCConnected_; }
    bool isMainOSCConnected() const { return isMainOSCConnected_; }
    QString eosNetTimeCode() const { return eosNetTimeCode_; }
    std::optional<QDateTime> eosNetTimeCodeLastReceived() const { return eosNetTimeCodeLastReceived_; }
    // Empties the shown network timecode and its receive time (the settings
    // window does it when the timecode source changes).
    void clearEosNetTimeCode();
    bool stopwatchVisible() const { return stopwatchVisible_; }
    double stopwatchTime() const { return stopwatchTime_; }
    QString syncLatencyStatusText() const { return syncLatencyStatusText_; }
    std::optional<QImage> remoteOverlayImage() const { return remoteOverlayImage_; }
    std::optional<QImage> watermarkImage() const { return watermarkImage_; }
    bool watermarkIsText() const { return watermarkIsText_; }
    bool hasConnectedDuringRecording() const { return hasConnectedDuringRecording_; }
    const std::optional<MediaTime>& cueStartTime() const { return cueStartTime_; }
    const std::optional<QString>& lastObservedSceneName() const { return lastObservedSceneName_; }
    const std::optional<QString>& lastObservedPrimaryCueNumber() const { return lastObservedPrimaryCueNumber_; }
    const AudioMeteringMode& audioMeteringMode() const { return audioMeteringMode_; }

    // ---- Setters (store, then notify on change) ----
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
    void setConnectionText(const QString& value);
    void setCueText(const QString& value);
    void setCueNumber(const QString& value);
    void setCueTextRemainder(const QString& value);
    void setEosCommandLineText(const QString& value);
    // Stores the map, then runs cue-fire tracking and the parameter check.
    void setCurrentCueStatesByList(const CueStatesByList& value);
    // The current-cue text and completion value as the live show state holds them.
    void setEosCueCurrent(const QString& value);
    void setEosCueCompleted(float value);
    void setEosShowFileName(const QString& value);
    void setEosSceneDisplay(const QString& value);
    void setEosShowFileNameColor(const QColor& value);
    void setEosCueTextColor(const QColor& value);
    void setEosCueElapsed(double value);
    void setEosCuePercentComplete(double value);
    void setEosCueElapsedEnabled(bool value);
    void setIsConnectedToEos(bool value);
    void setIsThirdPartyOSCConnected(bool value);
    void setIsMainOSCConnected(bool value);
    void setStopwatchVisible(bool value);
    void setRemoteOverlayImage(const std::optional<QImage>& value);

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
    void currentTimestampChanged();
    void currentTimestampColorChanged();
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
    void connectionTextChanged();
    void cueTextChanged();
    void cueNumberChanged();
    void cueTextRemainderChanged();
    void eosCommandLineTextChanged();
    void currentCueStatesByListChanged();
    void eosCueCurrentChanged();
    void eosCueCompletedChanged();
    void eosShowFileNameChanged();
    void eosSceneDisplayChanged();
    void eosShowFileNameColorChanged();
    void eosCueTextColorChanged();
    void eosCueElapsedChanged();
    void eosCuePercentCompleteChanged();
    void eosCueElapsedEnabledChanged();
    void eosCueElapsedHasReferenceChanged();
    void isConnectedToEosChanged();
    void isThirdPartyOSCConnectedChanged();
    void isMainOSCConnectedChanged();
    void eosNetTimeCodeChanged();
    void eosNetTimeCodeLastReceivedChanged();
    void stopwatchVisibleChanged();
    void stopwatchTimeChanged();
    void syncLatencyStatusTextChanged();
    void markersChanged(const QList<tolvek::Marker>& markers);
    void qlabCueMarkersChanged();
    void remoteOverlayImageChanged();
    void watermarkImageChanged();
    void watermarkIsTextChanged();
    void networkInputsChanged();

private:
    // Stores and emits when the value differs.
    template <typename T, typename Signal>
    bool assign(T& field, const T& value, Signal signal) {
        if (field == value) return false;
        field = value;
        emit(this->*signal)();
        return true;
    }

    void construct();
    void installCaptureCallbacks();
    void installRTSPStatusProvider();
    void restorePersistedPreferences();
    void onRecordingFinished(const std::optional<capture::CaptureError>& error);
    void setIsRecording(bool value);
    void setIsRecordingConfirmed(bool value);
    void setIsFinalizing(bool value);
    void setMarkers(const QList<Marker>& markers);
    void startRecordingStartupWatchdog();
    void recordingStartupWatchdogFired();
    void stopRecordingTimer();
    void updateRecordingDuration();
    void scheduleNextDisplayTick();
    // A change of the cue display reaches the store at once instead of at the
    // next tick (up to 33 ms later): one extra snapshot per event-loop pass.
    void requestSnapshotSoon();
    void displayTick();
    void startTimestampTimer();
    void bindOSCSettings();
    void updateAudioMeteringMode();
    QString ntpTimestampText() const;
    QDateTime ntpAdjustedNow() const;
    std::optional<MIDITimecodeFrameRate> receiverFrameRate(TimecodeInputSource source) const;
    void resolvePendingCueFire(const PendingCueFire& fire, const std::optional<QString>& scene,
                               const CueStatesByList& states, const QString& sceneListKey,
                               const QString& sceneCueNumber);
    void addChapter(const QString& title, MediaTime time, capture::ChapterMarkerPlacement placement,
                    capture::ChapterMarkerSource source);
    void recordEvent(RecordingTimelineMetadataEvent event, MediaTime time, bool inTimeOrder);
    MediaTime hostNow() const;
    OverlaySnapshot buildSnapshot(double elapsed, double stopwatch, const std::optional<MIDITimecode>& timecode) const;

    Scheduler& scheduler_;
    DefaultsStore& defaults_;
    std::unique_ptr<OverlaySnapshotStore> ownStore_;
    OverlaySnapshotStore* store_;
    std::unique_ptr<capture::CaptureCoordinating> coordinator_;
    TimecodeClock timecodeClock_;

    QPointer<ShowSettings> showSettings_;
    QPointer<OSCSettings> oscSettings_;
    QPointer<OSCStatus> oscStatus_;
    QPointer<NTPTimeManager> ntpTimeManager_;
    QPointer<TimecodeUDPManager> timecodeUDPManager_;
    QPointer<ETCResponseGWTimecodeManager> etcResponseGWManager_;
    QPointer<CoreMIDITimecodeManager> coreMIDIManager_;
    QPointer<ArtNetTimecodeManager> artNetManager_;
    std::function<const eos::EosSceneIndex*()> sceneIndexProvider_;
    QList<QMetaObject::Connection> oscSettingsConnections_;
    struct NetworkInputSlot {
        QPointer<NetworkVideoInput> input;
        std::unique_ptr<NetworkVideoInput> owned;  // made by the factory
        bool hasCompletedInitialScan = false;
        QString unavailableMessage;
        QList<QMetaObject::Connection> connections;
        QStringList sources;
        bool active = false;
        NetworkVideoInputState state = NetworkVideoInputState::inactive;
        bool pendingActivation = false;
        bool receiving = false;
    };
    NetworkInputSlot& slot(NetworkInputKind kind) { return networkInputs_[kind == NetworkInputKind::ndi ? 0 : 1]; }
    const NetworkInputSlot& slot(NetworkInputKind kind) const {
        return networkInputs_[kind == NetworkInputKind::ndi ? 0 : 1];
    }
    void stopNetworkInput(NetworkInputKind kind);
    // The slot's input, made by the factory when there is none yet.
    NetworkVideoInput* ensureNetworkInput(NetworkInputKind kind);
    void attachNetworkInput(NetworkInputKind kind, NetworkVideoInput* input);
    NetworkVideoInputFactory networkInputFactory_;
    // The capture coordinator as the inputs' sink, when it takes external
    // sources; the inputs hold it weakly and lose it with this view model.
    std::shared_ptr<ExternalVideoSink> externalSink_;
    void activateNetworkInput(NetworkInputKind kind, const std::optional<QString>& source);
    NetworkInputSlot networkInputs_[2];

    // Recording state
    bool isRecording_ = false;
    bool isRecordingConfirmed_ = false;
    bool isFinalizing_ = false;
    bool recordingFailureAlertPresented_ = false;
    QString recordingFailureMessage_;
    QString videoStallWarning_;
    QString recordingDuration_ = QStringLiteral("00:00:00");
    bool isOSCRecording_ = false;
    bool startInProgress_ = false;
    bool stopRequestedDuringStart_ = false;
    std::optional<QDateTime> recordingStartTime_;    // wall clock of the confirmation
    std::optional<double> recordingStartMonotonic_;  // monotonic seconds of the confirmation
    ScheduledTask recordingTimer_;
    ScheduledTask recordingStartupWatchdog_;
    bool hasConnectedDuringRecording_ = false;

    // Session and preview
    bool isSessionReady_ = false;
    bool isPrewarmed_ = false;
    QSizeF previewSize_;
    bool isVirtualPreviewActive_ = false;
    QString currentTimestamp_;
    QColor currentTimestampColor_ = QColor(255, 255, 255);
    const Clock* synchronizationClock_ = nullptr;

    // Recording options
    bool recordCleanVideo_ = false;
    bool recordCleanVideoWithMetadata_ = true;
    ChapterMarkerMode chapterMarkerMode_ = ChapterMarkerMode::both;
    bool eosCueSnaps_ = false;
    bool uploadsEnabled_ = false;
    bool uploadsInProgress_ = false;
    RecordingVideoCodecSetting recordingVideoCodec_ = RecordingVideoCodecSetting::h264;
    RecordingVideoBitRateSetting recordingVideoBitRate_ = defaultRecordingVideoBitRate();
    RecordingVideoResolutionSetting recordingVideoResolution_ = RecordingVideoResolutionSetting::r1080p;
    QList<RecordingVideoResolutionSetting> supportedVideoResolutions_{RecordingVideoResolutionSetting::r720p,
                                                                      RecordingVideoResolutionSetting::r1080p,
                                                                      RecordingVideoResolutionSetting::r4K};

    // RTSP and camera controls
    bool rtspEnabled_ = false;
    std::optional<QString> rtspStartupErrorMessage_;
    bool rtspOverlayEnabled_ = true;
    bool isSyncingRTSPEnabledFromCoordinator_ = false;
    bool isCameraControlsPresented_ = false;
    bool isGridOverlayEnabled_ = false;
    bool isExposureAuto_ = true;
    double exposureBias_ = 0.0;
    bool isWhiteBalanceAuto_ = true;
    double whiteBalanceTemperature_ = 5200.0;
    QList<AvailableCameraLens> availableCameraLenses_;
    std::optional<AvailableCameraLens> selectedCameraLens_;
    double currentZoomFactor_ = 1.0;
    bool isZoomGestureActive_ = false;
    CameraZoomBounds zoomBounds_{1.0, 1.0};
    std::optional<double> pinchStartZoomFactor_;

    // Inputs and audio
    QList<CaptureInputDeviceOption> availableVideoInputOptions_;
    std::optional<QString> selectedVideoInputOptionID_;
    QList<CaptureInputDeviceOption> availableAudioInputOptions_;
    std::optional<QString> selectedAudioInputOptionID_;
    QList<float> audioMeterLevels_;
    // What the capture queue that delivers preview frames reaches: this view
    // model until its destructor has run, never after.
    struct PreviewRelay {
        std::mutex lock;
        CameraViewModel* model = nullptr;  // guarded by lock
        // A network input's newest frame, waiting for the main thread (the
        // surface draws there); posted while a hand-over is queued.
        media::VideoFrame pending;  // guarded by lock
        bool posted = false;        // guarded by lock
    };
    std::shared_ptr<PreviewRelay> previewRelay_ = std::make_shared<PreviewRelay>();
    // Shared with the capture side's audio queue, which hands it buffers.
    std::shared_ptr<media::CatalystAudioLevelMonitor> audioLevelMonitor_;
    AudioMeteringMode audioMeteringMode_;

    // Eos and cue display
    QString connectionText_ = QStringLiteral("No Connection to Eos");
    QString cueText_;
    QString cueNumber_;
    QString cueTextRemainder_;
    QString eosCommandLineText_;
    CueStatesByList currentCueStatesByList_;
    QString eosCueCurrent_;
    float eosCueCompleted_ = 0;
    QString eosShowFileName_;
    QString eosSceneDisplay_;
    QColor eosShowFileNameColor_ = QColor(255, 255, 255);
    QColor eosCueTextColor_ = QColor(255, 255, 255);
    double eosCueElapsed_ = 0;
    double eosCuePercentComplete_ = 0;
    bool eosCueElapsedEnabled_ = false;
    bool eosCueElapsedHasReference_ = false;
    bool isConnectedToEos_ = false;
    bool isThirdPartyOSCConnected_ = false;
    bool isMainOSCConnected_ = false;
    QString eosNetTimeCode_;
    std::optional<QDateTime> eosNetTimeCodeLastReceived_;
    bool stopwatchVisible_ = false;
    double stopwatchTime_ = 0;
    QString syncLatencyStatusText_;
    std::optional<MediaTime> cueStartTime_;
    std::optional<double> stopwatchStartTime_;  // monotonic seconds
    double stopwatchAccumulatedTime_ = 0;

    // Cue tracking
    std::optional<QString> lastObservedSceneName_;
    std::optional<QString> lastObservedPrimaryCueNumber_;
    // The console link was lost since the last cue seen: the cue states it
    // empties do not forget that cue.
    bool isCueHeldThroughLinkLoss_ = false;
    int32_t latestPrimaryCueTimeMsFallback_ = 0;
    std::optional<PendingCueFire> pendingCueFire_;

    // Markers and images
    QList<Marker> markers_;
    int64_t markerCounter_ = 0;
    QList<ScheduledTask> markerRemovals_;
    QList<QLabCueMarker> qlabCueMarkers_;
    std::optional<QImage> remoteOverlayImage_;
    std::optional<QImage> watermarkImage_;
    bool watermarkIsText_ = false;
    int64_t watermarkVersion_ = 0;

    // Display link and timers
    bool displayLinkActive_ = false;
    double displayLinkAnchor_ = 0;
    ScheduledTask displayLink_;
    ScheduledTask immediateSnapshot_;
    ScheduledTask timestampTimer_;
};

// The overlay's version line ("Tolvek <version>").
QString overlayAppVersionLine();

// Text for a log line: control characters (line breaks included) become
// spaces, so text from the network cannot forge or break lines.
QString loggableText(const QString& text);

}  // namespace viewmodel
}  // namespace tolvek
