#pragma once
// The display link: takes one overlay snapshot every 1/30 s on a grid of the
// monotonic clock, and one extra at the next event-loop pass when the cue
// display changes (instead of up to 33 ms later).
//
// Runs on the injected Scheduler, so tests drive it with the manual fake.
// Thread: main thread only.

#include "platform/Scheduler.h"

#include <QObject>

#include <functional>

namespace tolvek::viewmodel {

class SnapshotTicker : public QObject {
public:
    explicit SnapshotTicker(Scheduler& scheduler);

    // What a tick does; set once by the owner before the first start.
    void setSnapshot(std::function<void()> takeSnapshot) { takeSnapshot_ = std::move(takeSnapshot); }

    // (Re)starts the ticks on a 1/30 s grid from now.
    void start();
    // Starts the ticks and takes one snapshot at once, unless they run.
    void ensureRunning();
    // Ends the ticks and a pending extra snapshot.
    void stop();
    bool isActive() const { return active_; }
    // One extra snapshot at the next event-loop pass while the ticks run; a
    // second request before it is taken adds none.
    void requestSoon();

private:
    void scheduleNext();
    void tick();

    Scheduler& scheduler_;
    std::function<void()> takeSnapshot_;
    bool active_ = false;
    double anchor_ = 0;
    ScheduledTask next_;
    ScheduledTask soon_;
};

}  // namespace tolvek::viewmodel
