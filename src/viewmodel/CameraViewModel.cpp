#include "viewmodel/CameraViewModel.h"

#include "inputs/NetworkInputSupport.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "platform/DefaultsStore.h"
#include "viewmodel/Observe.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tolvek::viewmodel {

namespace {
const QString kRtspEnabledKey = QStringLiteral("rtspEnabled");
const QString kRtspOverlayEnabledKey = QStringLiteral("rtspOverlayEnabled");
const QString kExposureAutoKey = QStringLiteral("cameraExposureAuto");
const QString kExposureBiasKey = QStringLiteral("cameraExposureBias");
const QString kGridOverlayKey = QStringLiteral("cameraGridOverlayEnabled");
const QString kWhiteBalanceAutoKey = QStringLiteral("cameraWhiteBalanceAuto");
const QString kWhiteBalanceTemperatureKey = QStringLiteral("cameraWhiteBalanceTemperature");
}  // namespace

QString overlayAppVersionLine() {
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) version = QStringLiteral("0.1.0");
    return QStringLiteral("Tolvek ") + version;
}

QString loggableText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const auto category = c.category();
        const bool control = category == QChar::Other_Control || category == QChar::Separator_Line ||
                             category == QChar::Separator_Paragraph || category == QChar::Other_Format;
        out.append(control ? QChar(u' ') : c);
    }
    return out;
}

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
    audioLevelMonitor_ = std::make_shared<media::CatalystAudioLevelMonitor>(scheduler_);
    QPointer<CameraViewModel> self(this);
    audioLevelMonitor_->setLevelsCallback([self](const std::vector<float>& levels) {
        if (!self || self->audioMeteringMode_.kind == AudioMeteringMode::Kind::inactive) return;
        self->assign(self->audioMeterLevels_, QList<float>(levels.begin(), levels.end()),
                     &CameraViewModel::audioMeterLevelsChanged);
    });
    applyRecordingFormat();
    installCaptureCallbacks();
    installRTSPStatusProvider();
    restorePersistedPreferences();
    updateCurrentTimestamp();
    startTimestampTimer();
}

CameraViewModel::~CameraViewModel() {
    {
        std::lock_guard lock(previewRelay_->lock);
        previewRelay_->model = nullptr;
        previewRelay_->pending = {};
    }
    for (const auto& connection : oscSettingsConnections_) disconnect(connection);
    bool ownedInputs = false;
    for (auto& input : networkInputs_) {
        for (const auto& connection : input.connections) disconnect(connection);
        ownedInputs = ownedInputs || input.owned;
        input.input = nullptr;
        input.owned.reset();
    }
    // Their capture threads may still hold the coordinator as their sink:
    // they end (within one capture timeout) before it goes.
    if (ownedInputs) inputs::waitForCaptureThreads();
    externalSink_.reset();
    // The callbacks hold this object through a QPointer; clear them anyway so
    // a coordinator that outlives nothing calls nothing stale.
    coordinator_->setCallbacks({});
    coordinator_->setRTSPStatusProvider({});
}

// ---- Construction steps ----

void CameraViewModel::installCaptureCallbacks() {
    QPointer<CameraViewModel> self(this);
    auto callbacks = coordinator_->callbacks();
    callbacks.onSessionReady = [self](const Clock* clock) {
        if (!self) return;
        self->synchronizationClock_ = clock;
        self->assign(self->isSessionReady_, true, &CameraViewModel::isSessionReadyChanged);
        self->applyExposureSettings();
        self->applyWhiteBalanceSettings();
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (!self) return;
                if (!self->displayLinkActive_) {
                    self->startDisplayLink();
                    self->updateOverlaySnapshot();
                }
            },
            Qt::QueuedConnection);
        if (self->slot(NetworkInputKind::ndi).pendingActivation) self->applyCameraInputSource();
        if (self && self->slot(NetworkInputKind::omt).pendingActivation) self->applyCameraInputSource();
    };
    callbacks.onPrewarmStarted = [self] {
        if (self) self->assign(self->isPrewarmed_, false, &CameraViewModel::isPrewarmedChanged);
    };
    callbacks.onPrewarmComplete = [self] {
        if (!self) return;
        self->assign(self->isPrewarmed_, true, &CameraViewModel::isPrewarmedChanged);
        if (self->slot(NetworkInputKind::ndi).pendingActivation) self->applyCameraInputSource();
        if (self && self->slot(NetworkInputKind::omt).pendingActivation) self->applyCameraInputSource();
    };
    callbacks.onRecordingConfirmed = [self] {
        if (self) self->confirmRecordingStarted();
    };
    callbacks.onVideoStallChanged = [self](bool stalled) {
        if (self) self->handleVideoStallChanged(stalled);
    };
    callbacks.onRecordingFinished = [self](const std::optional<capture::CaptureError>& error) {
        if (self) self->onRecordingFinished(error);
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
        if (!self) return;
        self->availableCameraLenses_ = lenses;
        self->selectedCameraLens_ = selected;
        emit self->availableCameraLensesChanged();
        self->applyExposureSettings();
        self->applyWhiteBalanceSettings();
        self->updateZoomBounds(selected, true);
    };
    callbacks.onCaptureInputOptionsUpdated = [self](const QList<CaptureInputDeviceOption>& video,
                                                    const std::optional<QString>& videoID,
                                                    const QList<CaptureInputDeviceOption>& audio,
                                                    const std::optional<QString>& audioID) {
        if (!self) return;
        self->availableVideoInputOptions_ = video;
        self->assign(self->selectedVideoInputOptionID_, videoID, &CameraViewModel::selectedVideoInputOptionIDChanged);
        self->availableAudioInputOptions_ = audio;
        self->assign(self->selectedAudioInputOptionID_, audioID, &CameraViewModel::selectedAudioInputOptionIDChanged);
        emit self->inputOptionsChanged();
        self->updateAudioMeteringMode();
    };
    callbacks.onRTSPStreamingStateChanged = [self](bool enabled, const std::optional<QString>& error) {
        if (!self) return;
        self->assign(self->rtspStartupErrorMessage_, error, &CameraViewModel::rtspStartupErrorMessageChanged);
        if (enabled == self->rtspEnabled_) return;
        self->isSyncingRTSPEnabledFromCoordinator_ = true;
        self->setRtspEnabled(enabled);
        self->isSyncingRTSPEnabledFromCoordinator_ = false;
        self->defaults_.setValue(kRtspEnabledKey, enabled);
    };
    // Audio queue: the monitor works under its own lock and delivers the
    // levels on the main thread.
    std::weak_ptr<media::CatalystAudioLevelMonitor> monitor = audioLevelMonitor_;
    callbacks.onAudioSampleBuffer = [monitor](const media::AudioBuffer& buffer) {
        if (auto strong = monitor.lock()) strong->process(buffer);
    };
    previewRelay_->model = this;
    callbacks.onVirtualPreviewSampleBuffer = [relay = previewRelay_](const media::VideoFrame& frame) {
        // Capture queue: only the installed closure is touched, never state;
        // the lock keeps the view model from going away during the call.
        std::lock_guard lock(relay->lock);
        if (relay->model && relay->model->onVirtualPreviewSampleBuffer)
            relay->model->onVirtualPreviewSampleBuffer(frame);
    };
    callbacks.onVirtualPreviewActiveChanged = [self](bool active) {
        if (self) self->assign(self->isVirtualPreviewActive_, active, &CameraViewModel::isVirtualPreviewActiveChanged);
    };
    coordinator_->setCallbacks(std::move(callbacks));
}

void CameraViewModel::installRTSPStatusProvider() {
    QPointer<CameraViewModel> self(this);
    CaptureRTSPStatusProvider provider;
    provider.recordingDuration = [self] { return self ? self->recordingDuration_ : QStringLiteral("00:00:00"); };
    provider.isRecording = [self] { return self && self->isRecording_; };
    provider.isOSCRecording = [self] { return self && self->isOSCRecording_; };
    provider.stopwatchVisible = [self] { return self && self->stopwatchVisible_; };
    provider.stopwatchTime = [self] { return self ? self->stopwatchTime_ : 0.0; };
    provider.recordCleanVideo = [self] { return self && self->recordCleanVideo_; };
    provider.uploadsEnabled = [self] { return self && self->uploadsEnabled_; };
    provider.uploadsInProgress = [self] { return self && self->uploadsInProgress_; };
    provider.eosCueSnaps = [self] { return self && self->eosCueSnaps_; };
    provider.isLocalControlLocked = [self] {
        return self && self->oscStatus_ && self->oscStatus_->isLocalControlLocked();
    };
    provider.markers = [self] { return self ? self->markers_ : QList<Marker>(); };
    provider.appVersion = [self] { return self ? overlayAppVersionLine() : QString(); };
    provider.showNumber = [self] {
        return self && self->showSettings_ ? self->showSettings_->showNumber() : QString();
    };
    coordinator_->setRTSPStatusProvider(std::move(provider));
}

void CameraViewModel::restorePersistedPreferences() {
    setRtspOverlayEnabled(defaults_.boolValue(kRtspOverlayEnabledKey).value_or(true));
    coordinator_->setRTSPAddressSelectionContext(RTSPAddressSelectionContext{});
    setRtspEnabled(defaults_.boolValue(kRtspEnabledKey).value_or(false));
    setIsExposureAuto(defaults_.boolValue(kExposureAutoKey).value_or(true));
    assignExposureBias(defaults_.doubleValue(kExposureBiasKey).value_or(0.0));
    setIsWhiteBalanceAuto(true);
    setWhiteBalanceTemperature(5200.0);
    setIsGridOverlayEnabled(defaults_.boolValue(kGridOverlayKey).value_or(false));
}

// ---- Weak references ----

void CameraViewModel::setShowSettings(ShowSettings* settings) { showSettings_ = settings; }

void CameraViewModel::setOscStatus(OSCStatus* status) { oscStatus_ = status; }

void CameraViewModel::setOscSettings(OSCSettings* settings) {
    oscSettings_ = settings;
    bindOSCSettings();
}

void CameraViewModel::bindOSCSettings() {
    for (const auto& connection : oscSettingsConnections_) disconnect(connection);
    oscSettingsConnections_.clear();
    OSCSettings* settings = oscSettings_;
    auto updateContext = [this] { updateRTSPAddressSelectionContext(); };
    if (!settings) {
        coordinator_->setRTSPAddressSelectionContext(RTSPAddressSelectionContext{});
        return;
    }
    updateContext();
    oscSettingsConnections_.append(connect(settings, &OSCSettings::eosHostChanged, this, updateContext));
    oscSettingsConnections_.append(connect(settings, &OSCSettings::lxConsoleTypeChanged, this, updateContext));
    updateWatermark(settings->watermarkText(), settings->watermarkImageData());
    oscSettingsConnections_.append(
        connect(settings, &OSCSettings::watermarkTextChanged, this, [this](const QString& text) {
            updateWatermark(text, oscSettings_ ? oscSettings_->watermarkImageData() : std::nullopt);
        }));
    oscSettingsConnections_.append(
        connect(settings, &OSCSettings::watermarkImageDataChanged, this, [this](const std::optional<QByteArray>& data) {
            updateWatermark(oscSettings_ ? oscSettings_->watermarkText() : QString(), data);
        }));
    // Later changes of the input choice apply in a main-thread pass of their own.
    auto applyLater = [this] {
        QPointer<CameraViewModel> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) self->applyCameraInputSource();
            },
            Qt::QueuedConnection);
    };
    applyCameraInputSource();
    oscSettingsConnections_.append(connect(settings, &OSCSettings::cameraInputSourceChanged, this, applyLater));
    oscSettingsConnections_.append(connect(settings, &OSCSettings::selectedNDISourceNameChanged, this, applyLater));
    oscSettingsConnections_.append(connect(settings, &OSCSettings::selectedOMTSourceAddressChanged, this, applyLater));
    oscSettingsConnections_.append(
        connect(settings, &OSCSettings::useInternalMicForExtRecordingChanged, this, applyLater));
}

void CameraViewModel::updateRTSPAddressSelectionContext() {
    std::optional<QString> host;
    if (isConnectedToEos_ && oscSettings_ && oscSettings_->lxConsoleType() == LXConsoleType::eos)
        host = oscSettings_->eosHost();
    coordinator_->setRTSPAddressSelectionContext(RTSPAddressSelectionContext{host});
}

// ---- Computed texts ----

QString CameraViewModel::showTitle() const {
    if (!showSettings_) return QStringLiteral("Title");
    QString title = showSettings_->showName();
    title.replace(QStringLiteral("##"), QStringLiteral("#") + showSettings_->showNumber());
    title.replace(QStringLiteral("$$"), eosShowFileName_);
    return title;
}

QString CameraViewModel::sceneDisplayText() const {
    return eosSceneDisplay_.trimmed().isEmpty() ? eosShowFileName_ : eosSceneDisplay_;
}

QString CameraViewModel::selectedCueListKey() const {
    if (!oscSettings_ || oscSettings_->eosFollowMasterPlayback()) return QStringLiteral("1");
    return QString::number(std::clamp(oscSettings_->eosCueList(), 1, 9999));
}

// ---- Console link services ----

void CameraViewModel::assignExposureBias(double bias) {
    exposureBias_ = bias;
    emit exposureBiasChanged();
    defaults_.setValue(kExposureBiasKey, bias);
    if (!isExposureAuto_) applyExposureSettings();
}

void CameraViewModel::setIsExposureAuto(bool automatic) {
    const bool changed = isExposureAuto_ != automatic;
    isExposureAuto_ = automatic;
    if (changed) emit isExposureAutoChanged();
    defaults_.setValue(kExposureAutoKey, automatic);
    applyExposureSettings();
}

void CameraViewModel::setExposureBias(double bias) {
    if (bias != exposureBias_) assignExposureBias(bias);
    if (isExposureAuto_) setIsExposureAuto(false);
}

void CameraViewModel::setQlabCueMarkers(const QList<QLabCueMarker>& markers) {
    assign(qlabCueMarkers_, markers, &CameraViewModel::qlabCueMarkersChanged);
}

eos::Observation CameraViewModel::observeIsRecording(std::function<void(bool)> handler) {
    return observeProperty(this, &CameraViewModel::isRecordingChanged, &CameraViewModel::isRecording,
                           std::move(handler));
}

eos::Observation CameraViewModel::observeIsFinalizing(std::function<void(bool)> handler) {
    return observeProperty(this, &CameraViewModel::isFinalizingChanged, &CameraViewModel::isFinalizing,
                           std::move(handler));
}

eos::Observation CameraViewModel::observeIsRecordingConfirmed(std::function<void(bool)> handler) {
    return observeProperty(this, &CameraViewModel::isRecordingConfirmedChanged, &CameraViewModel::isRecordingConfirmed,
                           std::move(handler));
}

eos::Observation CameraViewModel::observeMarkers(std::function<void(const QList<Marker>&)> handler) {
    return observeProperty(this, &CameraViewModel::markersChanged, &CameraViewModel::markers, std::move(handler));
}

void CameraViewModel::resetEosCueElapsed() {
    cueStartTime_.reset();
    setEosCueElapsed(0);
    assign(eosCueElapsedHasReference_, false, &CameraViewModel::eosCueElapsedHasReferenceChanged);
}

// ---- Setters ----

void CameraViewModel::setIsRecording(bool value) {
    if (isRecording_ == value) return;
    isRecording_ = value;
    emit isRecordingChanged(value);
}

void CameraViewModel::setIsRecordingConfirmed(bool value) {
    if (isRecordingConfirmed_ == value) return;
    isRecordingConfirmed_ = value;
    emit isRecordingConfirmedChanged(value);
}

void CameraViewModel::setIsFinalizing(bool value) {
    if (isFinalizing_ == value) return;
    isFinalizing_ = value;
    emit isFinalizingChanged(value);
}

void CameraViewModel::setMarkers(const QList<Marker>& markers) {
    markers_ = markers;
    emit markersChanged(markers_);
}

void CameraViewModel::setRecordingFailureAlertPresented(bool value) {
    assign(recordingFailureAlertPresented_, value, &CameraViewModel::recordingFailureAlertPresentedChanged);
}
void CameraViewModel::setPreviewSize(const QSizeF& value) {
    assign(previewSize_, value, &CameraViewModel::previewSizeChanged);
}
void CameraViewModel::setRecordCleanVideo(bool value) {
    assign(recordCleanVideo_, value, &CameraViewModel::recordCleanVideoChanged);
}
void CameraViewModel::setRecordCleanVideoWithMetadata(bool value) {
    assign(recordCleanVideoWithMetadata_, value, &CameraViewModel::recordCleanVideoWithMetadataChanged);
}
void CameraViewModel::setChapterMarkerMode(ChapterMarkerMode value) {
    assign(chapterMarkerMode_, value, &CameraViewModel::chapterMarkerModeChanged);
}
void CameraViewModel::setEosCueSnaps(bool value) { assign(eosCueSnaps_, value, &CameraViewModel::eosCueSnapsChanged); }
void CameraViewModel::setUploadsEnabled(bool value) {
    assign(uploadsEnabled_, value, &CameraViewModel::uploadsEnabledChanged);
}
void CameraViewModel::setUploadsInProgress(bool value) {
    assign(uploadsInProgress_, value, &CameraViewModel::uploadsInProgressChanged);
}
void CameraViewModel::setRecordingVideoCodec(RecordingVideoCodecSetting value) {
    assign(recordingVideoCodec_, value, &CameraViewModel::recordingVideoCodecChanged);
    applyRecordingFormat();
}
void CameraViewModel::setRecordingVideoBitRate(RecordingVideoBitRateSetting value) {
    assign(recordingVideoBitRate_, value, &CameraViewModel::recordingVideoBitRateChanged);
    applyRecordingFormat();
}
void CameraViewModel::setRecordingVideoResolution(RecordingVideoResolutionSetting value) {
    assign(recordingVideoResolution_, value, &CameraViewModel::recordingVideoResolutionChanged);
    applyRecordingFormat();
}

void CameraViewModel::setRtspEnabled(bool value) {
    assign(rtspEnabled_, value, &CameraViewModel::rtspEnabledChanged);
    if (!rtspEnabled_ && oscSettings_ && oscSettings_->autoConfigureEosRTSP())
        oscSettings_->setAutoConfigureEosRTSP(false);
    if (isSyncingRTSPEnabledFromCoordinator_) return;
    defaults_.setValue(kRtspEnabledKey, rtspEnabled_);
    if (rtspEnabled_)
        assign(rtspStartupErrorMessage_, std::optional<QString>(), &CameraViewModel::rtspStartupErrorMessageChanged);
    coordinator_->setRTSPStreamingEnabled(rtspEnabled_);
}

void CameraViewModel::setRtspOverlayEnabled(bool value) {
    assign(rtspOverlayEnabled_, value, &CameraViewModel::rtspOverlayEnabledChanged);
    defaults_.setValue(kRtspOverlayEnabledKey, value);
    coordinator_->setRTSPOverlayEnabled(value);
}

void CameraViewModel::setIsCameraControlsPresented(bool value) {
    assign(isCameraControlsPresented_, value, &CameraViewModel::isCameraControlsPresentedChanged);
}
void CameraViewModel::setIsGridOverlayEnabled(bool value) {
    assign(isGridOverlayEnabled_, value, &CameraViewModel::isGridOverlayEnabledChanged);
    defaults_.setValue(kGridOverlayKey, value);
}
void CameraViewModel::setIsWhiteBalanceAuto(bool value) {
    assign(isWhiteBalanceAuto_, value, &CameraViewModel::isWhiteBalanceAutoChanged);
    defaults_.setValue(kWhiteBalanceAutoKey, value);
    applyWhiteBalanceSettings();
}
void CameraViewModel::setWhiteBalanceTemperature(double value) {
    assign(whiteBalanceTemperature_, value, &CameraViewModel::whiteBalanceTemperatureChanged);
    defaults_.setValue(kWhiteBalanceTemperatureKey, value);
    if (!isWhiteBalanceAuto_) applyWhiteBalanceSettings();
}
void CameraViewModel::setIsZoomGestureActive(bool value) {
    assign(isZoomGestureActive_, value, &CameraViewModel::isZoomGestureActiveChanged);
}

void CameraViewModel::setConnectionText(const QString& value) {
    assign(connectionText_, value, &CameraViewModel::connectionTextChanged);
    if (isRecording_ && value.isEmpty()) hasConnectedDuringRecording_ = true;
}
void CameraViewModel::setCueText(const QString& value) {
    if (assign(cueText_, value, &CameraViewModel::cueTextChanged)) requestSnapshotSoon();
}
void CameraViewModel::setCueNumber(const QString& value) {
    if (assign(cueNumber_, value, &CameraViewModel::cueNumberChanged)) requestSnapshotSoon();
}
void CameraViewModel::setCueTextRemainder(const QString& value) {
    if (assign(cueTextRemainder_, value, &CameraViewModel::cueTextRemainderChanged)) requestSnapshotSoon();
}
void CameraViewModel::setEosCommandLineText(const QString& value) {
    assign(eosCommandLineText_, value, &CameraViewModel::eosCommandLineTextChanged);
}

void CameraViewModel::setCurrentCueStatesByList(const CueStatesByList& value) {
    currentCueStatesByList_ = value;
    emit currentCueStatesByListChanged();
    requestSnapshotSoon();
    trackPrimaryCueFire(value, latestPrimaryCueTimeMsFallback_);
    handleCueStatesChange(value);
}

void CameraViewModel::setEosShowFileName(const QString& value) {
    assign(eosShowFileName_, value, &CameraViewModel::eosShowFileNameChanged);
}
void CameraViewModel::setEosSceneDisplay(const QString& value) {
    assign(eosSceneDisplay_, value, &CameraViewModel::eosSceneDisplayChanged);
}
void CameraViewModel::setEosShowFileNameColor(const QColor& value) {
    assign(eosShowFileNameColor_, value, &CameraViewModel::eosShowFileNameColorChanged);
}
void CameraViewModel::setEosCueCurrent(const QString& value) {
    assign(eosCueCurrent_, value, &CameraViewModel::eosCueCurrentChanged);
}

void CameraViewModel::setEosCueCompleted(float value) {
    assign(eosCueCompleted_, value, &CameraViewModel::eosCueCompletedChanged);
}

void CameraViewModel::setEosCueTextColor(const QColor& value) {
    assign(eosCueTextColor_, value, &CameraViewModel::eosCueTextColorChanged);
}
void CameraViewModel::setEosCueElapsed(double value) {
    assign(eosCueElapsed_, value, &CameraViewModel::eosCueElapsedChanged);
}
void CameraViewModel::setEosCuePercentComplete(double value) {
    assign(eosCuePercentComplete_, value, &CameraViewModel::eosCuePercentCompleteChanged);
}
void CameraViewModel::setEosCueElapsedEnabled(bool value) {
    assign(eosCueElapsedEnabled_, value, &CameraViewModel::eosCueElapsedEnabledChanged);
}
void CameraViewModel::setIsConnectedToEos(bool value) {
    const bool lost = isConnectedToEos_ && !value;
    if (assign(isConnectedToEos_, value, &CameraViewModel::isConnectedToEosChanged))
        updateRTSPAddressSelectionContext();
    if (lost) isCueHeldThroughLinkLoss_ = true;
}
void CameraViewModel::setIsThirdPartyOSCConnected(bool value) {
    assign(isThirdPartyOSCConnected_, value, &CameraViewModel::isThirdPartyOSCConnectedChanged);
}
void CameraViewModel::setIsMainOSCConnected(bool value) {
    assign(isMainOSCConnected_, value, &CameraViewModel::isMainOSCConnectedChanged);
}
void CameraViewModel::setStopwatchVisible(bool value) {
    assign(stopwatchVisible_, value, &CameraViewModel::stopwatchVisibleChanged);
}
void CameraViewModel::setRemoteOverlayImage(const std::optional<QImage>& value) {
    remoteOverlayImage_ = value;
    emit remoteOverlayImageChanged();
}

}  // namespace tolvek::viewmodel
