#include "viewmodel/SnapshotTicker.h"

#include <QPointer>

#include <cmath>

namespace tolvek::viewmodel {

namespace {
constexpr double kFrameRate = 30.0;
}

SnapshotTicker::SnapshotTicker(Scheduler& scheduler) : scheduler_(scheduler) {}

void SnapshotTicker::start() {
    next_.cancel();
    active_ = true;
    anchor_ = scheduler_.monotonicSeconds();
    scheduleNext();
}

void SnapshotTicker::ensureRunning() {
    if (active_) return;
    start();
    if (takeSnapshot_) takeSnapshot_();
}

void SnapshotTicker::stop() {
    next_.cancel();
    soon_.cancel();
    active_ = false;
}

void SnapshotTicker::scheduleNext() {
    // Ticks sit on a 1/30 s grid from the start, measured on the monotonic
    // clock: a late tick does not push the later ones back, and ticks that
    // were missed altogether are skipped rather than run in a burst.
    const double now = scheduler_.monotonicSeconds();
    const double index = std::floor((now - anchor_) * kFrameRate + 1e-6) + 1;
    const double due = anchor_ + index / kFrameRate;
    const auto delay = std::chrono::milliseconds(static_cast<int64_t>(std::ceil((due - now) * 1000.0 - 1e-6)));
    QPointer<SnapshotTicker> self(this);
    next_ = scheduler_.schedule(this, delay, [self] {
        if (self) self->tick();
    });
}

void SnapshotTicker::requestSoon() {
    if (!active_ || soon_.isPending()) return;
    QPointer<SnapshotTicker> self(this);
    soon_ = scheduler_.schedule(this, std::chrono::milliseconds(0), [self] {
        if (self && self->active_ && self->takeSnapshot_) self->takeSnapshot_();
    });
}

void SnapshotTicker::tick() {
    if (!active_) return;
    if (takeSnapshot_) takeSnapshot_();
    scheduleNext();
}

}  // namespace tolvek::viewmodel
