#pragma once
// The main window's own reactions and its side of the menu bar's command
// bridge:
//
// - the local-control lock: locking closes the settings sheet and the quick
//   controls and dims the window's screen to 0.1, saving the brightness it
//   had; unlocking cancels the console link's lock safeguard and restores the
//   saved brightness;
// - the command bridge: the window's state is copied in (syncCommandBridge)
//   and the five actions are installed, each checking its own rule again;
// - the window-level change handlers: the timecode-source settings re-apply
//   the timecode source, the lighting source switches, either Eos link's
//   connection and the settings sheet refresh console discovery's context,
//   and a new list of nearby venues reaches the show settings;
// - the recording surface's handlers: the recording state, the session's
//   readiness and the tap-marker settings keep the bridge in step (and a
//   recording shows and hides the tap-marker quadrants); new input lists
//   re-run the saved-input checks.
//
// All handlers run on changes only; the values present when they are
// attached are the start-up wiring's to apply.
//
// Thread: main thread.

#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

namespace tolvek::app {

class CatalystWindowState;
class TolvekApp;

struct CatalystWindowHooks {
    // A manual or remote photo with the window's flash feedback; none: the
    // photo is taken at once without feedback.
    std::function<void(bool isManual)> capturePhotoWithFeedback;
    // The saved-input checks (video, audio, then the alert decision); none:
    // nothing.
    std::function<void()> savedInputChecks;
    // Opens a web page; none: the desktop's browser.
    std::function<void(const QUrl&)> openUrl;
    // Shows the program's own help (when no help page can be formed); none:
    // nothing.
    std::function<void()> showHelp;
    // The brightness of the window's screen (0 to 1), none while the window
    // has no screen; and its setter.
    std::function<std::optional<double>()> screenBrightness;
    std::function<void(double)> setScreenBrightness;
};

class CatalystWindowHandlers : public QObject {
    Q_OBJECT

public:
    static constexpr double kLockedBrightness = 0.1;

    CatalystWindowHandlers(TolvekApp& app, CatalystWindowState& state, CatalystWindowHooks hooks,
                           QObject* parent = nullptr);

    void handleLocalControlLockChange(bool locked);
    void syncCommandBridge();
    void installCommandBridgeActions();
    void handleSettingsSheetPresentedChange(bool presented);
    void updateDiscoveryRefreshContext();
    // The recording surface's handlers (once; later calls do nothing).
    void attachRecordingSurfaceHandlers();

    // "https://<host>/mac" on the web service host setting; none without one.
    std::optional<QUrl> helpUrl() const;
    // Asks for location access where needed and for one fix once granted;
    // without access the location data is cleared.
    void requestLocationIfAuthorized();

private:
    void attachWindowLevelHandlers();
    void toggleRecording();
    void addLocalMarker(int index);

    TolvekApp& app_;
    CatalystWindowState& state_;
    CatalystWindowHooks hooks_;
    bool surfaceHandlersAttached_ = false;
};

}  // namespace tolvek::app
