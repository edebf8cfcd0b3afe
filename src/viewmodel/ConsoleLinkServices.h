#pragma once
// What the console links and the OSC dispatcher see of the camera view model
// (EosLinkCameraViewModel, which includes the dispatcher's
// CameraViewModelServices): the recording state and the markers they follow,
// the exposure controls, QLab's cue markers, the RTSP server switch and the
// cue-elapsed reset, each answered by the object of the view model that owns
// it. Its lifetime object is the view model, so the links hold the view model
// weakly through it.
//
// Thread: main thread only, like the view model.

#include "eos/EosLinkCameraViewModel.h"

namespace tolvek::viewmodel {

class CameraControls;
class CueFires;
class OverlayContent;
class RecordingControl;
class ShowClocks;
class StreamingControl;

class ConsoleLinkServices final : public eos::EosLinkCameraViewModel {
public:
    struct Parts {
        RecordingControl& recording;
        CameraControls& camera;
        OverlayContent& content;
        CueFires& cueFires;
        StreamingControl& streaming;
        ShowClocks& clocks;
    };
    ConsoleLinkServices(QObject& lifetime, Parts parts) : lifetime_(lifetime), parts_(parts) {}

    QObject* viewModelObject() override { return &lifetime_; }

    bool isRecording() const override;
    double exposureBias() const override;
    void assignExposureBias(double bias) override;
    bool isExposureAuto() const override;
    void setIsExposureAuto(bool automatic) override;
    void setExposureBias(double bias) override;
    QList<QLabCueMarker> qlabCueMarkers() const override;
    void setQlabCueMarkers(const QList<QLabCueMarker>& markers) override;

    bool isFinalizing() const override;
    bool isRecordingConfirmed() const override;
    QList<Marker> markers() const override;
    bool rtspEnabled() const override;
    eos::Observation observeIsRecording(std::function<void(bool)> handler) override;
    eos::Observation observeIsFinalizing(std::function<void(bool)> handler) override;
    eos::Observation observeIsRecordingConfirmed(std::function<void(bool)> handler) override;
    eos::Observation observeMarkers(std::function<void(const QList<Marker>&)> handler) override;
    void resetEosCueElapsed() override;

private:
    QObject& lifetime_;
    Parts parts_;
};

}  // namespace tolvek::viewmodel
