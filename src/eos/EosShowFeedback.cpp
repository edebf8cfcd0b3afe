/*
 * Turns two kinds of console reply into show state: cue parameter replies and the show file name.
 * A parameter reply is parsed from its address, its scene name goes into the index held by
 * EosFeedbackMemory, and only then is the reply matched against the cues that OSCStatus holds as
 * current, so a name is kept for cues that are not on display too. The show name handler compares
 * each name with the remembered one and, on a change, empties that same index. sceneDisplayText
 * reads the index back without changing it, both after a show name and when the display is
 * restored.
 */
#include "eos/EosShowFeedback.h"

#include "commands/OSCDispatchLog.h"
#include "eos/EosActiveCueFeedback.h"
#include "model/CueState.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "platform/NumberParse.h"

#include <algorithm>
#include <span>

namespace tolvek::eos {

using commands::logOSCDebug;
using commands::OSCDispatchContext;
using commands::OSCMessageSource;

namespace {

// Clamped before it is formatted, so a setting of 0 gives "1" and 12000 gives "9999".
QString clampedCueListText(const OSCSettings& settings) {
    return QString::number(std::clamp(settings.eosCueList(), 1, 9999));
}

// Compared by value and not by text: a reply for cue 5.0 matches a current cue stored as 5.
bool sameCue(const QString& lhs, const QString& rhs) { return compareCueNumbers(lhs, rhs) == 0; }

QString sceneText(const QString& scene, bool isSceneStart) {
    return isSceneStart ? QStringLiteral("Sc: ") + scene : QStringLiteral("Sc: { ") + scene + QStringLiteral(" }");
}

}  // namespace

// Empty parts are skipped, so a missing cue number shortens the address instead of giving an empty
// cue: /eos/out/get/cue/1//3 has six parts and is refused by the first size check.
std::optional<CueReplyAddress> parseCueReplyAddress(const QString& address) {
    const QStringList parts = address.split(u'/', Qt::SkipEmptyParts);
    if (parts.size() < 7) return std::nullopt;
    if (parts[0] != u"eos" || parts[1] != u"out" || parts[2] != u"get" || parts[3] != u"cue") return std::nullopt;
    const auto trailing = parseInt64(parts.back());
    if (!trailing || *trailing < 0) return std::nullopt;
    // The three accepted forms are told apart by part count first.
    // /eos/out/get/cue/1/5/0/list/0/12 splits into ten parts with 0, list and 0 at indexes 6 to 8,
    // and gives list 1, cue 5, number 12.
    const bool shapeSeven = parts.size() == 7;
    const bool shapeNine = parts.size() == 9 && parts[6] == u"list" && parts[7] == u"0";
    const bool shapeTen = parts.size() == 10 && parts[6] == u"0" && parts[7] == u"list" && parts[8] == u"0";
    if (!shapeSeven && !shapeNine && !shapeTen) return std::nullopt;
    return CueReplyAddress{parts[4], parts[5], *trailing};
}

QString sceneIndexList(const OSCStatus* status, const OSCSettings* settings) {
    if (!settings) return QStringLiteral("1");
    if (settings->eosFollowMasterPlayback()) return normalizedCueListKey(status ? status->eosCueList() : QString());
    return clampedCueListText(*settings);
}

// Differs from sceneIndexList only while following the master playback: with the playback on list
// 3, that one gives "3" and this one "1".
QString requestedSceneList(const OSCSettings* settings) {
    if (!settings || settings->eosFollowMasterPlayback()) return QStringLiteral("1");
    return clampedCueListText(*settings);
}

std::optional<QString> sceneDisplayText(const EosSceneIndex& index, const OSCStatus* status,
                                        const OSCSettings* settings) {
    // Missing settings count as scenes enabled.
    if (settings && !settings->eosSceneEnabled()) return std::nullopt;
    if (!status) return std::nullopt;
    const QString cue = status->eosCueCurrent().trimmed();
    if (cue.isEmpty()) return std::nullopt;
    const QString list = requestedSceneList(settings);
    // The cue's own name must be tried first, because the inherited lookup searches strictly below
    // the cue and would return the previous scene for a cue that starts a new one.
    if (const auto own = index.sceneLabel(list, cue)) return sceneText(*own, true);
    if (const auto inherited = index.inheritedSceneLabel(list, cue)) return sceneText(*inherited, false);
    return std::nullopt;
}

bool handleCueParameterList(const osc::OscMessage& message, const OSCDispatchContext& context,
                            EosFeedbackMemory& memory) {
    const auto reply = parseCueReplyAddress(message.address);
    if (!reply) return false;
    const OSCMessageSource source = context.source;
    OSCStatus* status = context.oscStatus;
    const OSCSettings* settings = context.oscSettings;
    const QString& L = reply->list;

    CurrentCueParameters parameters = CurrentCueParameters::parse(
        std::span<const osc::OscArgument>(message.arguments.data(), message.arguments.size()), reply->trailingNumber);
    std::optional<QString> S;
    // A blank name is treated like a missing one, so it cannot replace a name already in the
    // index.
    if (parameters.scene && !parameters.scene->trimmed().isEmpty()) S = parameters.scene->trimmed();

    const QString current = status ? status->eosCueCurrent().trimmed() : QString();
    const QString C = reply->cue.trimmed();
    // A match on either list is enough: while following a playback on list 3, replies for list 3
    // and for list 1 both count if the cue number equals the current one.
    const bool isDisplayedCue = !current.isEmpty() && sameCue(C, current) &&
                                (L == sceneIndexList(status, settings) || L == requestedSceneList(settings));
    // Each list has its own current cue in the status, so a reply can update the state of a list
    // that is not on display.
    QString listCue;
    if (status) {
        const auto found = status->currentCueStatesByList().constFind(normalizedCueListKey(L));
        if (found != status->currentCueStatesByList().constEnd()) listCue = found->cueNumber.trimmed();
    }
    const bool isListsCurrentCue = !listCue.isEmpty() && sameCue(C, listCue);

    if (S) memory.sceneIndex.storeScene(*S, L, C);

    if (isDisplayedCue || isListsCurrentCue) {
        // The merge uses the cue number as the status spells it, not as the reply does: a reply
        // for 5.0 is merged under 5.
        const QString cueToMerge = (isListsCurrentCue ? listCue : current).trimmed();
        std::optional<QString> scene;
        bool displayAsSceneStart = false;
        if (S) {
            scene = S;
            if (isDisplayedCue) {
                parameters.isSceneStartCue = true;
                displayAsSceneStart = true;
            }
        } else if (isDisplayedCue) {
            // The reply has no name, so the index decides. With "Act 1" stored at cue 1 and
            // nothing nearer, a reply for cue 5 shows "Sc: { Act 1 }", unless parsing had already
            // marked cue 5 as a scene start.
            if (const auto own = memory.sceneIndex.sceneLabel(L, C)) {
                scene = own;
                parameters.isSceneStartCue = true;
                displayAsSceneStart = true;
            } else if (const auto inherited = memory.sceneIndex.inheritedSceneLabel(L, C)) {
                scene = inherited;
                displayAsSceneStart = parameters.isSceneStartCue;
                logOSCDebug(source, QStringLiteral("Applied prior scene '") + *inherited +
                                        QStringLiteral("' to current cue ") + reply->cue);
            }
        }
        // Overwrites the parsed name before the merge, so the status gets the trimmed, looked-up
        // or inherited name, or none.
        parameters.scene = scene;

        logOSCDebug(source, QStringLiteral("Received cue parameter list for current cue ") + L + u'/' + reply->cue +
                                QStringLiteral(" with ") + QString::number(message.arguments.size()) +
                                QStringLiteral(" values"));
        if (status) {
            status->mergeCueState(L, cueToMerge, parameters);
            refreshCueDisplay(status, L, isCueListDisplayed(L, status, settings));
        }

        if (isDisplayedCue) {
            const QString trimmedScene = scene.value_or(QString()).trimmed();
            if (settings && !settings->eosSceneEnabled()) {
                if (status) status->setEosSceneDisplay(QString());
            } else if (status) {
                if (!trimmedScene.isEmpty()) {
                    status->setEosSceneDisplay(sceneText(*scene, displayAsSceneStart));
                    status->setEosShowFileNameColor(OSCStatus::white());
                } else {
                    status->setEosSceneDisplay(QString());
                }
            }
        }
    }

    logOSCDebug(source,
                QStringLiteral("Stored ") +
                    QString::number(std::min<int64_t>(reply->trailingNumber, CurrentCueParameters::positionCount)) +
                    QStringLiteral(" cue params for list ") + L + QStringLiteral(" cue ") + reply->cue);
    return true;
}

void handleShowName(const osc::OscMessage& message, const OSCDispatchContext& context, EosFeedbackMemory& memory) {
    if (message.arguments.empty()) return;
    const auto name = message.arguments.front().asString();
    if (!name) return;
    std::optional<QString> N;
    if (!name->trimmed().isEmpty()) N = name->trimmed();
    OSCStatus* status = context.oscStatus;

    // The first name after start, or after an empty one, is not a change: there is no earlier name
    // to compare with, and it takes the path below.
    const bool changed =
        memory.lastShowFileName && N && !memory.lastShowFileName->isEmpty() && *memory.lastShowFileName != *N;
    if (changed) {
        memory.sceneIndex.clear();
        // Index, remembered name and cue state are all brought up to date before the callback
        // runs, so whatever it starts already meets the new show.
        memory.lastShowFileName = N;
        if (status) status->resetCueState(*name);
        if (context.callbacks.onShowChanged) context.callbacks.onShowChanged();
        return;
    }
    memory.lastShowFileName = N;
    if (!status) return;
    status->setEosShowFileName(*name);
    status->showNoCuesPlaceholder();
    status->setEosSceneDisplay(sceneDisplayText(memory.sceneIndex, status, context.oscSettings).value_or(QString()));
    status->setEosShowFileNameColor(OSCStatus::white());
}

void restoreEosShowDisplay(const EosFeedbackMemory& memory, OSCStatus* status, const OSCSettings* settings) {
    if (!status) return;
    if (const auto scene = sceneDisplayText(memory.sceneIndex, status, settings)) {
        status->setEosSceneDisplay(*scene);
        status->setEosShowFileNameColor(OSCStatus::white());
    } else {
        status->setEosSceneDisplay(QString());
    }
    // A name already in the status is kept; the remembered one only fills a gap.
    if (!status->eosShowFileName().trimmed().isEmpty()) return;
    const QString last = memory.lastShowFileName.value_or(QString()).trimmed();
    if (last.isEmpty()) return;
    status->setEosShowFileName(last);
    status->showNoCuesPlaceholder();
    status->setEosShowFileNameColor(OSCStatus::white());
}

}  // namespace tolvek::eos
