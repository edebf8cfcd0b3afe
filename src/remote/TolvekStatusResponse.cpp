/*
 * Builds a status snapshot in two stages: make() copies values out of whichever sources exist into
 * a plain structure, then toJson() and encoded() turn that structure into compact JSON. A null
 * source leaves its fields at their defaults, so a response can be made at any time. Values that
 * don't apply are mostly left out of the JSON, and a number JSON can't carry makes the whole
 * encoding fail.
 */
#include "remote/TolvekStatusResponse.h"

#include "model/OSCSettings.h"
#include "platform/NumberParse.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "overlay/OverlayTextFormat.h"
#include "remote/RemoteCameraViewModel.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvek::remote {

namespace {

QString fontSizeName(OverlayFontScalePreset preset) {
    switch (preset) {
        case OverlayFontScalePreset::extraSmall:
            return QStringLiteral("xsmall");
        case OverlayFontScalePreset::small:
            return QStringLiteral("small");
        case OverlayFontScalePreset::standard:
            return QStringLiteral("standard");
        case OverlayFontScalePreset::large:
            return QStringLiteral("large");
        case OverlayFontScalePreset::extraLarge:
            return QStringLiteral("xlarge");
    }
    // Reached only by a value outside the enumeration; the switch has no default case, which lets
    // the compiler point out a preset added later.
    return QStringLiteral("standard");
}

}  // namespace

QString applicationVersionText() {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("unknown") : version;
}

// Reads "01:02:03" as 3600 + 120 + 3 = 3723. Anything but three numeric pieces gives 0, as does a
// negative total; empty pieces are dropped before counting, so "02:03" gives 0.
int64_t recordingSeconds(const QString& timerText) {
    const QStringList pieces = timerText.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() != 3) return 0;
    int64_t parts[3];
    for (int i = 0; i < 3; ++i) {
        const auto value = parseInt64(pieces[i]);
        if (!value) return 0;
        parts[i] = *value;
    }
    // Wide arithmetic: absurd pieces must not overflow.
    const long double sum = static_cast<long double>(parts[0]) * 3600 + static_cast<long double>(parts[1]) * 60 +
                            static_cast<long double>(parts[2]);
    if (sum <= 0) return 0;
    // Checked before the cast, which would be undefined for a sum beyond the 64-bit range.
    if (sum >= static_cast<long double>(std::numeric_limits<int64_t>::max())) {
        return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(sum);
}

// Folds the colour's value into 0 to 9 before taking its name, so a value of 13 reports the name
// of 3.
QString canonicalName(MarkerColor color) {
    const auto index = static_cast<uint8_t>(MarkerColor::Value(color));
    return MarkerColor(static_cast<MarkerColor::Value>(index % 10)).rawValue();
}

TolvekStatusResponse TolvekStatusResponse::make(const OSCSettings* settings, const OSCStatus* status,
                                                const ShowSettings* showSettings,
                                                RemoteCameraViewModel* cameraViewModel, bool qlabConnected) {
    TolvekStatusResponse r;
    r.v = applicationVersionText();
    if (settings) {
        r.cuesnaps = settings->eosCueSnaps();
        r.clean = settings->recordCleanVideo();
        r.upload = settings->enableUploads();
        r.eos.ip = settings->eosHost();
        r.eos.port = settings->eosPort().value_or(3037);
        const QSet<int> selection = settings->eosCueListSelection();
        // An empty selection, or one containing 0, leaves the list unset, and the JSON then has no
        // "cuelists" key. {5, 2} is reported as [2, 5], while {0, 5} is not reported.
        if (!selection.isEmpty() && !selection.contains(0)) {
            QList<int> lists(selection.begin(), selection.end());
            // A QSet has no dependable order; sorting keeps the output the same for the same
            // selection.
            std::sort(lists.begin(), lists.end());
            r.eos.cuelists = lists;
        }
        r.qlab.ip = settings->qlabHost();
        r.qlab.port = settings->qlabPort();
        // Rounded to two decimals: 0.456 becomes 0.46.
        r.display.opacity = std::round(settings->overlayBackgroundOpacity() * 100.0) / 100.0;
    }
    if (cameraViewModel) {
        // -1 means the stream is switched off, which keeps it distinct from 0, switched on without
        // clients.
        r.rtsp = cameraViewModel->rtspEnabled() ? cameraViewModel->rtspConnectionCount() : -1;
        for (const Marker& marker : cameraViewModel->markers()) {
            r.markers.append(
                QStringList{marker.color ? canonicalName(*marker.color) : QStringLiteral("default"), marker.text});
        }
        r.stopwatch.sec = cameraViewModel->stopwatchTime();
        // The text is empty for a stopwatch at zero or below, while the number is passed on as it
        // is.
        r.stopwatch.fmt = r.stopwatch.sec > 0 ? formatClock(r.stopwatch.sec) : QString();
        r.rec.recording = cameraViewModel->isRecording();
        r.rec.rec_timer_fmt = cameraViewModel->recordingDuration();
        // Derived from the text just stored, not from a second reading, so the two fields can't
        // disagree.
        r.rec.rec_sec = recordingSeconds(r.rec.rec_timer_fmt);
        r.rec.warning = cameraViewModel->videoStallWarning();
    }
    if (showSettings) {
        r.show.title = showSettings->showName();
        r.show.number = showSettings->showNumber();
        r.show.venue = showSettings->currentVenueName();
        r.show.tag = showSettings->selectedTagText();
        // A colour is reported only along with a tag text; on its own it is dropped.
        if (const auto colour = showSettings->selectedTagColor(); colour && r.show.tag) {
            r.show.tag_colour = canonicalName(*colour);
        }
        r.display.font_size = fontSizeName(showSettings->overlayFontScalePreset());
    }
    if (status) {
        r.eos.connected = status->isConnected();
        r.eos.showfile = status->eosShowFileName();
    }
    r.qlab.connected = qlabConnected;
    return r;
}

// JSON has no form for infinity or not-a-number, so either one in the two floating-point fields
// yields no object at all.
std::optional<QJsonObject> TolvekStatusResponse::toJson() const {
    if (!std::isfinite(stopwatch.sec) || !std::isfinite(display.opacity)) return std::nullopt;
    QJsonArray markerArray;
    for (const QStringList& entry : markers) markerArray.append(QJsonArray::fromStringList(entry));

    QJsonObject showObject{{"title", show.title}, {"number", show.number}, {"venue", show.venue}};
    // Optional values are left out when unset, not written as null, so a reader must test for the
    // key. The cue lists and the warning below follow the same rule.
    if (show.tag) showObject.insert(QStringLiteral("tag"), *show.tag);
    if (show.tag_colour) showObject.insert(QStringLiteral("tag_colour"), *show.tag_colour);

    QJsonObject eosObject{
        {"connected", eos.connected}, {"ip", eos.ip}, {"port", int(eos.port)}, {"showfile", eos.showfile}};
    if (eos.cuelists) {
        QJsonArray lists;
        for (int list : *eos.cuelists) lists.append(list);
        eosObject.insert(QStringLiteral("cuelists"), lists);
    }

    QJsonObject recObject{
        {"recording", rec.recording}, {"rec_sec", qint64(rec.rec_sec)}, {"rec_timer_fmt", rec.rec_timer_fmt}};
    if (!rec.warning.isEmpty()) recObject.insert(QStringLiteral("warning"), rec.warning);

    return QJsonObject{
        {"v", v},
        {"cuesnaps", cuesnaps},
        {"clean", clean},
        {"upload", upload},
        {"rtsp", qint64(rtsp)},
        {"markers", markerArray},
        {"stopwatch", QJsonObject{{"sec", stopwatch.sec}, {"fmt", stopwatch.fmt}}},
        {"rec", recObject},
        {"show", showObject},
        {"eos", eosObject},
        {"qlab", QJsonObject{{"connected", qlab.connected}, {"ip", qlab.ip}, {"port", int(qlab.port)}}},
        {"display", QJsonObject{{"font_size", display.font_size}, {"opacity", display.opacity}}},
    };
}

// Passes on the failure of toJson(), so a caller must check for a value before sending.
std::optional<QByteArray> TolvekStatusResponse::encoded() const {
    const auto object = toJson();
    if (!object) return std::nullopt;
    return QJsonDocument(*object).toJson(QJsonDocument::Compact);
}

}  // namespace tolvek::remote
