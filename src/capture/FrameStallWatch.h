#pragma once
// Watches the picture of a running recording: when the video source (the
// camera or a network source) has delivered no frame for kStallSeconds, the
// watch reports a stall; it reports the end of the stall once frames arrive
// again, and on stop. The movie itself needs nothing: the last frame before
// a gap lasts until the next one, so the movie keeps its timing.
//
// Frames are noted from any thread (one atomic store); the check runs every
// kCheckInterval on the context's thread, through the injected Scheduler,
// and the report runs there too.

#include "platform/Scheduler.h"

#include <atomic>
#include <chrono>
#include <functional>

class QObject;

namespace tolvek::capture {

class FrameStallWatch {
public:
    static constexpr double kStallSeconds = 2.0;
    static constexpr std::chrono::milliseconds kCheckInterval{250};

    // `onChange(stalled, silentSeconds)`: the seconds without a frame when the stall began.
    FrameStallWatch(Scheduler& scheduler, QObject* context, std::function<void(bool stalled, double seconds)> onChange);

    // Context thread. Starting counts from now as if a frame had just come.
    void start();
    // Context thread. Ends a stall in progress (reported) and stops checking.
    void stop();
    // Any thread.
    void noteFrame() { lastFrame_.store(scheduler_.monotonicSeconds(), std::memory_order_relaxed); }

    bool isRunning() const { return check_.isPending(); }
    bool isStalled() const { return stalled_; }

    // The rule: stalled once `silentSeconds` reached kStallSeconds.
    static bool isStall(double silentSeconds) { return silentSeconds >= kStallSeconds; }

private:
    void check();
    void report(bool stalled, double seconds);

    Scheduler& scheduler_;
    QObject* context_;
    std::function<void(bool, double)> onChange_;
    std::atomic<double> lastFrame_{0};
    ScheduledTask check_;
    bool stalled_ = false;
};

}  // namespace tolvek::capture
