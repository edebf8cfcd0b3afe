#include "views/settings/SourceSettingsController.h"

#include "eos/EosAutoConfiguration.h"
#include "eos/EosDiscoveredHost.h"
#include "eos/OSCManager.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/EosCueListOption.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "platform/NumberParse.h"
#include "platform/StandardOutput.h"
#include "qlab/QLabManager.h"
#include "remote/OSCUdpManager.h"
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/ETCResponseGWTimecodeManager.h"
#include "timecode/NTPTimeManager.h"
#include "timecode/TimecodeUDPManager.h"
#include "uploads/StorageUploadCoordinator.h"
#include "viewmodel/CameraViewModel.h"

#include <algorithm>
#include <climits>

namespace tolvek::views {

SourceSettingsController::SourceSettingsController(Engines engines, Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      scheduler_(engines.scheduler ? engines.scheduler : &Scheduler::system()),
      oscSettings_(engines.oscSettings),
      showSettings_(engines.showSettings),
      oscManager_(engines.oscManager),
      oscThirdPartyManager_(engines.oscThirdPartyManager),
      oscUdpManager_(engines.oscUdpManager),
      timecodeUDPManager_(engines.timecodeUDPManager),
      etcResponseGWTimecodeManager_(engines.etcResponseGWTimecodeManager),
      coreMIDITimecodeManager_(engines.coreMIDITimecodeManager),
      artNetTimecodeManager_(engines.artNetTimecodeManager),
      ntpTimeManager_(engines.ntpTimeManager),
      qlabManager_(engines.qlabManager),
      cameraViewModel_(engines.cameraViewModel),
      storageUploadCoordinator_(engines.storageUploadCoordinator),
      displayedStatusMessage_(blankStatusMessage()) {
    if (oscSettings_) lastTimecodeInputSource_ = oscSettings_->timecodeInputSource();
    if (cameraViewModel_) lastRTSPEnabled_ = cameraViewModel_->rtspEnabled();
    if (storageUploadCoordinator_) {
        lastStorageProvider_ = static_cast<int>(storageUploadCoordinator_->selectedProvider());
        lastStorageAvailable_ = storageUploadCoordinator_->isSelectedProviderAvailable();
    }
    connectFormChangeHandlers();
}

SourceSettingsController::~SourceSettingsController() = default;

// --- Form change handlers

void SourceSettingsController::connectFormChangeHandlers() {
    const auto inputsChanged = [this] { emit statusInputsChanged(); };
    if (oscManager_) {
        connect(oscManager_, &eos::EosConnectionEngine::isConnectedChanged, this, [this](bool connected) {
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
        connect(settings, &OSCSettings::timecodeInputSourceChanged, this, [this](TimecodeInputSource source) {
            const TimecodeInputSource old = lastTimecodeInputSource_;
            lastTimecodeInputSource_ = source;
            if (old == source) return;
            resetNetTimecodeDisplay();
            restartTimecodeListener();
        });
        connect(settings, &OSCSettings::eosNetTimeCodePortChanged, this, [this] { syncTimecodePortDraft(); });
        connect(settings, &OSCSettings::eosNetTimeCodeMulticastAddrChanged, this,
                [this] { syncTimecodeMulticastAddrDraft(); });
        connect(settings, &OSCSettings::timecodeRxIDChanged, this, [this] { syncTimecodeRxIDDraft(); });
        connect(settings, &OSCSettings::midiTimecodeHostChanged, this, [this] { syncMIDIHostDraft(); });
        connect(settings, &OSCSettings::midiTimecodePortChanged, this, [this] { syncMIDIPortDraft(); });
        connect(settings, &OSCSettings::artNetTimecodePortChanged, this, [this] { syncArtNetPortDraft(); });
        // "Use Console Time" is the only writer of eosSNTP while the window
        // is open; its switch is bound straight to the setting.
        connect(settings, &OSCSettings::eosSNTPChanged, this, [this](bool enabled) { handleSNTPToggle(enabled); });
        connect(settings, &OSCSettings::settingsChanged, this, inputsChanged);
    }
    if (cameraViewModel_) {
        connect(cameraViewModel_, &viewmodel::CameraViewModel::rtspEnabledChanged, this, [this] {
            const bool old = lastRTSPEnabled_;
            lastRTSPEnabled_ = cameraViewModel_->rtspEnabled();
            if (old != lastRTSPEnabled_) handleRTSPEnabledChange(old, lastRTSPEnabled_);
        });
        connect(cameraViewModel_, &viewmodel::CameraViewModel::eosNetTimeCodeChanged, this, inputsChanged);
    }
    if (storageUploadCoordinator_) {
        // The coordinator announces a change of selection before it makes
        // it, so the values are compared one event-loop turn later.
        connect(
            storageUploadCoordinator_, &StorageUploadCoordinator::changed, this,
            [this] {
                if (!storageUploadCoordinator_) return;
                const int provider = static_cast<int>(storageUploadCoordinator_->selectedProvider());
                if (provider != lastStorageProvider_) {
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
    if (coreMIDITimecodeManager_) {
        connect(coreMIDITimecodeManager_, &CoreMIDITimecodeManager::isListeningChanged, this, inputsChanged);
        connect(coreMIDITimecodeManager_, &CoreMIDITimecodeManager::sourceEndpointChanged, this, inputsChanged);
        connect(coreMIDITimecodeManager_, &CoreMIDITimecodeManager::hasUSBMIDIInterfaceChanged, this, inputsChanged);
        connect(coreMIDITimecodeManager_, &CoreMIDITimecodeManager::isLocalMIDIAvailableChanged, this, inputsChanged);
    }
    if (artNetTimecodeManager_) {
        connect(artNetTimecodeManager_, &ArtNetTimecodeManager::isListeningChanged, this, inputsChanged);
        connect(artNetTimecodeManager_, &ArtNetTimecodeManager::listeningPortChanged, this, inputsChanged);
    }
    if (etcResponseGWTimecodeManager_) {
        connect(etcResponseGWTimecodeManager_, &ETCResponseGWTimecodeManager::isListeningChanged, this, inputsChanged);
        connect(etcResponseGWTimecodeManager_, &ETCResponseGWTimecodeManager::statusTextChanged, this, inputsChanged);
    }
    if (qlabManager_) {
        connect(qlabManager_, &qlab::QLabManager::isConnectedChanged, this, inputsChanged);
        connect(qlabManager_, &qlab::QLabManager::statusTextChanged, this, inputsChanged);
        connect(qlabManager_, &qlab::QLabManager::workspaceNameChanged, this, inputsChanged);
    }
}

// --- Drafts

void SourceSettingsController::setDraft(SourceDraft field, const QString& text) {
    if (drafts_[index(field)] == text) return;
    storeDraft(field, text);
    runDraftHandlers(field, text, true);
}

void SourceSettingsController::assignDraft(SourceDraft field, const QString& text) {
    if (drafts_[index(field)] == text) return;
    storeDraft(field, text);
    if (deferredHandlers_) {
        if (!deferredHandlers_->contains(field)) deferredHandlers_->append(field);
        return;
    }
    runDraftHandlers(field, text, false);
}

void SourceSettingsController::storeDraft(SourceDraft field, const QString& text) {
    drafts_[index(field)] = text;
    emit draftChanged(field, text);
    if (field == SourceDraft::hostIP || field == SourceDraft::portText) emit statusInputsChanged();
}

void SourceSettingsController::setError(SourceDraft field, const FieldError& message) { storeError(field, message); }

void SourceSettingsController::storeError(SourceDraft field, const FieldError& message) {
    if (errors_[index(field)] == message) return;
    errors_[index(field)] = message;
    emit errorChanged(field, message);
    if (field == SourceDraft::hostIP || field == SourceDraft::portText) emit statusInputsChanged();
}

void SourceSettingsController::runDraftHandlers(SourceDraft field, const QString& text, bool userEdit) {
    const bool onEosPage = userEdit || isEosPageShown_;
    const bool onTimecodePage = userEdit || isTimecodePageShown_;
    switch (field) {
        case SourceDraft::hostIP:
            if (onEosPage) commitConnectionFieldIfReady(text, &SourceSettingsController::validateHostIP);
            resetDisplayedStatusUnlessInitializing();
            break;
        case SourceDraft::portText:
            if (onEosPage) commitConnectionFieldIfReady(text, &SourceSettingsController::validatePort);
            resetDisplayedStatusUnlessInitializing();
            break;
        case SourceDraft::udpPortText:
            if (userEdit) validateOSCUdpPort(text);
            break;
        case SourceDraft::timecodePortText:
            if (onTimecodePage) validateTimecodePort(text);
            break;
        case SourceDraft::timecodeMulticastAddr:
            if (onTimecodePage) {
                validateTimecodeMulticastAddress(text);
                scheduleNetworkSettingsApply();
            }
            break;
        case SourceDraft::timecodeRxIDText:
            if (onTimecodePage) validateTimecodeRxID(text);
            break;
        case SourceDraft::midiTimecodeHost:
            if (onTimecodePage) {
                validateMIDIHost(text);
                scheduleNetworkSettingsApply();
            }
            break;
        case SourceDraft::midiTimecodePortText:
            if (onTimecodePage) validateMIDIPort(text);
            break;
        case SourceDraft::artNetTimecodePortText:
            if (onTimecodePage) validateArtNetPort(text);
            break;
        case SourceDraft::qlabHostIP:
        case SourceDraft::qlabPortText:
        case SourceDraft::qlabPasscodeText:
            break;
    }
}

void SourceSettingsController::runDeferredHandlers() {
    if (!deferredHandlers_) return;
    const QList<SourceDraft> fields = *deferredHandlers_;
    deferredHandlers_.reset();
    for (SourceDraft field : fields) runDraftHandlers(field, drafts_[index(field)], false);
}

void SourceSettingsController::commitConnectionFieldIfReady(
    const QString& text, void (SourceSettingsController::*validator)(const QString&)) {
    (this->*validator)(text);
    if (isInitializingConnectionFields_) return;
    resetDisplayedStatus();
    scheduleNetworkSettingsApply();
}

void SourceSettingsController::setSelectedCueListSelection(const QSet<int>& selection) {
    if (selectedCueListSelection_ == selection) return;
    selectedCueListSelection_ = selection;
    emit selectedCueListSelectionChanged(selection);
}

void SourceSettingsController::setQlabDisplayModeSelection(QLabDisplayMode mode) {
    if (qlabDisplayModeSelection_ == mode) return;
    qlabDisplayModeSelection_ = mode;
    emit qlabDisplayModeSelectionChanged(mode);
}

void SourceSettingsController::setQlabTimerModeSelection(QLabTimerMode mode) {
    if (qlabTimerModeSelection_ == mode) return;
    qlabTimerModeSelection_ = mode;
    emit qlabTimerModeSelectionChanged(mode);
}

void SourceSettingsController::setAutoSetEosPortConfirmationPresented(bool presented) {
    if (isAutoSetEosPortConfirmationPresented_ == presented) return;
    isAutoSetEosPortConfirmationPresented_ = presented;
    emit autoSetEosPortConfirmationPresentedChanged(presented);
}

void SourceSettingsController::setAutoConfigureEosRTSPConfirmationPresented(bool presented) {
    if (isAutoConfigureEosRTSPConfirmationPresented_ == presented) return;
    isAutoConfigureEosRTSPConfirmationPresented_ = presented;
    emit autoConfigureEosRTSPConfirmationPresentedChanged(presented);
}

// --- Lifecycle

void SourceSettingsController::initializeConnectionFields() {
    OSCSettings* settings = oscSettings_;
    if (!settings) return;
    isInitializingConnectionFields_ = true;
    deferredHandlers_.emplace();

    assignDraft(SourceDraft::hostIP, settings->eosHost());
    assignDraft(SourceDraft::portText, draftText(settings->eosPort()));
    assignDraft(SourceDraft::udpPortText, draftText(settings->oscUdpPort()));

    if (!hasInitializedTimecodeFields_) {
        assignDraft(SourceDraft::timecodePortText, draftText(settings->eosNetTimeCodePort()));
        assignDraft(SourceDraft::timecodeMulticastAddr, settings->eosNetTimeCodeMulticastAddr().value_or(QString()));
        assignDraft(SourceDraft::timecodeRxIDText, draftText(settings->timecodeRxID()));
        assignDraft(SourceDraft::midiTimecodeHost, settings->midiTimecodeHost());
        assignDraft(SourceDraft::midiTimecodePortText, draftText(settings->midiTimecodePort()));
        assignDraft(SourceDraft::artNetTimecodePortText, draftText(settings->artNetTimecodePort()));
        hasInitializedTimecodeFields_ = true;
    }
    if (!hasInitializedCueListSelectionDraft_) {
        setSelectedCueListSelection(settings->eosCueListSelection());
        hasInitializedCueListSelectionDraft_ = true;
    }
    if (showSettings_) showSettings_->setShowNumber(sanitizedPasscodeInput(showSettings_->showNumber()));

    validateHostIP(hostIP());
    validatePort(portText());
    validateOSCUdpPort(udpPortText());
    validateTimecodePort(timecodePortText());
    validateTimecodeMulticastAddress(timecodeMulticastAddr());
    validateTimecodeRxID(timecodeRxIDText());
    validateMIDIHost(midiTimecodeHost());
    validateMIDIPort(midiTimecodePortText());
    validateArtNetPort(artNetTimecodePortText());

    assignDraft(SourceDraft::qlabHostIP, settings->qlabHost());
    assignDraft(SourceDraft::qlabPortText, draftText(settings->qlabPort()));
    assignDraft(SourceDraft::qlabPasscodeText, settings->qlabPasscode());
    setQlabDisplayModeSelection(settings->qlabDisplayMode());
    setQlabTimerModeSelection(settings->qlabTimerMode());
    storeError(SourceDraft::qlabPasscodeText, validateQLabPasscode(qlabPasscodeText()));

    scheduleStatusUpdate();
    // The loaded drafts' change handlers run while the flag is still set.
    runDeferredHandlers();
    finishInitializingTask_ =
        scheduler_->schedule(this, std::chrono::milliseconds(0), [this] { isInitializingConnectionFields_ = false; });
    const bool uploadsShown = options_.isUploadsDestinationPresented && options_.isUploadsDestinationPresented();
    if (options_.openUploadsOnAppear && !uploadsShown) {
        presentUploadsTask_ = scheduler_->schedule(this, std::chrono::milliseconds(0),
                                                   [this] { emit presentUploadsDestinationRequested(); });
    }
}

void SourceSettingsController::commitAndDismiss() {
    if (options_.endEditing) options_.endEditing();
    commitForDone();
    emit dismissRequested();
}

void SourceSettingsController::commitForDone() {
    commitOSCUdpPort();
    restartTimecodeListener();
    commitTimecodePort();
    commitTimecodeMulticastAddress();
    commitTimecodeRxID();
    commitMIDIHost();
    commitMIDIPort();
    commitArtNetPort();
    commitCueListSelection();
    applyEosConnectionSettings();
}

void SourceSettingsController::commitOnDisappear() {
    networkSettingsDebounceTask_.cancel();
    commitOSCUdpPort();
    restartTimecodeListener();
    commitTimecodePort();
    commitTimecodeMulticastAddress();
    commitTimecodeRxID();
    commitMIDIHost();
    commitMIDIPort();
    commitArtNetPort();
    statusUpdateTask_.cancel();
    cancelPrimaryConnectionWait();
}

// --- Validators

void SourceSettingsController::validateHostIP(const QString& text) {
    storeError(SourceDraft::hostIP, validateEosHost(text));
}

void SourceSettingsController::validatePort(const QString& text) {
    storeError(SourceDraft::portText, validateEosPort(text));
}

void SourceSettingsController::validateOSCUdpPort(const QString& text) {
    storeError(SourceDraft::udpPortText, views::validateOSCUdpPort(text));
}

void SourceSettingsController::validateTimecodePort(const QString& text) {
    storeError(SourceDraft::timecodePortText, validateTimecodeReceiverPort(text));
}

void SourceSettingsController::validateTimecodeMulticastAddress(const QString& text) {
    storeError(SourceDraft::timecodeMulticastAddr, views::validateTimecodeMulticastAddress(text));
}

void SourceSettingsController::validateTimecodeRxID(const QString& text) {
    storeError(SourceDraft::timecodeRxIDText, views::validateTimecodeRxID(text));
}

void SourceSettingsController::validateMIDIHost(const QString& text) {
    storeError(SourceDraft::midiTimecodeHost, views::validateMIDIHost(text));
}

void SourceSettingsController::validateMIDIPort(const QString& text) {
    storeError(SourceDraft::midiTimecodePortText, validateTimecodeReceiverPort(text));
}

void SourceSettingsController::validateArtNetPort(const QString& text) {
    storeError(SourceDraft::artNetTimecodePortText, validateTimecodeReceiverPort(text));
}

// --- Commits

void SourceSettingsController::commitOSCUdpPort() {
    OSCSettings* settings = oscSettings_;
    if (!settings) return;
    const PortTextCommit decision =
        commitOSCUdpPortText(udpPortText(), settings->oscUdpPort(), udpPortError().has_value());
    if (decision.kind == PortTextCommit::Kind::unchanged) return;
    const uint16_t port = decision.kind == PortTextCommit::Kind::set ? decision.port : kOSCUdpDefaultPort;
    settings->setOscUdpPort(port);
    if (oscUdpManager_) oscUdpManager_->startListening(port);
}

void SourceSettingsController::commitTimecodePort() {
    OSCSettings* settings = oscSettings_;
    if (!settings) return;
    const PortTextCommit decision =
        parsePortText(timecodePortText(), settings->eosNetTimeCodePort(), timecodePortError().has_value());
    switch (decision.kind) {
        case PortTextCommit::Kind::unchanged:
            return;
        case PortTextCommit::Kind::clear:
            settings->setEosNetTimeCodePort(std::nullopt);
            break;
        case PortTextCommit::Kind::set:
            settings->setEosNetTimeCodePort(decision.port);
            break;
    }
    restartTimecodeListener();
}

void SourceSettingsController::commitTimecodeMulticastAddress() {
    OSCSettings* settings = oscSettings_;
    if (!settings) return;
    const QString text = trimmedText(timecodeMulticastAddr());
    const std::optional<QString> stored = settings->eosNetTimeCodeMulticastAddr();
    if (!text.isEmpty()) {
        if (timecodeMulticastAddrError() || stored == text) return;
        settings->setEosNetTimeCodeMulticastAddr(text);
    } else {
        if (!stored) return;
        settings->setEosNetTimeCodeMulticastAddr(std::nullopt);
    }
    restartTimecodeListener();
}

void SourceSettingsController::commitTimecodeRxID() {
    OSCSettings* settings = oscSettings_;
    if (!settings) return;
    const QString text = trimmedText(timecodeRxIDText());
    if (text.isEmpty() || timecodeRxIDError()) return;
    const std::optional<int64_t> number = parseInt64(text);
    if (!number || *number == settings->timecodeRxID()) return;
    settings->setTimecodeRxID(static_cast<int>(std::clamp<int64_t>(*number, INT_MIN, INT_MAX)));
    restartTimecodeListener();
}

void SourceSettingsController::commitMIDIHost() {
    OSCSettings* settings = oscSettings_;
    if (!settings) return;
    const QString text = trimmedText(midiTimecodeHost());
    if (!text.isEmpty()) {
        if (midiTimecodeHostError() || settings->midiTimecodeHost() == text) return;
        settings->setMidiTimecodeHost(text);
    } else {
        if (settings->midiTimecodeHost().isEmpty()) return;
        assignDraft(SourceDraft::midiTimecodeHost, QString());
        settings->setMidiTimecodeHost(QString());
    }
    restartTimecodeListener();
}

void SourceSettingsController::commitTimecodeReceiverPort(SourceDraft field, quint16 stored, quint16 defaultPort,
                                                          bool refillWhenDefault,
                                                          const std::function<void(quint16)>& store) {
    const QString text = trimmedText(draft(field));
    if (text.isEmpty()) {
        if (stored == defaultPort) {
            if (refillWhenDefault) assignDraft(field, draftText(defaultPort));
            return;
        }
        store(defaultPort);
        assignDraft(field, draftText(defaultPort));
        restartTimecodeListener();
        return;
    }
    if (error(field)) return;
    const std::optional<uint16_t> port = parseUInt16(text);
    if (!port || !isValidPort(*port) || *port == stored) return;
    store(*port);
    restartTimecodeListener();
}

void SourceSettingsController::commitMIDIPort() {
    OSCSettings* settings = oscSettings_;
    if (!settings) return;
    commitTimecodeReceiverPort(SourceDraft::midiTimecodePortText, settings->midiTimecodePort(), kMIDIDefaultPort, false,
                               [settings](quint16 port) { settings->setMidiTimecodePort(port); });
}

void SourceSettingsController::commitArtNetPort() {
    OSCSettings* settings = oscSettings_;
    if (!settings) return;
    commitTimecodeReceiverPort(SourceDraft::artNetTimecodePortText, settings->artNetTimecodePort(), kArtNetDefaultPort,
                               true, [settings](quint16 port) { settings->setArtNetTimecodePort(port); });
}

void SourceSettingsController::applyEosConnectionSettings() {
    OSCSettings* settings = oscSettings_;
    if (!settings || hostIPError() || portError()) return;
    const QString newHost = trimmedText(hostIP());
    const uint16_t newPort = portText().isEmpty() ? kEosDefaultPort : parseUInt16(portText()).value_or(kEosDefaultPort);
    const QString currentHost = trimmedText(settings->eosHost());
    const uint16_t currentPort = settings->eosPort().value_or(kEosDefaultPort);
    if (newHost == currentHost && newPort == currentPort) {
        cancelPrimaryConnectionWait();
        return;
    }
    if (newPort == kEosDefaultPort) {
        cancelPrimaryConnectionWait();
    } else {
        beginPrimaryConnectionWait();
    }
    if (oscManager_) {
        oscManager_->updateConnection(newHost, newPort);
    } else {
        settings->setEosHost(newHost);
        settings->setEosPort(newPort == kEosDefaultPort ? std::nullopt : std::optional<quint16>(newPort));
    }
}

void SourceSettingsController::applyEosConnectionSettingsIfValid() {
    if (hostIPError() || portError()) return;
    applyEosConnectionSettings();
}

void SourceSettingsController::commitCueListSelection() {
    OSCSettings* settings = oscSettings_;
    if (!settings) return;
    const QSet<int> normalized = normalizedEosCueListSelection(selectedCueListSelection_);
    setSelectedCueListSelection(normalized);
    const int remembered = settings->eosCueList();
    settings->setEosCueListSelection(normalized);
    if (normalized.contains(0) || normalized.size() > 1) return;
    const int followed = normalized.isEmpty() ? 1 : *normalized.begin();
    if (followed == remembered || followed == 0) return;
    OSCStatus* status = cameraViewModel_ ? cameraViewModel_->oscStatus() : nullptr;
    if (status) status->applyCueState(QString::number(followed));
}

// --- Syncs

void SourceSettingsController::syncTimecodePortDraft() {
    if (!oscSettings_) return;
    assignDraft(SourceDraft::timecodePortText, draftText(oscSettings_->eosNetTimeCodePort()));
    restartTimecodeListener();
}

void SourceSettingsController::syncTimecodeMulticastAddrDraft() {
    if (!oscSettings_) return;
    assignDraft(SourceDraft::timecodeMulticastAddr, oscSettings_->eosNetTimeCodeMulticastAddr().value_or(QString()));
    restartTimecodeListener();
}

void SourceSettingsController::syncTimecodeRxIDDraft() {
    if (!oscSettings_) return;
    assignDraft(SourceDraft::timecodeRxIDText, draftText(oscSettings_->timecodeRxID()));
    restartTimecodeListener();
}

void SourceSettingsController::syncMIDIHostDraft() {
    if (!oscSettings_) return;
    assignDraft(SourceDraft::midiTimecodeHost, oscSettings_->midiTimecodeHost());
    restartTimecodeListener();
}

void SourceSettingsController::syncMIDIPortDraft() {
    if (!oscSettings_) return;
    assignDraft(SourceDraft::midiTimecodePortText, draftText(oscSettings_->midiTimecodePort()));
    restartTimecodeListener();
}

void SourceSettingsController::syncArtNetPortDraft() {
    if (!oscSettings_) return;
    assignDraft(SourceDraft::artNetTimecodePortText, draftText(oscSettings_->artNetTimecodePort()));
    restartTimecodeListener();
}

// --- Timecode receivers

void SourceSettingsController::restartTimecodeListener() {
    OSCSettings* settings = oscSettings_;
    if (!settings) return;
    const TimecodeInputSource source = settings->timecodeInputSource();
    if (timecodeUDPManager_) timecodeUDPManager_->stop();
    if (source != TimecodeInputSource::etcResponseGW && etcResponseGWTimecodeManager_) {
        etcResponseGWTimecodeManager_->stop();
    }
    if (source != TimecodeInputSource::coreMIDI && coreMIDITimecodeManager_) coreMIDITimecodeManager_->stop();
    if (source != TimecodeInputSource::artNet && artNetTimecodeManager_) artNetTimecodeManager_->stop();
    switch (source) {
        case TimecodeInputSource::etcResponseGW:
            if (etcResponseGWTimecodeManager_) {
                etcResponseGWTimecodeManager_->updateConfiguration(settings->timecodeRxID(),
                                                                   settings->etcResponseGatewayType());
            }
            break;
        case TimecodeInputSource::coreMIDI:
            if (coreMIDITimecodeManager_) {
                coreMIDITimecodeManager_->start(settings->midiTimecodeHost(), settings->midiTimecodePort());
            }
            break;
        case TimecodeInputSource::artNet: {
            if (!artNetTimecodeManager_) break;
            const uint16_t port = settings->artNetTimecodePort();
            if (!isValidPort(port)) {
                artNetTimecodeManager_->stop();
            } else if (!(artNetTimecodeManager_->listeningPort() == port && artNetTimecodeManager_->isListening())) {
                artNetTimecodeManager_->stop();
                artNetTimecodeManager_->startListening(port);
            }
            break;
        }
        case TimecodeInputSource::off:
        case TimecodeInputSource::udp:
            break;
    }
}

void SourceSettingsController::resetNetTimecodeDisplay() {
    if (!cameraViewModel_) return;
    if (OSCStatus* status = cameraViewModel_->oscStatus()) {
        status->setEosNetTimeCode(std::nullopt);
        status->setEosNetTimeCodeLastReceived(std::nullopt);
    }
    cameraViewModel_->clearEosNetTimeCode();
}

// --- Timed tasks and the status line

void SourceSettingsController::scheduleNetworkSettingsApply() {
    networkSettingsDebounceTask_ = scheduler_->schedule(this, kNetworkDebounce, [this] { runNetworkSettingsApply(); });
}

void SourceSettingsController::runNetworkSettingsApply() {
    applyEosConnectionSettingsIfValid();
    commitTimecodePort();
    commitTimecodeMulticastAddress();
    commitMIDIHost();
    commitMIDIPort();
    commitArtNetPort();
}

void SourceSettingsController::scheduleStatusUpdate() {
    statusUpdateTask_ = scheduler_->schedule(this, kStatusRefreshDelay, [this] { refreshDisplayedStatusNow(); });
}

void SourceSettingsController::refreshDisplayedStatusNow() {
    const SettingsSourceStatus status = eosLiveStatus();
    setDisplayedStatus(status.message, status.tone);
}

void SourceSettingsController::setDisplayedStatus(const QString& message, SettingsSourceStatusTone tone) {
    if (displayedStatusMessage_ == message && displayedStatusTone_ == tone) return;
    displayedStatusMessage_ = message;
    displayedStatusTone_ = tone;
    emit displayedStatusChanged(message, tone);
    emit statusInputsChanged();
}

void SourceSettingsController::resetDisplayedStatus() {
    statusUpdateTask_.cancel();
    setDisplayedStatus(blankStatusMessage(), SettingsSourceStatusTone::neutral);
}

void SourceSettingsController::resetDisplayedStatusUnlessInitializing() {
    if (!isInitializingConnectionFields_) resetDisplayedStatus();
}

void SourceSettingsController::setAwaitingPrimaryOSCConnection(bool awaiting) {
    if (isAwaitingPrimaryOSCConnection_ == awaiting) return;
    isAwaitingPrimaryOSCConnection_ = awaiting;
    emit awaitingPrimaryOSCConnectionChanged(awaiting);
    emit statusInputsChanged();
}

void SourceSettingsController::beginPrimaryConnectionWait() {
    primaryConnectionWaitTask_.cancel();
    setAwaitingPrimaryOSCConnection(true);
    resetDisplayedStatus();
    primaryConnectionWaitTask_ =
        scheduler_->schedule(this, kPrimaryConnectionWait, [this] { finishPrimaryConnectionWait(); });
}

void SourceSettingsController::finishPrimaryConnectionWait() {
    setAwaitingPrimaryOSCConnection(false);
    refreshDisplayedStatusNow();
}

void SourceSettingsController::cancelPrimaryConnectionWait() {
    primaryConnectionWaitTask_ = ScheduledTask();
    setAwaitingPrimaryOSCConnection(false);
}

void SourceSettingsController::cancelNetworkDebounceThen(const std::function<void()>& action) {
    networkSettingsDebounceTask_.cancel();
    if (action) action();
}

// --- Change handlers

void SourceSettingsController::handleLightingSourceChange() {
    statusUpdateTask_.cancel();
    refreshDisplayedStatusNow();
}

void SourceSettingsController::handleRTSPEnabledChange(bool /*oldValue*/, bool newValue) {
    if (!newValue) setAutoConfigureEosRTSPConfirmationPresented(false);
}

void SourceSettingsController::handleStorageProviderChange() {
    if (storageUploadCoordinator_ && !storageUploadCoordinator_->isSelectedProviderAvailable() && oscSettings_) {
        oscSettings_->setEnableUploads(false);
    }
}

void SourceSettingsController::handleStorageAvailabilityChange(bool /*oldValue*/, bool newValue) {
    if (!newValue && oscSettings_) oscSettings_->setEnableUploads(false);
}

void SourceSettingsController::handleSNTPToggle(bool enabled) {
    NTPTimeManager* ntp = ntpTimeManager_;
    if (!oscSettings_ || oscSettings_->lxConsoleType() != LXConsoleType::eos) {
        if (ntp) ntp->stopSync();
        return;
    }
    if (enabled) {
        print(QStringLiteral("Settings: SNTP enabled, starting NTP sync"));
        if (ntp) ntp->setupClient();
    } else {
        print(QStringLiteral("Settings: SNTP disabled, stopping NTP sync"));
        // The console offset is no longer kept up to date: the clock goes
        // back to local time (isUsingNTPTime false) with the sync stopped.
        if (ntp) ntp->stopSync();
    }
}

void SourceSettingsController::print(const QString& line) const {
    if (options_.printLine) {
        options_.printLine(line);
    } else {
        printLineToStandardOutput(line);
    }
}

// --- "Automatically add streams to Eos"

bool SourceSettingsController::autoConfigureEosRTSP() const {
    return oscSettings_ && oscSettings_->autoConfigureEosRTSP();
}

void SourceSettingsController::setAutoConfigureEosRTSP(bool enabled) {
    if (!oscSettings_ || enabled == oscSettings_->autoConfigureEosRTSP()) return;
    if (enabled) {
        setAutoConfigureEosRTSPConfirmationPresented(true);
    } else {
        oscSettings_->setAutoConfigureEosRTSP(false);
    }
}

// --- EOS Console page

void SourceSettingsController::eosPageAppeared() {
    isEosPageShown_ = true;
    if (!oscSettings_ || oscSettings_->lxConsoleType() == LXConsoleType::qlab) return;
    if (oscManager_) oscManager_->requestCueListCount();
    if (oscThirdPartyManager_) oscThirdPartyManager_->requestCueListCount();
}

void SourceSettingsController::eosPageDisappeared() { isEosPageShown_ = false; }

void SourceSettingsController::clearEosHost() {
    deferredHandlers_.emplace();
    assignDraft(SourceDraft::hostIP, QString());
    validateHostIP(QString());
    resetDisplayedStatus();
    scheduleNetworkSettingsApply();
    runDeferredHandlers();
}

void SourceSettingsController::clearEosPort() {
    deferredHandlers_.emplace();
    assignDraft(SourceDraft::portText, QString());
    validatePort(QString());
    resetDisplayedStatus();
    scheduleNetworkSettingsApply();
    runDeferredHandlers();
}

void SourceSettingsController::selectDiscoveredEosHost(const eos::EosDiscoveredHost& host) {
    OSCSettings* settings = oscSettings_;
    if (!settings) return;
    // The changed drafts' handlers run after the pick, as for any edit.
    deferredHandlers_.emplace();
    const auto [targetHost, targetPort] = eos::connectionTarget(host, portText());
    settings->setLxConsoleType(LXConsoleType::eos);
    settings->setEosVersion(host.eosVersion);
    assignDraft(SourceDraft::hostIP, targetHost);
    validateHostIP(targetHost);
    if (targetPort != portText()) {
        assignDraft(SourceDraft::portText, targetPort);
        validatePort(targetPort);
    }
    if (settings->isEosVersionAtLeast3_3_9()) settings->setEosPort(std::nullopt);
    resetDisplayedStatus();
    scheduleStatusUpdate();
    scheduleNetworkSettingsApply();
    runDeferredHandlers();
}

void SourceSettingsController::useEosForLightingCues() {
    if (oscSettings_) oscSettings_->setLxConsoleType(LXConsoleType::eos);
}

uint16_t SourceSettingsController::committedEosPort() const {
    return oscSettings_ ? oscSettings_->eosPort().value_or(kEosDefaultPort) : kEosDefaultPort;
}

bool SourceSettingsController::isShowingCannotConnectOSCStatus() const {
    return isCannotConnectOSCMessage(displayedStatusMessage_, committedEosPort());
}

void SourceSettingsController::confirmAutoSetEosPort() {
    setAutoSetEosPortConfirmationPresented(false);
    if (oscThirdPartyManager_) {
        oscThirdPartyManager_->sendAutoConfigureCommands(eos::makeOSCTCPServerCommands(committedEosPort()));
    }
}

QString SourceSettingsController::eosPortChangeConfirmationMessage() const {
    return QStringLiteral(
               "This will change the configured port on Eos to %1. If you're just using Tolvek this is "
               "fine, but it may interrupt other OSC connections if they rely on another port")
        .arg(committedEosPort());
}

QString SourceSettingsController::eosPortPlaceholder() const {
    return oscSettings_ && oscSettings_->isEosVersionAtLeast3_3_9() ? QStringLiteral("3038") : QStringLiteral("3037");
}

// --- Timecode page

void SourceSettingsController::timecodePageAppeared() { isTimecodePageShown_ = true; }

void SourceSettingsController::timecodePageDisappeared() {
    isTimecodePageShown_ = false;
    leaveTimecodePage();
}

void SourceSettingsController::selectTimecodeSource(TimecodeInputSource source) {
    OSCSettings* settings = oscSettings_;
    if (!settings || settings->timecodeInputSource() == source) return;
    settings->setTimecodeInputSource(source);
    resetNetTimecodeDisplay();
    restartTimecodeListener();
}

void SourceSettingsController::selectEtcResponseGatewayType(ETCResponseGatewayType type) {
    if (oscSettings_) oscSettings_->setEtcResponseGatewayType(type);
}

void SourceSettingsController::leaveTimecodePage() {
    networkSettingsDebounceTask_.cancel();
    restartTimecodeListener();
    commitTimecodePort();
    commitTimecodeMulticastAddress();
    commitMIDIHost();
    commitMIDIPort();
    commitArtNetPort();
}

void SourceSettingsController::resetTimecodeRxIDDraft() {
    assignDraft(SourceDraft::timecodeRxIDText, QStringLiteral("1"));
    validateTimecodeRxID(timecodeRxIDText());
    commitTimecodeRxID();
}

void SourceSettingsController::clearMIDIHostDraft() {
    networkSettingsDebounceTask_.cancel();
    assignDraft(SourceDraft::midiTimecodeHost, QString());
    validateMIDIHost(midiTimecodeHost());
    commitMIDIHost();
}

void SourceSettingsController::resetMIDIPortDraft() {
    assignDraft(SourceDraft::midiTimecodePortText, draftText(kMIDIDefaultPort));
    validateMIDIPort(midiTimecodePortText());
    commitMIDIPort();
}

void SourceSettingsController::resetArtNetPortDraft() {
    assignDraft(SourceDraft::artNetTimecodePortText, draftText(kArtNetDefaultPort));
    validateArtNetPort(artNetTimecodePortText());
    commitArtNetPort();
}

void SourceSettingsController::midiHostReturnPressed() {
    cancelNetworkDebounceThen([this] { commitMIDIHost(); });
}

void SourceSettingsController::timecodeMulticastAddrReturnPressed() {
    cancelNetworkDebounceThen([this] { commitTimecodeMulticastAddress(); });
}

bool SourceSettingsController::isUSBMIDIActive() const {
    return oscSettings_ && oscSettings_->timecodeInputSource() == TimecodeInputSource::coreMIDI &&
           coreMIDITimecodeManager_ && coreMIDITimecodeManager_->hasUSBMIDIInterface();
}

// --- Status

EosStatusState SourceSettingsController::eosStatusState() const {
    EosStatusState state;
    if (oscSettings_) {
        state.lightingSource = oscSettings_->lxConsoleType();
        state.eosPort = oscSettings_->eosPort();
        state.isEosVersionAtLeast3_3_9 = oscSettings_->isEosVersionAtLeast3_3_9();
    }
    state.isAwaitingPrimaryOSCConnection = isAwaitingPrimaryOSCConnection_;
    state.hostIP = hostIP();
    state.portText = portText();
    state.hasHostIPError = hostIPError().has_value();
    state.hasPortError = portError().has_value();
    state.isPrimaryConnected = oscManager_ && oscManager_->isConnected();
    state.isSecondConnected = oscThirdPartyManager_ && oscThirdPartyManager_->isConnected();
    return state;
}

SettingsSourceStatus SourceSettingsController::eosSourceStatus() const {
    return eosRowStatus(eosLiveStatus(), displayedStatusMessage_, displayedStatusTone_);
}

TimecodeStatusState SourceSettingsController::timecodeStatusState() const {
    TimecodeStatusState state;
    if (oscSettings_) {
        state.source = oscSettings_->timecodeInputSource();
        state.midiTimecodeHost = oscSettings_->midiTimecodeHost();
        state.midiTimecodePort = oscSettings_->midiTimecodePort();
    }
    if (coreMIDITimecodeManager_) {
        state.midiIsListening = coreMIDITimecodeManager_->isListening();
        state.midiHasUSBInterface = coreMIDITimecodeManager_->hasUSBMIDIInterface();
        state.midiSourceEndpoint = coreMIDITimecodeManager_->sourceEndpoint();
        state.midiLocalUnavailable = !coreMIDITimecodeManager_->isLocalMIDIAvailable();
    }
    if (artNetTimecodeManager_) {
        state.artNetIsListening = artNetTimecodeManager_->isListening();
        state.artNetListeningPort = artNetTimecodeManager_->listeningPort();
    }
    if (etcResponseGWTimecodeManager_) {
        state.etcResponseIsListening = etcResponseGWTimecodeManager_->isListening();
        state.etcResponseStatusText = etcResponseGWTimecodeManager_->statusText();
    }
    return state;
}

QString SourceSettingsController::liveTimecode() const {
    return liveTimecodeText(cameraViewModel_ ? cameraViewModel_->eosNetTimeCode() : QString());
}

SettingsSourceStatus SourceSettingsController::qlabSourceStatus() const {
    if (!qlabManager_) return qlabStatus(false, std::nullopt, QString(), false);
    return qlabStatus(qlabManager_->isConnected(), qlabManager_->workspaceName(), qlabManager_->statusText(),
                      qlabManager_->isAccessDenied());
}

SettingsSourceStatus SourceSettingsController::sourceStatus(SettingsSourceKind kind) const {
    switch (kind) {
        case SettingsSourceKind::eos:
            return eosSourceStatus();
        case SettingsSourceKind::timecode:
            return timecodeSourceStatus();
        case SettingsSourceKind::qlab:
            return qlabSourceStatus();
    }
    return {};
}

bool SourceSettingsController::isEosLinkConnected() const {
    return views::isEosLinkConnected(oscManager_ && oscManager_->isConnected(),
                                     oscThirdPartyManager_ && oscThirdPartyManager_->isConnected());
}

}  // namespace tolvek::views
