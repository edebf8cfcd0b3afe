/*
 * Keeps the camera's exposure, white balance, zoom and panel state in step with the capture
 * coordinator. Setters keep the value as given, and the two apply methods clamp it on the way out,
 * so a stored value can lie outside the range the camera gets. A lens report runs both apply
 * methods again and then sets the zoom, whose bounds depend on the lens.
 */
#include "viewmodel/CameraControls.h"

#include "capture/CaptureCoordinating.h"
#include "platform/DefaultsStore.h"
#include "platform/ObservableValue.h"

#include <algorithm>

namespace tolvek::viewmodel {

namespace {
const QString kExposureAutoKey = QStringLiteral("cameraExposureAuto");
const QString kExposureBiasKey = QStringLiteral("cameraExposureBias");
const QString kGridOverlayKey = QStringLiteral("cameraGridOverlayEnabled");
const QString kWhiteBalanceAutoKey = QStringLiteral("cameraWhiteBalanceAuto");
const QString kWhiteBalanceTemperatureKey = QStringLiteral("cameraWhiteBalanceTemperature");
}  // namespace

CameraControls::CameraControls(capture::CaptureCoordinating& coordinator, DefaultsStore& defaults)
    : coordinator_(coordinator), defaults_(defaults) {}

// Goes through the setters, so the restored values are written back to the defaults store, and the
// exposure and white balance modes reach the coordinator at once. A bias restored under automatic
// exposure is kept but not sent.
void CameraControls::restorePreferences() {
    setIsExposureAuto(defaults_.boolValue(kExposureAutoKey).value_or(true));
    assignExposureBias(defaults_.doubleValue(kExposureBiasKey).value_or(0.0));
    setIsWhiteBalanceAuto(true);
    setWhiteBalanceTemperature(5200.0);
    setIsGridOverlayEnabled(defaults_.boolValue(kGridOverlayKey).value_or(false));
}

void CameraControls::applyExposureSettings() {
    // A bias of 6.0 stays 6.0 in exposureBias_ but goes out as 4.0.
    if (isExposureAuto_)
        coordinator_.enableAutoExposure();
    else
        coordinator_.setExposureBias(static_cast<float>(std::clamp(exposureBias_, -4.0, 4.0)));
}

void CameraControls::applyWhiteBalanceSettings() {
    // A temperature of 9000 goes out as 8000; under automatic white balance the stored one is not
    // sent at all.
    if (isWhiteBalanceAuto_)
        coordinator_.enableAutoWhiteBalance();
    else
        coordinator_.setWhiteBalanceTemperature(
            static_cast<float>(std::clamp(whiteBalanceTemperature_, 2500.0, 8000.0)));
}

void CameraControls::camerasUpdated(const QList<AvailableCameraLens>& lenses,
                                    const std::optional<AvailableCameraLens>& selected) {
    availableCameraLenses_ = lenses;
    selectedCameraLens_ = selected;
    emit availableCameraLensesChanged();
    applyExposureSettings();
    applyWhiteBalanceSettings();
    updateZoomBounds(selected, true);
}

void CameraControls::updateZoomBounds(const std::optional<AvailableCameraLens>& lens, bool reset) {
    // Without a lens the range and the factor fall back to 1 and an open gesture ends, all without
    // a call to the coordinator.
    if (!lens) {
        zoomBounds_ = CameraZoomBounds{1.0, 1.0};
        assignAndNotify(this, currentZoomFactor_, 1.0, &CameraControls::currentZoomFactorChanged);
        pinchStartZoomFactor_.reset();
        setIsZoomGestureActive(false);
        return;
    }
    zoomBounds_ = coordinator_.zoomBounds(*lens);
    // Unlike std::clamp, this stays defined when the minimum lies above the maximum: the maximum
    // then wins. With bounds of 1 to 5, a factor of 0.5 becomes 1 and 8 becomes 5.
    auto clamped = [this](double value) { return std::min(std::max(value, zoomBounds_.minimum), zoomBounds_.maximum); };
    if (reset) {
        const double factor = clamped(lens->digitalZoomFactor);
        assignAndNotify(this, currentZoomFactor_, factor, &CameraControls::currentZoomFactorChanged);
        coordinator_.setZoomFactor(factor, *lens);
        pinchStartZoomFactor_.reset();
    } else {
        // The device's factor is read and published within the bounds, but not sent back.
        assignAndNotify(this, currentZoomFactor_, clamped(coordinator_.currentZoomFactor(*lens)),
                        &CameraControls::currentZoomFactorChanged);
    }
}

void CameraControls::closeForRecording() {
    setIsCameraControlsPresented(false);
    setIsZoomGestureActive(false);
    pinchStartZoomFactor_.reset();
}

void CameraControls::setIsCameraControlsPresented(bool value) {
    assignAndNotify(this, isCameraControlsPresented_, value, &CameraControls::isCameraControlsPresentedChanged);
}

void CameraControls::setIsGridOverlayEnabled(bool value) {
    assignAndNotify(this, isGridOverlayEnabled_, value, &CameraControls::isGridOverlayEnabledChanged);
    defaults_.setValue(kGridOverlayKey, value);
}

void CameraControls::setIsExposureAuto(bool automatic) {
    assignAndNotify(this, isExposureAuto_, automatic, &CameraControls::isExposureAutoChanged);
    defaults_.setValue(kExposureAutoKey, automatic);
    applyExposureSettings();
}

void CameraControls::assignExposureBias(double bias) {
    exposureBias_ = bias;
    emit exposureBiasChanged();
    defaults_.setValue(kExposureBiasKey, bias);
    // Under automatic exposure the bias just waits; setIsExposureAuto(false) sends it later.
    if (!isExposureAuto_) applyExposureSettings();
}

void CameraControls::setExposureBias(double bias) {
    // The bias is stored first, so that switching automatic exposure off applies the new value and
    // not the old one. A bias equal to the current one still ends automatic exposure.
    if (bias != exposureBias_) assignExposureBias(bias);
    if (isExposureAuto_) setIsExposureAuto(false);
}

void CameraControls::setIsWhiteBalanceAuto(bool value) {
    assignAndNotify(this, isWhiteBalanceAuto_, value, &CameraControls::isWhiteBalanceAutoChanged);
    defaults_.setValue(kWhiteBalanceAutoKey, value);
    applyWhiteBalanceSettings();
}

void CameraControls::setWhiteBalanceTemperature(double value) {
    assignAndNotify(this, whiteBalanceTemperature_, value, &CameraControls::whiteBalanceTemperatureChanged);
    defaults_.setValue(kWhiteBalanceTemperatureKey, value);
    if (!isWhiteBalanceAuto_) applyWhiteBalanceSettings();
}

void CameraControls::setIsZoomGestureActive(bool value) {
    assignAndNotify(this, isZoomGestureActive_, value, &CameraControls::isZoomGestureActiveChanged);
}

}  // namespace tolvek::viewmodel
