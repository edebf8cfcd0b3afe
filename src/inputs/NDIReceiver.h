#pragma once
// Captures one NDI source on a capture thread of its own ("NDIReceiver.capture")
// through the NDI bridge: video as pooled BGRA frames, audio as interleaved
// float, each stamped with the sender's time or the host clock. Runs once;
// cancellation is final and ends the thread within one capture timeout.

#include "inputs/NetworkInputSupport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tolvek::inputs {

class NDIReceiver : public std::enable_shared_from_this<NDIReceiver> {
public:
    static constexpr uint32_t kCaptureTimeoutMs = 200;
    static constexpr int kLostFrameThreshold = 25;

    NDIReceiver(std::string sourceName, CurrentTime currentTime);

    // Set before start(); called on the capture thread.
    std::function<void(const media::VideoFrame&, MediaTime)> onVideoFrame;
    std::function<void(const media::AudioBuffer&)> onAudioFrame;
    std::function<void(bool connected)> onConnectionStateChange;

    void start();
    void cancel() { runToken_.cancel(); }
    bool isCancelled() const { return runToken_.cancelled(); }
    const std::string& sourceName() const { return sourceName_; }

    // NDI times count 100-ns units; the largest value means none.
    static MediaTime frameTime(int64_t timestamp, const CurrentTime& currentTime);

private:
    void captureLoop();
    void reportConnectionState(bool connected);
    void handleAudioFrame(const float* samples, int sampleRate, int channels, int samplesPerChannel, int64_t timestamp);

    const std::string sourceName_;
    const CurrentTime currentTime_;
    RunToken runToken_;
    std::mutex stateLock_;
    bool started_ = false;
    bool isConnected_ = false;
    bool hasReportedConnectionState_ = false;
    int64_t framesHandled_ = 0;
    media::AudioBuffer audio_;
};

}  // namespace tolvek::inputs
