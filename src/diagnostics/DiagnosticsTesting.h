#pragma once
// Test seam of the breadcrumb log and the diagnostics folder: tests point them
// at a folder of their own (through XDG_CACHE_HOME) and need the
// once-per-process state to be set up again.

#include <QByteArray>

#include <functional>

namespace tolvek::testhooks {

// Waits for every queued breadcrumb append.
void flushBreadcrumbLog();

// Waits for queued appends, then forgets the breadcrumb file location and the
// reference instant: the next breadcrumb rotates the files again and shows
// 0.000 seconds, as the first breadcrumb of a new process.
void resetBreadcrumbLog();

// Receives each breadcrumb's system-log text ("TOLVEK " + line) in place of
// syslog; an empty function restores syslog.
void setBreadcrumbSystemLogSink(std::function<void(const QByteArray&)> sink);

// Forgets the resolved diagnostics folder of MetricKitDiagnostics.
void resetDiagnosticsFolder();

}  // namespace tolvek::testhooks
