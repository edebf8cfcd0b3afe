/*
 * Loads the NDI library at run time and wraps its source finder and receiver in owning C++
 * objects. The factories trigger the one-time load and return null when it fails, so the objects
 * they create can rely on the shared table of library functions. A receiver's capture() takes one
 * item from the library, copies a picture into a pooled BGRA frame or sound into an interleaved
 * float buffer, calls the matching block and then gives the library's frame back.
 */
#include "inputs/NDIBridge.h"

#include "inputs/InputsLog.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <mutex>

namespace tolvek::inputs {
namespace {

struct NDIEntryPoints {
    ndi::InitializeFn initialize = nullptr;
    ndi::FindCreateV2Fn findCreate = nullptr;
    ndi::FindGetCurrentSourcesFn findGetCurrentSources = nullptr;
    ndi::FindDestroyFn findDestroy = nullptr;
    ndi::RecvCreateV3Fn recvCreate = nullptr;
    ndi::RecvCaptureV2Fn recvCapture = nullptr;
    ndi::RecvFreeVideoV2Fn recvFreeVideo = nullptr;
    ndi::RecvFreeAudioV2Fn recvFreeAudio = nullptr;
    ndi::RecvDestroyFn recvDestroy = nullptr;
};

// Written only inside the one-time initialisation, together with runtimeFlag, and read without a
// lock after it.
NDIEntryPoints entry;
bool runtimeFlag = false;

// The sonames tried in order through the system library search.
constexpr const char* kLibraryNames[] = {"libndi.so", "libndi.so.6", "libndi.so.5"};

// The first dlerror() clears an older error, so that a message found after dlsym() belongs to this
// lookup. A null symbol without a message is refused too, since the result is going to be called.
template <typename Fn>
bool resolve(void* handle, const char* name, Fn& out, std::string& error) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (const char* message = dlerror(); message || !symbol) {
        error = std::string("Missing NDI symbol ") + name + ": " + (message ? message : "unknown error");
        return false;
    }
    out = reinterpret_cast<Fn>(symbol);
    return true;
}

bool loadAndInitialize() {
    void* handle = nullptr;
    std::string error;
    for (const char* name : kLibraryNames) {
        // RTLD_NOW makes unresolved functions fail here and not at a first call later; RTLD_LOCAL
        // keeps the library's symbols out of other libraries' lookups.
        handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle) break;
        // Only the first failure is kept: when none of the names loads, the log shows the error
        // for libndi.so.
        if (error.empty()) {
            const char* message = dlerror();
            error = message ? message : "Unknown NDI error";
        }
    }
    if (handle) {
        error.clear();
        // The chain stops at the first missing symbol, so the error names exactly that one.
        const bool resolved = resolve(handle, "NDIlib_initialize", entry.initialize, error) &&
                              resolve(handle, "NDIlib_find_create_v2", entry.findCreate, error) &&
                              resolve(handle, "NDIlib_find_get_current_sources", entry.findGetCurrentSources, error) &&
                              resolve(handle, "NDIlib_find_destroy", entry.findDestroy, error) &&
                              resolve(handle, "NDIlib_recv_create_v3", entry.recvCreate, error) &&
                              resolve(handle, "NDIlib_recv_capture_v2", entry.recvCapture, error) &&
                              resolve(handle, "NDIlib_recv_free_video_v2", entry.recvFreeVideo, error) &&
                              resolve(handle, "NDIlib_recv_free_audio_v2", entry.recvFreeAudio, error) &&
                              resolve(handle, "NDIlib_recv_destroy", entry.recvDestroy, error);
        if (resolved) {
            writeInputsLog(LogLevel::info, "NDI", "NDI library loaded");
            // A library that loads but declines to initialise also counts as unavailable.
            return entry.initialize();
        }
        // A partly filled table is emptied, so no mix of resolved and null functions remains.
        entry = {};
    }
    writeInputsLog(LogLevel::error, "NDI", "NDI library unavailable: " + error);
    return false;
}

std::once_flag initializeOnce;

}  // namespace

bool ndiBridgeEnsureInitialized() {
    // Threads that arrive during the first call wait for its result. A load that returned false is
    // final for the process: later calls return the stored false without trying again.
    std::call_once(initializeOnce, [] { runtimeFlag = loadAndInitialize(); });
    return runtimeFlag;
}

bool ensureNDIRuntimeInitialized() {
    const bool ready = ndiBridgeEnsureInitialized();
    if (!ready) writeInputsLog(LogLevel::error, "NDI", "NDI runtime unavailable (NDIlib_initialize returned false)");
    return ready;
}

std::unique_ptr<NDIBridgeFinder> NDIBridgeFinder::create() {
    if (!ndiBridgeEnsureInitialized()) return nullptr;
    const ndi::FindCreate settings{.showLocalSources = true, .groups = nullptr, .extraIps = nullptr};
    ndi::FindInstance finder = entry.findCreate(&settings);
    if (!finder) return nullptr;
    return std::unique_ptr<NDIBridgeFinder>(new NDIBridgeFinder(finder));
}

NDIBridgeFinder::~NDIBridgeFinder() { entry.findDestroy(finder_); }

// Copies the entries out, because the library's array is only valid until the next query or the
// finder's destruction. Sources without a name are skipped, as a receiver connects by name; a
// missing address becomes an empty one.
std::vector<NDIBridgeSource> NDIBridgeFinder::currentSources() const {
    std::vector<NDIBridgeSource> sources;
    uint32_t count = 0;
    const ndi::Source* array = entry.findGetCurrentSources(finder_, &count);
    if (!array || count == 0) return sources;
    for (uint32_t index = 0; index < count; ++index) {
        std::string name = array[index].name ? array[index].name : "";
        if (name.empty()) continue;
        sources.push_back({std::move(name), array[index].urlAddress ? array[index].urlAddress : ""});
    }
    return sources;
}

std::unique_ptr<NDIBridgeReceiver> NDIBridgeReceiver::create(const std::string& sourceName) {
    if (!ndiBridgeEnsureInitialized()) return nullptr;
    ndi::RecvCreateV3 settings;
    settings.sourceToConnectTo.name = sourceName.c_str();
    settings.sourceToConnectTo.urlAddress = nullptr;
    // Asks for 4 bytes per pixel in BGR order, which frameFromVideo() relies on when it copies
    // rows unchanged into a BGRA frame.
    settings.colorFormat = ndi::colorFormatBgrxBgra;
    settings.bandwidth = ndi::bandwidthHighest;
    // Interlaced sources arrive as whole frames, so the height is that of the full picture.
    settings.allowVideoFields = false;
    settings.receiverName = "Tolvek";
    ndi::RecvInstance receiver = entry.recvCreate(&settings);
    if (!receiver) return nullptr;
    return std::unique_ptr<NDIBridgeReceiver>(new NDIBridgeReceiver(receiver));
}

NDIBridgeReceiver::~NDIBridgeReceiver() { entry.recvDestroy(receiver_); }

// Waits up to timeoutMs for one item. The library owns the frame data until it is freed, so both
// frame branches free it even when the block is empty or the data is rejected, and still report
// video or audio. The null argument means that metadata is not wanted.
NDICaptureResult NDIBridgeReceiver::capture(uint32_t timeoutMs, const VideoBlock& video, const AudioBlock& audio) {
    if (!receiver_) return NDICaptureResult::error;
    ndi::VideoFrameV2 videoFrame;
    ndi::AudioFrameV2 audioFrame;
    switch (entry.recvCapture(receiver_, &videoFrame, &audioFrame, nullptr, timeoutMs)) {
        case ndi::frameTypeVideo:
            if (video && videoFrame.data) {
                const media::VideoFrame frame = frameFromVideo(videoFrame);
                if (!frame.isNull()) video(frame, videoFrame.timestamp);
            }
            entry.recvFreeVideo(receiver_, &videoFrame);
            return NDICaptureResult::video;
        case ndi::frameTypeAudio:
            if (audio && audioFrame.data) deliverAudio(audioFrame, audio);
            entry.recvFreeAudio(receiver_, &audioFrame);
            return NDICaptureResult::audio;
        case ndi::frameTypeError:
            return NDICaptureResult::error;
        case ndi::frameTypeStatusChange:
            return NDICaptureResult::statusChange;
        default:
            return NDICaptureResult::nothing;
    }
}

// Keeps the pool while the size stays the same; a change from 1920x1080 to 1280x720 replaces it.
// If no pool could be created, the next frame tries again.
void NDIBridgeReceiver::ensurePool(int width, int height) {
    if (pool_ && poolWidth_ == width && poolHeight_ == height) return;
    pool_ = media::VideoFramePool::create(width, height, media::PixelFormat::bgra);
    poolWidth_ = width;
    poolHeight_ = height;
}

media::VideoFrame NDIBridgeReceiver::frameFromVideo(const ndi::VideoFrameV2& frame) {
    // A stride below 1 cannot describe the library's rows; sizes are computed
    // in 64 bits so a large frame never wraps into a short copy bound.
    if (frame.width < 1 || frame.height < 1 || frame.lineStrideInBytes < 1 || !frame.data) return {};
    // Width times 4 must fit a 32-bit stride: 536,870,911 passes, while 536,870,912 gives
    // 2,147,483,648 and is refused.
    if (static_cast<int64_t>(frame.width) * 4 > std::numeric_limits<int32_t>::max()) return {};
    ensurePool(frame.width, frame.height);
    if (!pool_) return {};
    media::VideoFrame out = pool_->acquire();
    if (out.isNull()) return {};
    uint8_t* base = out.plane(0);
    const size_t destinationStride = static_cast<size_t>(out.stride(0));
    const size_t sourceStride = static_cast<size_t>(frame.lineStrideInBytes);
    // The smaller stride limits each copy. With 7680 source bytes and 7744 destination bytes, 7680
    // are copied and the 64 padding bytes stay untouched; the other way round, the limit keeps a
    // row from running into the next.
    const size_t rowBytes = std::min(destinationStride, sourceStride);
    for (size_t row = 0; row < static_cast<size_t>(frame.height); ++row)
        std::memcpy(base + row * destinationStride, frame.data + row * sourceStride, rowBytes);
    return out;
}

// Turns the library's separate channel planes into one interleaved buffer, which is reused between
// calls: the pointer given to the block holds this sound only until the next audio frame.
void NDIBridgeReceiver::deliverAudio(const ndi::AudioFrameV2& frame, const AudioBlock& block) {
    if (frame.channelCount < 1 || frame.samplesPerChannel < 1 || !frame.data) return;
    const uint64_t samples = static_cast<uint64_t>(frame.channelCount) * static_cast<uint64_t>(frame.samplesPerChannel);
    // Each plane must hold its samples, or the read would run past the
    // library's buffer into the next plane's end.
    const uint64_t planeBytes = static_cast<uint64_t>(frame.samplesPerChannel) * sizeof(float);
    // For 480 samples a plane needs 1920 bytes, so a channel stride of 1024 is refused.
    if (samples > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
        static_cast<int64_t>(frame.channelStrideInBytes) < static_cast<int64_t>(planeBytes))
        return;
    interleaved_.resize(static_cast<size_t>(samples));
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.data);
    const size_t channels = static_cast<size_t>(frame.channelCount);
    for (size_t channel = 0; channel < channels; ++channel) {
        // The stride is in bytes, so the offset is added before the cast to float. With a stride
        // of 1920, channel 1 starts at byte 1920, which is float 480.
        const auto* plane =
            reinterpret_cast<const float*>(bytes + channel * static_cast<size_t>(frame.channelStrideInBytes));
        // With 2 channels, sample 3 of channel 1 lands at index 3 * 2 + 1 = 7.
        for (size_t sample = 0; sample < static_cast<size_t>(frame.samplesPerChannel); ++sample)
            interleaved_[sample * channels + channel] = plane[sample];
    }
    block(interleaved_.data(), frame.sampleRate, frame.channelCount, frame.samplesPerChannel, frame.timestamp);
}

}  // namespace tolvek::inputs
