#pragma once
// EngineContext: the program's long-lived engines and the model objects they
// share, handed as one object to every engine that works with several of
// them (the OSC control server, the web remote, the settings window) in
// place of one setter per object. The application fills it once, after it
// has created every object (TolvekApp::engines()); tests fill the members
// they need.
//
// Plain pointers to objects the application owns; any member may be null (a
// test, or an engine this build lacks). An engine that keeps a member
// guards it itself (QPointer) and says so. It lives in remote, the lowest
// folder that can name every member.
//
// Thread: main thread, like the objects it names.

namespace tolvek {
class ArtNetTimecodeManager;
class CoreMIDITimecodeManager;
class ETCResponseGWTimecodeManager;
class NTPTimeManager;
class OSCSettings;
class OSCStatus;
class ShowSettings;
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
namespace tolvek::viewmodel {
class ViewModelParts;
}

namespace tolvek::remote {

class OSCUdpManager;
class RemoteCameraViewModel;
class WebInterfaceServer;

struct EngineContext {
    // The settings and the live show state.
    OSCSettings* oscSettings = nullptr;
    ShowSettings* showSettings = nullptr;
    OSCStatus* oscStatus = nullptr;
    TapLabelSettings* tapLabelSettings = nullptr;

    // The camera view model, and the face remote control sees of it.
    viewmodel::ViewModelParts* cameraViewModel = nullptr;
    RemoteCameraViewModel* remoteViewModel = nullptr;

    // The console links, QLab, the remote-control servers.
    eos::OSCManager* oscManager = nullptr;
    eos::OSCThirdPartyManager* oscThirdPartyManager = nullptr;
    qlab::QLabManager* qlabManager = nullptr;
    OSCUdpManager* oscUdpManager = nullptr;
    WebInterfaceServer* webInterfaceServer = nullptr;

    // The timecode receivers and the SNTP client.
    TimecodeUDPManager* timecodeUDPManager = nullptr;
    ETCResponseGWTimecodeManager* etcResponseGWTimecodeManager = nullptr;
    CoreMIDITimecodeManager* coreMIDITimecodeManager = nullptr;
    ArtNetTimecodeManager* artNetTimecodeManager = nullptr;
    NTPTimeManager* ntpTimeManager = nullptr;
};

}  // namespace tolvek::remote
