/*
 * Runs the session's one audio output and hands its buffers to the event callback on the audio
 * queue while the session runs. configure() opens the output, start() lets it deliver, and stop()
 * silences it without closing the device. A start() that finds no output reconfigures after a
 * delay, a limited number of times, and then runs without audio. outputLock_ guards the output,
 * the device factory and the removed flag; devices are opened and stopped outside it. The photo
 * output beside it just keeps the newest frame.
 */
#include "capture/CaptureSession.h"

#include "media/AudioInputCapture.h"

#include <utility>

namespace tolvek::capture {

namespace {

class AudioInputDevice final : public AudioCaptureDevice {
public:
    explicit AudioInputDevice(QString uid) : uid_(std::move(uid)) {}
    bool start(std::function<void(const media::AudioBuffer&)> onBuffer) override {
        return source_.start(uid_, std::move(onBuffer));
    }
    void stop() override { source_.stop(); }

private:
    QString uid_;
    media::AudioInputCaptureSource source_;
};

}  // namespace

// Each call of the factory makes a new device for the same uid, so a reconfiguration never
// restarts a used one.
AudioCaptureDeviceFactory audioInputDeviceFactory(QString deviceUID) {
    return
        [deviceUID]() -> std::unique_ptr<AudioCaptureDevice> { return std::make_unique<AudioInputDevice>(deviceUID); };
}

void PhotoOutput::offer(const media::VideoFrame& frame) {
    media::VideoFrame previous;
    {
        std::lock_guard lock(lock_);
        previous = std::exchange(newest_, frame);
    }
    // `previous` is released here, outside the lock.
}

// The frame stays in place, so repeated calls give the same one until the next offer().
media::VideoFrame PhotoOutput::newestFrame() const {
    std::lock_guard lock(lock_);
    return newest_;
}

// One audio data output: its device and the delivery state its callback reads.
struct CaptureSession::AudioOutput {
    std::unique_ptr<AudioCaptureDevice> device;
    std::atomic<bool> delivering{false};  // the session runs
    std::atomic<int> queued{0};           // buffers posted to the audio queue, not yet handled
};

CaptureSession::CaptureSession(const Clock& clock, Scheduler& scheduler, QObject* context, SerialQueue& sessionQueue,
                               SerialQueue& audioQueue, AudioCaptureDeviceFactory audioDevices,
                               CaptureDiagnostics& diagnostics, CaptureSessionEvents events)
    : clock_(clock),
      scheduler_(scheduler),
      context_(context),
      sessionQueue_(sessionQueue),
      audioQueue_(audioQueue),
      diagnostics_(diagnostics),
      events_(std::move(events)),
      audioDevices_(std::move(audioDevices)) {}

CaptureSession::~CaptureSession() {
    alive_->store(false);
    retryTask_.cancel();
    closeAudioOutput();
}

// The cleared flag turns back a retry that is already waiting on a queue. The destructor repeats
// these steps, finding no output left to close.
void CaptureSession::close() {
    alive_->store(false);
    retryTask_.cancel();
    closeAudioOutput();
}

// Only stores the factory; an open output stays until the next configure().
void CaptureSession::setAudioDeviceFactory(AudioCaptureDeviceFactory audioDevices) {
    std::lock_guard lock(outputLock_);
    audioDevices_ = std::move(audioDevices);
    audioRemoved_ = false;
}

bool CaptureSession::hasAudioOutput() const {
    std::lock_guard lock(outputLock_);
    return audio_ != nullptr;
}

int CaptureSession::audioOutputCount() const { return hasAudioOutput() ? 1 : 0; }

MediaTime CaptureSession::clockTime() const { return MediaTime::fromSeconds(clock_.monotonicSeconds(), 1'000'000'000); }

void CaptureSession::closeAudioOutput() {
    std::shared_ptr<AudioOutput> old;
    {
        std::lock_guard lock(outputLock_);
        old = std::move(audio_);
    }
    if (old) {
        // Cleared before the stop, so buffers still waiting on the audio queue are not delivered.
        old->delivering = false;
        old->device->stop();  // no callback after this returns
    }
}

bool CaptureSession::openAudioOutput(const AudioCaptureDeviceFactory& factory, bool delivering) {
    auto output = std::make_shared<AudioOutput>();
    output->device = factory ? factory() : nullptr;
    if (!output->device) return false;
    // The device keeps the callback and the output owns the device, so a strong pointer in the
    // callback would keep the output alive for good.
    std::weak_ptr<AudioOutput> weakOutput = output;
    SerialQueue* queue = &audioQueue_;
    CaptureDiagnostics* diagnostics = &diagnostics_;
    auto onAudio = events_.onAudioBuffer;
    const bool opened = output->device->start([weakOutput, queue, diagnostics, onAudio](const media::AudioBuffer& b) {
        auto out = weakOutput.lock();
        if (!out || !out->delivering.load()) return;
        // fetch_add gives the count before this buffer: a buffer that finds the limit already
        // reached takes its own count back and is dropped.
        if (out->queued.fetch_add(1) >= kMaxQueuedAudioBuffers) {
            out->queued.fetch_sub(1);
            diagnostics->audioBuffersDroppedQueueFull.fetch_add(1);
            return;
        }
        queue->post([weakOutput, onAudio, buffer = b] {
            auto target = weakOutput.lock();
            if (!target) return;
            // Counted down before the delivery check, so a buffer dropped after a stop gives its
            // place back too.
            target->queued.fetch_sub(1);
            if (target->delivering.load() && onAudio) onAudio(buffer);
        });
    });
    if (!opened) return false;
    // Set only after the device has opened; buffers arriving before this are ignored by the
    // callback. The callers have closed the previous output by now.
    output->delivering = delivering;
    std::lock_guard lock(outputLock_);
    audio_ = std::move(output);
    return true;
}

void CaptureSession::configure() {
    const bool wasRunning = isRunning();
    // The old outputs go before new ones are made: one audio output at most.
    closeAudioOutput();
    AudioCaptureDeviceFactory factory;
    {
        std::lock_guard lock(outputLock_);
        factory = audioDevices_;
    }
    openAudioOutput(factory, wasRunning);
    // Only the first configuration changes the state; a running or stopped session keeps its own.
    // This happens even when no audio device could be opened.
    if (state_.load() == CaptureSessionState::notConfigured) state_ = CaptureSessionState::configured;
    if (events_.onConfigured) events_.onConfigured(clock_);
}

// The old output is closed first and the new factory kept even if opening fails, so a failed
// switch leaves no output, but a later configure() tries the new device.
bool CaptureSession::switchAudioOutput(AudioCaptureDeviceFactory audioDevices) {
    closeAudioOutput();
    {
        std::lock_guard lock(outputLock_);
        audioDevices_ = audioDevices;
        audioRemoved_ = false;
    }
    return openAudioOutput(audioDevices, isRunning());
}

void CaptureSession::removeAudioOutput() {
    closeAudioOutput();
    std::lock_guard lock(outputLock_);
    audioDevices_ = nullptr;
    // Tells start() that the missing output is intended, so it neither retries nor reports it.
    audioRemoved_ = true;
}

void CaptureSession::start() {
    if (isRunning()) return;
    bool removed = false;
    {
        std::lock_guard lock(outputLock_);
        removed = audioRemoved_;
    }
    // Each retry comes back here through configure() and start(), until an output exists or the
    // limit is reached.
    if (!hasAudioOutput() && !removed && configureRetries_ < kMaxConfigureRetries) {
        printCaptureLine(QStringLiteral("[CaptureCoordinator] Capture session not configured, reconfiguring..."));
        scheduleReconfigure();
        return;
    }
    if (!hasAudioOutput() && !removed)
        printCaptureLine(QStringLiteral("[CaptureCoordinator] Capture session has no audio input after %1 tries; "
                                        "running without audio")
                             .arg(configureRetries_));
    // A later start() after a stop gets the full number of tries again.
    configureRetries_ = 0;
    {
        std::lock_guard lock(outputLock_);
        if (audio_) audio_->delivering = true;
    }
    state_ = CaptureSessionState::running;
    printCaptureLine(QStringLiteral("[CaptureCoordinator] Capture session started"));
    if (events_.onRunning) events_.onRunning();
}

void CaptureSession::scheduleReconfigure() {
    // Counted even without a context to schedule on, so repeated start() calls still reach the
    // limit and run without audio.
    ++configureRetries_;
    if (!context_) return;
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    retryTask_ = scheduler_.schedule(context_, kConfigureRetryDelay, [this, alive] {
        // Checked here and again on the session queue, as the session may be closed during either
        // wait.
        auto flag = alive.lock();
        if (!flag || !flag->load()) return;
        sessionQueue_.post([this, alive] {
            auto still = alive.lock();
            if (!still || !still->load()) return;
            configure();
            start();
        });
    });
}

void CaptureSession::stop() {
    // Comes before the running check, because a session waiting for a retry is not running yet.
    retryTask_.cancel();
    if (!isRunning()) return;
    {
        std::lock_guard lock(outputLock_);
        if (audio_) audio_->delivering = false;
    }
    state_ = CaptureSessionState::stopped;
}

}  // namespace tolvek::capture
