// The whole recording path in one process, through the recording engine:
// synthetic camera frames → snapshot look-up → overlay render of a running
// show (six cue rows, command line, five markers, QLab pills, watermark,
// timecode; a new snapshot for every frame) → composite → the encoders'
// conversion → H.264 encodes → the movie writers (main and clean, audio, LTC).
//
// Frames are handed in as fast as the engine takes them. The *_yuyv runs
// start from the camera's format: YUYV pictures (made before the run from the
// pattern) converted to BGRA as the camera source does, inside the run.
// Reported:
//   fps        frames per second through the whole path (30 = real time)
//   cores      process CPU seconds per second of 30 fps video, all threads,
//              less the synthetic pattern's own painting (source_cores)
//   queue_ms   CPU time of the video writing queue per frame (snapshot
//              look-up, overlay, composite, conversion, appends)
//   written    frames in the main file (of those handed in)
// bench/capture/ffmpeg-peer.sh runs ffmpeg on the same job for the ratio.
// SnapshotLatency: frames at 30 fps in real time, a new snapshot stored at a
// random moment between two frames, 1,000 times; the time from the store to
// the append of the first frame that carries it (median, max).
// Rss: a long recording faster than real time (range(0) minutes of media);
// resident memory after the first minute and at the end.

#include "GuiBenchmarkMain.h"
#include "PushedAudioDevice.h"
#include "capture/CaptureCoordinating.h"
#include "capture/CaptureCoordinator.h"
#include "media/FrameConverter.h"
#include "media/TestPattern.h"
#include "model/OverlaySnapshotStore.h"
#include "overlay/OverlayFixtures.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>
#include <time.h>
#include <unistd.h>

using namespace tolvek;
using namespace tolvek::capture;

namespace {

double clockSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// One engine recording into a temporary folder, fed from the synthetic sources.
class Rig {
public:
    Rig(RecordingVideoResolutionSetting resolution, bool clean, media::TestPatternGrain grain, bool yuyv = false)
        : size_(frameSize(resolution)),
          pattern_({size_.width(), size_.height(), 30, grain}),
          pool_(media::VideoFramePool::create(size_.width(), size_.height(), media::PixelFormat::bgra, 16)) {
        if (yuyv) makeYuyvPictures();
        CaptureEnvironment environment;
        environment.audioDevices = [this] { return std::make_unique<tolvek::bench::PushedAudioDevice>(&audio_); };
        environment.recordingFolder = [this](const QString&, const QDateTime&) {
            return Result<QString, QString>::success(dir_.path());
        };
        environment.storePendingRecordingPaths = [](const QStringList&) {};
        environment.removePendingRecordingPaths = [](const QStringList&) {};
        engine_ = std::make_unique<CaptureCoordinator>(store_, std::move(environment));
        engine_->setRecordingFormat(RecordingVideoCodecSetting::h264,
                                    resolution == RecordingVideoResolutionSetting::r4K ? 24'000'000 : 6'000'000,
                                    resolution);
        engine_->configureSession();
        while (!engine_->session().isRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // As in the program, the engine has been up for a moment (its overlay
        // painted once) before a recording starts.
        engine_->videoQueue().postSync([] {});
        RecordingStartRequest request;
        request.title = QStringLiteral("Bench");
        request.recordCleanVideo = clean;
        request.writeLTCTimecodeTrack = true;
        started_ = engine_->startRecording(request);
        origin_ = hostSeconds();
    }

    bool started() const { return started_; }
    CaptureCoordinator& engine() { return *engine_; }
    OverlaySnapshotStore& store() { return store_; }

    static double hostSeconds() { return clockSeconds(CLOCK_MONOTONIC); }

    // Frame i (and the tone up to it), once the engine can take it when `paced` is false.
    void feed(int64_t i, bool waitForRoom = true) {
        const double t = i / 30.0;
        while (audioFrames_ / 48000.0 < t + 1 / 30.0) {
            media::AudioBuffer buffer;
            buffer.bytes.resize(1024 * 4);
            tone_.fill(reinterpret_cast<float*>(buffer.bytes.data()), 1024);
            buffer.pts = MediaTime::fromSeconds(origin_ + audioFrames_ / 48000.0, 600000);
            audioFrames_ += 1024;
            if (audio_) audio_(buffer);
        }
        if (waitForRoom) {
            engine_->videoQueue().postSync([] {});
            while (!engine_->isReadyForMoreVideo()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        media::VideoFrame frame = pool_->acquire();
        if (!yuyv_.empty()) {
            camera_.toBgra(yuyv_[static_cast<size_t>(i) % yuyv_.size()], frame);
        } else {
            const double t0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
            pattern_.render(i, frame);
            patternSeconds_ += clockSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
        }
        engine_->appendExternalVideoFrame(frame, MediaTime::fromSeconds(origin_ + t, 1'000'000'000));
    }

    // CPU seconds the pattern painting took in feed() (not part of the path).
    double patternSeconds() const { return patternSeconds_; }
    // CPU seconds of the video writing queue's thread so far.
    double videoQueueSeconds() {
        double seconds = 0;
        engine_->videoQueue().postSync([&] { seconds = clockSeconds(CLOCK_THREAD_CPUTIME_ID); });
        return seconds;
    }

    ~Rig() {
        for (AVFrame*& f : yuyv_) av_frame_free(&f);
    }

    void stop() {
        bool done = false;
        engine_->stopRecording([&] { done = true; });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

private:
    // One second of the pattern as YUYV pictures (BT.709 limited range).
    void makeYuyvPictures() {
        const int w = size_.width(), h = size_.height();
        SwsContext* sws =
            sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr, nullptr);
        sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                                 1 << 16, 1 << 16);
        media::VideoFrame frame = media::VideoFrame::allocate(w, h, media::PixelFormat::bgra);
        for (int i = 0; i < 30; ++i) {
            pattern_.render(i, frame);
            AVFrame* picture = av_frame_alloc();
            picture->format = AV_PIX_FMT_YUYV422;
            picture->width = w;
            picture->height = h;
            picture->colorspace = AVCOL_SPC_BT709;
            picture->color_range = AVCOL_RANGE_MPEG;
            av_frame_get_buffer(picture, 64);
            const uint8_t* planes[1] = {frame.plane(0)};
            const int strides[1] = {frame.stride(0)};
            sws_scale(sws, planes, strides, 0, h, picture->data, picture->linesize);
            yuyv_.push_back(picture);
        }
        sws_freeContext(sws);
    }

    std::vector<AVFrame*> yuyv_;
    media::FrameConverter camera_;
    double patternSeconds_ = 0;
    QTemporaryDir dir_{QStringLiteral("/tmp/tolvek-capture-bench-XXXXXX")};
    QSize size_;
    OverlaySnapshotStore store_;
    std::function<void(const media::AudioBuffer&)> audio_;
    std::unique_ptr<CaptureCoordinator> engine_;
    media::TestPatternGenerator pattern_;
    media::ToneGenerator tone_{1000.0, 0.25, 48000};
    std::shared_ptr<media::VideoFramePool> pool_;
    bool started_ = false;
    double origin_ = 0;
    double audioFrames_ = 0;
};

void wholePath(benchmark::State& state, RecordingVideoResolutionSetting resolution, bool clean,
               media::TestPatternGrain grain, bool yuyv = false) {
    const int frames = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Rig rig(resolution, clean, grain, yuyv);
        if (!rig.started()) {
            state.SkipWithError("the recording did not start");
            return;
        }
        const double wallStart = Rig::hostSeconds();
        const double cpuStart = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double queueStart = rig.videoQueueSeconds();
        for (int i = 0; i < frames; ++i) {
            rig.store().append(overlayfixtures::fullShow(i), MediaTime::fromSeconds(Rig::hostSeconds(), 600));
            rig.feed(i);
        }
        const double queue = rig.videoQueueSeconds() - queueStart;
        rig.stop();
        const double wall = Rig::hostSeconds() - wallStart;
        const double cpu = clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart - rig.patternSeconds();
        state.SetIterationTime(wall);
        state.counters["fps"] = frames / wall;
        state.counters["cores"] = cpu / (frames / 30.0);
        state.counters["source_cores"] = rig.patternSeconds() / (frames / 30.0);
        state.counters["queue_ms"] = queue * 1000.0 / frames;
        state.counters["written"] = static_cast<double>(rig.engine().diagnostics().framesWritten);
        state.counters["fallback"] = static_cast<double>(rig.engine().diagnostics().overlayFallbackFrames);
    }
}

void snapshotLatency(benchmark::State& state) {
    const int changes = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Rig rig(RecordingVideoResolutionSetting::r1080p, true, media::TestPatternGrain::none);
        std::mutex lock;
        std::vector<double> stored(static_cast<size_t>(changes), 0), carried(static_cast<size_t>(changes), 0);
        rig.engine().framePath().setWrittenFrameObserver([&](const OverlaySnapshot* snapshot, MediaTime) {
            if (!snapshot) return;
            const auto k = static_cast<size_t>(std::lround(snapshot->stopwatchTime - 1000.0));
            if (k < 3 && qEnvironmentVariableIsSet("TOLVEK_BENCH_LATENCIES"))
                std::fprintf(stderr, "carried %zu at %.3f\n", k, Rig::hostSeconds());
            std::lock_guard guard(lock);
            if (k < carried.size() && carried[k] == 0) carried[k] = Rig::hostSeconds();
        });
        std::mt19937 random(7);
        std::uniform_real_distribution<double> phase(0.0, 1.0 / 30.0);
        const double start = Rig::hostSeconds();
        for (int k = 0; k < changes; ++k) {
            const double frameDue = start + k / 30.0;
            const double storeAt = frameDue - 1.0 / 30.0 + phase(random);
            while (Rig::hostSeconds() < storeAt) std::this_thread::sleep_for(std::chrono::microseconds(100));
            OverlaySnapshot snapshot = overlayfixtures::fullShow(k);
            snapshot.stopwatchTime = 1000.0 + k;  // names the change (a changed watermark would repaint it all)
            {
                std::lock_guard guard(lock);
                stored[static_cast<size_t>(k)] = Rig::hostSeconds();
            }
            if (k < 3 && qEnvironmentVariableIsSet("TOLVEK_BENCH_LATENCIES"))
                std::fprintf(stderr, "stored %d at %.3f\n", k, stored[static_cast<size_t>(k)]);
            rig.store().append(std::move(snapshot), MediaTime::fromSeconds(Rig::hostSeconds(), 600));
            while (Rig::hostSeconds() < frameDue) std::this_thread::sleep_for(std::chrono::microseconds(100));
            rig.feed(k, false);
        }
        rig.stop();
        std::vector<double> latencies;
        double worst = -1;
        int worstAt = -1;
        for (int k = 0; k < changes; ++k)
            if (carried[static_cast<size_t>(k)] > 0) {
                latencies.push_back((carried[static_cast<size_t>(k)] - stored[static_cast<size_t>(k)]) * 1000.0);
                if (latencies.back() > worst) worst = latencies.back(), worstAt = k;
                if (qEnvironmentVariableIsSet("TOLVEK_BENCH_LATENCIES"))
                    std::fprintf(stderr, "latency %d %.2f\n", k, latencies.back());
            }
        std::sort(latencies.begin(), latencies.end());
        if (latencies.empty()) {
            state.SkipWithError("no frame carried a stored snapshot");
            return;
        }
        state.counters["median_ms"] = latencies[latencies.size() / 2];
        state.counters["max_ms"] = latencies.back();
        state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
        state.counters["max_at"] = worstAt;
        state.counters["carried"] = static_cast<double>(latencies.size());
    }
}

void residentMemory(benchmark::State& state) {
    const int64_t frames = state.range(0) * 60 * 30;
    for (auto _ : state) {
        Rig rig(RecordingVideoResolutionSetting::r1080p, true, media::TestPatternGrain::none);
        double afterFirstMinute = 0;
        const double wallStart = Rig::hostSeconds();
        for (int64_t i = 0; i < frames; ++i) {
            rig.store().append(overlayfixtures::fullShow(static_cast<int>(i)),
                               MediaTime::fromSeconds(Rig::hostSeconds(), 600));
            rig.feed(i);
            if (i == 60 * 30) afterFirstMinute = residentMegabytes();
        }
        const double atEnd = residentMegabytes();
        rig.stop();
        state.SetIterationTime(Rig::hostSeconds() - wallStart);
        state.counters["rss_1min_MB"] = afterFirstMinute;
        state.counters["rss_end_MB"] = atEnd;
        state.counters["growth_pct"] = afterFirstMinute > 0 ? (atEnd - afterFirstMinute) / afterFirstMinute * 100 : 0;
    }
}

using R = RecordingVideoResolutionSetting;
using G = media::TestPatternGrain;

void TwoFiles1080p(benchmark::State& s) { wholePath(s, R::r1080p, true, G::none); }
void TwoFiles1080p_grain(benchmark::State& s) { wholePath(s, R::r1080p, true, G::heavy); }
void OneFile4K(benchmark::State& s) { wholePath(s, R::r4K, false, G::none); }
void TwoFiles1080p_yuyv(benchmark::State& s) { wholePath(s, R::r1080p, true, G::none, true); }
void TwoFiles1080p_grain_yuyv(benchmark::State& s) { wholePath(s, R::r1080p, true, G::heavy, true); }
void OneFile4K_yuyv(benchmark::State& s) { wholePath(s, R::r4K, false, G::none, true); }
void OneFile4K_grain(benchmark::State& s) { wholePath(s, R::r4K, false, G::heavy); }

}  // namespace

BENCHMARK(TwoFiles1080p)->Arg(300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(TwoFiles1080p_grain)->Arg(300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(OneFile4K)->Arg(150)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(OneFile4K_grain)->Arg(150)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(TwoFiles1080p_yuyv)->Arg(300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(TwoFiles1080p_grain_yuyv)->Arg(300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(OneFile4K_yuyv)->Arg(150)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(snapshotLatency)->Name("SnapshotLatency1080p")->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(residentMemory)
    ->Name("Rss1080pTwoFiles")
    ->Arg(6)
    ->Arg(30)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) { return tolvek::bench::runGuiBenchmarks(argc, argv); }
