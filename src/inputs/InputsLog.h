#pragma once
// The system log of the network video inputs: one syslog line per message,
// its category ("NDI", "OMT", "OMTShim", "OMTDiscovery") in the line. Tests
// install a sink that receives the lines in place of syslog.

#include <functional>
#include <string>
#include <string_view>

namespace tolvek::inputs {

enum class LogLevel { info, error };

void writeInputsLog(LogLevel level, std::string_view category, std::string_view text);

namespace testhooks {
// Receives every line as "<category>: <text>"; an empty function restores syslog.
void setInputsLogSink(std::function<void(LogLevel, const std::string&)> sink);
}  // namespace testhooks

}  // namespace tolvek::inputs
