#pragma once
// EosLockSafeguard: the countdown that unlocks local control when no console
// link is left to unlock it.
//
// start() shows 20 and counts down once a second: 19, …, 1, then 0, at which
// point the countdown has expired and the owner unlocks. Only cancel() stops
// it early (the display goes to 0); the countdown does not look at the links
// itself. Which link owns the countdown, and when it starts, is the links'
// business.
//
// Thread: main thread. The countdown is a ScheduledTask of the given
// Scheduler on the context object; destroying the safeguard stops it.

#include "platform/Scheduler.h"

#include <functional>

class QObject;

namespace tolvek::eos {

class EosLockSafeguard {
public:
    struct Hooks {
        // The seconds shown changed.
        std::function<void(int)> secondsChanged;
        // The countdown reached 0 (after secondsChanged(0)).
        std::function<void()> expired;
    };

    static constexpr int kSeconds = 20;

    EosLockSafeguard(Scheduler& scheduler, QObject* context, Hooks hooks);

    // Starts the countdown at 20; false (and nothing changes) when one runs.
    bool start();
    // Stops the countdown; the display shows 0.
    void cancel();

    bool isRunning() const { return countdown_.isPending(); }
    // 0 when no countdown runs.
    int secondsRemaining() const { return secondsRemaining_; }

private:
    void tick();
    void setSecondsRemaining(int seconds);

    Scheduler& scheduler_;
    QObject* context_;
    Hooks hooks_;
    int secondsRemaining_ = 0;
    ScheduledTask countdown_;
};

}  // namespace tolvek::eos
