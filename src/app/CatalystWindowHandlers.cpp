/*
 * Ties the app's models, the window state and the menu's command bridge together in both
 * directions. The constructor connects the window-level handlers straight away, while
 * attachRecordingSurfaceHandlers and installCommandBridgeActions wait for their own calls. Many
 * changes end in syncCommandBridge, which re-reads the current values instead of passing on the
 * one that changed. Menu actions come back through the bridge and test the models again before
 * acting. Because window state is changed through its notifying setters, a handler here can set
 * off another: locking with the settings sheet open also runs the sheet's handler.
 */
#include "app/CatalystWindowHandlers.h"

#include "app/CatalystCommandBridge.h"
#include "app/CatalystWindowState.h"
#include "app/LocationDataManager.h"
#include "app/SourceSwitching.h"
#include "app/TolvekApp.h"
#include "capture/CaptureCoordinating.h"
#include "eos/OSCDiscoveryManager.h"
#include "eos/OSCManager.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "model/TapLabelSettings.h"
#include "platform/DefaultsStore.h"
#include "platform/ObservableValue.h"
#include "viewmodel/CaptureInputs.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/ViewModelParts.h"

#include <QDesktopServices>
#include <QPointer>

namespace tolvek::app {

// The app and the state are held as references, so both must outlive this object. The hooks are
// moved in before the handlers are attached, so the handlers find them in place. Empty hooks are
// allowed and are tested at the point of use.
CatalystWindowHandlers::CatalystWindowHandlers(TolvekApp& app, CatalystWindowState& state, CatalystWindowHooks hooks,
                                               QObject* parent)
    : QObject(parent), app_(app), state_(state), hooks_(std::move(hooks)) {
    attachWindowLevelHandlers();
}

// With the screen at 0.8, locking saves 0.8 and sets 0.1, and unlocking sets 0.8 again. It must be
// called for changes only: a second lock in a row would read the dimmed 0.1 and save that as the
// value to restore.
void CatalystWindowHandlers::handleLocalControlLockChange(bool locked) {
    const std::optional<double> brightness = hooks_.screenBrightness ? hooks_.screenBrightness() : std::nullopt;
    if (locked) {
        state_.setShowSettingsSheetPresented(false);
        state_.setShowQuickControlsPresented(false);
        // Assigned even when there is no reading, so that a value left from an earlier lock cannot
        // be restored by the next unlock.
        state_.brightnessBeforeLock = brightness;
        if (brightness && hooks_.setScreenBrightness) hooks_.setScreenBrightness(kLockedBrightness);
    } else {
        app_.oscManager().cancelLockSafeguard();
        if (state_.brightnessBeforeLock) {
            // The reading taken now serves just as a test that the window has a screen; the value
            // set is the saved one. The saved value is dropped below in either case.
            if (brightness && hooks_.setScreenBrightness) hooks_.setScreenBrightness(*state_.brightnessBeforeLock);
            state_.brightnessBeforeLock.reset();
        }
    }
    // Needed although closing the sheet also syncs: with the sheet already closed its setter sends
    // no signal, and the bridge would keep the old lock flag.
    syncCommandBridge();
}

// Takes no argument and reads everything afresh, so any handler may call it, in any order and
// repeatedly.
void CatalystWindowHandlers::syncCommandBridge() {
    auto& bridge = app_.commandBridge();
    auto& vm = app_.viewModel();
    auto& tap = app_.tapLabelSettings();
    bridge.setIsRecording(vm.recording().isRecording());
    bridge.setIsFinalizing(vm.recording().isFinalizing());
    bridge.setIsSessionReady(vm.captureSession().isSessionReady());
    bridge.setIsPrewarmed(vm.captureSession().isPrewarmed());
    bridge.setIsInAppSettingsPresented(state_.showSettingsSheetPresented());
    bridge.setIsLocalControlLocked(app_.oscStatus().isLocalControlLocked());
    bridge.setAreTouchMarkersEnabled(tap.isEnabled());
    // Labels are numbered from 1 here, matching the range 1 to 4 that addLocalMarker accepts from
    // the menu.
    bridge.setTouchMarkerLabel(1, tap.labelA());
    bridge.setTouchMarkerLabel(2, tap.labelB());
    bridge.setTouchMarkerLabel(3, tap.labelC());
    bridge.setTouchMarkerLabel(4, tap.labelD());
}

// Each action checks its rule again: the menu's check may be a moment old.
void CatalystWindowHandlers::installCommandBridgeActions() {
    auto& bridge = app_.commandBridge();
    // The bridge belongs to the app and can still hold these actions after this object is gone.
    // The QPointer then reads null and the action does nothing, where a captured this would
    // dangle.
    QPointer<CatalystWindowHandlers> self(this);
    bridge.openSettingsAction = [self] {
        if (!self) return;
        if (!self->app_.viewModel().recording().isRecording() && !self->app_.oscStatus().isLocalControlLocked())
            self->state_.setShowSettingsSheetPresented(true);
    };
    bridge.toggleRecordingAction = [self] {
        if (self) self->toggleRecording();
    };
    bridge.captureSnapshotAction = [self] {
        if (!self) return;
        auto& vm = self->app_.viewModel();
        // A snapshot is allowed during a recording and does not ask for a prewarmed session,
        // unlike the start of a recording.
        if (self->state_.showSettingsSheetPresented() || self->app_.oscStatus().isLocalControlLocked() ||
            !vm.captureSession().isSessionReady())
            return;
        if (self->hooks_.capturePhotoWithFeedback) {
            self->hooks_.capturePhotoWithFeedback(true);
        } else {
            vm.captureCoordinator().capturePhoto(true);
        }
    };
    bridge.addLocalMarkerAction = [self](int index) {
        if (self) self->addLocalMarker(index);
    };
    bridge.openHelpAction = [self] {
        if (!self) return;
        const auto url = self->helpUrl();
        if (!url) {
            if (self->hooks_.showHelp) self->hooks_.showHelp();
            return;
        }
        if (self->hooks_.openUrl) {
            self->hooks_.openUrl(*url);
        } else {
            QDesktopServices::openUrl(*url);
        }
    };
}

// One command for both directions: a running recording is stopped, otherwise a start is tried. The
// lock blocks both.
void CatalystWindowHandlers::toggleRecording() {
    auto& vm = app_.viewModel();
    if (app_.oscStatus().isLocalControlLocked()) return;
    if (vm.recording().isRecording()) {
        // While the recording is already being finalized the command is swallowed, so stop is not
        // requested twice and the call does not fall through to a start.
        if (!vm.recording().isFinalizing()) vm.recording().stopRecording();
        return;
    }
    if (vm.recording().isFinalizing() || !vm.captureSession().isSessionReady() || !vm.captureSession().isPrewarmed())
        return;
    // The start runs next on the main thread, with the mode in force then.
    QPointer<viewmodel::ViewModelParts> target(&vm);
    // The queued call can run after other events, so it holds guarded pointers and tests both.
    // With this as its context, Qt also drops the call if this object is destroyed first.
    QPointer<OSCSettings> settings(&app_.oscSettings());
    QMetaObject::invokeMethod(
        this,
        [target, settings] {
            if (target && settings) target->recording().startRecording(false, settings->chapterMarkerMode());
        },
        Qt::QueuedConnection);
}

void CatalystWindowHandlers::addLocalMarker(int index) {
    auto& vm = app_.viewModel();
    auto& tap = app_.tapLabelSettings();
    if (app_.oscStatus().isLocalControlLocked() || !vm.recording().isRecording() || !tap.isEnabled()) return;
    // Must come before the cast below: index 0 would turn into size_t(-1), far beyond the list.
    // Index 3 reads element 2.
    if (index < 1 || index > 4) return;
    const MarkerQuadrant quadrant = MarkerQuadrant::allCases()[size_t(index - 1)];
    vm.cueFires().addMarker(tap.label(quadrant), true, tap.color(quadrant));
}

// Opening the sheet closes the quick controls, so the two are not up together. The bridge and
// console discovery both depend on whether the sheet is shown, so they are updated on closing too;
// a location is requested on opening alone.
void CatalystWindowHandlers::handleSettingsSheetPresentedChange(bool presented) {
    if (presented) state_.setShowQuickControlsPresented(false);
    syncCommandBridge();
    updateDiscoveryRefreshContext();
    if (presented && app_.oscSettings().addLocationDataToMedia()) requestLocationIfAuthorized();
}

void CatalystWindowHandlers::updateDiscoveryRefreshContext() {
    const bool eos = app_.oscSettings().lxConsoleType() == LXConsoleType::eos;
    // One connected link is enough, but the console type must be eos: with another type the result
    // is false even while a link is still up.
    const bool active = eos && (app_.oscManager().isConnected() || app_.oscThirdPartyManager().isConnected());
    eos::OSCDiscoveryManager::shared().updateRefreshContext(state_.showSettingsSheetPresented(), active);
}

// On this platform access is the position source itself: with none the
// location counts as refused and is cleared; with one a fix is asked for.
void CatalystWindowHandlers::requestLocationIfAuthorized() {
    auto& location = app_.locationDataManager();
    location.requestAuthorizationIfNeeded();
    location.requestCurrentLocation();
}

// Builds the page address from the stored setting and keeps its host and port. A setting of
// host:8443/a?b=1 keeps host:8443, while its path and query are replaced.
std::optional<QUrl> CatalystWindowHandlers::helpUrl() const {
    QString base = app_.defaults().stringValue(QString::fromLatin1(kWebServiceHostKey)).value_or(QString()).trimmed();
    if (base.isEmpty()) return std::nullopt;
    // Without a scheme, the text before the port's colon could be parsed as the scheme, so https
    // is put in front before parsing.
    if (!base.contains(QStringLiteral("://"))) base = QStringLiteral("https://") + base;
    QUrl url(base, QUrl::StrictMode);
    // A setting that names another scheme, such as http, is refused, not upgraded, and the help
    // action then falls back to the showHelp hook.
    if (!url.isValid() || url.host().isEmpty() || url.scheme().toLower() != QStringLiteral("https"))
        return std::nullopt;
    url.setPath(QStringLiteral("/mac"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

void CatalystWindowHandlers::attachWindowLevelHandlers() {
    auto& status = app_.oscStatus();
    auto& settings = app_.oscSettings();
    // Copied by value into the getters below, which run long after this function has returned.
    auto* s = &settings;
    // 1: the lock (the show state notifies every assignment).
    watchValue(
        &status, &OSCStatus::isLocalControlLockedChanged, this, [&status] { return status.isLocalControlLocked(); },
        [this](bool locked) { handleLocalControlLockChange(locked); });
    // 2: the settings sheet.
    connect(&state_, &CatalystWindowState::showSettingsSheetPresentedChanged, this,
            &CatalystWindowHandlers::handleSettingsSheetPresentedChange);
    // 3 to 10: the timecode source and its parameters.
    watchValue(
        s, &OSCSettings::timecodeInputSourceChanged, this, [s] { return s->timecodeInputSource(); },
        [this](TimecodeInputSource) {
            // Only a change of the source itself clears the display before applying; the parameter
            // changes below re-apply without clearing.
            clearNetworkTimecodeDisplay(app_);
            applyTimecodeInputSource(app_);
        });
    // The auto parameter lets one handler serve settings of different types. The new value is
    // ignored, as the whole source is applied again from app_.
    auto reapply = [this](auto) { applyTimecodeInputSource(app_); };
    watchValue(
        s, &OSCSettings::eosNetTimeCodePortChanged, this, [s] { return s->eosNetTimeCodePort(); }, reapply);
    watchValue(
        s, &OSCSettings::eosNetTimeCodeMulticastAddrChanged, this, [s] { return s->eosNetTimeCodeMulticastAddr(); },
        reapply);
    watchValue(
        s, &OSCSettings::timecodeRxIDChanged, this, [s] { return s->timecodeRxID(); }, reapply);
    watchValue(
        s, &OSCSettings::etcResponseGatewayTypeChanged, this, [s] { return s->etcResponseGatewayType(); }, reapply);
    watchValue(
        s, &OSCSettings::midiTimecodeHostChanged, this, [s] { return s->midiTimecodeHost(); }, reapply);
    watchValue(
        s, &OSCSettings::midiTimecodePortChanged, this, [s] { return s->midiTimecodePort(); }, reapply);
    watchValue(
        s, &OSCSettings::artNetTimecodePortChanged, this, [s] { return s->artNetTimecodePort(); }, reapply);
    // 11: the lighting source.
    watchValue(
        s, &OSCSettings::lxConsoleTypeChanged, this, [s] { return s->lxConsoleType(); },
        [this](LXConsoleType) {
            // The context is refreshed here as well as on connection changes, because the console
            // type is part of its test and can change while both connection flags stay the same.
            applyCueSourceConnections(app_);
            updateDiscoveryRefreshContext();
        });
    // 12, 13: either link's connection.
    auto* primary = &app_.oscManager();
    auto* second = &app_.oscThirdPartyManager();
    // Each link needs a watch on its own object, but either change leads to the same refresh,
    // which looks at both links.
    watchValue(
        primary, &eos::EosConnectionEngine::isConnectedChanged, this, [primary] { return primary->isConnected(); },
        [this](bool) { updateDiscoveryRefreshContext(); });
    watchValue(
        second, &eos::EosConnectionEngine::isConnectedChanged, this, [second] { return second->isConnected(); },
        [this](bool) { updateDiscoveryRefreshContext(); });
    // 14: nearby venues, also while the sheet is closed.
    auto* location = &app_.locationDataManager();
    // A plain connection, so each signal passes the full list on, an empty one included. The
    // entries are copied field by field into the type the show settings take.
    connect(location, &LocationDataManager::nearbyVenuesChanged, this, [this, location] {
        QList<tolvek::NearbyVenue> venues;
        for (const auto& v : location->nearbyVenues())
            venues.append(tolvek::NearbyVenue{v.venue, v.town, v.type, v.dist, v.country, v.tok});
        app_.showSettings().applyNearbyVenues(venues);
    });
}

void CatalystWindowHandlers::attachRecordingSurfaceHandlers() {
    // Connections add up, so attaching twice would run the handlers twice for one change.
    if (surfaceHandlersAttached_) return;
    surfaceHandlersAttached_ = true;
    auto* vm = &app_.viewModel();
    auto* tap = &app_.tapLabelSettings();
    auto sync = [this](auto) { syncCommandBridge(); };
    watchValue(
        &vm->recording(), &viewmodel::RecordingControl::isRecordingChanged, this,
        [vm] { return vm->recording().isRecording(); },
        [this, tap](bool recording) {
            // Tap markers must be enabled at the moment recording starts. Enabling them later
            // syncs the bridge but does not show the quadrants from here; the end of a recording
            // hides them whatever the setting.
            if (recording && tap->isEnabled()) state_.setShowMarkerQuadrants(true);
            if (!recording) state_.setShowMarkerQuadrants(false);
            syncCommandBridge();
        });
    watchValue(
        &vm->recording(), &viewmodel::RecordingControl::isFinalizingChanged, this,
        [vm] { return vm->recording().isFinalizing(); }, sync);
    watchValue(
        &vm->captureSession(), &viewmodel::CaptureSession::isSessionReadyChanged, this,
        [vm] { return vm->captureSession().isSessionReady(); }, sync);
    watchValue(
        &vm->captureSession(), &viewmodel::CaptureSession::isPrewarmedChanged, this,
        [vm] { return vm->captureSession().isPrewarmed(); }, sync);
    watchValue(
        tap, &TapLabelSettings::isEnabledChanged, this, [tap] { return tap->isEnabled(); }, sync);
    watchValue(
        tap, &TapLabelSettings::labelAChanged, this, [tap] { return tap->labelA(); }, sync);
    watchValue(
        tap, &TapLabelSettings::labelBChanged, this, [tap] { return tap->labelB(); }, sync);
    watchValue(
        tap, &TapLabelSettings::labelCChanged, this, [tap] { return tap->labelC(); }, sync);
    watchValue(
        tap, &TapLabelSettings::labelDChanged, this, [tap] { return tap->labelD(); }, sync);

    // The input lists: the saved-input checks run again.
    auto checks = [this](auto) {
        if (hooks_.savedInputChecks) hooks_.savedInputChecks();
    };
    // One signal covers both input lists, so it is watched twice, once for each list. If both
    // lists changed, the hook runs twice for a single signal and must tolerate that.
    watchValue(
        &vm->captureInputs(), &viewmodel::CaptureInputs::inputOptionsChanged, this,
        [vm] { return vm->captureInputs().availableVideoInputOptions(); }, checks);
    watchValue(
        &vm->captureInputs(), &viewmodel::CaptureInputs::inputOptionsChanged, this,
        [vm] { return vm->captureInputs().availableAudioInputOptions(); }, checks);
}

}  // namespace tolvek::app
