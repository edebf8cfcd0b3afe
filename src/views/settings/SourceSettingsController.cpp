/*
 * Coordinates the drafts, the Eos and timecode page controllers and the engines behind the source
 * settings. A changed draft comes back through runDraftHandlers(), which looks up its table row
 * and validates it, and for some fields starts the network debounce; when that ends,
 * runNetworkSettingsApply() commits. initializeConnectionFields() has to fill the drafts when the
 * form appears, and commitForDone() or commitOnDisappear() stores what is left. Changes in the
 * settings, pages and engines that affect a status all end in the one signal statusInputsChanged.
 * Most engines may be null, and the steps that need them are then skipped.
 */
#include "views/settings/SourceSettingsController.h"

#include "model/OSCSettings.h"
#include "model/ShowSettings.h"
#include "platform/ObservableValue.h"
#include "platform/StandardOutput.h"
#include "qlab/QLabManager.h"
#include "remote/OSCUdpManager.h"
#include "uploads/StorageUploadCoordinator.h"
#include "viewmodel/StreamingControl.h"
#include "viewmodel/ViewModelParts.h"

namespace tolvek::views {

// Members are initialised in the order of their declaration, whatever this list says: scheduler_
// must be declared before drafts_, and drafts_ before the two page controllers that are given it.
SourceSettingsController::SourceSettingsController(const Engines& engines, Scheduler& scheduler,
                                                   StorageUploadCoordinator* storageUploadCoordinator, Options options,
                                                   QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      scheduler_(&scheduler),
      oscSettings_(engines.oscSettings),
      showSettings_(engines.showSettings),
      oscUdpManager_(engines.oscUdpManager),
      qlabManager_(engines.qlabManager),
      storageUploadCoordinator_(storageUploadCoordinator),
      cameraViewModel_(engines.cameraViewModel),
      drafts_(*scheduler_),
      eosConsole_(drafts_, engines, *scheduler_, [this](const QString& line) { print(line); }),
      timecode_(drafts_, engines) {
    // The present provider and availability are recorded before the change signal is connected, so
    // the first notification is compared with real values.
    if (storageUploadCoordinator_) {
        lastStorageProvider_ = static_cast<int>(storageUploadCoordinator_->selectedProvider());
        lastStorageAvailable_ = storageUploadCoordinator_->isSelectedProviderAvailable();
    }
    // The new text is ignored because the handlers read the draft from the store, which also holds
    // its error.
    drafts_.setChangeHandler(
        [this](SourceDraft field, const QString&, bool userEdit) { runDraftHandlers(field, userEdit); });
    drafts_.setNetworkSettingsApply([this] { runNetworkSettingsApply(); });
    connectFormChangeHandlers();
}

SourceSettingsController::~SourceSettingsController() = default;

// --- Form change handlers

void SourceSettingsController::connectFormChangeHandlers() {
    // The signal carries no data, so whoever shows a status asks sourceStatus() for it again.
    const auto inputsChanged = [this] { emit statusInputsChanged(); };
    connect(&drafts_, &SourceDrafts::statusInputsChanged, this, inputsChanged);
    connect(&eosConsole_, &EosConsolePageController::statusInputsChanged, this, inputsChanged);
    connect(&timecode_, &TimecodePageController::statusInputsChanged, this, inputsChanged);
    if (oscSettings_) connect(oscSettings_, &OSCSettings::settingsChanged, this, inputsChanged);
    if (viewmodel::ViewModelParts* viewModel = cameraViewModel_) {
        // A bool that has changed was the opposite before, so the handler's old value is derived
        // as !enabled.
        watchValue(
            &viewModel->streaming(), &viewmodel::StreamingControl::rtspEnabledChanged, this,
            [viewModel] { return viewModel->streaming().rtspEnabled(); },
            [this](bool enabled) { handleRTSPEnabledChange(!enabled, enabled); });
    }
    if (storageUploadCoordinator_) {
        // The coordinator announces a change of selection before it makes
        // it, so the values are compared one event-loop turn later.
        connect(
            storageUploadCoordinator_, &StorageUploadCoordinator::changed, this,
            [this] {
                // Tested again because this runs in a later turn than the signal, when the
                // coordinator may be gone.
                if (!storageUploadCoordinator_) return;
                const int provider = static_cast<int>(storageUploadCoordinator_->selectedProvider());
                if (provider != lastStorageProvider_) {
                    // The new value is recorded before its handler runs. Going from an available
                    // provider to an unavailable one changes both values, so both handlers run,
                    // and each turns uploads off.
                    lastStorageProvider_ = provider;
                    handleStorageProviderChange();
                }
                const bool available = storageUploadCoordinator_->isSelectedProviderAvailable();
                if (available != lastStorageAvailable_) {
                    const bool old = lastStorageAvailable_;
                    lastStorageAvailable_ = available;
                    handleStorageAvailabilityChange(old, available);
                }
            },
            Qt::QueuedConnection);
    }
    if (qlabManager_) {
        connect(qlabManager_, &qlab::QLabManager::isConnectedChanged, this, inputsChanged);
        connect(qlabManager_, &qlab::QLabManager::statusTextChanged, this, inputsChanged);
        connect(qlabManager_, &qlab::QLabManager::workspaceNameChanged, this, inputsChanged);
    }
}

bool SourceSettingsController::isPageShown(SourcePage page) const {
    switch (page) {
        case SourcePage::eosConsole:
            return eosConsole_.isEosPageShown();
        case SourcePage::timecode:
            return timecode_.isTimecodePageShown();
        // Neither page counts as shown, so changes made by the program do not run their handlers;
        // for the QLab rows the action is none in any case.
        case SourcePage::oscCommands:
        case SourcePage::qlab:
            return false;
    }
    return false;
}

void SourceSettingsController::runDraftHandlers(SourceDraft field, bool userEdit) {
    const SourceField& row = sourceField(field);
    // A user's edit runs the row's action wherever it is made, while a change by the program does
    // so only on a visible page. Typing in the Eos host therefore validates it, blanks the status
    // and starts the debounce; the same draft filled in with the page hidden does none of these
    // here.
    if (userEdit || isPageShown(row.page)) {
        switch (row.onChange) {
            case DraftChangeAction::none:
                break;
            case DraftChangeAction::validate:
                drafts_.validate(field);
                break;
            case DraftChangeAction::validateThenApplyLater:
                drafts_.validate(field);
                // Scheduled after the check, so the error flag is current by the time the delayed
                // commit reads it.
                drafts_.scheduleNetworkSettingsApply();
                break;
            case DraftChangeAction::connectionField:
                drafts_.validate(field);
                // While the drafts are loading, the check still runs, but the status stays and no
                // debounce starts; otherwise merely opening the form would apply the connection
                // again.
                if (!drafts_.isInitializing()) {
                    eosConsole_.resetDisplayedStatus();
                    drafts_.scheduleNetworkSettingsApply();
                }
                break;
        }
    }
    // The form's own handler of the console fields.
    if (row.onChange == DraftChangeAction::connectionField) eosConsole_.resetDisplayedStatusUnlessInitializing();
}

// Runs when the debounce set off by scheduleNetworkSettingsApply() ends, for edits on either page:
// the Eos connection is applied if valid, then the typed timecode fields are committed.
void SourceSettingsController::runNetworkSettingsApply() {
    eosConsole_.applyEosConnectionSettingsIfValid();
    timecode_.commitTypedFields();
}

// --- Lifecycle

void SourceSettingsController::initializeConnectionFields() {
    OSCSettings* settings = oscSettings_;
    if (!settings) return;
    // The flag is set and the handlers are held back before the first draft is assigned, so no
    // handler sees a half-filled form or takes loading for an edit.
    drafts_.setInitializing(true);
    drafts_.deferHandlers();

    const auto load = [this, settings](SourceDraft field) {
        drafts_.assign(field, sourceField(field).load(*settings));
    };
    // These three are read from the settings at each appearance, which replaces text that was
    // never committed.
    for (SourceDraft field : {SourceDraft::hostIP, SourceDraft::portText, SourceDraft::udpPortText}) load(field);
    // The timecode drafts are loaded once per window: a reappearance keeps
    // what was typed.
    if (!hasInitializedTimecodeFields_) {
        // Chosen by page rather than by name, so a timecode row added to the table is loaded
        // without a change here.
        for (const SourceField& row : sourceFields())
            if (row.page == SourcePage::timecode) load(row.draft);
        hasInitializedTimecodeFields_ = true;
    }
    eosConsole_.loadCueListSelectionOnce();
    // The stored show number is passed through the same filter as typed input and written back, so
    // "12ab345" becomes "1234".
    if (showSettings_) showSettings_->setShowNumber(sanitizedPasscodeInput(showSettings_->showNumber()));

    // Validated directly, because the held-back handlers check only fields on a visible page and
    // the commits need an error flag for the others too. The QLab drafts are left out since they
    // are loaded below.
    for (const SourceField& row : sourceFields())
        if (row.page != SourcePage::qlab) drafts_.validate(row.draft);

    for (SourceDraft field : {SourceDraft::qlabHostIP, SourceDraft::qlabPortText, SourceDraft::qlabPasscodeText})
        load(field);
    setQlabDisplayModeSelection(settings->qlabDisplayMode());
    setQlabTimerModeSelection(settings->qlabTimerMode());
    // The passcode is the one QLab field whose row has a validator.
    drafts_.validate(SourceDraft::qlabPasscodeText);

    eosConsole_.scheduleStatusUpdate();
    // The loaded drafts' change handlers run while the flag is still set.
    drafts_.runDeferredHandlers();
    // A delay of zero clears the flag in a later turn of the event loop, so whatever else changes
    // drafts in this turn still counts as loading.
    finishInitializingTask_ =
        scheduler_->schedule(this, std::chrono::milliseconds(0), [this] { drafts_.setInitializing(false); });
    // Without a callback to ask, the uploads page is taken as not shown.
    const bool uploadsShown = options_.isUploadsDestinationPresented && options_.isUploadsDestinationPresented();
    if (options_.openUploadsOnAppear && !uploadsShown) {
        // The request is also put off to a later turn, so it is sent after this method has
        // finished filling the form.
        presentUploadsTask_ = scheduler_->schedule(this, std::chrono::milliseconds(0),
                                                   [this] { emit presentUploadsDestinationRequested(); });
    }
}

void SourceSettingsController::commitAndDismiss() {
    // Editing ends first, so whatever that triggers in the focused field happens before the drafts
    // are committed.
    if (options_.endEditing) options_.endEditing();
    commitForDone();
    // Sent last, so the settings are stored before the window is asked to go.
    emit dismissRequested();
}

void SourceSettingsController::commitForDone() {
    commitOSCUdpPort();
    timecode_.restartTimecodeListener();
    timecode_.commitAll();
    eosConsole_.commitCueListSelection();
    // Done applies the Eos connection through this call, while the debounce uses the variant that
    // acts only on valid fields.
    eosConsole_.applyEosConnectionSettings();
}

void SourceSettingsController::commitOnDisappear() {
    // The pending debounce is dropped first so that it cannot fire after the form has gone; the
    // commits below do the timecode part of its work at once. Unlike Done, this path leaves the
    // Eos connection and the cue list selection alone.
    drafts_.cancelNetworkSettingsApply();
    commitOSCUdpPort();
    timecode_.restartTimecodeListener();
    timecode_.commitAll();
    eosConsole_.cancelStatusUpdate();
    eosConsole_.cancelPrimaryConnectionWait();
}

void SourceSettingsController::commitOSCUdpPort() {
    OSCSettings* settings = oscSettings_;
    // The commit returns true only if the stored port changed, so an unchanged port does not
    // disturb the listener. With 3087 stored and "9000" typed, 9000 is stored first and listening
    // then starts on it.
    if (!settings || !sourceField(SourceDraft::udpPortText).commit(*settings, drafts_)) return;
    if (oscUdpManager_) oscUdpManager_->startListening(settings->oscUdpPort().value_or(kOSCUdpDefaultPort));
}

// --- QLab

void SourceSettingsController::setQlabDisplayModeSelection(QLabDisplayMode mode) {
    // Changes the form's selection only; the display mode in OSCSettings is not written here.
    assignAndNotify(this, qlabDisplayModeSelection_, mode, &SourceSettingsController::qlabDisplayModeSelectionChanged);
}

void SourceSettingsController::setQlabTimerModeSelection(QLabTimerMode mode) {
    assignAndNotify(this, qlabTimerModeSelection_, mode, &SourceSettingsController::qlabTimerModeSelectionChanged);
}

// --- "Automatically add streams to Eos"

bool SourceSettingsController::autoConfigureEosRTSP() const {
    return oscSettings_ && oscSettings_->autoConfigureEosRTSP();
}

void SourceSettingsController::setAutoConfigureEosRTSP(bool enabled) {
    if (!oscSettings_ || enabled == oscSettings_->autoConfigureEosRTSP()) return;
    if (enabled) {
        // Turning the option on only brings up the question, so the setting still reads false
        // after this call. Turning it off needs no confirmation and is stored at once.
        setAutoConfigureEosRTSPConfirmationPresented(true);
    } else {
        oscSettings_->setAutoConfigureEosRTSP(false);
    }
}

void SourceSettingsController::setAutoConfigureEosRTSPConfirmationPresented(bool presented) {
    assignAndNotify(this, isAutoConfigureEosRTSPConfirmationPresented_, presented,
                    &SourceSettingsController::autoConfigureEosRTSPConfirmationPresentedChanged);
}

void SourceSettingsController::handleRTSPEnabledChange(bool /*oldValue*/, bool newValue) {
    // The question is withdrawn when RTSP is switched off, so it cannot be answered for streams
    // that are no longer offered; switching RTSP on does not bring it back.
    if (!newValue) setAutoConfigureEosRTSPConfirmationPresented(false);
}

// --- The upload provider

void SourceSettingsController::handleStorageProviderChange() {
    // Only a move to an unavailable provider turns uploads off; between two available ones the
    // setting is kept.
    if (storageUploadCoordinator_ && !storageUploadCoordinator_->isSelectedProviderAvailable() && oscSettings_) {
        oscSettings_->setEnableUploads(false);
    }
}

void SourceSettingsController::handleStorageAvailabilityChange(bool /*oldValue*/, bool newValue) {
    // Uploads are not turned on again when the provider becomes available; that is left to the
    // user.
    if (!newValue && oscSettings_) oscSettings_->setEnableUploads(false);
}

void SourceSettingsController::print(const QString& line) const {
    if (options_.printLine) {
        options_.printLine(line);
    } else {
        printLineToStandardOutput(line);
    }
}

// --- Status

SettingsSourceStatus SourceSettingsController::qlabSourceStatus() const {
    // A missing manager is reported as a disconnected one with no workspace, through the same
    // rules as a real one.
    if (!qlabManager_) return qlabStatus(false, std::nullopt, QString(), false);
    return qlabStatus(qlabManager_->isConnected(), qlabManager_->workspaceName(), qlabManager_->statusText(),
                      qlabManager_->isAccessDenied());
}

SettingsSourceStatus SourceSettingsController::sourceStatus(SettingsSourceKind kind) const {
    switch (kind) {
        case SettingsSourceKind::eos:
            return eosConsole_.eosSourceStatus();
        case SettingsSourceKind::timecode:
            return timecode_.timecodeSourceStatus();
        case SettingsSourceKind::qlab:
            return qlabSourceStatus();
    }
    // Reached only for a value outside the enum, which gets a default status.
    return {};
}

}  // namespace tolvek::views
