#include "UserDebugLog.h"

#include "LogText.h"
#include "UserDebugLogFormat.h"
#include "UserDebugLogTesting.h"

#include "platform/AppPaths.h"
#include "platform/SerialQueue.h"
#include "platform/Threads.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvek {
namespace {

// The file location, resolved once per process (a test may reset it).
struct Location {
    std::mutex mutex;
    bool resolved = false;
    QString path;  // empty: no Documents folder, every line is dropped
};

Location& location() {
    static Location instance;
    return instance;
}

SerialQueue& logQueue() {
    location();  // constructed first, so it outlives the queue's last tasks at exit
    static SerialQueue& queue = [] () -> SerialQueue& {
        static SerialQueue instance("com.tolvek.userdebug.log");
        instance.post(&logtext::lowerCurrentThreadToUtilityPriority);
        return instance;
    }();
    return queue;
}

QString resolvedPath() {
    Location& loc = location();
    std::lock_guard lock(loc.mutex);
    if (!loc.resolved) {
        loc.resolved = true;
        const QString documents = AppPaths::documents();
        if (!documents.isEmpty()) {
            AppPaths::ensureFolder(documents);  // a fresh XDG home may lack it
            loc.path = documents + QStringLiteral("/tolvek-userdebug.log");
            // Creates an empty file when there is none; an existing one is kept.
            const int fd = ::open(QFile::encodeName(loc.path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
        }
    }
    return loc.path;
}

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

}  // namespace

void userDebugLog(const QString& message, const char* file, int line) {
    QByteArray text = userdebuglog::formatLine(message, file, line, logtext::WallClock::now(), isMainThread());
    logQueue().post([text = std::move(text)] { append(text); });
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

QString userDebugLogFilePath() { return resolvedPath(); }

namespace testhooks {

void resetUserDebugLogLocation() {
    flushUserDebugLog();
    Location& loc = location();
    std::lock_guard lock(loc.mutex);
    loc.resolved = false;
    loc.path.clear();
}

}  // namespace testhooks
}  // namespace tolvek
