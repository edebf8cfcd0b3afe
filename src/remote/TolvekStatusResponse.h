#pragma once
// TolvekStatusResponse: one snapshot of what a remote peer may want to know
// (version, recording and timer, stopwatch, feature switches, markers, show
// identity, the Eos and QLab connections, the overlay look), built on demand
// from the live model objects and written as one compact JSON object. The OSC
// control server sends it and takes its status replies from it; the web
// payload carries it under "status".
//
// make() runs on the main thread, where its sources live; the snapshot is a
// plain value afterwards.

#include "model/Marker.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tolvek {
class OSCSettings;
class OSCStatus;
class ShowSettings;
}  // namespace tolvek

namespace tolvek::remote {

class RemoteCameraViewModel;

struct TolvekStatusResponse {
    struct StopwatchInfo {
        double sec = 0;
        QString fmt;
        friend bool operator==(const StopwatchInfo&, const StopwatchInfo&) = default;
    };
    struct RecordingInfo {
        bool recording = false;
        int64_t rec_sec = 0;
        QString rec_timer_fmt = QStringLiteral("00:00:00");
        // The video source delivers no frames (key "warning", only while there is one).
        QString warning;
        friend bool operator==(const RecordingInfo&, const RecordingInfo&) = default;
    };
    struct ShowInfo {
        QString title;
        QString number;
        std::optional<QString> tag;
        std::optional<QString> tag_colour;
        QString venue;
        friend bool operator==(const ShowInfo&, const ShowInfo&) = default;
    };
    struct EosInfo {
        bool connected = false;
        QString ip;
        uint16_t port = 3037;
        QString showfile;
        std::optional<QList<int>> cuelists;
        friend bool operator==(const EosInfo&, const EosInfo&) = default;
    };
    struct QLabInfo {
        bool connected = false;
        QString ip;
        uint16_t port = 53000;
        friend bool operator==(const QLabInfo&, const QLabInfo&) = default;
    };
    struct DisplayInfo {
        QString font_size = QStringLiteral("standard");
        double opacity = 0;
        friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
    };

    QString v;
    bool cuesnaps = false;
    bool clean = false;
    bool upload = false;
    int64_t rtsp = -1;
    // [colour name, marker text] per marker, oldest first.
    QList<QStringList> markers;
    StopwatchInfo stopwatch;
    RecordingInfo rec;
    ShowInfo show;
    EosInfo eos;
    QLabInfo qlab;
    DisplayInfo display;

    // A complete snapshot; every source may be null and then yields the
    // fallback values. Only reads.
    static TolvekStatusResponse make(const OSCSettings* settings, const OSCStatus* status,
                                     const ShowSettings* showSettings, RemoteCameraViewModel* cameraViewModel,
                                     bool qlabConnected);

    // The JSON object; nothing when a number in it is not finite.
    std::optional<QJsonObject> toJson() const;
    // The compact JSON text; nothing when toJson() fails.
    std::optional<QByteArray> encoded() const;

    friend bool operator==(const TolvekStatusResponse&, const TolvekStatusResponse&) = default;
};

// The application version ("unknown" when none is set).
QString applicationVersionText();

// Seconds of a "h:m:s" timer text: empty pieces dropped, exactly three
// decimal integers (optional sign), else 0; a negative sum gives 0. Pieces
// are not range-checked ("1:75:99" gives 8199).
int64_t recordingSeconds(const QString& timerText);

// The full lower-case name of a marker colour; an alias gives the name of
// the colour it stands for ("a" -> "amber").
QString canonicalName(MarkerColor color);

}  // namespace tolvek::remote
