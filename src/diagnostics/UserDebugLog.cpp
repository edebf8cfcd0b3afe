#include "UserDebugLog.h"

#include "LogText.h"
#include "QueuedLogFile.h"
#include "UserDebugLogFormat.h"
#include "UserDebugLogTesting.h"

#include "platform/AppPaths.h"
#include "platform/Threads.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvek {
namespace {

// The file in the Documents folder, created empty when there is none (an
// existing one is kept).
QString resolveLocation() {
    const QString documents = AppPaths::documents();
    if (documents.isEmpty()) return {};
    AppPaths::ensureFolder(documents);  // a fresh XDG home may lack it
    const QString path = documents + QStringLiteral("/tolvek-userdebug.log");
    logtext::createLogFile(path, logtext::ExistingLogFile::keep);
    return path;
}

logtext::QueuedLogFile& logFile() {
    static logtext::QueuedLogFile instance("com.tolvek.userdebug.log", &resolveLocation);
    return instance;
}

SerialQueue& logQueue() { return logFile().queue(); }
QString resolvedPath() { return logFile().path(); }

// Reads the last `count` bytes of the file; false when it cannot be read.
bool readTail(const QString& path, qint64 count, QByteArray& tail, bool& cut) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    const qint64 size = st.st_size;
    const qint64 start = std::max<qint64>(0, size - count);
    cut = start > 0;
    tail.resize(size - start);
    qint64 done = 0;
    while (done < tail.size()) {
        const ssize_t n = ::pread(fd, tail.data() + done, static_cast<size_t>(tail.size() - done), start + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
    tail.truncate(done);
    return done == size - start;
}

// Cuts the file back to its last bytes behind a marker line. The cut moves
// forward to the next UTF-8 character boundary, so the kept text stays valid
// UTF-8 (the marker states the bytes really kept).
void rotate(const QString& path) {
    QByteArray tail;
    bool cut = false;
    if (!readTail(path, userdebuglog::kKeptTailBytes, tail, cut)) {
        logtext::replaceFileAtomically(path, QByteArrayView());
        return;
    }
    if (cut) tail.remove(0, userdebuglog::partialCharacterBytes(tail));
    QByteArray content = userdebuglog::rotationMarker(logtext::WallClock::now(), tail.size());
    content.append(tail);
    logtext::replaceFileAtomically(path, content);
}

void append(const QByteArray& line) {
    const QString path = resolvedPath();
    if (path.isEmpty()) return;
    const qint64 size = std::max<qint64>(0, logtext::fileSize(path));
    if (size + line.size() > userdebuglog::kRotationLimitBytes) rotate(path);
    logtext::appendToExistingFile(path, line);  // a missing file drops the line
}

// The text of the lines queued and not yet written, and the lines dropped
// since the last notice of them.
std::atomic<int64_t> pendingBytes{0};
std::atomic<uint64_t> droppedLines{0};

// Writes how many lines were dropped. Queued by the first drop after a notice,
// behind the lines that filled the queue, so it counts every drop up to the
// moment it runs.
void appendDroppedNotice() {
    const uint64_t count = droppedLines.exchange(0);
    if (count == 0) return;
    append(userdebuglog::formatLine(userdebuglog::droppedLinesMessage(count), __FILE__, __LINE__,
                                    logtext::WallClock::now(), false));
}

}  // namespace

void userDebugLog(const QString& message, const char* file, int line) {
    QByteArray text = userdebuglog::formatLine(message, file, line, logtext::WallClock::now(), isMainThread());
    const int64_t size = text.size();
    // A line longer than the bound still goes when nothing else waits.
    const int64_t before = pendingBytes.fetch_add(size);
    if (before > 0 && before + size > userdebuglog::kPendingLimitBytes) {
        pendingBytes.fetch_sub(size);
        if (droppedLines.fetch_add(1) == 0) logQueue().post(&appendDroppedNotice);
        return;
    }
    logQueue().post([text = std::move(text)] {
        append(text);
        pendingBytes.fetch_sub(text.size());
    });
}

int64_t userDebugLogFileSize() {
    const QString path = resolvedPath();
    if (path.isEmpty()) return 0;
    return std::max<qint64>(0, logtext::fileSize(path));
}

void flushUserDebugLog() {
    logQueue().postSync([] {});
}

void clearUserDebugLog() {
    logQueue().postSync([] {
        const QString path = resolvedPath();
        if (!path.isEmpty()) logtext::replaceFileAtomically(path, QByteArrayView());
    });
}

std::optional<QByteArray> snapshotUserDebugLog() {
    std::optional<QByteArray> content;
    logQueue().postSync([&content] {
        const QString path = resolvedPath();
        if (path.isEmpty()) return;
        QByteArray bytes;
        bool cut = false;
        if (readTail(path, userdebuglog::kRotationLimitBytes + userdebuglog::kPendingLimitBytes, bytes, cut) && !cut)
            content = std::move(bytes);
    });
    return content;
}

bool removeSentUserDebugLogPrefix(const QByteArray& sent) {
    if (sent.isEmpty()) return true;
    bool removed = false;
    logQueue().postSync([&sent, &removed] {
        const QString path = resolvedPath();
        if (path.isEmpty()) return;
        QByteArray current;
        bool cut = false;
        if (!readTail(path, userdebuglog::kRotationLimitBytes + userdebuglog::kPendingLimitBytes, current, cut) || cut)
            return;
        if (!current.startsWith(sent)) return;  // rotated or emptied meanwhile: keep it all
        removed = logtext::replaceFileAtomically(path, QByteArrayView(current).sliced(sent.size()));
    });
    return removed;
}

QString userDebugLogFilePath() { return resolvedPath(); }

namespace testhooks {

void resetUserDebugLogLocation() {
    flushUserDebugLog();
    logFile().forgetPath();
}

std::function<void()> holdUserDebugLogQueue() {
    auto release = std::make_shared<std::promise<void>>();
    logQueue().post([held = release->get_future().share()] { held.wait(); });
    return [release] { release->set_value(); };
}

}  // namespace testhooks
}  // namespace tolvek
