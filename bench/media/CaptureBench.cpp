// The encoders and the movie writer alone, side by side in one process:
// synthetic camera frames → BGRA-to-NV12 → H.264 encodes (two 1080p30 files
// of the same frames, or one 4K30 file) → packets counted and discarded, or
// (the *_writer runs) written by the movie writer into files under /tmp. No
// overlay: the whole recording path with the real overlay renderer and
// compositor is bench/capture (capture_engine_bench).
//
// Frames are produced as fast as the encoders take them. Reported per run:
//   fps            frames per second through the whole path (30 = real time)
//   cores          CPU seconds spent per second of 30 fps video (the cores
//                  the path needs in real time); process CPU time, all threads
//   cores_source   of that, the synthetic camera

#include "media/Encoders.h"
#include "media/MovieWriter.h"
#include "media/TestPattern.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <thread>
#include <time.h>

using namespace tolvek;
using namespace tolvek::media;

namespace {

// Reads one POSIX clock as fractional seconds, so 2 s and 500,000,000 ns give 2.5. Only the
// difference between two readings of the same clock has a meaning here. The callers pair
// CLOCK_MONOTONIC for elapsed time with a CPU clock for the work done.
double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Each iteration builds its encoders afresh, renders every frame once and offers it to each
// encoder in turn, so the slowest encoder sets the pace for all. Setup stays outside the measured
// span because the clocks are first read after the encoders and the pool exist.
void runPath(benchmark::State& state, VideoCodec codec, const char* preset, int width, int height, int files,
             TestPatternGrain grain) {
    const int frames = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Declared before the encoders so that it outlives them: their packet callbacks hold a
        // reference to it. It is atomic so that the callbacks may add to it from other threads.
        std::atomic<int64_t> bytes{0};
        std::vector<std::unique_ptr<VideoEncoder>> encoders;
        for (int i = 0; i < files; ++i) {
            VideoEncoderSettings settings;
            settings.codec = codec;
            settings.preset = preset;
            settings.width = width;
            settings.height = height;
            settings.averageBitRate = width >= 3840 ? 24'000'000 : 6'000'000;
            QString error;
            encoders.push_back(VideoEncoder::create(
                settings, [&](PacketRef p) { bytes += static_cast<int64_t>(p->data.size()); }, &error));
            // A null encoder ends the whole run with the text create() left in error; the frame
            // loop below dereferences every entry without checking.
            if (!encoders.back()) {
                state.SkipWithError(error.toStdString().c_str());
                return;
            }
        }
        TestPatternGenerator generator({width, height, 30, grain});
        auto cleanPool = VideoFramePool::create(width, height, PixelFormat::bgra, 12);
        double sourceCpu = 0;
        const double wallStart = cpuSeconds(CLOCK_MONOTONIC);
        const double cpuStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        for (int i = 0; i < frames; ++i) {
            // The thread clock covers only acquiring and rendering on this thread. Time spent
            // asleep waiting for an encoder does not count as camera cost.
            const double t0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            VideoFrame clean = cleanPool->acquire();
            generator.render(i, clean);
            // Timestamps follow the frame index, not the wall clock: frame 45 is at 1.5 s however
            // fast the loop runs.
            clean.pts = MediaTime(i, 30);
            clean.duration = MediaTime(1, 30);
            sourceCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
            for (int f = 0; f < files; ++f) {
                // Sleeping between polls keeps the wait from burning CPU time, which would
                // otherwise be added to the cores figure.
                while (!encoders[static_cast<size_t>(f)]->isReadyForMoreMediaData())
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                // Every encoder gets the same rendered frame, so the camera cost is paid once per
                // frame, whatever the number of files.
                encoders[static_cast<size_t>(f)]->append(clean);
            }
        }
        // Finishing comes before the closing clock readings so that its cost is part of the
        // result.
        for (auto& e : encoders) e->finish();
        const double wall = cpuSeconds(CLOCK_MONOTONIC) - wallStart;
        const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        // 150 frames are 5 s of video; if they took 10 CPU seconds, cores reads 2.
        const double videoSeconds = frames / 30.0;
        // This is the time the library reports, because the benchmarks are registered with
        // UseManualTime.
        state.SetIterationTime(wall);
        state.counters["fps"] = frames / wall;
        state.counters["cores"] = cpu / videoSeconds;
        state.counters["cores_source"] = sourceCpu / videoSeconds;
        // Average per file: 7,500,000 bytes from two files over 5 s are 12 Mbit/s together,
        // reported as 6.
        state.counters["Mbit/s"] = bytes.load() * 8.0 / videoSeconds / 1e6 / files;
    }
}

// The same path through the movie writer (which owns the encoders).
void runWriterPath(benchmark::State& state, const char* preset, int width, int height, int files,
                   TestPatternGrain grain) {
    const int frames = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // The directory and its files are deleted when dir goes out of scope. Being declared
        // first, it is destroyed after the writers that use it.
        QTemporaryDir dir(QStringLiteral("/tmp/tolvek-bench-XXXXXX"));
        std::vector<std::unique_ptr<MovieWriter>> writers;
        std::vector<std::shared_ptr<MovieWriterInput>> inputs;
        for (int i = 0; i < files; ++i) {
            writers.push_back(std::make_unique<MovieWriter>(dir.filePath(QStringLiteral("file%1.mov").arg(i))));
            VideoOutputSettings settings;
            settings.preset = preset;
            settings.width = width;
            settings.height = height;
            settings.averageBitRate = width >= 3840 ? 24'000'000 : 6'000'000;
            auto input = MovieWriterInput::makeVideo(settings);
            input->setExpectsMediaDataInRealTime(true);
            // The order matters: the input is added, then writing starts, then the session opens
            // at time zero, which is the time of frame 0. If add() refuses, startWriting() is not
            // called.
            if (!writers.back()->add(input) || !writers.back()->startWriting()) {
                state.SkipWithError("the movie writer cannot start");
                return;
            }
            writers.back()->startSession(MediaTime(0, 30));
            inputs.push_back(input);
        }
        TestPatternGenerator generator({width, height, 30, grain});
        auto cleanPool = VideoFramePool::create(width, height, PixelFormat::bgra, 12);
        // The clocks start once all writers are running, so opening the files is not measured.
        const double wallStart = cpuSeconds(CLOCK_MONOTONIC);
        const double cpuStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        for (int i = 0; i < frames; ++i) {
            VideoFrame clean = cleanPool->acquire();
            generator.render(i, clean);
            for (int f = 0; f < files; ++f) {
                auto& input = *inputs[static_cast<size_t>(f)];
                while (!input.isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::microseconds(300));
                // The time travels as an argument here, so the frame's own pts is left unset,
                // unlike in runPath.
                input.appendVideoFrame(clean, MediaTime(i, 30));
            }
        }
        // All writers are told to finish before any is waited for, so their closing work can
        // overlap.
        std::vector<std::future<void>> done;
        for (size_t f = 0; f < writers.size(); ++f) {
            inputs[f]->markAsFinished();
            // A promise can only be moved; holding it through a shared_ptr makes the callback
            // copyable and keeps the promise alive until the callback has run.
            auto promise = std::make_shared<std::promise<void>>();
            done.push_back(promise->get_future());
            writers[f]->finishWriting([promise] { promise->set_value(); });
        }
        // The closing clock readings come after every completion callback, so completing the files
        // counts towards fps and cores.
        for (auto& d : done) d.wait();
        const double wall = cpuSeconds(CLOCK_MONOTONIC) - wallStart;
        const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        // Checked only after the waits, when each writer has reported that it is done.
        for (auto& w : writers)
            if (w->status() != MovieWriterStatus::completed) state.SkipWithError("the movie writer failed");
        state.SetIterationTime(wall);
        state.counters["fps"] = frames / wall;
        state.counters["cores"] = cpu / (frames / 30.0);
    }
}

// Defines the benchmark function and registers it under the same name. Arg(150) is the frame
// count, 5 s of video, and Iterations(1) stops the library from repeating the run to fill its
// minimum time.
#define WRITER_BENCH(name, preset, w, h, files, grain)                                       \
    void name(benchmark::State& state) { runWriterPath(state, preset, w, h, files, grain); } \
    BENCHMARK(name)->Arg(150)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)

// Same registration as WRITER_BENCH, with the codec as an extra parameter.
#define PATH_BENCH(name, codec, preset, w, h, files, grain)                                   \
    void name(benchmark::State& state) { runPath(state, codec, preset, w, h, files, grain); } \
    BENCHMARK(name)->Arg(150)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)

using G = TestPatternGrain;
PATH_BENCH(TwoFiles1080p_ultrafast, VideoCodec::h264, "ultrafast", 1920, 1080, 2, G::none);
PATH_BENCH(TwoFiles1080p_superfast, VideoCodec::h264, "superfast", 1920, 1080, 2, G::none);
PATH_BENCH(TwoFiles1080p_veryfast, VideoCodec::h264, "veryfast", 1920, 1080, 2, G::none);
PATH_BENCH(TwoFiles1080p_ultrafast_grain, VideoCodec::h264, "ultrafast", 1920, 1080, 2, G::heavy);
PATH_BENCH(TwoFiles1080p_superfast_grain, VideoCodec::h264, "superfast", 1920, 1080, 2, G::heavy);
PATH_BENCH(TwoFiles1080p_veryfast_grain, VideoCodec::h264, "veryfast", 1920, 1080, 2, G::heavy);
// One 4K frame has 8.3 million pixels against 4.1 million for two 1080p frames, so these runs
// encode twice the pixels per frame.
PATH_BENCH(OneFile4K_ultrafast, VideoCodec::h264, "ultrafast", 3840, 2160, 1, G::none);
PATH_BENCH(OneFile4K_superfast, VideoCodec::h264, "superfast", 3840, 2160, 1, G::none);
PATH_BENCH(OneFile4K_veryfast, VideoCodec::h264, "veryfast", 3840, 2160, 1, G::none);
PATH_BENCH(OneFile4K_ultrafast_grain, VideoCodec::h264, "ultrafast", 3840, 2160, 1, G::heavy);
PATH_BENCH(OneFile4K_superfast_grain, VideoCodec::h264, "superfast", 3840, 2160, 1, G::heavy);
WRITER_BENCH(TwoFiles1080p_ultrafast_writer, "ultrafast", 1920, 1080, 2, G::none);
WRITER_BENCH(TwoFiles1080p_superfast_writer, "superfast", 1920, 1080, 2, G::none);
WRITER_BENCH(TwoFiles1080p_ultrafast_grain_writer, "ultrafast", 1920, 1080, 2, G::heavy);
WRITER_BENCH(OneFile4K_ultrafast_writer, "ultrafast", 3840, 2160, 1, G::none);
// HEVC for reference: one 1080p file already needs more than a core.
PATH_BENCH(OneFile1080p_hevc_ultrafast, VideoCodec::hevc, "ultrafast", 1920, 1080, 1, G::none);

// The synthetic camera alone (pattern, and with grain), frames per second.
void SyntheticCamera(benchmark::State& state) {
    // The argument is a switch: 0 renders the plain pattern, anything else adds heavy grain.
    const auto grain = state.range(0) ? G::heavy : G::none;
    TestPatternGenerator generator({1920, 1080, 30, grain});
    auto pool = VideoFramePool::create(1920, 1080, PixelFormat::bgra);
    // Runs on across iterations, so each render gets a new frame index, and at the end it equals
    // the number of frames made.
    int64_t i = 0;
    for (auto _ : state) {
        VideoFrame frame = pool->acquire();
        generator.render(i++, frame);
        benchmark::DoNotOptimize(frame.plane(0));
    }
    // kIsRate makes the library divide the count by the measured time, which turns frames into
    // frames per second.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
}
BENCHMARK(SyntheticCamera)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
