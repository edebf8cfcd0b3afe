#pragma once
// SettingsContext: the long-lived objects the settings window is handed by the
// main window. The window owns none of them; every one outlives it.
//
// The main window fills the references; SettingsView copies the context for
// one showing and sets `controller` to that showing's SettingsController, so
// every section and page factory reaches both the shared objects and the
// window's view state through the one argument.
//
// Thread: main thread.

namespace tolvek {
class ArtNetTimecodeManager;
class CoreMIDITimecodeManager;
class DropboxUploadManager;
class ETCResponseGWTimecodeManager;
class NTPTimeManager;
class OSCSettings;
class Scheduler;
class ShowSettings;
class StorageUploadCoordinator;
class TapLabelSettings;
class TimecodeUDPManager;
}  // namespace tolvek
namespace tolvek::eos {
class OSCManager;
class OSCThirdPartyManager;
}  // namespace tolvek::eos
namespace tolvek::qlab {
class QLabManager;
}
namespace tolvek::remote {
class OSCUdpManager;
class WebInterfaceServer;
}  // namespace tolvek::remote
namespace tolvek::viewmodel {
class CameraViewModel;
}
namespace tolvek::app {
// Lives in the app layer (it needs the position source); the settings window
// only holds the reference.
class LocationDataManager;
}  // namespace tolvek::app

namespace tolvek::views {
class SourceSettingsController;
}

namespace tolvek::views::settings {

class SettingsController;
class SettingsLocationService;

struct SettingsContext {
    OSCSettings& oscSettings;
    ShowSettings& showSettings;
    TapLabelSettings& tapLabelSettings;
    eos::OSCManager& oscManager;
    eos::OSCThirdPartyManager& oscThirdPartyManager;
    remote::OSCUdpManager& oscUdpManager;
    remote::WebInterfaceServer& webInterfaceServer;
    TimecodeUDPManager& timecodeUDPManager;
    ETCResponseGWTimecodeManager& etcResponseGWTimecodeManager;
    CoreMIDITimecodeManager& coreMIDITimecodeManager;
    ArtNetTimecodeManager& artNetTimecodeManager;
    NTPTimeManager& ntpTimeManager;
    DropboxUploadManager& dropboxUploadManager;
    StorageUploadCoordinator& storageUploadCoordinator;
    app::LocationDataManager& locationDataManager;
    qlab::QLabManager& qlabManager;
    viewmodel::CameraViewModel& cameraViewModel;
    // The window's delayed steps (commits, status refresh, connection wait).
    Scheduler& scheduler;
    // The location manager as the Location section uses it (the application
    // implements it over locationDataManager); none: no position backend.
    SettingsLocationService* locationService = nullptr;

    // The showing's view state; set by SettingsView, never null inside a
    // section or page factory.
    SettingsController* controller = nullptr;
    // The showing's source settings (drafts, commits, status rules); set by
    // SettingsView with the controller.
    SourceSettingsController* sourceSettings = nullptr;
};

}  // namespace tolvek::views::settings
