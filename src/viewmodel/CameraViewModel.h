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
// CaptureCoordinating), the overlay snapshot store and those objects, and
// wires the capture side's callbacks and the settings to them. The recording,
// capture session, input, metering, camera and stream objects carry their own
// properties and change signals: callers reach them through the accessors.
// The face keeps the properties the views bind to of the others (each
// object's change signal is relayed as the face's own) and forwards to them.
// The settings, the live show state, the NTP clock and the timecode receivers
// are weak references that the main window wires at start-up; everything
// works (with fallbacks) while they are empty.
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

#include "eos/EosLinkCameraViewModel.h"
#include "model/CueState.h"
#include "model/Marker.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/OverlaySnapshotStore.h"
#include "model/QLabCueMarker.h"
#include "model/ShowSettings.h"
#include "platform/DefaultsStore.h"
#include "platform/Scheduler.h"
#include "viewmodel/ViewModelTexts.h"
#include "viewmodel/ViewModelValues.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolvek {

class ArtNetTimecodeManager;
class CoreMIDITimecodeManager;
class ETCResponseGWTimecodeManager;
class NTPTimeManager;
class TimecodeUDPManager;

namespace capture {
class CaptureCoordinating;
struct CapturePhotoOutput;
struct CaptureRecordingOutput;
}  // namespace capture

namespace eos {
class EosSceneIndex;
}

namespace media {
class VideoFrame;
}

namespace viewmodel {

class AudioMetering;
class CameraControls;
class CaptureInputs;
class CaptureSession;
class ConsoleDisplay;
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

class CameraViewModel : public QObject, public eos::EosLinkCameraViewModel {
    Q_OBJECT
    // Show clock
    Q_PROPERTY(QString currentTimestamp READ currentTimestamp NOTIFY currentTimestampChanged)
    Q_PROPERTY(QColor currentTimestampColor READ currentTimestampColor NOTIFY currentTimestampColorChanged)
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
    // Markers, images
    Q_PROPERTY(QList<tolvek::Marker> markers READ markers NOTIFY markersChanged)
    Q_PROPERTY(QList<tolvek::QLabCueMarker> qlabCueMarkers READ qlabCueMarkers WRITE setQlabCueMarkers NOTIFY
                   qlabCueMarkersChanged)
    Q_PROPERTY(std::optional<QImage> remoteOverlayImage READ remoteOverlayImage WRITE setRemoteOverlayImage NOTIFY
                   remoteOverlayImageChanged)
    Q_PROPERTY(std::optional<QImage> watermarkImage READ watermarkImage NOTIFY watermarkImageChanged)
    Q_PROPERTY(bool watermarkIsText READ watermarkIsText NOTIFY watermarkIsTextChanged)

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
    const RecordingControl& recording() const { return *recording_; }
    RecordingOptions& recordingOptions() { return *options_; }
    const RecordingOptions& recordingOptions() const { return *options_; }
    ConsoleDisplay& consoleDisplay() { return *display_; }
    CueFires& cueFires() { return *cueFires_; }
    ShowClocks& showClocks() { return *clocks_; }
    TimecodeFeed& timecodeFeed() { return *timecode_; }
    OverlayContent& overlayContent() { return *content_; }
    CaptureSession& captureSession() { return *session_; }
    const CaptureSession& captureSession() const { return *session_; }
    CaptureInputs& captureInputs() { return *inputs_; }
    const CaptureInputs& captureInputs() const { return *inputs_; }
    AudioMetering& audioMetering() { return *metering_; }
    const AudioMetering& audioMetering() const { return *metering_; }
    CameraControls& cameraControls() { return *camera_; }
    const CameraControls& cameraControls() const { return *camera_; }
    StreamingControl& streaming() { return *streaming_; }
    const StreamingControl& streaming() const { return *streaming_; }
    SyncLatencyMeasurement& syncLatency() { return *syncLatency_; }
    const SyncLatencyMeasurement& syncLatency() const { return *syncLatency_; }

    // ---- Weak references, wired by the main window at start-up ----
    void setShowSettings(ShowSettings* settings);
    void setOscSettings(OSCSettings* settings);
    void setOscStatus(OSCStatus* status);
    void setNtpTimeManager(NTPTimeManager* manager);
    void setTimecodeUDPManager(TimecodeUDPManager* manager);
    void setETCResponseGWTimecodeManager(ETCResponseGWTimecodeManager* manager);
    // The MIDI and Art-Net receivers: only the frame rate of their latest
    // sample is read, so the clock freewheels at the source's own rate.
    void setCoreMIDITimecodeManager(CoreMIDITimecodeManager* manager);
    void setArtNetTimecodeManager(ArtNetTimecodeManager* manager);
    TimecodeUDPManager* timecodeUDPManager() const;
    ETCResponseGWTimecodeManager* etcResponseGWTimecodeManager() const;
    // The console link's scene index, for the scene of a cue resolved without
    // its parameters. Null (the default) means no scene is known.
    void setSceneIndexProvider(std::function<const eos::EosSceneIndex*()> provider);
    ShowSettings* showSettings() const;
    OSCSettings* oscSettings() const;
    OSCStatus* oscStatus() const;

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

    // ---- Cue fires and markers ----
    const std::optional<PendingCueFire>& pendingCueFire() const;
    void setLatestPrimaryCueTimeMsFallback(int32_t ms);
    void addMarker(const std::optional<QString>& text, bool isLocal, std::optional<MarkerColor> color);

    // ---- Overlay snapshot loop, cue timer, stopwatch ----
    // (Re)starts the 30 fps display link on a 1/30 s grid of the monotonic
    // clock; stopCapture() ends it.
    void startDisplayLink();
    bool hasDisplayLink() const;
    // One tick: advances the cue timer, the stopwatch and the timecode text
    // (published only when they change) and stores one snapshot.
    void updateOverlaySnapshot();
    // Restarts the running cue's timer; without a running session it clears
    // the reference instead.
    void resetCueTimer();
    // Stopwatch handlers of the main window.
    void startStopwatch();
    void pauseStopwatch();
    void resetStopwatch();
    // Empties the shown network timecode and its receive time (the settings
    // window does it when the timecode source changes).
    void clearEosNetTimeCode();

    // ---- Watermark ----
    void updateWatermark(const QString& text, const std::optional<QByteArray>& imageData);
    int64_t watermarkVersion() const;

    // ---- EosLinkCameraViewModel / CameraViewModelServices ----
    QObject* viewModelObject() override { return this; }
    QList<QLabCueMarker> qlabCueMarkers() const override;
    void setQlabCueMarkers(const QList<QLabCueMarker>& markers) override;
    QList<Marker> markers() const override;
    eos::Observation observeMarkers(std::function<void(const QList<Marker>&)> handler) override;
    void resetEosCueElapsed() override;

    // ---- Property getters ----
    QString currentTimestamp() const;
    QColor currentTimestampColor() const;
    QString connectionText() const;
    QString cueText() const;
    QString cueNumber() const;
    QString cueTextRemainder() const;
    QString eosCommandLineText() const;
    CueStatesByList currentCueStatesByList() const;
    QString eosCueCurrent() const;
    float eosCueCompleted() const;
    QString eosShowFileName() const;
    QString eosSceneDisplay() const;
    QColor eosShowFileNameColor() const;
    QColor eosCueTextColor() const;
    double eosCueElapsed() const;
    double eosCuePercentComplete() const;
    bool eosCueElapsedEnabled() const;
    bool eosCueElapsedHasReference() const;
    bool isConnectedToEos() const;
    bool isThirdPartyOSCConnected() const;
    bool isMainOSCConnected() const;
    QString eosNetTimeCode() const;
    std::optional<QDateTime> eosNetTimeCodeLastReceived() const;
    bool stopwatchVisible() const;
    double stopwatchTime() const;
    std::optional<QImage> remoteOverlayImage() const;
    std::optional<QImage> watermarkImage() const;
    bool watermarkIsText() const;

    // ---- Property setters (store, then notify on change) ----
    // An empty text while recording counts as a connection during it.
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
    // A change updates the stream's address context; a lost link keeps the
    // last cue seen from counting as a fire when it comes back.
    void setIsConnectedToEos(bool value);
    void setIsThirdPartyOSCConnected(bool value);
    void setIsMainOSCConnected(bool value);
    void setStopwatchVisible(bool value);
    void setRemoteOverlayImage(const std::optional<QImage>& value);

signals:
    void currentTimestampChanged();
    void currentTimestampColorChanged();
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
    void markersChanged(const QList<tolvek::Marker>& markers);
    void qlabCueMarkersChanged();
    void remoteOverlayImageChanged();
    void watermarkImageChanged();
    void watermarkIsTextChanged();

private:
    // The console links reach the recording, camera and stream state through
    // the interface; everything else reaches it through the objects.
    bool isRecording() const override;
    double exposureBias() const override;
    void assignExposureBias(double bias) override;
    bool isExposureAuto() const override;
    void setIsExposureAuto(bool automatic) override;
    void setExposureBias(double bias) override;
    bool isFinalizing() const override;
    bool isRecordingConfirmed() const override;
    bool rtspEnabled() const override;
    eos::Observation observeIsRecording(std::function<void(bool)> handler) override;
    eos::Observation observeIsFinalizing(std::function<void(bool)> handler) override;
    eos::Observation observeIsRecordingConfirmed(std::function<void(bool)> handler) override;

    void construct();
    void relaySignals();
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
};

}  // namespace viewmodel
}  // namespace tolvek
