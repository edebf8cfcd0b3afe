#pragma once
// The main of a benchmark that needs fonts or pictures: a QGuiApplication
// (on the offscreen platform when none is set, as on a machine without a
// display) around Google Benchmark's run.

#include <QGuiApplication>

#include <benchmark/benchmark.h>

namespace tolvek::bench {

inline int runGuiBenchmarks(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace tolvek::bench
