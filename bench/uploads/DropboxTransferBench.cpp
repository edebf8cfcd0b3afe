// Sends one large staged file through upload sessions (8 MiB chunks) to the
// fake Dropbox API on loopback and reports the growth of the resident set and
// the CPU seconds per GiB. Size: TOLVEK_UPLOAD_BENCH_MIB (default 256).
// Run with TOLVEK_SOURCE_DIR set to the source tree, inside the test network
// namespace (scripts/in-netns.sh).

#include "platform/DefaultsStore.h"
#include "platform/Scheduler.h"
#include "uploads/DropboxHttpTransfer.h"
#include "uploads/DropboxUploadManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fstream>
#include <string>

using namespace tolvek;

namespace {

// Reads the kernel's figure for this process alone, so the fake server's memory stays out. Each
// line's first word is tested and the rest skipped; 0 means no such line was found.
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

// Pumps events until the predicate holds or ten minutes passed.
void pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 600'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// User plus system time of all threads in this process. RUSAGE_SELF leaves out child processes, so
// the Python server's work is not counted.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_SessionUpload(benchmark::State& state) {
    // An unset, non-numeric, zero or negative size falls back to 256.
    const qint64 mib = qEnvironmentVariableIntValue("TOLVEK_UPLOAD_BENCH_MIB") > 0
                           ? qEnvironmentVariableIntValue("TOLVEK_UPLOAD_BENCH_MIB")
                           : 256;
    // Declared first and so destroyed last: the staging folder outlives the manager that works in
    // it.
    QTemporaryDir dir;
    const QString staging = dir.path() + "/stage";
    QDir().mkpath(staging);
    QProcess fake;
    fake.start("python3", {qEnvironmentVariable("TOLVEK_SOURCE_DIR") + "/tests/support/fake_dropbox.py", "--token",
                           "bench-token"});
    // Waits for the server's first output, which carries its port; a missing interpreter or script
    // ends the run here.
    if (!fake.waitForReadyRead(10000)) {
        state.SkipWithError("fake Dropbox did not start (TOLVEK_SOURCE_DIR?)");
        return;
    }
    // Drops the line's first five characters and takes the rest as the port.
    const QString base = "http://127.0.0.1:" + QString::fromLatin1(fake.readLine().trimmed().mid(5));
    DefaultsStore defaults{QString()};
    defaults.setValue("dropboxAPIBaseURL", base);
    defaults.setValue("dropboxContentBaseURL", base);
    DropboxHttpTransfer transfer(defaults, [] { return QStringLiteral("bench-token"); }, {});
    Scheduler& scheduler = Scheduler::system();
    // Takes the addresses of defaults, scheduler and transfer, so those must be declared before
    // it.
    DropboxUploadManager manager({&defaults, &scheduler, {}, &transfer, staging});
    pumpUntil([&] { return manager.hasLoadedHistory(); });
    manager.setLinked(true);

    for (auto _ : state) {
        const QString path = staging + "/big.mov";
        {
            // The inner scope closes the file, flushing its last bytes before the upload is
            // queued.
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            const QByteArray block(1 << 20, 'x');
            for (qint64 i = 0; i < mib; ++i) f.write(block);
        }
        UploadRecord r;
        r.id = QUuid::createUuid();
        r.fileName = "big.mov";
        r.localFilePath = path;
        r.remotePath = "/Bench/" + r.id.toString(QUuid::WithoutBraces) + ".mov";
        r.createdAt = scheduler.wallClockNow();
        // Both baselines are taken after the file is written, which keeps that cost out of the
        // results.
        const long rssBefore = residentKiB();
        const double cpuBefore = cpuSeconds();
        manager.queue().insert(r);
        long peak = rssBefore;
        pumpUntil([&] {
            // Sampled each time the predicate runs, between rounds of events.
            peak = std::max(peak, residentKiB());
            return manager.queue().pendingUploadCount() == 0;
        });
        // For 256 MiB this is 0.25, so 0.5 CPU seconds are reported as 2 per GiB.
        const double gib = static_cast<double>(mib) / 1024.0;
        state.counters["rss_growth_MiB"] = static_cast<double>(peak - rssBefore) / 1024.0;
        state.counters["cpu_s_per_GiB"] = (cpuSeconds() - cpuBefore) / gib;
        // The wait also ends on its time limit, so the record's own state decides.
        state.counters["completed"] = manager.queue().uploads().first().state == UploadState::completed ? 1 : 0;
    }
    fake.kill();
    fake.waitForFinished();
}
// One iteration keeps the queue to a single inserted record, the one first() reads.
BENCHMARK(BM_SessionUpload)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // Must exist before the benchmark runs, since the upload advances through its event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
