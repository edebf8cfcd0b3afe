/*
 * Connects the timecode settings, their text drafts and the receivers. Drafts reach the settings
 * through commit(), and changed settings return to the drafts through syncDraft(); both can end in
 * restartTimecodeListener(), which stops the receivers not chosen and sets up the chosen one from
 * the stored settings. Changes in the receivers are forwarded as a single signal, after which a
 * listener can read a new snapshot and the live timecode. The settings, view model and receivers
 * may each be null, and their uses check for that.
 */
#include "views/settings/TimecodePageController.h"

#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "platform/ObservableValue.h"
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/ETCResponseGWTimecodeManager.h"
#include "timecode/TimecodeUDPManager.h"
#include "viewmodel/TimecodeFeed.h"
#include "viewmodel/ViewModelParts.h"
#include "views/settings/SourceFieldTable.h"

namespace tolvek::views {

TimecodePageController::TimecodePageController(SourceDrafts& drafts, const remote::EngineContext& engines,
                                               QObject* parent)
    : QObject(parent),
      drafts_(drafts),
      oscSettings_(engines.oscSettings),
      timecodeUDPManager_(engines.timecodeUDPManager),
      etcResponseGWTimecodeManager_(engines.etcResponseGWTimecodeManager),
      coreMIDITimecodeManager_(engines.coreMIDITimecodeManager),
      artNetTimecodeManager_(engines.artNetTimecodeManager),
      cameraViewModel_(engines.cameraViewModel) {
    // Construction makes the connections and does not itself call restartTimecodeListener().
    connectChangeHandlers();
}

TimecodePageController::~TimecodePageController() = default;

void TimecodePageController::connectChangeHandlers() {
    // Receiver signals with different arguments all end in this one argumentless signal, so
    // listeners must read the state again.
    const auto inputsChanged = [this] { emit statusInputsChanged(); };
    if (OSCSettings* settings = oscSettings_) {
        // Watching the setting itself also covers a source changed elsewhere than in
        // selectTimecodeSource(). The old timecode is cleared before the newly chosen receiver is
        // set up.
        watchValue(
            settings, &OSCSettings::timecodeInputSourceChanged, this,
            [settings] { return settings->timecodeInputSource(); },
            [this](TimecodeInputSource) {
                resetNetTimecodeDisplay();
                restartTimecodeListener();
            });
        // Builds one slot per field. The field is captured by value because the slot outlives this
        // function.
        const auto sync = [this](SourceDraft field) { return [this, field] { syncDraft(field); }; };
        connect(settings, &OSCSettings::eosNetTimeCodePortChanged, this, sync(SourceDraft::timecodePortText));
        connect(settings, &OSCSettings::eosNetTimeCodeMulticastAddrChanged, this,
                sync(SourceDraft::timecodeMulticastAddr));
        connect(settings, &OSCSettings::timecodeRxIDChanged, this, sync(SourceDraft::timecodeRxIDText));
        connect(settings, &OSCSettings::midiTimecodeHostChanged, this, sync(SourceDraft::midiTimecodeHost));
        connect(settings, &OSCSettings::midiTimecodePortChanged, this, sync(SourceDraft::midiTimecodePortText));
        connect(settings, &OSCSettings::artNetTimecodePortChanged, this, sync(SourceDraft::artNetTimecodePortText));
    }
    if (cameraViewModel_)
        connect(&cameraViewModel_->timecodeFeed(), &viewmodel::TimecodeFeed::eosNetTimeCodeChanged, this,
                inputsChanged);
    // These four signals match the four MIDI values read in timecodeStatusState(). A value added
    // there needs its signal here, or the display can go stale.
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
}

// --- The page

void TimecodePageController::timecodePageDisappeared() {
    // The flag falls first, so whatever the commits below trigger already sees the page as left.
    isTimecodePageShown_ = false;
    leaveTimecodePage();
}

void TimecodePageController::selectTimecodeSource(TimecodeInputSource source) {
    OSCSettings* settings = oscSettings_;
    // Choosing the current source again must not clear the timecode or disturb a running receiver.
    if (!settings || settings->timecodeInputSource() == source) return;
    // The setting comes first because the restart reads the source from the settings and not from
    // the argument.
    settings->setTimecodeInputSource(source);
    resetNetTimecodeDisplay();
    restartTimecodeListener();
}

void TimecodePageController::selectEtcResponseGatewayType(ETCResponseGatewayType type) {
    if (oscSettings_) oscSettings_->setEtcResponseGatewayType(type);
}

void TimecodePageController::leaveTimecodePage() {
    // The pending apply is cancelled because the typed fields are committed here at once; left
    // waiting, it could still fire after the page is gone. Each commit that reports a change
    // restarts the receiver again with the new values.
    drafts_.cancelNetworkSettingsApply();
    restartTimecodeListener();
    commitTypedFields();
}

void TimecodePageController::resetDraft(SourceDraft field, const QString& text) {
    // The order counts: validate() and commit() both work on the stored draft, so the new text
    // must be in place, and validating renews the error that belonged to the old text.
    drafts_.assign(field, text);
    drafts_.validate(field);
    commit(field);
}

void TimecodePageController::resetTimecodeRxIDDraft() {
    resetDraft(SourceDraft::timecodeRxIDText, QStringLiteral("1"));
}

void TimecodePageController::clearMIDIHostDraft() {
    // Without this, an apply still waiting from earlier typing could follow the commit below.
    drafts_.cancelNetworkSettingsApply();
    resetDraft(SourceDraft::midiTimecodeHost, QString());
}

void TimecodePageController::resetMIDIPortDraft() {
    resetDraft(SourceDraft::midiTimecodePortText, draftText(kMIDIDefaultPort));
}

void TimecodePageController::resetArtNetPortDraft() {
    resetDraft(SourceDraft::artNetTimecodePortText, draftText(kArtNetDefaultPort));
}

void TimecodePageController::midiHostReturnPressed() {
    // Return commits at once and takes the place of the delayed apply.
    drafts_.cancelNetworkSettingsApply();
    commit(SourceDraft::midiTimecodeHost);
}

void TimecodePageController::timecodeMulticastAddrReturnPressed() {
    drafts_.cancelNetworkSettingsApply();
    commit(SourceDraft::timecodeMulticastAddr);
}

bool TimecodePageController::isUSBMIDIActive() const {
    // A USB interface alone is not enough. With Art-Net chosen and an interface plugged in, the
    // result is false and the network MIDI fields stay enabled.
    return oscSettings_ && oscSettings_->timecodeInputSource() == TimecodeInputSource::coreMIDI &&
           coreMIDITimecodeManager_ && coreMIDITimecodeManager_->hasUSBMIDIInterface();
}

// --- Commits

void TimecodePageController::commit(SourceDraft field) {
    const SourceField& row = sourceField(field);
    OSCSettings* settings = oscSettings_;
    // Nothing happens without settings, for a field of another page, or for a row that has no
    // commit function. Callers can therefore pass any field.
    if (!settings || row.page != SourcePage::timecode || !row.commit) return;
    // The row's function returns true when the receiver has to be set up again; otherwise it keeps
    // running untouched.
    if (row.commit(*settings, drafts_)) restartTimecodeListener();
}

void TimecodePageController::commitAll() {
    // Rows are committed one by one in table order, so several changed fields can cause several
    // restarts.
    for (const SourceField& row : sourceFields())
        if (row.page == SourcePage::timecode) commit(row.draft);
}

void TimecodePageController::commitTypedFields() {
    // Takes just the rows marked for a commit after typing; the rest wait for their own commit or
    // commitAll().
    for (const SourceField& row : sourceFields())
        if (row.page == SourcePage::timecode && row.committedAfterTyping) commit(row.draft);
}

void TimecodePageController::syncDraft(SourceDraft field) {
    if (!oscSettings_) return;
    // The setting's value replaces the draft's text. The restart follows even when the field
    // belongs to a source that is not chosen.
    drafts_.assign(field, sourceField(field).load(*oscSettings_));
    restartTimecodeListener();
}

// --- Receivers

void TimecodePageController::restartTimecodeListener() {
    OSCSettings* settings = oscSettings_;
    if (!settings) return;
    const TimecodeInputSource source = settings->timecodeInputSource();
    // This receiver is stopped whatever the source, udp included, and nothing below starts it.
    if (timecodeUDPManager_) timecodeUDPManager_->stop();
    // The chosen receiver is spared by these checks and handled in the switch, so unneeded
    // restarts can be avoided there. The others stop before it is set up.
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
        // For both of these the stops above have reached all four receivers, and none is started.
        case TimecodeInputSource::off:
        case TimecodeInputSource::udp:
            break;
    }
}

void TimecodePageController::resetNetTimecodeDisplay() {
    // The feed is cleared even when there is no status object. liveTimecode() reads the feed, so
    // clearing the status alone would leave the old timecode on display.
    if (!cameraViewModel_) return;
    if (OSCStatus* status = cameraViewModel_->oscStatus()) {
        status->setEosNetTimeCode(std::nullopt);
        status->setEosNetTimeCodeLastReceived(std::nullopt);
    }
    cameraViewModel_->timecodeFeed().clearEosNetTimeCode();
}

// --- Status

TimecodeStatusState TimecodePageController::timecodeStatusState() const {
    // Parts whose object is null keep the defaults of the state.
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
        // Stored inverted: the manager reports availability, the state holds its absence.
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

QString TimecodePageController::liveTimecode() const {
    // Without a view model an empty string goes through the same formatting as a received
    // timecode.
    return liveTimecodeText(cameraViewModel_ ? cameraViewModel_->timecodeFeed().eosNetTimeCode() : QString());
}

}  // namespace tolvek::views
