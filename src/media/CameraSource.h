#pragma once
// Reads one camera: a V4L2 device through libavdevice, or the synthetic
// test-pattern camera. Frames are delivered as pooled VideoFrames with
// presentation times on the monotonic host clock (timescale 1,000,000,000):
// NV12 where the camera's picture is YUV in the recording's colours (a
// YUYV, NV12 or 4:2:0 camera in limited range, the synthetic camera filming
// a picture file), so the frame path converts nothing; BGRA otherwise (the
// test pattern, full-range MJPEG, RGB cameras).
//
// Threads: `start` and `stop` may be called from any thread and return at
// once; they run in order on the source's own serial queue. The frame handler
// runs on the source's capture thread, once per frame, in order, and must not
// call back into the source synchronously. A handler given to one start is
// never called after the next stop has run.
//
// Failures are printed to standard output and leave the source stopped; the
// caller only sees that no frames arrive and `isStreaming()` is false.

#include "media/CaptureDevices.h"
#include "media/TestPattern.h"
#include "media/VideoFrame.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tolvek::media {

using CameraFrameHandler = std::function<void(const VideoFrame& frame)>;

// The capture format chosen for a camera: the formats ordered by the distance
// of their aspect ratio from 16:9, then the larger area, then (formats of one
// size in several pixel formats) the higher usable frame rate; the first wins.
std::optional<CameraFormat> preferredCaptureFormat(const CameraDevice& camera);
// The frame rate of a format: of the range with the highest maximum (the
// first on ties), min(maximum, 30) truncated, when that is at least the
// range's minimum and above 0.
std::optional<int> preferredFrameRate(const CameraFormat& format);

// What the synthetic camera films: its test pattern, or a black or white
// scene (a stage light going on).
enum class SyntheticCameraScene : uint8_t { testPattern, black, white };

// Makes the synthetic camera behave like a real one in front of a stage:
// while stalled its stream keeps running but delivers no frame (a camera
// that hangs at start or mid-stream); its scene can change. Also counts the
// synthetic camera's starts. Thread-safe.
class SyntheticCameraControl {
public:
    void setScene(SyntheticCameraScene scene) { scene_.store(scene); }
    SyntheticCameraScene scene() const { return scene_.load(); }
    void setStalled(bool stalled) { stalled_.store(stalled); }
    bool isStalled() const { return stalled_.load(); }
    int startCount() const { return starts_.load(); }
    void noteStart() { starts_.fetch_add(1); }
    int deliveredCount() const { return delivered_.load(); }  // frames handed to the handler
    void noteDelivered() { delivered_.fetch_add(1); }

private:
    std::atomic<SyntheticCameraScene> scene_{SyntheticCameraScene::testPattern};
    std::atomic<bool> stalled_{false};
    std::atomic<int> starts_{0};
    std::atomic<int> delivered_{0};
};

struct CameraSourceOptions {
    TestPatternSettings synthetic;  // the synthetic camera's picture (1920×1080 at 30 fps)
    // Free camera frames kept for reuse. Each is a whole picture (8 MB at
    // 1080p, 33 MB at 4K); the frames in use (the path's queue, the preview,
    // the newest for a photo) come on top, and a pool grown in a burst gives
    // back what it holds beyond this.
    int framePoolCapacity = 2;
    std::shared_ptr<SyntheticCameraControl> syntheticControl;  // none: the synthetic camera never stalls
};

class CameraSource {
public:
    explicit CameraSource(CameraSourceOptions options = {},
                          std::shared_ptr<const CaptureDeviceProbe> probe = systemCaptureDeviceProbe());
    ~CameraSource();  // stops
    CameraSource(const CameraSource&) = delete;
    CameraSource& operator=(const CameraSource&) = delete;

    // Stops what runs, then starts the camera with this id (see CaptureDeviceList::cameras()).
    void start(const QString& uid, CameraFrameHandler onFrame);
    void stop();
    // Read synchronously on the source's queue.
    bool isStreaming() const;

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tolvek::media
