/*
 * Works out, from lists of records and a given time, what an upload queue can show, keep and
 * store. The functions hold no state and read no clock. At start-up loadStartupUploads decodes,
 * sorts, fails interrupted records, prunes and trims, and mergeStartupUploads joins such a list
 * with the records already in memory. During a run the mark functions rewrite one record when its
 * transfer ends or is to start over. Storing the result and removing the files of dropped records
 * is left to the caller.
 */
#include "uploads/UploadQueueRules.h"

#include "uploads/UploadPaths.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace tolvek {

namespace {

double secondsBetween(const QDateTime& from, const QDateTime& to) {
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

bool isPending(const UploadRecord& r) { return r.state == UploadState::queued || r.state == UploadState::uploading; }

}  // namespace

// Adds the rest of the active transfer to an average time per queued file. With 100 of 300 bytes
// sent in 10 s the rate is 10 bytes/s, so 20 s remain; two queued files at an average of 15 s add
// 30 s, which gives 50 s.
std::optional<double> estimatedTimeRemaining(const QList<UploadRecord>& records, const QDateTime& now) {
    QList<const UploadRecord*> pending;
    for (const auto& r : records)
        if (isPending(r)) pending.append(&r);
    if (pending.isEmpty()) return std::nullopt;

    int queuedCount = 0;
    const UploadRecord* active = nullptr;
    for (const auto* r : pending) {
        if (r->state == UploadState::queued)
            ++queuedCount;
        else if (!active)
            active = r;
    }

    double activePart = 0;
    bool activeEstimated = false;
    if (active && active->startedAt && active->totalBytes >= 1 && active->bytesSent >= 1) {
        // The floor of half a second keeps the rate finite just after the start, or when the clock
        // was set back.
        const double elapsed = std::max(secondsBetween(*active->startedAt, now), 0.5);
        const double rate = static_cast<double>(active->bytesSent) / elapsed;
        if (rate > 0) {
            activePart = static_cast<double>(std::max<int64_t>(active->totalBytes - active->bytesSent, 0)) / rate;
            activeEstimated = true;
        }
    }

    QList<const UploadRecord*> completed;
    for (const auto& r : records)
        if (r.state == UploadState::completed) completed.append(&r);
    // Latest completion first; records without a completion time sink to the end, and equal ones
    // keep their list order.
    std::stable_sort(completed.begin(), completed.end(), [](const auto* a, const auto* b) {
        if (!a->completedAt) return false;
        if (!b->completedAt) return true;
        return *a->completedAt > *b->completedAt;
    });
    double sum = 0;
    int count = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(5, completed.size()); ++i) {
        const auto* r = completed[i];
        // A record skipped here is not replaced by a sixth one, so the average may rest on fewer
        // than five files.
        if (!r->startedAt || !r->completedAt) continue;
        const double d = secondsBetween(*r->startedAt, *r->completedAt);
        if (d > 0) {
            sum += d;
            ++count;
        }
    }
    std::optional<double> perFile;
    if (count > 0)
        perFile = sum / count;
    else if (active && active->startedAt && active->progress > 0)
        perFile = std::max(secondsBetween(*active->startedAt, now), 1.0) / std::max(active->progress, 0.01);

    if (perFile && queuedCount > 0) return std::max(activePart + *perFile * queuedCount, 0.0);
    // Reached with nothing queued, or with no time per file; in the second case the estimate
    // covers the active transfer alone.
    if (activeEstimated) return std::max(activePart, 0.0);
    return std::nullopt;
}

RecordSplit pruneRecords(const QList<UploadRecord>& records, const QDateTime& now, int retentionDays) {
    const QDateTime retentionLimit = now.addSecs(-static_cast<qint64>(retentionDays) * 24 * 60 * 60);
    const QDateTime failureLimit = now.addSecs(-static_cast<qint64>(kFailedRetentionSeconds));
    RecordSplit split;
    for (const auto& r : records) {
        const QDateTime date = referenceDate(r);
        // Failed records are measured against the failure limit alone, whatever retentionDays
        // says. With the defaults, a failed record dated six days back goes while a completed one
        // of that date stays; a date exactly on the limit is kept.
        const bool drop = r.state == UploadState::failed ? date < failureLimit : date < retentionLimit;
        (drop ? split.dropped : split.kept).append(r);
    }
    return split;
}

RecordSplit trimRecords(const QList<UploadRecord>& records, int maxItems) {
    RecordSplit split;
    // The cut is by position, so the list should already be sorted newest first: of 83 records
    // with a limit of 80, indexes 80 to 82 are dropped.
    split.kept = records.mid(0, maxItems);
    if (records.size() > maxItems) split.dropped = records.mid(maxItems);
    return split;
}

StartupUploads loadStartupUploads(const std::optional<QByteArray>& stored, const QDateTime& now, int retentionDays,
                                  int maxHistoryItems) {
    StartupUploads result;
    if (!stored) return result;
    auto decoded = decodeUploadHistory(*stored);
    if (!decoded) {
        // Undecodable bytes give an empty history and a request to store, unlike a missing value,
        // which asks for nothing.
        result.shouldPersist = true;
        result.unreadable = true;
        return result;
    }
    QList<UploadRecord> records = std::move(*decoded);
    sortUploadRecords(records);
    // Must come before pruning, since the new failed state brings the shorter limit: an
    // interrupted upload dated six days back is dropped in this same call.
    for (auto& r : records) {
        if (r.state != UploadState::uploading) continue;
        r.state = UploadState::failed;
        r.completedAt = now;
        r.errorMessage = kUploadInterruptedText;
        result.shouldPersist = true;
    }
    RecordSplit pruned = pruneRecords(records, now, retentionDays);
    RecordSplit trimmed = trimRecords(pruned.kept, maxHistoryItems);
    result.dropped = pruned.dropped + trimmed.dropped;
    if (!result.dropped.isEmpty()) result.shouldPersist = true;
    result.records = std::move(trimmed.kept);
    return result;
}

std::optional<QList<UploadRecord>> mergeStartupUploads(const QList<UploadRecord>& current,
                                                       const QList<UploadRecord>& loaded) {
    if (loaded.isEmpty()) return std::nullopt;
    if (current.isEmpty()) return loaded;
    QList<UploadRecord> merged = current;
    QSet<QUuid> ids;
    for (const auto& r : current) ids.insert(r.id);
    for (const auto& r : loaded) {
        // On a shared ID the current record wins, because it may have moved on since the history
        // was stored.
        if (ids.contains(r.id)) continue;
        ids.insert(r.id);
        merged.append(r);
    }
    sortUploadRecords(merged);
    if (merged == current) return std::nullopt;
    return merged;
}

void markUploadCompleted(UploadRecord& record, const QDateTime& at) {
    record.state = UploadState::completed;
    record.progress = 1.0;
    record.completedAt = at;
    record.errorMessage.reset();
}

// Progress and byte counts stay where the transfer stopped; markUploadQueued is what resets them.
void markUploadFailed(UploadRecord& record, const QDateTime& at, const QString& message) {
    record.state = UploadState::failed;
    record.completedAt = at;
    record.errorMessage = message;
}

// The ID and both paths are kept, so a retry sends the same file to the same destination.
void markUploadQueued(UploadRecord& record) {
    record.state = UploadState::queued;
    record.progress = 0;
    record.bytesSent = 0;
    record.totalBytes = 0;
    record.startedAt.reset();
    record.completedAt.reset();
    record.errorMessage.reset();
}

bool requeueUnderNextRemotePath(UploadRecord& record, const std::function<bool(const QString&)>& isValid) {
    const QString next = nextRemotePath(record.remotePath);
    // Checked before anything is written, which is what leaves the record unchanged on false.
    if (!isValid(next)) return false;
    record.remotePath = next;
    markUploadQueued(record);
    return true;
}

}  // namespace tolvek
