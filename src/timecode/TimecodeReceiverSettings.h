#pragma once
// The settings the timecode receivers read (the timecode source in use, the
// Art-Net port and the ETC Response gateway's RX ID and type of OSCSettings),
// behind a reader so the receivers hold the settings object weakly and tests
// need no defaults store.

#include "model/SourceSettingTypes.h"
#include "model/TimecodeInputSource.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace tolvek {

class OSCSettings;

struct TimecodeReceiverSettingsValues {
    TimecodeInputSource timecodeInputSource = TimecodeInputSource::off;
    uint16_t artNetTimecodePort = 6454;
    int timecodeRxID = 1;
    ETCResponseGatewayType etcResponseGatewayType = ETCResponseGatewayType::smpte;

    friend bool operator==(const TimecodeReceiverSettingsValues&, const TimecodeReceiverSettingsValues&) = default;
};

// Returns the current values, or nothing once the settings object is gone.
// Called on the main thread only.
using TimecodeReceiverSettingsReader = std::function<std::optional<TimecodeReceiverSettingsValues>()>;

// The reader over an OSCSettings object, held weakly: nothing once it is gone.
TimecodeReceiverSettingsReader timecodeReceiverSettingsReader(OSCSettings* settings);

}  // namespace tolvek
