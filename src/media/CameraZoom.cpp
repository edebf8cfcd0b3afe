/*
 * Reads and sets the absolute zoom control of a V4L2 camera through control ioctls. Each operation
 * opens the node through a scoped DeviceNode, issues a single request by way of controlIoctl and
 * closes the node on return, so no state lasts between calls. The two readers turn a failure into
 * nullopt, while the setter turns errno into text for its caller.
 */
#include "CameraZoom.h"

#include <QFile>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvek::media {
namespace {

// Owns one descriptor for the length of a scope. Copying is deleted because two owners would close
// the same descriptor number twice.
class DeviceNode {
public:
    explicit DeviceNode(const QString& path)
        : fd_(path.isEmpty() ? -1 : ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
    ~DeviceNode() {
        if (fd_ >= 0) ::close(fd_);
    }
    DeviceNode(const DeviceNode&) = delete;
    DeviceNode& operator=(const DeviceNode&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Repeats a request that a signal interrupted. Other failures return at once with errno still set
// for the caller.
int controlIoctl(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

class SystemZoomControl final : public CameraZoomControl {
public:
    std::optional<CameraZoomRange> zoomRange(const QString& devicePath) const override {
        DeviceNode node(devicePath);
        if (node.fd() < 0) return std::nullopt;
        v4l2_queryctrl query{};
        query.id = V4L2_CID_ZOOM_ABSOLUTE;
        if (controlIoctl(node.fd(), VIDIOC_QUERYCTRL, &query) != 0) return std::nullopt;
        // A control that exists but cannot be changed counts as no zoom.
        if (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) return std::nullopt;
        if (query.type != V4L2_CTRL_TYPE_INTEGER || query.maximum < query.minimum) return std::nullopt;
        // A step of 0 or less becomes 1, so the reported step is positive.
        return CameraZoomRange{query.minimum, query.maximum, query.step > 0 ? query.step : 1, query.default_value};
    }

    std::optional<int64_t> zoom(const QString& devicePath) const override {
        DeviceNode node(devicePath);
        if (node.fd() < 0) return std::nullopt;
        v4l2_control control{};
        control.id = V4L2_CID_ZOOM_ABSOLUTE;
        if (controlIoctl(node.fd(), VIDIOC_G_CTRL, &control) != 0) return std::nullopt;
        return control.value;
    }

    Status<QString> setZoom(const QString& devicePath, int64_t value) const override {
        DeviceNode node(devicePath);
        if (node.fd() < 0) return Failure(errorText(errno));
        v4l2_control control{};
        control.id = V4L2_CID_ZOOM_ABSOLUTE;
        control.value = static_cast<int32_t>(value);
        // The text is built before node's destructor runs, so close() cannot replace the errno
        // being reported.
        if (controlIoctl(node.fd(), VIDIOC_S_CTRL, &control) != 0) return Failure(errorText(errno));
        return Unit{};
    }
};

}  // namespace

const CameraZoomControl& systemCameraZoomControl() {
    static const SystemZoomControl control;
    return control;
}

}  // namespace tolvek::media
