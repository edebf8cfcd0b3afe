#pragma once
// The live application state that the RTSP status video reads: thirteen
// closures, each returning one value when called. The recording engine
// stores the set its owner gives it and hands it to the RTSP streaming
// manager; both sides need the type, so it lives with the model.
//
// A plain value (closures are copied with their captured context). The
// closures are called on the RTSP renderer's thread; they must be safe there.

#include "model/Marker.h"

#include <QList>
#include <QString>

#include <functional>

namespace tolvek {

struct CaptureRTSPStatusProvider {
    std::function<QString()> recordingDuration;  // text of the running recording's duration
    std::function<bool()> isRecording;
    std::function<bool()> isOSCRecording;  // started by a remote-control command
    std::function<bool()> stopwatchVisible;
    std::function<double()> stopwatchTime;  // seconds
    std::function<bool()> recordCleanVideo;
    std::function<bool()> uploadsEnabled;
    std::function<bool()> uploadsInProgress;
    std::function<bool()> eosCueSnaps;
    std::function<bool()> isLocalControlLocked;
    std::function<QList<Marker>()> markers;
    std::function<QString()> appVersion;
    std::function<QString()> showNumber;
};

}  // namespace tolvek
