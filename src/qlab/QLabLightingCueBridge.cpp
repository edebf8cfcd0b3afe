/*
 * Mirrors QLab light cues into the cue states that an OSCStatus holds per cue list. The payloads
 * are reduced to at most one current update or, failing that, to the retained one shown as
 * finished; sync writes the result into the status and applies the list to show. Updates made here
 * go under list number "1", with the QLab list's name carried alongside. Between calls active_
 * remembers the lists written and retained_ the last current update.
 */
#include "qlab/QLabLightingCueBridge.h"

#include "eos/EosActiveCueFeedback.h"
#include "model/CueState.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "platform/NumberParse.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvek::qlab {

namespace {

// A running cue of 8 s that is 2 s in gives 25 percent, 6000 ms left and 8000 ms in total; one
// that overruns stays at 100 percent and 0 ms. The remainder text comes last because it is made
// from the name, time and percentage set before it.
QLabLightingStateUpdate updateFrom(const QLabLightingCuePayload& payload) {
    QLabLightingStateUpdate update;
    update.cueListName = normalizedLightingListName(payload.listName);
    update.cueListNumber = QStringLiteral("1");
    update.cueNumber = payload.cueNumber.trimmed();
    update.cueText = payload.cueLabel.trimmed();
    if (update.cueText.isEmpty()) update.cueText = update.cueNumber;
    if (update.cueText.isEmpty()) update.cueText = QStringLiteral("Light");
    if (payload.isRunning) {
        update.percentComplete =
            payload.duration > 0 ? std::clamp(payload.actionElapsed / payload.duration * 100.0, 0.0, 100.0) : 0.0;
        update.timeRemainingMs = millisecondsFromSeconds(std::max(payload.duration - payload.actionElapsed, 0.0));
    } else {
        update.percentComplete = 100;
        update.timeRemainingMs = 0;
    }
    update.timeTotalMs = millisecondsFromSeconds(std::max(payload.duration, 0.0));
    update.cueTextRemainder = eos::cueRemainderText(update.cueText, update.timeRemainingMs, update.percentComplete);
    return update;
}

// A number that does not parse gets the largest value and so sorts last.
int64_t listNumberOrder(const QString& number) {
    return parseInt64(number.toStdString()).value_or(std::numeric_limits<int64_t>::max());
}

}  // namespace

QString normalizedLightingListName(const QString& listName) {
    const QString trimmed = listName.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Default") : trimmed;
}

// NaN and negative input give 0. The upper bound is tested before the cast, because casting a
// double beyond the int32_t range is undefined. As an example, 0.0126 s is 12.6 ms and rounds to
// 13.
int32_t millisecondsFromSeconds(double seconds) {
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    if (std::isnan(seconds) || seconds < 0) return 0;
    if (seconds * 1000.0 >= kMax) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::round(seconds * 1000.0));
}

bool isLightingUpdateOrderedBefore(const QLabLightingStateUpdate& a, const QLabLightingStateUpdate& b) {
    const int64_t x = listNumberOrder(a.cueListNumber);
    const int64_t y = listNumberOrder(b.cueListNumber);
    if (x != y) return x < y;
    return a.cueListName < b.cueListName;
}

QList<QLabLightingStateUpdate> currentLightingUpdates(const QList<QLabLightingCuePayload>& payloads) {
    QList<const QLabLightingCuePayload*> lights;
    for (const QLabLightingCuePayload& payload : payloads) {
        if (!isLightCueType(payload.cueType)) continue;
        // Without a positive duration a running cue has no progress to show, so it cannot be
        // chosen.
        if (payload.isRunning && payload.duration <= 0) continue;
        lights.append(&payload);
    }
    QList<const QLabLightingCuePayload*> running;
    for (const QLabLightingCuePayload* light : lights) {
        if (light->isRunning) running.append(light);
    }
    // Stopped cues are considered only when none is running. The latest start wins and the greater
    // cueID settles a tie, so two cues started together give the same choice in whichever order
    // they come.
    const QList<const QLabLightingCuePayload*>& candidates = running.isEmpty() ? lights : running;
    if (candidates.isEmpty()) return {};
    const QLabLightingCuePayload* chosen = candidates.first();
    for (const QLabLightingCuePayload* candidate : candidates) {
        if (candidate->startedAt > chosen->startedAt ||
            (candidate->startedAt == chosen->startedAt && candidate->cueID > chosen->cueID)) {
            chosen = candidate;
        }
    }
    return {updateFrom(*chosen)};
}

QList<QLabLightingStateUpdate> displayLightingUpdates(const QList<QLabLightingStateUpdate>& current,
                                                      const QMap<QString, QLabLightingStateUpdate>& retained) {
    QList<QLabLightingStateUpdate> display;
    if (!current.isEmpty()) {
        display = current;
    } else {
        // Each update is a copy, so the retained entry keeps its values. The remainder text is
        // made anew because the stored one belongs to an earlier moment.
        for (QLabLightingStateUpdate update : retained) {
            update.percentComplete = 100;
            update.timeRemainingMs = 0;
            update.cueTextRemainder = eos::cueRemainderText(update.cueText, 0, 100);
            display.append(update);
        }
    }
    std::stable_sort(display.begin(), display.end(), isLightingUpdateOrderedBefore);
    return display;
}

QString selectedCueListNumber(const OSCSettings& settings) {
    if (settings.eosFollowMasterPlayback()) return QStringLiteral("1");
    // A setting of 0 gives "1", and 12000 gives "9999".
    return QString::number(std::clamp(settings.eosCueList(), 1, 9999));
}

void QLabLightingCueSync::sync(const QList<QLabLightingCuePayload>& payloads, OSCStatus* status,
                               const OSCSettings* settings) {
    if (!status || !settings) {
        active_.clear();
        retained_.clear();
        return;
    }
    if (settings->lxConsoleType() != LXConsoleType::qlab) {
        clear(status, settings);
        return;
    }
    const QList<QLabLightingStateUpdate> current = currentLightingUpdates(payloads);
    const QList<QLabLightingStateUpdate> display = displayLightingUpdates(current, retained_);
    QSet<QString> next;
    for (const QLabLightingStateUpdate& update : display) next.insert(update.cueListNumber);

    // active_ still holds the lists of the previous call here. The states are read afresh on each
    // pass, so no pass undoes the change of another.
    for (const QString& number : std::as_const(active_)) {
        if (next.contains(number)) continue;
        const QString key = normalizedCueListKey(number);
        if (!status->currentCueStatesByList().contains(key)) continue;
        CueStatesByList states = status->currentCueStatesByList();
        states.remove(key);
        status->setCurrentCueStatesByList(states);
    }
    for (const QLabLightingStateUpdate& update : display) {
        const QString key = normalizedCueListKey(update.cueListNumber);
        CueStatesByList states = status->currentCueStatesByList();
        CueListCurrentCueState state = states.value(key, CueListCurrentCueState::empty(key));
        // Follow, hang and parameters belong to one cue, so they are reset when the number
        // changes; mere progress of the same cue leaves them in place.
        if (state.cueNumber != update.cueNumber) {
            state.eosCueFollowTimeMs = 0;
            state.eosCueHangTimeMs = 0;
            state.followHangRemainingMs = 0;
            state.parameters = CurrentCueParameters();
        }
        state.cueNumber = update.cueNumber;
        state.cueText = update.cueText;
        state.cueTextRemainder = update.cueTextRemainder;
        state.percentComplete = update.percentComplete;
        state.timeRemainingMs = update.timeRemainingMs;
        state.timeTotalMs = update.timeTotalMs;
        state.cueLabel = update.cueText;
        states.insert(key, state);
        status->setCurrentCueStatesByList(states);
    }
    // Replaced only when there is a current update, which keeps the last light cue on display as
    // finished after its payload is gone.
    if (!current.isEmpty()) {
        retained_.clear();
        for (const QLabLightingStateUpdate& update : current) retained_.insert(update.cueListNumber, update);
    }
    active_ = next;
    const QString selected = selectedCueListNumber(*settings);
    // With list "5" selected and only "1" on display, "1" is applied instead.
    if (next.contains(selected) || display.isEmpty()) {
        status->applyCueState(selected);
    } else {
        status->applyCueState(display.first().cueListNumber);
    }
}

// Takes out only the lists named in active_; other entries in the status stay.
void QLabLightingCueSync::clear(OSCStatus* status, const OSCSettings* settings) {
    if (!status) {
        active_.clear();
        retained_.clear();
        return;
    }
    for (const QString& number : std::as_const(active_)) {
        const QString key = normalizedCueListKey(number);
        if (!status->currentCueStatesByList().contains(key)) continue;
        CueStatesByList states = status->currentCueStatesByList();
        states.remove(key);
        status->setCurrentCueStatesByList(states);
    }
    active_.clear();
    retained_.clear();
    if (settings) status->applyCueState(selectedCueListNumber(*settings));
}

}  // namespace tolvek::qlab
