#pragma once
// EosLinkLiveness: the liveness loop of one console link.
//
// Once started, it looks at the link every second. While the link is up it
// evaluates the probe bookkeeping (OSCLivenessState) with the link's current
// parameters: it asks the link to send a probe ("/eos/ping"), or reports
// that the console stopped answering so the link can force a reconnect.
// While the link is down it only keeps looking.
//
// Thread: main thread. The loop is a repeating ScheduledTask of the given
// Scheduler on the context object; destroying the liveness stops it.

#include "eos/OSCLivenessState.h"
#include "platform/Scheduler.h"

#include <functional>

class QObject;

namespace tolvek::eos {

class EosLinkLiveness {
public:
    struct Hooks {
        std::function<bool()> isConnected;
        // Read at every look, so a recording can shorten the times.
        std::function<OSCLivenessParameters()> parameters;
        std::function<void()> sendProbe;
        std::function<void()> timedOut;
    };

    static constexpr double kLoopIntervalSeconds = 1.0;

    EosLinkLiveness(Scheduler& scheduler, QObject* context, Hooks hooks);

    // Starts the loop; nothing when it runs already.
    void start();
    void stop() { loop_.cancel(); }
    bool isRunning() const { return loop_.isPending(); }

    // Forgets every probe and message.
    void reset() { state_ = {}; }
    // A new connection reported itself ready at `now`: the bookkeeping starts
    // over, counting the connection as a message.
    void restart(double now);
    // A message arrived at `at`; it answers an outstanding probe.
    void noteInbound(double at) { state_.noteInbound(at); }

    const OSCLivenessState& state() const { return state_; }

private:
    void look();

    Scheduler& scheduler_;
    QObject* context_;
    Hooks hooks_;
    OSCLivenessState state_;
    ScheduledTask loop_;
};

}  // namespace tolvek::eos
