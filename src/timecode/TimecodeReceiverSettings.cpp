#include "timecode/TimecodeReceiverSettings.h"

#include <utility>

namespace tolvek {

// OSCSettingsTimecodeFields.cpp: the source as its raw value and the Art-Net
// port, nothing once the settings object is gone.
std::function<std::optional<std::pair<int, uint16_t>>()> timecodeFieldsReaderOfOSCSettings(OSCSettings* settings);

TimecodeReceiverSettingsReader timecodeReceiverSettingsReader(OSCSettings* settings) {
    return [fields = timecodeFieldsReaderOfOSCSettings(settings)]() -> std::optional<TimecodeReceiverSettingsValues> {
        const auto values = fields();
        if (!values) return std::nullopt;
        return TimecodeReceiverSettingsValues{static_cast<TimecodeInputSource>(values->first), values->second};
    };
}

}  // namespace tolvek
