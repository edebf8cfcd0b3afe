#pragma once
// SourceSettingsController: the widget-free machinery behind the settings
// window's source pages (EOS Console, Timecode, QLab) and its Sources list,
// for one showing of the window. It owns three parts and ties them to the
// window's steps:
//
//  - drafts(): what the user types for each source setting, with its error
//    (SourceDrafts), run through the rows of the field table;
//  - eosConsole(): the EOS Console page (the Eos link, the status line, the
//    cue-list selection, the port confirmation, console time);
//  - timecode(): the Timecode page (its commits and the receivers).
//
// Itself it holds the window's steps, the form's handlers (a draft's change
// runs its row's action on its page; the 1.2 s network debounce commits both
// pages' typed network fields), the OSC UDP port of the OSC commands section,
// the QLab drafts' loading and mode selections, the confirmation of
// "Automatically add streams to Eos", the upload-provider watch and the
// source status rows.
//
// The window creates it, calls initializeConnectionFields() when it comes on
// screen and commitOnDisappear() when it leaves the screen. Done calls
// commitAndDismiss(), which commits and then emits dismissRequested(); the
// window closes itself on that signal and then calls commitOnDisappear().
//
// A draft's change handlers run for the user's edits (setDraft) and, for the
// program's own changes (loads, syncs, console picks, commits that refill a
// draft), only while the draft's page is shown (eosPageAppeared(),
// timecodePageAppeared() ... Disappeared() of the page controllers). Switches bound straight to
// OSCSettings need no call here: the parts observe them (a change of eosSNTP
// runs the console-time handler, a change of the timecode source restarts
// the receivers).
//
// The QLab drafts are held and loaded here; their checks, their 0.5 s commit
// and the passcode store belong to the QLab page, which writes the drafts and
// errors through the same store (no handlers run for them here).
//
// Thread: main thread only. Timed work goes through the Scheduler it is
// given (the manual scheduler in tests). The engines come as the program's
// one engine context, of which it uses the settings, the show settings, both
// console links, the control server, QLab, the timecode receivers, the SNTP
// client and the camera view model; every one is held weakly and may be
// absent, as may the upload coordinator, in which case the step that needs
// it is skipped.

#include "model/QLabCueMarker.h"
#include "remote/EngineContext.h"
#include "views/settings/EosConsolePageController.h"
#include "views/settings/SourceDrafts.h"
#include "views/settings/SourceFieldTable.h"
#include "views/settings/SourceStatusRules.h"
#include "views/settings/TimecodePageController.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace tolvek {
class StorageUploadCoordinator;
}

namespace tolvek::views {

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
    using Engines = remote::EngineContext;
    using Options = SourceSettingsOptions;

    // `storageUploadCoordinator`: the uploads whose provider selection it
    // watches; none in tests that need no uploads.
    SourceSettingsController(const Engines& engines, Scheduler& scheduler,
                             StorageUploadCoordinator* storageUploadCoordinator = nullptr, Options options = {},
                             QObject* parent = nullptr);
    ~SourceSettingsController() override;

    SourceDrafts& drafts() { return drafts_; }
    const SourceDrafts& drafts() const { return drafts_; }
    EosConsolePageController& eosConsole() { return eosConsole_; }
    const EosConsolePageController& eosConsole() const { return eosConsole_; }
    TimecodePageController& timecode() { return timecode_; }
    const TimecodePageController& timecode() const { return timecode_; }

    // --- Window lifecycle
    // The appear handler: loads the drafts, validates them, schedules the
    // status refresh, and clears the initialising flag one scheduler turn
    // later.
    void initializeConnectionFields();
    bool isInitializingConnectionFields() const { return drafts_.isInitializing(); }
    // Done (and the uploads page's Close): ends editing, commits every
    // draft and the Eos connection, then emits dismissRequested().
    void commitAndDismiss();
    // The commits of Done alone, in their order (the window ends editing
    // and dismisses itself around them).
    void commitForDone();
    // The disappear handler: cancels the debounce, commits the OSC UDP port
    // and the timecode drafts, cancels the status refresh and the wait.
    void commitOnDisappear();

    // The OSC commands section's port: stores a valid changed draft and
    // starts the OSC UDP control listener on it.
    void commitOSCUdpPort();

    // --- The QLab page's display and timer modes being edited
    QLabDisplayMode qlabDisplayModeSelection() const { return qlabDisplayModeSelection_; }
    void setQlabDisplayModeSelection(QLabDisplayMode mode);
    QLabTimerMode qlabTimerModeSelection() const { return qlabTimerModeSelection_; }
    void setQlabTimerModeSelection(QLabTimerMode mode);

    // --- "Automatically add streams to Eos" (the RTSP streaming section)
    bool autoConfigureEosRTSP() const;
    // True only presents the confirmation; false stores false at once.
    void setAutoConfigureEosRTSP(bool enabled);
    bool isAutoConfigureEosRTSPConfirmationPresented() const { return isAutoConfigureEosRTSPConfirmationPresented_; }
    void setAutoConfigureEosRTSPConfirmationPresented(bool presented);
    // Streaming switched off closes the confirmation (connected by the
    // constructor).
    void handleRTSPEnabledChange(bool oldValue, bool newValue);

    // --- The selected upload provider (connected by the constructor)
    void handleStorageProviderChange();
    void handleStorageAvailabilityChange(bool oldValue, bool newValue);

    // --- Status rows of the Sources list
    SettingsSourceStatus qlabSourceStatus() const;
    SettingsSourceStatus sourceStatus(SettingsSourceKind kind) const;

signals:
    void qlabDisplayModeSelectionChanged(tolvek::QLabDisplayMode mode);
    void qlabTimerModeSelectionChanged(tolvek::QLabTimerMode mode);
    void autoConfigureEosRTSPConfirmationPresentedChanged(bool presented);
    // Something the status rules read changed (settings, links, receivers,
    // QLab, drafts, flags): rows and status lines recompute.
    void statusInputsChanged();
    // Done: the window should close now.
    void dismissRequested();
    // The window was opened straight to the uploads page: show it now.
    void presentUploadsDestinationRequested();

private:
    void connectFormChangeHandlers();
    // A draft changed: its row's action, on its page.
    void runDraftHandlers(SourceDraft field, bool userEdit);
    bool isPageShown(SourcePage page) const;
    void runNetworkSettingsApply();
    void print(const QString& line) const;

    Options options_;
    Scheduler* scheduler_;
    QPointer<OSCSettings> oscSettings_;
    QPointer<ShowSettings> showSettings_;
    QPointer<remote::OSCUdpManager> oscUdpManager_;
    QPointer<qlab::QLabManager> qlabManager_;
    QPointer<StorageUploadCoordinator> storageUploadCoordinator_;
    QPointer<viewmodel::ViewModelParts> cameraViewModel_;

    SourceDrafts drafts_;
    EosConsolePageController eosConsole_;
    TimecodePageController timecode_;

    QLabDisplayMode qlabDisplayModeSelection_ = QLabDisplayMode::bottomHorizontal;
    QLabTimerMode qlabTimerModeSelection_ = QLabTimerMode::qlabTimerShowRemaining;
    bool hasInitializedTimecodeFields_ = false;
    bool isAutoConfigureEosRTSPConfirmationPresented_ = false;

    ScheduledTask finishInitializingTask_;
    ScheduledTask presentUploadsTask_;

    // Last values seen by the upload-provider handlers.
    int lastStorageProvider_ = -1;  // the coordinator's StorageProvider
    bool lastStorageAvailable_ = false;
};

}  // namespace tolvek::views
