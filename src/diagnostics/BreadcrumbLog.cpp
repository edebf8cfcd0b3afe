/*
 * Turns a message and its call site into one text line, echoes the line to syslog or to a sink set
 * by tests, and appends it to a file. Formatting and echo run on the calling thread; looking up
 * the path, truncating and appending run as a task on the log file's queue. The threads share one
 * State, whose mutex guards the time reference and the sink. The test hooks rely on the queue
 * running its tasks in order.
 */
#include "BreadcrumbLog.h"

#include "DiagnosticsTesting.h"
#include "LogText.h"
#include "QueuedLogFile.h"

#include "platform/AppPaths.h"
#include "platform/NumberParse.h"
#include "platform/SerialQueue.h"
#include "platform/Threads.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace tolvek {
namespace {

struct State {
    std::mutex mutex;  // guards reference and systemLogSink
    // The reference instant: set by the first breadcrumb of the process.
    std::optional<std::chrono::steady_clock::time_point> reference;
    std::function<void(const QByteArray&)> systemLogSink;  // tests only
};

// A function-local static is built on first use and its initialization is thread-safe, so
// breadcrumbs may come from several threads or from early static initialization.
State& state() {
    static State instance;
    return instance;
}

// Rotates the two files and starts an empty current file (once per process).
QString resolveLocation() {
    const QString caches = AppPaths::caches();
    // An empty location makes append() drop its lines; the system log still gets them.
    if (caches.isEmpty()) return {};
    AppPaths::ensureFolder(caches);
    const QString current = caches + QStringLiteral("/tolvek-breadcrumbs.log");
    const QString previous = caches + QStringLiteral("/tolvek-breadcrumbs.previous.log");
    ::unlink(QFile::encodeName(previous).constData());
    ::rename(QFile::encodeName(current).constData(), QFile::encodeName(previous).constData());
    // The file has to exist before the first line arrives, because appendToExistingFile() opens it
    // without O_CREAT.
    logtext::createLogFile(current, logtext::ExistingLogFile::empty);
    return current;
}

logtext::QueuedLogFile& logFile() {
    static logtext::QueuedLogFile instance("com.tolvek.breadcrumbs", &resolveLocation);
    return instance;
}

SerialQueue& breadcrumbQueue() { return logFile().queue(); }
QString resolvedPath() { return logFile().path(); }

// Runs on the breadcrumb queue. The size is checked before the line is added, so the file can pass
// the limit by one line: at 1,000,000 bytes the line is still appended, at 1,000,001 the content
// is first replaced by the truncation note. A missing file has size -1, so it is not truncated,
// and the append then fails without creating it.
void append(const QByteArray& line) {
    const QString path = resolvedPath();
    if (path.isEmpty()) return;
    const qint64 size = logtext::fileSize(path);
    if (size > breadcrumbs::kTruncationLimitBytes) {
        logtext::replaceFileAtomically(path, "[log truncated at " + QByteArray::number(size) + " bytes]\n");
    }
    logtext::appendToExistingFile(path, line);
}

void echoToSystemLog(const QByteArray& line) {
    std::function<void(const QByteArray&)> sink;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        // The sink is copied under the lock and called after its release; the mutex is not
        // recursive, so a sink that records a breadcrumb itself would otherwise deadlock.
        sink = s.systemLogSink;
    }
    if (sink) {
        sink("TOLVEK " + line);
    } else {
        // The line goes in as an argument, not as the format, so a "%" in a message is printed as
        // it stands.
        syslog(LOG_NOTICE, "TOLVEK %s", line.constData());
    }
}

}  // namespace

namespace breadcrumbs {

QByteArray formatLine(const QString& message, const char* file, int line, std::chrono::system_clock::time_point when,
                      double elapsedSeconds, bool onMainThread, std::optional<int64_t> footprintBytes) {
    // 12,641,280 bytes give about 12.06 and print as "mem=12MB"; an unknown footprint prints as
    // "mem=-1MB".
    const double mebibytes = footprintBytes ? static_cast<double>(*footprintBytes) / 1024.0 / 1024.0 : -1.0;
    QByteArray out;
    out.append('[');
    out.append(logtext::localTimeOfDayMs(when));
    out.append(" +");
    out.append(QByteArray::fromStdString(formatFixed(elapsedSeconds, 3)));
    out.append(onMainThread ? "s M mem=" : "s B mem=");
    out.append(QByteArray::fromStdString(formatFixed(mebibytes, 0)));
    out.append("MB] ");
    out.append(message.toUtf8());
    out.append(" (");
    out.append(logtext::lastPathComponent(file));
    out.append(':');
    out.append(QByteArray::number(line));
    out.append(")\n");
    return out;
}

std::optional<int64_t> parseResidentBytes(QByteArrayView statusText) {
    // A line "VmRSS:\t   12345 kB".
    const QByteArrayView label("VmRSS:");
    qsizetype at = 0;
    for (;;) {
        at = statusText.indexOf(label, at);
        if (at < 0) return std::nullopt;
        // The label counts only at the start of a line; the same text further along a line, for
        // example in a process name, is passed over.
        if (at == 0 || statusText[at - 1] == '\n') break;
        at += label.size();
    }
    qsizetype p = at + label.size();
    while (p < statusText.size() && (statusText[p] == ' ' || statusText[p] == '\t')) ++p;
    const qsizetype digits = p;
    while (p < statusText.size() && statusText[p] >= '0' && statusText[p] <= '9') ++p;
    const auto kilobytes = parseInt64(std::string_view(statusText.data() + digits, static_cast<size_t>(p - digits)));
    if (!kilobytes) return std::nullopt;
    if (!statusText.sliced(p).startsWith(" kB")) return std::nullopt;
    // Tested before multiplying, since signed overflow is undefined. For the sample line above,
    // 12345 kB becomes 12,641,280 bytes.
    if (*kilobytes > INT64_MAX / 1024) return std::nullopt;
    return *kilobytes * 1024;
}

std::optional<int64_t> physicalFootprintBytes() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[16384];  // the status file is a few kilobytes
    qsizetype used = 0;
    // One read may return only part of the text, so reading goes on until end of file, an error or
    // a full buffer. Whatever arrived is then parsed.
    while (used < static_cast<qsizetype>(sizeof buffer)) {
        const ssize_t n = ::read(fd, buffer + used, sizeof buffer - static_cast<size_t>(used));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += n;
    }
    ::close(fd);
    return parseResidentBytes(QByteArrayView(buffer, used));
}

}  // namespace breadcrumbs

void recordBreadcrumb(const QString& message, const char* file, int line) {
    const auto wall = std::chrono::system_clock::now();
    // Both clocks are read before the lock is taken, so waiting for it does not shift the times.
    // The steady clock gives the elapsed seconds, which adjustments of the wall clock cannot
    // disturb.
    const auto now = std::chrono::steady_clock::now();
    double elapsed = 0.0;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.reference) s.reference = now;
        // A racing first call may have set a slightly later instant.
        elapsed = std::max(0.0, std::chrono::duration<double>(now - *s.reference).count());
    }
    QByteArray text = breadcrumbs::formatLine(message, file, line, wall, elapsed, isMainThread(),
                                              breadcrumbs::physicalFootprintBytes());
    // The echo must come first, because the next statement moves the text into the queued task.
    echoToSystemLog(text);
    breadcrumbQueue().post([text = std::move(text)] { append(text); });
}

namespace testhooks {

void flushBreadcrumbLog() {
    // An empty task posted synchronously returns once the tasks queued before it have run.
    breadcrumbQueue().postSync([] {});
}

void resetBreadcrumbLog() {
    // Flushing first lets pending lines reach the old file before its path is forgotten.
    flushBreadcrumbLog();
    logFile().forgetPath();
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.reference.reset();
}

void setBreadcrumbSystemLogSink(std::function<void(const QByteArray&)> sink) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.systemLogSink = std::move(sink);
}

}  // namespace testhooks
}  // namespace tolvek
