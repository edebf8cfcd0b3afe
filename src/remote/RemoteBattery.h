#pragma once
// The device's battery as the web remote reports it, behind an interface the
// app shell implements over the platform's battery reading; tests use a fake.
// Without a battery monitor the web payload reports no level.
//
// The web remote switches monitoring on while it runs and restores the
// earlier switch when it stops.
//
// Thread: main thread only.

#include <optional>

namespace tolvek::remote {

struct BatteryReading {
    enum class State { unknown, unplugged, charging, full };

    // A fraction 0 to 1; negative when no level is available.
    double level = -1.0;
    State state = State::unknown;
    bool lowPowerMode = false;
};

class RemoteBatteryMonitor {
public:
    virtual ~RemoteBatteryMonitor() = default;

    virtual bool isMonitoringEnabled() const = 0;
    virtual void setMonitoringEnabled(bool enabled) = 0;
    // Only meaningful while monitoring is on.
    virtual BatteryReading reading() const = 0;
};

}  // namespace tolvek::remote
