/*
 * Turns the drafts of the console page into a connection and derives the status line from drafts,
 * settings and the two links. An edit schedules an apply in SourceDrafts; the apply compares the
 * drafts with the stored values and, if they differ, updates the primary link. The displayed
 * status is kept apart from the live one: edits blank it at once, and a delayed refresh or the end
 * of a connection wait fills it again. The cue-list selection is a separate draft, loaded once and
 * stored on commit. Engines and settings may be null, and the methods check for that.
 */
#include "views/settings/EosConsolePageController.h"

#include "eos/EosAutoConfiguration.h"
#include "eos/EosDiscoveredHost.h"
#include "eos/OSCManager.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/EosCueListOption.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "platform/NumberParse.h"
#include "platform/ObservableValue.h"
#include "timecode/NTPTimeManager.h"
#include "viewmodel/ViewModelParts.h"
#include "views/settings/SourceDrafts.h"

namespace tolvek::views {

// The status starts blank and is not computed here; a link change, a new lighting source or a
// finished wait brings the first live status.
EosConsolePageController::EosConsolePageController(SourceDrafts& drafts, const remote::EngineContext& engines,
                                                   Scheduler& scheduler, std::function<void(const QString&)> print,
                                                   QObject* parent)
    : QObject(parent),
      drafts_(drafts),
      scheduler_(scheduler),
      print_(std::move(print)),
      oscSettings_(engines.oscSettings),
      oscManager_(engines.oscManager),
      oscThirdPartyManager_(engines.oscThirdPartyManager),
      ntpTimeManager_(engines.ntpTimeManager),
      cameraViewModel_(engines.cameraViewModel),
      displayedStatusMessage_(blankStatusMessage()) {
    connectChangeHandlers();
}

EosConsolePageController::~EosConsolePageController() = default;

void EosConsolePageController::connectChangeHandlers() {
    if (oscManager_) {
        connect(oscManager_, &eos::EosConnectionEngine::isConnectedChanged, this, [this](bool connected) {
            // Only the primary link ends the wait. The second link's handler below refreshes the
            // status but leaves a running wait alone.
            if (connected) cancelPrimaryConnectionWait();
            scheduleStatusUpdate();
            emit statusInputsChanged();
        });
    }
    if (oscThirdPartyManager_) {
        connect(oscThirdPartyManager_, &eos::EosConnectionEngine::isConnectedChanged, this, [this] {
            scheduleStatusUpdate();
            emit statusInputsChanged();
        });
    }
    if (OSCSettings* settings = oscSettings_) {
        connect(settings, &OSCSettings::lxConsoleTypeChanged, this, [this] { handleLightingSourceChange(); });
        // "Use Console Time" is the only writer of eosSNTP while the window
        // is open; its switch is bound straight to the setting.
        connect(settings, &OSCSettings::eosSNTPChanged, this, [this](bool enabled) { handleSNTPToggle(enabled); });
    }
}

// --- The page

void EosConsolePageController::eosPageAppeared() {
    // Set before the early return, so the page counts as shown even while QLab is the source and
    // no cue lists are requested.
    isEosPageShown_ = true;
    if (!oscSettings_ || oscSettings_->lxConsoleType() == LXConsoleType::qlab) return;
    if (oscManager_) oscManager_->requestCueListCount();
    if (oscThirdPartyManager_) oscThirdPartyManager_->requestCueListCount();
}

void EosConsolePageController::eosPageDisappeared() { isEosPageShown_ = false; }

void EosConsolePageController::clearEosHost() { clearConnectionDraft(SourceDraft::hostIP); }

void EosConsolePageController::clearEosPort() { clearConnectionDraft(SourceDraft::portText); }

void EosConsolePageController::clearConnectionDraft(SourceDraft field) {
    // Handlers are held back until the draft, its error, the status and the scheduled apply all
    // agree; otherwise they would run on a half-finished change.
    drafts_.deferHandlers();
    drafts_.assign(field, QString());
    drafts_.validate(field);
    resetDisplayedStatus();
    drafts_.scheduleNetworkSettingsApply();
    drafts_.runDeferredHandlers();
}

void EosConsolePageController::selectDiscoveredEosHost(const eos::EosDiscoveredHost& host) {
    OSCSettings* settings = oscSettings_;
    if (!settings) return;
    // The changed drafts' handlers run after the pick, as for any edit.
    drafts_.deferHandlers();
    // This copy keeps the port text from before the pick. It is an input to connectionTarget() and
    // is compared with the result below, so the port draft is touched only if the target differs.
    const QString portText = drafts_.draft(SourceDraft::portText);
    const auto [targetHost, targetPort] = eos::connectionTarget(host, portText);
    settings->setLxConsoleType(LXConsoleType::eos);
    settings->setEosVersion(host.eosVersion);
    drafts_.assign(SourceDraft::hostIP, targetHost);
    drafts_.validate(SourceDraft::hostIP);
    if (targetPort != portText) {
        drafts_.assign(SourceDraft::portText, targetPort);
        drafts_.validate(SourceDraft::portText);
    }
    // Dropping the stored port makes committedEosPort() fall back to the default for these
    // versions.
    if (settings->isEosVersionAtLeast3_3_9()) settings->setEosPort(std::nullopt);
    resetDisplayedStatus();
    // Must follow resetDisplayedStatus(), which cancels any pending update and would cancel this
    // one too.
    scheduleStatusUpdate();
    drafts_.scheduleNetworkSettingsApply();
    drafts_.runDeferredHandlers();
}

void EosConsolePageController::useEosForLightingCues() {
    if (oscSettings_) oscSettings_->setLxConsoleType(LXConsoleType::eos);
}

// The port in the settings, not the draft being typed, so it can lag behind the field until the
// apply has run.
uint16_t EosConsolePageController::committedEosPort() const {
    return oscSettings_ ? oscSettings_->eosPort().value_or(kEosDefaultPort) : kEosDefaultPort;
}

QString EosConsolePageController::eosPortPlaceholder() const {
    return oscSettings_ && oscSettings_->isEosVersionAtLeast3_3_9() ? QStringLiteral("3038") : QStringLiteral("3037");
}

// --- The Eos link

void EosConsolePageController::applyEosConnectionSettings() {
    OSCSettings* settings = oscSettings_;
    if (!settings || drafts_.hasError(SourceDraft::hostIP) || drafts_.hasError(SourceDraft::portText)) return;
    const QString& portText = drafts_.draft(SourceDraft::portText);
    const QString newHost = trimmedText(drafts_.draft(SourceDraft::hostIP));
    // An empty field means the default port. Text that parseUInt16() cannot read falls back to the
    // same value.
    const uint16_t newPort = portText.isEmpty() ? kEosDefaultPort : parseUInt16(portText).value_or(kEosDefaultPort);
    const QString currentHost = trimmedText(settings->eosHost());
    const uint16_t currentPort = settings->eosPort().value_or(kEosDefaultPort);
    // Both sides are trimmed and resolved to the default port first, so extra spaces or a default
    // port typed out in full do not cause a reconnect.
    if (newHost == currentHost && newPort == currentPort) {
        cancelPrimaryConnectionWait();
        return;
    }
    // Only a port other than the default starts the wait that holds back the status; with the
    // default port a wait left from an earlier apply is ended.
    if (newPort == kEosDefaultPort) {
        cancelPrimaryConnectionWait();
    } else {
        beginPrimaryConnectionWait();
    }
    if (oscManager_) {
        // With a link present, storing the new values is left to it; only without one are they
        // written to the settings here.
        oscManager_->updateConnection(newHost, newPort);
    } else {
        settings->setEosHost(newHost);
        // The default port is stored as no port at all, the same form that eosPort().value_or()
        // reads back.
        settings->setEosPort(newPort == kEosDefaultPort ? std::nullopt : std::optional<quint16>(newPort));
    }
}

void EosConsolePageController::applyEosConnectionSettingsIfValid() {
    if (drafts_.hasError(SourceDraft::hostIP) || drafts_.hasError(SourceDraft::portText)) return;
    applyEosConnectionSettings();
}

void EosConsolePageController::setAwaitingPrimaryOSCConnection(bool awaiting) {
    // Listeners hear only of real changes, so ending a wait that is not running emits nothing.
    if (!assignAndNotify(this, isAwaitingPrimaryOSCConnection_, awaiting,
                         &EosConsolePageController::awaitingPrimaryOSCConnectionChanged))
        return;
    emit statusInputsChanged();
}

void EosConsolePageController::beginPrimaryConnectionWait() {
    // A second apply during a wait starts the full period again; the earlier timer must not end
    // the new wait early.
    primaryConnectionWaitTask_.cancel();
    setAwaitingPrimaryOSCConnection(true);
    resetDisplayedStatus();
    primaryConnectionWaitTask_ =
        scheduler_.schedule(this, kPrimaryConnectionWait, [this] { finishPrimaryConnectionWait(); });
}

void EosConsolePageController::finishPrimaryConnectionWait() {
    // Cleared before the refresh because eosStatusState() passes this flag on, and the status
    // would otherwise still be that of a waiting link.
    setAwaitingPrimaryOSCConnection(false);
    refreshDisplayedStatusNow();
}

void EosConsolePageController::cancelPrimaryConnectionWait() {
    primaryConnectionWaitTask_ = ScheduledTask();
    setAwaitingPrimaryOSCConnection(false);
}

// --- The status line

void EosConsolePageController::scheduleStatusUpdate() {
    statusUpdateTask_ = scheduler_.schedule(this, kStatusRefreshDelay, [this] { refreshDisplayedStatusNow(); });
}

void EosConsolePageController::refreshDisplayedStatusNow() {
    const SettingsSourceStatus status = eosLiveStatus();
    setDisplayedStatus(status.message, status.tone);
}

void EosConsolePageController::setDisplayedStatus(const QString& message, SettingsSourceStatusTone tone) {
    // Message and tone are compared together, so the same text in a new tone is still reported.
    if (displayedStatusMessage_ == message && displayedStatusTone_ == tone) return;
    displayedStatusMessage_ = message;
    displayedStatusTone_ = tone;
    emit displayedStatusChanged(message, tone);
    emit statusInputsChanged();
}

void EosConsolePageController::resetDisplayedStatus() {
    // A pending refresh would soon overwrite the blank line, so it is cancelled first.
    statusUpdateTask_.cancel();
    setDisplayedStatus(blankStatusMessage(), SettingsSourceStatusTone::neutral);
}

void EosConsolePageController::resetDisplayedStatusUnlessInitializing() {
    if (!drafts_.isInitializing()) resetDisplayedStatus();
}

// Judges the message on display, not the live status, so the offer goes away as soon as an edit
// blanks the line.
bool EosConsolePageController::isShowingCannotConnectOSCStatus() const {
    return isCannotConnectOSCMessage(displayedStatusMessage_, committedEosPort());
}

// --- Status

EosStatusState EosConsolePageController::eosStatusState() const {
    // Host and port text come from the drafts, while eosPort is the stored one; the two can differ
    // during an edit. A missing link counts as not connected.
    EosStatusState state;
    if (oscSettings_) {
        state.lightingSource = oscSettings_->lxConsoleType();
        state.eosPort = oscSettings_->eosPort();
        state.isEosVersionAtLeast3_3_9 = oscSettings_->isEosVersionAtLeast3_3_9();
    }
    state.isAwaitingPrimaryOSCConnection = isAwaitingPrimaryOSCConnection_;
    state.hostIP = drafts_.draft(SourceDraft::hostIP);
    state.portText = drafts_.draft(SourceDraft::portText);
    state.hasHostIPError = drafts_.hasError(SourceDraft::hostIP);
    state.hasPortError = drafts_.hasError(SourceDraft::portText);
    state.isPrimaryConnected = oscManager_ && oscManager_->isConnected();
    state.isSecondConnected = oscThirdPartyManager_ && oscThirdPartyManager_->isConnected();
    return state;
}

SettingsSourceStatus EosConsolePageController::eosSourceStatus() const {
    return eosRowStatus(eosLiveStatus(), displayedStatusMessage_, displayedStatusTone_);
}

bool EosConsolePageController::isEosLinkConnected() const {
    // The namespace is spelled out because this member hides the free function of the same name.
    return views::isEosLinkConnected(oscManager_ && oscManager_->isConnected(),
                                     oscThirdPartyManager_ && oscThirdPartyManager_->isConnected());
}

// --- The cue lists

void EosConsolePageController::setSelectedCueListSelection(const QSet<int>& selection) {
    assignAndNotify(this, selectedCueListSelection_, selection,
                    &EosConsolePageController::selectedCueListSelectionChanged);
}

void EosConsolePageController::loadCueListSelectionOnce() {
    // The flag is set only after a real load, so a call without settings leaves a later one free
    // to try. Once loaded, the user's unsaved picks are not overwritten.
    if (hasInitializedCueListSelectionDraft_ || !oscSettings_) return;
    setSelectedCueListSelection(oscSettings_->eosCueListSelection());
    hasInitializedCueListSelectionDraft_ = true;
}

void EosConsolePageController::commitCueListSelection() {
    OSCSettings* settings = oscSettings_;
    if (!settings) return;
    const QSet<int> normalized = normalizedEosCueListSelection(selectedCueListSelection_);
    // The draft takes the normalized set too, so the picker shows what is stored.
    setSelectedCueListSelection(normalized);
    // Read before the new selection is stored, so the comparison below is with the list followed
    // until now.
    const int remembered = settings->eosCueList();
    settings->setEosCueListSelection(normalized);
    // A set with 0 or with several lists names no single list, so the cue state is left as it is.
    if (normalized.contains(0) || normalized.size() > 1) return;
    // With list 1 remembered, picking only 5 passes "5" to the cue state; an empty set counts as
    // list 1 and changes nothing.
    const int followed = normalized.isEmpty() ? 1 : *normalized.begin();
    if (followed == remembered || followed == 0) return;
    OSCStatus* status = cameraViewModel_ ? cameraViewModel_->oscStatus() : nullptr;
    if (status) status->applyCueState(QString::number(followed));
}

// --- The confirmations

void EosConsolePageController::setAutoSetEosPortConfirmationPresented(bool presented) {
    assignAndNotify(this, isAutoSetEosPortConfirmationPresented_, presented,
                    &EosConsolePageController::autoSetEosPortConfirmationPresentedChanged);
}

void EosConsolePageController::confirmAutoSetEosPort() {
    setAutoSetEosPortConfirmationPresented(false);
    if (oscThirdPartyManager_) {
        // Sent over the second link, since the primary link is the one whose port is being set up.
        // The port is the same one the confirmation text names.
        oscThirdPartyManager_->sendAutoConfigureCommands(eos::makeOSCTCPServerCommands(committedEosPort()));
    }
}

QString EosConsolePageController::eosPortChangeConfirmationMessage() const {
    return QStringLiteral(
               "This will change the configured port on Eos to %1. If you're just using Tolvek this is "
               "fine, but it may interrupt other OSC connections if they rely on another port")
        .arg(committedEosPort());
}

// --- Change handlers

void EosConsolePageController::handleLightingSourceChange() {
    // The refresh happens now, so a delayed one still pending has nothing left to do.
    statusUpdateTask_.cancel();
    refreshDisplayedStatusNow();
}

void EosConsolePageController::handleSNTPToggle(bool enabled) {
    NTPTimeManager* ntp = ntpTimeManager_;
    // With any source other than Eos the sync is stopped whatever the switch says, so turning it
    // on under QLab does not start it.
    if (!oscSettings_ || oscSettings_->lxConsoleType() != LXConsoleType::eos) {
        if (ntp) ntp->stopSync();
        return;
    }
    if (enabled) {
        print_(QStringLiteral("Settings: SNTP enabled, starting NTP sync"));
        if (ntp) ntp->setupClient();
    } else {
        print_(QStringLiteral("Settings: SNTP disabled, stopping NTP sync"));
        // The console offset is no longer kept up to date: the clock goes
        // back to local time (isUsingNTPTime false) with the sync stopped.
        if (ntp) ntp->stopSync();
    }
}

}  // namespace tolvek::views
