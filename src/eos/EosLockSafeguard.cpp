/*
 * Counts down on a repeating one-second task and reports each change of the number through a hook.
 */
#include "eos/EosLockSafeguard.h"

#include <chrono>

namespace tolvek::eos {

EosLockSafeguard::EosLockSafeguard(Scheduler& scheduler, QObject* context, Hooks hooks)
    : scheduler_(scheduler), context_(context), hooks_(std::move(hooks)) {}

bool EosLockSafeguard::start() {
    if (countdown_.isPending()) return false;
    // Shown at once, before the first tick: 19 ticks lead from 20 to 1, and the twentieth expires.
    setSecondsRemaining(kSeconds);
    countdown_ = scheduler_.schedule(
        context_, std::chrono::seconds(1), [this] { tick(); }, Scheduler::Repeat::repeating);
    return true;
}

void EosLockSafeguard::cancel() {
    countdown_.cancel();
    setSecondsRemaining(0);
}

void EosLockSafeguard::tick() {
    if (secondsRemaining_ > 1) {
        setSecondsRemaining(secondsRemaining_ - 1);
        return;
    }
    // Stopped before the hooks run, so a hook can already start a new countdown.
    countdown_.cancel();
    setSecondsRemaining(0);
    if (hooks_.expired) hooks_.expired();
}

void EosLockSafeguard::setSecondsRemaining(int seconds) {
    if (secondsRemaining_ == seconds) return;
    secondsRemaining_ = seconds;
    if (hooks_.secondsChanged) hooks_.secondsChanged(seconds);
}

}  // namespace tolvek::eos
