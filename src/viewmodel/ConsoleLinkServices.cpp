/*
 * Passes each call from the console links on to the part of the view model that owns the answer,
 * keeping no copy of any state. Reads and writes go straight through the references in parts_, so
 * those objects must outlive every call made here. The observe methods tie a handler to the
 * owner's change signal and getter through one shared helper, and hand the resulting Observation
 * to the caller, who controls how long the updates last.
 */
#include "viewmodel/ConsoleLinkServices.h"

#include "platform/ObservableValue.h"
#include "viewmodel/CameraControls.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/OverlayContent.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/ShowClocks.h"
#include "viewmodel/StreamingControl.h"

namespace tolvek::viewmodel {

namespace {
// The console links' observation: the current value at once, then the value
// after every change signal, until the Observation ends.
template <typename Object, typename Signal, typename Getter, typename Handler>
eos::Observation observation(Object* object, Signal signal, Getter getter, Handler handler) {
    // The handler is moved along, not copied, so state it captures exists once.
    return eos::Observation::ofConnection(observeValue(object, signal, getter, std::move(handler)));
}
}  // namespace

bool ConsoleLinkServices::isRecording() const { return parts_.recording.isRecording(); }
double ConsoleLinkServices::exposureBias() const { return parts_.camera.exposureBias(); }
// The two bias writers lead to two separate methods of the camera controls; keep each on its own
// counterpart.
void ConsoleLinkServices::assignExposureBias(double bias) { parts_.camera.assignExposureBias(bias); }
bool ConsoleLinkServices::isExposureAuto() const { return parts_.camera.isExposureAuto(); }
void ConsoleLinkServices::setIsExposureAuto(bool automatic) { parts_.camera.setIsExposureAuto(automatic); }
void ConsoleLinkServices::setExposureBias(double bias) { parts_.camera.setExposureBias(bias); }
QList<QLabCueMarker> ConsoleLinkServices::qlabCueMarkers() const { return parts_.content.qlabCueMarkers(); }
void ConsoleLinkServices::setQlabCueMarkers(const QList<QLabCueMarker>& markers) {
    parts_.content.setQlabCueMarkers(markers);
}

bool ConsoleLinkServices::isFinalizing() const { return parts_.recording.isFinalizing(); }
bool ConsoleLinkServices::isRecordingConfirmed() const { return parts_.recording.isRecordingConfirmed(); }
QList<Marker> ConsoleLinkServices::markers() const { return parts_.cueFires.markers(); }
bool ConsoleLinkServices::rtspEnabled() const { return parts_.streaming.rtspEnabled(); }

eos::Observation ConsoleLinkServices::observeIsRecording(std::function<void(bool)> handler) {
    // The handler gets the present state at once, so whatever it uses must be ready before the
    // call, and a caller needs no separate first read.
    return observation(&parts_.recording, &RecordingControl::isRecordingChanged, &RecordingControl::isRecording,
                       std::move(handler));
}

eos::Observation ConsoleLinkServices::observeIsFinalizing(std::function<void(bool)> handler) {
    return observation(&parts_.recording, &RecordingControl::isFinalizingChanged, &RecordingControl::isFinalizing,
                       std::move(handler));
}

eos::Observation ConsoleLinkServices::observeIsRecordingConfirmed(std::function<void(bool)> handler) {
    return observation(&parts_.recording, &RecordingControl::isRecordingConfirmedChanged,
                       &RecordingControl::isRecordingConfirmed, std::move(handler));
}

eos::Observation ConsoleLinkServices::observeMarkers(std::function<void(const QList<Marker>&)> handler) {
    // CueFires stores its list before it emits markersChanged, so reading through the getter
    // during the signal yields the new list, whether a marker was added or expired.
    return observation(&parts_.cueFires, &CueFires::markersChanged, &CueFires::markers, std::move(handler));
}

void ConsoleLinkServices::resetEosCueElapsed() { parts_.clocks.resetEosCueElapsed(); }

}  // namespace tolvek::viewmodel
