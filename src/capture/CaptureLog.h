#pragma once
// The capture library's lines on standard output ("[CaptureCoordinator]...",
// "Timeline metadata: ...", "[OrphanedRecordingRecovery] ..."): one line per
// event, flushed, without rate limit. Tests may route the lines to a
// function of their own to check them.
//
// Any thread; lines from several threads never interleave within a line.

#include <QString>

#include <functional>

namespace tolvek::capture {

void printCaptureLine(const QString& line);

// Replaces standard output as the destination of printCaptureLine while the
// returned guard lives (tests only). The sink is called under a lock.
class ScopedCaptureLineSink {
public:
    explicit ScopedCaptureLineSink(std::function<void(const QString&)> sink);
    ~ScopedCaptureLineSink();
    ScopedCaptureLineSink(const ScopedCaptureLineSink&) = delete;
    ScopedCaptureLineSink& operator=(const ScopedCaptureLineSink&) = delete;

private:
    std::function<void(const QString&)> previous_;
};

}  // namespace tolvek::capture
