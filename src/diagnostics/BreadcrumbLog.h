#pragma once
// The breadcrumb log: a small text log in the Caches folder. Each process that
// writes a breadcrumb starts "tolvek-breadcrumbs.log" afresh at its first
// breadcrumb and keeps the previous process's file as
// "tolvek-breadcrumbs.previous.log". Every line is also sent to the system
// log (syslog) as "TOLVEK <line>".
//
// recordBreadcrumb() formats the line on the calling thread (time of day,
// seconds since the process's first breadcrumb, thread mark, resident memory,
// source file and line), echoes it to the system log and queues the append
// on the one breadcrumb queue. It never blocks on the file and never fails.
// Any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tolvek {

void recordBreadcrumb(const QString& message, const char* file, int line);

namespace breadcrumbs {

// A file larger than this when a line is to be appended is replaced by the
// single line "[log truncated at N bytes]\n" first.
inline constexpr qint64 kTruncationLimitBytes = 1'000'000;

// "[HH:mm:ss.SSS +E.EEEs M mem=NMB] message (File.cpp:12)\n". The memory is
// the footprint in MiB rounded to a whole number, -1 when unknown.
QByteArray formatLine(const QString& message, const char* file, int line, std::chrono::system_clock::time_point when,
                      double elapsedSeconds, bool onMainThread, std::optional<int64_t> footprintBytes);

// The resident set size ("VmRSS") of a /proc/<pid>/status text, in bytes.
std::optional<int64_t> parseResidentBytes(QByteArrayView statusText);

// The process's physical memory footprint: its resident set size.
std::optional<int64_t> physicalFootprintBytes();

}  // namespace breadcrumbs
}  // namespace tolvek

// Records a breadcrumb with the call site's file and line.
#define TOLVEK_BREADCRUMB(message) ::tolvek::recordBreadcrumb((message), __FILE__, __LINE__)
