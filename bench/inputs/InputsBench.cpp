// One second of a 1080p60 source with 48 kHz stereo (60 video frames, 100
// audio buffers of 480 frames) through each input's conversion and hand-off
// into a sink over the token gate. Reports the CPU per second of media
// ("cpu_per_media_s", goal <= 0.15) and the heap allocations per video frame
// after warm-up ("allocs_per_frame", goal 0).

#include "inputs/NDIBridge.h"
#include "inputs/NetworkInputSupport.h"
#include "inputs/OMTReceiver.h"
#include "model/ExternalVideoSink.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tolvek::inputs {
namespace {

class GateSink final : public ExternalVideoSink {
public:
    ExternalVideoSourceToken beginExternalVideoSource() override { return gate.begin(); }
    bool endExternalVideoSource(ExternalVideoSourceToken token) override { return gate.end(token); }
    bool isActiveExternalVideoSource(ExternalVideoSourceToken token) const override { return gate.isActive(token); }
    void cancelExternalVideoSource() override { gate.cancel(); }
    void appendExternalVideoFrame(const media::VideoFrame& frame, MediaTime, ExternalVideoSourceToken token) override {
        gate.deliverIfActive(token, [&] { benchmark::DoNotOptimize(frame.plane(0)[0]); });
    }
    void appendExternalAudio(const media::AudioBuffer& audio, ExternalVideoSourceToken token) override {
        gate.deliverIfActive(token, [&] { benchmark::DoNotOptimize(audio.bytes[0]); });
    }
    void setUsesExternalAudio(bool) override {}
    ExternalVideoSourceGate gate;
};

constexpr int kWidth = 1920, kHeight = 1080;

struct Fixture {
    std::shared_ptr<GateSink> sink = std::make_shared<GateSink>();
    ExternalVideoSourceLease lease;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4, 0x40);
    std::vector<float> planar = std::vector<float>(2 * 480, 0.25f);
    Fixture() { lease.setToken(sink->beginExternalVideoSource()); }
};

void report(benchmark::State& state, long allocationsAfterWarmup, int64_t mediaSeconds) {
    state.counters["cpu_per_media_s"] = benchmark::Counter(static_cast<double>(mediaSeconds),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_frame"] = static_cast<double>(allocationsAfterWarmup) / (mediaSeconds * 60.0);
}

void OMTPath(benchmark::State& state) {
    Fixture f;
    OMTReceiver receiver("bench", [] { return MediaTime(0, 600); });
    media::AudioBuffer audio;
    OMTFrameFields video;
    video.type = 2;
    video.codec = 'B' | ('G' << 8) | ('R' << 16) | (uint32_t('A') << 24);
    video.width = kWidth;
    video.height = kHeight;
    video.stride = kWidth * 4;
    video.dataLength = kWidth * kHeight * 4;
    video.data = f.pixels.data();
    OMTFrameFields sound;
    sound.type = 4;
    sound.sampleRate = 48000;
    sound.channels = 2;
    sound.samplesPerChannel = 480;
    sound.dataLength = 3840;
    sound.data = reinterpret_cast<const uint8_t*>(f.planar.data());
    auto second = [&] {
        for (int i = 0; i < 60; ++i) {
            const media::VideoFrame frame = receiver.makeFrame(video);
            forwardVideo(f.lease, f.sink, {}, frame, MediaTime(i, 60));
        }
        for (int i = 0; i < 100; ++i)
            if (receiver.makeAudio(sound, MediaTime(i * 480, 48000), audio)) forwardAudio(f.lease, f.sink, audio);
    };
    second();  // warm-up: the pool and the audio buffers
    const long before = allocations.load();
    int64_t seconds = 0;
    for (auto _ : state) {
        second();
        ++seconds;
    }
    report(state, allocations.load() - before, seconds);
}
BENCHMARK(OMTPath)->Unit(benchmark::kMillisecond);

void NDIPath(benchmark::State& state) {
    auto receiver = NDIBridgeReceiver::create("bench");
    if (!receiver) {
        state.SkipWithError("no NDI library (set LD_LIBRARY_PATH to the fake's folder)");
        return;
    }
    Fixture f;
    ndi::VideoFrameV2 video;
    video.width = kWidth;
    video.height = kHeight;
    video.lineStrideInBytes = kWidth * 4;
    video.data = f.pixels.data();
    ndi::AudioFrameV2 sound;
    sound.sampleRate = 48000;
    sound.channelCount = 2;
    sound.samplesPerChannel = 480;
    sound.channelStrideInBytes = 480 * 4;
    sound.data = f.planar.data();
    media::AudioBuffer audio;
    const NDIBridgeReceiver::AudioBlock block = [&](const float* samples, int rate, int channels, int count, int64_t) {
        if (makeInterleavedAudio(samples, rate, channels, count, MediaTime(0, 600), audio))
            forwardAudio(f.lease, f.sink, audio);
    };
    auto second = [&] {
        for (int i = 0; i < 60; ++i) {
            const media::VideoFrame frame = receiver->frameFromVideo(video);
            forwardVideo(f.lease, f.sink, {}, frame, MediaTime(i, 60));
        }
        for (int i = 0; i < 100; ++i) receiver->deliverAudio(sound, block);
    };
    second();
    const long before = allocations.load();
    int64_t seconds = 0;
    for (auto _ : state) {
        second();
        ++seconds;
    }
    report(state, allocations.load() - before, seconds);
}
BENCHMARK(NDIPath)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvek::inputs

BENCHMARK_MAIN();
