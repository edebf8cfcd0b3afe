/*
 * Decides from QLab's replies which cues are tracked, and keeps that table for the marker code to
 * read. A values reply is parsed into CueValues, compared with the table and the two pending
 * hashes, and then takes exactly one branch that stores, defers or ignores the cue. Children
 * replies add group numbers and elapsed replies refresh times, both only through cues already in
 * the table. The prunes rely on lastSeenAt and stoppedAt as those handlers leave them, so the
 * owner has to pass times from the same clock to all of them.
 */
#include "qlab/QLabCueTracking.h"

#include "model/QLabCueMarker.h"
#include "platform/NumberParse.h"
#include "qlab/QLabReply.h"

#include <QJsonArray>

#include <algorithm>

namespace tolvek::qlab {

namespace {

// A missing key or a value of another JSON type gives the fallback, so a malformed field does not
// reject the whole reply.
QString textOr(const QJsonObject& data, const char* key, const QString& fallback = {}) {
    const QJsonValue value = data.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}

// Only a JSON true counts; a number such as 1 reads as false.
bool boolOr(const QJsonObject& data, const char* key) {
    const QJsonValue value = data.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

double secondsOr0(const QJsonObject& data, const char* key) {
    return finiteNumber(data.value(QLatin1String(key))).value_or(0.0);
}

QString quoted(const QString& text) { return u'"' + text + u'"'; }

// Progress of a state in percent with one decimal: at most 100, 0 without a
// duration.
QString percentText(const QLabCueState& state) {
    // Guards the division below. With a duration of 8 s and 3 s elapsed the result is 37.5; with 9
    // s elapsed the cap gives 100.0.
    if (state.duration <= 0) return formatFixedQ(0.0, 1);
    return formatFixedQ(std::min(state.actionElapsed / state.duration * 100.0, 100.0), 1);
}

// The values of one cue as a values reply reports them.
struct CueValues {
    QString cueID;
    QString address;
    bool isRunning = false;
    bool isPaused = false;
    QString displayName;
    QString number;
    QString type;
    QString listName;
    std::optional<QString> colorName;
    double duration = 0;
    double actionElapsed = 0;

    // Falls back from the display name to the type and then the number, so the label is empty only
    // when all three are.
    QString label() const {
        if (!displayName.isEmpty()) return displayName;
        if (!type.isEmpty()) return type;
        return number;
    }
};

}  // namespace

// The identity is drawn here and not touched by later updates, so a marker keeps it for as long as
// its cue stays in the table. A cue that was removed and is tracked again gets a new one.
QLabCueState QLabCueState::created(const QString& cueID, double now) {
    QLabCueState state;
    state.cueID = cueID;
    state.stableViewID = QUuid::createUuid();
    state.startedAt = now;
    state.lastUpdatedAt = now;
    state.lastSeenAt = now;
    return state;
}

bool isLightCueType(const QString& cueType) { return cueType.trimmed().toLower() == u"light"; }

QStringList staleCueIDs(const QList<QLabStaleCueItem>& items, double now, double timeout) {
    QStringList ids;
    for (const QLabStaleCueItem& item : items) {
        // The limit itself is still allowed: with a timeout of 2.5, a cue last seen at 10.0 stays
        // at 12.5 and is listed only after that.
        if (item.isRunning && now - item.lastSeenAt > timeout) ids.append(item.cueID);
    }
    return ids;
}

QStringList expiredCueIDs(const QList<QLabStoppedMarkerItem>& items, double now, double retention) {
    QStringList ids;
    for (const QLabStoppedMarkerItem& item : items) {
        // Here the limit counts as expired: stopped at 10.0 with a retention of 2.5, the cue is
        // listed from 12.5 on. Items without stoppedAt are passed over, which is how paused cues
        // and retained light cues escape this prune.
        if (!item.isRunning && item.stoppedAt && now - *item.stoppedAt >= retention) ids.append(item.cueID);
    }
    return ids;
}

// The printer is called without a check, so it must be callable from the first reply on.
QLabCueTracker::QLabCueTracker(QLabLinePrinter printLine) : printLine_(std::move(printLine)) {}

// Looks only for an entry and not at its age: an outdated one still counts until the next values
// reply drops it.
bool QLabCueTracker::hasPendingConfirmation(const QString& cueID) const {
    return pendingZeroDurationStoppedLightCues_.contains(cueID) || pendingStoppedMarkerConfirmations_.contains(cueID);
}

void QLabCueTracker::dropExpiredPending(double now) {
    for (QHash<QString, double>* pending :
         {&pendingZeroDurationStoppedLightCues_, &pendingStoppedMarkerConfirmations_}) {
        for (auto it = pending->begin(); it != pending->end();) {
            // An entry exactly 2.0 s old still confirms. One made at 50.0 is kept at 52.0 and
            // erased at 52.5, after which a stopped report counts as the first again. Going on
            // from the iterator that erase returns keeps the loop valid.
            it = now - it.value() > kZeroDurationStopConfirmationWindowSeconds ? pending->erase(it) : std::next(it);
        }
    }
}

QLabCueTracker::ValuesOutcome QLabCueTracker::handleCueValuesReply(const QJsonObject& reply, double now) {
    ValuesOutcome outcome;
    const QJsonValue dataValue = reply.value(QStringLiteral("data"));
    if (!dataValue.isObject()) return outcome;
    // Set before the cue ID is checked, so a data object without a usable uniqueID still clears
    // the denial.
    outcome.clearsAccessDenied = true;
    const QJsonObject data = dataValue.toObject();
    const QJsonValue uniqueID = data.value(QStringLiteral("uniqueID"));
    if (!uniqueID.isString()) return outcome;

    CueValues values;
    values.cueID = uniqueID.toString();
    // The address belongs to the reply itself, not to its data object, and serves only the
    // diagnostic line.
    values.address = textOr(reply, "address", QStringLiteral("unknown"));
    values.isRunning = boolOr(data, "isRunning");
    values.isPaused = boolOr(data, "isPaused");
    values.displayName = textOr(data, "displayName");
    values.number = textOr(data, "number");
    values.type = textOr(data, "type");
    values.listName = textOr(data, "listName");
    if (const QJsonValue colour = data.value(QStringLiteral("colorName")); colour.isString()) {
        values.colorName = colour.toString();
    }
    values.duration = secondsOr0(data, "duration");
    values.actionElapsed = secondsOr0(data, "actionElapsed");
    // Cue lists leave here, before anything is printed, stored or dropped from the pending hashes.
    if (values.type == u"Cue List") return outcome;

    const QString& cueID = values.cueID;
    const auto before = trackedCues_.constFind(cueID);
    // Taken before any change, because the branches below need to know whether the cue was tracked
    // when the reply arrived.
    const bool wasTracked = before != trackedCues_.constEnd();
    // Has to run before the two lookups below, or an outdated first report could confirm this one.
    dropExpiredPending(now);
    const bool hasPendingZero = pendingZeroDurationStoppedLightCues_.contains(cueID);
    const bool hasPendingMarker = pendingStoppedMarkerConfirmations_.contains(cueID);
    const QString label = values.label();
    const QString prefix = QStringLiteral("QLab: Cue ") + cueID;

    printLine_(prefix + QStringLiteral(": type=") + values.type + QStringLiteral(" name=") +
               quoted(values.displayName) + QStringLiteral(" number=") + quoted(values.number) +
               QStringLiteral(" running=") + booleanText(values.isRunning) + QStringLiteral(" paused=") +
               booleanText(values.isPaused) + QStringLiteral(" duration=") + numberText(values.duration) +
               QStringLiteral(" elapsed=") + numberText(values.actionElapsed) + QStringLiteral(" color=") +
               values.colorName.value_or(QStringLiteral("none")));
    printLine_(prefix + QStringLiteral(" DIAG: address=") + values.address + QStringLiteral(" parsed={cueType=") +
               values.type + QStringLiteral(", number=") + quoted(values.number) + QStringLiteral(", name=") +
               quoted(values.displayName) + QStringLiteral(", listName=") + quoted(values.listName) +
               QStringLiteral(", isRunning=") + booleanText(values.isRunning) + QStringLiteral(", isPaused=") +
               booleanText(values.isPaused) + QStringLiteral(", duration=") + numberText(values.duration) +
               QStringLiteral(", actionElapsed=") + numberText(values.actionElapsed) +
               QStringLiteral(", hasTrackedStateBefore=") + booleanText(wasTracked) +
               QStringLiteral(", hasPendingZeroDurationStopConfirmation=") + booleanText(hasPendingZero) + u'}');
    printLine_(prefix + QStringLiteral(" DIAG raw=") + diagnosticDescription(data));
    // This is the last use of the iterator. It has to come before update(), whose non-const find
    // can detach the implicitly shared map.
    printLine_(prefix + QStringLiteral(" DIAG trackedBefore=") +
               trackedCueDescription(wasTracked ? &*before : nullptr));

    // Stores the reply's values into the cue's state (created when new).
    const auto update = [&](bool isRunning, bool isPaused, double actionElapsed, std::optional<double> stoppedAt) {
        auto it = trackedCues_.find(cueID);
        // Only a new cue gets a fresh state. For a known one startedAt, stableViewID and the wait
        // times keep their values.
        if (it == trackedCues_.end()) it = trackedCues_.insert(cueID, QLabCueState::created(cueID, now));
        QLabCueState& state = *it;
        state.cueNumber = values.number.isEmpty() ? std::nullopt : std::optional<QString>(values.number);
        state.label = label;
        state.cueType = values.type;
        state.listName = values.listName;
        state.colorName = values.colorName;
        state.duration = values.duration;
        state.actionElapsed = actionElapsed;
        state.isRunning = isRunning;
        state.isPaused = isPaused;
        state.stoppedAt = stoppedAt;
        state.lastUpdatedAt = now;
        state.lastSeenAt = now;
        // The lambda returns a copy, so callers can still print the state after other entries have
        // been removed from the table.
        return state;
    };
    const auto forgetPending = [&] {
        pendingZeroDurationStoppedLightCues_.remove(cueID);
        pendingStoppedMarkerConfirmations_.remove(cueID);
    };
    const auto decisionLine = [&](const QString& decision, const QLabCueState* after) {
        printLine_(prefix + QStringLiteral(" DIAG decision=") + decision + QStringLiteral(" trackedAfter=") +
                   trackedCueDescription(after));
    };

    const bool isLight = isLightCueType(values.type);
    // Separates stopped cues that may have fired too briefly to be seen running from those that
    // would have been reported as running first.
    const bool isInstant = QLabCueMarker::isInstantCue(values.type, values.duration);
    outcome.decided = true;
    if (values.isRunning || values.isPaused) {
        outcome.cueIsActive = true;
        forgetPending();
        // Passing no stoppedAt takes a cue that starts again during its retention off the removal
        // schedule.
        const QLabCueState state = update(values.isRunning, values.isPaused, values.actionElapsed, std::nullopt);
        // Relies on wasTracked from before the update, so the children are requested once per
        // tracking period and not with every reply. The type has to match exactly, unlike the
        // light check.
        if (values.type == u"Group" && !wasTracked) outcome.requestChildrenOf = cueID;
        const QString word = values.isPaused ? QStringLiteral("PAUSED") : QStringLiteral("RUNNING");
        printLine_(prefix + u' ' + word + QStringLiteral(": ") + quoted(label) + QStringLiteral(" progress=") +
                   percentText(state) + u'%');
        decisionLine(values.isPaused ? QStringLiteral("paused_update") : QStringLiteral("running_update"), &state);
    } else if (isLight && (wasTracked || (values.duration <= 0 && hasPendingZero))) {
        forgetPending();
        // The larger value shows the cue as complete: a duration of 5 with 0 elapsed is stored as
        // 5. Without stoppedAt the timed prune leaves this cue alone.
        const QLabCueState state = update(false, false, std::max(values.actionElapsed, values.duration), std::nullopt);
        // Runs after the update and spares this cue, so a newly stopped light cue replaces the
        // earlier ones.
        removeStoppedLightCues(cueID);
        printLine_(prefix + QStringLiteral(" STOPPED (retained): ") + quoted(label));
        decisionLine(QStringLiteral("stopped_retained"), &state);
    } else if (isLight && !wasTracked && values.duration <= 0) {
        pendingStoppedMarkerConfirmations_.remove(cueID);
        // Nothing enters the table yet; the time noted here starts the confirmation window.
        pendingZeroDurationStoppedLightCues_.insert(cueID, now);
        printLine_(prefix + QStringLiteral(" STOPPED (pending confirmation): ") + quoted(label));
        decisionLine(QStringLiteral("stopped_pending_confirmation"), nullptr);
    } else if (!wasTracked && !isInstant) {
        forgetPending();
        printLine_(prefix + QStringLiteral(" STOPPED (ignored likely selected/not-fired): ") + quoted(label) +
                   QStringLiteral(" number=") + quoted(values.number) + QStringLiteral(" duration=") +
                   numberText(values.duration) + QStringLiteral(" hasTrackedStateBefore=") + booleanText(wasTracked));
        decisionLine(QStringLiteral("stopped_ignored"), nullptr);
    } else if (!wasTracked && !hasPendingMarker && !isLight) {
        pendingZeroDurationStoppedLightCues_.remove(cueID);
        pendingStoppedMarkerConfirmations_.insert(cueID, now);
        printLine_(prefix + QStringLiteral(" STOPPED (pending marker confirmation): ") + quoted(label));
        decisionLine(QStringLiteral("stopped_marker_pending_confirmation"), nullptr);
    } else {
        forgetPending();
        // Reached by tracked cues and by confirmed instant ones. First reported at 20.0 and again
        // at 21.0, an instant cue gets stoppedAt 21.0 and expires from 23.5 on. Each further
        // stopped reply lands here again and restarts that time.
        const QLabCueState state = update(false, false, std::max(values.actionElapsed, values.duration), now);
        printLine_(prefix + QStringLiteral(" STOPPED (retained ") + numberText(kStoppedMarkerRetentionSeconds) +
                   QStringLiteral("s): ") + quoted(label));
        decisionLine(QStringLiteral("stopped_delayed_removal"), &state);
    }
    return outcome;
}

bool QLabCueTracker::handleChildrenReply(const QJsonObject& reply) {
    const QJsonValue address = reply.value(QStringLiteral("address"));
    if (!address.isString()) return false;
    const QStringList parts = addressParts(address.toString());
    const qsizetype index = parts.indexOf(QStringLiteral("cue_id"));
    // The cue ID is the part after "cue_id", so an address that ends there names no cue.
    if (index < 0 || index + 1 >= parts.size()) return false;
    const auto parent = trackedCues_.constFind(parts.at(index + 1));
    // The hash stores the group's number and not its ID, so a group that is untracked or has no
    // number leaves nothing to record.
    if (parent == trackedCues_.constEnd() || !parent->cueNumber || parent->cueNumber->isEmpty()) return false;
    const QString parentNumber = *parent->cueNumber;
    const QJsonValue data = reply.value(QStringLiteral("data"));
    if (data.isArray()) {
        const QJsonArray children = data.toArray();
        const bool allObjects =
            std::all_of(children.begin(), children.end(), [](const QJsonValue& child) { return child.isObject(); });
        // A single entry that is not an object discards the whole list, whereas an object without
        // a text uniqueID is skipped on its own. A child listed by several groups keeps the number
        // from the latest reply.
        if (allObjects) {
            for (const QJsonValue& child : children) {
                const QJsonValue childID = child.toObject().value(QStringLiteral("uniqueID"));
                if (childID.isString()) parentNumberByChildCueID_.insert(childID.toString(), parentNumber);
            }
        }
    }
    // The result depends on the group alone: it is true even if the data held no usable list.
    return true;
}

QLabCueTracker::ElapsedOutcome QLabCueTracker::handleElapsedReply(const QJsonObject& reply,
                                                                  const std::optional<QString>& qlabVersion,
                                                                  double now) {
    ElapsedOutcome outcome;
    const QJsonValue address = reply.value(QStringLiteral("address"));
    const std::optional<double> seconds = finiteNumber(reply.value(QStringLiteral("data")));
    if (!address.isString() || !seconds) return outcome;
    // Set before the cue is looked up, so the polling goes on even when the answer names a cue
    // that is not tracked.
    outcome.accepted = true;
    const QStringList parts = addressParts(address.toString());
    const bool workspaceAddressed = qlabVersion && qlabVersion->startsWith(u'5');
    // With version "5.2" the cue ID is part 3 and the key part 4, so at least five parts are
    // needed; otherwise they are parts 1 and 2 and three parts are enough. An unknown version uses
    // the shorter form.
    const qsizetype cueIndex = workspaceAddressed ? 3 : 1;
    if (parts.size() < cueIndex + 2) return outcome;
    const auto it = trackedCues_.find(parts.at(cueIndex));
    if (it == trackedCues_.end()) return outcome;
    // Keeps a running cue from going stale. lastUpdatedAt is left alone, so elapsed answers do not
    // change the order of the payloads.
    it->lastSeenAt = now;
    const QString& key = parts.at(cueIndex + 1);
    if (key == u"actionElapsed") {
        it->actionElapsed = *seconds;
    } else if (key == u"preWaitElapsed") {
        it->preWaitElapsed = *seconds;
    } else if (key == u"postWaitElapsed") {
        it->postWaitElapsed = *seconds;
    }
    // Also set for a key other than the three above, since the cue's lastSeenAt has been
    // refreshed.
    outcome.updated = true;
    return outcome;
}

// The parent entry goes too, so if the cue is tracked again it has no group until another children
// reply lists it. Entries of the cue's own children stay.
void QLabCueTracker::removeCue(const QString& cueID) {
    trackedCues_.remove(cueID);
    parentNumberByChildCueID_.remove(cueID);
}

// Works on copied items and removes only after the scan, so the table does not change while it is
// being iterated. Values and elapsed replies both refresh lastSeenAt, so a running cue goes only
// when neither has arrived for more than 2.5 s.
bool QLabCueTracker::pruneStaleRunningCues(double now) {
    QList<QLabStaleCueItem> items;
    for (const QLabCueState& state : std::as_const(trackedCues_)) {
        items.append({state.cueID, state.isRunning, state.lastSeenAt});
    }
    const QStringList stale = staleCueIDs(items, now, kRunningCueStaleTimeoutSeconds);
    for (const QString& cueID : stale) {
        removeCue(cueID);
        printLine_(QStringLiteral("QLab: Cue ") + cueID +
                   QStringLiteral(" PRUNED (stale running cue — likely deleted in QLab)"));
    }
    return !stale.isEmpty();
}

bool QLabCueTracker::pruneExpiredStoppedMarkers(double now) {
    QList<QLabStoppedMarkerItem> items;
    for (const QLabCueState& state : std::as_const(trackedCues_)) {
        items.append({state.cueID, state.isRunning, state.stoppedAt});
    }
    // Only stopped cues that were given a stoppedAt can come back from this call.
    const QStringList expired = expiredCueIDs(items, now, kStoppedMarkerRetentionSeconds);
    for (const QString& cueID : expired) {
        removeCue(cueID);
        printLine_(QStringLiteral("QLab: Cue ") + cueID + QStringLiteral(" PRUNED (stopped marker retention expired)"));
    }
    return !expired.isEmpty();
}

void QLabCueTracker::removeStoppedLightCues(const QString& exceptCueID) {
    QStringList stoppedLights;
    for (const QLabCueState& state : std::as_const(trackedCues_)) {
        if (state.cueID != exceptCueID && isLightCueType(state.cueType) && !state.isRunning) {
            stoppedLights.append(state.cueID);
        }
    }
    // Removal waits until the loop over the table has ended. Unlike removeCue, it keeps the parent
    // number, so a light cue tracked again can still be matched to its group.
    for (const QString& cueID : stoppedLights) trackedCues_.remove(cueID);
}

void QLabCueTracker::clear() {
    trackedCues_.clear();
    parentNumberByChildCueID_.clear();
    // Dropping the pending entries as well keeps a stopped report from before the reset from
    // confirming one that comes after it.
    pendingZeroDurationStoppedLightCues_.clear();
    pendingStoppedMarkerConfirmations_.clear();
}

QString QLabCueTracker::trackedCueDescription(const QLabCueState* state) {
    // Branches that track nothing pass a null pointer, which gives the "nil" in their decision
    // line.
    if (!state) return QStringLiteral("nil");
    return QStringLiteral("{cueID=") + state->cueID + QStringLiteral(", cueNumber=") +
           quoted(state->cueNumber.value_or(QString())) + QStringLiteral(", label=") + quoted(state->label) +
           QStringLiteral(", cueType=") + quoted(state->cueType) + QStringLiteral(", listName=") +
           quoted(state->listName) + QStringLiteral(", isRunning=") + booleanText(state->isRunning) +
           QStringLiteral(", isPaused=") + booleanText(state->isPaused) + QStringLiteral(", duration=") +
           numberText(state->duration) + QStringLiteral(", actionElapsed=") + numberText(state->actionElapsed) +
           QStringLiteral(", preWaitElapsed=") + numberText(state->preWaitElapsed) +
           QStringLiteral(", postWaitElapsed=") + numberText(state->postWaitElapsed) +
           QStringLiteral(", lastUpdatedAt=") + numberText(state->lastUpdatedAt - kSecondsFrom1970To2001) + u'}';
}

}  // namespace tolvek::qlab
