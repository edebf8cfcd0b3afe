/*
 * Wires the change signals of OSCStatus to setters on the view model's parts, with one watcher per
 * field. Data flows one way: a signal arrives, the getter reads the field, and a value unlike the
 * last one seen goes to the setter. The cue number, the completion text and the link state take an
 * extra step on the way; the other fields pass through unchanged. copyCurrentState() uses the same
 * setters but bypasses the watchers and the values they remember.
 */
#include "viewmodel/StatusMirror.h"

#include "platform/ObservableValue.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/ShowClocks.h"
#include "viewmodel/StreamingControl.h"
#include "viewmodel/ViewModelParts.h"

#include <cmath>

namespace tolvek::viewmodel {

namespace {

// Calls `apply` with the field's new value each time it differs from the
// value seen at the previous notification.
template <typename Getter, typename Apply>
void mirror(OSCStatus& status, void (OSCStatus::*signal)(), Getter getter, QObject* context, Apply apply) {
    // The signals carry no value, so the getter reads the field again on each notification. The
    // getter is held by value but the status by reference, so the status object must outlive the
    // watch.
    watchValue(
        &status, signal, context, [&status, getter] { return (status.*getter)(); }, std::move(apply));
}

}  // namespace

// Stricter than QString::toFloat(): "50" and "0.5" give a value, while "", " 50", "50%" and "nan"
// give none. The conversion uses the C locale, so "0,5" is refused as well.
std::optional<float> parseCueCompleted(const QString& text) {
    // The empty test must come first, since front() and back() need at least one character. The
    // space tests are there because toFloat() ignores surrounding whitespace and would accept "50
    // ".
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace()) return std::nullopt;
    bool ok = false;
    const float value = text.toFloat(&ok);
    // toFloat() reads "inf" and "nan" as successful conversions, so ok alone does not keep them
    // out.
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The callbacks hold references to the view model and the status, so both must outlive the
// watching done here.
StatusMirror::StatusMirror(ViewModelParts& viewModel, OSCStatus& status, QObject* parent) : QObject(parent) {
    auto& vm = viewModel;
    auto& s = status;
    mirror(s, &OSCStatus::eosShowFileNameChanged, &OSCStatus::eosShowFileName, this,
           [&vm](const QString& v) { vm.consoleDisplay().setEosShowFileName(v); });
    mirror(s, &OSCStatus::eosSceneDisplayChanged, &OSCStatus::eosSceneDisplay, this,
           [&vm](const QString& v) { vm.consoleDisplay().setEosSceneDisplay(v); });
    mirror(s, &OSCStatus::eosShowFileNameColorChanged, &OSCStatus::eosShowFileNameColor, this,
           [&vm](const QColor& v) { vm.consoleDisplay().setEosShowFileNameColor(v); });
    mirror(s, &OSCStatus::eosConnectionTextChanged, &OSCStatus::eosConnectionText, this,
           [&vm](const QString& v) { vm.consoleDisplay().setConnectionText(v); });
    mirror(s, &OSCStatus::eosCommandLineTextChanged, &OSCStatus::eosCommandLineText, this,
           [&vm](const QString& v) { vm.consoleDisplay().setEosCommandLineText(v); });
    mirror(s, &OSCStatus::eosCueTextChanged, &OSCStatus::eosCueText, this,
           [&vm](const QString& v) { vm.consoleDisplay().setCueText(v); });
    // The cue time that arrives with the number is what a cue fire falls
    // back on when the cue list's own state carries none.
    mirror(s, &OSCStatus::eosCueNumberChanged, &OSCStatus::eosCueNumber, this, [&vm, &s](const QString& v) {
        vm.consoleDisplay().setCueNumber(v);
        // The time is read while the number's change is handled, so it must already be stored in
        // the status by then. A time below 1 leaves the earlier fallback in place: 2500 replaces
        // it, 0 does not.
        if (s.eosCueTimeMs() >= 1) vm.cueFires().setLatestPrimaryCueTimeMsFallback(s.eosCueTimeMs());
    });
    mirror(s, &OSCStatus::eosCueTextRemainderChanged, &OSCStatus::eosCueTextRemainder, this,
           [&vm](const QString& v) { vm.consoleDisplay().setCueTextRemainder(v); });
    mirror(s, &OSCStatus::currentCueStatesByListChanged, &OSCStatus::currentCueStatesByList, this,
           [&vm](const CueStatesByList& v) { vm.consoleDisplay().setCurrentCueStatesByList(v); });
    mirror(s, &OSCStatus::eosCueCurrentChanged, &OSCStatus::eosCueCurrent, this,
           [&vm](const QString& v) { vm.consoleDisplay().setEosCueCurrent(v); });
    // Only a text that is wholly a number changes the completion value.
    mirror(s, &OSCStatus::eosCueCompletedChanged, &OSCStatus::eosCueCompleted, this, [&vm](const QString& v) {
        // A refused text, such as an empty one, leaves the last good completion value standing
        // instead of setting it to 0.
        if (auto value = parseCueCompleted(v)) vm.consoleDisplay().setEosCueCompleted(*value);
    });
    mirror(s, &OSCStatus::eosCueTextColorChanged, &OSCStatus::eosCueTextColor, this,
           [&vm](const QColor& v) { vm.consoleDisplay().setEosCueTextColor(v); });
    mirror(s, &OSCStatus::eosCuePercentCompleteChanged, &OSCStatus::eosCuePercentComplete, this,
           [&vm](double v) { vm.consoleDisplay().setEosCuePercentComplete(v); });
    mirror(s, &OSCStatus::eosCueElapsedEnabledChanged, &OSCStatus::eosCueElapsedEnabled, this,
           [&vm](bool v) { vm.consoleDisplay().setEosCueElapsedEnabled(v); });
    mirror(s, &OSCStatus::isConnectedChanged, &OSCStatus::isConnected, this, [&vm](bool v) {
        // The connection flag is stored first because the address context is worked out from the
        // console display's flag; in the other order it would follow the previous link state.
        vm.consoleDisplay().setIsConnectedToEos(v);
        vm.streaming().updateRTSPAddressSelectionContext();
    });
    mirror(s, &OSCStatus::stopwatchVisibleChanged, &OSCStatus::stopwatchVisible, this,
           [&vm](bool v) { vm.showClocks().setStopwatchVisible(v); });
}

// Calls the setters directly, whatever was seen before, and needs no mirror instance. The fallback
// cue time is not handed over here; it goes to the cue fires with a change of the cue number.
void StatusMirror::copyCurrentState(const OSCStatus& status, ViewModelParts& vm) {
    vm.consoleDisplay().setEosShowFileName(status.eosShowFileName());
    vm.consoleDisplay().setEosSceneDisplay(status.eosSceneDisplay());
    vm.consoleDisplay().setEosShowFileNameColor(status.eosShowFileNameColor());
    vm.consoleDisplay().setConnectionText(status.eosConnectionText());
    vm.consoleDisplay().setCueText(status.eosCueText());
    vm.consoleDisplay().setCueNumber(status.eosCueNumber());
    vm.consoleDisplay().setCueTextRemainder(status.eosCueTextRemainder());
    vm.consoleDisplay().setEosCommandLineText(status.eosCommandLineText());
    vm.consoleDisplay().setCurrentCueStatesByList(status.currentCueStatesByList());
    vm.consoleDisplay().setEosCueTextColor(status.eosCueTextColor());
    vm.consoleDisplay().setEosCuePercentComplete(status.eosCuePercentComplete());
    vm.consoleDisplay().setEosCueElapsedEnabled(status.eosCueElapsedEnabled());
    // As in the watcher, the link state must be in place before the address context is recomputed
    // from it.
    vm.consoleDisplay().setIsConnectedToEos(status.isConnected());
    vm.streaming().updateRTSPAddressSelectionContext();
}

}  // namespace tolvek::viewmodel
