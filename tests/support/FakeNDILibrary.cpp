// A stand-in for the NDI library, built as libndi.so for the tests: the entry
// points the program calls, behaving as the library does for a receiver (a
// frame belongs to the library until it is freed; the source array stays
// valid until the next call), scripted through tolvek_fake_ndi_control.

#include "FakeVideoSteps.h"
#include "inputs/NDILibrary.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using namespace tolvek::inputs;

namespace {

std::atomic<bool> initializeResult{true};
std::atomic<bool> refuseReceivers{false};
std::atomic<bool> refuseFinders{false};
std::atomic<int32_t> findersAlive{0};
std::atomic<int32_t> receiversAlive{0};
std::atomic<int64_t> framesOutstanding{0};
fakevideo::Steps steps;

std::mutex sourcesLock;
std::vector<std::string> sourceNames, sourceUrls;
std::vector<bool> hasName, hasUrl;
std::vector<ndi::Source> sourceArray;
std::string lastReceiverName;

struct FakeFinder {};
struct FakeReceiver {
    std::string source;
    int64_t videoFrames = 0;   // pattern frames painted so far
    int64_t audioSamples = 0;  // pattern samples per channel so far
    int64_t audioEpoch = -1;   // the sender's clock at the first pattern audio
};

// The sender's clock, in the library's 100 ns units.
int64_t senderNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
}

void paintBars(uint8_t* data, int64_t width, int64_t height, int64_t stride, int64_t frame) {
    if (height <= 0) return;
    for (int64_t x = 0; x < width; ++x) {
        const bool red = ((x + 8 * frame) / 64) % 2 == 0;
        data[x * 4 + 0] = red ? 0 : 255;  // B G R A
        data[x * 4 + 1] = 0;
        data[x * 4 + 2] = red ? 255 : 0;
        data[x * 4 + 3] = 255;
    }
    // Every row is the first one: copied, not painted again.
    for (int64_t y = 1; y < height; ++y) std::memcpy(data + y * stride, data, static_cast<size_t>(width) * 4);
}

// Frame memory keeps its size in front, so a free can poison all of it.
void* allocatePoisonable(size_t bytes) {
    auto* block = static_cast<uint8_t*>(std::calloc(1, bytes + 16));
    std::memcpy(block, &bytes, sizeof bytes);
    return block + 16;
}
void freePoisoned(void* data) {
    if (!data) return;
    uint8_t* block = static_cast<uint8_t*>(data) - 16;
    size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    std::memset(block, 0xdd, bytes + 16);
    std::free(block);
}

void setSources(const char* const* names, const char* const* urls, int32_t count) {
    std::lock_guard guard(sourcesLock);
    sourceNames.assign(count, {});
    sourceUrls.assign(count, {});
    hasName.assign(count, false);
    hasUrl.assign(count, false);
    for (int32_t i = 0; i < count; ++i) {
        if (names[i]) sourceNames[i] = names[i], hasName[i] = true;
        if (urls && urls[i]) sourceUrls[i] = urls[i], hasUrl[i] = true;
    }
}

FakeNDIControl control{
    [](bool ok) { initializeResult = ok; },
    setSources,
    [](bool refuse) { refuseReceivers = refuse; },
    [](const char* source, const FakeVideoStep* step) { steps.push(source, *step); },
    [] { steps.clear(); },
    [] { return receiversAlive.load(); },
    [] { return framesOutstanding.load(); },
    [] {
        std::lock_guard guard(sourcesLock);
        return lastReceiverName.c_str();
    },
    [](bool refuse) { refuseFinders = refuse; },
    [] { return findersAlive.load(); },
};

// A program run with TOLVEK_FAKE_NDI_LIVE_SOURCE=<name> (the end-to-end
// tests, which cannot reach the control table) finds that source, which
// plays two minutes of moving bars at 30 fps, 640 × 360, and a 440 Hz tone in
// 48 kHz stereo. While the file TOLVEK_FAKE_NDI_PAUSE_FILE names exists, its
// picture stalls (no video frame arrives; the sound goes on).
// A static object, so that it runs after the tables above are built.
const struct LiveSourceScript {
    LiveSourceScript() {
        const char* name = std::getenv("TOLVEK_FAKE_NDI_LIVE_SOURCE");
        if (!name || !*name) return;
        const char* names[] = {name};
        setSources(names, nullptr, 1);
        FakeVideoStep video{};
        video.type = ndi::frameTypeVideo;
        video.width = 640;
        video.height = 360;
        video.stride = 640 * 4;
        video.delayMs = 33;
        video.pattern = 1;
        FakeVideoStep audio{};
        audio.type = ndi::frameTypeAudio;
        audio.sampleRate = 48000;
        audio.channels = 2;
        audio.samples = 1600;
        audio.channelStride = 1600 * 4;
        audio.delayMs = -1;
        audio.pattern = 1;
        audio.toneHz = 440;  // not the synthetic microphone's 1 kHz
        for (int i = 0; i < 120 * 30; ++i) {
            steps.push(name, video);
            steps.push(name, audio);
        }
    }
} liveSourceScript;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) FakeNDIControl* tolvek_fake_ndi_control() { return &control; }

__attribute__((visibility("default"))) bool NDIlib_initialize() { return initializeResult; }

__attribute__((visibility("default"))) void* NDIlib_find_create_v2(const ndi::FindCreate*) {
    if (refuseFinders) return nullptr;
    ++findersAlive;
    return new FakeFinder;
}

__attribute__((visibility("default"))) const ndi::Source* NDIlib_find_get_current_sources(void*, uint32_t* count) {
    std::lock_guard guard(sourcesLock);
    // A new array at each call: the previous one is invalid from now on.
    for (auto& source : sourceArray) source = {reinterpret_cast<const char*>(0xdeadbeef), nullptr};
    sourceArray.assign(sourceNames.size(), {});
    for (size_t i = 0; i < sourceNames.size(); ++i)
        sourceArray[i] = {hasName[i] ? sourceNames[i].c_str() : nullptr, hasUrl[i] ? sourceUrls[i].c_str() : nullptr};
    if (count) *count = static_cast<uint32_t>(sourceArray.size());
    return sourceArray.empty() ? nullptr : sourceArray.data();
}

__attribute__((visibility("default"))) void NDIlib_find_destroy(void* finder) {
    if (finder) --findersAlive;
    delete static_cast<FakeFinder*>(finder);
}

__attribute__((visibility("default"))) void* NDIlib_recv_create_v3(const ndi::RecvCreateV3* settings) {
    if (refuseReceivers || !settings || !settings->sourceToConnectTo.name) return nullptr;
    {
        std::lock_guard guard(sourcesLock);
        lastReceiverName = settings->receiverName ? settings->receiverName : "";
    }
    ++receiversAlive;
    return new FakeReceiver{settings->sourceToConnectTo.name};
}

#ifndef FAKE_NDI_WITHOUT_DESTROY
__attribute__((visibility("default"))) void NDIlib_recv_destroy(void* receiver) {
    --receiversAlive;
    delete static_cast<FakeReceiver*>(receiver);
}
#endif

__attribute__((visibility("default"))) int32_t NDIlib_recv_capture_v2(void* receiver, ndi::VideoFrameV2* video,
                                                                      ndi::AudioFrameV2* audio, void*,
                                                                      uint32_t timeoutMs) {
    auto* fake = static_cast<FakeReceiver*>(receiver);
    static const char* const pauseFile = std::getenv("TOLVEK_FAKE_NDI_PAUSE_FILE");
    const auto paused = [] { return pauseFile && *pauseFile && ::access(pauseFile, F_OK) == 0; };
    auto step = steps.next(fake->source, timeoutMs);
    // A stalled picture: its frames pass (at their pace) without being
    // delivered, so the sound between them keeps its pace.
    while (step && step->type == ndi::frameTypeVideo && paused()) step = steps.next(fake->source, timeoutMs);
    if (!step) return ndi::frameTypeNone;
    if (step->type == ndi::frameTypeVideo && video) {
        *video = {};
        video->width = step->width;
        video->height = step->height;
        video->lineStrideInBytes = step->stride;
        video->timestamp = step->pattern == 1 ? senderNow() : step->timestamp;
        const int64_t rows = step->height > 0 ? step->height : 0;
        const int64_t stride = step->stride > 0 ? step->stride : 0;
        // The library's buffer holds only what its sizes say (none for 0 × 0).
        const size_t bytes = static_cast<size_t>(std::min<int64_t>(rows * stride, 64 << 20));
        if (bytes > 0) {
            auto* data = static_cast<uint8_t*>(allocatePoisonable(bytes));
            if (step->pattern == 1 && step->width > 0 && int64_t(step->width) * 4 <= stride)
                paintBars(data, step->width, rows, stride, fake->videoFrames++);
            else
                for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i % 251);
            video->data = data;
            ++framesOutstanding;
        }
        video->metadata = nullptr;
        return ndi::frameTypeVideo;
    }
    if (step->type == ndi::frameTypeAudio && audio) {
        *audio = {};
        audio->sampleRate = step->sampleRate;
        audio->channelCount = step->channels;
        audio->samplesPerChannel = step->samples;
        audio->channelStrideInBytes = step->channelStride;
        audio->timestamp = step->timestamp;
        if (step->pattern == 1) {
            // Continuous sound: stamped where its first sample falls on the sender's clock.
            if (fake->audioEpoch < 0) fake->audioEpoch = senderNow();
            audio->timestamp = fake->audioEpoch + fake->audioSamples * 10'000'000 / std::max(1, step->sampleRate);
        }
        const int64_t planes = step->channels > 0 ? step->channels : 0;
        const int64_t plane = step->channelStride > 0 ? step->channelStride : 0;
        const size_t bytes = static_cast<size_t>(std::min<int64_t>(planes * plane, 64 << 20));
        if (bytes > 0) {
            auto* data = static_cast<float*>(allocatePoisonable(bytes));
            if (step->pattern == 1) {
                const double rate = std::max(1, step->sampleRate);
                for (int64_t c = 0; c < planes; ++c)
                    for (int64_t s = 0; s < plane / 4; ++s)
                        data[c * (plane / 4) + s] =
                            static_cast<float>(0.5 * std::sin(2.0 * M_PI * (step->toneHz > 0 ? step->toneHz : 1000.0) *
                                                              double(fake->audioSamples + s) / rate));
                fake->audioSamples += std::max(0, step->samples);
            } else {
                // Sample s of channel c holds c * 1000 + s.
                for (int64_t c = 0; c < planes; ++c)
                    for (int64_t s = 0; s < plane / 4; ++s)
                        data[c * (plane / 4) + s] = static_cast<float>(c * 1000 + s);
            }
            audio->data = data;
            ++framesOutstanding;
        }
        return ndi::frameTypeAudio;
    }
    return step->type;
}

__attribute__((visibility("default"))) void NDIlib_recv_free_video_v2(void*, const ndi::VideoFrameV2* video) {
    if (!video || !video->data) return;
    --framesOutstanding;
    freePoisoned(video->data);
}

__attribute__((visibility("default"))) void NDIlib_recv_free_audio_v2(void*, const ndi::AudioFrameV2* audio) {
    if (!audio || !audio->data) return;
    --framesOutstanding;
    freePoisoned(audio->data);
}
}
