#include "eos/OSCMessageDispatcher.h"

#include "eos/EosActiveCueFeedback.h"
#include "eos/EosCueListFeedback.h"
#include "eos/EosLinkRequests.h"
#include "eos/OSCArgumentReaders.h"
#include "eos/OSCCommandHandlers.h"
#include "model/CueState.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "platform/NumberParse.h"

#include <QObject>
#include <QPointer>

#include <limits>

namespace tolvek::eos {

namespace {

constexpr int64_t kMasterProxyNumber = 8000;

// /eos/out/cuelist/<N>/1 with N a decimal integer of at least 8000 → N.
std::optional<int64_t> activeCueProxyNumber(const QString& address) {
    const QStringList parts = address.split(u'/', Qt::SkipEmptyParts);
    if (parts.size() != 5 || parts[0] != u"eos" || parts[1] != u"out" || parts[2] != u"cuelist" || parts[4] != u"1") {
        return std::nullopt;
    }
    const auto number = parseInt64(parts[3]);
    if (!number || *number < kMasterProxyNumber) return std::nullopt;
    return number;
}

}  // namespace

bool OSCDispatchContext::oscControlOn() const { return oscSettings && oscSettings->oscControlEnabled(); }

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
    const QString& raw = message.address;
    if (context.source == OSCMessageSource::remoteControl) {
        if (raw.startsWith(u"/eos/") || !raw.startsWith(u"/tolvek/")) return;
    }
    const QString address = normalizedOSCAddress(raw);
    if (context.source == OSCMessageSource::primaryLink && context.ignoresEosFeedback && raw.startsWith(u"/eos/out") &&
        !raw.startsWith(u"/eos/out/tolvek/")) {
        return;
    }
    if (routeCommandsAndFeedback(message, address, context)) return;
    handleMarkCommand(message, address, context);
}

bool OSCMessageDispatcher::routeCommandsAndFeedback(const osc::OscMessage& message, const QString& address,
                                                    const OSCDispatchContext& context) {
    if (handleShowNumberCommand(message, address, context)) return true;
    if (handleShowTitleCommand(message, address, context)) return true;
    if (handleShowVenueCommand(message, address, context)) return true;
    if (handleAppearanceCommand(message, address, context)) return true;
    if (handleExposureCommand(message, address, context)) return true;
    if (handleTagCommand(message, address, context)) return true;

    // The feedback handlers read the address as routed.
    osc::OscMessage routed{address, message.arguments};
    if (handleCueParameterList(routed, context, memory_)) return true;
    if (const auto list = cueCountList(address)) {
        handleCueCount(routed, *list, context);
        return true;
    }
    if (handleCueNotify(routed, context)) return true;
    if (handleSetToggleCommand(message, address, context)) return true;
    if (address == u"/eos/out/cuelist/8000") {
        handleMasterCueListMetadata(routed, context);
        return true;
    }
    if (const auto proxy = remainingTimeCueList(address)) {
        handleRemainingTime(routed, *proxy, context);
        return true;
    }
    if (routeActiveCue(routed, address, context)) return true;
    if (const auto user = commandLineUser(address)) {
        handleCommandLine(routed, *user, context);
        return true;
    }
    if (handleDevQLabMarkerCommand(message, address, context)) return true;
    if (address == u"/eos/out/show/name") {
        handleShowName(routed, context, memory_);
        return true;
    }
    return handleInlineCommand(address, context);
}

bool OSCMessageDispatcher::routeActiveCue(const osc::OscMessage& message, const QString& address,
                                          const OSCDispatchContext& context) {
    const auto proxy = activeCueProxyNumber(address);
    if (!proxy) return false;
    OSCStatus* status = context.oscStatus;
    OSCSettings* settings = context.oscSettings;
    if (!settings) return true;
    const bool isRecording = context.cameraViewModel && context.cameraViewModel->isRecording();
    if (*proxy == kMasterProxyNumber) {
        if (!settings->eosFollowMasterPlayback()) return true;
        const QString list = normalizedCueListKey(status ? status->eosCueList() : QString());
        handleActiveCueUpdate(message, context, list, true, isRecording, context.callbacks.onActiveCue);
        return true;
    }
    if (*proxy > std::numeric_limits<int>::max()) return true;
    const auto mapping = settings->cueListNumberByProxyNumber();
    const auto found = mapping.constFind(static_cast<int>(*proxy));
    if (found == mapping.constEnd()) return true;
    const QString list = QString::number(*found);
    const bool displayed = isCueListDisplayed(list, status, settings);
    static const std::function<void(const QString&, const QString&)> kNoCallback;
    handleActiveCueUpdate(message, context, list, displayed, isRecording,
                          displayed ? context.callbacks.onActiveCue : kNoCallback);
    return true;
}

}  // namespace tolvek::eos
