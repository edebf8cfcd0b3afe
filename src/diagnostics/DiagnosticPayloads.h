#pragma once
// The diagnostic and metric reports that MetricKitDiagnostics stores. Linux
// has no system service that delivers such reports; these are the value types
// a delivering component would fill, with the JSON form that is stored.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek {

struct CrashDiagnostic {
    std::optional<int64_t> signal;
    std::optional<int64_t> exceptionType;
    std::optional<QString> terminationReason;
};

struct HangDiagnostic {
    std::optional<double> hangDurationSeconds;
};

struct CpuExceptionDiagnostic {
    std::optional<double> totalCpuTimeSeconds;
    std::optional<double> totalSampledTimeSeconds;
};

// One diagnostic report; a list that is absent counts as empty.
struct DiagnosticPayload {
    std::optional<QList<CrashDiagnostic>> crashDiagnostics;
    std::optional<QList<HangDiagnostic>> hangDiagnostics;
    std::optional<QList<CpuExceptionDiagnostic>> cpuExceptionDiagnostics;

    // Indented UTF-8 JSON: {"crashDiagnostics": [{"signal": 11, ...}], ...};
    // absent lists and fields are left out.
    QByteArray jsonRepresentation() const;
};

// Cumulative counts of the application's exits while in the background.
struct BackgroundExitData {
    int64_t cumulativeNormalAppExitCount = 0;
    int64_t cumulativeAbnormalExitCount = 0;
    int64_t cumulativeMemoryResourceLimitExitCount = 0;
    int64_t cumulativeAppWatchdogExitCount = 0;
    int64_t cumulativeBackgroundTaskAssertionTimeoutExitCount = 0;
};

// Cumulative counts of the application's exits while in the foreground.
struct ForegroundExitData {
    int64_t cumulativeAbnormalExitCount = 0;
    int64_t cumulativeMemoryResourceLimitExitCount = 0;
    int64_t cumulativeAppWatchdogExitCount = 0;
};

struct ApplicationExitMetrics {
    BackgroundExitData backgroundExitData;
    ForegroundExitData foregroundExitData;
};

// One daily metric report.
struct MetricPayload {
    std::optional<ApplicationExitMetrics> applicationExitMetrics;

    // Indented UTF-8 JSON: {"applicationExitMetrics": {"backgroundExitData":
    // {...}, "foregroundExitData": {...}}} or {} without exit metrics.
    QByteArray jsonRepresentation() const;
};

}  // namespace tolvek
