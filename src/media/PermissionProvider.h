#pragma once
// Access to the camera and the microphone. On Linux nobody is asked: access
// is whether this user can open the devices (a V4L2 capture node, an ALSA
// capture PCM). With no device at all the synthetic camera and tone serve,
// so access is granted.
//
// `requestAccess` answers through its callback; the system provider answers
// at once on the calling thread, the fake when the test says so.

#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace tolvek::media {

enum class CaptureMediaKind : uint8_t { camera, microphone };
enum class PermissionStatus : uint8_t { notDetermined, authorized, denied };

class PermissionProvider {
public:
    using Completion = std::function<void(bool granted)>;
    virtual ~PermissionProvider() = default;
    virtual PermissionStatus status(CaptureMediaKind kind) const = 0;
    virtual void requestAccess(CaptureMediaKind kind, Completion completion) = 0;
};

class SystemPermissionProvider final : public PermissionProvider {
public:
    // `deviceRoot` holds video* and snd/pcmC*D*c nodes ("/dev").
    explicit SystemPermissionProvider(QString deviceRoot = QStringLiteral("/dev"));
    PermissionStatus status(CaptureMediaKind kind) const override;
    void requestAccess(CaptureMediaKind kind, Completion completion) override;

private:
    QString deviceRoot_;
};

// For tests: statuses are set by the test; requests wait until answered.
class FakePermissionProvider final : public PermissionProvider {
public:
    void setStatus(CaptureMediaKind kind, PermissionStatus status) { statuses_[kind] = status; }
    PermissionStatus status(CaptureMediaKind kind) const override;
    // Answers at once unless the status is notDetermined; then the request waits for `answer`.
    void requestAccess(CaptureMediaKind kind, Completion completion) override;
    // Sets the status and completes every waiting request of that kind.
    void answer(CaptureMediaKind kind, bool granted);
    int requestCount(CaptureMediaKind kind) const;

private:
    std::map<CaptureMediaKind, PermissionStatus> statuses_;
    std::map<CaptureMediaKind, int> requestCounts_;
    std::vector<std::pair<CaptureMediaKind, Completion>> waiting_;
};

}  // namespace tolvek::media
