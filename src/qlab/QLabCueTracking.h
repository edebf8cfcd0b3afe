#pragma once
// The table of QLab cues the overlay shows: which cues count as running,
// paused, stopped or gone, fed by QLab's cue-values, children and elapsed
// replies, with the two confirmation windows for cues first reported stopped
// and the two prunes of the heartbeat.
//
// A cue is tracked when QLab reports it running or paused. A cue first
// reported stopped is tracked only when it is instant (a light cue without
// duration, or a cue without progress) and QLab reports it stopped again
// within 2.0 s. A tracked cue that stops stays briefly: a light cue until
// another light cue is retained as stopped, any other cue for 2.5 s.
//
// Times are wall-clock seconds since 1970, passed in by the owner. Every
// decision is printed (see QLabLog.h). Thread: the owner's (the main thread).

#include "qlab/QLabLog.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tolvek::qlab {

// Seconds between 1970-01-01 and 2001-01-01, the reference date of the
// link's printed times.
inline constexpr double kSecondsFrom1970To2001 = 978307200.0;

// One tracked QLab cue.
struct QLabCueState {
    QString cueID;
    QUuid stableViewID;  // the identity of the cue's marker while it is tracked
    double startedAt = 0;
    double lastUpdatedAt = 0;          // the last values reply applied
    double lastSeenAt = 0;             // the last sign that the cue still exists
    std::optional<QString> cueNumber;  // none when QLab reports an empty number
    QString label;
    QString cueType;
    QString listName;
    std::optional<QString> colorName;
    double duration = 0;
    double actionElapsed = 0;
    double preWaitElapsed = 0;
    double postWaitElapsed = 0;
    bool isRunning = false;
    bool isPaused = false;
    std::optional<double> stoppedAt;  // set while a stopped cue waits for removal

    // A fresh state created now, with a new marker identity.
    static QLabCueState created(const QString& cueID, double now);
};

// True when the type, trimmed and lower-cased, is "light".
bool isLightCueType(const QString& cueType);

struct QLabStaleCueItem {
    QString cueID;
    bool isRunning = false;
    double lastSeenAt = 0;
};
// The running items last seen more than `timeout` before now, in item order.
QStringList staleCueIDs(const QList<QLabStaleCueItem>& items, double now, double timeout);

struct QLabStoppedMarkerItem {
    QString cueID;
    bool isRunning = false;
    std::optional<double> stoppedAt;
};
// The stopped items whose stoppedAt lies `retention` or more before now.
QStringList expiredCueIDs(const QList<QLabStoppedMarkerItem>& items, double now, double retention);

class QLabCueTracker {
public:
    static constexpr double kZeroDurationStopConfirmationWindowSeconds = 2.0;
    static constexpr double kStoppedMarkerConfirmationWindowSeconds = 2.0;
    static constexpr double kStoppedMarkerRetentionSeconds = 2.5;
    static constexpr double kRunningCueStaleTimeoutSeconds = 2.5;

    explicit QLabCueTracker(QLabLinePrinter printLine);

    struct ValuesOutcome {
        // The reply had a "data" object: it clears an access denial.
        bool clearsAccessDenied = false;
        // A decision was taken: the owner publishes the tracked cues.
        bool decided = false;
        // QLab reported the cue running or paused: the elapsed polling goes on.
        bool cueIsActive = false;
        // A group seen running for the first time: ask for its children.
        std::optional<QString> requestChildrenOf;
    };
    ValuesOutcome handleCueValuesReply(const QJsonObject& reply, double now);

    // True when the children were recorded (the owner publishes).
    bool handleChildrenReply(const QJsonObject& reply);

    struct ElapsedOutcome {
        // An elapsed answer with an address and a number: the polling goes on.
        bool accepted = false;
        // A tracked cue's time changed (the owner publishes).
        bool updated = false;
    };
    // Workspace-addressed replies (QLab 5, `qlabVersion` beginning "5") name
    // the cue in the fourth part of the address, others in the second.
    ElapsedOutcome handleElapsedReply(const QJsonObject& reply, const std::optional<QString>& qlabVersion, double now);

    // Each returns true when it removed a cue (the owner publishes).
    bool pruneStaleRunningCues(double now);
    bool pruneExpiredStoppedMarkers(double now);

    // Removes every stopped light cue except `exceptCueID`; prints and
    // publishes nothing.
    void removeStoppedLightCues(const QString& exceptCueID);

    // Forgets every cue, parent and pending confirmation.
    void clear();

    // Keyed by cue ID, in cue-ID order.
    const QMap<QString, QLabCueState>& trackedCues() const { return trackedCues_; }
    // Child cue ID to the number of the group that listed it.
    const QHash<QString, QString>& parentNumberByChildCueID() const { return parentNumberByChildCueID_; }
    bool hasPendingConfirmation(const QString& cueID) const;

    // "nil", or "{cueID=..., cueNumber=\"...\", ..., lastUpdatedAt=<seconds
    // since 2001>}".
    static QString trackedCueDescription(const QLabCueState* state);

private:
    void dropExpiredPending(double now);
    void removeCue(const QString& cueID);

    QLabLinePrinter printLine_;
    QMap<QString, QLabCueState> trackedCues_;
    QHash<QString, QString> parentNumberByChildCueID_;
    QHash<QString, double> pendingZeroDurationStoppedLightCues_;
    QHash<QString, double> pendingStoppedMarkerConfirmations_;
};

}  // namespace tolvek::qlab
