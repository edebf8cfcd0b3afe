#pragma once
// What remote control needs of the camera view model: the recording state and
// timer text, the stopwatch, the markers and the RTSP status stream for the
// status snapshot, and the services the program's commands are given for
// remote commands. The camera view model (through the app shell) implements it;
// tests use a fake.
//
// Remote control holds the view model weakly, through viewModelObject(): once
// that object is destroyed it counts as absent.
//
// Thread: main thread only, like the view model.

#include "model/Marker.h"

#include <QList>
#include <QString>

class QObject;

namespace tolvek::commands {
class CameraViewModelServices;
}

namespace tolvek::remote {

class RemoteCameraViewModel {
public:
    virtual ~RemoteCameraViewModel() = default;

    // The object whose lifetime is the view model's.
    virtual QObject* viewModelObject() = 0;

    // A recording runs.
    virtual bool isRecording() const = 0;
    // The recording timer text, "%02d:%02d:%02d" since the recording started.
    virtual QString recordingDuration() const = 0;
    // The stopwatch value in seconds.
    virtual double stopwatchTime() const = 0;
    // The markers placed, oldest first (at most five).
    virtual QList<Marker> markers() const = 0;
    // The RTSP status stream is switched on by the user.
    virtual bool rtspEnabled() const = 0;
    // The capture side's number of RTSP clients.
    virtual int rtspConnectionCount() const = 0;
    // The warning of a recording whose video source delivers no frames;
    // empty while there is none.
    virtual QString videoStallWarning() const = 0;

    // What the program's commands are handed for remote commands; may be null.
    virtual commands::CameraViewModelServices* dispatcherServices() = 0;
};

}  // namespace tolvek::remote
