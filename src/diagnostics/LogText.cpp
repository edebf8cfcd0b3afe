/*
 * Gives the diagnostics logs their timestamps and their basic file operations. The four timestamp
 * functions share one path: split() breaks an instant into calendar fields and milliseconds, in
 * local time or UTC, and print() formats them. The file functions work by path and keep no
 * descriptor open between calls, so an append after a replacement reaches the new file.
 */
#include "LogText.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tolvek::logtext {
namespace {

struct Parts {
    std::tm tm{};
    int milliseconds = 0;
};

Parts split(WallClock::time_point when, bool local) {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds>(when.time_since_epoch()).count();
    time_t seconds = static_cast<time_t>(sinceEpoch / 1000);
    int ms = static_cast<int>(sinceEpoch % 1000);
    // Division truncates toward zero, so an instant before 1970 leaves a negative remainder. For
    // -1 ms the parts are 0 s and -1 ms, corrected here to -1 s and 999 ms.
    if (ms < 0) {
        ms += 1000;
        seconds -= 1;
    }
    Parts parts;
    parts.milliseconds = ms;
    if (local) {
        static std::once_flag zoneRead;
        // localtime_r(), unlike localtime(), is not required to read the zone settings itself.
        std::call_once(zoneRead, [] { tzset(); });
        localtime_r(&seconds, &parts.tm);
    } else {
        gmtime_r(&seconds, &parts.tm);
    }
    return parts;
}

QByteArray print(const char* format, auto... args) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    // snprintf() returns the length the full text would need, which can exceed the buffer, so it
    // is capped at 63 characters. An error gives an empty array.
    return QByteArray(buffer, n > 0 ? std::min<int>(n, sizeof buffer - 1) : 0);
}

}  // namespace

QByteArray localTimestampMs(WallClock::time_point when) {
    const Parts p = split(when, true);
    // tm_year counts from 1900 and tm_mon from 0: March 2024 is held as 124 and 2.
    return print("%04d-%02d-%02d %02d:%02d:%02d.%03d", p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour,
                 p.tm.tm_min, p.tm.tm_sec, p.milliseconds);
}

QByteArray localTimeOfDayMs(WallClock::time_point when) {
    const Parts p = split(when, true);
    return print("%02d:%02d:%02d.%03d", p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, p.milliseconds);
}

QByteArray utcTimestampWithZone(WallClock::time_point when) {
    const Parts p = split(when, false);
    return print("%04d-%02d-%02d %02d:%02d:%02d +0000", p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday,
                 p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
}

// The stamp resolves whole seconds, so two calls within one second give the same text;
// writePayloadFile() adds a number in that case.
QByteArray isoFileStampUtc(WallClock::time_point when) {
    const Parts p = split(when, false);
    return print("%04d-%02d-%02dT%02d-%02d-%02dZ", p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour,
                 p.tm.tm_min, p.tm.tm_sec);
}

QByteArray lastPathComponent(const char* file) {
    if (!file) return QByteArray();
    const char* slash = std::strrchr(file, '/');
    return QByteArray(slash ? slash + 1 : file);
}

bool replaceFileAtomically(const QString& path, QByteArrayView content) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // A short write counts as a failure, so incomplete content does not replace the old file.
    if (file.write(content.data(), content.size()) != content.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool appendToExistingFile(const QString& path, QByteArrayView bytes) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    bool ok = true;
    // write() may take fewer bytes than asked, so the rest is sent in further rounds; an
    // interrupted call is repeated. After a failure, bytes already written stay in the file. Empty
    // input succeeds if the file opens.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        data += n;
        left -= n;
    }
    ::close(fd);  // closing errors are ignored
    return ok;
}

qint64 fileSize(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<qint64>(st.st_size);
}

// Raising the priority again normally needs a privilege, so the calling thread should be one meant
// to stay in the background.
void lowerCurrentThreadToUtilityPriority() {
    // On Linux a thread id names one thread for setpriority().
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, tid, 10);
}

}  // namespace tolvek::logtext
