// A recording staged for upload while the next one is being recorded: the
// recording engine takes 1080p camera frames (main and clean file, a running
// show on the overlay) at 30 fps in real time, as a camera delivers them,
// while another thread copies a large finished recording into a staging
// folder on the same disk. Every frame the engine could not take is a
// dropped frame. Arg: 0 records without a copy (the baseline), 1 stages with
// the upload preparation's copy (copyForStaging), 2 with a plain whole-file
// copy (QFile::copy, in the kernel, unbounded).
// Size: TOLVEK_STAGING_BENCH_GIB (default 4). Folder: TOLVEK_BENCH_DIR
// (default the temporary folder); it needs twice the size free.
// On a machine busy with other work the encoders fall behind without any
// copy (see the baseline); run under `chrt -r 1` to take the other work's CPU
// out of the figures: the copies still run in normal (2) or idle (1)
// scheduling, so what is left is the disk and the page cache.
// Reported:
//   frames, dropped, clean_dropped  frames handed in, not in the main, clean file
//   copy_s, copy_MBps               the copy (0 for the baseline)
//   not_ready, queue_full           the main file's drops by cause (encoder
//                                   behind; writing queue full)
//   max_dirty_MB                    the most dirty page cache seen (/proc/meminfo,
//                                   the whole machine's)
//   late_ms                         the worst lateness of a frame's hand-in
//   cpu_load                        the machine's load average at the end

#include "GuiBenchmarkMain.h"
#include "PushedAudioDevice.h"
#include "capture/CaptureCoordinating.h"
#include "capture/CaptureCoordinator.h"
#include "media/TestPattern.h"
#include "model/OverlaySnapshotStore.h"
#include "overlay/OverlayFixtures.h"
#include "uploads/StagingCopy.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>

using namespace tolvek;
using namespace tolvek::capture;

namespace {

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double dirtyMegabytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    while (meminfo >> key) {
        if (key == "Dirty:") {
            double kib = 0;
            meminfo >> kib;
            return kib / 1024.0;
        }
        meminfo.ignore(1 << 16, '\n');
    }
    return 0;
}

// The calling thread as the program's pool threads are (normal scheduling,
// whatever the bench runs under) in the idle I/O class, as staging ran before.
void asPoolThread() {
    const sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    syscall(SYS_ioprio_set, 1, 0, 3 << 13);  // this thread, idle class
}

// The one-minute load average of the machine (the figures mean little on a
// machine busy with other work).
double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// A 1080p recording of both files into `folder`, fed one frame at a time.
class Recorder {
public:
    explicit Recorder(const QString& folder)
        : pattern_({1920, 1080, 30, media::TestPatternGrain::none}),
          pool_(media::VideoFramePool::create(1920, 1080, media::PixelFormat::bgra, 16)) {
        CaptureEnvironment environment;
        environment.audioDevices = [this] { return std::make_unique<tolvek::bench::PushedAudioDevice>(&audio_); };
        environment.recordingFolder = [folder](const QString&, const QDateTime&) {
            return Result<QString, QString>::success(folder);
        };
        environment.storePendingRecordingPaths = [](const QStringList&) {};
        environment.removePendingRecordingPaths = [](const QStringList&) {};
        engine_ = std::make_unique<CaptureCoordinator>(store_, std::move(environment));
        engine_->setRecordingFormat(RecordingVideoCodecSetting::h264, 6'000'000,
                                    RecordingVideoResolutionSetting::r1080p);
        engine_->configureSession();
        while (!engine_->session().isRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        engine_->videoQueue().postSync([] {});
        RecordingStartRequest request;
        request.title = QStringLiteral("Bench");
        request.recordCleanVideo = true;
        request.writeLTCTimecodeTrack = true;
        started_ = engine_->startRecording(request);
        origin_ = now();
    }

    bool started() const { return started_; }
    CaptureCoordinator& engine() { return *engine_; }

    // Frame i, handed in as the camera does: whether or not the engine has room.
    void feed(int64_t i) {
        const double t = i / 30.0;
        store_.append(overlayfixtures::fullShow(static_cast<int>(i)), MediaTime::fromSeconds(now(), 600));
        while (audioFrames_ / 48000.0 < t + 1 / 30.0) {
            media::AudioBuffer buffer;
            buffer.bytes.resize(1024 * 4);
            tone_.fill(reinterpret_cast<float*>(buffer.bytes.data()), 1024);
            buffer.pts = MediaTime::fromSeconds(origin_ + audioFrames_ / 48000.0, 600000);
            audioFrames_ += 1024;
            if (audio_) audio_(buffer);
        }
        media::VideoFrame frame = pool_->acquire();
        pattern_.render(i, frame);
        engine_->appendExternalVideoFrame(frame, MediaTime::fromSeconds(origin_ + t, 1'000'000'000));
    }

    void stop() {
        bool done = false;
        engine_->stopRecording([&] { done = true; });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

private:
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

// A finished recording of `bytes` (incompressible, as a movie is), on disk and
// out of the page cache, as one is some time after its recording.
bool makeSource(const QString& path, int64_t bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<uint64_t> block((4 << 20) / sizeof(uint64_t));
    std::mt19937_64 random(25);
    bool ok = true;
    for (int64_t written = 0; ok && written < bytes;) {
        for (auto& word : block) word = random();
        const auto n = static_cast<size_t>(std::min<int64_t>(bytes - written, block.size() * sizeof(uint64_t)));
        ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
        written += static_cast<int64_t>(n);
        if (written % (256 << 20) == 0) {
            ::sync_file_range(fd, 0, written,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            ::posix_fadvise(fd, 0, written, POSIX_FADV_DONTNEED);
        }
    }
    ok = ok && ::fdatasync(fd) == 0;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return ::close(fd) == 0 && ok;
}

void stagingWhileRecording(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const int gib = qEnvironmentVariableIntValue("TOLVEK_STAGING_BENCH_GIB") > 0
                        ? qEnvironmentVariableIntValue("TOLVEK_STAGING_BENCH_GIB")
                        : 4;
    const QString base =
        qEnvironmentVariableIsEmpty("TOLVEK_BENCH_DIR") ? QDir::tempPath() : qEnvironmentVariable("TOLVEK_BENCH_DIR");
    for (auto _ : state) {
        QTemporaryDir dir(base + QStringLiteral("/tolvek-staging-bench-XXXXXX"));
        const QString source = dir.filePath("Finished Show.mov");
        const QString staged = dir.filePath("staged.mov");
        QDir().mkpath(dir.filePath("recordings"));
        if (mode != 0 && !makeSource(source, int64_t(gib) << 30)) {
            state.SkipWithError("cannot write the source recording (space?)");
            return;
        }
        std::fprintf(stderr, "source ready (%d GiB); recording\n", mode ? gib : 0);
        Recorder recorder(dir.filePath("recordings"));
        if (!recorder.started()) {
            state.SkipWithError("the recording did not start");
            return;
        }
        std::atomic<bool> copied{mode == 0};
        std::atomic<double> copySeconds{0};
        std::atomic<bool> copyOk{true};
        std::thread copier;
        if (mode != 0) {
            copier = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                const double t0 = now();
                if (mode == 2) asPoolThread();
                const bool ok = mode == 1 ? copyForStaging(source, staged) : QFile::copy(source, staged);
                copySeconds = now() - t0;
                copyOk = ok;
                copied = true;
            });
        }
        // Baseline: as long as a 4 GiB copy takes on a middling disk.
        const double start = now();
        const double baselineEnd = start + 20.0;
        double lastFrameAt = 0, worstLate = 0, maxDirty = 0;
        int64_t frames = 0;
        for (;; ++frames) {
            const double due = start + frames / 30.0;
            while (now() < due) std::this_thread::sleep_for(std::chrono::microseconds(200));
            worstLate = std::max(worstLate, now() - due);
            recorder.feed(frames);
            maxDirty = std::max(maxDirty, dirtyMegabytes());
            if (mode == 0 && now() > baselineEnd) break;
            if (mode != 0 && copied && lastFrameAt == 0) lastFrameAt = now() + 1.0;  // a second after the copy
            if (lastFrameAt > 0 && now() > lastFrameAt) break;
            if (now() - start > 900) break;
        }
        if (copier.joinable()) copier.join();
        recorder.stop();
        const auto diagnostics = recorder.engine().diagnostics();
        ++frames;  // the one fed before the loop ended
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["dropped"] = static_cast<double>(frames - diagnostics.framesWritten);
        state.counters["clean_dropped"] = static_cast<double>(frames - diagnostics.cleanFramesWritten);
        state.counters["not_ready"] = static_cast<double>(diagnostics.framesDroppedNotReady);
        state.counters["queue_full"] = static_cast<double>(diagnostics.framesDroppedQueueFull);
        state.counters["cpu_load"] = loadAverage();
        state.counters["copy_s"] = copySeconds.load();
        state.counters["copy_MBps"] = mode != 0 && copySeconds > 0 ? (double(gib) * 1073.741824) / copySeconds : 0;
        state.counters["max_dirty_MB"] = maxDirty;
        state.counters["late_ms"] = worstLate * 1000.0;
        if (!copyOk) state.SkipWithError("the copy failed");
    }
}

}  // namespace

BENCHMARK(stagingWhileRecording)
    ->Name("StagingWhileRecording1080p30")
    ->ArgName("copy")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) { return tolvek::bench::runGuiBenchmarks(argc, argv); }
