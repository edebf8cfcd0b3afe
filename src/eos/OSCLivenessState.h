#pragma once
// The probe bookkeeping of one console link and the reconnect-delay rule.
//
// A link sends "/eos/ping" every probe interval while connected; any message
// received after a probe answers it. A probe unanswered for a whole reply
// time-out counts as missed; at the maximum of missed probes in a row the link
// is declared dead.
//
// Times are monotonic seconds. Plain values and pure functions; any thread.

#include <QString>

#include <optional>

namespace tolvek::eos {

enum class OSCLivenessDecision { none = 0, sendProbe = 1, timeout = 2 };

struct OSCLivenessParameters {
    double probeIntervalSeconds = 5.0;
    double replyTimeoutSeconds = 15.0;
    int maxMissedProbes = 2;
    friend bool operator==(const OSCLivenessParameters&, const OSCLivenessParameters&) = default;
};

struct OSCLivenessState {
    std::optional<double> lastInboundAt;            // last message of any kind
    std::optional<double> lastProbeSentAt;          // last "/eos/ping"
    std::optional<double> awaitingProbeReplySince;  // set by a probe, cleared by a later message
    int missedProbeCount = 0;

    // A message arrived at `at`.
    void noteInbound(double at);
    // One evaluation of the liveness loop; mutates the state.
    OSCLivenessDecision evaluate(double now, int maxMissedProbes, double probeInterval, double replyTimeout);
    OSCLivenessDecision evaluate(double now, const OSCLivenessParameters& parameters) {
        return evaluate(now, parameters.maxMissedProbes, parameters.probeIntervalSeconds,
                        parameters.replyTimeoutSeconds);
    }

    friend bool operator==(const OSCLivenessState&, const OSCLivenessState&) = default;
};

// The reconnect reasons.
namespace reconnect_reason {
inline constexpr char connectRequest[] = "connect request";
inline constexpr char networkAvailable[] = "network available";
inline constexpr char gateReleased[] = "gate released";
inline constexpr char livenessTimeout[] = "liveness timeout";
inline constexpr char disconnected[] = "disconnected";
inline constexpr char retry[] = "retry";
}  // namespace reconnect_reason

// Seconds to wait before a reconnect attempt: 0 for the four urgent reasons,
// else by the failure count and the recording state.
double reconnectDelay(const QString& reason, int failures, bool isRecording);

}  // namespace tolvek::eos
