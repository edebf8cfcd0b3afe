#pragma once
// The long-lived objects of the application that the source settings drive
// and read, handed to the settings controller and its page controllers.
// oscSettings and scheduler are required; the others may be null (tests, or
// an engine this build lacks). Every one outlives the window.

namespace tolvek {
class ArtNetTimecodeManager;
class CoreMIDITimecodeManager;
class ETCResponseGWTimecodeManager;
class NTPTimeManager;
class OSCSettings;
class Scheduler;
class ShowSettings;
class StorageUploadCoordinator;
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
}
namespace tolvek::viewmodel {
class CameraViewModel;
}

namespace tolvek::views {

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

}  // namespace tolvek::views
