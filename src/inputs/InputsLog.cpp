/*
 * Builds one "category: text" line per message and hands it to the installed sink, or to syslog
 * when there is none.
 */
#include "inputs/InputsLog.h"

#include <mutex>
#include <syslog.h>

namespace tolvek::inputs {
namespace {
std::mutex sinkLock;
std::function<void(LogLevel, const std::string&)>& sink() {
    static std::function<void(LogLevel, const std::string&)> installed;
    return installed;
}
}  // namespace

void writeInputsLog(LogLevel level, std::string_view category, std::string_view text) {
    std::string line;
    line.reserve(category.size() + text.size() + 2);
    line.append(category).append(": ").append(text);
    {
        // The sink runs under the lock, so it cannot be replaced during a call. It must not log or
        // install a sink itself, as that would lock the same mutex twice.
        std::lock_guard lock(sinkLock);
        if (sink()) {
            sink()(level, line);
            return;
        }
    }
    syslog(level == LogLevel::error ? LOG_ERR : LOG_INFO, "TOLVEK %s", line.c_str());
}

namespace testhooks {
void setInputsLogSink(std::function<void(LogLevel, const std::string&)> newSink) {
    std::lock_guard lock(sinkLock);
    sink() = std::move(newSink);
}
}  // namespace testhooks

}  // namespace tolvek::inputs
