/*
 * Forwards the calls of remote control and the QLab link to the part of the view model that holds
 * the answer, such as recording, show clocks or overlay content. The adapters cache nothing, so
 * each call reads the current state, and the view model must outlive them.
 */
#include "app/ViewModelServiceAdapters.h"

#include "capture/CaptureCoordinating.h"
#include "viewmodel/ConsoleLinkServices.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/OverlayContent.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/ShowClocks.h"
#include "viewmodel/StreamingControl.h"
#include "viewmodel/ViewModelParts.h"

namespace tolvek::app {

QObject* RemoteViewModelAdapter::viewModelObject() { return &viewModel_; }
bool RemoteViewModelAdapter::isRecording() const { return viewModel_.recording().isRecording(); }
QString RemoteViewModelAdapter::recordingDuration() const { return viewModel_.recording().recordingDuration(); }
double RemoteViewModelAdapter::stopwatchTime() const { return viewModel_.showClocks().stopwatchTime(); }
QList<Marker> RemoteViewModelAdapter::markers() const { return viewModel_.cueFires().markers(); }
bool RemoteViewModelAdapter::rtspEnabled() const { return viewModel_.streaming().rtspEnabled(); }
// The count comes from the capture coordinator, while rtspEnabled() asks the streaming part. It is
// converted to the int that the interface declares.
int RemoteViewModelAdapter::rtspConnectionCount() const {
    return int(viewModel_.captureCoordinator().rtspConnectionCount());
}
QString RemoteViewModelAdapter::videoStallWarning() const { return viewModel_.recording().videoStallWarning(); }
// Points into the view model, so it is never null, and the caller must not delete it.
commands::CameraViewModelServices* RemoteViewModelAdapter::dispatcherServices() {
    return &viewModel_.consoleLinkServices();
}

QObject* QLabViewModelAdapter::viewModelObject() { return &viewModel_; }
// Returned by value: editing the list changes nothing until it is passed to setQlabCueMarkers().
QList<QLabCueMarker> QLabViewModelAdapter::qlabCueMarkers() const {
    return viewModel_.overlayContent().qlabCueMarkers();
}
void QLabViewModelAdapter::setQlabCueMarkers(const QList<QLabCueMarker>& markers) {
    viewModel_.overlayContent().setQlabCueMarkers(markers);
}

}  // namespace tolvek::app
