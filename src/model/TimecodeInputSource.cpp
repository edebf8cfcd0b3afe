/*
 * Checks a stored integer before it becomes a timecode source and lists the sources offered for
 * choice.
 */
#include "TimecodeInputSource.h"

namespace tolvek {

std::optional<TimecodeInputSource> timecodeInputSourceFromRawValue(int64_t rawValue) {
    // The range is checked at 64 bits before the cast; narrowing first would turn 256 into off.
    if (rawValue < 0 || rawValue > 4) return std::nullopt;
    return static_cast<TimecodeInputSource>(rawValue);
}

const QList<TimecodeInputSource>& selectableTimecodeInputSources() {
    static const QList<TimecodeInputSource> sources{TimecodeInputSource::off, TimecodeInputSource::coreMIDI,
                                                    TimecodeInputSource::artNet, TimecodeInputSource::etcResponseGW};
    return sources;
}

}  // namespace tolvek
