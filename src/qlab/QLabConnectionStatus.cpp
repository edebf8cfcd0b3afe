/*
 * Turns the link's condition into one status value and delays its changes.
 * deriveConnectionStatus() tests the causes in order of priority and uses statusInput() for what
 * depends on time; QLabStatusDebouncer then holds a changed result until its timer applies it.
 */
#include "qlab/QLabConnectionStatus.h"

namespace tolvek::qlab {

QString statusInput(std::optional<double> lastInboundMessageAt, double now, bool isAccessDenied) {
    if (isAccessDenied) return QString::fromLatin1(kAccessDeniedText);
    if (!lastInboundMessageAt) return QString::fromLatin1(kNoConnectionText);
    // With the last message at 100.0, a call at 115.0 still counts as heard, and one at 115.1 does
    // not.
    if (now - *lastInboundMessageAt > kSilenceLimitSeconds) return QString::fromLatin1(kNoConnectionText);
    return {};
}

QString noReplyPortText(int port) {
    return QStringLiteral("QLab Port %1 Leaves No Port for Replies: Choose a Lower Port").arg(port);
}

QString listenerFailureText(int port, const QString& error) {
    // The error goes in last, so a percent sign and digit inside it are not taken for a
    // placeholder.
    return QStringLiteral("Cannot Listen for QLab on UDP Port %1: %2").arg(port).arg(error);
}

QLabConnectionStatus deriveConnectionStatus(const QLabLinkCondition& condition, double now) {
    using Phase = QLabLinkCondition::Phase;
    const auto notConnected = [](const QString& text) { return QLabConnectionStatus{false, text, text}; };
    switch (condition.phase) {
        case Phase::stopped:
            // The one unconnected result whose connection line is empty; the others repeat the
            // status text there.
            return {false, QString::fromLatin1(kNotConnectedText), QString()};
        case Phase::refused:
        case Phase::listenerFailed:
            return notConnected(condition.failureText);
        case Phase::started:
            break;
    }
    const QString input = statusInput(condition.lastInboundMessageAt, now, condition.isAccessDenied);
    if (!input.isEmpty()) return notConnected(input);
    if (condition.isPasscodeRefused) return notConnected(QString::fromLatin1(kPasscodeRejectedText));
    if (condition.hasNoOpenWorkspace) return notConnected(QString::fromLatin1(kNoOpenWorkspaceText));
    return {true, QString::fromLatin1(kConnectedPrefix) + condition.workspaceName.value_or(QStringLiteral("Unknown")),
            QString()};
}

QLabStatusDebouncer::QLabStatusDebouncer(Scheduler& scheduler, QObject* context, Apply apply)
    : scheduler_(scheduler), context_(context), apply_(std::move(apply)) {}

void QLabStatusDebouncer::request(const QLabConnectionStatus& status, const QLabConnectionStatus& applied) {
    // A repeat of the waiting status leaves its timer alone, so frequent requests cannot keep
    // postponing it.
    if (pending_ && *pending_ == status) return;
    if (status == applied) {
        cancel();
        return;
    }
    pending_ = status;
    timer_ = scheduler_.schedule(context_, Scheduler::delayFromSeconds(kDelaySeconds), [this] {
        if (!pending_) return;
        // Emptied before the call, so that apply_ can make a new request without finding the old
        // one pending.
        const QLabConnectionStatus status = *std::exchange(pending_, std::nullopt);
        apply_(status);
    });
}

void QLabStatusDebouncer::cancel() {
    timer_.cancel();
    pending_.reset();
}

}  // namespace tolvek::qlab
