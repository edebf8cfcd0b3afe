#pragma once
// SourceSettingsController: the widget-free machinery behind the settings
// window's source pages (EOS Console, Timecode, QLab) and its Sources list.
//
// It holds what the user types for each source setting as a text draft with
// an error message beside it, checks each draft as it changes, and writes a
// draft into OSCSettings only through a commit that accepts valid, changed
// values and then restarts what the value drives (the OSC UDP control
// listener, the timecode receivers, the primary Eos link). It owns the three
// timed tasks of the window (the 1.2 s network debounce, the 1.0 s wait for
// the primary link, the 0.5 s status refresh), the EOS status line, the
// form-level change handlers and the source status rows.
//
// One controller lives for one showing of the settings window: the window
// creates it, calls initializeConnectionFields() when it comes on screen and
// commitOnDisappear() when it leaves the screen. Done calls
// commitAndDismiss(), which commits and then emits dismissRequested(); the
// window closes itself on that signal and then calls commitOnDisappear().
//
// Binding. Widgets read the drafts through draft()/error() (or the named
// getters) and write user edits through setDraft() (or the named setters).
// A setter stores the text and, when it changed, runs the change handlers
// attached to that draft by its page and by the form. Changes the controller
// makes itself (loads, syncs, console picks, commits that refill a draft)
// run the form's handlers and the page's only while that page is shown
// (eosPageAppeared()/timecodePageAppeared() ... Disappeared()). The
// controller emits draftChanged()/errorChanged() for every change, from user
// edits and from its own alike; a widget updates its text under a
// QSignalBlocker only when it differs.
//
// Switches bound straight to OSCSettings need no call here: the controller
// observes them (a change of eosSNTP runs handleSNTPToggle(), a change of the
// timecode source restarts the receivers).
//
// The QLab drafts are held and loaded here; their checks, their 0.5 s commit
// and the passcode store belong to the QLab page, which writes the drafts and
// errors through the same setters (no handlers run for them here).
//
// Thread: main thread only. Timed work goes through the Scheduler given in
// the engines (the manual scheduler in tests); every engine is held weakly
// and may be absent, in which case the step that needs it is skipped.

#include "model/SourceSettingTypes.h"
#include "model/TimecodeInputSource.h"
#include "model/QLabCueMarker.h"
#include "platform/Scheduler.h"
#include "views/settings/SourceFieldValidation.h"
#include "views/settings/SourceStatusRules.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tolvek {
class ArtNetTimecodeManager;
class CoreMIDITimecodeManager;
class ETCResponseGWTimecodeManager;
class NTPTimeManager;
class OSCSettings;
class ShowSettings;
class StorageUploadCoordinator;
class TimecodeUDPManager;
}  // namespace tolvek
namespace tolvek::eos {
class OSCManager;
class OSCThirdPartyManager;
struct EosDiscoveredHost;
}  // namespace tolvek::eos
namespace tolvek::qlab {
class QLabManager;
}
namespace tolvek::remote {
class OSCUdpManager;
}
namespace tolvek::viewmodel {
class CameraViewModel;
}

namespace tolvek::views {

// The text drafts, each with an optional error message beside it.
enum class SourceDraft : int {
    hostIP,
    portText,
    udpPortText,
    timecodePortText,
    timecodeMulticastAddr,
    timecodeRxIDText,
    midiTimecodeHost,
    midiTimecodePortText,
    artNetTimecodePortText,
    qlabHostIP,
    qlabPortText,
    qlabPasscodeText,
};
inline constexpr int kSourceDraftCount = 12;

// The long-lived objects of the application that the source settings
// drive and read. oscSettings and scheduler are required; the others may
// be null (tests, or an engine this build lacks).
struct SourceSettingsEngines {
    OSCSettings* oscSettings = nullptr;
    ShowSettings* showSettings = nullptr;
    eos::OSCManager* oscManager = nullptr;
    eos::OSCThirdPartyManager* oscThirdPartyManager = nullptr;
    remote::OSCUdpManager* oscUdpManager = nullptr;
    TimecodeUDPManager* timecodeUDPManager = nullptr;
    ETCResponseGWTimecodeManager* etcResponseGWTimecodeManager = nullptr;
    CoreMIDITimecodeManager* coreMIDITimecodeManager = nullptr;
    ArtNetTimecodeManager* artNetTimecodeManager = nullptr;
    NTPTimeManager* ntpTimeManager = nullptr;
    qlab::QLabManager* qlabManager = nullptr;
    viewmodel::CameraViewModel* cameraViewModel = nullptr;
    StorageUploadCoordinator* storageUploadCoordinator = nullptr;
    Scheduler* scheduler = nullptr;  // Scheduler::system() when null
};

struct SourceSettingsOptions {
    // The window was opened straight to the uploads page.
    bool openUploadsOnAppear = false;
    // Whether the uploads page shows now (the shell's navigation).
    std::function<bool()> isUploadsDestinationPresented;
    // Ends text editing in the window (clears the focus) so a field
    // being edited hands over its text; run first by commitAndDismiss().
    std::function<void()> endEditing;
    // Lines for standard output; printLineToStandardOutput when empty.
    std::function<void(const QString&)> printLine;
};

class SourceSettingsController : public QObject {
    Q_OBJECT

public:
    using Engines = SourceSettingsEngines;
    using Options = SourceSettingsOptions;

    static constexpr std::chrono::milliseconds kNetworkDebounce{1200};
    static constexpr std::chrono::milliseconds kPrimaryConnectionWait{1000};
    static constexpr std::chrono::milliseconds kStatusRefreshDelay{500};
    static constexpr uint16_t kEosDefaultPort = 3037;
    static constexpr uint16_t kOSCUdpDefaultPort = 3087;
    static constexpr uint16_t kMIDIDefaultPort = 5004;
    static constexpr uint16_t kArtNetDefaultPort = 6454;

    explicit SourceSettingsController(Engines engines, Options options = {}, QObject* parent = nullptr);
    ~SourceSettingsController() override;

    // --- Drafts and errors
    const QString& draft(SourceDraft field) const { return drafts_[index(field)]; }
    const FieldError& error(SourceDraft field) const { return errors_[index(field)]; }
    // Stores the text; when it changed, emits draftChanged and runs the
    // field's change handlers (see the named setters).
    void setDraft(SourceDraft field, const QString& text);
    // Sets an error message directly (the QLab page's own checks).
    void setError(SourceDraft field, const FieldError& message);

    const QString& hostIP() const { return draft(SourceDraft::hostIP); }
    const QString& portText() const { return draft(SourceDraft::portText); }
    const QString& udpPortText() const { return draft(SourceDraft::udpPortText); }
    const QString& timecodePortText() const { return draft(SourceDraft::timecodePortText); }
    const QString& timecodeMulticastAddr() const { return draft(SourceDraft::timecodeMulticastAddr); }
    const QString& timecodeRxIDText() const { return draft(SourceDraft::timecodeRxIDText); }
    const QString& midiTimecodeHost() const { return draft(SourceDraft::midiTimecodeHost); }
    const QString& midiTimecodePortText() const { return draft(SourceDraft::midiTimecodePortText); }
    const QString& artNetTimecodePortText() const { return draft(SourceDraft::artNetTimecodePortText); }
    const QString& qlabHostIP() const { return draft(SourceDraft::qlabHostIP); }
    const QString& qlabPortText() const { return draft(SourceDraft::qlabPortText); }
    const QString& qlabPasscodeText() const { return draft(SourceDraft::qlabPasscodeText); }

    const FieldError& hostIPError() const { return error(SourceDraft::hostIP); }
    const FieldError& portError() const { return error(SourceDraft::portText); }
    const FieldError& udpPortError() const { return error(SourceDraft::udpPortText); }
    const FieldError& timecodePortError() const { return error(SourceDraft::timecodePortText); }
    const FieldError& timecodeMulticastAddrError() const { return error(SourceDraft::timecodeMulticastAddr); }
    const FieldError& timecodeRxIDError() const { return error(SourceDraft::timecodeRxIDText); }
    const FieldError& midiTimecodeHostError() const { return error(SourceDraft::midiTimecodeHost); }
    const FieldError& midiTimecodePortError() const { return error(SourceDraft::midiTimecodePortText); }
    const FieldError& artNetTimecodePortError() const { return error(SourceDraft::artNetTimecodePortText); }
    const FieldError& qlabHostIPError() const { return error(SourceDraft::qlabHostIP); }
    const FieldError& qlabPortError() const { return error(SourceDraft::qlabPortText); }
    const FieldError& qlabPasscodeError() const { return error(SourceDraft::qlabPasscodeText); }

    // Form: blanks the status line unless initialising. EOS page shown:
    // validates, then (unless initialising) blanks the line and restarts the
    // network debounce.
    void setHostIP(const QString& text) { setDraft(SourceDraft::hostIP, text); }
    void setPortText(const QString& text) { setDraft(SourceDraft::portText, text); }
    // Validates (the OSC commands section's port field).
    void setUdpPortText(const QString& text) { setDraft(SourceDraft::udpPortText, text); }
    // Timecode page shown: validates.
    void setTimecodePortText(const QString& text) { setDraft(SourceDraft::timecodePortText, text); }
    void setTimecodeRxIDText(const QString& text) { setDraft(SourceDraft::timecodeRxIDText, text); }
    void setMidiTimecodePortText(const QString& text) { setDraft(SourceDraft::midiTimecodePortText, text); }
    void setArtNetTimecodePortText(const QString& text) { setDraft(SourceDraft::artNetTimecodePortText, text); }
    // Timecode page shown: validates, then restarts the network debounce.
    void setTimecodeMulticastAddr(const QString& text) { setDraft(SourceDraft::timecodeMulticastAddr, text); }
    void setMidiTimecodeHost(const QString& text) { setDraft(SourceDraft::midiTimecodeHost, text); }
    // No handlers here (the QLab page's own).
    void setQlabHostIP(const QString& text) { setDraft(SourceDraft::qlabHostIP, text); }
    void setQlabPortText(const QString& text) { setDraft(SourceDraft::qlabPortText, text); }
    void setQlabPasscodeText(const QString& text) { setDraft(SourceDraft::qlabPasscodeText, text); }

    // The cue lists being edited (0 = all); stored only by Done.
    const QSet<int>& selectedCueListSelection() const { return selectedCueListSelection_; }
    void setSelectedCueListSelection(const QSet<int>& selection);
    QLabDisplayMode qlabDisplayModeSelection() const { return qlabDisplayModeSelection_; }
    void setQlabDisplayModeSelection(QLabDisplayMode mode);
    QLabTimerMode qlabTimerModeSelection() const { return qlabTimerModeSelection_; }
    void setQlabTimerModeSelection(QLabTimerMode mode);

    // --- Flags
    bool isInitializingConnectionFields() const { return isInitializingConnectionFields_; }
    bool hasInitializedTimecodeFields() const { return hasInitializedTimecodeFields_; }
    bool hasInitializedCueListSelectionDraft() const { return hasInitializedCueListSelectionDraft_; }
    bool isAwaitingPrimaryOSCConnection() const { return isAwaitingPrimaryOSCConnection_; }
    bool isNetworkSettingsApplyPending() const { return networkSettingsDebounceTask_.isPending(); }
    bool isStatusUpdatePending() const { return statusUpdateTask_.isPending(); }
    bool isPrimaryConnectionWaitPending() const { return primaryConnectionWaitTask_.isPending(); }

    // The EOS status line (a single no-break space while blank).
    const QString& displayedStatusMessage() const { return displayedStatusMessage_; }
    SettingsSourceStatusTone displayedStatusTone() const { return displayedStatusTone_; }

    // "Confirm Eos Config Change" and "Automatically add streams to Eos".
    bool isAutoSetEosPortConfirmationPresented() const { return isAutoSetEosPortConfirmationPresented_; }
    void setAutoSetEosPortConfirmationPresented(bool presented);
    bool isAutoConfigureEosRTSPConfirmationPresented() const { return isAutoConfigureEosRTSPConfirmationPresented_; }
    void setAutoConfigureEosRTSPConfirmationPresented(bool presented);

    // --- Window lifecycle
    // The appear handler: loads the drafts, validates them, schedules the
    // status refresh, and clears the initialising flag one scheduler turn
    // later.
    void initializeConnectionFields();
    // Done (and the uploads page's Close): ends editing, commits every
    // draft and the Eos connection, then emits dismissRequested().
    void commitAndDismiss();
    // The commits of Done alone, in their order (the window ends editing
    // and dismisses itself around them).
    void commitForDone();
    // The disappear handler: cancels the debounce, commits the OSC UDP port
    // and the timecode drafts, cancels the status refresh and the wait.
    void commitOnDisappear();

    // --- Validators (each sets its field's error)
    void validateHostIP(const QString& text);
    void validatePort(const QString& text);
    void validateOSCUdpPort(const QString& text);
    void validateTimecodePort(const QString& text);
    void validateTimecodeMulticastAddress(const QString& text);
    void validateTimecodeRxID(const QString& text);
    void validateMIDIHost(const QString& text);
    void validateMIDIPort(const QString& text);
    void validateArtNetPort(const QString& text);

    // --- Commits (each stores only a valid value that differs)
    void commitOSCUdpPort();
    void commitTimecodePort();
    void commitTimecodeMulticastAddress();
    void commitTimecodeRxID();
    void commitMIDIHost();
    void commitMIDIPort();
    void commitArtNetPort();
    void applyEosConnectionSettings();
    void applyEosConnectionSettingsIfValid();
    void commitCueListSelection();

    // Reloads one timecode draft from its setting, then restarts the
    // timecode receivers (run by the form's handlers on a setting change).
    void syncTimecodePortDraft();
    void syncTimecodeMulticastAddrDraft();
    void syncTimecodeRxIDDraft();
    void syncMIDIHostDraft();
    void syncMIDIPortDraft();
    void syncArtNetPortDraft();

    // Stops the receivers the selected source does not use and starts (or
    // reconfigures) the selected one; never starts the UDP text receiver.
    void restartTimecodeListener();
    // Clears the network timecode of the live status and the view model.
    void resetNetTimecodeDisplay();

    // --- Timed tasks and the status line
    void scheduleNetworkSettingsApply();
    void scheduleStatusUpdate();
    void resetDisplayedStatus();
    void resetDisplayedStatusUnlessInitializing();
    void beginPrimaryConnectionWait();
    void cancelPrimaryConnectionWait();
    // Cancels the pending network debounce, then runs the action.
    void cancelNetworkDebounceThen(const std::function<void()>& action);

    // --- Change handlers (connected by the constructor; public for the
    // pages and tests)
    void handleLightingSourceChange();
    void handleRTSPEnabledChange(bool oldValue, bool newValue);
    void handleStorageProviderChange();
    void handleStorageAvailabilityChange(bool oldValue, bool newValue);
    // "Use Console Time" changed to `enabled`: on starts the SNTP client; off
    // stops the sync and drops the console offset (the clock is local time
    // again), as the NTP client's own off path does. Not Eos: stopped either
    // way.
    void handleSNTPToggle(bool enabled);

    // --- "Automatically add streams to Eos"
    bool autoConfigureEosRTSP() const;
    // True only presents the confirmation; false stores false at once.
    void setAutoConfigureEosRTSP(bool enabled);

    // --- EOS Console page
    // The page came on screen: its draft handlers run from now on, and (Eos
    // lighting) both links are asked for the cue-list count.
    void eosPageAppeared();
    void eosPageDisappeared();
    bool isEosPageShown() const { return isEosPageShown_; }
    void clearEosHost();
    void clearEosPort();
    // A console picked from the discovery list.
    void selectDiscoveredEosHost(const eos::EosDiscoveredHost& host);
    // "Use Eos for Lighting Cues".
    void useEosForLightingCues();
    // The status line shows the cannot-connect text for the committed port.
    bool isShowingCannotConnectOSCStatus() const;
    // "Automatically Configure Eos OSC" presents the confirmation; "Set
    // Port" sends the two OSC TCP server commands on the second link.
    void requestAutoSetEosPort() { setAutoSetEosPortConfirmationPresented(true); }
    void confirmAutoSetEosPort();
    void cancelAutoSetEosPort() { setAutoSetEosPortConfirmationPresented(false); }
    QString eosPortChangeConfirmationMessage() const;
    // The committed port, 3037 when none.
    uint16_t committedEosPort() const;
    // "3038" from console version 3.3.9 on, else "3037".
    QString eosPortPlaceholder() const;

    // --- Timecode page
    // The page came on screen / went away (leaving runs leaveTimecodePage()).
    void timecodePageAppeared();
    void timecodePageDisappeared();
    bool isTimecodePageShown() const { return isTimecodePageShown_; }
    void selectTimecodeSource(TimecodeInputSource source);
    // The "SMPTE" and "MIDI" tiles: write and store, also when unchanged.
    void selectEtcResponseGatewayType(ETCResponseGatewayType type);
    void leaveTimecodePage();
    void resetTimecodeRxIDDraft();
    void clearMIDIHostDraft();
    void resetMIDIPortDraft();
    void resetArtNetPortDraft();
    // Return in the MIDI host / multicast address field.
    void midiHostReturnPressed();
    void timecodeMulticastAddrReturnPressed();
    // USB MIDI is the selected source's input (the network fields are off).
    bool isUSBMIDIActive() const;

    // --- Status
    EosStatusState eosStatusState() const;
    SettingsSourceStatus eosLiveStatus() const { return eosStatus(eosStatusState()); }
    QString eosStatusMessage() const { return eosLiveStatus().message; }
    SettingsSourceStatusTone eosStatusTone() const { return eosLiveStatus().tone; }
    SettingsSourceStatus eosSourceStatus() const;
    TimecodeStatusState timecodeStatusState() const;
    SettingsSourceStatus timecodeSourceStatus() const { return timecodeStatus(timecodeStatusState()); }
    SettingsSourceStatusTone timecodePageTone() const { return timecodePageStatusTone(timecodeStatusState()); }
    QString liveTimecode() const;
    SettingsSourceStatus qlabSourceStatus() const;
    SettingsSourceStatus sourceStatus(SettingsSourceKind kind) const;
    bool isEosLinkConnected() const;

    Scheduler& scheduler() const { return *scheduler_; }

signals:
    void draftChanged(tolvek::views::SourceDraft field, const QString& text);
    void errorChanged(tolvek::views::SourceDraft field, const tolvek::views::FieldError& message);
    void selectedCueListSelectionChanged(const QSet<int>& selection);
    void qlabDisplayModeSelectionChanged(tolvek::QLabDisplayMode mode);
    void qlabTimerModeSelectionChanged(tolvek::QLabTimerMode mode);
    void displayedStatusChanged(const QString& message, tolvek::views::SettingsSourceStatusTone tone);
    void awaitingPrimaryOSCConnectionChanged(bool awaiting);
    void autoSetEosPortConfirmationPresentedChanged(bool presented);
    void autoConfigureEosRTSPConfirmationPresentedChanged(bool presented);
    // Something the status rules read changed (settings, links, receivers,
    // QLab, drafts, flags): rows and status lines recompute.
    void statusInputsChanged();
    // Done: the window should close now.
    void dismissRequested();
    // The window was opened straight to the uploads page: show it now.
    void presentUploadsDestinationRequested();

private:
    static constexpr int index(SourceDraft field) { return static_cast<int>(field); }
    // A change made here (load, sync, pick, commit): the form's handlers
    // run, the page's only while its page is shown; inside a deferring
    // operation they run when it ends.
    void assignDraft(SourceDraft field, const QString& text);
    void storeDraft(SourceDraft field, const QString& text);
    void storeError(SourceDraft field, const FieldError& message);
    void runDraftHandlers(SourceDraft field, const QString& text, bool userEdit);
    void runDeferredHandlers();
    void commitConnectionFieldIfReady(const QString& text, void (SourceSettingsController::*validator)(const QString&));
    void setDisplayedStatus(const QString& message, SettingsSourceStatusTone tone);
    void refreshDisplayedStatusNow();
    void setAwaitingPrimaryOSCConnection(bool awaiting);
    void runNetworkSettingsApply();
    void finishPrimaryConnectionWait();
    void connectFormChangeHandlers();
    void print(const QString& line) const;
    // Commits a MIDI or Art-Net port draft (the two differ only in refilling).
    void commitTimecodeReceiverPort(SourceDraft field, quint16 stored, quint16 defaultPort, bool refillWhenDefault,
                                    const std::function<void(quint16)>& store);

    Options options_;
    Scheduler* scheduler_;
    QPointer<OSCSettings> oscSettings_;
    QPointer<ShowSettings> showSettings_;
    QPointer<eos::OSCManager> oscManager_;
    QPointer<eos::OSCThirdPartyManager> oscThirdPartyManager_;
    QPointer<remote::OSCUdpManager> oscUdpManager_;
    QPointer<TimecodeUDPManager> timecodeUDPManager_;
    QPointer<ETCResponseGWTimecodeManager> etcResponseGWTimecodeManager_;
    QPointer<CoreMIDITimecodeManager> coreMIDITimecodeManager_;
    QPointer<ArtNetTimecodeManager> artNetTimecodeManager_;
    QPointer<NTPTimeManager> ntpTimeManager_;
    QPointer<qlab::QLabManager> qlabManager_;
    QPointer<viewmodel::CameraViewModel> cameraViewModel_;
    QPointer<StorageUploadCoordinator> storageUploadCoordinator_;

    std::array<QString, kSourceDraftCount> drafts_;
    std::optional<QList<SourceDraft>> deferredHandlers_;
    std::array<FieldError, kSourceDraftCount> errors_;
    QSet<int> selectedCueListSelection_;
    QLabDisplayMode qlabDisplayModeSelection_ = QLabDisplayMode::bottomHorizontal;
    QLabTimerMode qlabTimerModeSelection_ = QLabTimerMode::qlabTimerShowRemaining;

    bool isInitializingConnectionFields_ = false;
    bool hasInitializedTimecodeFields_ = false;
    bool hasInitializedCueListSelectionDraft_ = false;
    bool isAwaitingPrimaryOSCConnection_ = false;
    bool isAutoSetEosPortConfirmationPresented_ = false;
    bool isAutoConfigureEosRTSPConfirmationPresented_ = false;
    bool isEosPageShown_ = false;
    bool isTimecodePageShown_ = false;
    QString displayedStatusMessage_;
    SettingsSourceStatusTone displayedStatusTone_ = SettingsSourceStatusTone::neutral;

    ScheduledTask networkSettingsDebounceTask_;
    ScheduledTask primaryConnectionWaitTask_;
    ScheduledTask statusUpdateTask_;
    ScheduledTask finishInitializingTask_;
    ScheduledTask presentUploadsTask_;

    // Last values seen by the handlers that take old and new values.
    TimecodeInputSource lastTimecodeInputSource_ = TimecodeInputSource::off;
    bool lastRTSPEnabled_ = false;
    int lastStorageProvider_ = -1;  // the coordinator's StorageProvider
    bool lastStorageAvailable_ = false;
};

}  // namespace tolvek::views
