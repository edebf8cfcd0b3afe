/*
 * Resolves a log's path on first demand, caches it under a mutex, and prepares the thread and file
 * that queued appends use.
 */
#include "QueuedLogFile.h"

#include "LogText.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace tolvek::logtext {

QueuedLogFile::QueuedLogFile(std::string queueLabel, std::function<QString()> resolve)
    : resolve_(std::move(resolve)), queue_(std::move(queueLabel)) {
    queue_.post(&lowerCurrentThreadToUtilityPriority);
}

QString QueuedLogFile::path() {
    std::lock_guard lock(mutex_);
    // A separate flag, not an empty path, marks the lookup as done, so an empty result is kept too
    // and not looked up again for each line.
    if (!resolved_) {
        resolved_ = true;
        path_ = resolve_();
    }
    return path_;
}

void QueuedLogFile::forgetPath() {
    std::lock_guard lock(mutex_);
    resolved_ = false;
    path_.clear();
}

void createLogFile(const QString& path, ExistingLogFile existing) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (existing == ExistingLogFile::empty ? O_TRUNC : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace tolvek::logtext
