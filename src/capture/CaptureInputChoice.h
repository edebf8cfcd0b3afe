#pragma once
// The pure rules of the capture front end's input choices: which camera is
// taken automatically, which microphone is reported and used, and the zoom
// range of a lens.
//
// Phones and tablets used as cameras ("iPhone…", "iPad…" by name, and any
// device the platform marks as a continuity camera; Linux reports none) are
// never chosen automatically, only explicitly. Names are compared trimmed and
// case-insensitively in the user's locale. Pure functions; any thread.

#include "model/CameraValues.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tolvek::capture {

// The ids of the cameras never chosen automatically: every option whose
// trimmed name begins with "iPhone" or "iPad" (case-sensitive), and the
// continuity-camera ids.
QSet<QString> excludedAutomaticCameraIDs(const QList<CaptureInputDeviceOption>& cameras,
                                         const QSet<QString>& continuityCameraIDs = {});

// The camera to start automatically: the preferred id, then the session's
// device id (each trimmed) among the eligible options; else the one eligible
// option whose name matches the session device's name; else the first
// eligible option. Nothing when no option is eligible.
std::optional<QString> chooseVideoInputID(const QList<CaptureInputDeviceOption>& options,
                                          const std::optional<QString>& preferredID,
                                          const std::optional<QString>& sessionDeviceID,
                                          const std::optional<QString>& sessionDeviceName,
                                          const QSet<QString>& excludedIDs);

// The microphone to report: the stored id, then the current id (trimmed)
// among the options; else the one option whose name matches the current
// name; else the default id when it is an option. No fall-back to the first.
std::optional<QString> chooseAudioInputID(const QList<CaptureInputDeviceOption>& options,
                                          const std::optional<QString>& storedID,
                                          const std::optional<QString>& currentID,
                                          const std::optional<QString>& currentName,
                                          const std::optional<QString>& defaultUID);

// The zoom range of a lens on a device allowing [deviceMinimum,
// deviceMaximum]: from the larger of the device minimum and the lens's
// digital zoom factor, up to 25 × max(digital factor, 0.1) ÷ zoom factor when
// that is below the device maximum (a lens of zoom factor 0 is limited by the
// device alone); never below the lower bound.
CameraZoomBounds lensZoomRange(const AvailableCameraLens& lens, double deviceMinimum, double deviceMaximum);
// The device's current factor clamped into the lens's range.
double clampedZoomFactor(const CameraZoomBounds& bounds, double deviceFactor);

}  // namespace tolvek::capture
