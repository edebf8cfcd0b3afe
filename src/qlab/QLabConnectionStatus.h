#pragma once
// The connection status of the QLab link, derived from one description of
// the link's condition, so that isConnected, the status line and the
// overlay's connection line always agree; and the 0.5 s debounce through
// which a changed status reaches them.
//
// Pure functions and a small main-thread object (the debouncer).

#include "platform/Scheduler.h"

#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace tolvek::qlab {

inline constexpr char kNotConnectedText[] = "Not connected to QLab";
inline constexpr char kNoConnectionText[] = "No Connection to QLab";
inline constexpr char kAccessDeniedText[] = "Access Denied: Ensure View Permission in QLab OSC Settings";
inline constexpr char kConnectedPrefix[] = "Connected to QLab Workspace: ";
inline constexpr char kPasscodeRejectedText[] = "QLab Rejected the Passcode: Check the Workspace Passcode";
inline constexpr char kNoOpenWorkspaceText[] = "No Open Workspace in QLab";
// Silence after which QLab counts as gone; exactly this long still counts
// as heard.
inline constexpr double kSilenceLimitSeconds = 15.0;

// The Part of the status that follows from what QLab last said: access
// denied; never heard or silent for more than kSilenceLimitSeconds; else
// connected (empty).
QString statusInput(std::optional<double> lastInboundMessageAt, double now, bool isAccessDenied);

// "QLab Port 65535 Leaves No Port for Replies: Choose a Lower Port"
QString noReplyPortText(int port);
// "Cannot Listen for QLab on UDP Port <port>: <error>"
QString listenerFailureText(int port, const QString& error);

// What the status is derived from.
struct QLabLinkCondition {
    enum class Phase {
        stopped,         // not started, or stopped
        refused,         // start refused: the configuration leaves no reply port
        listenerFailed,  // the listening socket could not be opened; retried
        started,         // listening and talking to QLab
    };
    Phase phase = Phase::stopped;
    QString failureText;  // refused and listenerFailed
    std::optional<double> lastInboundMessageAt;
    bool isAccessDenied = false;
    bool isPasscodeRefused = false;
    bool hasNoOpenWorkspace = false;
    std::optional<QString> workspaceName;
};

struct QLabConnectionStatus {
    bool isConnected = false;
    QString statusText = QString::fromLatin1(kNotConnectedText);
    // What the overlay's connection line shows: empty while connected, else
    // the status text. Unused while stopped.
    QString connectionLine;

    friend bool operator==(const QLabConnectionStatus&, const QLabConnectionStatus&) = default;
};

// In this order: stopped; refused or listener failure; access denied; not
// heard within the silence limit; passcode refused; no open workspace;
// otherwise connected to the workspace ("Unknown" before one is chosen).
QLabConnectionStatus deriveConnectionStatus(const QLabLinkCondition& condition, double now);

// Holds a changed status for 0.5 s before applying it; a newer change in
// that time replaces it (only the last is applied), a change back to the
// applied status cancels it, and an unchanged status schedules nothing.
// Main thread (the context's).
class QLabStatusDebouncer {
public:
    static constexpr double kDelaySeconds = 0.5;
    using Apply = std::function<void(const QLabConnectionStatus&)>;

    QLabStatusDebouncer(Scheduler& scheduler, QObject* context, Apply apply);

    void request(const QLabConnectionStatus& status, const QLabConnectionStatus& applied);
    void cancel();
    const std::optional<QLabConnectionStatus>& pending() const { return pending_; }

private:
    Scheduler& scheduler_;
    QObject* context_;
    Apply apply_;
    std::optional<QLabConnectionStatus> pending_;
    ScheduledTask timer_;
};

}  // namespace tolvek::qlab
