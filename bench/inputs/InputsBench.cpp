// One second of a 1080p60 source with 48 kHz stereo (60 video frames, 100
// audio buffers of 480 frames) through each input's conversion and hand-off
// into a sink over the token gate. Reports the CPU per second of media
// ("cpu_per_media_s", goal <= 0.15) and the heap allocations per video frame
// after warm-up ("allocs_per_frame", goal 0). With --minutes=N it runs both
// paths for N minutes instead and reports the resident set (flat is the goal;
// 10 minutes is the check, CI does not run it).

#include "inputs/NDIBridge.h"
#include "inputs/NetworkInputSupport.h"
#include "inputs/OMTReceiver.h"
#include "model/ExternalVideoSink.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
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

// One second of media through the OMT path: frame records as the library
// gives them, converted, handed to the sink.
class OMTRun {
public:
    OMTRun() {
        video_.type = 2;
        video_.codec = 'B' | ('G' << 8) | ('R' << 16) | (uint32_t('A') << 24);
        video_.width = kWidth;
        video_.height = kHeight;
        video_.stride = kWidth * 4;
        video_.dataLength = kWidth * kHeight * 4;
        video_.data = f_.pixels.data();
        sound_.type = 4;
        sound_.sampleRate = 48000;
        sound_.channels = 2;
        sound_.samplesPerChannel = 480;
        sound_.dataLength = 3840;
        sound_.data = reinterpret_cast<const uint8_t*>(f_.planar.data());
    }
    void second() {
        for (int i = 0; i < 60; ++i) {
            const media::VideoFrame frame = receiver_.makeFrame(video_);
            forwardVideo(f_.lease, f_.sink, {}, frame, MediaTime(i, 60));
        }
        for (int i = 0; i < 100; ++i)
            if (receiver_.makeAudio(sound_, MediaTime(i * 480, 48000), audio_)) forwardAudio(f_.lease, f_.sink, audio_);
    }

private:
    Fixture f_;
    OMTReceiver receiver_{"bench", [] { return MediaTime(0, 600); }};
    media::AudioBuffer audio_;
    OMTFrameFields video_, sound_;
};

// The same through the NDI path; needs a libndi.so (the fake) on the search
// path.
class NDIRun {
public:
    NDIRun() : receiver_(NDIBridgeReceiver::create("bench")) {
        video_.width = kWidth;
        video_.height = kHeight;
        video_.lineStrideInBytes = kWidth * 4;
        video_.data = f_.pixels.data();
        sound_.sampleRate = 48000;
        sound_.channelCount = 2;
        sound_.samplesPerChannel = 480;
        sound_.channelStrideInBytes = 480 * 4;
        sound_.data = f_.planar.data();
        block_ = [this](const float* samples, int rate, int channels, int count, int64_t) {
            if (makeInterleavedAudio(samples, rate, channels, count, MediaTime(0, 600), audio_))
                forwardAudio(f_.lease, f_.sink, audio_);
        };
    }
    bool ready() const { return receiver_ != nullptr; }
    void second() {
        for (int i = 0; i < 60; ++i) {
            const media::VideoFrame frame = receiver_->frameFromVideo(video_);
            forwardVideo(f_.lease, f_.sink, {}, frame, MediaTime(i, 60));
        }
        for (int i = 0; i < 100; ++i) receiver_->deliverAudio(sound_, block_);
    }

private:
    Fixture f_;
    std::unique_ptr<NDIBridgeReceiver> receiver_;
    ndi::VideoFrameV2 video_;
    ndi::AudioFrameV2 sound_;
    media::AudioBuffer audio_;
    NDIBridgeReceiver::AudioBlock block_;
};

template <typename Run>
void measure(benchmark::State& state, Run& run) {
    run.second();  // warm-up: the pool and the audio buffers
    const long before = allocations.load();
    int64_t seconds = 0;
    for (auto _ : state) {
        run.second();
        ++seconds;
    }
    report(state, allocations.load() - before, seconds);
}

void OMTPath(benchmark::State& state) {
    OMTRun run;
    measure(state, run);
}
BENCHMARK(OMTPath)->Unit(benchmark::kMillisecond);

void NDIPath(benchmark::State& state) {
    NDIRun run;
    if (!run.ready()) {
        state.SkipWithError("no NDI library (set LD_LIBRARY_PATH to the fake's folder)");
        return;
    }
    measure(state, run);
}
BENCHMARK(NDIPath)->Unit(benchmark::kMillisecond);

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// --minutes=N: both paths in turn, one second of media each, for N minutes
// of wall time; the resident set is sampled every 30 s after the first
// minute and its growth over the run reported.
int soak(double minutes) {
    OMTRun omt;
    NDIRun ndi;
    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + std::chrono::milliseconds(static_cast<int64_t>(minutes * 60'000));
    auto nextSample = begin + std::chrono::milliseconds(static_cast<int64_t>(std::min(60.0, minutes * 60 / 4) * 1000));
    long first = 0, last = 0, highest = 0;
    int64_t mediaSeconds = 0;
    while (std::chrono::steady_clock::now() < end) {
        omt.second();
        if (ndi.ready()) ndi.second();
        ++mediaSeconds;
        if (std::chrono::steady_clock::now() >= nextSample) {
            last = residentKiB();
            if (!first) first = last;
            highest = std::max(highest, last);
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            std::printf("%7.0f s  %8ld KiB\n", elapsed, last);
            std::fflush(stdout);
            nextSample += std::chrono::seconds(30);
        }
    }
    std::printf(
        "soak: %.1f min, %lld s of media per path%s, RSS first %ld KiB, last %ld KiB, highest %ld KiB, "
        "growth %+.2f %%\n",
        minutes, static_cast<long long>(mediaSeconds), ndi.ready() ? "" : " (OMT only: no NDI library)", first, last,
        highest, first ? 100.0 * double(last - first) / double(first) : 0.0);
    return 0;
}

}  // namespace
}  // namespace tolvek::inputs

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--minutes=", 10) == 0) return tolvek::inputs::soak(std::atof(argv[i] + 10));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
