/*
 * Writes each line to standard output and then to the optional sink under one mutex, so lines from
 * several threads come out whole and reach the sink in the order they were written.
 */
#include "rtsp/RTSPLog.h"

#include <cstdio>
#include <mutex>

namespace tolvek::rtsp {
namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> function;
    return function;
}

}  // namespace

void printLine(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::lock_guard lock(sinkMutex());
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
    // The mutex is still held here and is not recursive, so a sink must not call printLine or
    // setLineSinkForTesting.
    if (sink()) sink()(line);
}

void setLineSinkForTesting(std::function<void(const QString&)> function) {
    std::lock_guard lock(sinkMutex());
    sink() = std::move(function);
}

}  // namespace tolvek::rtsp
