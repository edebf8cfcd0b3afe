/*
 * Feeds the recording engine from a local camera or a network source and reports input lists,
 * preview pictures and state to the owner. Camera frames arrive through a gate, go to a one-frame
 * preview slot and on to the engine; network frames are first moved onto the host clock and need
 * an active token. While network video is active the camera is stopped and its late frames are
 * dropped. A camera is activated only once the session runs, so starting just marks it as pending
 * until then. Most reports are posted to the main thread.
 */
#include "capture/DesktopCaptureFrontEnd.h"

#include "capture/CameraDevices.h"
#include "capture/CaptureInputChoice.h"
#include "capture/CaptureLog.h"
#include "platform/DefaultsStore.h"
#include "platform/HostClock.h"

#include <QMetaObject>
#include <QPointer>

#include <cmath>
#include <utility>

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
    // Null until the constructor has built everything, and null again from the destructor on.
    DesktopCaptureFrontEnd* owner = nullptr;
};

DesktopCaptureFrontEnd::DesktopCaptureFrontEnd(OverlaySnapshotStore& overlayStore,
                                               DesktopCaptureEnvironment environment, QObject* parent)
    : QObject(parent),
      scheduler_(environment.scheduler ? *environment.scheduler : Scheduler::system()),
      defaults_(environment.defaults ? *environment.defaults : DefaultsStore::standard()),
      deviceProbe_(environment.deviceProbe ? environment.deviceProbe : media::systemCaptureDeviceProbe()),
      audioCaptureForID_(environment.audioCaptureForID),
      cameraGate_(std::make_shared<CameraGate>()),
      previewDisplaySize_(std::move(environment.previewDisplaySize)) {
    if (!audioCaptureForID_) audioCaptureForID_ = [](const QString& uid) { return audioInputDeviceFactory(uid); };
    CaptureEnvironment engine = std::move(environment.engine);
    // Fields the caller has already filled are kept. The rest share this object's scheduler and
    // device probe, so both sides see the same time and devices.
    if (!engine.scheduler) engine.scheduler = &scheduler_;
    if (!engine.deviceProbe) engine.deviceProbe = deviceProbe_;
    if (!engine.audioDevices) {
        // The session opens the remembered microphone when it is there, else
        // the system's default input (the synthetic tone without either).
        const media::CaptureDeviceList devices(deviceProbe_);
        // If the stored input is no longer listed, the default input is used; if there is no
        // default either, the synthetic tone is.
        const auto stored = defaults_.stringValue(QString::fromLatin1(kSelectedAudioInputKey));
        const QString first =
            stored && devices.containsInputDevice(*stored)
                ? *stored
                : devices.defaultInputDeviceUID().value_or(QString::fromLatin1(media::kSyntheticToneId));
        engine.audioDevices = audioInputDeviceFactory(first);
        engine.audioDeviceID = first;
    }
    cameraSource_ = std::make_unique<media::CameraSource>(environment.camera, deviceProbe_);
    preferredCameraUID_ = storedText(defaults_, kSelectedVideoInputKey);
    lastAudioSelectedID_ = storedText(defaults_, kSelectedAudioInputKey);
    // `engine` is moved away here, so all its defaults must be filled in before this line.
    adapter_ =
        std::make_unique<CaptureCoordinatorAdapter>(overlayStore, std::move(engine), std::move(environment.photos));
    cameraGate_->owner = this;
    // Comes last because it hands the closures to adapter_, which must exist by then.
    installCallbacks();
}

DesktopCaptureFrontEnd::~DesktopCaptureFrontEnd() {
    // A check still waiting could otherwise select the camera again.
    cameraStartupHealthCheckTask_.cancel();
    {
        // Taking the lock waits for a frame being handled now. It is released before the source is
        // destroyed, so a handler waiting for it can go on, find no owner and return.
        std::lock_guard lock(cameraGate_->lock);
        cameraGate_->owner = nullptr;
    }
    cameraSource_.reset();  // stops the stream
    stopAudioCapture();
    adapter_->setCallbacks({});
}

template <typename F>
void DesktopCaptureFrontEnd::onMainThread(F&& f) {
    // The call is queued even when made on the main thread, so `f` runs after the current function
    // has returned to the event loop, and not at all if this object is gone by then. Values that
    // must match the moment of the call have to be captured by `f`.
    QPointer<DesktopCaptureFrontEnd> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, f = std::forward<F>(f)]() mutable {
            if (self) f();
        },
        Qt::QueuedConnection);
}

// Returns a copy so that the lock is free while a callback runs; a callback may then call
// setCallbacks() without blocking on itself.
CaptureCoordinatorCallbacks DesktopCaptureFrontEnd::callbacks() const {
    std::lock_guard lock(callbacksLock_);
    return callbacks_;
}

void DesktopCaptureFrontEnd::setCallbacks(CaptureCoordinatorCallbacks callbacks) {
    {
        std::lock_guard lock(callbacksLock_);
        callbacks_ = std::move(callbacks);
    }
    // The adapter holds closures from the earlier set, so they are replaced as well.
    installCallbacks();
}

void DesktopCaptureFrontEnd::installCallbacks() {
    // Starts from the owner's set and wraps three entries; the others go to the adapter as the
    // owner gave them. The wrapped ones look up the owner's closure when they fire.
    CaptureCoordinatorCallbacks installed = callbacks();
    QPointer<DesktopCaptureFrontEnd> self(this);
    installed.onSessionReady = [self](const Clock* clock) {
        if (!self) return;
        if (auto report = self->callbacks().onSessionReady) report(clock);
        self->refreshInputDevices();
    };
    installed.onPrewarmComplete = [self] {
        if (!self) return;
        // By now the session may be running, so a camera left pending by startSession() gets its
        // turn here.
        self->activatePendingCameraIfNeeded();
        self->refreshInputDevices();
        // Ready to record once the picture path has prepared its overlay: a
        // recording started before would wait for that paint (seconds on a
        // busy machine) and its start-up watchdog would stop it.
        // (The video queue belongs to the engine, which this front end owns.)
        DesktopCaptureFrontEnd* front = self.data();
        front->engine().framePath().whenOverlayPrepared([front] {
            front->onMainThread([front] {
                if (auto report = front->callbacks().onPrewarmComplete) report();
            });
        });
    };
    installed.onCaptureInputOptionsUpdated =
        [self](const QList<CaptureInputDeviceOption>&, const std::optional<QString>&,
               const QList<CaptureInputDeviceOption>&, const std::optional<QString>&) {
            // The engine's own lists are not the front end's: report those instead.
            if (!self) return;
            // The lists are built anew from this object's devices, and the engine's arguments are
            // ignored.
            const InputLists lists = self->buildInputLists();
            if (auto report = self->callbacks().onCaptureInputOptionsUpdated)
                report(lists.video, self->activeCameraUID_, lists.audio, lists.selectedAudioID);
        };
    adapter_->setCallbacks(std::move(installed));
}

// ---- Session lifecycle ----

void DesktopCaptureFrontEnd::configureSession() {
    // Only marks the camera as wanted; activatePendingCameraIfNeeded() starts it once the session
    // runs.
    isCameraActivationPending_ = true;
    adapter_->configureSession();
    refreshInputDevices();
}

void DesktopCaptureFrontEnd::startSession() {
    if (activeCameraUID_ || !cameraSource_->isStreaming()) isCameraActivationPending_ = true;
    adapter_->startSession();
    refreshInputDevices();
    // If the session is not running yet this returns with the flag still set, and the
    // onPrewarmComplete closure tries again.
    activatePendingCameraIfNeeded();
}

void DesktopCaptureFrontEnd::stopSession() {
    // Camera and microphone are stopped before the engine's session. activeCameraUID_ is kept, so
    // the next start returns to the same camera.
    cameraSource_->stop();
    setCameraActive(false);
    cameraStartupHealthCheckTask_.cancel();
    isCameraActivationPending_ = false;
    {
        std::lock_guard lock(cameraStateLock_);
        // A frame time from this run must not count as a sign of life in the next one.
        lastCameraFrameAt_.reset();
    }
    stopAudioCapture();
    activeCaptureInputUID_.reset();
    engine().setUsesExternalAudio(false);
    // A network reception's token stops being active here.
    engine().externalSources().cancel();
    adapter_->stopSession();
}

void DesktopCaptureFrontEnd::activatePendingCameraIfNeeded() {
    if (!engine().session().isRunning()) return;
    // While network video is active or the camera already streams, the flag is left as it is, so a
    // pending activation is not lost.
    if (!isCameraActivationPending_ || isNetworkVideoActive_.load() || cameraSource_->isStreaming()) return;
    const QString uid = activeCameraUID_.value_or(QString()).trimmed();
    if (!uid.isEmpty()) {
        // selectCamera() clears the pending flag itself. If the camera is gone it also clears the
        // active choice, and no other camera is picked in this call.
        selectCamera(uid);
        return;
    }
    isCameraActivationPending_ = false;
    activatePreferredCamera();
}

// ---- Cameras ----

QList<CaptureInputDeviceOption> DesktopCaptureFrontEnd::videoOptions() const {
    QList<CaptureInputDeviceOption> options;
    // The devices are listed afresh on each call, so a camera plugged in or removed since the last
    // call is taken into account.
    for (const auto& camera : discoverVideoDevices(media::CaptureDeviceList(deviceProbe_)))
        options << CaptureInputDeviceOption{camera.id, camera.name};
    return options;
}

void DesktopCaptureFrontEnd::setCameraActive(bool active) {
    // Only a change is reported: choosing another camera while one is active sends nothing.
    if (isCameraActive_ == active) return;
    isCameraActive_ = active;
    onMainThread([this, active] {
        if (auto report = callbacks().onVirtualPreviewActiveChanged) report(active);
    });
}

void DesktopCaptureFrontEnd::startCamera(const QString& uid) {
    {
        std::lock_guard lock(cameraStateLock_);
        // Without this, a recent frame of the previous camera could make the health check take the
        // new one for running.
        lastCameraFrameAt_.reset();
    }
    // The handler holds the gate weakly and keeps its lock for the whole of handleCameraFrame().
    // The destructor therefore cannot go past its own locking while a frame is being handled.
    std::weak_ptr<CameraGate> gate = cameraGate_;
    cameraSource_->start(uid, [gate](const media::VideoFrame& frame) {
        auto strong = gate.lock();
        if (!strong) return;
        std::lock_guard lock(strong->lock);
        if (strong->owner) strong->owner->handleCameraFrame(frame);
    });
}

// Checks the camera against a fresh list before switching. It changes the preferred camera for
// this object only; selectVideoInput() is what stores the choice.
bool DesktopCaptureFrontEnd::selectCamera(const QString& uid) {
    isCameraActivationPending_ = false;
    const auto options = videoOptions();
    const bool listed = std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.id == uid; });
    if (!listed) {
        printCaptureLine(kTag + QStringLiteral("CMIO video device not found: ") + uid);
        activeCameraUID_.reset();
        setCameraActive(false);
        engine().externalSources().cancel();
        refreshInputDevices();
        return false;
    }
    cameraSource_->stop();
    activeCameraUID_ = uid;
    preferredCameraUID_ = uid;
    setCameraActive(true);
    startCamera(uid);
    // Posted, so the lists are rebuilt after this method has returned to its caller.
    onMainThread([this] { refreshInputDevices(); });
    // Each restart by the health check comes through here and plans the next check, so a listed
    // camera that delivers nothing is restarted again and again, one kStartupHealthCheckDelay
    // apart.
    scheduleCameraStartupHealthCheck();
    return true;
}

void DesktopCaptureFrontEnd::activatePreferredCamera() {
    const auto options = videoOptions();
    // Linux cameras carry no session device of the engine: no session id or name.
    const auto choice = chooseVideoInputID(options, preferredCameraUID_, std::nullopt, std::nullopt,
                                           excludedAutomaticCameraIDs(options));
    if (!choice) {
        activeCameraUID_.reset();
        setCameraActive(false);
        engine().externalSources().cancel();
        return;
    }
    // preferredCameraUID_ is left alone: a camera chosen automatically because the preferred one
    // is missing does not replace the preference.
    activeCameraUID_ = choice;
    setCameraActive(true);
    startCamera(*choice);
    scheduleCameraStartupHealthCheck();
    refreshInputDevices();
}

void DesktopCaptureFrontEnd::handleCameraFrame(const media::VideoFrame& frame) {
    // The flag is set before the camera is stopped, so frames still on their way are dropped here
    // and do not mix with the network picture.
    if (isNetworkVideoActive_.load()) return;
    // An empty frame returns before the time is noted, so it does not count as a sign of life for
    // the health check.
    if (frame.isNull()) return;
    // The preview's picture is scaled here, while the frame is in this
    // core's caches (DisplayPicture.h).
    media::VideoFrame shown = frame;
    if (previewDisplaySize_) {
        const auto size = previewDisplaySize_->get();
        shown.displayPicture = previewScaler_.scale(frame, size.width, size.height);
    }
    // The preview shows the newest frame: one that has waited for a busy main
    // thread is replaced by the next, so the main thread holds one camera
    // frame (8 MB at 1080p) however far behind it is, not every frame since.
    media::VideoFrame replaced;
    bool post = false;
    {
        std::lock_guard lock(cameraStateLock_);
        lastCameraFrameAt_ = scheduler_.monotonicSeconds();
        // The frame taken out of the slot is held in `replaced` and released when the function
        // ends, after the lock is free.
        replaced = std::exchange(previewFrame_, shown);
        // Only the frame that finds no call waiting posts one. If three frames arrive before the
        // main thread runs, the first posts, the other two just replace the slot, and the third is
        // shown once.
        post = !std::exchange(previewPosted_, true);
    }
    if (post)
        onMainThread([this] {
            media::VideoFrame newest;
            {
                std::lock_guard lock(cameraStateLock_);
                newest = std::exchange(previewFrame_, {});
                // Cleared under the same lock that empties the slot, so a frame arriving
                // afterwards posts a new call and is not left unshown.
                previewPosted_ = false;
            }
            if (newest.isNull()) return;
            if (auto report = callbacks().onVirtualPreviewSampleBuffer) report(newest);
        });
    // The engine gets each frame, not only the newest, and the original without the preview's
    // scaled picture.
    engine().appendExternalVideoFrame(frame, frame.pts, std::nullopt);
}

void DesktopCaptureFrontEnd::scheduleCameraStartupHealthCheck() {
    cameraStartupHealthCheckTask_.cancel();
    if (!activeCameraUID_) return;
    // The id is copied so that the check can tell whether the camera has been changed in the
    // meantime.
    const QString uid = *activeCameraUID_;
    cameraStartupHealthCheckTask_ =
        scheduler_.schedule(this, kStartupHealthCheckDelay, [this, uid] { runHealthCheck(uid); });
}

void DesktopCaptureFrontEnd::runHealthCheck(const QString& uid) {
    // A check planned for a camera that is no longer the active one does nothing, nor does one
    // that fires while network video is active.
    if (activeCameraUID_ != uid || isNetworkVideoActive_.load()) return;
    std::optional<double> last;
    {
        std::lock_guard lock(cameraStateLock_);
        last = lastCameraFrameAt_;
    }
    // A recent frame ends the checking, as no further check is planned from here. No frame since
    // the start, or one older than kStalledAfterSeconds, leads to a restart.
    if (last && scheduler_.monotonicSeconds() - *last <= kStalledAfterSeconds) return;
    printCaptureLine(kTag + QStringLiteral("CMIO stream appears stalled at startup; restarting ") + uid);
    ++healthCheckRestarts_;
    selectCamera(uid);
}

bool DesktopCaptureFrontEnd::selectVideoInput(const QString& id) {
    const bool selected = selectCamera(id);
    // Stored only on success, so a failed choice leaves the earlier stored camera in place.
    if (selected) defaults_.setValue(QString::fromLatin1(kSelectedVideoInputKey), id);
    return selected;
}

// ---- Input lists ----

DesktopCaptureFrontEnd::InputLists DesktopCaptureFrontEnd::buildInputLists() {
    InputLists lists;
    lists.video = videoOptions();
    const media::CaptureDeviceList devices(deviceProbe_);
    for (const auto& input : devices.inputDevices()) lists.audio << CaptureInputDeviceOption{input.id, input.name};
    // Building the lists also updates the remembered audio options and, below, the remembered
    // selection, so this is more than a query.
    lastAudioOptions_ = lists.audio;
    std::optional<QString> defaultUID = devices.defaultInputDeviceUID();
    // Such a microphone is not used as the default, though it stays in the list for the user to
    // pick.
    if (defaultUID && continuityCameraAudioDeviceIDs().contains(*defaultUID)) defaultUID.reset();
    lists.selectedAudioID = resolveAudioSelection(lists.audio, defaultUID);
    lastAudioSelectedID_ = lists.selectedAudioID;
    return lists;
}

void DesktopCaptureFrontEnd::refreshInputDevices() {
    const InputLists lists = buildInputLists();
    // The lists are those of this moment, but activeCameraUID_ is read when the posted call runs,
    // so a camera chosen in between is the one reported.
    onMainThread([this, lists] {
        if (auto report = callbacks().onCaptureInputOptionsUpdated)
            report(lists.video, activeCameraUID_, lists.audio, lists.selectedAudioID);
    });
}

// ---- Network sources ----

void DesktopCaptureFrontEnd::setExternalVideoActive(bool active, bool resumeCamera) {
    if (isNetworkVideoActive_.load() == active) {
        // Asking again for the state already set does nothing, with one exception: when network
        // video is off, the camera is wanted and it is not streaming, the code goes on to start
        // it.
        if (active || !resumeCamera || cameraSource_->isStreaming()) return;
    } else {
        // The flag must change before the camera is touched: handleCameraFrame() reads it to drop
        // late frames, and a resumed camera would have its frames dropped while it was still set.
        isNetworkVideoActive_.store(active);
        if (active) {
            cameraStartupHealthCheckTask_.cancel();
            cameraSource_->stop();
            return;
        }
    }
    if (!resumeCamera || cameraSource_->isStreaming()) return;
    // If the last camera is no longer listed, selectCamera() fails and the preferred or automatic
    // choice is tried instead.
    if (activeCameraUID_ && selectCamera(*activeCameraUID_)) return;
    activatePreferredCamera();
}

ExternalVideoSourceToken DesktopCaptureFrontEnd::beginExternalVideoSource() {
    const ExternalVideoSourceToken token = engine().externalSources().begin();
    // The camera is stopped before the photo output is emptied below.
    setExternalVideoActive(true, true);
    // A photo is of the new source's picture, never of the camera's last frame.
    engine().session().photoOutput().offer(media::VideoFrame());
    return token;
}

bool DesktopCaptureFrontEnd::endExternalVideoSource(ExternalVideoSourceToken token) {
    // A token that is no longer active changes nothing, so a source that ends late cannot switch
    // off the one that followed it.
    if (!engine().externalSources().end(token)) return false;
    engine().setUsesExternalAudio(false);
    // Only the flag is cleared and the camera stays stopped, unlike in
    // cancelExternalVideoSource(), which asks for it to resume.
    isNetworkVideoActive_.store(false);
    isEmbeddedExternalAudioActive_ = false;
    return true;
}

bool DesktopCaptureFrontEnd::isActiveExternalVideoSource(ExternalVideoSourceToken token) const {
    return adapter_->isActiveExternalVideoSource(token);
}

void DesktopCaptureFrontEnd::cancelExternalVideoSource() {
    engine().externalSources().cancel();
    engine().setUsesExternalAudio(false);
    // Ends whichever source is active, without needing its token, and brings the camera back.
    setExternalVideoActive(false, true);
    setEmbeddedExternalAudioActive(false, true);
}

void DesktopCaptureFrontEnd::appendExternalVideoFrame(const media::VideoFrame& frame, MediaTime time,
                                                      ExternalVideoSourceToken token) {
    if (!engine().externalSources().isActive(token)) return;
    const MediaTime host(hostTimeNanoseconds(), 1'000'000'000);
    // A frame without a usable time is placed at its arrival on the host clock.
    const bool usable = time.isNumeric() && std::isfinite(time.seconds());
    MediaTime placed = host;
    {
        std::lock_guard lock(sourceClockLock_);
        if (retimedSource_ != token) {
            // A new source gets a new offset, but lastRetimedFrame_ is kept, so times go on rising
            // from one source to the next.
            retimedSource_ = token;
            sourceClockOffset_.reset();
        }
        if (usable) {
            // Set by the first usable frame and then kept, so later frames keep the source's own
            // spacing whatever their arrival jitter. A first frame at 5.000 s arriving at host
            // time 100.000 s gives an offset of 95 s; one at 5.040 s is then placed at 100.040 s,
            // even if it arrives at 100.060 s.
            if (!sourceClockOffset_) sourceClockOffset_ = host - time.convertScale(1'000'000'000);
            placed = time.convertScale(1'000'000'000) + *sourceClockOffset_;
        }
        // Never behind the frame before it.
        if (lastRetimedFrame_ && !(placed > *lastRetimedFrame_)) placed = *lastRetimedFrame_ + MediaTime(1, 600);
        // Holds the adjusted time: a second frame at 100.040 s is moved on by 1/600 s, to about
        // 100.042 s, and the next frame is compared with that.
        lastRetimedFrame_ = placed;
    }
    engine().appendExternalVideoFrame(frame, placed, token);
}

// The report below runs on the caller's thread and is not posted to the main thread.
void DesktopCaptureFrontEnd::appendExternalAudio(const media::AudioBuffer& audio, ExternalVideoSourceToken token) {
    engine().appendExternalAudio(audio, token);
    // The meter shows the network source's sound even when the engine did not take it.
    if (auto report = callbacks().onAudioSampleBuffer) report(audio);
}

void DesktopCaptureFrontEnd::setUsesExternalAudio(bool usesExternalAudio) {
    setEmbeddedExternalAudioActive(usesExternalAudio, true);
}

}  // namespace tolvek::capture
