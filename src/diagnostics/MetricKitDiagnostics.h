#pragma once
// MetricKitDiagnostics: a subscriber to diagnostic and daily metric reports.
// It records summary breadcrumbs, stores each report's JSON in the
// "tolvek-diagnostics" folder of the Caches folder and keeps only the 20
// newest entries there. Nothing in the program creates or registers one: no
// system service on Linux delivers such reports.

#include "DiagnosticPayloads.h"

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace tolvek {

// The receiving side of diagnostic and metric reports.
class MetricSubscriber {
public:
    virtual ~MetricSubscriber() = default;
    virtual void didReceiveDiagnosticPayloads(const QList<DiagnosticPayload>& payloads) = 0;
    virtual void didReceiveMetricPayloads(const QList<MetricPayload>& payloads) = 0;
};

// Does all its work on the calling thread, synchronously (the breadcrumb
// appends then run on the breadcrumb queue). It has no state of its own.
class MetricKitDiagnostics : public QObject, public MetricSubscriber {
    Q_OBJECT

public:
    explicit MetricKitDiagnostics(QObject* parent = nullptr);

    // Per payload, in order: the summary breadcrumb, one breadcrumb per crash,
    // then "diagnostic-<stamp>.json" and a pruning of the folder.
    void didReceiveDiagnosticPayloads(const QList<DiagnosticPayload>& payloads) override;

    // Per payload with exit metrics, in order: the exit breadcrumb, then
    // "metrics-<stamp>.json" and a pruning. A payload without exit metrics
    // leaves no trace.
    void didReceiveMetricPayloads(const QList<MetricPayload>& payloads) override;
};

namespace diagnostics {

// The folder keeps at most this many entries after each write.
inline constexpr int kMaxFolderEntries = 20;

// "<Caches>/tolvek-diagnostics", resolved (and created, failures ignored) once
// per process; empty when there is no Caches folder. Any thread.
QString folderPath();

// The breadcrumb texts of a report.
QString diagnosticSummaryMessage(const DiagnosticPayload& payload);
QString crashMessage(const CrashDiagnostic& crash);
std::optional<QString> exitMessage(const MetricPayload& payload);

// Writes the JSON to "<prefix>-<stamp>.json" in the folder in one atomic
// step. The stamp is the UTC second of `now` ("2026-03-14T20-15-02Z"); when a
// file of that name exists, "-2", "-3", ... is added to the stamp so that an
// earlier report of the same second is kept. Returns the path written, or
// empty on failure.
QString writePayloadFile(const QString& folder, QByteArrayView prefix, QByteArrayView json,
                         std::chrono::system_clock::time_point now);

// The creation date of a folder entry in nanoseconds since the epoch: its
// birth time (statx) where the file system records one, else its modification
// time; nothing when neither can be read. Symbolic links are not followed.
std::optional<int64_t> creationTimeNs(const QString& path);

// Which entries pruning removes, as indexes into the listing: none when there
// are `keep` or fewer; else the oldest (listing size - keep), where an entry
// without a date counts as older than every dated one and entries of equal
// date keep their listing order.
std::vector<size_t> entriesToRemove(const std::vector<std::optional<int64_t>>& creationTimes, int keep);

// Cuts the folder to its `keep` newest entries (every entry counts, hidden
// ones and folders included). Failures are ignored.
void pruneFolder(const QString& folder, int keep = kMaxFolderEntries);

}  // namespace diagnostics
}  // namespace tolvek
