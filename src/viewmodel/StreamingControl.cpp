/*
 * Keeps the stream and overlay switches in step between three places: the members shown to the
 * window, the stored defaults and the capture coordinator. A change by the user runs through a
 * setter to all three. A change reported by the coordinator comes in through
 * streamingStateChanged(), which raises a flag so that the same setter does not send it back.
 */
#include "viewmodel/StreamingControl.h"

#include "capture/CaptureCoordinating.h"
#include "platform/DefaultsStore.h"
#include "platform/ObservableValue.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/ViewModelLinks.h"

namespace tolvek::viewmodel {

namespace {
const QString kRtspEnabledKey = QStringLiteral("rtspEnabled");
const QString kRtspOverlayEnabledKey = QStringLiteral("rtspOverlayEnabled");
}  // namespace

StreamingControl::StreamingControl(capture::CaptureCoordinating& coordinator, DefaultsStore& defaults,
                                   const ViewModelLinks& links, const ConsoleDisplay& display)
    : coordinator_(coordinator), defaults_(defaults), links_(links), display_(display) {}

void StreamingControl::restorePreferences() {
    // The overlay setting and an empty address context reach the coordinator before the stream
    // switch, so a stream enabled here starts with both in place.
    setRtspOverlayEnabled(defaults_.boolValue(kRtspOverlayEnabledKey).value_or(true));
    clearRTSPAddressSelectionContext();
    setRtspEnabled(defaults_.boolValue(kRtspEnabledKey).value_or(false));
}

void StreamingControl::streamingStateChanged(bool enabled, const std::optional<QString>& error) {
    // Stored before the early return, so an error is published even when the switch already
    // matches the report.
    assignAndNotify(this, rtspStartupErrorMessage_, error, &StreamingControl::rtspStartupErrorMessageChanged);
    if (enabled == rtspEnabled_) return;
    // While the flag is up, setRtspEnabled() neither clears the error just stored nor calls the
    // coordinator. It also skips the store, which is why the value is saved below.
    isSyncingRTSPEnabledFromCoordinator_ = true;
    setRtspEnabled(enabled);
    isSyncingRTSPEnabledFromCoordinator_ = false;
    defaults_.setValue(kRtspEnabledKey, enabled);
}

// Reads its inputs only when called, so it must be called again after the link state, console type
// or host changes.
void StreamingControl::updateRTSPAddressSelectionContext() {
    std::optional<QString> host;
    const OSCSettings* settings = links_.oscSettings;
    if (display_.isConnectedToEos() && settings && settings->lxConsoleType() == LXConsoleType::eos)
        host = settings->eosHost();
    coordinator_.setRTSPAddressSelectionContext(RTSPAddressSelectionContext{host});
}

void StreamingControl::clearRTSPAddressSelectionContext() {
    coordinator_.setRTSPAddressSelectionContext(RTSPAddressSelectionContext{});
}

void StreamingControl::setRtspEnabled(bool value) {
    assignAndNotify(this, rtspEnabled_, value, &StreamingControl::rtspEnabledChanged);
    OSCSettings* settings = links_.oscSettings;
    if (!rtspEnabled_ && settings && settings->autoConfigureEosRTSP()) settings->setAutoConfigureEosRTSP(false);
    if (isSyncingRTSPEnabledFromCoordinator_) return;
    defaults_.setValue(kRtspEnabledKey, rtspEnabled_);
    // The old error is cleared before the coordinator is called, so an error reported during that
    // call is not wiped.
    if (rtspEnabled_)
        assignAndNotify(this, rtspStartupErrorMessage_, std::optional<QString>(),
                        &StreamingControl::rtspStartupErrorMessageChanged);
    coordinator_.setRTSPStreamingEnabled(rtspEnabled_);
}

void StreamingControl::setRtspOverlayEnabled(bool value) {
    assignAndNotify(this, rtspOverlayEnabled_, value, &StreamingControl::rtspOverlayEnabledChanged);
    defaults_.setValue(kRtspOverlayEnabledKey, value);
    coordinator_.setRTSPOverlayEnabled(value);
}

}  // namespace tolvek::viewmodel
