#pragma once
// The camera view model as remote control and the QLab link see it. Both
// libraries come after the view model in the folder order, so they name
// what they need as interfaces; these adapters forward to the one view model.
//
// Thread: main thread only, like the view model.

#include "qlab/QLabCameraViewModel.h"
#include "remote/RemoteCameraViewModel.h"

namespace tolvek::viewmodel {
class ViewModelParts;
}

namespace tolvek::app {

class RemoteViewModelAdapter final : public remote::RemoteCameraViewModel {
public:
    explicit RemoteViewModelAdapter(viewmodel::ViewModelParts& viewModel) : viewModel_(viewModel) {}

    QObject* viewModelObject() override;
    bool isRecording() const override;
    QString recordingDuration() const override;
    double stopwatchTime() const override;
    QList<Marker> markers() const override;
    bool rtspEnabled() const override;
    int rtspConnectionCount() const override;
    QString videoStallWarning() const override;
    commands::CameraViewModelServices* dispatcherServices() override;

private:
    viewmodel::ViewModelParts& viewModel_;
};

class QLabViewModelAdapter final : public qlab::QLabCameraViewModel {
public:
    explicit QLabViewModelAdapter(viewmodel::ViewModelParts& viewModel) : viewModel_(viewModel) {}

    QObject* viewModelObject() override;
    QList<QLabCueMarker> qlabCueMarkers() const override;
    void setQlabCueMarkers(const QList<QLabCueMarker>& markers) override;

private:
    viewmodel::ViewModelParts& viewModel_;
};

}  // namespace tolvek::app
