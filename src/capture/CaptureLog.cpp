/*
 * Sends each line to the installed sink, or to standard output without one, under one mutex.
 */
#include "CaptureLog.h"

#include "platform/StandardOutput.h"

#include <mutex>

namespace tolvek::capture {
namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> current;
    return current;
}

}  // namespace

void printCaptureLine(const QString& line) {
    // The lock is held during the call, so a sink must not print a capture line or create or
    // destroy a guard itself.
    std::lock_guard lock(sinkMutex());
    if (sink())
        sink()(line);
    else
        printLineToStandardOutput(line);
}

ScopedCaptureLineSink::ScopedCaptureLineSink(std::function<void(const QString&)> newSink) {
    std::lock_guard lock(sinkMutex());
    // Nested guards must end in reverse order, as each restores the sink it replaced.
    previous_ = std::exchange(sink(), std::move(newSink));
}

ScopedCaptureLineSink::~ScopedCaptureLineSink() {
    std::lock_guard lock(sinkMutex());
    sink() = std::move(previous_);
}

}  // namespace tolvek::capture
