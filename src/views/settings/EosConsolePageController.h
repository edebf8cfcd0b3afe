#pragma once
// EosConsolePageController: the widget-free side of the settings window's
// EOS Console page. It applies the console host and port drafts to the
// primary Eos link (waiting 1.0 s for a link on a non-default port), keeps
// the EOS status line (refreshed 0.5 s after a change, blank while the user
// types), the cue-list selection being edited (stored by Done), the "Confirm
// Eos Config Change" confirmation and console time ("Use Console Time"
// starts and stops the SNTP client).
//
// The drafts themselves live in SourceDrafts; the owner runs their change
// handlers and the network debounce, which calls
// applyEosConnectionSettingsIfValid().
//
// Thread: main thread only. Every engine is held weakly and may be absent,
// in which case the step that needs it is skipped.

#include "model/SourceSettingTypes.h"
#include "platform/Scheduler.h"
#include "remote/EngineContext.h"
#include "views/settings/SourceStatusRules.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

namespace tolvek::eos {
struct EosDiscoveredHost;
}

namespace tolvek::views {

class SourceDrafts;
enum class SourceDraft : int;

class EosConsolePageController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPrimaryConnectionWait{1000};
    static constexpr std::chrono::milliseconds kStatusRefreshDelay{500};
    static constexpr uint16_t kEosDefaultPort = 3037;

    // `print` writes a line to standard output.
    EosConsolePageController(SourceDrafts& drafts, const remote::EngineContext& engines, Scheduler& scheduler,
                             std::function<void(const QString&)> print, QObject* parent = nullptr);
    ~EosConsolePageController() override;

    // --- The page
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
    // The committed port, 3037 when none.
    uint16_t committedEosPort() const;
    // "3038" from console version 3.3.9 on, else "3037".
    QString eosPortPlaceholder() const;

    // --- The Eos link
    // The host and port drafts to the primary link (or, without one, into
    // the settings) when they differ from what is stored; a non-default port
    // starts the wait for the link.
    void applyEosConnectionSettings();
    void applyEosConnectionSettingsIfValid();
    bool isAwaitingPrimaryOSCConnection() const { return isAwaitingPrimaryOSCConnection_; }
    bool isPrimaryConnectionWaitPending() const { return primaryConnectionWaitTask_.isPending(); }
    void beginPrimaryConnectionWait();
    void cancelPrimaryConnectionWait();

    // --- The status line (a single no-break space while blank)
    const QString& displayedStatusMessage() const { return displayedStatusMessage_; }
    SettingsSourceStatusTone displayedStatusTone() const { return displayedStatusTone_; }
    void scheduleStatusUpdate();
    void cancelStatusUpdate() { statusUpdateTask_.cancel(); }
    bool isStatusUpdatePending() const { return statusUpdateTask_.isPending(); }
    void resetDisplayedStatus();
    void resetDisplayedStatusUnlessInitializing();
    // The status line shows the cannot-connect text for the committed port.
    bool isShowingCannotConnectOSCStatus() const;

    // --- Status
    EosStatusState eosStatusState() const;
    SettingsSourceStatus eosLiveStatus() const { return eosStatus(eosStatusState()); }
    QString eosStatusMessage() const { return eosLiveStatus().message; }
    SettingsSourceStatusTone eosStatusTone() const { return eosLiveStatus().tone; }
    SettingsSourceStatus eosSourceStatus() const;
    bool isEosLinkConnected() const;

    // --- The cue lists being edited (0 = all); stored only by Done.
    const QSet<int>& selectedCueListSelection() const { return selectedCueListSelection_; }
    void setSelectedCueListSelection(const QSet<int>& selection);
    // The first appearance loads the stored selection; later ones keep the edit.
    void loadCueListSelectionOnce();
    bool hasInitializedCueListSelectionDraft() const { return hasInitializedCueListSelectionDraft_; }
    // Stores the normalised selection; a new single list becomes the live one.
    void commitCueListSelection();

    // --- "Confirm Eos Config Change": "Automatically Configure Eos OSC"
    // presents it; "Set Port" sends the two OSC TCP server commands on the
    // second link.
    bool isAutoSetEosPortConfirmationPresented() const { return isAutoSetEosPortConfirmationPresented_; }
    void setAutoSetEosPortConfirmationPresented(bool presented);
    void requestAutoSetEosPort() { setAutoSetEosPortConfirmationPresented(true); }
    void confirmAutoSetEosPort();
    void cancelAutoSetEosPort() { setAutoSetEosPortConfirmationPresented(false); }
    QString eosPortChangeConfirmationMessage() const;

    // --- Change handlers (connected by the constructor; public for tests)
    void handleLightingSourceChange();
    // "Use Console Time" changed to `enabled`: on starts the SNTP client; off
    // stops the sync and drops the console offset (the clock is local time
    // again), as the NTP client's own off path does. Not Eos: stopped either
    // way.
    void handleSNTPToggle(bool enabled);

signals:
    void displayedStatusChanged(const QString& message, tolvek::views::SettingsSourceStatusTone tone);
    void awaitingPrimaryOSCConnectionChanged(bool awaiting);
    void selectedCueListSelectionChanged(const QSet<int>& selection);
    void autoSetEosPortConfirmationPresentedChanged(bool presented);
    // The links, the status line or the wait changed.
    void statusInputsChanged();

private:
    void connectChangeHandlers();
    // The clear button of the host or port field: the draft emptied and checked, the line blank, the debounce.
    void clearConnectionDraft(SourceDraft field);
    void setDisplayedStatus(const QString& message, SettingsSourceStatusTone tone);
    void refreshDisplayedStatusNow();
    void setAwaitingPrimaryOSCConnection(bool awaiting);
    void finishPrimaryConnectionWait();

    SourceDrafts& drafts_;
    Scheduler& scheduler_;
    std::function<void(const QString&)> print_;
    QPointer<OSCSettings> oscSettings_;
    QPointer<eos::OSCManager> oscManager_;
    QPointer<eos::OSCThirdPartyManager> oscThirdPartyManager_;
    QPointer<NTPTimeManager> ntpTimeManager_;
    QPointer<viewmodel::ViewModelParts> cameraViewModel_;  // the live cue list

    QSet<int> selectedCueListSelection_;
    bool hasInitializedCueListSelectionDraft_ = false;
    bool isAwaitingPrimaryOSCConnection_ = false;
    bool isAutoSetEosPortConfirmationPresented_ = false;
    bool isEosPageShown_ = false;
    QString displayedStatusMessage_;
    SettingsSourceStatusTone displayedStatusTone_ = SettingsSourceStatusTone::neutral;

    ScheduledTask primaryConnectionWaitTask_;
    ScheduledTask statusUpdateTask_;
};

}  // namespace tolvek::views
