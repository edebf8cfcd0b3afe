/*
 * Compares the time since the last noted frame with a limit on a repeating timer, and calls back
 * only when the answer changes.
 */
#include "FrameStallWatch.h"

namespace tolvek::capture {

FrameStallWatch::FrameStallWatch(Scheduler& scheduler, QObject* context,
                                 std::function<void(bool stalled, double seconds)> onChange)
    : scheduler_(scheduler), context_(context), onChange_(std::move(onChange)) {}

void FrameStallWatch::start() {
    // Otherwise the first check would measure from 0 or from an earlier run.
    noteFrame();
    check_ = scheduler_.schedule(context_, kCheckInterval, [this] { check(); }, Scheduler::Repeat::repeating);
}

void FrameStallWatch::stop() {
    check_.cancel();
    if (stalled_) report(false, 0);
}

void FrameStallWatch::check() {
    const double silent = scheduler_.monotonicSeconds() - lastFrame_.load(std::memory_order_relaxed);
    const bool stalled = isStall(silent);
    if (stalled != stalled_) report(stalled, silent);
}

void FrameStallWatch::report(bool stalled, double seconds) {
    // Set first, so isStalled() is current inside the callback.
    stalled_ = stalled;
    if (onChange_) onChange_(stalled, seconds);
}

}  // namespace tolvek::capture
