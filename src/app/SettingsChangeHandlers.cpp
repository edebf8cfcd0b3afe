/*
 * Connects change signals of the settings, the Eos links, the upload coordinator, the location
 * manager and the show settings to the view model, the status object and the capture side. The
 * connections are made once, during construction, and each handler then passes a value on or works
 * one out from the current state. They end with this object, but the handlers hold references to
 * parts of the application, which must outlive it. For uploads the last pending count and provider
 * availability are kept, so that a refresh can tell what has changed.
 */
#include "app/SettingsChangeHandlers.h"

#include "app/LocationDataManager.h"
#include "app/TolvekApp.h"
#include "capture/CaptureCoordinating.h"
#include "eos/OSCManager.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "timecode/NTPTimeManager.h"
#include "uploads/StorageUploadCoordinator.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/RecordingOptions.h"
#include "viewmodel/ViewModelParts.h"

#include <algorithm>

namespace tolvek::app {

SettingsChangeHandlers::SettingsChangeHandlers(TolvekApp& app, QObject* parent) : QObject(parent), app_(app) {
    auto& settings = app.oscSettings();
    auto& vm = app.viewModel();
    auto& status = app.oscStatus();
    connect(&settings, &OSCSettings::eosCueElapsedEnabledChanged, this,
            [&status](bool value) { status.setEosCueElapsedEnabled(value); });
    connect(&app.oscThirdPartyManager(), &eos::EosConnectionEngine::isConnectedChanged, this, [this, &vm](bool value) {
        // This link's state feeds two indicators: its own and the main one, since it can stand in
        // for the primary link.
        vm.consoleDisplay().setIsThirdPartyOSCConnected(value);
        updateMainLinkConnected();
    });
    connect(&app.oscManager(), &eos::EosConnectionEngine::isConnectedChanged, this,
            [this] { updateMainLinkConnected(); });
    connect(&settings, &OSCSettings::recordCleanVideoChanged, this,
            [&vm](bool v) { vm.recordingOptions().setRecordCleanVideo(v); });
    connect(&settings, &OSCSettings::recordCleanVideoWithMetadataChanged, this,
            [&vm](bool v) { vm.recordingOptions().setRecordCleanVideoWithMetadata(v); });
    connect(&settings, &OSCSettings::recordingVideoCodecChanged, this, [&vm](RecordingVideoCodecSetting v) {
        // The option has to be stored first: applyRecordingFormat() takes no argument, so the new
        // value can reach it only through the options. Bit rate and resolution follow the same
        // order.
        vm.recordingOptions().setRecordingVideoCodec(v);
        vm.recordingOptions().applyRecordingFormat();
    });
    connect(&settings, &OSCSettings::recordingVideoBitRateChanged, this, [&vm](RecordingVideoBitRateSetting v) {
        vm.recordingOptions().setRecordingVideoBitRate(v);
        vm.recordingOptions().applyRecordingFormat();
    });
    connect(&settings, &OSCSettings::recordingVideoResolutionChanged, this, [&vm](RecordingVideoResolutionSetting v) {
        vm.recordingOptions().setRecordingVideoResolution(v);
        vm.recordingOptions().applyRecordingFormat();
    });
    connect(&settings, &OSCSettings::chapterMarkerModeChanged, this,
            [&vm](ChapterMarkerMode v) { vm.recordingOptions().setChapterMarkerMode(v); });
    connect(&settings, &OSCSettings::eosCueSnapsChanged, this,
            [&vm](bool v) { vm.recordingOptions().setEosCueSnaps(v); });

    // Leaving follow-master playback: the shown list is the chosen one again.
    connect(&settings, &OSCSettings::eosFollowMasterPlaybackChanged, this, [&settings, &status](bool follow) {
        if (follow) return;
        // The stored number is brought into 1 to 9999 before it is shown: 0 becomes "1" and 12000
        // becomes "9999".
        status.setEosCueList(QString::number(std::clamp(settings.eosCueList(), 1, 9999)));
    });
    connectUploads();
    // The console's clock follows a new console address (Eos only).
    connect(&settings, &OSCSettings::eosHostChanged, this, [this](const QString& host) {
        // The console type is looked up on each host change, so switching the type later needs no
        // new connection.
        if (app_.oscSettings().lxConsoleType() == LXConsoleType::eos) app_.ntpTimeManager().hostDidChange(host);
    });
    connectLocationAndVenue();
}

// Both the starting value and every refresh take the count from here, so the comparison in
// refreshUploadState() is between like values.
int SettingsChangeHandlers::selectedPendingUploadCount(StorageUploadCoordinator& uploads) {
    return uploads.pendingUploadCount();
}

// Uploads stay off: switching them on is undone at once, and a provider
// that goes away switches them off. The settings carry the provider's
// availability for the remote upload switch and the web remote.
void SettingsChangeHandlers::connectUploads() {
    auto& settings = app_.oscSettings();
    auto& vm = app_.viewModel();
    auto& uploads = app_.storageUploadCoordinator();
    connect(&settings, &OSCSettings::enableUploadsChanged, this, [&settings, &vm](bool enabled) {
        // If the setter signals this change, the handler runs again with false, skips this branch
        // and ends, so the nesting stops after one level.
        if (enabled) settings.setEnableUploads(false);
        vm.recordingOptions().setUploadsEnabled(false);
    });
    // These are the baseline for refreshUploadState(). They are recorded without being passed on,
    // so only later differences have an effect.
    pendingUploads_ = selectedPendingUploadCount(uploads);
    providerAvailable_ = uploads.isSelectedProviderAvailable();
    // The coordinator announces every change of either manager and of the
    // selection (before it is stored): read the values once the change is in.
    connect(&uploads, &StorageUploadCoordinator::changed, this, [this] {
        // Several announcements in a row queue several refreshes; the later ones find the same
        // values and change little. With this as the context, a queued refresh is dropped if the
        // object is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { refreshUploadState(); }, Qt::QueuedConnection);
    });
}

void SettingsChangeHandlers::refreshUploadState() {
    auto& uploads = app_.storageUploadCoordinator();
    const int pending = selectedPendingUploadCount(uploads);
    if (pending != pendingUploads_) {
        pendingUploads_ = pending;
        // The view model learns only whether something is pending: going from 0 to 3 sends true,
        // from 3 to 2 sends true again, and from 2 to 0 sends false.
        app_.viewModel().recordingOptions().setUploadsInProgress(pending > 0);
    }
    const bool available = uploads.isSelectedProviderAvailable();
    // The settings get the availability on each refresh, but uploads are switched off only at the
    // step from available to unavailable.
    app_.oscSettings().setIsStorageProviderAvailable(available);
    if (available != providerAvailable_) {
        providerAvailable_ = available;
        if (!available) app_.oscSettings().setEnableUploads(false);
    }
}

void SettingsChangeHandlers::connectLocationAndVenue() {
    auto& settings = app_.oscSettings();
    auto& show = app_.showSettings();
    auto& location = app_.locationDataManager();
    auto& vm = app_.viewModel();
    connect(&settings, &OSCSettings::addLocationDataToMediaChanged, this, [&location, &vm](bool enabled) {
        if (enabled) {
            location.requestAuthorizationIfNeeded();
            location.requestCurrentLocation();
        } else {
            location.clearLocationData();
        }
        // Reads the location after the branch above, so switching off passes on the state after
        // clearing. On switching on, this is whatever location is known by now; a fix that arrives
        // later is sent by the next handler.
        vm.captureCoordinator().setLocationMetadata(enabled, coordinatePair(location.currentLocation()));
    });
    connect(&location, &LocationDataManager::currentLocationChanged, this, [&settings, &location, &vm] {
        // The switch is read anew for each fix, so one that arrives after switching off is sent
        // with false.
        vm.captureCoordinator().setLocationMetadata(settings.addLocationDataToMedia(),
                                                    coordinatePair(location.currentLocation()));
    });
    // One handler serves three signals and sends all three fields each time, so a change of name,
    // town and country can arrive as three calls, the last of them complete. The captured
    // references stay valid after this method returns, because they refer to the application's
    // objects and not to local ones.
    auto venue = [&show, &vm] {
        vm.captureCoordinator().setVenue(show.currentVenueName(), show.currentVenueTown(), show.currentVenueCountry());
    };
    connect(&show, &ShowSettings::currentVenueNameChanged, this, venue);
    connect(&show, &ShowSettings::currentVenueTownChanged, this, venue);
    connect(&show, &ShowSettings::currentVenueCountryChanged, this, venue);
}

// An invalid coordinate counts as none, so callers need to test only one case. The order is
// latitude, then longitude; swapping them would still compile.
std::optional<std::pair<double, double>> SettingsChangeHandlers::coordinatePair(
    const std::optional<QGeoCoordinate>& location) {
    if (!location || !location->isValid()) return std::nullopt;
    return std::pair{location->latitude(), location->longitude()};
}

// With the primary link down and the second one up, a 3.3.9 console without a custom port counts
// as connected; the same console with a custom port does not.
bool SettingsChangeHandlers::mainLinkConnected(bool primary, bool second, bool versionAtLeast339, bool hasCustomPort) {
    if (primary) return true;
    return versionAtLeast339 && !hasCustomPort && second;
}

// Asks both links again instead of using the value a signal brought: when one drops, the other may
// still keep the indicator on.
void SettingsChangeHandlers::updateMainLinkConnected() {
    const auto& settings = app_.oscSettings();
    app_.viewModel().consoleDisplay().setIsMainOSCConnected(
        mainLinkConnected(app_.oscManager().isConnected(), app_.oscThirdPartyManager().isConnected(),
                          settings.isEosVersionAtLeast3_3_9(), settings.eosPort().has_value()));
}

}  // namespace tolvek::app
