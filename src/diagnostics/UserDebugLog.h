#pragma once
// The user debug log: one application-wide text file ("tolvek-userdebug.log" in
// the Documents folder) that the components talking to the show network write
// to, so a user can send it to the maker.
//
// userDebugLog() formats the line on the calling thread (timestamp, thread
// mark, source file and line) and queues the append on the one serial log
// queue; it never blocks on the file and never fails. Any thread.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tolvek {

void userDebugLog(const QString& message, const char* file, int line);

// The size of the log file in bytes as the file system reports it (read
// directly, not through the queue); 0 when there is no file.
int64_t userDebugLogFileSize();

// Returns once every line queued before the call has been written.
void flushUserDebugLog();

// Empties the log file in one atomic replacement (runs on the log queue and
// returns when done). Does nothing without a file location.
void clearUserDebugLog();

// The whole log as it stands once every line queued before the call has been
// written (read on the log queue, so no line is cut); none when the log has
// no location or the file cannot be read.
std::optional<QByteArray> snapshotUserDebugLog();

// Removes `sent` from the start of the log, keeping every line written after
// it (runs on the log queue and returns when done). Only when the file still
// starts with exactly those bytes: a log rotated or emptied meanwhile is left
// as it is and the result is false. An empty `sent` changes nothing (true).
bool removeSentUserDebugLogPrefix(const QByteArray& sent);

// The log file's path; empty when the Documents folder cannot be determined.
QString userDebugLogFilePath();

}  // namespace tolvek

// Logs with the call site's file and line.
#define TOLVEK_USER_DEBUG_LOG(message) ::tolvek::userDebugLog((message), __FILE__, __LINE__)
