#include "viewmodel/CameraViewModel.h"

#include "capture/CaptureCoordinating.h"
#include "capture/OrphanedRecordingRecovery.h"
#include "media/AudioLevelMonitor.h"
#include "model/OverlaySnapshotStore.h"
#include "platform/ObservableValue.h"
#include "viewmodel/AudioMetering.h"
#include "viewmodel/CameraControls.h"
#include "viewmodel/CaptureInputs.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/OverlayContent.h"
#include "viewmodel/OverlaySnapshotWriter.h"
#include "viewmodel/PreviewRelay.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/RecordingOptions.h"
#include "viewmodel/ShowClocks.h"
#include "viewmodel/SnapshotTicker.h"
#include "viewmodel/StreamingControl.h"
#include "viewmodel/SyncLatencyMeasurement.h"
#include "viewmodel/TimecodeFeed.h"
#include "viewmodel/ViewModelLinks.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tolvek::viewmodel {

namespace {
// The console links' observation: the current value at once, then the value
// after every change signal, until the Observation ends.
template <typename Object, typename Signal, typename Getter, typename Handler>
eos::Observation observation(Object* object, Signal signal, Getter getter, Handler handler) {
    return eos::Observation::ofConnection(observeValue(object, signal, getter, std::move(handler)));
}
}  // namespace

CameraViewModel::CameraViewModel(const CoordinatorFactory& makeCoordinator, Scheduler& scheduler,
                                 DefaultsStore& defaults, QObject* parent)
    : QObject(parent),
      scheduler_(scheduler),
      defaults_(defaults),
      ownStore_(std::make_unique<OverlaySnapshotStore>()),
      store_(ownStore_.get()),
      coordinator_(makeCoordinator(*store_)) {
    construct();
}

CameraViewModel::CameraViewModel(const CoordinatorFactory& makeCoordinator, OverlaySnapshotStore& sharedStore,
                                 Scheduler& scheduler, DefaultsStore& defaults, QObject* parent)
    : QObject(parent),
      scheduler_(scheduler),
      defaults_(defaults),
      store_(&sharedStore),
      coordinator_(makeCoordinator(*store_)) {
    construct();
}

void CameraViewModel::construct() {
    Q_ASSERT(coordinator_);
    capture::CaptureCoordinating& coordinator = *coordinator_;
    links_ = std::make_unique<ViewModelLinks>();
    preview_ = std::make_shared<PreviewRelay>();
    ticker_ = std::make_unique<SnapshotTicker>(scheduler_);
    metering_ = std::make_unique<AudioMetering>(scheduler_);
    options_ = std::make_unique<RecordingOptions>(coordinator);
    camera_ = std::make_unique<CameraControls>(coordinator, defaults_);
    content_ = std::make_unique<OverlayContent>();
    timecode_ = std::make_unique<TimecodeFeed>(scheduler_, *links_);
    syncLatency_ = std::make_unique<SyncLatencyMeasurement>(coordinator, *links_);
    display_ = std::make_unique<ConsoleDisplay>(*links_, *ticker_);
    streaming_ = std::make_unique<StreamingControl>(coordinator, defaults_, *links_, *display_);
    cueFires_ = std::make_unique<CueFires>(coordinator, scheduler_, *links_, *display_, *options_,
                                           [this] { return recording_ && recording_->isRecording(); });
    recording_ = std::make_unique<RecordingControl>(
        coordinator, scheduler_, defaults_,
        RecordingControl::Peers{*links_, *display_, *options_, *cueFires_, *camera_, *syncLatency_, *ticker_});
    session_ = std::make_unique<CaptureSession>(coordinator, scheduler_, *ticker_, *recording_, *metering_);
    clocks_ = std::make_unique<ShowClocks>(scheduler_, *links_, *session_);
    inputs_ = std::make_unique<CaptureInputs>(
        coordinator, scheduler_, CaptureInputs::Peers{*links_, *session_, *recording_, *metering_, *ticker_, preview_});
    writer_ = std::make_unique<OverlaySnapshotWriter>(
        *store_, scheduler_,
        OverlaySnapshotWriter::Peers{*links_, *display_, *clocks_, *timecode_, *content_, *cueFires_, *recording_});
    ticker_->setSnapshot([writer = writer_.get()] { writer->updateOverlaySnapshot(); });
    relaySignals();

    options_->applyRecordingFormat();
    installCaptureCallbacks();
    installRTSPStatusProvider();
    streaming_->restorePreferences();
    camera_->restorePreferences();
    clocks_->startTimestamp();
}

CameraViewModel::~CameraViewModel() {
    preview_->detach();
    for (const auto& connection : oscSettingsConnections_) disconnect(connection);
    inputs_->shutDown();
    // The callbacks hold this object through a QPointer; clear them anyway so
    // a coordinator that outlives nothing calls nothing stale.
    coordinator_->setCallbacks({});
    coordinator_->setRTSPStatusProvider({});
}

// ---- Construction steps ----

void CameraViewModel::relaySignals() {
    auto relay = [this](auto* sender, auto signal, auto faceSignal) { connect(sender, signal, this, faceSignal); };
    ConsoleDisplay* d = display_.get();
    relay(d, &ConsoleDisplay::connectionTextChanged, &CameraViewModel::connectionTextChanged);
    relay(d, &ConsoleDisplay::cueTextChanged, &CameraViewModel::cueTextChanged);
    relay(d, &ConsoleDisplay::cueNumberChanged, &CameraViewModel::cueNumberChanged);
    relay(d, &ConsoleDisplay::cueTextRemainderChanged, &CameraViewModel::cueTextRemainderChanged);
    relay(d, &ConsoleDisplay::eosCommandLineTextChanged, &CameraViewModel::eosCommandLineTextChanged);
    relay(d, &ConsoleDisplay::currentCueStatesByListChanged, &CameraViewModel::currentCueStatesByListChanged);
    relay(d, &ConsoleDisplay::eosCueCurrentChanged, &CameraViewModel::eosCueCurrentChanged);
    relay(d, &ConsoleDisplay::eosCueCompletedChanged, &CameraViewModel::eosCueCompletedChanged);
    relay(d, &ConsoleDisplay::eosShowFileNameChanged, &CameraViewModel::eosShowFileNameChanged);
    relay(d, &ConsoleDisplay::eosSceneDisplayChanged, &CameraViewModel::eosSceneDisplayChanged);
    relay(d, &ConsoleDisplay::eosShowFileNameColorChanged, &CameraViewModel::eosShowFileNameColorChanged);
    relay(d, &ConsoleDisplay::eosCueTextColorChanged, &CameraViewModel::eosCueTextColorChanged);
    relay(d, &ConsoleDisplay::eosCuePercentCompleteChanged, &CameraViewModel::eosCuePercentCompleteChanged);
    relay(d, &ConsoleDisplay::eosCueElapsedEnabledChanged, &CameraViewModel::eosCueElapsedEnabledChanged);
    relay(d, &ConsoleDisplay::isConnectedToEosChanged, &CameraViewModel::isConnectedToEosChanged);
    relay(d, &ConsoleDisplay::isThirdPartyOSCConnectedChanged, &CameraViewModel::isThirdPartyOSCConnectedChanged);
    relay(d, &ConsoleDisplay::isMainOSCConnectedChanged, &CameraViewModel::isMainOSCConnectedChanged);

    ShowClocks* k = clocks_.get();
    relay(k, &ShowClocks::currentTimestampChanged, &CameraViewModel::currentTimestampChanged);
    relay(k, &ShowClocks::currentTimestampColorChanged, &CameraViewModel::currentTimestampColorChanged);
    relay(k, &ShowClocks::eosCueElapsedChanged, &CameraViewModel::eosCueElapsedChanged);
    relay(k, &ShowClocks::eosCueElapsedHasReferenceChanged, &CameraViewModel::eosCueElapsedHasReferenceChanged);
    relay(k, &ShowClocks::stopwatchVisibleChanged, &CameraViewModel::stopwatchVisibleChanged);
    relay(k, &ShowClocks::stopwatchTimeChanged, &CameraViewModel::stopwatchTimeChanged);
    relay(timecode_.get(), &TimecodeFeed::eosNetTimeCodeChanged, &CameraViewModel::eosNetTimeCodeChanged);
    relay(timecode_.get(), &TimecodeFeed::eosNetTimeCodeLastReceivedChanged,
          &CameraViewModel::eosNetTimeCodeLastReceivedChanged);

    relay(cueFires_.get(), &CueFires::markersChanged, &CameraViewModel::markersChanged);
    OverlayContent* oc = content_.get();
    relay(oc, &OverlayContent::qlabCueMarkersChanged, &CameraViewModel::qlabCueMarkersChanged);
    relay(oc, &OverlayContent::remoteOverlayImageChanged, &CameraViewModel::remoteOverlayImageChanged);
    relay(oc, &OverlayContent::watermarkImageChanged, &CameraViewModel::watermarkImageChanged);
    relay(oc, &OverlayContent::watermarkIsTextChanged, &CameraViewModel::watermarkIsTextChanged);
}

void CameraViewModel::installCaptureCallbacks() {
    QPointer<CameraViewModel> self(this);
    auto applyPendingInputs = [self] {
        if (self->inputs_->isActivationPending(NetworkInputKind::ndi)) self->inputs_->applyCameraInputSource();
        if (self && self->inputs_->isActivationPending(NetworkInputKind::omt)) self->inputs_->applyCameraInputSource();
    };
    auto callbacks = coordinator_->callbacks();
    callbacks.onSessionReady = [self, applyPendingInputs](const Clock* clock) {
        if (!self) return;
        self->session_->sessionBecameReady(clock);
        self->camera_->applyExposureSettings();
        self->camera_->applyWhiteBalanceSettings();
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) self->ticker_->ensureRunning();
            },
            Qt::QueuedConnection);
        applyPendingInputs();
    };
    callbacks.onPrewarmStarted = [self] {
        if (self) self->session_->setIsPrewarmed(false);
    };
    callbacks.onPrewarmComplete = [self, applyPendingInputs] {
        if (!self) return;
        self->session_->setIsPrewarmed(true);
        applyPendingInputs();
    };
    callbacks.onRecordingConfirmed = [self] {
        if (self) self->recording_->confirmRecordingStarted();
    };
    callbacks.onVideoStallChanged = [self](bool stalled) {
        if (self) self->recording_->handleVideoStallChanged(stalled, self->inputs_->effectiveInputs().video);
    };
    callbacks.onRecordingFinished = [self](const std::optional<capture::CaptureError>& error) {
        if (self) self->recording_->recordingFinished(error);
    };
    callbacks.onRecordingOutputReady = [self](const capture::CaptureRecordingOutput& output) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, output] {
                if (self && self->onRecordingOutputReady) self->onRecordingOutputReady(output);
            },
            Qt::QueuedConnection);
    };
    callbacks.onPhotoOutputReady = [self](const capture::CapturePhotoOutput& output) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, output] {
                if (self && self->onPhotoOutputReady) self->onPhotoOutputReady(output);
            },
            Qt::QueuedConnection);
    };
    callbacks.onCameraLensesUpdated = [self](const QList<AvailableCameraLens>& lenses,
                                             const std::optional<AvailableCameraLens>& selected) {
        if (self) self->camera_->camerasUpdated(lenses, selected);
    };
    callbacks.onCaptureInputOptionsUpdated = [self](const QList<CaptureInputDeviceOption>& video,
                                                    const std::optional<QString>& videoID,
                                                    const QList<CaptureInputDeviceOption>& audio,
                                                    const std::optional<QString>& audioID) {
        if (self) self->inputs_->inputOptionsUpdated(video, videoID, audio, audioID);
    };
    callbacks.onRTSPStreamingStateChanged = [self](bool enabled, const std::optional<QString>& error) {
        if (self) self->streaming_->streamingStateChanged(enabled, error);
    };
    // Audio queue: the monitor works under its own lock and delivers the
    // levels on the main thread.
    callbacks.onAudioSampleBuffer = [monitor = metering_->monitor()](const media::AudioBuffer& buffer) {
        if (auto strong = monitor.lock()) strong->process(buffer);
    };
    preview_->attach(this, &onVirtualPreviewSampleBuffer);
    callbacks.onVirtualPreviewSampleBuffer = [relay = preview_](const media::VideoFrame& frame) {
        relay->deliver(frame);
    };
    callbacks.onVirtualPreviewActiveChanged = [self](bool active) {
        if (self) self->session_->setIsVirtualPreviewActive(active);
    };
    coordinator_->setCallbacks(std::move(callbacks));
}

void CameraViewModel::installRTSPStatusProvider() {
    QPointer<CameraViewModel> self(this);
    CaptureRTSPStatusProvider provider;
    provider.recordingDuration = [self] {
        return self ? self->recording_->recordingDuration() : QStringLiteral("00:00:00");
    };
    provider.isRecording = [self] { return self && self->recording_->isRecording(); };
    provider.isOSCRecording = [self] { return self && self->recording_->isOSCRecording(); };
    provider.stopwatchVisible = [self] { return self && self->stopwatchVisible(); };
    provider.stopwatchTime = [self] { return self ? self->stopwatchTime() : 0.0; };
    provider.recordCleanVideo = [self] { return self && self->options_->recordCleanVideo(); };
    provider.uploadsEnabled = [self] { return self && self->options_->uploadsEnabled(); };
    provider.uploadsInProgress = [self] { return self && self->options_->uploadsInProgress(); };
    provider.eosCueSnaps = [self] { return self && self->options_->eosCueSnaps(); };
    provider.isLocalControlLocked = [self] {
        return self && self->links_->oscStatus && self->links_->oscStatus->isLocalControlLocked();
    };
    provider.markers = [self] { return self ? self->markers() : QList<Marker>(); };
    provider.appVersion = [self] { return self ? overlayAppVersionLine() : QString(); };
    provider.showNumber = [self] {
        return self && self->links_->showSettings ? self->links_->showSettings->showNumber() : QString();
    };
    coordinator_->setRTSPStatusProvider(std::move(provider));
}

// ---- Weak references ----

void CameraViewModel::setShowSettings(ShowSettings* settings) { links_->showSettings = settings; }
void CameraViewModel::setOscStatus(OSCStatus* status) { links_->oscStatus = status; }
void CameraViewModel::setNtpTimeManager(NTPTimeManager* manager) { links_->ntpTimeManager = manager; }
void CameraViewModel::setTimecodeUDPManager(TimecodeUDPManager* manager) { timecode_->setTimecodeUDPManager(manager); }
void CameraViewModel::setETCResponseGWTimecodeManager(ETCResponseGWTimecodeManager* manager) {
    timecode_->setETCResponseGWTimecodeManager(manager);
}
void CameraViewModel::setCoreMIDITimecodeManager(CoreMIDITimecodeManager* manager) {
    timecode_->setCoreMIDITimecodeManager(manager);
}
void CameraViewModel::setArtNetTimecodeManager(ArtNetTimecodeManager* manager) {
    timecode_->setArtNetTimecodeManager(manager);
}
TimecodeUDPManager* CameraViewModel::timecodeUDPManager() const { return timecode_->timecodeUDPManager(); }
ETCResponseGWTimecodeManager* CameraViewModel::etcResponseGWTimecodeManager() const {
    return timecode_->etcResponseGWTimecodeManager();
}
void CameraViewModel::setSceneIndexProvider(std::function<const eos::EosSceneIndex*()> provider) {
    cueFires_->setSceneIndexProvider(std::move(provider));
}
ShowSettings* CameraViewModel::showSettings() const { return links_->showSettings; }
OSCSettings* CameraViewModel::oscSettings() const { return links_->oscSettings; }
OSCStatus* CameraViewModel::oscStatus() const { return links_->oscStatus; }

void CameraViewModel::setOscSettings(OSCSettings* settings) {
    links_->oscSettings = settings;
    bindOSCSettings();
}

void CameraViewModel::bindOSCSettings() {
    for (const auto& connection : oscSettingsConnections_) disconnect(connection);
    oscSettingsConnections_.clear();
    OSCSettings* settings = links_->oscSettings;
    if (!settings) {
        streaming_->clearRTSPAddressSelectionContext();
        return;
    }
    auto updateContext = [this] { streaming_->updateRTSPAddressSelectionContext(); };
    updateContext();
    oscSettingsConnections_.append(connect(settings, &OSCSettings::eosHostChanged, this, updateContext));
    oscSettingsConnections_.append(connect(settings, &OSCSettings::lxConsoleTypeChanged, this, updateContext));
    content_->updateWatermark(settings->watermarkText(), settings->watermarkImageData());
    oscSettingsConnections_.append(
        connect(settings, &OSCSettings::watermarkTextChanged, this, [this](const QString& text) {
            const OSCSettings* current = links_->oscSettings;
            content_->updateWatermark(text, current ? current->watermarkImageData() : std::nullopt);
        }));
    oscSettingsConnections_.append(
        connect(settings, &OSCSettings::watermarkImageDataChanged, this, [this](const std::optional<QByteArray>& data) {
            const OSCSettings* current = links_->oscSettings;
            content_->updateWatermark(current ? current->watermarkText() : QString(), data);
        }));
    // Later changes of the input choice apply in a main-thread pass of their own.
    auto applyLater = [this] {
        QPointer<CameraViewModel> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) self->inputs_->applyCameraInputSource();
            },
            Qt::QueuedConnection);
    };
    inputs_->applyCameraInputSource();
    oscSettingsConnections_.append(connect(settings, &OSCSettings::cameraInputSourceChanged, this, applyLater));
    oscSettingsConnections_.append(connect(settings, &OSCSettings::selectedNDISourceNameChanged, this, applyLater));
    oscSettingsConnections_.append(connect(settings, &OSCSettings::selectedOMTSourceAddressChanged, this, applyLater));
    oscSettingsConnections_.append(
        connect(settings, &OSCSettings::useInternalMicForExtRecordingChanged, this, applyLater));
}

// ---- What a setter of the status mirror sets off beyond its own object ----

void CameraViewModel::setConnectionText(const QString& value) {
    display_->setConnectionText(value);
    recording_->noteConnectionText(value);
}

void CameraViewModel::setCurrentCueStatesByList(const CueStatesByList& value) {
    display_->setCurrentCueStatesByList(value);
    cueFires_->trackPrimaryCueFire(value, cueFires_->latestPrimaryCueTimeMsFallback());
    cueFires_->handleCueStatesChange(value);
}

void CameraViewModel::setIsConnectedToEos(bool value) {
    const bool lost = display_->isConnectedToEos() && !value;
    if (display_->setIsConnectedToEos(value)) streaming_->updateRTSPAddressSelectionContext();
    if (lost) cueFires_->holdCueThroughLinkLoss();
}

// ---- Console link observations ----

eos::Observation CameraViewModel::observeIsRecording(std::function<void(bool)> handler) {
    return observation(recording_.get(), &RecordingControl::isRecordingChanged, &RecordingControl::isRecording,
                       std::move(handler));
}

eos::Observation CameraViewModel::observeIsFinalizing(std::function<void(bool)> handler) {
    return observation(recording_.get(), &RecordingControl::isFinalizingChanged, &RecordingControl::isFinalizing,
                       std::move(handler));
}

eos::Observation CameraViewModel::observeIsRecordingConfirmed(std::function<void(bool)> handler) {
    return observation(recording_.get(), &RecordingControl::isRecordingConfirmedChanged,
                       &RecordingControl::isRecordingConfirmed, std::move(handler));
}

eos::Observation CameraViewModel::observeMarkers(std::function<void(const QList<Marker>&)> handler) {
    return observation(this, &CameraViewModel::markersChanged, &CameraViewModel::markers, std::move(handler));
}

// ---- Forwarded ----

QString CameraViewModel::showTitle() const { return display_->showTitle(); }
QString CameraViewModel::sceneDisplayText() const { return display_->sceneDisplayText(); }

const std::optional<PendingCueFire>& CameraViewModel::pendingCueFire() const { return cueFires_->pendingCueFire(); }
void CameraViewModel::setLatestPrimaryCueTimeMsFallback(int32_t ms) { cueFires_->setLatestPrimaryCueTimeMsFallback(ms); }
void CameraViewModel::addMarker(const std::optional<QString>& text, bool isLocal, std::optional<MarkerColor> color) {
    cueFires_->addMarker(text, isLocal, color);
}

void CameraViewModel::startDisplayLink() { ticker_->start(); }
bool CameraViewModel::hasDisplayLink() const { return ticker_->isActive(); }
void CameraViewModel::updateOverlaySnapshot() { writer_->updateOverlaySnapshot(); }
void CameraViewModel::resetCueTimer() { clocks_->resetCueTimer(); }
void CameraViewModel::startStopwatch() { clocks_->startStopwatch(); }
void CameraViewModel::pauseStopwatch() { clocks_->pauseStopwatch(); }
void CameraViewModel::resetStopwatch() { clocks_->resetStopwatch(); }
void CameraViewModel::clearEosNetTimeCode() { timecode_->clearEosNetTimeCode(); }
void CameraViewModel::resetEosCueElapsed() { clocks_->resetEosCueElapsed(); }

void CameraViewModel::updateWatermark(const QString& text, const std::optional<QByteArray>& imageData) {
    content_->updateWatermark(text, imageData);
}
int64_t CameraViewModel::watermarkVersion() const { return content_->watermarkVersion(); }

bool CameraViewModel::isRecording() const { return recording_->isRecording(); }
double CameraViewModel::exposureBias() const { return camera_->exposureBias(); }
void CameraViewModel::assignExposureBias(double bias) { camera_->assignExposureBias(bias); }
bool CameraViewModel::isExposureAuto() const { return camera_->isExposureAuto(); }
void CameraViewModel::setIsExposureAuto(bool automatic) { camera_->setIsExposureAuto(automatic); }
void CameraViewModel::setExposureBias(double bias) { camera_->setExposureBias(bias); }
QList<QLabCueMarker> CameraViewModel::qlabCueMarkers() const { return content_->qlabCueMarkers(); }
void CameraViewModel::setQlabCueMarkers(const QList<QLabCueMarker>& markers) { content_->setQlabCueMarkers(markers); }
bool CameraViewModel::isFinalizing() const { return recording_->isFinalizing(); }
bool CameraViewModel::isRecordingConfirmed() const { return recording_->isRecordingConfirmed(); }
QList<Marker> CameraViewModel::markers() const { return cueFires_->markers(); }
bool CameraViewModel::rtspEnabled() const { return streaming_->rtspEnabled(); }

// ---- Property getters ----

QString CameraViewModel::currentTimestamp() const { return clocks_->currentTimestamp(); }
QColor CameraViewModel::currentTimestampColor() const { return clocks_->currentTimestampColor(); }
QString CameraViewModel::connectionText() const { return display_->connectionText(); }
QString CameraViewModel::cueText() const { return display_->cueText(); }
QString CameraViewModel::cueNumber() const { return display_->cueNumber(); }
QString CameraViewModel::cueTextRemainder() const { return display_->cueTextRemainder(); }
QString CameraViewModel::eosCommandLineText() const { return display_->eosCommandLineText(); }
CueStatesByList CameraViewModel::currentCueStatesByList() const { return display_->currentCueStatesByList(); }
QString CameraViewModel::eosCueCurrent() const { return display_->eosCueCurrent(); }
float CameraViewModel::eosCueCompleted() const { return display_->eosCueCompleted(); }
QString CameraViewModel::eosShowFileName() const { return display_->eosShowFileName(); }
QString CameraViewModel::eosSceneDisplay() const { return display_->eosSceneDisplay(); }
QColor CameraViewModel::eosShowFileNameColor() const { return display_->eosShowFileNameColor(); }
QColor CameraViewModel::eosCueTextColor() const { return display_->eosCueTextColor(); }
double CameraViewModel::eosCueElapsed() const { return clocks_->eosCueElapsed(); }
double CameraViewModel::eosCuePercentComplete() const { return display_->eosCuePercentComplete(); }
bool CameraViewModel::eosCueElapsedEnabled() const { return display_->eosCueElapsedEnabled(); }
bool CameraViewModel::eosCueElapsedHasReference() const { return clocks_->eosCueElapsedHasReference(); }
bool CameraViewModel::isConnectedToEos() const { return display_->isConnectedToEos(); }
bool CameraViewModel::isThirdPartyOSCConnected() const { return display_->isThirdPartyOSCConnected(); }
bool CameraViewModel::isMainOSCConnected() const { return display_->isMainOSCConnected(); }
QString CameraViewModel::eosNetTimeCode() const { return timecode_->eosNetTimeCode(); }
std::optional<QDateTime> CameraViewModel::eosNetTimeCodeLastReceived() const {
    return timecode_->eosNetTimeCodeLastReceived();
}
bool CameraViewModel::stopwatchVisible() const { return clocks_->stopwatchVisible(); }
double CameraViewModel::stopwatchTime() const { return clocks_->stopwatchTime(); }
std::optional<QImage> CameraViewModel::remoteOverlayImage() const { return content_->remoteOverlayImage(); }
std::optional<QImage> CameraViewModel::watermarkImage() const { return content_->watermarkImage(); }
bool CameraViewModel::watermarkIsText() const { return content_->watermarkIsText(); }

// ---- Property setters ----

void CameraViewModel::setCueText(const QString& value) { display_->setCueText(value); }
void CameraViewModel::setCueNumber(const QString& value) { display_->setCueNumber(value); }
void CameraViewModel::setCueTextRemainder(const QString& value) { display_->setCueTextRemainder(value); }
void CameraViewModel::setEosCommandLineText(const QString& value) { display_->setEosCommandLineText(value); }
void CameraViewModel::setEosCueCurrent(const QString& value) { display_->setEosCueCurrent(value); }
void CameraViewModel::setEosCueCompleted(float value) { display_->setEosCueCompleted(value); }
void CameraViewModel::setEosShowFileName(const QString& value) { display_->setEosShowFileName(value); }
void CameraViewModel::setEosSceneDisplay(const QString& value) { display_->setEosSceneDisplay(value); }
void CameraViewModel::setEosShowFileNameColor(const QColor& value) { display_->setEosShowFileNameColor(value); }
void CameraViewModel::setEosCueTextColor(const QColor& value) { display_->setEosCueTextColor(value); }
void CameraViewModel::setEosCueElapsed(double value) { clocks_->setEosCueElapsed(value); }
void CameraViewModel::setEosCuePercentComplete(double value) { display_->setEosCuePercentComplete(value); }
void CameraViewModel::setEosCueElapsedEnabled(bool value) { display_->setEosCueElapsedEnabled(value); }
void CameraViewModel::setIsThirdPartyOSCConnected(bool value) { display_->setIsThirdPartyOSCConnected(value); }
void CameraViewModel::setIsMainOSCConnected(bool value) { display_->setIsMainOSCConnected(value); }
void CameraViewModel::setStopwatchVisible(bool value) { clocks_->setStopwatchVisible(value); }
void CameraViewModel::setRemoteOverlayImage(const std::optional<QImage>& value) {
    content_->setRemoteOverlayImage(value);
}

}  // namespace tolvek::viewmodel
