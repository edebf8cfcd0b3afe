#pragma once
// One diagnostics log file appended to on a serial queue of its own, whose
// thread runs at utility priority. The file's path is resolved at first use by
// the given function (under a lock, on whichever thread asks first) and kept
// for the process; a test may forget it so that it is resolved again.
//
// Any thread. The queue ends, running the appends already queued, before the
// path goes away.

#include "platform/SerialQueue.h"

#include <QString>

#include <functional>
#include <mutex>
#include <string>

namespace tolvek::logtext {

class QueuedLogFile {
public:
    // `resolve` returns the file's path, or an empty text when the log has no
    // location (every line is then dropped).
    QueuedLogFile(std::string queueLabel, std::function<QString()> resolve);

    QString path();
    void forgetPath();
    SerialQueue& queue() { return queue_; }

private:
    std::mutex mutex_;
    bool resolved_ = false;
    QString path_;
    std::function<QString()> resolve_;
    SerialQueue queue_;  // last: destroyed first
};

// How createLogFile treats a file that exists already.
enum class ExistingLogFile { keep, empty };

// Creates the file (owner read/write only) when it is missing; `empty` also
// empties an existing one. Failures are ignored: appends then drop their lines.
void createLogFile(const QString& path, ExistingLogFile existing);

}  // namespace tolvek::logtext
