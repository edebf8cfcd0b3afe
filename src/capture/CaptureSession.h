#pragma once
// The capture session: what the recording engine captures besides camera
// pictures. It holds at most one audio data output (an ALSA/Pulse input or
// the synthetic tone, opened through an AudioCaptureDevice) and a photo
// output (the newest frame of the picture path), and runs or stops them.
// Its synchronization clock is the monotonic host clock of the injected
// Clock.
//
// Configuration replaces the outputs: the old audio output is closed before a
// new one is opened, so two audio outputs never exist at once. A start
// without an audio output reconfigures after a delay, a bounded number of
// times, and then runs with the photo output alone.
//
// Threads: configure(), start() and stop() run on the session queue (the
// owner posts them there). Audio buffers are handed to the audio writing
// queue, at most `kMaxQueuedAudioBuffers` at a time (more are dropped and
// counted). The photo output is read and written from any thread.

#include "capture/CaptureDiagnostics.h"
#include "media/AudioBuffer.h"
#include "media/VideoFrame.h"
#include "platform/Scheduler.h"
#include "platform/SerialQueue.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace tolvek::capture {

// One open audio input. start() opens it and delivers buffers on its own
// thread until stop(); no callback runs after stop() returns.
class AudioCaptureDevice {
public:
    virtual ~AudioCaptureDevice() = default;
    virtual bool start(std::function<void(const media::AudioBuffer&)> onBuffer) = 0;
    virtual void stop() = 0;
};

// Makes the audio input to open at configuration; null when there is none.
using AudioCaptureDeviceFactory = std::function<std::unique_ptr<AudioCaptureDevice>()>;

// An ALSA/Pulse input or the synthetic tone (media::kSyntheticToneId) through
// media::AudioInputCaptureSource.
AudioCaptureDeviceFactory audioInputDeviceFactory(QString deviceUID);

// The newest frame of the picture path, for stills.
class PhotoOutput {
public:
    void offer(const media::VideoFrame& frame);
    media::VideoFrame newestFrame() const;

private:
    mutable std::mutex lock_;
    media::VideoFrame newest_;
};

enum class CaptureSessionState { notConfigured, configured, running, stopped };

struct CaptureSessionEvents {
    // Session queue: configuration done (the clock is the session's).
    std::function<void(const Clock& synchronizationClock)> onConfigured;
    // Session queue: the session runs.
    std::function<void()> onRunning;
    // Audio writing queue: one buffer of the audio data output.
    std::function<void(const media::AudioBuffer&)> onAudioBuffer;
};

class CaptureSession {
public:
    static constexpr int kMaxConfigureRetries = 5;
    static constexpr std::chrono::milliseconds kConfigureRetryDelay{1000};
    static constexpr int kMaxQueuedAudioBuffers = 64;

    // `context`: an object on the owner's (main) thread for the retry timer.
    CaptureSession(const Clock& clock, Scheduler& scheduler, QObject* context, SerialQueue& sessionQueue,
                   SerialQueue& audioQueue, AudioCaptureDeviceFactory audioDevices, CaptureDiagnostics& diagnostics,
                   CaptureSessionEvents events);
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Session queue.
    void configure();
    void start();
    void stop();
    // Any thread: closes the audio output for good (the owner's teardown).
    void close();
    // The input to open at the next configuration.
    void setAudioDeviceFactory(AudioCaptureDeviceFactory audioDevices);
    // Session queue. Closes the audio output and opens this input in its
    // place (delivering when the session runs); false, with no audio output
    // left, when it cannot be opened. A later configuration opens it again.
    bool switchAudioOutput(AudioCaptureDeviceFactory audioDevices);
    // Session queue. Closes the audio output and opens none at later
    // configurations (the microphone is captured elsewhere); a start then
    // runs without one at once.
    void removeAudioOutput();

    // Any thread.
    CaptureSessionState state() const { return state_.load(); }
    bool isRunning() const { return state_.load() == CaptureSessionState::running; }
    bool hasAudioOutput() const;
    // Audio outputs that exist now (0 or 1).
    int audioOutputCount() const;
    const Clock& synchronizationClock() const { return clock_; }
    // The synchronization clock's time now (nanoseconds).
    MediaTime clockTime() const;
    PhotoOutput& photoOutput() { return photo_; }

private:
    struct AudioOutput;
    void closeAudioOutput();
    // Opens the factory's input as the audio output; false when it cannot.
    bool openAudioOutput(const AudioCaptureDeviceFactory& factory, bool delivering);
    void scheduleReconfigure();

    const Clock& clock_;
    Scheduler& scheduler_;
    QPointer<QObject> context_;
    SerialQueue& sessionQueue_;
    SerialQueue& audioQueue_;
    CaptureDiagnostics& diagnostics_;
    CaptureSessionEvents events_;

    mutable std::mutex outputLock_;
    AudioCaptureDeviceFactory audioDevices_;  // guarded by outputLock_
    std::shared_ptr<AudioOutput> audio_;      // guarded by outputLock_
    bool audioRemoved_ = false;               // guarded by outputLock_
    PhotoOutput photo_;
    std::atomic<CaptureSessionState> state_{CaptureSessionState::notConfigured};
    int configureRetries_ = 0;  // session queue
    ScheduledTask retryTask_;   // session queue (cancelled there or at destruction)
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace tolvek::capture
