#pragma once
// Text pieces shared by the diagnostics logs: timestamps, file names, atomic
// file replacement. Timestamps are formatted without a locale (ASCII digits).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>

namespace tolvek::logtext {

using WallClock = std::chrono::system_clock;

// "yyyy-MM-dd HH:mm:ss.SSS" in local time; milliseconds truncated. The time
// zone is read once per process, at the first call.
QByteArray localTimestampMs(WallClock::time_point when);

// "HH:mm:ss.SSS" in local time.
QByteArray localTimeOfDayMs(WallClock::time_point when);

// "yyyy-MM-dd HH:mm:ss +0000" in UTC.
QByteArray utcTimestampWithZone(WallClock::time_point when);

// "yyyy-MM-ddTHH-mm-ssZ": the ISO 8601 UTC form with every ":" made "-".
QByteArray isoFileStampUtc(WallClock::time_point when);

// The text after the last "/" of a source file argument; empty for a null or
// empty argument.
QByteArray lastPathComponent(const char* file);

// Replaces the file's content in one atomic step (temporary file + rename in
// the same folder). False on any failure; the old file is then unchanged.
bool replaceFileAtomically(const QString& path, QByteArrayView content);

// Appends to an existing file (open without create, append, close). False
// when the file cannot be opened or the write fails.
bool appendToExistingFile(const QString& path, QByteArrayView bytes);

// The file's size, or -1 when it cannot be read.
qint64 fileSize(const QString& path);

// Lowers the calling thread's scheduling priority to that of background
// utility work (nice 10); failures are ignored.
void lowerCurrentThreadToUtilityPriority();

}  // namespace tolvek::logtext
