#pragma once
// Camera and input-device facts passed between the capture side, the camera
// view model, the main window and the live overlay views, and the rule that
// decides what a two-finger gesture on the preview means.
//
// Plain values; any thread.

#include "media/CaptureDevices.h"

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <memory>

namespace tolvek {

// One selectable camera lens. Equal exactly when the ids are equal.
struct AvailableCameraLens {
    QString id;
    // The kind of camera the entry stands for.
    media::CameraDeviceType deviceType = media::CameraDeviceType::external;
    QString zoomLabel;
    double zoomFactor = 1.0;
    // The capture side takes the larger of this and the device's smallest zoom
    // factor as the lower zoom bound.
    double digitalZoomFactor = 1.0;
    // The device behind the entry, shared with the capture side.
    std::shared_ptr<const media::CameraDevice> device;

    friend bool operator==(const AvailableCameraLens& lhs, const AvailableCameraLens& rhs) { return lhs.id == rhs.id; }
};

// The zoom range of the active lens; 1.0 to 1.0 while no lens is selected.
struct CameraZoomBounds {
    double minimum = 1.0;
    double maximum = 1.0;

    friend bool operator==(const CameraZoomBounds&, const CameraZoomBounds&) = default;
};

// One selectable camera or microphone. Equal when id and name are equal.
struct CaptureInputDeviceOption {
    QString id;
    QString name;

    friend bool operator==(const CaptureInputDeviceOption&, const CaptureInputDeviceOption&) = default;
};

enum class TwoFingerGestureIntent : uint8_t {
    none,      // not yet decided
    exposure,  // a vertical two-finger drag that sets the exposure bias
    pinch,     // a pinch that sets the zoom factor
};

inline size_t qHash(TwoFingerGestureIntent intent, size_t seed = 0) noexcept {
    return ::qHash(static_cast<uint8_t>(intent), seed);
}

// Decides the intent of a two-finger gesture. Once decided, the intent stays
// until the gesture view resets it to `none` when both gestures have ended.
struct TwoFingerGestureIntentResolver {
    // Vertical movement in points before a drag counts as exposure.
    double exposureTranslationThreshold = 14.0;
    // Distance of the pinch scale from 1 before a pinch counts as zoom.
    double pinchScaleThreshold = 0.04;

    // `current` is kept unless it is `none`; then the pinch test comes first
    // (|scale - 1| >= threshold), then the drag test (|translation| >= threshold).
    // A value that is not a number passes no threshold. `pinchScale` is 1.0
    // while no pinch runs; `verticalTranslation` is in points from the start.
    TwoFingerGestureIntent resolve(TwoFingerGestureIntent current, double verticalTranslation, double pinchScale) const;
};

}  // namespace tolvek
