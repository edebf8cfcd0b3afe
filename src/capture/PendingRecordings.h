#pragma once
// The persisted list of the movie files of the recording in progress, so that
// a recording cut off by a crash or a kill is found at the next start (see
// OrphanedRecordingRecovery.h). Stored in the user defaults store under
// "catalystPendingRecordingPaths" as an array of absolute paths; the key is
// absent when the list is empty (an empty array is never stored).
//
// Each operation is one read and one write of the store; any thread (the
// recording start and the finalization on the engine's queues, the recovery
// pass on its own).

#include "platform/DefaultsStore.h"

#include <QList>
#include <QStringList>
#include <QUrl>

namespace tolvek::capture {

inline constexpr char kPendingRecordingPathsKey[] = "catalystPendingRecordingPaths";

// The URLs' local file paths without empty paths and duplicates, sorted.
QStringList pendingRecordingPaths(const QList<QUrl>& urls);
// Replaces the stored list with these files (removes the key when none).
void setPendingRecordings(const QList<QUrl>& urls, DefaultsStore& defaults);
// Removes these files from the stored list, keeping the others in order;
// removes the key when none is left. No change for an empty list.
void removePendingRecordings(const QList<QUrl>& urls, DefaultsStore& defaults);
// The stored list as file URLs, in stored order (a missing key or a value of
// another kind reads as empty).
QList<QUrl> pendingRecordingURLs(const DefaultsStore& defaults);

}  // namespace tolvek::capture
