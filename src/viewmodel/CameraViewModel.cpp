/*
 * Builds the parts of the camera screen around one capture coordinator and connects them, leaving
 * the work itself to the parts. Events come in three ways: the coordinator's callbacks, the
 * signals of the OSC settings and the signals of the console display; each is passed to the part
 * that handles it. In the other direction the coordinator asks for the current state through the
 * RTSP status provider. The parts hold references to one another, so the order in which they are
 * built matters, and the destructor cuts the ways in before the parts go.
 */
#include "viewmodel/CameraViewModel.h"

#include "capture/CaptureCoordinating.h"
#include "capture/OrphanedRecordingRecovery.h"
#include "media/AudioLevelMonitor.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/OverlaySnapshotStore.h"
#include "model/ShowSettings.h"
#include "viewmodel/AudioMetering.h"
#include "viewmodel/CameraControls.h"
#include "viewmodel/CaptureInputs.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/ConsoleLinkServices.h"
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
#include "viewmodel/ViewModelTexts.h"
#include "viewmodel/ViewModelValues.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tolvek::viewmodel {

// Works on a snapshot store of its own. The initialisers build on one another: store_ points at
// what ownStore_ holds, and the factory is given *store_. C++ initialises members in the order the
// class declares them, not in the order of this list, so the declarations have to keep ownStore_,
// store_, coordinator_ in that sequence.
CameraViewModel::CameraViewModel(const CoordinatorFactory& makeCoordinator, Scheduler& scheduler,
                                 DefaultsStore& defaults, QObject* parent)
    : ViewModelParts(parent),
      scheduler_(scheduler),
      defaults_(defaults),
      ownStore_(std::make_unique<OverlaySnapshotStore>()),
      store_(ownStore_.get()),
      coordinator_(makeCoordinator(*store_)) {
    construct();
}

// Works on a store the caller owns: only its address is kept, so sharedStore has to outlive this
// object.
CameraViewModel::CameraViewModel(const CoordinatorFactory& makeCoordinator, OverlaySnapshotStore& sharedStore,
                                 Scheduler& scheduler, DefaultsStore& defaults, QObject* parent)
    : ViewModelParts(parent),
      scheduler_(scheduler),
      defaults_(defaults),
      store_(&sharedStore),
      coordinator_(makeCoordinator(*store_)) {
    construct();
}

// Both constructors end here. The parts are made in order of dependency: a line that passes
// *links_ or *display_ dereferences a pointer set further up, so moving it above that part's own
// line would dereference null. Calls that set the parts to work come last, when all of them exist.
void CameraViewModel::construct() {
    // The factory must return a coordinator; the next line dereferences it.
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
    // The cue fires need to know whether a recording runs, but the recording control is built from
    // the cue fires and so comes after them. The lambda breaks the circle by looking recording_ up
    // at each call, and answers false while it is still null.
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
    // The ticker is needed by parts the writer depends on, so it is made early and gets its
    // snapshot function only now. The lambda holds a plain pointer: the ticker must not call it
    // once the writer is gone.
    ticker_->setSnapshot([writer = writer_.get()] { writer->updateOverlaySnapshot(); });
    linkServices_ = std::make_unique<ConsoleLinkServices>(
        *this, ConsoleLinkServices::Parts{*recording_, *camera_, *content_, *cueFires_, *streaming_, *clocks_});
    // Hands out plain pointers; ownership stays with the members here. Designated initialisers
    // must follow the order in which Parts declares its fields, so a new part goes at the matching
    // place in both.
    setParts(Parts{.scheduler = &scheduler_,
                   .coordinator = &coordinator,
                   .store = store_,
                   .links = links_.get(),
                   .ticker = ticker_.get(),
                   .metering = metering_.get(),
                   .options = options_.get(),
                   .camera = camera_.get(),
                   .content = content_.get(),
                   .timecode = timecode_.get(),
                   .syncLatency = syncLatency_.get(),
                   .display = display_.get(),
                   .streaming = streaming_.get(),
                   .cueFires = cueFires_.get(),
                   .recording = recording_.get(),
                   .session = session_.get(),
                   .clocks = clocks_.get(),
                   .inputs = inputs_.get(),
                   .writer = writer_.get(),
                   .linkServices = linkServices_.get()});
    wireConsoleDisplay();

    options_->applyRecordingFormat();
    installCaptureCallbacks();
    installRTSPStatusProvider();
    streaming_->restorePreferences();
    // Already sends the exposure and white balance to the coordinator; onSessionReady sends them
    // again when a session is there to take them.
    camera_->restorePreferences();
    clocks_->startTimestamp();
}

// Cuts the incoming ways while the parts still exist. The preview relay is detached first, since
// it was given the address of a member of this object and the coordinator's callback shares
// ownership of the relay. The settings connections go next, so no change of the settings can reach
// inputs_ once it is shut down.
CameraViewModel::~CameraViewModel() {
    preview_->detach();
    for (const auto& connection : oscSettingsConnections_) disconnect(connection);
    inputs_->shutDown();
    // The callbacks hold this object through a QPointer; clear them anyway so
    // a coordinator that outlives nothing calls nothing stale.
    coordinator_->setCallbacks({});
    // A QPointer turns null only in the QObject destructor, which runs after the members of this
    // class are destroyed. Until then the lambdas would still see a live object, so the provider
    // is replaced explicitly, as the callbacks are.
    coordinator_->setRTSPStatusProvider({});
}

// ---- Construction steps ----

void CameraViewModel::installCaptureCallbacks() {
    // The lambdas below hold this guard instead of a bare this, because the coordinator keeps them
    // and may call them at a time of its own choosing.
    QPointer<CameraViewModel> self(this);
    // Retries a network input that was chosen but is still waiting to be activated, once the
    // session or the prewarm is ready. Callers check self first; it is checked again between the
    // two kinds, so the second is skipped if this object went away during the first.
    auto applyPendingInputs = [self] {
        if (self->inputs_->isActivationPending(NetworkInputKind::ndi)) self->inputs_->applyCameraInputSource();
        if (self && self->inputs_->isActivationPending(NetworkInputKind::omt)) self->inputs_->applyCameraInputSource();
    };
    // Starts from the callbacks already set, so one that is not assigned below keeps its value
    // when the set is written back.
    auto callbacks = coordinator_->callbacks();
    callbacks.onSessionReady = [self, applyPendingInputs](const Clock* clock) {
        if (!self) return;
        self->session_->sessionBecameReady(clock);
        self->camera_->applyExposureSettings();
        self->camera_->applyWhiteBalanceSettings();
        // Queued, so the ticker is started from the event loop of this object's thread and not
        // inside the coordinator's call.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) self->ticker_->ensureRunning();
            },
            Qt::QueuedConnection);
        applyPendingInputs();
    };
    // A new prewarm takes the flag back until onPrewarmComplete sets it again.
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
    // The video input is looked up at the moment of the change, so the recording control judges
    // the stall by the input in effect then.
    callbacks.onVideoStallChanged = [self](bool stalled) {
        if (self) self->recording_->handleVideoStallChanged(stalled, self->inputs_->effectiveInputs().video);
    };
    callbacks.onRecordingFinished = [self](const std::optional<capture::CaptureError>& error) {
        if (self) self->recording_->recordingFinished(error);
    };
    callbacks.onRecordingOutputReady = [self](const capture::CaptureRecordingOutput& output) {
        // Runs the handler on the main thread, whichever thread the callback arrives on. The
        // application object serves as the context, so this object is not touched on the calling
        // thread; self is checked only when the queued call runs, and the output travels as a copy
        // inside the lambda. The handler is looked up then too, so one set in the meantime is used
        // and an empty one is skipped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, output] {
                if (self && self->onRecordingOutputReady) self->onRecordingOutputReady(output);
            },
            Qt::QueuedConnection);
    };
    callbacks.onPhotoOutputReady = [self](const capture::CapturePhotoOutput& output) {
        // Takes the same queued route as the recording output, for the same reasons.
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
    // The relay is given the address of the handler member, which is why the destructor has to
    // detach it. The lambda below shares ownership of the relay, so a late frame still finds a
    // valid one.
    preview_->attach(this, &onVirtualPreviewSampleBuffer);
    callbacks.onVirtualPreviewSampleBuffer = [relay = preview_](const media::VideoFrame& frame) {
        relay->deliver(frame);
    };
    callbacks.onVirtualPreviewActiveChanged = [self](bool active) {
        if (self) self->session_->setIsVirtualPreviewActive(active);
    };
    coordinator_->setCallbacks(std::move(callbacks));
}

// The coordinator calls these functions whenever it wants the state, so each reads the parts anew
// instead of keeping a copy. Once this object is gone they answer with neutral values: false,
// zero, an empty text or list, and "00:00:00" for the duration.
void CameraViewModel::installRTSPStatusProvider() {
    QPointer<CameraViewModel> self(this);
    CaptureRTSPStatusProvider provider;
    provider.recordingDuration = [self] {
        return self ? self->recording_->recordingDuration() : QStringLiteral("00:00:00");
    };
    provider.isRecording = [self] { return self && self->recording_->isRecording(); };
    provider.isOSCRecording = [self] { return self && self->recording_->isOSCRecording(); };
    provider.stopwatchVisible = [self] { return self && self->showClocks().stopwatchVisible(); };
    provider.stopwatchTime = [self] { return self ? self->showClocks().stopwatchTime() : 0.0; };
    provider.recordCleanVideo = [self] { return self && self->options_->recordCleanVideo(); };
    provider.uploadsEnabled = [self] { return self && self->options_->uploadsEnabled(); };
    provider.uploadsInProgress = [self] { return self && self->options_->uploadsInProgress(); };
    provider.eosCueSnaps = [self] { return self && self->options_->eosCueSnaps(); };
    // The links may be unset: without an OSCStatus local control counts as unlocked, and without
    // ShowSettings the show number below is empty.
    provider.isLocalControlLocked = [self] {
        return self && self->links_->oscStatus && self->links_->oscStatus->isLocalControlLocked();
    };
    provider.markers = [self] { return self ? self->cueFires().markers() : QList<Marker>(); };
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

// The link is stored before the binding, because bindOSCSettings and its watermark handlers read
// the settings from links_.
void CameraViewModel::setOscSettings(OSCSettings* settings) {
    links_->oscSettings = settings;
    bindOSCSettings();
}

// Drops the old connections first, so that binding again, to the same settings or to others, never
// leaves a handler connected twice. With null settings the stream's address context is cleared and
// nothing is connected.
void CameraViewModel::bindOSCSettings() {
    for (const auto& connection : oscSettingsConnections_) disconnect(connection);
    oscSettingsConnections_.clear();
    OSCSettings* settings = links_->oscSettings;
    if (!settings) {
        streaming_->clearRTSPAddressSelectionContext();
        return;
    }
    auto updateContext = [this] { streaming_->updateRTSPAddressSelectionContext(); };
    // A connection reports only later changes, so the present values are applied by hand here, and
    // likewise for the watermark and the input source below.
    updateContext();
    oscSettingsConnections_.append(connect(settings, &OSCSettings::eosHostChanged, this, updateContext));
    oscSettingsConnections_.append(connect(settings, &OSCSettings::lxConsoleTypeChanged, this, updateContext));
    content_->updateWatermark(settings->watermarkText(), settings->watermarkImageData());
    // The watermark is updated as a pair, but each signal carries one half. The other half is read
    // from the settings linked at that moment: a new text goes out with the current image, and a
    // new image with the current text.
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
        // Queued calls are not merged: changing the input source and the NDI source name in one go
        // queues two passes, and both run after the two setters have returned.
        QPointer<CameraViewModel> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) self->inputs_->applyCameraInputSource();
            },
            Qt::QueuedConnection);
    };
    // The first application is direct, so it has been made by the time the settings are bound.
    inputs_->applyCameraInputSource();
    oscSettingsConnections_.append(connect(settings, &OSCSettings::cameraInputSourceChanged, this, applyLater));
    oscSettingsConnections_.append(connect(settings, &OSCSettings::selectedNDISourceNameChanged, this, applyLater));
    oscSettingsConnections_.append(connect(settings, &OSCSettings::selectedOMTSourceAddressChanged, this, applyLater));
    oscSettingsConnections_.append(
        connect(settings, &OSCSettings::useInternalMicForExtRecordingChanged, this, applyLater));
}

// ---- What a change of the console display sets off beyond it ----

// An empty connection text while recording counts as a connection during it;
// every assignment of the cue states runs cue-fire tracking and the parameter
// check; a change of the link updates the stream's address context, and a
// lost link keeps the last cue seen from counting as a fire when it comes back.
void CameraViewModel::wireConsoleDisplay() {
    ConsoleDisplay* d = display_.get();
    connect(d, &ConsoleDisplay::connectionTextChanged, this,
            [this] { recording_->noteConnectionText(display_->connectionText()); });
    connect(d, &ConsoleDisplay::currentCueStatesByListChanged, this, [this] {
        // One copy serves both calls, so they see the same states even if the first sets off a
        // change of the display. The fire is tracked before the change is handled.
        const CueStatesByList states = display_->currentCueStatesByList();
        cueFires_->trackPrimaryCueFire(states, cueFires_->latestPrimaryCueTimeMsFallback());
        cueFires_->handleCueStatesChange(states);
    });
    connect(d, &ConsoleDisplay::isConnectedToEosChanged, this, [this] {
        // Runs when the link is gained as well as when it is lost; only the loss goes on to hold
        // the cue.
        streaming_->updateRTSPAddressSelectionContext();
        if (!display_->isConnectedToEos()) cueFires_->holdCueThroughLinkLoss();
    });
}

}  // namespace tolvek::viewmodel
