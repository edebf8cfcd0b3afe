#pragma once
// The optical or digital zoom of a V4L2 camera: its V4L2_CID_ZOOM_ABSOLUTE
// control, where the device has one. Cameras without it (most webcams, the
// synthetic camera) have no zoom.
//
// Each call opens the device node for the control ioctls alone (this works
// while the camera streams) and closes it again. Any thread.

#include "platform/Result.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek::media {

struct CameraZoomRange {
    int64_t minimum = 0;
    int64_t maximum = 0;
    int64_t step = 1;
    int64_t defaultValue = 0;
    bool operator==(const CameraZoomRange&) const = default;
};

// Reads and sets a device's zoom control, through the system's V4L2 nodes or
// (in tests) a description of one.
class CameraZoomControl {
public:
    virtual ~CameraZoomControl() = default;
    // Nothing when the device cannot be opened or has no (enabled) zoom control.
    virtual std::optional<CameraZoomRange> zoomRange(const QString& devicePath) const = 0;
    virtual std::optional<int64_t> zoom(const QString& devicePath) const = 0;
    // The error text of the failed ioctl (or open) otherwise.
    virtual Status<QString> setZoom(const QString& devicePath, int64_t value) const = 0;
};

// The real devices.
const CameraZoomControl& systemCameraZoomControl();

}  // namespace tolvek::media
