/*
 * Builds a reader that fetches the settings afresh on every call, so a change shows at the next
 * read without rebuilding the reader.
 */
#include "timecode/TimecodeReceiverSettings.h"

#include "model/OSCSettings.h"

#include <QPointer>

namespace tolvek {

TimecodeReceiverSettingsReader timecodeReceiverSettingsReader(OSCSettings* settings) {
    return [weak = QPointer<OSCSettings>(settings)]() -> std::optional<TimecodeReceiverSettingsValues> {
        if (!weak) return std::nullopt;
        return TimecodeReceiverSettingsValues{weak->timecodeInputSource(), weak->artNetTimecodePort(),
                                              weak->timecodeRxID(), weak->etcResponseGatewayType()};
    };
}

}  // namespace tolvek
