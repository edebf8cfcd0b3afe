#pragma once
// What the program's commands and the Eos dispatcher need of the camera view
// model: the recording state for Cue Snaps, the exposure for the exposure
// commands and the QLab cue markers for the developer test markers. The
// camera view model implements it; tests use a fake.
//
// Thread: main thread only, like the view model.

#include "model/QLabCueMarker.h"

#include <QList>

namespace tolvek::commands {

class CameraViewModelServices {
public:
    virtual ~CameraViewModelServices() = default;

    // A recording runs.
    virtual bool isRecording() const = 0;

    // The exposure bias in exposure steps.
    virtual double exposureBias() const = 0;
    // Assigns the exposure bias property only; its observer stores and applies
    // it. Automatic exposure stays as it is.
    virtual void assignExposureBias(double bias) = 0;
    virtual bool isExposureAuto() const = 0;
    // Stores and applies automatic exposure.
    virtual void setIsExposureAuto(bool automatic) = 0;
    // Stores a changed bias (applied by its observer) and switches automatic
    // exposure off when it was on.
    virtual void setExposureBias(double bias) = 0;

    // The QLab cue markers the overlay shows, in display order.
    virtual QList<QLabCueMarker> qlabCueMarkers() const = 0;
    virtual void setQlabCueMarkers(const QList<QLabCueMarker>& markers) = 0;
};

}  // namespace tolvek::commands
