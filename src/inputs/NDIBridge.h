#pragma once
// A thin layer over the NDI library, opened at run time: the library is
// initialised once per process, its finder lists sources, its receiver
// captures one source, whose video is copied into pooled BGRA frames and whose
// planar audio becomes interleaved float. Every library frame is freed after
// use. Without the library the runtime flag is false and nothing can be made.

#include "inputs/NDILibrary.h"
#include "media/VideoFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvek::inputs {

// Loads the library and runs its initialisation the first time (from any
// thread); gives the stored result every time.
bool ndiBridgeEnsureInitialized();
// The same, with the error line "NDI runtime unavailable (NDIlib_initialize
// returned false)" (category "NDI") at every call that gives false.
bool ensureNDIRuntimeInitialized();

struct NDIBridgeSource {
    std::string name;
    std::string urlAddress;
};

class NDIBridgeFinder {
public:
    // None when the runtime flag is false or the library gives no finder.
    static std::unique_ptr<NDIBridgeFinder> create();
    ~NDIBridgeFinder();
    NDIBridgeFinder(const NDIBridgeFinder&) = delete;
    NDIBridgeFinder& operator=(const NDIBridgeFinder&) = delete;

    // The sources the library knows now, in its order; nameless ones left out.
    std::vector<NDIBridgeSource> currentSources() const;

private:
    explicit NDIBridgeFinder(ndi::FindInstance finder) : finder_(finder) {}
    ndi::FindInstance finder_;
};

// Result codes of NDIBridgeReceiver::capture.
enum class NDICaptureResult : int { nothing = 0, video = 1, audio = 2, error = 3, statusChange = 4 };

class NDIBridgeReceiver {
public:
    using VideoBlock = std::function<void(const media::VideoFrame& frame, int64_t timestamp)>;
    // Interleaved samples, sample rate, channel count, samples per channel, timestamp;
    // the samples are valid only during the call.
    using AudioBlock = std::function<void(const float* interleaved, int sampleRate, int channels, int samplesPerChannel,
                                          int64_t timestamp)>;

    // None when the runtime flag is false or the library refuses the receiver.
    static std::unique_ptr<NDIBridgeReceiver> create(const std::string& sourceName);
    ~NDIBridgeReceiver();
    NDIBridgeReceiver(const NDIBridgeReceiver&) = delete;
    NDIBridgeReceiver& operator=(const NDIBridgeReceiver&) = delete;

    // One capture call of at most `timeoutMs`; capture thread only.
    NDICaptureResult capture(uint32_t timeoutMs, const VideoBlock& video, const AudioBlock& audio);

    // Copies one library video frame into a pool frame; a null frame when its
    // size is unusable or no pool could be made.
    media::VideoFrame frameFromVideo(const ndi::VideoFrameV2& frame);
    // Interleaves one planar library audio frame and hands it to the block.
    void deliverAudio(const ndi::AudioFrameV2& frame, const AudioBlock& block);

private:
    explicit NDIBridgeReceiver(ndi::RecvInstance receiver) : receiver_(receiver) {}
    void ensurePool(int width, int height);

    ndi::RecvInstance receiver_;
    std::shared_ptr<media::VideoFramePool> pool_;
    int32_t poolWidth_ = 0;
    int32_t poolHeight_ = 0;
    std::vector<float> interleaved_;
};

}  // namespace tolvek::inputs
