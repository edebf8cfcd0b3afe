#include "capture/DesktopCaptureFrontEnd.h"

#include "capture/CameraDevices.h"
#include "capture/CaptureInputChoice.h"
#include "capture/CaptureLog.h"
#include "platform/DefaultsStore.h"
#include "platform/HostClock.h"

#include <QMetaObject>
#include <QPointer>

#include <cmath>

namespace tolvek::capture {

namespace {

const QString kTag = QStringLiteral("[CatalystCaptureCoordinator] ");

std::optional<QString> storedText(DefaultsStore& defaults, const char* key) {
    return defaults.stringValue(QString::fromLatin1(key));
}

}  // namespace

// The camera handler's way back to the front end: cleared (under its lock)
// before the front end goes, so a frame in flight never reaches a dead one.
struct DesktopCaptureFrontEnd::CameraGate {
    std::mutex lock;
    DesktopCaptureFrontEnd* owner = nullptr;
};

DesktopCaptureFrontEnd::DesktopCaptureFrontEnd(OverlaySnapshotStore& overlayStore,
                                               DesktopCaptureEnvironment environment, QObject* parent)
    : QObject(parent),
      scheduler_(environment.scheduler ? *environment.scheduler : Scheduler::system()),
      defaults_(environment.defaults ? *environment.defaults : DefaultsStore::standard()),
      deviceProbe_(environment.deviceProbe ? environment.deviceProbe : media::systemCaptureDeviceProbe()),
      audioCaptureForID_(environment.audioCaptureForID),
      cameraGate_(std::make_shared<CameraGate>()) {
    if (!audioCaptureForID_) audioCaptureForID_ = [](const QString& uid) { return audioInputDeviceFactory(uid); };
    CaptureEnvironment engine = std::move(environment.engine);
    if (!engine.scheduler) engine.scheduler = &scheduler_;
    if (!engine.deviceProbe) engine.deviceProbe = deviceProbe_;
    cmioSource_ = std::make_unique<media::CameraSource>(environment.camera, deviceProbe_);
    preferredCMIODeviceUID_ = storedText(defaults_, kSelectedVideoInputKey);
    lastAudioSelectedID_ = storedText(defaults_, kSelectedAudioInputKey);
    adapter_ =
        std::make_unique<CaptureCoordinatorAdapter>(overlayStore, std::move(engine), std::move(environment.photos));
    cameraGate_->owner = this;
    installCallbacks();
}

DesktopCaptureFrontEnd::~DesktopCaptureFrontEnd() {
    cmioStartupHealthCheckTask_.cancel();
    {
        std::lock_guard lock(cameraGate_->lock);
        cameraGate_->owner = nullptr;
    }
    cmioSource_.reset();  // stops the stream
    stopCoreAudioCapture();
    adapter_->setCallbacks({});
}

template <typename F>
void DesktopCaptureFrontEnd::onMainThread(F&& f) {
    QPointer<DesktopCaptureFrontEnd> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, f = std::forward<F>(f)]() mutable {
            if (self) f();
        },
        Qt::QueuedConnection);
}

CaptureCoordinatorCallbacks DesktopCaptureFrontEnd::callbacks() const {
    std::lock_guard lock(callbacksLock_);
    return callbacks_;
}

void DesktopCaptureFrontEnd::setCallbacks(CaptureCoordinatorCallbacks callbacks) {
    {
        std::lock_guard lock(callbacksLock_);
        callbacks_ = std::move(callbacks);
    }
    installCallbacks();
}

void DesktopCaptureFrontEnd::installCallbacks() {
    CaptureCoordinatorCallbacks installed = callbacks();
    QPointer<DesktopCaptureFrontEnd> self(this);
    installed.onSessionReady = [self](const Clock* clock) {
        if (!self) return;
        if (auto report = self->callbacks().onSessionReady) report(clock);
        self->refreshInputDevices();
    };
    installed.onPrewarmComplete = [self] {
        if (!self) return;
        self->activatePendingCMIOCameraIfNeeded();
        self->refreshInputDevices();
        if (auto report = self->callbacks().onPrewarmComplete) report();
    };
    installed.onCaptureInputOptionsUpdated =
        [self](const QList<CaptureInputDeviceOption>&, const std::optional<QString>&,
               const QList<CaptureInputDeviceOption>&, const std::optional<QString>&) {
            // The engine's own lists are not the front end's: report those instead.
            if (!self) return;
            const InputLists lists = self->buildInputLists();
            if (auto report = self->callbacks().onCaptureInputOptionsUpdated)
                report(lists.video, self->activeCMIODeviceUID_, lists.audio, lists.selectedAudioID);
        };
    adapter_->setCallbacks(std::move(installed));
}

// ---- Session lifecycle ----

void DesktopCaptureFrontEnd::configureSession() {
    isCMIOActivationPending_ = true;
    adapter_->configureSession();
    refreshInputDevices();
}

void DesktopCaptureFrontEnd::startSession() {
    if (activeCMIODeviceUID_ || !cmioSource_->isStreaming()) isCMIOActivationPending_ = true;
    adapter_->startSession();
    refreshInputDevices();
    activatePendingCMIOCameraIfNeeded();
}

void DesktopCaptureFrontEnd::stopSession() {
    cmioSource_->stop();
    setCMIOActive(false);
    cmioStartupHealthCheckTask_.cancel();
    isCMIOActivationPending_ = false;
    {
        std::lock_guard lock(cmioStateLock_);
        lastCMIOFrameAt_.reset();
    }
    stopCoreAudioCapture();
    activeCoreAudioInputUID_.reset();
    engine().setUsesExternalAudio(false);
    // A network reception's token stops being active here.
    engine().externalSources().cancel();
    adapter_->stopSession();
}

void DesktopCaptureFrontEnd::activatePendingCMIOCameraIfNeeded() {
    if (!engine().session().isRunning()) return;
    if (!isCMIOActivationPending_ || isNDIVideoActive_.load() || cmioSource_->isStreaming()) return;
    const QString uid = activeCMIODeviceUID_.value_or(QString()).trimmed();
    if (!uid.isEmpty()) {
        selectCMIOCamera(uid);
        return;
    }
    isCMIOActivationPending_ = false;
    activatePreferredCMIOCamera();
}

// ---- Cameras ----

QList<CaptureInputDeviceOption> DesktopCaptureFrontEnd::videoOptions() const {
    QList<CaptureInputDeviceOption> options;
    for (const auto& camera : discoverVideoDevices(media::CaptureDeviceList(deviceProbe_)))
        options << CaptureInputDeviceOption{camera.id, camera.name};
    return options;
}

void DesktopCaptureFrontEnd::setCMIOActive(bool active) {
    if (isCMIOActive_ == active) return;
    isCMIOActive_ = active;
    onMainThread([this, active] {
        if (auto report = callbacks().onVirtualPreviewActiveChanged) report(active);
    });
}

void DesktopCaptureFrontEnd::startCamera(const QString& uid) {
    {
        std::lock_guard lock(cmioStateLock_);
        lastCMIOFrameAt_.reset();
    }
    std::weak_ptr<CameraGate> gate = cameraGate_;
    cmioSource_->start(uid, [gate](const media::VideoFrame& frame) {
        auto strong = gate.lock();
        if (!strong) return;
        std::lock_guard lock(strong->lock);
        if (strong->owner) strong->owner->handleCMIOFrame(frame);
    });
}

bool DesktopCaptureFrontEnd::selectCMIOCamera(const QString& uid) {
    isCMIOActivationPending_ = false;
    const auto options = videoOptions();
    const bool listed = std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.id == uid; });
    if (!listed) {
        printCaptureLine(kTag + QStringLiteral("CMIO video device not found: ") + uid);
        activeCMIODeviceUID_.reset();
        setCMIOActive(false);
        engine().externalSources().cancel();
        refreshInputDevices();
        return false;
    }
    cmioSource_->stop();
    activeCMIODeviceUID_ = uid;
    preferredCMIODeviceUID_ = uid;
    setCMIOActive(true);
    startCamera(uid);
    onMainThread([this] { refreshInputDevices(); });
    scheduleCMIOStartupHealthCheck();
    return true;
}

void DesktopCaptureFrontEnd::activatePreferredCMIOCamera() {
    const auto options = videoOptions();
    // Linux cameras carry no session device of the engine: no session id or name.
    const auto choice = chooseVideoInputID(options, preferredCMIODeviceUID_, std::nullopt, std::nullopt,
                                           excludedAutomaticCameraIDs(options));
    if (!choice) {
        activeCMIODeviceUID_.reset();
        setCMIOActive(false);
        engine().externalSources().cancel();
        return;
    }
    activeCMIODeviceUID_ = choice;
    setCMIOActive(true);
    startCamera(*choice);
    scheduleCMIOStartupHealthCheck();
    refreshInputDevices();
}

void DesktopCaptureFrontEnd::handleCMIOFrame(const media::VideoFrame& frame) {
    if (isNDIVideoActive_.load()) return;
    if (frame.isNull()) return;
    {
        std::lock_guard lock(cmioStateLock_);
        lastCMIOFrameAt_ = scheduler_.monotonicSeconds();
    }
    onMainThread([this, frame] {
        if (auto report = callbacks().onVirtualPreviewSampleBuffer) report(frame);
    });
    engine().appendExternalVideoFrame(frame, frame.pts, std::nullopt);
}

void DesktopCaptureFrontEnd::scheduleCMIOStartupHealthCheck() {
    cmioStartupHealthCheckTask_.cancel();
    if (!activeCMIODeviceUID_) return;
    const QString uid = *activeCMIODeviceUID_;
    cmioStartupHealthCheckTask_ =
        scheduler_.schedule(this, kStartupHealthCheckDelay, [this, uid] { runHealthCheck(uid); });
}

void DesktopCaptureFrontEnd::runHealthCheck(const QString& uid) {
    if (activeCMIODeviceUID_ != uid || isNDIVideoActive_.load()) return;
    std::optional<double> last;
    {
        std::lock_guard lock(cmioStateLock_);
        last = lastCMIOFrameAt_;
    }
    if (last && scheduler_.monotonicSeconds() - *last <= kStalledAfterSeconds) return;
    printCaptureLine(kTag + QStringLiteral("CMIO stream appears stalled at startup; restarting ") + uid);
    ++healthCheckRestarts_;
    selectCMIOCamera(uid);
}

bool DesktopCaptureFrontEnd::selectVideoInput(const QString& id) {
    const bool selected = selectCMIOCamera(id);
    if (selected) defaults_.setValue(QString::fromLatin1(kSelectedVideoInputKey), id);
    return selected;
}

// ---- Input lists ----

DesktopCaptureFrontEnd::InputLists DesktopCaptureFrontEnd::buildInputLists() {
    InputLists lists;
    lists.video = videoOptions();
    const media::CaptureDeviceList devices(deviceProbe_);
    for (const auto& input : devices.inputDevices()) lists.audio << CaptureInputDeviceOption{input.id, input.name};
    lastAudioOptions_ = lists.audio;
    std::optional<QString> defaultUID = devices.defaultInputDeviceUID();
    if (defaultUID && continuityCameraAudioDeviceIDs().contains(*defaultUID)) defaultUID.reset();
    lists.selectedAudioID = resolveAudioSelection(lists.audio, defaultUID);
    lastAudioSelectedID_ = lists.selectedAudioID;
    return lists;
}

void DesktopCaptureFrontEnd::refreshInputDevices() {
    const InputLists lists = buildInputLists();
    onMainThread([this, lists] {
        if (auto report = callbacks().onCaptureInputOptionsUpdated)
            report(lists.video, activeCMIODeviceUID_, lists.audio, lists.selectedAudioID);
    });
}

// ---- Network sources ----

void DesktopCaptureFrontEnd::setExternalVideoActive(bool active, bool resumeCamera) {
    if (isNDIVideoActive_.load() == active) {
        if (active || !resumeCamera || cmioSource_->isStreaming()) return;
    } else {
        isNDIVideoActive_.store(active);
        if (active) {
            cmioStartupHealthCheckTask_.cancel();
            cmioSource_->stop();
            return;
        }
    }
    if (!resumeCamera || cmioSource_->isStreaming()) return;
    if (activeCMIODeviceUID_ && selectCMIOCamera(*activeCMIODeviceUID_)) return;
    activatePreferredCMIOCamera();
}

ExternalVideoSourceToken DesktopCaptureFrontEnd::beginExternalVideoSource() {
    const ExternalVideoSourceToken token = engine().externalSources().begin();
    setExternalVideoActive(true, true);
    // A photo is of the new source's picture, never of the camera's last frame.
    engine().session().photoOutput().offer(media::VideoFrame());
    return token;
}

bool DesktopCaptureFrontEnd::endExternalVideoSource(ExternalVideoSourceToken token) {
    if (!engine().externalSources().end(token)) return false;
    engine().setUsesExternalAudio(false);
    isNDIVideoActive_.store(false);
    isEmbeddedExternalAudioActive_ = false;
    return true;
}

bool DesktopCaptureFrontEnd::isActiveExternalVideoSource(ExternalVideoSourceToken token) const {
    return adapter_->isActiveExternalVideoSource(token);
}

void DesktopCaptureFrontEnd::cancelExternalVideoSource() {
    engine().externalSources().cancel();
    engine().setUsesExternalAudio(false);
    setExternalVideoActive(false, true);
    setEmbeddedExternalAudioActive(false, true);
}

void DesktopCaptureFrontEnd::appendExternalVideoFrame(const media::VideoFrame& frame, MediaTime time,
                                                      ExternalVideoSourceToken token) {
    if (!engine().externalSources().isActive(token)) return;
    const MediaTime host(hostTimeNanoseconds(), 1'000'000'000);
    const bool usable = time.isNumeric() && std::isfinite(time.seconds());
    MediaTime placed = host;
    {
        std::lock_guard lock(sourceClockLock_);
        if (retimedSource_ != token) {
            retimedSource_ = token;
            sourceClockOffset_.reset();
        }
        if (usable) {
            if (!sourceClockOffset_) sourceClockOffset_ = host - time.convertScale(1'000'000'000);
            placed = time.convertScale(1'000'000'000) + *sourceClockOffset_;
        }
        // Never behind the frame before it.
        if (lastRetimedFrame_ && !(placed > *lastRetimedFrame_)) placed = *lastRetimedFrame_ + MediaTime(1, 600);
        lastRetimedFrame_ = placed;
    }
    engine().appendExternalVideoFrame(frame, placed, token);
}

void DesktopCaptureFrontEnd::appendExternalAudio(const media::AudioBuffer& audio, ExternalVideoSourceToken token) {
    engine().appendExternalAudio(audio, token);
    // The meter shows the network source's sound even when the engine did not take it.
    if (auto report = callbacks().onAudioSampleBuffer) report(audio);
}

void DesktopCaptureFrontEnd::setUsesExternalAudio(bool usesExternalAudio) {
    setEmbeddedExternalAudioActive(usesExternalAudio, true);
}

}  // namespace tolvek::capture
