#pragma once
// The recording engine's device rules on Linux: the cameras (V4L2 devices,
// or the synthetic test-pattern camera when there is none) and microphones
// (ALSA/Pulse inputs, or the synthetic tone) in their fixed order, the input
// options reported to the camera view model, the capture format and frame
// rate chosen for an external camera, the lens-switch decision and the zoom
// of a lens through the camera's V4L2 zoom control.
//
// Linux cameras have no lenses: the engine's lens list stays empty (as on a
// desktop), so a lens switch only ever comes from a lens the engine made
// itself. Devices are reached only through the media layer (CaptureDeviceList,
// CameraZoomControl); every discovery asks the system again, so hot-plugged
// devices appear at the next call.
//
// Pure functions over the media layer's lists, except the discovery and zoom
// calls, which read the devices. Any thread (the engine calls them on its
// session queue). Lines go to standard output with the engine's tags.

#include "media/CameraZoom.h"
#include "media/CaptureDevices.h"
#include "model/CameraValues.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace tolvek::capture {

// Built-in (a camera on a fixed USB port, the wide-angle camera of a laptop)
// 0, external 2, any other (the synthetic camera) 3.
int videoDeviceTypeRank(media::CameraDeviceType type);

// The first device of each id, by type rank, then by name (case-insensitive,
// locale-aware); equal devices keep the system's order.
std::vector<media::CameraDevice> orderedVideoDevices(std::vector<media::CameraDevice> devices);
// The first device of each id, by name (case-insensitive, locale-aware).
std::vector<media::AudioInputDevice> orderedAudioDevices(std::vector<media::AudioInputDevice> devices);

std::vector<media::CameraDevice> discoverVideoDevices(const media::CaptureDeviceList& devices);
std::vector<media::AudioInputDevice> discoverAudioDevices(const media::CaptureDeviceList& devices);

// What onCaptureInputOptionsUpdated reports.
struct CaptureInputOptions {
    QList<CaptureInputDeviceOption> video;
    std::optional<QString> activeVideoID;
    QList<CaptureInputDeviceOption> audio;
    std::optional<QString> selectedAudioID;

    friend bool operator==(const CaptureInputOptions&, const CaptureInputOptions&) = default;
};

// The options (id = unique id, name = the device's name) of the ordered
// devices and the ids of the current inputs.
CaptureInputOptions captureInputOptions(const std::vector<media::CameraDevice>& cameras,
                                        const std::vector<media::AudioInputDevice>& microphones,
                                        const std::optional<QString>& currentVideoID,
                                        const std::optional<QString>& currentAudioID);

// The first device with that id.
std::optional<media::CameraDevice> findVideoDevice(const std::vector<media::CameraDevice>& devices, const QString& id);
std::optional<media::AudioInputDevice> findAudioDevice(const std::vector<media::AudioInputDevice>& devices,
                                                       const QString& id);

// The capture format of an external camera: its formats by distance of the
// aspect ratio from 16:9, then larger area first, and the frame rate of the
// range with the highest maximum, at most 30 fps. Nothing for another type
// or a camera without formats.
struct CameraFormatChoice {
    media::CameraFormat format;
    std::optional<int> frameRate;
};
std::optional<CameraFormatChoice> externalCameraFormat(const media::CameraDevice& device);
// "[CaptureCoordinator][macOS] Configured '<name>' format: <w>x<h>[ @ <rate> fps]".
QString cameraFormatLine(const media::CameraDevice& device, const CameraFormatChoice& choice);

enum class LensSwitch : uint8_t {
    refusedWhileRecording,  // "Cannot switch camera while recording"; false
    alreadySelected,        // "Camera already selected: <label>x"; true
    zoomOnly,               // the lens's device is the current camera: set its zoom
    changeDevice,           // swap the camera input to the lens's device, then set its zoom
};
LensSwitch decideLensSwitch(bool isRecording, const std::optional<AvailableCameraLens>& selected,
                            const AvailableCameraLens& requested, const std::optional<QString>& currentDeviceID);

// The zoom control value of a zoom factor: the control's minimum stands for
// 1× and its value is the zoom ratio times the minimum (the UVC convention),
// clamped to the range; nothing for a factor below 1 or not a number, or a
// control whose minimum is not positive (its values have no ratio).
std::optional<int64_t> zoomControlValue(const media::CameraZoomRange& range, double zoomFactor);
// The zoom factors the control spans: 1 to maximum ÷ minimum; 1 to 1 without
// a usable control.
CameraZoomBounds zoomFactorBounds(const std::optional<media::CameraZoomRange>& range);

// Sets the lens's digital zoom factor on its camera; the reason when it
// cannot (no zoom control, no ratio, the ioctl failed). A lens without a
// device node, or a factor of 1 on a camera without zoom, needs nothing.
Status<QString> applyLensZoom(const AvailableCameraLens& lens, const media::CameraZoomControl& zoom);

}  // namespace tolvek::capture
