#pragma once
// Remote destination paths of the upload managers and the newest-first order
// of their records. Pure functions; any thread.

#include "model/UploadRecord.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek {

// Trims blanks; empty stays empty; otherwise a leading "/" is added when
// missing and one trailing "/" is dropped from a text of 2 characters or more.
QString normalizedRemotePath(const QString& path);

// After trimming: starts with "/", at least 2 characters, does not end with
// "/", and its last component is not empty.
bool isValidRemotePath(const QString& path);

// The base, "/" and the component stripped of leading and trailing "/"; the
// base unchanged when nothing is left of the component; "/x" for the base "/".
QString appendingRemotePathComponent(const QString& base, const QString& component);

// The destination tried after a name conflict: a trailing "_<n>" before the
// extension counts up by one, anything else (also digits beyond 64 bits) gets
// "_1": /a/clip_09.mov -> /a/clip_10.mov, /a/notes -> /a/notes_1.
QString nextRemotePath(const QString& path);

// The size of a regular file, or nothing.
std::optional<int64_t> fileSize(const QString& path);

// Newest first: a sorts before b when its reference date (capturedAt, else
// createdAt) is later. Use with a stable sort.
bool uploadRecordSortsBefore(const UploadRecord& a, const UploadRecord& b);
void sortUploadRecords(QList<UploadRecord>& records);

// capturedAt, else createdAt.
QDateTime referenceDate(const UploadRecord& record);

}  // namespace tolvek
