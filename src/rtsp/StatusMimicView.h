#pragma once
// The picture of the RTSP status stream: a fixed 640 x 480 panel showing the
// REC pill with the recording time, the stopwatch, the current markers as
// coloured chips (newest first), the battery indicator, the four feature
// squares ("C", "S", "U", "O") with the padlock, and the show number, over a
// background image.
//
// A plain value; drawing reads nothing but its fields and the reference time
// given (seconds since 2001-01-01 UTC, which makes the "U" square pulse).
// Needs a QGuiApplication (fonts). Any thread, one painter per thread.

#include "model/Marker.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace tolvek::rtsp {

struct StatusMimicView {
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;

    QString recordingDuration;
    bool isRecording = false;
    bool isOSCRecording = false;
    bool stopwatchVisible = false;
    double stopwatchTime = 0;
    bool recordCleanVideo = false;
    bool uploadsEnabled = false;
    bool uploadsInProgress = false;
    bool eosCueSnaps = false;
    bool isLocalControlLocked = false;
    QList<Marker> markers;
    QString appVersion;
    QString showNumber;
    std::optional<int> batteryLevelPercent;
    bool isBatteryCharging = false;
    bool useLowBatteryBackground = false;
    QColor activeColorBlue;
    QColor activeColorAmber;
    QColor activeColorGreen;
    QColor activeColorPurple;
    QColor stopwatchColor;
    QColor showNumberColor;
    QColor lockInactiveColor;

    // The palette of the status stream, filled into the seven colour fields.
    void applyStandardPalette();

    // Draws the panel over the whole of `target` (640 x 480, premultiplied
    // ARGB32). `referenceTime`: seconds since 2001-01-01 00:00:00 UTC.
    void render(QImage& target, double referenceTime) const;
    void render(QPainter& painter, double referenceTime) const;

    // The opacity of the "U" square at the reference time.
    double uploadsSquareOpacity(double referenceTime) const;

    // Geometry the tests probe.
    static QRectF indicatorSquare(int index);  // 0 ... 4, left to right
};

// The platform's standard red, the REC pill's fill.
QColor recordingPillRed();

// Chip fill and text colours of a marker.
struct MarkerChipColors {
    QColor fill;
    QColor text;
};
MarkerChipColors markerChipColors(const Marker& marker);

}  // namespace tolvek::rtsp
