// The movie writer's memory over a long recording, faster than real time:
// synthetic video (H.264, ultrafast), AAC and LPCM audio and a timed-metadata
// entry every 10 s into one fragmented movie, range(0) minutes of media at
// range(1) lines of height (16:9).
//
// Reported:
//   rss_start_MB      resident memory in the second minute of media (the
//                     encoders, queues and buffers are all in use by then)
//   rss_end_MB        in the last minute, before the finish
//   growth_MB_per_h   (end - start) scaled to one hour of media
//   growth_pct_per_h  that, in percent of rss_start_MB
//   heap_growth_MB_per_h  the growth of the heap in use (malloc), per hour
//   speed             media seconds recorded per wall second (> 1: faster
//                     than real time)
// Goal: growth_pct_per_h ≤ 1 (the per-sample bookkeeping of the final index
// is a few bytes per sample; nothing else may grow with the recording).
// WriterRssTenMinutes is the quick look; TOLVEK_WRITER_BENCH_MINUTES sets
// another length for every run (e.g. 20 for the 1080p one on a busy machine).
//
// Run: build/bench/media/media_writer_memory_bench --benchmark_filter=WriterRssOneHour/
//
// Measured on a shared 8-core machine (load about 24), RelWithDebInfo:
//   WriterRssOneHour (360p, 60 min, 4.9x real time): RSS 64.1 -> 64.8 MB,
//     0.78 MB/h (1.2 %), heap 0.55 MB/h
//   1080p, TOLVEK_WRITER_BENCH_MINUTES=20 (1.4x real time): RSS 260.5 -> 261.3 MB,
//     2.5 MB/h (0.97 %), heap 0.46 MB/h
// Before the compact tables and the packet-pool change the heap grew
// 6.1 MB/h at 1080p.

#include "media/WriterTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

using namespace tolvek;
using namespace tolvek::media;

namespace {

double heapMegabytes() { return static_cast<double>(mallinfo2().uordblks) / (1 << 20); }

double residentMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

void writerMemory(benchmark::State& state) {
    // TOLVEK_WRITER_BENCH_MINUTES (3 or more) shortens or lengthens the recording.
    int minutes = static_cast<int>(state.range(0));
    if (const char* text = std::getenv("TOLVEK_WRITER_BENCH_MINUTES"); text && std::atoi(text) >= 3)
        minutes = std::atoi(text);
    const int height = static_cast<int>(state.range(1));
    for (auto _ : state) {
        QTemporaryDir dir;
        test::RecordingPlan plan;
        plan.height = height;
        plan.width = height * 16 / 9 / 2 * 2;
        plan.seconds = minutes * 60.0;
        plan.aacChannels = 2;
        plan.lpcm = true;
        plan.metadata = true;
        for (int s = 0; s < minutes * 60; s += 10)
            plan.entries.push_back(
                {double(s), QStringLiteral("[3,\"\",\"\",\"blue\",\"Marker %1\",0,\"\",\"\"]").arg(s)});
        // Memory swings by a few MB with the 10-second fragments (their media
        // waits in memory until written): each figure is the lowest of a whole
        // minute of media, the second and the last minute.
        double start = 1e12, end = 1e12, heapStart = 1e12, heapEnd = 1e12;
        const int last = minutes * 60;
        plan.onSecond = [&](int seconds) {
            if (seconds > 60 && seconds <= 120) {
                start = std::min(start, residentMegabytes());
                heapStart = std::min(heapStart, heapMegabytes());
            }
            if (seconds > last - 60) {
                end = std::min(end, residentMegabytes());
                heapEnd = std::min(heapEnd, heapMegabytes());
            }
            return true;
        };
        QElapsedTimer wall;
        wall.start();
        const test::RecordingResult result = test::recordMovie(dir.filePath("long.mov"), plan);
        const double seconds = wall.elapsed() / 1000.0;
        state.SetIterationTime(seconds);
        if (result.status != MovieWriterStatus::completed) {
            state.SkipWithError(qPrintable(QStringLiteral("recording failed: ") + result.error));
            return;
        }
        const double hours = (minutes - 2) / 60.0;
        state.counters["rss_start_MB"] = start;
        state.counters["rss_end_MB"] = end;
        state.counters["growth_MB_per_h"] = (end - start) / hours;
        state.counters["growth_pct_per_h"] = 100.0 * (end - start) / hours / start;
        state.counters["heap_growth_MB_per_h"] = (heapEnd - heapStart) / hours;
        state.counters["speed"] = plan.seconds / seconds;
        state.counters["frames"] = result.framesAppended;
        state.counters["minutes"] = minutes;
    }
}

}  // namespace

BENCHMARK(writerMemory)
    ->Name("WriterRssTenMinutes")
    ->Args({10, 360})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(writerMemory)
    ->Name("WriterRssOneHour")
    ->Args({60, 360})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(writerMemory)
    ->Name("WriterRssOneHour1080p")
    ->Args({60, 1080})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
