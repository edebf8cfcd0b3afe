/*
 * Gathers the state of the live objects into one value and turns that into compact JSON.
 * makeStatusPayload copies what it needs from each source that is present and leaves the defaults
 * of WebStatusPayload for the others, so encoded() works on the copy and no longer touches the
 * sources. Marker colours travel as names, and the palette sent along in the same document maps
 * each name to its background and text colour.
 */
#include "remote/WebStatusPayload.h"

#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/TapLabelSettings.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace tolvek::remote {

namespace {

// Expects a component from 0 to 1; 0.5 gives 127.5 and so 128.
int rounded255(double component) { return static_cast<int>(std::round(component * 255.0)); }

}  // namespace

QString hexString(const QColor& color) {
    // Converted first because a colour may be held in another model such as HSV. An invalid colour
    // stays invalid here and gets the mid grey.
    const QColor rgb = color.toRgb();
    if (!rgb.isValid()) return QStringLiteral("#808080");
    return QStringLiteral("#%1%2%3")
        .arg(rounded255(rgb.redF()), 2, 16, QLatin1Char('0'))
        .arg(rounded255(rgb.greenF()), 2, 16, QLatin1Char('0'))
        .arg(rounded255(rgb.blueF()), 2, 16, QLatin1Char('0'))
        .toUpper();
}

const QMap<QString, WebStatusPayload::Swatch>& WebStatusPayload::palette() {
    static const QMap<QString, Swatch> table = [] {
        QMap<QString, Swatch> map;
        const QString light = hexString(QColor(240, 240, 240));
        const QString dark = hexString(QColor(30, 30, 30));
        // The cast relies on MarkerColor::Value running from 0 to 9 without gaps; a colour added
        // after that needs a higher limit here, or its name will have no swatch.
        for (int i = 0; i < 10; ++i) {
            const MarkerColor colour(static_cast<MarkerColor::Value>(i));
            const bool darkText = colour == MarkerColor::amber || colour == MarkerColor::orange;
            map.insert(colour.rawValue(), Swatch{hexString(colour.color()), darkText ? dark : light});
        }
        return map;
    }();
    return table;
}

WebStatusPayload::BatteryInfo batteryInfo(const BatteryReading& reading) {
    WebStatusPayload::BatteryInfo info;
    // NaN fails the first comparison. The second test keeps infinity away from the cast to int,
    // which would be undefined. A level of 0.875 gives 87.5 and so 88.
    if (reading.level >= 0 && std::isfinite(reading.level)) {
        info.level = std::clamp(static_cast<int>(std::round(reading.level * 100.0)), 0, 100);
    }
    info.charging = reading.state == BatteryReading::State::charging || reading.state == BatteryReading::State::full;
    info.lowPower = reading.lowPowerMode;
    return info;
}

WebStatusPayload makeStatusPayload(const OSCSettings* settings, const OSCStatus* status,
                                   const ShowSettings* showSettings, RemoteCameraViewModel* cameraViewModel,
                                   const TapLabelSettings* tapLabels, bool qlabConnected,
                                   const RemoteBatteryMonitor* battery) {
    WebStatusPayload p;
    if (tapLabels) {
        // The colour is the marker colour's rawValue, the same string that keys the palette.
        p.taps = {{"a", tapLabels->labelA(), tapLabels->colorA().rawValue()},
                  {"b", tapLabels->labelB(), tapLabels->colorB().rawValue()},
                  {"c", tapLabels->labelC(), tapLabels->colorC().rawValue()},
                  {"d", tapLabels->labelD(), tapLabels->colorD().rawValue()}};
        p.tapsEnabled = tapLabels->isEnabled();
    } else {
        p.taps = {
            {"a", "Timing", "magenta"}, {"b", "Mark", "amber"}, {"c", "Levels", "cyan"}, {"d", "Cue Point", "violet"}};
        p.tapsEnabled = true;
    }
    p.status = TolvekStatusResponse::make(settings, status, showSettings, cameraViewModel, qlabConnected);
    if (battery) p.battery = batteryInfo(battery->reading());
    // Without a status object the stopwatch reads as stopped and the controls as unlocked.
    if (status) {
        p.stopwatch.running = status->stopwatchRunning();
        p.stopwatch.paused = status->stopwatchPaused();
        p.locked = status->isLocalControlLocked();
    }
    if (settings) {
        p.controlEnabled = settings->oscControlEnabled();
        p.uploadsAvailable = settings->isStorageProviderAvailable();
    }
    return p;
}

std::optional<QByteArray> WebStatusPayload::encoded() const {
    // Without the snapshot there is no document at all, rather than one that lacks its "status"
    // key.
    const auto statusObject = status.toJson();
    if (!statusObject) return std::nullopt;
    QJsonArray tapArray;
    for (const TapButton& tap : taps) {
        tapArray.append(QJsonObject{{"id", tap.id}, {"label", tap.label}, {"colour", tap.colour}});
    }
    QJsonObject paletteObject;
    for (auto it = palette().cbegin(); it != palette().cend(); ++it) {
        paletteObject.insert(it.key(), QJsonObject{{"bg", it->bg}, {"fg", it->fg}});
    }
    QJsonObject batteryObject{{"charging", battery.charging}, {"lowPower", battery.lowPower}};
    // An unknown level leaves the key out, so a reader can tell it from an empty battery at 0.
    if (battery.level) batteryObject.insert(QStringLiteral("level"), *battery.level);
    // QJsonObject keeps its keys sorted, so equal states encode to equal bytes whatever the order
    // here, and two payloads can be compared as bytes.
    const QJsonObject object{
        {"status", *statusObject},
        {"taps", tapArray},
        {"tapsEnabled", tapsEnabled},
        {"palette", paletteObject},
        {"battery", batteryObject},
        {"stopwatch", QJsonObject{{"running", stopwatch.running}, {"paused", stopwatch.paused}}},
        {"controlEnabled", controlEnabled},
        {"uploadsAvailable", uploadsAvailable},
        {"locked", locked},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace tolvek::remote
