#pragma once
// TolvekApp: the composition root. It installs the application delegate,
// keeps the display awake, asks console discovery for its launch refresh and
// then creates every long-lived object exactly once, in this order, keeping
// each for the life of the process:
//
//   commandBridge, updaterBridge, cameraViewModel (which builds the capture
//   front end, the recording engine and through it the RTSP streaming
//   manager), showSettings, oscSettings, oscManager, oscThirdPartyManager,
//   oscUdpManager, webInterfaceServer, timecodeUDPManager,
//   etcResponseGWTimecodeManager, coreMIDITimecodeManager,
//   artNetTimecodeManager, oscStatus, ntpTimeManager,
//   storageUploadCoordinator, tapLabelSettings, locationDataManager,
//   qlabManager.
//
// The one OSC message dispatcher of the Eos links is created right before
// them; the control server and the web remote need none (they hand commands
// to the program's commands directly).
//
// The root wires no object to another: the main window does that when it is
// first shown, handing engines() (every long-lived engine and model object
// in one context) to each engine that works with several of them.
// Destruction runs in reverse order.
//
// Thread: main thread.

#include "remote/EngineContext.h"

#include <QObject>
#include <QSize>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace tolvek {
class ArtNetTimecodeManager;
class CoreMIDITimecodeManager;
class DefaultsStore;
class ETCResponseGWTimecodeManager;
class NTPTimeManager;
class OSCSettings;
class OSCStatus;
class ShowSettings;
class StorageUploadCoordinator;
class TapLabelSettings;
class TimecodeUDPManager;
}  // namespace tolvek
namespace tolvek::media {
class PreviewDisplaySize;
}  // namespace tolvek::media
namespace tolvek::eos {
class OSCManager;
class OSCMessageDispatcher;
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
class ViewModelParts;
}  // namespace tolvek::viewmodel

namespace tolvek::app {

class CatalystCommandBridge;
class CatalystMenuAppDelegate;
class CatalystUpdaterBridge;
class IdleInhibitor;
class LocationDataManager;
class SettingsLocationAdapter;
class QLabViewModelAdapter;
class RemoteViewModelAdapter;

struct AppEnvironment {
    // None: DefaultsStore::standard().
    DefaultsStore* defaults = nullptr;
    // None: the plug-ins folder beside the executable.
    std::optional<QString> plugInsFolder;
    // The synthetic camera films this file of raw YUYV pictures (empty: its
    // pattern), of this size (invalid: 1920×1080).
    QString syntheticCameraFile;
    QSize syntheticCameraSize;
};

class TolvekApp : public QObject {
    Q_OBJECT

public:
    explicit TolvekApp(AppEnvironment environment = {}, QObject* parent = nullptr);
    ~TolvekApp() override;

    // At quit: a recording in progress is stopped and finished (within the
    // limit), so its file is complete before the objects go.
    void finishRecordingBeforeQuit(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // The names of the objects in the order they were created.
    const QStringList& creationLog() const { return creationLog_; }

    // The settings store every object of the graph reads.
    DefaultsStore& defaults() const { return defaults_; }
    CatalystMenuAppDelegate& appDelegate() const { return *appDelegate_; }
    IdleInhibitor& idleInhibitor() const { return *idleInhibitor_; }
    CatalystCommandBridge& commandBridge() const { return *commandBridge_; }
    CatalystUpdaterBridge& updaterBridge() const { return *updaterBridge_; }
    // The camera view model as its users reach it; its builder (for the
    // start-up wiring, which sets its weak references).
    viewmodel::ViewModelParts& viewModel() const { return *viewModel_; }
    viewmodel::CameraViewModel& cameraViewModel() const { return *cameraViewModel_; }
    // The size the window's preview draws camera frames at, for the camera's
    // thread to scale them to.
    const std::shared_ptr<media::PreviewDisplaySize>& previewDisplaySize() const { return previewDisplaySize_; }
    RemoteViewModelAdapter& remoteViewModel() const { return *remoteViewModel_; }
    QLabViewModelAdapter& qlabViewModel() const { return *qlabViewModel_; }
    ShowSettings& showSettings() const { return *showSettings_; }
    OSCSettings& oscSettings() const { return *oscSettings_; }
    eos::OSCMessageDispatcher& dispatcher() const { return *dispatcher_; }
    eos::OSCManager& oscManager() const { return *oscManager_; }
    eos::OSCThirdPartyManager& oscThirdPartyManager() const { return *oscThirdPartyManager_; }
    remote::OSCUdpManager& oscUdpManager() const { return *oscUdpManager_; }
    remote::WebInterfaceServer& webInterfaceServer() const { return *webInterfaceServer_; }
    TimecodeUDPManager& timecodeUDPManager() const { return *timecodeUDPManager_; }
    ETCResponseGWTimecodeManager& etcResponseGWTimecodeManager() const { return *etcResponseGWTimecodeManager_; }
    CoreMIDITimecodeManager& coreMIDITimecodeManager() const { return *coreMIDITimecodeManager_; }
    ArtNetTimecodeManager& artNetTimecodeManager() const { return *artNetTimecodeManager_; }
    OSCStatus& oscStatus() const { return *oscStatus_; }
    NTPTimeManager& ntpTimeManager() const { return *ntpTimeManager_; }
    StorageUploadCoordinator& storageUploadCoordinator() const { return *storageUploadCoordinator_; }
    TapLabelSettings& tapLabelSettings() const { return *tapLabelSettings_; }
    LocationDataManager& locationDataManager() const { return *locationDataManager_; }
    qlab::QLabManager& qlabManager() const { return *qlabManager_; }
    // The objects above in one context, every member set.
    const remote::EngineContext& engines() const { return engines_; }
    // The location manager as the settings window's Location section uses
    // it; made at first use (not one of the long-lived objects above).
    SettingsLocationAdapter& settingsLocationService();

private:
    template <typename T>
    T* created(std::unique_ptr<T>& slot, std::unique_ptr<T> object, const char* name);

    DefaultsStore& defaults_;
    QStringList creationLog_;
    // Declaration order is creation order; destruction runs backwards.
    std::unique_ptr<CatalystMenuAppDelegate> appDelegate_;
    std::unique_ptr<IdleInhibitor> idleInhibitor_;
    std::unique_ptr<CatalystCommandBridge> commandBridge_;
    std::unique_ptr<CatalystUpdaterBridge> updaterBridge_;
    std::shared_ptr<media::PreviewDisplaySize> previewDisplaySize_;
    std::unique_ptr<viewmodel::CameraViewModel> cameraViewModel_;
    viewmodel::ViewModelParts* viewModel_ = nullptr;  // cameraViewModel_'s
    std::unique_ptr<RemoteViewModelAdapter> remoteViewModel_;
    std::unique_ptr<QLabViewModelAdapter> qlabViewModel_;
    std::unique_ptr<ShowSettings> showSettings_;
    std::unique_ptr<OSCSettings> oscSettings_;
    std::unique_ptr<eos::OSCMessageDispatcher> dispatcher_;
    std::unique_ptr<eos::OSCManager> oscManager_;
    std::unique_ptr<eos::OSCThirdPartyManager> oscThirdPartyManager_;
    std::unique_ptr<remote::OSCUdpManager> oscUdpManager_;
    std::unique_ptr<remote::WebInterfaceServer> webInterfaceServer_;
    std::unique_ptr<TimecodeUDPManager> timecodeUDPManager_;
    std::unique_ptr<ETCResponseGWTimecodeManager> etcResponseGWTimecodeManager_;
    std::unique_ptr<CoreMIDITimecodeManager> coreMIDITimecodeManager_;
    std::unique_ptr<ArtNetTimecodeManager> artNetTimecodeManager_;
    std::unique_ptr<OSCStatus> oscStatus_;
    std::unique_ptr<NTPTimeManager> ntpTimeManager_;
    std::unique_ptr<StorageUploadCoordinator> storageUploadCoordinator_;
    std::unique_ptr<TapLabelSettings> tapLabelSettings_;
    std::unique_ptr<LocationDataManager> locationDataManager_;
    std::unique_ptr<qlab::QLabManager> qlabManager_;
    std::unique_ptr<SettingsLocationAdapter> settingsLocationService_;
    remote::EngineContext engines_;
};

}  // namespace tolvek::app
