/*
 * Runs one capture loop per receiver, from start() until the run token is cancelled or the bridge
 * cannot be made. Each pass makes one capture call, which hands video or audio to the callbacks,
 * and its result then drives the connection state. The loop carries on after a loss, so a source
 * that returns is reported as connected again. Only the start and connection flags are shared
 * under the lock; the frame count and audio buffer are used on the capture thread alone.
 */
#include "inputs/NDIReceiver.h"

#include "inputs/InputsLog.h"
#include "inputs/NDIBridge.h"

#include <chrono>

namespace tolvek::inputs {

NDIReceiver::NDIReceiver(std::string sourceName, CurrentTime currentTime)
    : sourceName_(std::move(sourceName)), currentTime_(std::move(currentTime)) {}

// With 10,000,000 units to the second, a timestamp of 25,000,000 is 2.5 s. Without a timestamp the
// host clock is used, and without a clock the time is invalid.
MediaTime NDIReceiver::frameTime(int64_t timestamp, const CurrentTime& currentTime) {
    if (timestamp == ndi::kNoTimestamp) return currentTime ? currentTime() : MediaTime::invalid();
    return MediaTime(timestamp, 10'000'000);
}

void NDIReceiver::start() {
    {
        std::lock_guard lock(stateLock_);
        // A second start, or a start after cancel(), does nothing.
        if (started_ || runToken_.cancelled()) return;
        started_ = true;
    }
    // The body's strong reference keeps the receiver alive while the loop runs, even if its owner
    // lets go. The cancel function holds a weak one, so the thread list does not prolong the
    // receiver's life. Both need the receiver to be owned by a shared_ptr.
    startCaptureThread(
        QStringLiteral("NDIReceiver.capture"), [self = shared_from_this()] { self->captureLoop(); },
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->cancel();
        });
}

void NDIReceiver::captureLoop() {
    std::unique_ptr<NDIBridgeReceiver> bridge = NDIBridgeReceiver::create(sourceName_);
    if (!bridge) {
        writeInputsLog(LogLevel::error, "NDI", "Failed to create NDI receiver for " + sourceName_);
        reportConnectionState(false);
        return;
    }
    int64_t emptyCycles = 0;
    const NDIBridgeReceiver::VideoBlock video = [this](const media::VideoFrame& frame, int64_t timestamp) {
        ++framesHandled_;
        if (onVideoFrame) onVideoFrame(frame, frameTime(timestamp, currentTime_));
    };
    const NDIBridgeReceiver::AudioBlock audio = [this](const float* samples, int rate, int channels, int count,
                                                       int64_t timestamp) {
        handleAudioFrame(samples, rate, channels, count, timestamp);
    };
    const auto timeout = std::chrono::milliseconds(kCaptureTimeoutMs);
    while (!runToken_.cancelled()) {
        const auto begun = std::chrono::steady_clock::now();
        const NDICaptureResult result = bridge->capture(kCaptureTimeoutMs, video, audio);
        switch (result) {
            case NDICaptureResult::video:
            case NDICaptureResult::audio:
                emptyCycles = 0;
                reportConnectionState(true);
                break;
            case NDICaptureResult::error:
                reportConnectionState(false);
                break;
            case NDICaptureResult::nothing:
                ++emptyCycles;
                // Equality logs a stall once, on the 25th empty cycle; the test below goes on
                // reporting the loss, and repeats are filtered out. Errors and status changes
                // leave the count as it is.
                if (emptyCycles == kLostFrameThreshold)
                    writeInputsLog(LogLevel::info, "NDI",
                                   "[NDI-REC] capture stalled: " + std::to_string(emptyCycles) +
                                       " consecutive empty cycles (frames so far: " + std::to_string(framesHandled_) +
                                       ")");
                if (emptyCycles >= kLostFrameThreshold) reportConnectionState(false);
                break;
            case NDICaptureResult::statusChange:
                break;
        }
        // An error or an empty result that came back early waits out the rest
        // of its timeout: retrying at once would spin a core, and the lost
        // count would pass in microseconds instead of about 5 s.
        if (result == NDICaptureResult::error || result == NDICaptureResult::nothing) {
            const auto elapsed = std::chrono::steady_clock::now() - begun;
            // An error that returns after 5 ms waits the other 195 ms; cancel() ends this wait at
            // once.
            if (elapsed < timeout) runToken_.waitFor(timeout - elapsed);
        }
    }
}

// The first report is passed on even when it is false, the flag's starting value, so a source that
// never appears still counts as lost. After that only changes are passed on. The callback runs
// outside the lock, so it cannot block others that need the lock.
void NDIReceiver::reportConnectionState(bool connected) {
    bool hadReported = false;
    bool previous = false;
    {
        std::lock_guard lock(stateLock_);
        hadReported = hasReportedConnectionState_;
        previous = isConnected_;
        hasReportedConnectionState_ = true;
        isConnected_ = connected;
    }
    if (hadReported && previous == connected) return;
    if (onConnectionStateChange) onConnectionStateChange(connected);
}

// audio_ is refilled for each frame to reuse its storage, so a callback that keeps the audio must
// copy it.
void NDIReceiver::handleAudioFrame(const float* samples, int sampleRate, int channels, int samplesPerChannel,
                                   int64_t timestamp) {
    const MediaTime time = frameTime(timestamp, currentTime_);
    if (!makeInterleavedAudio(samples, sampleRate, channels, samplesPerChannel, time, audio_)) return;
    if (onAudioFrame) onAudioFrame(audio_);
}

}  // namespace tolvek::inputs
