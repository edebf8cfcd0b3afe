/*
 * Builds the JSON text of the two payload types. Each optional field or list is inserted only when
 * it is set, so a reader can tell "not reported" from zero or empty. For diagnostics, insertList()
 * walks a list and lets the matching toJson() overload build each element; metrics are assembled
 * directly from their two groups of counters. QJsonObject keeps its keys sorted, so the order of
 * the insert calls does not affect the output.
 */
#include "DiagnosticPayloads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tolvek {
namespace {

QJsonObject toJson(const CrashDiagnostic& crash) {
    QJsonObject o;
    // The test is for presence, not value: a signal of 0 is written as 0. The cast picks the
    // qint64 constructor of QJsonValue; int64_t can be a different type of the same width, for
    // which the conversion would be ambiguous.
    if (crash.signal) o.insert(QStringLiteral("signal"), static_cast<qint64>(*crash.signal));
    if (crash.exceptionType) o.insert(QStringLiteral("exceptionType"), static_cast<qint64>(*crash.exceptionType));
    if (crash.terminationReason) o.insert(QStringLiteral("terminationReason"), *crash.terminationReason);
    return o;
}

QJsonObject toJson(const HangDiagnostic& hang) {
    QJsonObject o;
    if (hang.hangDurationSeconds) o.insert(QStringLiteral("hangDurationSeconds"), *hang.hangDurationSeconds);
    return o;
}

QJsonObject toJson(const CpuExceptionDiagnostic& cpu) {
    QJsonObject o;
    // The key spells "CPU" in capitals, unlike the field name; readers of stored files depend on
    // the key.
    if (cpu.totalCpuTimeSeconds) o.insert(QStringLiteral("totalCPUTimeSeconds"), *cpu.totalCpuTimeSeconds);
    if (cpu.totalSampledTimeSeconds) o.insert(QStringLiteral("totalSampledTimeSeconds"), *cpu.totalSampledTimeSeconds);
    return o;
}

// T selects the toJson() overload. One for a new element type must be declared above this
// template, since argument-dependent lookup does not search the unnamed namespace. A list that is
// present but empty yields "[]", while an absent one yields no key.
template <typename T>
void insertList(QJsonObject& o, const char* name, const std::optional<QList<T>>& list) {
    if (!list) return;
    QJsonArray array;
    for (const T& item : *list) array.append(toJson(item));
    o.insert(QLatin1String(name), array);
}

}  // namespace

QByteArray DiagnosticPayload::jsonRepresentation() const {
    QJsonObject o;
    insertList(o, "crashDiagnostics", crashDiagnostics);
    insertList(o, "hangDiagnostics", hangDiagnostics);
    insertList(o, "cpuExceptionDiagnostics", cpuExceptionDiagnostics);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

QByteArray MetricPayload::jsonRepresentation() const {
    QJsonObject o;
    // Once the exit metrics are present, all their counters are written, zeros included. The
    // foreground group has no normal-exit or task-timeout counter, so its object has three keys
    // against five in the background.
    if (applicationExitMetrics) {
        const BackgroundExitData& bg = applicationExitMetrics->backgroundExitData;
        const ForegroundExitData& fg = applicationExitMetrics->foregroundExitData;
        QJsonObject background{
            {QStringLiteral("cumulativeNormalAppExitCount"), static_cast<qint64>(bg.cumulativeNormalAppExitCount)},
            {QStringLiteral("cumulativeAbnormalExitCount"), static_cast<qint64>(bg.cumulativeAbnormalExitCount)},
            {QStringLiteral("cumulativeMemoryResourceLimitExitCount"),
             static_cast<qint64>(bg.cumulativeMemoryResourceLimitExitCount)},
            {QStringLiteral("cumulativeAppWatchdogExitCount"), static_cast<qint64>(bg.cumulativeAppWatchdogExitCount)},
            {QStringLiteral("cumulativeBackgroundTaskAssertionTimeoutExitCount"),
             static_cast<qint64>(bg.cumulativeBackgroundTaskAssertionTimeoutExitCount)},
        };
        QJsonObject foreground{
            {QStringLiteral("cumulativeAbnormalExitCount"), static_cast<qint64>(fg.cumulativeAbnormalExitCount)},
            {QStringLiteral("cumulativeMemoryResourceLimitExitCount"),
             static_cast<qint64>(fg.cumulativeMemoryResourceLimitExitCount)},
            {QStringLiteral("cumulativeAppWatchdogExitCount"), static_cast<qint64>(fg.cumulativeAppWatchdogExitCount)},
        };
        o.insert(QStringLiteral("applicationExitMetrics"),
                 QJsonObject{{QStringLiteral("backgroundExitData"), background},
                             {QStringLiteral("foregroundExitData"), foreground}});
    }
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

}  // namespace tolvek
