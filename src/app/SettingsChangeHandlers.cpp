#include "app/SettingsChangeHandlers.h"

#include "app/TolvekApp.h"
#include "eos/OSCManager.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "viewmodel/CameraViewModel.h"

namespace tolvek::app {

SettingsChangeHandlers::SettingsChangeHandlers(TolvekApp& app, QObject* parent) : QObject(parent), app_(app) {
    auto& settings = app.oscSettings();
    auto& vm = app.cameraViewModel();
    auto& status = app.oscStatus();
    connect(&settings, &OSCSettings::eosCueElapsedEnabledChanged, this,
            [&status](bool value) { status.setEosCueElapsedEnabled(value); });
    connect(&app.oscThirdPartyManager(), &eos::EosConnectionEngine::isConnectedChanged, this, [this, &vm](bool value) {
        vm.setIsThirdPartyOSCConnected(value);
        updateMainLinkConnected();
    });
    connect(&app.oscManager(), &eos::EosConnectionEngine::isConnectedChanged, this,
            [this] { updateMainLinkConnected(); });
    connect(&settings, &OSCSettings::recordCleanVideoChanged, this, [&vm](bool v) { vm.setRecordCleanVideo(v); });
    connect(&settings, &OSCSettings::recordCleanVideoWithMetadataChanged, this,
            [&vm](bool v) { vm.setRecordCleanVideoWithMetadata(v); });
    connect(&settings, &OSCSettings::recordingVideoCodecChanged, this, [&vm](RecordingVideoCodecSetting v) {
        vm.setRecordingVideoCodec(v);
        vm.applyRecordingFormat();
    });
    connect(&settings, &OSCSettings::recordingVideoBitRateChanged, this, [&vm](RecordingVideoBitRateSetting v) {
        vm.setRecordingVideoBitRate(v);
        vm.applyRecordingFormat();
    });
    connect(&settings, &OSCSettings::recordingVideoResolutionChanged, this, [&vm](RecordingVideoResolutionSetting v) {
        vm.setRecordingVideoResolution(v);
        vm.applyRecordingFormat();
    });
    connect(&settings, &OSCSettings::chapterMarkerModeChanged, this,
            [&vm](ChapterMarkerMode v) { vm.setChapterMarkerMode(v); });
    connect(&settings, &OSCSettings::eosCueSnapsChanged, this, [&vm](bool v) { vm.setEosCueSnaps(v); });
}

bool SettingsChangeHandlers::mainLinkConnected(bool primary, bool second, bool versionAtLeast339, bool hasCustomPort) {
    if (primary) return true;
    return versionAtLeast339 && !hasCustomPort && second;
}

void SettingsChangeHandlers::updateMainLinkConnected() {
    const auto& settings = app_.oscSettings();
    app_.cameraViewModel().setIsMainOSCConnected(
        mainLinkConnected(app_.oscManager().isConnected(), app_.oscThirdPartyManager().isConnected(),
                          settings.isEosVersionAtLeast3_3_9(), settings.eosPort().has_value()));
}

}  // namespace tolvek::app
