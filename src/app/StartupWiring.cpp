#include "app/StartupWiring.h"

#include "app/LocationDataManager.h"
#include "app/SavedFilesNotice.h"
#include "app/SettingsChangeHandlers.h"
#include "app/SourceSwitching.h"
#include "app/TolvekApp.h"
#include "app/ViewModelServiceAdapters.h"
#include "capture/CaptureCoordinating.h"
#include "eos/OSCManager.h"
#include "eos/OSCMessageDispatcher.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "qlab/QLabManager.h"
#include "remote/OSCUdpManager.h"
#include "remote/WebInterfaceServer.h"
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/ETCResponseGWTimecodeManager.h"
#include "timecode/NTPTimeManager.h"
#include "timecode/TimecodeReceiverSettings.h"
#include "timecode/TimecodeUDPManager.h"
#include "uploads/DropboxUploadManager.h"
#include "uploads/ICloudDriveUploadManager.h"
#include "uploads/StorageUploadCoordinator.h"
#include "viewmodel/CameraViewModel.h"
#include "viewmodel/CaptureInputs.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/ConsoleLinkServices.h"
#include "viewmodel/RecordingOptions.h"
#include "viewmodel/StatusMirror.h"
#include "viewmodel/StatusRequestHandlers.h"
#include "viewmodel/TimecodeFeed.h"

#include <QPointer>

#include <algorithm>

namespace tolvek::app {

namespace {

constexpr double kControlBarHeight = 150;

// Finished recordings and photos go to the selected provider's manager with
// enabling off: the manager returns at once and nothing is queued.
void handOutputsToUploads(TolvekApp& app) {
    auto& viewModel = app.cameraViewModel();
    QPointer<StorageUploadCoordinator> uploads(&app.storageUploadCoordinator());
    QPointer<ShowSettings> show(&app.showSettings());
    QPointer<viewmodel::CameraViewModel> model(&viewModel);
    auto title = [show, model] {
        QString name = show ? show->showName() : QString();
        return name.replace(QStringLiteral("$$"), model ? model->consoleDisplay().eosShowFileName() : QString());
    };
    viewModel.onRecordingOutputReady = [uploads, title](const capture::CaptureRecordingOutput& output) {
        if (!uploads) return;
        const QString file = output.url.toLocalFile();
        if (uploads->selectedProvider() == StorageProvider::iCloudDrive) {
            uploads->iCloudDriveManager().enqueueRecordingUpload(file, output.recordingStartedAt, output.duration,
                                                                 title(), QStringLiteral("/"), false);
        } else {
            uploads->dropboxManager().enqueueRecordingUpload(file, output.recordingStartedAt, output.duration, title(),
                                                             QStringLiteral("/"), false);
        }
    };
    viewModel.onPhotoOutputReady = [uploads, title](const capture::CapturePhotoOutput& output) {
        if (!uploads) return;
        const QString file = output.url.toLocalFile();
        if (uploads->selectedProvider() == StorageProvider::iCloudDrive) {
            uploads->iCloudDriveManager().enqueuePhotoUpload(file, output.originalFileName, output.capturedAt, title(),
                                                             QStringLiteral("/"), false);
        } else {
            uploads->dropboxManager().enqueuePhotoUpload(file, output.originalFileName, output.capturedAt, title(),
                                                         QStringLiteral("/"), false);
        }
    };
}

// The live show state and the settings as they are now, into the view model
// and the capture side (the status mirror and the change handlers carry every
// later change).
void copyInitialState(TolvekApp& app) {
    auto& vm = app.cameraViewModel();
    auto& status = app.oscStatus();
    auto& settings = app.oscSettings();
    auto& show = app.showSettings();
    status.setEosCueElapsedEnabled(settings.eosCueElapsedEnabled());
    app.dispatcher().restoreEosShowDisplay(&status, &settings);
    viewmodel::StatusMirror::copyCurrentState(status, vm);
    vm.consoleDisplay().setIsThirdPartyOSCConnected(app.oscThirdPartyManager().isConnected());
    vm.consoleDisplay().setIsMainOSCConnected(SettingsChangeHandlers::mainLinkConnected(
        app.oscManager().isConnected(), app.oscThirdPartyManager().isConnected(), settings.isEosVersionAtLeast3_3_9(),
        settings.eosPort().has_value()));
    vm.recordingOptions().setRecordCleanVideo(settings.recordCleanVideo());
    vm.recordingOptions().setRecordCleanVideoWithMetadata(settings.recordCleanVideoWithMetadata());
    vm.recordingOptions().setChapterMarkerMode(settings.chapterMarkerMode());
    vm.recordingOptions().setEosCueSnaps(settings.eosCueSnaps());
    vm.recordingOptions().setUploadsEnabled(false);
    vm.recordingOptions().setUploadsInProgress(
        SettingsChangeHandlers::selectedPendingUploadCount(app.storageUploadCoordinator()) > 0);
    auto& location = app.locationDataManager();
    auto& capture = vm.captureCoordinator();
    capture.setLocationMetadata(settings.addLocationDataToMedia(),
                                SettingsChangeHandlers::coordinatePair(location.currentLocation()));
    capture.setVenue(show.currentVenueName(), show.currentVenueTown(), show.currentVenueCountry());
    // On this platform access is the position source itself: without one
    // the location data is cleared, with one a fix is asked for.
    if (settings.addLocationDataToMedia()) {
        location.requestAuthorizationIfNeeded();
        location.requestCurrentLocation();
    }
}

}  // namespace

QSizeF previewSizeFor(QSizeF container) {
    const double width = container.width();
    const double available = std::max(container.height() - kControlBarHeight, 1.0);
    if (available < width * 9 / 16) return {available * 16 / 9, available};
    return {width, width * 9 / 16};
}

void wireServicesAtFirstAppearance(TolvekApp& app) {
    auto& viewModel = app.cameraViewModel();
    auto& oscSettings = app.oscSettings();
    // The recording format (each setter re-applies it).
    viewModel.recordingOptions().setRecordingVideoResolution(oscSettings.recordingVideoResolution());
    viewModel.recordingOptions().applyRecordingFormat();
    viewModel.recordingOptions().setRecordingVideoCodec(oscSettings.recordingVideoCodec());
    viewModel.recordingOptions().applyRecordingFormat();
    viewModel.recordingOptions().setRecordingVideoBitRate(oscSettings.recordingVideoBitRate());
    viewModel.recordingOptions().applyRecordingFormat();
    viewModel.setShowSettings(&app.showSettings());
    viewModel.setOscSettings(&app.oscSettings());
    viewModel.setOscStatus(&app.oscStatus());
    // The live show state, the remote requests and the settings reach the
    // view model from now on (once: a later appearance keeps what it made).
    if (!viewModel.findChild<viewmodel::StatusMirror*>(QString(), Qt::FindDirectChildrenOnly)) {
        new viewmodel::StatusMirror(viewModel, app.oscStatus(), &viewModel);
        new viewmodel::StatusRequestHandlers(viewModel, app.oscStatus(), app.oscSettings(), Scheduler::system(),
                                             &viewModel);
        new SettingsChangeHandlers(app, &viewModel);
    }
    // The capture session is prepared and started: the camera runs from the
    // window's first appearance on.
    viewModel.captureCoordinator().configureSession();
    viewModel.captureCoordinator().refreshInputDevices();
    viewModel.captureCoordinator().startSession();
    // Uploads off, whatever was chosen before; the remote upload switch
    // follows the selected provider's availability from here on.
    oscSettings.setEnableUploads(false);
    oscSettings.setIsStorageProviderAvailable(app.storageUploadCoordinator().isSelectedProviderAvailable());
    handOutputsToUploads(app);
    announceSavedRecordings(app);

    for (eos::EosConnectionEngine* link : {static_cast<eos::EosConnectionEngine*>(&app.oscManager()),
                                           static_cast<eos::EosConnectionEngine*>(&app.oscThirdPartyManager())}) {
        link->setOscSettings(&app.oscSettings());
        link->setOscStatus(&app.oscStatus());
        link->setShowSettings(&app.showSettings());
        link->setDispatcher(&app.dispatcher());
        link->setCameraViewModel(&viewModel.consoleLinkServices());
    }
    app.oscManager().setThirdPartyManager(&app.oscThirdPartyManager());
    app.oscThirdPartyManager().setOSCManager(&app.oscManager());
    app.oscThirdPartyManager().setNTPTimeManager(&app.ntpTimeManager());

    auto& udp = app.oscUdpManager();
    udp.setEngines(app.engines());  // this starts the listener while OSC control is on
    udp.startListening(app.oscSettings().oscUdpPort());

    auto& web = app.webInterfaceServer();
    web.setEngines(app.engines());
    web.applyWebInterfaceSetting();

    auto& qlab = app.qlabManager();
    qlab.setCameraViewModel(&app.qlabViewModel());
    qlab.setOscStatus(&app.oscStatus());
    qlab.setOscSettings(&app.oscSettings());

    // The timecode receivers, receiver by receiver; the view model reads the
    // UDP and gateway receivers directly, the others through the show state
    // (their latest sample gives the rate of the text).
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
    viewModel.timecodeFeed().setTimecodeUDPManager(&app.timecodeUDPManager());
    viewModel.timecodeFeed().setETCResponseGWTimecodeManager(&app.etcResponseGWTimecodeManager());
    viewModel.timecodeFeed().setCoreMIDITimecodeManager(&app.coreMIDITimecodeManager());
    viewModel.timecodeFeed().setArtNetTimecodeManager(&app.artNetTimecodeManager());
    app.ntpTimeManager().setOscSettings(&app.oscSettings());
    viewModel.setNtpTimeManager(&app.ntpTimeManager());
    // SNTP by lighting source; both Eos clients are set up either way.
    if (oscSettings.lxConsoleType() == LXConsoleType::eos) {
        app.ntpTimeManager().setupClient();
    } else {
        app.ntpTimeManager().stopSync();
    }
    app.oscManager().setupClient();
    app.oscThirdPartyManager().setupClient(oscSettings.eosHost());
    qlab.updateConnection(oscSettings.qlabHost(), oscSettings.qlabPort(), oscSettings.qlabPasscode());
    qlab.start();

    applyCueSourceConnections(app);
    applyTimecodeInputSource(app);
    copyInitialState(app);
    // The camera menu lists network sources whether or not one is chosen.
    viewModel.captureInputs().startDiscovery(viewmodel::NetworkInputKind::ndi);
    viewModel.captureInputs().startDiscovery(viewmodel::NetworkInputKind::omt);
}

}  // namespace tolvek::app
