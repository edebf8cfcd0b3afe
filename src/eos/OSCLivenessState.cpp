/*
 * Decides when to probe a console link, when to give it up and how long to wait before
 * reconnecting. evaluate() takes the current time and returns the next action, while noteInbound()
 * ends the wait for a reply. Both change the same state, so their times must come from one clock.
 */
#include "eos/OSCLivenessState.h"

namespace tolvek::eos {

void OSCLivenessState::noteInbound(double at) {
    lastInboundAt = at;
    // A message stamped before the probe does not answer it; one with the same time does.
    if (awaitingProbeReplySince && at >= *awaitingProbeReplySince) {
        awaitingProbeReplySince.reset();
        missedProbeCount = 0;
    }
}

OSCLivenessDecision OSCLivenessState::evaluate(double now, int maxMissedProbes, double probeInterval,
                                               double replyTimeout) {
    if (awaitingProbeReplySince) {
        if (lastInboundAt && *lastInboundAt >= *awaitingProbeReplySince) {
            awaitingProbeReplySince.reset();
            missedProbeCount = 0;
        } else if (now - *awaitingProbeReplySince < replyTimeout) {
            return OSCLivenessDecision::none;
        } else {
            // With a 15 s reply time-out and a maximum of 2, a probe sent at 0 s is missed at 15 s
            // and sent again; at 30 s the second miss returns timeout.
            missedProbeCount += 1;
            if (missedProbeCount >= maxMissedProbes) return OSCLivenessDecision::timeout;
            lastProbeSentAt = now;
            awaitingProbeReplySince = now;
            return OSCLivenessDecision::sendProbe;
        }
    }
    // Without an earlier probe the first evaluation sends one at once.
    if (lastProbeSentAt && now - *lastProbeSentAt < probeInterval) return OSCLivenessDecision::none;
    lastProbeSentAt = now;
    awaitingProbeReplySince = now;
    return OSCLivenessDecision::sendProbe;
}

double reconnectDelay(const QString& reason, int failures, bool isRecording) {
    if (reason == QLatin1String(reconnect_reason::connectRequest) ||
        reason == QLatin1String(reconnect_reason::networkAvailable) ||
        reason == QLatin1String(reconnect_reason::gateReleased) ||
        reason == QLatin1String(reconnect_reason::livenessTimeout)) {
        return 0.0;
    }
    if (failures <= 0) return 0.0;
    // After 3 failures the wait is 1 s, after 5 it is 5 s; while recording these are 0 s and 2 s.
    if (failures <= 3) return isRecording ? 0.0 : 1.0;
    if (failures == 4) return isRecording ? 1.0 : 2.0;
    if (failures <= 6) return isRecording ? 2.0 : 5.0;
    return isRecording ? 3.0 : 5.0;
}

}  // namespace tolvek::eos
