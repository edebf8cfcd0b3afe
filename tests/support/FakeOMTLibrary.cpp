// A stand-in for the OMT library, built as libomt.so (linked to an empty
// libvmx.so) for the tests: the three receive entry points, with frames the
// library owns until the next receive call on the handle, written byte by byte
// at the frame record's offsets. Scripted through tolvek_fake_omt_control.

#include "FakeVideoSteps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::atomic<bool> refuseReceivers{false};
std::atomic<int32_t> receiversAlive{0};
std::atomic<int32_t> createArguments[3];
fakevideo::Steps steps;
std::mutex createsLock;
std::map<std::string, int32_t> creates;

struct FakeReceiver {
    std::string address;
    uint8_t record[128] = {};
    std::vector<uint8_t> data;
    int64_t videoFrames = 0;   // pattern frames painted so far
    int64_t audioSamples = 0;  // pattern samples per channel so far
};

template <typename T>
void put(uint8_t* record, size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof value);
}

FakeOMTControl control{
    [](bool refuse) { refuseReceivers = refuse; },
    [](const char* address, const FakeVideoStep* step) { steps.push(address, *step); },
    [] { steps.clear(); },
    [] { return receiversAlive.load(); },
    [](int32_t index) { return index >= 0 && index < 3 ? createArguments[index].load() : -1; },
    [](const char* address) {
        std::lock_guard guard(createsLock);
        return creates[address ? address : ""];
    },
};

// A program run with TOLVEK_FAKE_OMT_LIVE_SOURCE=<address> (the end-to-end
// tests) receives from that address two minutes of moving bars at 30 fps,
// 640 × 360, and a 440 Hz tone in 48 kHz stereo, stamped with no timestamp.
// A static object, so that it runs after the tables above are built.
const struct LiveSourceScript {
    LiveSourceScript() {
        const char* address = std::getenv("TOLVEK_FAKE_OMT_LIVE_SOURCE");
        if (!address || !*address) return;
        FakeVideoStep video{};
        video.type = 2;
        video.timestamp = -1;
        video.width = 640;
        video.height = 360;
        video.stride = 640 * 4;
        video.dataLength = -1;
        video.delayMs = 33;
        video.pattern = 1;
        FakeVideoStep audio{};
        audio.type = 4;
        audio.timestamp = -1;
        audio.sampleRate = 48000;
        audio.channels = 2;
        audio.samples = 1600;
        audio.dataLength = -1;
        audio.delayMs = -1;
        audio.pattern = 1;
        audio.toneHz = 440;  // not the synthetic microphone's 1 kHz
        for (int i = 0; i < 120 * 30; ++i) {
            steps.push(address, video);
            steps.push(address, audio);
        }
    }
} liveSourceScript;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) FakeOMTControl* tolvek_fake_omt_control() { return &control; }

__attribute__((visibility("default"))) void* omt_receive_create(const char* address, int32_t frameTypes, int32_t format,
                                                                int32_t flags) {
    createArguments[0] = frameTypes;
    createArguments[1] = format;
    createArguments[2] = flags;
    if (refuseReceivers || !address) return nullptr;
    {
        std::lock_guard guard(createsLock);
        ++creates[address];
    }
    ++receiversAlive;
    return new FakeReceiver{address};
}

__attribute__((visibility("default"))) const void* omt_receive(void* handle, int32_t, int32_t timeoutMs) {
    auto* fake = static_cast<FakeReceiver*>(handle);
    // The previous frame is no longer valid: poison it.
    std::memset(fake->record, 0xdd, sizeof fake->record);
    std::fill(fake->data.begin(), fake->data.end(), uint8_t{0xdd});
    const auto step = steps.next(fake->address, static_cast<uint32_t>(timeoutMs));
    if (!step || step->type == 0) return nullptr;
    uint8_t* r = fake->record;
    std::memset(r, 0, sizeof fake->record);
    int64_t bytes = 0;
    if (step->type == 2) {
        bytes = static_cast<int64_t>(step->stride > 0 ? step->stride : 0) * (step->height > 0 ? step->height : 0);
    } else if (step->type == 4) {
        bytes =
            static_cast<int64_t>(step->channels > 0 ? step->channels : 0) * (step->samples > 0 ? step->samples : 0) * 4;
    }
    bytes = std::min<int64_t>(bytes, 64 << 20);
    fake->data.assign(static_cast<size_t>(bytes), 0);
    if (step->type == 2 && step->pattern == 1 && step->width > 0 && int64_t(step->width) * 4 <= step->stride) {
        // Moving bars: 64-pixel red and blue stripes, 8 pixels further right
        // each frame; the first row is painted, the others are its copies.
        uint8_t* first = fake->data.data();
        for (int64_t x = 0; x < step->width && step->height > 0; ++x) {
            const bool red = ((x + 8 * fake->videoFrames) / 64) % 2 == 0;
            uint8_t* pixel = first + x * 4;
            pixel[0] = red ? 0 : 255;
            pixel[1] = 0;
            pixel[2] = red ? 255 : 0;
            pixel[3] = 255;
        }
        for (int64_t y = 1; y < step->height; ++y)
            std::memcpy(first + y * step->stride, first, static_cast<size_t>(step->width) * 4);
        ++fake->videoFrames;
    } else if (step->type == 2) {
        for (size_t i = 0; i < fake->data.size(); ++i) fake->data[i] = static_cast<uint8_t>(i % 251);
    }
    if (step->type == 4 && step->pattern == 1) {
        // A continuous tone at half scale, planar.
        auto* samples = reinterpret_cast<float*>(fake->data.data());
        const double rate = std::max(1, step->sampleRate);
        for (int64_t c = 0; c < step->channels; ++c)
            for (int64_t s = 0; s < step->samples; ++s)
                samples[c * step->samples + s] =
                    static_cast<float>(0.5 * std::sin(2.0 * M_PI * (step->toneHz > 0 ? step->toneHz : 1000.0) *
                                                      double(fake->audioSamples + s) / rate));
        fake->audioSamples += step->samples;
    } else if (step->type == 4) {
        auto* samples = reinterpret_cast<float*>(fake->data.data());
        for (int64_t c = 0; c < step->channels; ++c)
            for (int64_t s = 0; s < step->samples; ++s)
                samples[c * step->samples + s] = static_cast<float>(c * 1000 + s);
    }
    const uint32_t codec = step->codec ? step->codec : ('B' | ('G' << 8) | ('R' << 16) | (uint32_t('A') << 24));
    put<int32_t>(r, 0, step->type);
    put<int64_t>(r, 8, step->timestamp);
    put<uint32_t>(r, 16, codec);
    put<int32_t>(r, 20, step->width);
    put<int32_t>(r, 24, step->height);
    put<int32_t>(r, 28, step->stride);
    put<int32_t>(r, 52, step->sampleRate);
    put<int32_t>(r, 56, step->channels);
    put<int32_t>(r, 60, step->samples);
    put<void*>(r, 64, fake->data.empty() ? nullptr : fake->data.data());
    put<int32_t>(r, 72, step->dataLength >= 0 ? step->dataLength : static_cast<int32_t>(bytes));
    return r;
}

#ifndef FAKE_OMT_WITHOUT_DESTROY
__attribute__((visibility("default"))) void omt_receive_destroy(void* handle) {
    --receiversAlive;
    delete static_cast<FakeReceiver*>(handle);
}
#endif
}
