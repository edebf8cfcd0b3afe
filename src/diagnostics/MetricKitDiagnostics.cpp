/*
 * Records received diagnostic and metric reports in two places: a summary in the breadcrumb log
 * and the full JSON as a file in the diagnostics folder. The two receive methods go through their
 * payloads in order, write the breadcrumbs and pass the JSON to storeAndPrune(), which writes the
 * file and then removes the oldest entries. The folder path is resolved once, under a mutex, and
 * shared through FolderState until the test hook resets it.
 */
#include "MetricKitDiagnostics.h"

#include "BreadcrumbLog.h"
#include "DiagnosticsTesting.h"
#include "LogText.h"

#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvek {
namespace {

struct FolderState {
    std::mutex mutex;
    // Kept apart from path so that a lookup without a Caches folder is remembered too, as an empty
    // path.
    bool resolved = false;
    QString path;
};

FolderState& folderState() {
    static FolderState state;
    return state;
}

QString countOrQuestionMark(const std::optional<int64_t>& value) {
    return value ? QString::number(*value) : QStringLiteral("?");
}

template <typename T>
qsizetype countOf(const std::optional<QList<T>>& list) {
    return list ? list->size() : 0;
}

// The new file is written before pruning, so it counts toward the number of entries kept. Pruning
// runs even if the write failed.
void storeAndPrune(QByteArrayView prefix, const QByteArray& json) {
    const QString folder = diagnostics::folderPath();
    if (folder.isEmpty()) return;
    diagnostics::writePayloadFile(folder, prefix, json, std::chrono::system_clock::now());
    diagnostics::pruneFolder(folder);
}

}  // namespace

MetricKitDiagnostics::MetricKitDiagnostics(QObject* parent) : QObject(parent) {}

void MetricKitDiagnostics::didReceiveDiagnosticPayloads(const QList<DiagnosticPayload>& payloads) {
    for (const DiagnosticPayload& payload : payloads) {
        // The breadcrumbs come before the file work, so the summary is recorded even when the
        // folder is unavailable or the write fails.
        TOLVEK_BREADCRUMB(diagnostics::diagnosticSummaryMessage(payload));
        if (payload.crashDiagnostics) {
            for (const CrashDiagnostic& crash : *payload.crashDiagnostics)
                TOLVEK_BREADCRUMB(diagnostics::crashMessage(crash));
        }
        storeAndPrune("diagnostic", payload.jsonRepresentation());
    }
}

void MetricKitDiagnostics::didReceiveMetricPayloads(const QList<MetricPayload>& payloads) {
    for (const MetricPayload& payload : payloads) {
        const auto message = diagnostics::exitMessage(payload);
        // A report without exit metrics leaves neither a breadcrumb nor a file.
        if (!message) continue;
        TOLVEK_BREADCRUMB(*message);
        storeAndPrune("metrics", payload.jsonRepresentation());
    }
}

namespace diagnostics {

QString folderPath() {
    FolderState& state = folderState();
    // The lock is held while the folder is set up, so a second thread gets the path only after
    // that step is done.
    std::lock_guard lock(state.mutex);
    if (!state.resolved) {
        state.resolved = true;
        const QString caches = AppPaths::caches();
        if (!caches.isEmpty()) {
            state.path = caches + QStringLiteral("/tolvek-diagnostics");
            AppPaths::ensureFolder(state.path);
        }
    }
    return state.path;
}

QString diagnosticSummaryMessage(const DiagnosticPayload& payload) {
    return QStringLiteral("MetricKit diagnostics received: crashes=%1 hangs=%2 cpuExceptions=%3")
        .arg(countOf(payload.crashDiagnostics))
        .arg(countOf(payload.hangDiagnostics))
        .arg(countOf(payload.cpuExceptionDiagnostics));
}

// The three texts are filled in by one arg() call, so a termination reason that itself contains
// "%2" is shown unchanged.
QString crashMessage(const CrashDiagnostic& crash) {
    return QStringLiteral("MetricKit crash: signal=%1 exceptionType=%2 reason=%3")
        .arg(countOrQuestionMark(crash.signal), countOrQuestionMark(crash.exceptionType),
             crash.terminationReason ? *crash.terminationReason : QStringLiteral("?"));
}

std::optional<QString> exitMessage(const MetricPayload& payload) {
    if (!payload.applicationExitMetrics) return std::nullopt;
    const BackgroundExitData& bg = payload.applicationExitMetrics->backgroundExitData;
    const ForegroundExitData& fg = payload.applicationExitMetrics->foregroundExitData;
    // Each arg() call fills the lowest-numbered marker left, so the calls must stay in the order
    // of the markers.
    return QStringLiteral(
               "MetricKit exits (daily): bg[normal=%1 abnormal=%2 memory=%3 watchdog=%4 taskTimeout=%5] "
               "fg[abnormal=%6 memory=%7 watchdog=%8]")
        .arg(bg.cumulativeNormalAppExitCount)
        .arg(bg.cumulativeAbnormalExitCount)
        .arg(bg.cumulativeMemoryResourceLimitExitCount)
        .arg(bg.cumulativeAppWatchdogExitCount)
        .arg(bg.cumulativeBackgroundTaskAssertionTimeoutExitCount)
        .arg(fg.cumulativeAbnormalExitCount)
        .arg(fg.cumulativeMemoryResourceLimitExitCount)
        .arg(fg.cumulativeAppWatchdogExitCount);
}

QString writePayloadFile(const QString& folder, QByteArrayView prefix, QByteArrayView json,
                         std::chrono::system_clock::time_point now) {
    const QString stem = folder + QLatin1Char('/') + QString::fromLatin1(prefix.data(), prefix.size()) +
                         QLatin1Char('-') + QString::fromLatin1(logtext::isoFileStampUtc(now));
    QString path = stem + QStringLiteral(".json");
    // exists() follows links and is false for a dangling one, hence the separate link test. If
    // "metrics-2024-05-01T10-20-30Z.json" is taken, the next names end in "Z-2.json", "Z-3.json"
    // and so on up to "-1000"; when that is taken as well, the result is an empty string.
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n) {
        if (n > 1000) return QString();
        path = stem + QStringLiteral("-%1.json").arg(n);
    }
    return logtext::replaceFileAtomically(path, json) ? path : QString();
}

// Dates the entry itself, not the target of a link. Some file systems record no creation time;
// stx_mask tells which fields were filled in, and the modification time then stands in.
std::optional<int64_t> creationTimeNs(const QString& path) {
    struct statx stx {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) !=
        0) {
        return std::nullopt;
    }
    const auto ns = [](const statx_timestamp& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    if (stx.stx_mask & STATX_BTIME) return ns(stx.stx_btime);
    if (stx.stx_mask & STATX_MTIME) return ns(stx.stx_mtime);
    return std::nullopt;
}

// Returns the indices of the surplus entries, oldest first. With times {30, none, 10, 20} and keep
// 2, the sorted order is 1, 2, 3, 0, and cutting it to 4 - 2 entries leaves 1 and 2. A negative
// keep counts as 0, and equal times stay in input order.
std::vector<size_t> entriesToRemove(const std::vector<std::optional<int64_t>>& creationTimes, int keep) {
    const size_t kept = static_cast<size_t>(std::max(keep, 0));
    if (creationTimes.size() <= kept) return {};
    std::vector<size_t> order(creationTimes.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const auto& da = creationTimes[a];
        const auto& db = creationTimes[b];
        // Two undated entries must compare as equal; calling each less than the other would break
        // the strict weak ordering that the sort requires.
        if (!da || !db) return !da && db.has_value();  // undated first
        return *da < *db;
    });
    order.resize(creationTimes.size() - kept);
    return order;
}

// Everything in the folder counts and may be removed, hidden files, subfolders and dangling links
// included, not just payload files. The dates are collected in the order of the names, so an index
// from entriesToRemove() fits both lists.
void pruneFolder(const QString& folder, int keep) {
    QDir dir(folder);
    if (!dir.exists()) return;
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (names.size() <= keep) return;
    std::vector<std::optional<int64_t>> dates;
    dates.reserve(static_cast<size_t>(names.size()));
    for (const QString& name : names) dates.push_back(creationTimeNs(dir.filePath(name)));
    for (size_t index : entriesToRemove(dates, keep)) {
        const QString path = dir.filePath(names[static_cast<qsizetype>(index)]);
        const QFileInfo info(path);
        // isDir() is also true for a link to a folder. Such a link is unlinked like a file, so the
        // contents of its target stay untouched.
        if (info.isDir() && !info.isSymLink()) {
            QDir(path).removeRecursively();
        } else {
            ::unlink(QFile::encodeName(path).constData());  // a failed removal is ignored
        }
    }
}

}  // namespace diagnostics

namespace testhooks {

void resetDiagnosticsFolder() {
    FolderState& state = folderState();
    std::lock_guard lock(state.mutex);
    state.resolved = false;
    // folderPath() leaves the path alone when there is no Caches folder, so without this it would
    // return the old one.
    state.path.clear();
}

}  // namespace testhooks
}  // namespace tolvek
