#include "app/StartupWiring.h"

#include "app/CatalystOSCChangeHandlers.h"
#include "app/SettingsChangeHandlers.h"
#include "app/SourceSwitching.h"
#include "app/TolvekApp.h"
#include "app/ViewModelServiceAdapters.h"
#include "capture/CaptureCoordinating.h"
#include "eos/OSCManager.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "qlab/QLabManager.h"
#include "remote/OSCUdpManager.h"
#include "remote/WebInterfaceServer.h"
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/ETCResponseGWTimecodeManager.h"
#include "timecode/NTPTimeManager.h"
#include "timecode/TimecodeReceiverSettings.h"
#include "timecode/TimecodeUDPManager.h"
#include "viewmodel/CameraViewModel.h"

#include <QPointer>

namespace tolvek::app {

void wireServicesAtFirstAppearance(TolvekApp& app) {
    auto& viewModel = app.cameraViewModel();
    viewModel.setShowSettings(&app.showSettings());
    viewModel.setOscSettings(&app.oscSettings());
    viewModel.setOscStatus(&app.oscStatus());
    // The live show state and the remote requests reach the view model from
    // now on (once: a later appearance keeps the relay it made).
    if (!viewModel.findChild<CatalystOSCChangeHandlers*>(QString(), Qt::FindDirectChildrenOnly)) {
        new CatalystOSCChangeHandlers(viewModel, app.oscStatus(), app.oscSettings(), Scheduler::system(), &viewModel);
        new SettingsChangeHandlers(app, &viewModel);
    }
    // The capture session is prepared and started: the camera runs from the
    // window's first appearance on.
    viewModel.captureCoordinator().configureSession();
    viewModel.captureCoordinator().startSession();

    for (eos::EosConnectionEngine* link : {static_cast<eos::EosConnectionEngine*>(&app.oscManager()),
                                           static_cast<eos::EosConnectionEngine*>(&app.oscThirdPartyManager())}) {
        link->setOscSettings(&app.oscSettings());
        link->setOscStatus(&app.oscStatus());
        link->setShowSettings(&app.showSettings());
        link->setDispatcher(&app.dispatcher());
        link->setCameraViewModel(&viewModel);
    }
    app.oscManager().setThirdPartyManager(&app.oscThirdPartyManager());
    app.oscThirdPartyManager().setOSCManager(&app.oscManager());
    app.oscThirdPartyManager().setNTPTimeManager(&app.ntpTimeManager());

    auto& udp = app.oscUdpManager();
    udp.setShowSettings(&app.showSettings());
    udp.setOscStatus(&app.oscStatus());
    udp.setCameraViewModel(&app.remoteViewModel());
    udp.setQlabManager(&app.qlabManager());
    udp.setOscSettings(&app.oscSettings());  // last: this starts the listener while OSC control is on
    udp.startListening(app.oscSettings().oscUdpPort());

    auto& web = app.webInterfaceServer();
    web.setOscSettings(&app.oscSettings());
    web.setShowSettings(&app.showSettings());
    web.setOscStatus(&app.oscStatus());
    web.setTapLabelSettings(&app.tapLabelSettings());
    web.setQlabManager(&app.qlabManager());
    web.setCameraViewModel(&app.remoteViewModel());
    web.applyWebInterfaceSetting();

    auto& qlab = app.qlabManager();
    qlab.setCameraViewModel(&app.qlabViewModel());
    qlab.setOscStatus(&app.oscStatus());
    qlab.setOscSettings(&app.oscSettings());

    // The timecode receivers, receiver by receiver; the view model reads the
    // UDP and gateway receivers directly, the others through the show state.
    QPointer<OSCSettings> settings(&app.oscSettings());
    app.timecodeUDPManager().setOscStatus(&app.oscStatus());
    app.timecodeUDPManager().setSettingsReader([settings]() -> std::optional<TimecodeUDPSettingsValues> {
        if (!settings) return std::nullopt;
        return TimecodeUDPSettingsValues{settings->timecodeInputSource(), settings->eosNetTimeCodePort(),
                                         settings->eosNetTimeCodeMulticastAddr()};
    });
    app.etcResponseGWTimecodeManager().setOscStatus(&app.oscStatus());
    app.etcResponseGWTimecodeManager().setOscSettings(timecodeReceiverSettingsReader(&app.oscSettings()));
    app.coreMIDITimecodeManager().setOscStatus(&app.oscStatus());
    app.coreMIDITimecodeManager().setOscSettings(timecodeReceiverSettingsReader(&app.oscSettings()));
    app.artNetTimecodeManager().setOscStatus(&app.oscStatus());
    app.artNetTimecodeManager().setOscSettings(timecodeReceiverSettingsReader(&app.oscSettings()));
    viewModel.setTimecodeUDPManager(&app.timecodeUDPManager());
    viewModel.setETCResponseGWTimecodeManager(&app.etcResponseGWTimecodeManager());
    app.ntpTimeManager().setOscSettings(&app.oscSettings());
    viewModel.setNtpTimeManager(&app.ntpTimeManager());

    applyCueSourceConnections(app);
    applyTimecodeInputSource(app);
}

}  // namespace tolvek::app
