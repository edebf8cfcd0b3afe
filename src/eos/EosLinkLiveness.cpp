/*
 * Checks the link on a repeating task, hands the time and the current parameters to the liveness
 * state, and turns its decision into a hook call.
 */
#include "eos/EosLinkLiveness.h"

namespace tolvek::eos {

EosLinkLiveness::EosLinkLiveness(Scheduler& scheduler, QObject* context, Hooks hooks)
    : scheduler_(scheduler), context_(context), hooks_(std::move(hooks)) {}

void EosLinkLiveness::start() {
    if (loop_.isPending()) return;
    loop_ = scheduler_.schedule(
        context_, Scheduler::delayFromSeconds(kLoopIntervalSeconds), [this] { look(); }, Scheduler::Repeat::repeating);
}

void EosLinkLiveness::restart(double now) {
    state_ = {};
    // Silence is counted from the new connection. `now` must come from the scheduler's monotonic
    // clock, which look() compares against.
    state_.lastInboundAt = now;
}

void EosLinkLiveness::look() {
    // A missing hook counts as a link that is down.
    if (!hooks_.isConnected || !hooks_.isConnected()) return;
    const OSCLivenessParameters parameters = hooks_.parameters ? hooks_.parameters() : OSCLivenessParameters{};
    switch (state_.evaluate(scheduler_.monotonicSeconds(), parameters)) {
        case OSCLivenessDecision::none:
            break;
        case OSCLivenessDecision::sendProbe:
            if (hooks_.sendProbe) hooks_.sendProbe();
            break;
        case OSCLivenessDecision::timeout:
            if (hooks_.timedOut) hooks_.timedOut();
            break;
    }
}

}  // namespace tolvek::eos
