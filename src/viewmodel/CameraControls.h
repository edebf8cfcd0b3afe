#pragma once
// The camera's controls: exposure and white balance (automatic or set, kept
// within the camera's ranges and persisted), the grid overlay, the lens list
// and its zoom, and whether the controls panel or a zoom gesture is open.
//
// Setters store, then notify on a change; the persisted ones also write the
// defaults store, the applied ones also reach the capture side.
// Thread: main thread only.

#include "model/CameraValues.h"

#include <QList>
#include <QObject>

#include <optional>

namespace tolvek {
class DefaultsStore;
namespace capture {
class CaptureCoordinating;
}
}  // namespace tolvek

namespace tolvek::viewmodel {

class CameraControls : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isCameraControlsPresented READ isCameraControlsPresented WRITE setIsCameraControlsPresented NOTIFY
                   isCameraControlsPresentedChanged)
    Q_PROPERTY(bool isGridOverlayEnabled READ isGridOverlayEnabled WRITE setIsGridOverlayEnabled NOTIFY
                   isGridOverlayEnabledChanged)
    Q_PROPERTY(bool isExposureAuto READ isExposureAuto WRITE setIsExposureAuto NOTIFY isExposureAutoChanged)
    Q_PROPERTY(double exposureBias READ exposureBias WRITE assignExposureBias NOTIFY exposureBiasChanged)
    Q_PROPERTY(
        bool isWhiteBalanceAuto READ isWhiteBalanceAuto WRITE setIsWhiteBalanceAuto NOTIFY isWhiteBalanceAutoChanged)
    Q_PROPERTY(double whiteBalanceTemperature READ whiteBalanceTemperature WRITE setWhiteBalanceTemperature NOTIFY
                   whiteBalanceTemperatureChanged)
    Q_PROPERTY(double currentZoomFactor READ currentZoomFactor NOTIFY currentZoomFactorChanged)
    Q_PROPERTY(bool isZoomGestureActive READ isZoomGestureActive WRITE setIsZoomGestureActive NOTIFY
                   isZoomGestureActiveChanged)

public:
    CameraControls(capture::CaptureCoordinating& coordinator, DefaultsStore& defaults);

    // The persisted exposure and grid choices; white balance starts automatic.
    void restorePreferences();
    void applyExposureSettings();
    void applyWhiteBalanceSettings();
    // The capture side's lens report: applies the exposure, the white balance
    // and the selected lens's own zoom.
    void camerasUpdated(const QList<AvailableCameraLens>& lenses, const std::optional<AvailableCameraLens>& selected);
    // The zoom range of the lens (1 to 1 without one); with `reset` the
    // lens's own zoom factor is applied, otherwise the device's is read.
    void updateZoomBounds(const std::optional<AvailableCameraLens>& lens, bool reset);
    // A recording starts: the panel closes and a zoom gesture ends.
    void closeForRecording();

    bool isCameraControlsPresented() const { return isCameraControlsPresented_; }
    bool isGridOverlayEnabled() const { return isGridOverlayEnabled_; }
    bool isExposureAuto() const { return isExposureAuto_; }
    double exposureBias() const { return exposureBias_; }
    bool isWhiteBalanceAuto() const { return isWhiteBalanceAuto_; }
    double whiteBalanceTemperature() const { return whiteBalanceTemperature_; }
    QList<AvailableCameraLens> availableCameraLenses() const { return availableCameraLenses_; }
    std::optional<AvailableCameraLens> selectedCameraLens() const { return selectedCameraLens_; }
    double currentZoomFactor() const { return currentZoomFactor_; }
    bool isZoomGestureActive() const { return isZoomGestureActive_; }

    void setIsCameraControlsPresented(bool value);
    void setIsGridOverlayEnabled(bool value);
    // Stores and applies automatic exposure (notifies on a change only).
    void setIsExposureAuto(bool automatic);
    // Assigns the bias alone (notifying every time), stores it and applies it
    // while the exposure is set by hand.
    void assignExposureBias(double bias);
    // A changed bias is assigned; automatic exposure switches off.
    void setExposureBias(double bias);
    void setIsWhiteBalanceAuto(bool value);
    void setWhiteBalanceTemperature(double value);
    void setIsZoomGestureActive(bool value);

signals:
    void isCameraControlsPresentedChanged();
    void isGridOverlayEnabledChanged();
    void isExposureAutoChanged();
    void exposureBiasChanged();
    void isWhiteBalanceAutoChanged();
    void whiteBalanceTemperatureChanged();
    void availableCameraLensesChanged();
    void currentZoomFactorChanged();
    void isZoomGestureActiveChanged();

private:
    capture::CaptureCoordinating& coordinator_;
    DefaultsStore& defaults_;
    bool isCameraControlsPresented_ = false;
    bool isGridOverlayEnabled_ = false;
    bool isExposureAuto_ = true;
    double exposureBias_ = 0.0;
    bool isWhiteBalanceAuto_ = true;
    double whiteBalanceTemperature_ = 5200.0;
    QList<AvailableCameraLens> availableCameraLenses_;
    std::optional<AvailableCameraLens> selectedCameraLens_;
    double currentZoomFactor_ = 1.0;
    bool isZoomGestureActive_ = false;
    CameraZoomBounds zoomBounds_{1.0, 1.0};
    std::optional<double> pinchStartZoomFactor_;
};

}  // namespace tolvek::viewmodel
