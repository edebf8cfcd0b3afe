#pragma once
// What the QLab link needs of the camera view model: the list of QLab cue
// markers from which the overlay snapshot and the live overlay draw the QLab
// cue pills. The camera view model implements it; tests use a fake.
//
// The link reads the list and replaces it in one assignment: the live
// markers it built, followed by the markers of other origins (developer test
// markers) in their order. An empty live list clears the link's markers and
// keeps the others. Publishing a list equal to the current one is allowed;
// the view model decides whether observers see it.
//
// The link holds the view model weakly, through viewModelObject(): once that
// object is destroyed it publishes nothing more.
//
// Thread: main thread only, like the view model.

#include "model/QLabCueMarker.h"

#include <QList>

class QObject;

namespace tolvek::qlab {

class QLabCameraViewModel {
public:
    virtual ~QLabCameraViewModel() = default;

    // The object whose lifetime is the view model's.
    virtual QObject* viewModelObject() = 0;

    // The QLab cue markers the overlay shows, in display order.
    virtual QList<QLabCueMarker> qlabCueMarkers() const = 0;
    // Replaces the list in one assignment (one change for observers).
    virtual void setQlabCueMarkers(const QList<QLabCueMarker>& markers) = 0;
};

}  // namespace tolvek::qlab
