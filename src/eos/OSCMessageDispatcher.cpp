/*
 * Takes one OSC message from a console link or remote control and brings it to the code that
 * handles it. handleOSCMessage tries the remote road, the feedback filter, the program's own
 * commands and then the route table, where the first route to return true ends the walk. True
 * means claimed, even when missing settings or a missing mapping left nothing to do. What must
 * last between messages lives in the dispatcher's memory_, which each route receives by reference.
 * bindLinkCallbacks builds the callbacks that turn handled feedback into requests on a link.
 */
#include "eos/OSCMessageDispatcher.h"

#include "commands/OSCArgumentReaders.h"
#include "commands/OSCCommandRouter.h"
#include "eos/EosActiveCueFeedback.h"
#include "eos/EosCueListFeedback.h"
#include "eos/EosLinkRequests.h"
#include "model/CueState.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "platform/NumberParse.h"

#include <QObject>
#include <QPointer>

#include <limits>

namespace tolvek::eos {

using commands::OSCDispatchCallbacks;
using commands::OSCDispatchContext;
using commands::OSCMessageSource;

namespace {

constexpr int64_t kMasterProxyNumber = 8000;

// /eos/out/cuelist/<N>/1 with N a decimal integer of at least 8000 → N.
std::optional<int64_t> activeCueProxyNumber(const QString& address) {
    // "/eos/out/cuelist/8001/1" splits into the five parts eos, out, cuelist, 8001 and 1. Empty
    // parts are skipped, so the leading slash adds none.
    const QStringList parts = address.split(u'/', Qt::SkipEmptyParts);
    if (parts.size() != 5 || parts[0] != u"eos" || parts[1] != u"out" || parts[2] != u"cuelist" || parts[4] != u"1") {
        return std::nullopt;
    }
    const auto number = parseInt64(parts[3]);
    // A number below 8000 leaves the message unclaimed, so the later routes still see it.
    if (!number || *number < kMasterProxyNumber) return std::nullopt;
    return number;
}

bool routeCueParameterList(const osc::OscMessage& routed, const OSCDispatchContext& context,
                           EosFeedbackMemory& memory) {
    return handleCueParameterList(routed, context, memory);
}

bool routeCueCount(const osc::OscMessage& routed, const OSCDispatchContext& context, EosFeedbackMemory&) {
    const auto list = cueCountList(routed.address);
    if (!list) return false;
    handleCueCount(routed, *list, context);
    return true;
}

bool routeCueNotify(const osc::OscMessage& routed, const OSCDispatchContext& context, EosFeedbackMemory&) {
    return handleCueNotify(routed, context);
}

bool routeMasterCueListMetadata(const osc::OscMessage& routed, const OSCDispatchContext& context, EosFeedbackMemory&) {
    if (routed.address != u"/eos/out/cuelist/8000") return false;
    handleMasterCueListMetadata(routed, context);
    return true;
}

bool routeRemainingTime(const osc::OscMessage& routed, const OSCDispatchContext& context, EosFeedbackMemory&) {
    const auto proxy = remainingTimeCueList(routed.address);
    if (!proxy) return false;
    handleRemainingTime(routed, *proxy, context);
    return true;
}

bool routeActiveCue(const osc::OscMessage& routed, const OSCDispatchContext& context, EosFeedbackMemory&) {
    const auto proxy = activeCueProxyNumber(routed.address);
    if (!proxy) return false;
    OSCStatus* status = context.oscStatus;
    OSCSettings* settings = context.oscSettings;
    // Without settings the message is still claimed, which keeps it from the routes further down
    // the table.
    if (!settings) return true;
    const bool isRecording = context.cameraViewModel && context.cameraViewModel->isRecording();
    if (*proxy == kMasterProxyNumber) {
        if (!settings->eosFollowMasterPlayback()) return true;
        const QString list = normalizedCueListKey(status ? status->eosCueList() : QString());
        handleActiveCueUpdate(routed, context, list, true, isRecording, context.callbacks.onActiveCue);
        return true;
    }
    // The mapping is looked up by int, and a larger number would change its value in the cast
    // below. 2147483648 is one too many and is claimed without effect.
    if (*proxy > std::numeric_limits<int>::max()) return true;
    // A local copy, so the iterator found below stays valid until the function ends.
    const auto mapping = settings->cueListNumberByProxyNumber();
    const auto found = mapping.constFind(static_cast<int>(*proxy));
    if (found == mapping.constEnd()) return true;
    const QString list = QString::number(*found);
    const bool displayed = isCueListDisplayed(list, status, settings);
    // An empty function takes the callback's place for a list that is not displayed: the update is
    // still handled, but the caller's onActiveCue is not passed on. Being static, it outlives the
    // call.
    static const std::function<void(const QString&, const QString&)> kNoCallback;
    handleActiveCueUpdate(routed, context, list, displayed, isRecording,
                          displayed ? context.callbacks.onActiveCue : kNoCallback);
    return true;
}

bool routeCommandLine(const osc::OscMessage& routed, const OSCDispatchContext& context, EosFeedbackMemory&) {
    const auto user = commandLineUser(routed.address);
    if (!user) return false;
    handleCommandLine(routed, *user, context);
    return true;
}

bool routeShowName(const osc::OscMessage& routed, const OSCDispatchContext& context, EosFeedbackMemory& memory) {
    if (routed.address != u"/eos/out/show/name") return false;
    handleShowName(routed, context, memory);
    return true;
}

// The order is the routing order, and a route placed earlier wins any address that two of them
// would claim. The array has static storage, so the span over it meets the dispatcher's demand
// that it outlive the dispatcher.
constexpr EosFeedbackRoute kFeedbackRoutes[] = {
    &routeCueParameterList, &routeCueCount,  &routeCueNotify,   &routeMasterCueListMetadata,
    &routeRemainingTime,    &routeActiveCue, &routeCommandLine, &routeShowName,
};

}  // namespace

std::span<const EosFeedbackRoute> eosFeedbackRoutes() { return kFeedbackRoutes; }

// The guard turns null when the lifetime object is destroyed, and each callback then does nothing.
// Only that object is watched: link is a bare pointer and must live at least as long as it.
OSCDispatchCallbacks bindLinkCallbacks(QObject* lifetime, EosLinkRequests* link) {
    const QPointer<QObject> guard(lifetime);
    OSCDispatchCallbacks callbacks;
    callbacks.onActiveCue = [guard, link](const QString& list, const QString& cue) {
        if (guard) link->requestCue(list, cue);
    };
    callbacks.onCueNotify = [guard, link](const QString& list, const QString& cue) {
        if (guard) link->requestCue(list, cue);
    };
    callbacks.onCueCount = [guard, link](const QString& list, int64_t count) {
        if (guard) link->requestCueIndexes(list, count);
    };
    callbacks.onShowChanged = [guard, link] {
        if (guard) link->performHandshake(true);
    };
    callbacks.onLockChanged = [guard, link](bool locked) {
        if (guard) link->localControlLockChanged(locked);
    };
    return callbacks;
}

void OSCMessageDispatcher::handleOSCMessage(const osc::OscMessage& message, const OSCDispatchContext& context) {
    if (context.source == OSCMessageSource::remoteControl) {
        commands::handleRemoteCommand(message, context);
        return;
    }
    const QString& raw = message.address;
    // The test reads the raw address because normalizing would already have turned
    // "/eos/out/tolvek/" into "/tolvek/". The exception lets the program's own commands through
    // while console feedback is ignored.
    if (context.source == OSCMessageSource::primaryLink && context.ignoresEosFeedback && raw.startsWith(u"/eos/out") &&
        !raw.startsWith(u"/eos/out/tolvek/")) {
        return;
    }
    const QString address = commands::normalizedOSCAddress(raw);
    if (commands::handleOwnCommand(message, address, context)) return;
    // The feedback routes read the address as routed.
    const osc::OscMessage routed{address, message.arguments};
    for (const EosFeedbackRoute route : feedbackRoutes_) {
        if (route(routed, context, memory_)) return;
    }
}

}  // namespace tolvek::eos
