/*
 * Turns an active-cue message into a stored state for its cue list and, when that list is
 * displayed, into the flat fields of the status. The handler first checks the message, then merges
 * it with the list's previous state and stores the result; a list that is not displayed ends
 * there. For a displayed list it then detects a cue change and a completion before it overwrites
 * the flat fields, because both steps compare with the old values. A refresh rebuilds the texts
 * from the stored state through the same helper, so both paths word a cue alike.
 */
#include "eos/EosActiveCueFeedback.h"

#include "commands/OSCArgumentReaders.h"
#include "commands/OSCDispatchLog.h"
#include "model/CueState.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "platform/NumberParse.h"

#include <algorithm>
#include <limits>

namespace tolvek::eos {

using commands::intValue;
using commands::logOSCCommand;
using commands::OSCDispatchContext;
using commands::OSCMessageSource;
using commands::stringValue;

namespace {

// The handler reads up to index 7, so a shorter message has to be refused before any argument is
// accessed.
constexpr size_t kActiveCueArgumentCount = 8;

std::optional<int32_t> int32Value(const osc::OscArgument& argument) {
    const auto value = intValue(argument);
    // The range is checked before the cast, so a value too large for 32 bits counts as unreadable
    // and does not wrap into a false time.
    if (!value || *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(*value);
}

QString joinNonEmpty(std::initializer_list<QString> parts) {
    QStringList kept;
    for (const QString& part : parts) {
        if (!part.isEmpty()) kept.append(part);
    }
    return kept.join(u' ');
}

QString secondsText(int32_t milliseconds) {
    const float seconds = static_cast<float>(milliseconds) / 1000.0f;
    return formatFixedQ(static_cast<double>(seconds), 1);
}

struct CueTexts {
    QString remainder;
    QString full;
};

CueTexts cueTexts(const QString& cue, const QString& listKey, const QString& label, int32_t remainingMs, double percent,
                  int32_t followMs, int32_t hangMs, int32_t countdownMs) {
    // The full text is the remainder with the cue number in front. Cue 5 of list 2, labelled
    // "Dawn", with 2500 ms left at 75 percent and no countdown gives "Dawn 2.5s 75%" and "2/5 Dawn
    // 2.5s 75%".
    const CueProgressParts progress = cueProgressParts(remainingMs, percent);
    const QString countdown = followHangText(followMs, hangMs, countdownMs).value_or(QString());
    CueTexts texts;
    texts.remainder = joinNonEmpty({label, progress.seconds, progress.percent, countdown});
    texts.full = joinNonEmpty({cueDisplayNumber(cue, listKey), texts.remainder});
    return texts;
}

// Copies a list's state into the flat fields, except the completed fraction, which each caller
// sets itself. The cue number gets its list prefix, while the current cue stays bare because the
// handler later compares it with the bare cue of the next message.
void applyFlatFields(OSCStatus& status, const CueListCurrentCueState& state, const QString& listKey) {
    status.setEosCueText(state.cueText);
    status.setEosCueTimeMs(state.timeTotalMs);
    status.setEosCueFollowTime(state.eosCueFollowTimeMs);
    status.setEosCueHangTime(state.eosCueHangTimeMs);
    status.setEosCueNumber(cueDisplayNumber(state.cueNumber, listKey));
    status.setEosCuePercentComplete(state.percentComplete);
    status.setEosCueTextRemainder(state.cueTextRemainder);
    status.setEosCueTextColor(OSCStatus::white());
    status.setEosCueCurrent(state.cueNumber);
    status.setEosConnectionText(QString());
}

// Every list is displayed at once: the console's lists each keep their own
// running cue, so a change is judged against the list's own previous cue.
bool showsAllCueLists(const OSCSettings* settings) { return settings && settings->eosCueList() == 0; }

}  // namespace

double cuePercentComplete(int32_t totalMs, int32_t remainingMs) {
    // Taking totals below 1 first keeps the division below from dividing by zero.
    if (totalMs < 1) return remainingMs > 0 ? 0.0 : 100.0;
    if (remainingMs < 1) return 100.0;
    const double percent =
        (static_cast<double>(totalMs) - static_cast<double>(remainingMs)) / static_cast<double>(totalMs) * 100.0;
    // A total of 10000 with 2500 left gives 75. With 12000 left the quotient is -20, which the
    // clamp raises to 0.
    return std::clamp(percent, 0.0, 100.0);
}

CueProgressParts cueProgressParts(int32_t remainingMs, double percentComplete) {
    const QString seconds = secondsText(remainingMs) + u's';
    // The rounded text is tested, not the number: 40 ms reads "0.0s", so both parts are dropped
    // although time is left.
    if (remainingMs < 0 || seconds == u"0.0s") return {};
    return {seconds, formatFixedQ(percentComplete, 0) + u'%'};
}

std::optional<QString> followHangText(int32_t followMs, int32_t hangMs, int32_t remainingMs) {
    if (remainingMs < 1) return std::nullopt;
    // The text shows the time left, not the time set: a follow of 3000 ms with 1500 ms left reads
    // "(F1.5)".
    if (followMs >= 1 && hangMs < 1) return QStringLiteral("(F") + secondsText(remainingMs) + u')';
    if (hangMs >= 1 && followMs < 1) return QStringLiteral("(H") + secondsText(remainingMs) + u')';
    return std::nullopt;
}

QString cueDisplayNumber(const QString& cue, const QString& list) {
    return OSCStatus::displayCueNumber(cue, normalizedCueListKey(list));
}

QString cueRemainderText(const QString& prefix, int32_t remainingMs, double percentComplete) {
    const CueProgressParts progress = cueProgressParts(remainingMs, percentComplete);
    return joinNonEmpty({prefix, progress.seconds, progress.percent});
}

bool isCueListDisplayed(const QString& list, const OSCStatus* status, const OSCSettings* settings) {
    const QString key = normalizedCueListKey(list);
    if (!settings) return key == u"1";
    // Zero stands for all lists and is tested before the follow setting, so it wins when both are
    // set.
    if (settings->eosCueList() == 0) return true;
    if (settings->eosFollowMasterPlayback()) {
        return key == normalizedCueListKey(status ? status->eosCueList() : QString());
    }
    // The setting is limited before the comparison, so 12000 matches list 9999 and a negative
    // value matches list 1.
    return key == QString::number(std::clamp(settings->eosCueList(), 1, 9999));
}

void refreshCueDisplay(OSCStatus* status, const QString& list, bool isDisplayed) {
    const QString key = normalizedCueListKey(list);
    if (!status) return;
    // This is a local copy; the new texts reach the status through the setter below.
    CueStatesByList states = status->currentCueStatesByList();
    const auto found = states.find(key);
    if (found == states.end()) return;
    CueListCurrentCueState& state = *found;
    const CueTexts texts = cueTexts(state.cueNumber, key, state.cueLabel, state.timeRemainingMs, state.percentComplete,
                                    state.eosCueFollowTimeMs, state.eosCueHangTimeMs, state.followHangRemainingMs);
    state.cueText = texts.full;
    state.cueTextRemainder = texts.remainder;
    const CueListCurrentCueState refreshed = state;
    status->setCurrentCueStatesByList(states);
    if (!isDisplayed) return;
    applyFlatFields(*status, refreshed, key);
    // The fraction comes from the stored percent, so 75 gives "0.75".
    status->setEosCueCompleted(refreshed.percentComplete >= 100 ? QStringLiteral("1.00")
                                                                : formatFixedQ(refreshed.percentComplete / 100.0, 2));
}

void handleActiveCueUpdate(const osc::OscMessage& message, const OSCDispatchContext& context, const QString& list,
                           bool isDisplayed, bool isRecording,
                           const std::function<void(const QString&, const QString&)>& onActiveCue) {
    const OSCMessageSource source = context.source;
    // The ignore flag applies to the primary link alone; messages from other sources are still
    // handled.
    if (source == OSCMessageSource::primaryLink && context.ignoresEosFeedback) return;
    const auto& arguments = message.arguments;
    if (arguments.size() < kActiveCueArgumentCount) return;
    const auto cueText = stringValue(arguments[1]);
    const auto total = int32Value(arguments[6]);
    const auto remaining = int32Value(arguments[7]);
    // Cue, total and remaining time are required, and without one of them the status stays
    // untouched. A missing label merely becomes empty.
    if (!cueText || !total || !remaining) return;

    OSCStatus* status = context.oscStatus;
    OSCSettings* settings = context.oscSettings;
    const QString listKey = normalizedCueListKey(list);
    const QString cue = cueText->trimmed();
    const QString label = stringValue(arguments[2]).value_or(QString());
    const int32_t T = *total;
    const int32_t R = *remaining;
    const double percent = cuePercentComplete(T, R);

    // Copied before the new state replaces the list's entry, since the cue comparison further down
    // still needs the old cue.
    std::optional<CueListCurrentCueState> previous;
    if (status) {
        const auto found = status->currentCueStatesByList().constFind(listKey);
        if (found != status->currentCueStatesByList().constEnd()) previous = *found;
    }
    int32_t follow = 0;
    int32_t hang = 0;
    int32_t countdown = 0;
    CurrentCueParameters parameters;
    // Follow, hang, countdown and parameters are not taken from this message, so they carry over
    // while the cue stays the same. A different cue starts from zero and default values, or it
    // would show the countdown of the cue before it.
    if (previous && previous->cueNumber == cue) {
        follow = previous->eosCueFollowTimeMs;
        hang = previous->eosCueHangTimeMs;
        countdown = previous->followHangRemainingMs;
        parameters = previous->parameters;
    }

    const CueTexts texts = cueTexts(cue, listKey, label, R, percent, follow, hang, countdown);
    CueListCurrentCueState state;
    state.cueListNumber = listKey;
    state.cueNumber = cue;
    state.cueText = texts.full;
    state.cueTextRemainder = texts.remainder;
    state.cueLabel = label;
    state.percentComplete = percent;
    state.timeRemainingMs = R;
    state.timeTotalMs = T;
    state.eosCueFollowTimeMs = follow;
    state.eosCueHangTimeMs = hang;
    state.followHangRemainingMs = countdown;
    state.parameters = parameters;
    if (status) {
        CueStatesByList states = status->currentCueStatesByList();
        states.insert(listKey, state);
        status->setCurrentCueStatesByList(states, context.receivedAt);
    }
    if (!isDisplayed) return;

    QString previousCue;
    // If lists 1 and 2 run cues 5 and 8 and report in turn, a comparison with the single flat
    // field would see a cue change in each message.
    if (showsAllCueLists(settings)) {
        previousCue = previous ? previous->cueNumber.trimmed() : QString();
    } else {
        previousCue = status ? status->eosCueCurrent().trimmed() : QString();
    }
    // An empty cue does not count as a change. The first cue seen is reported through the callback
    // but resets no timer, as there was no cue before it.
    if (!cue.isEmpty() && cue != previousCue) {
        if (onActiveCue) onActiveCue(listKey, cue);
        if (status && !previousCue.isEmpty()) status->setShouldResetCueTimer(true);
    }

    if (R != 0) {
        if (!status) return;
        if (T >= 1) {
            // The subtraction is done in 64 bits because a negative remaining time could overflow
            // 32. A total of 4000 with 1000 left gives "0.75".
            const float completed = static_cast<float>(T - static_cast<int64_t>(R)) / static_cast<float>(T);
            status->setEosCueCompleted(formatFixedQ(static_cast<double>(completed), 2));
        } else {
            // Without a usable total the percent stands in: time still left gives "0.00", a
            // negative remaining time "1.00".
            status->setEosCueCompleted(formatFixedQ(percent / 100.0, 2));
        }
    } else {
        // Exactly zero remaining is the completion. A photo also needs a previous cue, so a first
        // message that arrives already complete takes none.
        if (settings && settings->eosCueSnaps() && !cue.isEmpty() && !previousCue.isEmpty()) {
            if (settings->shouldSuppressCueSnaps(isRecording)) {
                logOSCCommand(
                    source,
                    QStringLiteral(": Cue Snap suppressed at cue completion (only while recording, not recording)"));
            } else {
                if (status) status->setShouldCapturePhoto(true);
                logOSCCommand(source, QStringLiteral(": Cue Snaps triggered photo capture at cue completion"));
            }
        }
        // The status is checked only here, so the snap decision above is logged even without one.
        if (!status) return;
        status->setEosCueCompleted(QStringLiteral("1.00"));
    }
    // This overwrites the current cue that the next message is compared with, so it must follow
    // the change check.
    applyFlatFields(*status, state, listKey);
}

}  // namespace tolvek::eos
