#pragma once
// WebStatusPayload: the one JSON document the web remote pushes to its pages:
// the status snapshot, the four tap buttons, the fixed colour palette, the
// battery, the stopwatch state and the control flags.
//
// makeStatusPayload runs on the main thread, where its sources live; the
// palette is a constant table readable from any thread.

#include "remote/RemoteBattery.h"
#include "remote/TolvekStatusResponse.h"

#include <QByteArray>
#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tolvek {
class OSCSettings;
class OSCStatus;
class ShowSettings;
class TapLabelSettings;
}  // namespace tolvek

namespace tolvek::remote {

struct WebStatusPayload {
    struct TapButton {
        QString id;
        QString label;
        QString colour;
        friend bool operator==(const TapButton&, const TapButton&) = default;
    };
    struct Swatch {
        QString bg;
        QString fg;
        friend bool operator==(const Swatch&, const Swatch&) = default;
    };
    struct BatteryInfo {
        std::optional<int> level;
        bool charging = false;
        bool lowPower = false;
        friend bool operator==(const BatteryInfo&, const BatteryInfo&) = default;
    };
    struct StopwatchState {
        bool running = false;
        bool paused = false;
        friend bool operator==(const StopwatchState&, const StopwatchState&) = default;
    };

    TolvekStatusResponse status;
    QList<TapButton> taps;
    bool tapsEnabled = true;
    BatteryInfo battery;
    StopwatchState stopwatch;
    bool controlEnabled = false;
    bool uploadsAvailable = false;
    bool locked = false;

    // The constant palette: the ten full marker-colour names to their swatches.
    static const QMap<QString, Swatch>& palette();

    // The compact JSON text; nothing when the snapshot cannot be encoded.
    std::optional<QByteArray> encoded() const;
};

// The battery part of the payload from one reading: no level for a negative
// reading, else the whole percent (halves away from zero) limited to 0..100;
// charging while charging or full.
WebStatusPayload::BatteryInfo batteryInfo(const BatteryReading& reading);

// The payload from the live objects, each of which may be null. `qlabConnected`
// is the QLab link's state for the snapshot. Without a battery monitor no
// level is reported. Never fails.
WebStatusPayload makeStatusPayload(const OSCSettings* settings, const OSCStatus* status,
                                   const ShowSettings* showSettings, RemoteCameraViewModel* cameraViewModel,
                                   const TapLabelSettings* tapLabels, bool qlabConnected,
                                   const RemoteBatteryMonitor* battery);

// "#" and six upper-case hex digits of the colour's sRGB red, green and blue.
QString hexString(const QColor& color);

}  // namespace tolvek::remote
