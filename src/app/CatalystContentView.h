#pragma once
// CatalystContentView: the content of the program's one window.
//
// A permission gate stands in front of everything: while camera and
// microphone access are being asked for it shows "Requesting
// Permissions..."; once both are granted, the recording surface (preview,
// live overlay, control bar) whose first appearance runs the start-up
// wiring; otherwise "Permissions Required" with the buttons to the system's
// privacy settings and a retry. The check runs when the window is active and
// no check has finished yet.
//
// Below the preview lies the control bar; the window's tasks take the photo
// with its flash, check the saved inputs and, at the first activation after
// the recording surface appeared, look once for recordings a quit cut off.
//
// Over the gate: the settings sheet (960 × 736, the settings window), the
// quick-controls panel
// (while asked for and local control is not locked), the lock screen (while
// locked; it covers the whole window) and the dimming that stands in for the
// screen's brightness while locked. Four alerts, each raised on its own and
// non-blocking: the beta notice (at every appearance), the unavailable
// saved inputs, the recovered recording and the failed recording.
//
// The scene phase follows the application's state and the window's: hidden
// or minimised is the background.
//
// Thread: main thread.

#include "app/CatalystWindowHandlers.h"
#include "app/HelpWindow.h"
#include "app/ScenePhaseHandler.h"
#include "views/window/OpacityFade.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QMessageBox;
class QStackedLayout;
class QWindow;

namespace tolvek {
class Scheduler;
}
namespace tolvek::media {
class PermissionProvider;
}
namespace tolvek::views {
class OSCLockScreenView;
}

namespace tolvek::app {

class CatalystHostingSheetPresenter;
class CatalystPermissionsManager;
class CatalystRecordingSurface;
class CatalystWindowState;
class CatalystWindowTasks;
class TolvekApp;

struct CatalystContentViewEnvironment {
    media::PermissionProvider* permissions = nullptr;  // none: the system's
    Scheduler* scheduler = nullptr;                    // none: the system's
    // Opens a web page; none: the desktop's browser.
    std::function<void(const QUrl&)> openUrl;
    // Opens the desktop's privacy settings for "Camera" or "Microphone";
    // none: the desktop's settings program.
    std::function<void(const QString& pane)> openPrivacyPane;
    // The current scene phase; none: from the application and the window.
    std::function<ScenePhase()> scenePhase;
};

class CatalystContentView : public QWidget {
    Q_OBJECT

public:
    enum class GatePage { requesting, recordingSurface, permissionsRequired };
    enum class Alert { alpha, unavailableInputDevice, orphanedRecording, recordingFailed };

    static constexpr QSize kSettingsSheetSize{960, 736};
    static constexpr std::chrono::milliseconds kQuickControlsFade{200};
    static constexpr std::chrono::milliseconds kLockFade{300};
    static const QString kAlphaAlertTitle;
    static const QString kAlphaAlertMessage;
    static const QString kUnavailableInputAlertTitle;
    static const QString kOrphanedRecordingAlertTitle;
    static const QString kOrphanedRecordingAlertMessage;
    static const QString kLostRecordingAlertTitle;
    static const QString kRecordingFailedAlertTitle;
    static const QString kRecordingFailedAlertMessage;

    using Environment = CatalystContentViewEnvironment;

    explicit CatalystContentView(TolvekApp& app, Environment environment = {}, QWidget* parent = nullptr);
    ~CatalystContentView() override;

    CatalystWindowState& state() const { return *state_; }
    CatalystPermissionsManager& permissionsManager() const { return *permissions_; }
    CatalystWindowHandlers& handlers() const { return *handlers_; }
    ScenePhaseHandler& scenePhases() const { return *phases_; }
    CatalystRecordingSurface& recordingSurface() const { return *surface_; }
    CatalystHostingSheetPresenter& settingsSheet() const { return *sheet_; }
    CatalystWindowTasks& tasks() const { return *tasks_; }

    // The control bar and the quick-controls panel (the view builds its own;
    // an installed widget replaces it, and the view takes ownership).
    void installControlBar(QWidget* bar);
    void installQuickControls(QWidget* panel);
    // The settings sheet's content; none: the settings window.
    void setSettingsContentFactory(std::function<QWidget*()> factory);

    GatePage gatePage() const;
    QWidget* quickControls() const { return quickControls_; }
    views::OSCLockScreenView* lockScreen() const { return lockScreen_; }
    views::OpacityFade* quickControlsFade() const { return quickControlsFade_; }
    views::OpacityFade* lockFade() const { return lockFade_; }
    // The window's brightness as the lock dims it (1 = not dimmed).
    double windowBrightness() const { return brightness_; }
    // The program's own help while it is shown; none otherwise.
    HelpWindow* helpWindow() const { return helpWindow_; }
    // The alert's box while it is raised; none otherwise.
    QMessageBox* alert(Alert which) const;
    // The cut-off recordings alert: the recovered one's title and text when
    // a recording was kept, each removed and each unplayable file named.
    static std::pair<QString, QString> orphanedRecordingAlertText(int kept, const QStringList& removed,
                                                                  const QStringList& unplayable);

    // A new scene phase: the permission check when it is due, then the
    // recording surface's phase work (once it has appeared).
    void handleScenePhaseChange(ScenePhase phase);
    ScenePhase currentScenePhase() const;

    // The permission views' actions.
    void openPrivacySettings(const QString& pane);
    void retryPermissionCheck();

    // The start-up wiring of the recording surface's appearance.
    void handleAppear();

signals:
    void scenePhaseChanged(tolvek::app::ScenePhase phase);
    // The recording surface came into view (after the start-up wiring).
    void recordingSurfaceAppeared();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeRequestingView();
    QWidget* makePermissionsRequiredView();
    void updateGate();
    void runPermissionCheckIfDue(ScenePhase phase);
    void handleAppearance();
    void handleDisappearance();
    void updateOverlays();
    void layoutOverlays();
    void bindAlert(Alert which);
    void raiseAlert(Alert which, bool shown);
    void setWindowBrightness(double brightness);
    void openUrl(const QUrl& url);
    void showHelp();
    void watchWindowPhase();

    TolvekApp& app_;
    Environment environment_;
    Scheduler& scheduler_;
    std::unique_ptr<CatalystWindowState> state_;
    std::unique_ptr<CatalystPermissionsManager> permissions_;
    std::unique_ptr<ScenePhaseHandler> phases_;
    CatalystWindowHandlers* handlers_ = nullptr;
    QStackedLayout* gate_ = nullptr;
    QWidget* requestingView_ = nullptr;
    QWidget* permissionsRequiredView_ = nullptr;
    CatalystRecordingSurface* surface_ = nullptr;
    CatalystHostingSheetPresenter* sheet_ = nullptr;
    std::function<QWidget*()> settingsContent_;
    QPointer<QWidget> quickControls_;
    views::OSCLockScreenView* lockScreen_ = nullptr;
    QPointer<views::OpacityFade> quickControlsFade_;
    views::OpacityFade* lockFade_ = nullptr;
    QWidget* dimming_ = nullptr;
    double brightness_ = 1.0;
    QPointer<QMessageBox> alerts_[4];
    CatalystWindowTasks* tasks_ = nullptr;
    bool checkInFlight_ = false;
    bool surfaceHasAppeared_ = false;
    bool activeSinceSurface_ = false;
    std::optional<ScenePhase> lastPhase_;
    QPointer<QWindow> watchedWindow_;
    QPointer<QObject> photoFlashRelay_;
    QPointer<HelpWindow> helpWindow_;
};

}  // namespace tolvek::app
