#pragma once
// The rules of an upload queue as pure functions over its records: the time
// estimate of a transfer that reports its bytes, the age and size limits of
// the history, the reading of a stored history at start-up, and the ends of
// a record's transfer. UploadQueue applies them. Any thread.

#include "model/UploadRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

#include <functional>
#include <optional>

namespace tolvek {

inline constexpr int kMaxHistoryItems = 80;
inline constexpr int kRetentionDays = 7;
inline constexpr double kFailedRetentionSeconds = 432000.0;  // 5 days

// Seconds left for the pending records, or nothing when no estimate can be
// made: the rate of the active transfer plus the average time of the last
// five completed files for each queued one.
std::optional<double> estimatedTimeRemaining(const QList<UploadRecord>& records, const QDateTime& now);

struct RecordSplit {
    QList<UploadRecord> kept;
    QList<UploadRecord> dropped;
};

// Drops failed records older than 5 days and any record older than the
// retention, by capture time (else creation time).
RecordSplit pruneRecords(const QList<UploadRecord>& records, const QDateTime& now, int retentionDays = kRetentionDays);
// Keeps the first maxItems records.
RecordSplit trimRecords(const QList<UploadRecord>& records, int maxItems = kMaxHistoryItems);

inline const QString kUploadInterruptedText = QStringLiteral("Upload interrupted");

struct StartupUploads {
    QList<UploadRecord> records;
    QList<UploadRecord> dropped;  // their staged files are to be removed
    bool shouldPersist = false;
    bool unreadable = false;  // stored bytes that are not a history
};

// Reads the stored history: sorted newest first, records left uploading become
// failed "Upload interrupted" at `now`, then pruned and trimmed.
StartupUploads loadStartupUploads(const std::optional<QByteArray>& stored, const QDateTime& now,
                                  int retentionDays = kRetentionDays, int maxHistoryItems = kMaxHistoryItems);

// The current records followed by the loaded ones not yet among them, sorted;
// nothing when that is the current list unchanged.
std::optional<QList<UploadRecord>> mergeStartupUploads(const QList<UploadRecord>& current,
                                                       const QList<UploadRecord>& loaded);

// The ends of a transfer, the same for every destination (the transports add
// their own side effects: retries, polls, sharing links).
// Completed at `at`: progress full, no error.
void markUploadCompleted(UploadRecord& record, const QDateTime& at);
// Failed at `at` with the text shown in the list.
void markUploadFailed(UploadRecord& record, const QDateTime& at, const QString& message);
// Queued again from the start: no times, counters or error.
void markUploadQueued(UploadRecord& record);
// Queued again under nextRemotePath (".../clip_1.mov", ...) when that name
// passes the destination's own check; false (the record unchanged) otherwise.
bool requeueUnderNextRemotePath(UploadRecord& record, const std::function<bool(const QString&)>& isValid);

}  // namespace tolvek
