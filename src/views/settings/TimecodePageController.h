#pragma once
// TimecodePageController: the widget-free side of the settings window's
// Timecode page. It commits the timecode drafts (network timecode port and
// multicast group, receiver ID, MIDI host and port, Art-Net port) by the
// rows of the field table, reloads a draft when its setting changes
// elsewhere, and keeps the receivers in step with the selected source: each
// commit that stores a value, and each change of the source, restarts them.
// Leaving the page commits what was typed.
//
// The drafts themselves live in SourceDrafts; the owner runs their change
// handlers and the network debounce, which calls commitTypedFields().
//
// Thread: main thread only. Every engine is held weakly and may be absent,
// in which case the step that needs it is skipped.

#include "model/SourceSettingTypes.h"
#include "model/TimecodeInputSource.h"
#include "remote/EngineContext.h"
#include "views/settings/SourceDrafts.h"
#include "views/settings/SourceStatusRules.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace tolvek::views {

class TimecodePageController : public QObject {
    Q_OBJECT

public:
    TimecodePageController(SourceDrafts& drafts, const remote::EngineContext& engines, QObject* parent = nullptr);
    ~TimecodePageController() override;

    // --- The page
    // The page came on screen / went away (leaving runs leaveTimecodePage()).
    void timecodePageAppeared() { isTimecodePageShown_ = true; }
    void timecodePageDisappeared();
    bool isTimecodePageShown() const { return isTimecodePageShown_; }
    void selectTimecodeSource(TimecodeInputSource source);
    // The "SMPTE" and "MIDI" tiles: write and store, also when unchanged.
    void selectEtcResponseGatewayType(ETCResponseGatewayType type);
    // Cancels the debounce, restarts the receivers, commits what was typed.
    void leaveTimecodePage();
    // The clear buttons: the receiver ID back to 1, the MIDI host emptied,
    // the ports back to their defaults; each committed at once.
    void resetTimecodeRxIDDraft();
    void clearMIDIHostDraft();
    void resetMIDIPortDraft();
    void resetArtNetPortDraft();
    // Return in the MIDI host / multicast address field: commits at once.
    void midiHostReturnPressed();
    void timecodeMulticastAddrReturnPressed();
    // USB MIDI is the selected source's input (the network fields are off).
    bool isUSBMIDIActive() const;

    // --- Commits
    // The field's commit (its row of the field table); the receivers
    // restart when it stored a value. Fields of other pages: nothing.
    void commit(SourceDraft field);
    // Every timecode field, in table order (Done and closing).
    void commitAll();
    // The fields committed after typing (the debounce, leaving the page).
    void commitTypedFields();
    // Reloads the field's draft from its setting, then restarts the
    // receivers (run when the setting changes elsewhere).
    void syncDraft(SourceDraft field);

    // Stops the receivers the selected source does not use and starts (or
    // reconfigures) the selected one; never starts the UDP text receiver.
    void restartTimecodeListener();
    // Clears the network timecode of the live status and the view model.
    void resetNetTimecodeDisplay();

    // --- Status
    TimecodeStatusState timecodeStatusState() const;
    SettingsSourceStatus timecodeSourceStatus() const { return timecodeStatus(timecodeStatusState()); }
    SettingsSourceStatusTone timecodePageTone() const { return timecodePageStatusTone(timecodeStatusState()); }
    QString liveTimecode() const;

signals:
    // The receivers' state or the live timecode changed.
    void statusInputsChanged();

private:
    void connectChangeHandlers();
    // Puts the draft to `text`, checks it and commits it.
    void resetDraft(SourceDraft field, const QString& text);

    SourceDrafts& drafts_;
    QPointer<OSCSettings> oscSettings_;
    QPointer<TimecodeUDPManager> timecodeUDPManager_;
    QPointer<ETCResponseGWTimecodeManager> etcResponseGWTimecodeManager_;
    QPointer<CoreMIDITimecodeManager> coreMIDITimecodeManager_;
    QPointer<ArtNetTimecodeManager> artNetTimecodeManager_;
    QPointer<viewmodel::ViewModelParts> cameraViewModel_;
    bool isTimecodePageShown_ = false;
};

}  // namespace tolvek::views
