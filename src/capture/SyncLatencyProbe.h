#pragma once
// The sync-latency probe: how many video frames pass between a show-control
// event and the moment it becomes visible in the camera picture. Armed, it
// takes the brightness of the next frame as its baseline and reports
// "Waiting for Event"; triggered, it counts frames until one is at least twice
// as bright as the baseline ("Latency: <n> frames") or 300 frames have passed
// ("Sync: timed out"). It sees only the frames the picture path hands it while
// no recording is written.
//
// Threads: arm, trigger and cancel on the main thread; processFrame() on the
// video writing queue. Every state change is made under one lock; the status
// callback is called after the lock is released, on the frame's thread.

#include "capture/CaptureCoordinating.h"
#include "capture/CaptureTypes.h"
#include "media/VideoFrame.h"

#include <mutex>

namespace tolvek::capture {

// The mean of the blue, green and red bytes of every `step`-th pixel of every
// `step`-th row from the top-left (of an NV12 frame its luma on the same
// 0…255 scale); 0 for an empty frame.
double sampledBrightness(const media::VideoFrame& frame, int step = 8);

class SyncLatencyProbe {
public:
    static constexpr int kTimeoutFrames = 300;
    static constexpr double kMinimumBaseline = 1.0;

    void arm(SyncLatencyStatus onStatus);
    void trigger();
    void cancel();
    void processFrame(const media::VideoFrame& frame);

    SyncLatencyState state() const;

private:
    mutable std::mutex syncLatencyLock_;
    SyncLatencyState state_;      // guarded
    SyncLatencyStatus onStatus_;  // guarded
};

}  // namespace tolvek::capture
