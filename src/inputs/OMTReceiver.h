#pragma once
// Receives one OMT source through the OMT shim on a capture thread of its own
// ("OMTReceiver.capture"): BGRA video into pooled frames, planar float audio
// into interleaved buffers, a lost source after 25 empty cycles (about 5 s).

#include "inputs/NetworkInputSupport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvek::inputs {

// One media frame of the OMT receive call, read field by field.
struct OMTFrameFields {
    int32_t type = 0;
    int64_t timestamp = -1;
    uint32_t codec = 0;
    int32_t width = 0, height = 0, stride = 0;
    int32_t sampleRate = 0, channels = 0, samplesPerChannel = 0;
    const uint8_t* data = nullptr;
    int32_t dataLength = 0;

    static OMTFrameFields read(const void* record);
};

class OMTReceiver : public std::enable_shared_from_this<OMTReceiver> {
public:
    static constexpr int32_t kCaptureTimeoutMs = 200;
    static constexpr int kLostFrameThreshold = 25;

    OMTReceiver(std::string address, CurrentTime currentTime);

    std::function<void(const media::VideoFrame&, MediaTime)> onVideoFrame;
    std::function<void(const media::AudioBuffer&)> onAudioFrame;
    std::function<void(bool connected)> onConnectionStateChange;

    void start();
    // Marks the receiver cancelled; the completion runs once the capture
    // thread has ended (on that thread), or at once when none runs.
    void stop(std::function<void()> completion = {});

    // Video frames: BGRA only, sizes checked in 64 bits. Null when refused.
    media::VideoFrame makeFrame(const OMTFrameFields& frame);
    // Audio frames: false when refused.
    bool makeAudio(const OMTFrameFields& frame, MediaTime time, media::AudioBuffer& out);

private:
    void captureLoop();
    void reportConnectionState(bool connected);
    void finishCapture();

    const std::string address_;
    const CurrentTime currentTime_;
    RunToken cancellation_;
    std::mutex stateLock_;
    bool threadRunning_ = false;
    bool isConnected_ = false;
    bool hasReportedConnectionState_ = false;
    std::vector<std::function<void()>> stopCompletions_;
    std::shared_ptr<media::VideoFramePool> pool_;
    std::vector<float> interleaved_;
    media::AudioBuffer audio_;
};

}  // namespace tolvek::inputs
