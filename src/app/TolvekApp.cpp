/*
 * The constructor builds the program's object graph and leaves it unwired, apart from a few links
 * such as the overlay image following its notifier and uploads keeping the machine awake. Objects
 * go through created(), which stores them in their member and logs their name. Once the slots are
 * filled, engines_ receives plain pointers to the engines and models, so one context can be handed
 * around without ownership. The settings store is shared by reference and must outlive the graph.
 * At quit, finishRecordingBeforeQuit() has to run while the graph still exists, because it pumps
 * events until the recording is done.
 */
#include "app/TolvekApp.h"

#include "app/CatalystCommandBridge.h"
#include "app/CatalystMenuAppDelegate.h"
#include "app/CatalystUpdaterBridge.h"
#include "app/IdleInhibitor.h"
#include "app/LocationDataManager.h"
#include "app/SettingsLocationAdapter.h"
#include "app/RemoteOverlayImageStore.h"
#include "app/ViewModelServiceAdapters.h"
#include "capture/DesktopCaptureFrontEnd.h"
#include "media/DisplayPicture.h"
#include "eos/OSCDiscoveryManager.h"
#include "media/CaptureDevices.h"
#include "eos/OSCManager.h"
#include "eos/OSCMessageDispatcher.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/ConsoleDiscoverySource.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "model/TapLabelSettings.h"
#include "platform/DefaultsStore.h"
#include "qlab/QLabManager.h"
#include "remote/OSCUdpManager.h"
#include "remote/WebInterfaceServer.h"
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/ETCResponseGWTimecodeManager.h"
#include "timecode/NTPTimeManager.h"
#include "timecode/TimecodeUDPManager.h"
#include "uploads/StorageUploadCoordinator.h"
#include "viewmodel/CameraViewModel.h"
#include "viewmodel/CaptureInputs.h"
#include "viewmodel/OverlayContent.h"
#include "viewmodel/RecordingControl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

namespace tolvek::app {

inline constexpr char kLaunchDiscoveryReason[] = "app_launch_catalyst";

// The object is fully built before this call begins, so its slot is still empty while its
// constructor runs. The name is logged only after the slot is filled. The returned pointer does
// not own the object; the slot does.
template <typename T>
T* TolvekApp::created(std::unique_ptr<T>& slot, std::unique_ptr<T> object, const char* name) {
    slot = std::move(object);
    creationLog_ << QString::fromLatin1(name);
    return slot.get();
}

// defaults_ is bound in the initialiser list since a reference cannot be set later. A store passed
// in stays the caller's and is not deleted here.
TolvekApp::TolvekApp(AppEnvironment environment, QObject* parent)
    : QObject(parent), defaults_(environment.defaults ? *environment.defaults : DefaultsStore::standard()) {
    DefaultsStore& defaults = defaults_;

    // The initialiser: delegate, display kept awake, the launch discovery
    // burst (the first use of the shared discovery creates it).
    created(appDelegate_, std::make_unique<CatalystMenuAppDelegate>(), "appDelegate");
    created(idleInhibitor_, std::make_unique<IdleInhibitor>(), "idleInhibitor");
    // Registered before any model object is built, so that settings which look for console
    // discovery find the one shared instance.
    ConsoleDiscoverySource::setSharedProvider(
        []() -> ConsoleDiscoverySource& { return eos::OSCDiscoveryManager::shared(); });
    eos::OSCDiscoveryManager::shared().requestRefresh(QString::fromLatin1(kLaunchDiscoveryReason));
    // This is a step and not an object, so it is logged by hand to show its place in the order.
    creationLog_ << QStringLiteral("discoveryRefresh");

    // The owned objects, once each.
    created(commandBridge_, std::make_unique<CatalystCommandBridge>(), "commandBridge");
    created(updaterBridge_,
            environment.plugInsFolder ? std::make_unique<CatalystUpdaterBridge>(*environment.plugInsFolder, nullptr)
                                      : std::make_unique<CatalystUpdaterBridge>(),
            "updaterBridge");
    // Made before the factory below, which copies this shared pointer. The front end and the
    // preview then work on the same size object, whichever of them is released first.
    previewDisplaySize_ = std::make_shared<media::PreviewDisplaySize>();
    // The file, size and preview pointer are captured by value, so the factory does not depend on
    // the environment argument. The settings store is captured by reference and has to live as
    // long as the factory can be called.
    auto makeFrontEnd = [&defaults, file = environment.syntheticCameraFile, size = environment.syntheticCameraSize,
                         shownAt = previewDisplaySize_](
                            OverlaySnapshotStore& store) -> std::unique_ptr<capture::CaptureCoordinating> {
        // This local hides the capture namespace for plain names only. Lookup before :: skips
        // variables, so capture::DesktopCaptureFrontEnd below still resolves.
        capture::DesktopCaptureEnvironment capture;
        capture.defaults = &defaults;
        capture.previewDisplaySize = shownAt;
        capture.camera.synthetic.pictureFile = file;
        // A default QSize is -1 by -1 and therefore invalid, which leaves the camera's own size in
        // place. With 1280 by 720, both the camera and the device probe get those numbers, so the
        // probe reports the size that is really filmed.
        if (size.isValid()) {
            capture.camera.synthetic.width = size.width();
            capture.camera.synthetic.height = size.height();
            capture.deviceProbe =
                media::withSyntheticCameraSize(media::systemCaptureDeviceProbe(), size.width(), size.height());
        }
        return std::make_unique<capture::DesktopCaptureFrontEnd>(store, std::move(capture));
    };
    auto* viewModel = created(cameraViewModel_,
                              std::make_unique<viewmodel::CameraViewModel>(makeFrontEnd, Scheduler::system(), defaults),
                              "cameraViewModel");
    // Kept as the base type, for users who need only the parts. The conversion has to happen here,
    // where the full class is known; the header only declares it.
    viewModel_ = viewModel;
    // The NDI and OMT inputs, made when a source of theirs is first used.
    viewModel->captureInputs().setNetworkVideoInputFactory(viewmodel::makeNetworkVideoInput);
    // The view model shows the remote overlay image kept from an earlier
    // venue reply, and follows every change of it.
    viewModel->overlayContent().setRemoteOverlayImage(loadRemoteOverlayImage(defaults));
    // The view model is the connection's context, so Qt drops the connection when it is destroyed,
    // and the shared notifier cannot call into a dead object. The handler loads the image from the
    // store again, as the signal's arguments are not used.
    connect(&RemoteOverlayImageNotifier::shared(), &RemoteOverlayImageNotifier::didChange, viewModel,
            [viewModel, &defaults] {
                viewModel->overlayContent().setRemoteOverlayImage(loadRemoteOverlayImage(defaults));
            });
    // The two adapters bypass created() and so do not appear in creationLog(). They hold a
    // reference to the view model and are declared after it, so they are destroyed first.
    remoteViewModel_ = std::make_unique<RemoteViewModelAdapter>(*viewModel);
    qlabViewModel_ = std::make_unique<QLabViewModelAdapter>(*viewModel);
    created(showSettings_, std::make_unique<ShowSettings>(defaults), "showSettings");
    created(oscSettings_, std::make_unique<OSCSettings>(defaults), "oscSettings");
    created(dispatcher_, std::make_unique<eos::OSCMessageDispatcher>(), "oscMessageDispatcher");
    // Both links start their liveness loop and path monitor as they are built.
    created(oscManager_, std::make_unique<eos::OSCManager>(), "oscManager");
    created(oscThirdPartyManager_, std::make_unique<eos::OSCThirdPartyManager>(), "oscThirdPartyManager");
    created(oscUdpManager_, std::make_unique<remote::OSCUdpManager>(remote::OSCUdpManager::Environment{}),
            "oscUdpManager");
    created(webInterfaceServer_,
            std::make_unique<remote::WebInterfaceServer>(remote::WebInterfaceServer::Environment{}),
            "webInterfaceServer");
    created(timecodeUDPManager_, std::make_unique<TimecodeUDPManager>(), "timecodeUDPManager");
    created(etcResponseGWTimecodeManager_, std::make_unique<ETCResponseGWTimecodeManager>(),
            "etcResponseGWTimecodeManager");
    created(coreMIDITimecodeManager_, std::make_unique<CoreMIDITimecodeManager>(), "coreMIDITimecodeManager");
    created(artNetTimecodeManager_, std::make_unique<ArtNetTimecodeManager>(), "artNetTimecodeManager");
    created(oscStatus_, std::make_unique<OSCStatus>(), "oscStatus");
    created(ntpTimeManager_, std::make_unique<NTPTimeManager>(), "ntpTimeManager");
    // The system services are taken as they are except for the store, which is replaced so that
    // uploads read the same settings as the rest of the graph.
    auto uploads = StorageUploadCoordinator::systemServices();
    uploads.defaults = &defaults;
    created(storageUploadCoordinator_, std::make_unique<StorageUploadCoordinator>(std::move(uploads)),
            "storageUploadCoordinator");
    // The machine stays awake while a file is being sent.
    inhibitIdleWhileUploading(*idleInhibitor_, *storageUploadCoordinator_);
    created(tapLabelSettings_, std::make_unique<TapLabelSettings>(defaults), "tapLabelSettings");
    LocationDataManager::Environment location;
    location.defaults = &defaults;
    created(locationDataManager_, std::make_unique<LocationDataManager>(location), "locationDataManager");
    created(qlabManager_, std::make_unique<qlab::QLabManager>(), "qlabManager");

    // Filled last, because a slot read earlier would give null. These pointers own nothing, and an
    // engine added to the context needs its own line here.
    engines_.oscSettings = oscSettings_.get();
    engines_.showSettings = showSettings_.get();
    engines_.oscStatus = oscStatus_.get();
    engines_.tapLabelSettings = tapLabelSettings_.get();
    engines_.cameraViewModel = cameraViewModel_.get();
    engines_.remoteViewModel = remoteViewModel_.get();
    engines_.oscManager = oscManager_.get();
    engines_.oscThirdPartyManager = oscThirdPartyManager_.get();
    engines_.qlabManager = qlabManager_.get();
    engines_.oscUdpManager = oscUdpManager_.get();
    engines_.webInterfaceServer = webInterfaceServer_.get();
    engines_.timecodeUDPManager = timecodeUDPManager_.get();
    engines_.etcResponseGWTimecodeManager = etcResponseGWTimecodeManager_.get();
    engines_.coreMIDITimecodeManager = coreMIDITimecodeManager_.get();
    engines_.artNetTimecodeManager = artNetTimecodeManager_.get();
    engines_.ntpTimeManager = ntpTimeManager_.get();
}

// Defaulted here and not in the header, because deleting through the unique_ptr members needs the
// complete types that this file includes.
TolvekApp::~TolvekApp() = default;

// Created on the first call and reused afterwards. It refers to the location manager, whose member
// is declared earlier and so outlives it.
SettingsLocationAdapter& TolvekApp::settingsLocationService() {
    if (!settingsLocationService_) settingsLocationService_ = std::make_unique<SettingsLocationAdapter>(*locationDataManager_);
    return *settingsLocationService_;
}

// Returns at once when nothing is being recorded or finalised. Otherwise it blocks the caller but
// keeps handling events, so handlers may run during the wait. When the limit passes it returns
// without reporting that the file is unfinished.
void TolvekApp::finishRecordingBeforeQuit(std::chrono::milliseconds limit) {
    auto& viewModel = *cameraViewModel_;
    if (!viewModel.recording().isRecording() && !viewModel.recording().isFinalizing()) return;
    std::printf("Tolvek: finishing the recording before quitting\n");
    // A recording that is already being finalised was stopped before, so it is only waited for.
    if (viewModel.recording().isRecording()) viewModel.recording().stopRecording();
    QElapsedTimer waited;
    waited.start();
    // Both flags are watched, so the wait goes on whether the stop is still pending or the file is
    // being completed. The limit is tested between passes and can be overrun by one pass; a limit
    // of 0 still requests the stop but does not wait.
    while ((viewModel.recording().isRecording() || viewModel.recording().isFinalizing()) &&
           waited.elapsed() < limit.count()) {
        // The main event loop has ended by now, so queued events are delivered only here. One call
        // spends about 50 ms at most on them and returns early when none are pending; the 10 ms
        // sleep then keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

}  // namespace tolvek::app
