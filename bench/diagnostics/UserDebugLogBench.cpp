// User debug log calls from 8 threads at once: the cost a caller pays (format
// and queue), and the throughput including the file appends (flush at the end
// of each run).
#include "diagnostics/UserDebugLog.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstdlib>

namespace {

const QString kMessage = QStringLiteral("[OSC] /eos/out/active/cue/1/23.5 received from 10.101.100.101:3037");

void BM_UserDebugLogCall(benchmark::State& state) {
    for (auto _ : state) {
        tolvek::userDebugLog(kMessage, __FILE__, __LINE__);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) tolvek::flushUserDebugLog();
}
BENCHMARK(BM_UserDebugLogCall)->Threads(8)->UseRealTime();

void BM_UserDebugLogCallAndWrite(benchmark::State& state) {
    constexpr int kLinesPerIteration = 64;
    for (auto _ : state) {
        for (int i = 0; i < kLinesPerIteration; ++i) tolvek::userDebugLog(kMessage, __FILE__, __LINE__);
        tolvek::flushUserDebugLog();  // waits until this thread's lines (and all before) are in the file
    }
    state.SetItemsProcessed(state.iterations() * kLinesPerIteration);
}
BENCHMARK(BM_UserDebugLogCallAndWrite)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The log goes to a folder of its own, never to the user's Documents.
    QTemporaryDir documents;
    if (!documents.isValid()) return 1;
    qputenv("XDG_DOCUMENTS_DIR", documents.path().toLocal8Bit());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tolvek::flushUserDebugLog();
    return 0;
}
