#include "app/CatalystOSCChangeHandlers.h"

#include "capture/CaptureCoordinating.h"
#include "model/OSCSettings.h"
#include "viewmodel/CameraViewModel.h"

#include <QPointer>

#include <cmath>
#include <memory>

namespace tolvek::app {

namespace {

constexpr auto kPhotoFlashLead = std::chrono::milliseconds(150);
constexpr auto kPhotoFlashTail = std::chrono::milliseconds(150);

// Calls `apply` with the new value of a field each time it differs from the
// value seen at the previous notification (the value at connection time is
// the first one seen).
template <typename Getter, typename Apply>
void onChange(OSCStatus& status, void (OSCStatus::*signal)(), Getter getter, QObject* context, Apply apply) {
    using Value = std::decay_t<decltype((status.*getter)())>;
    auto seen = std::make_shared<Value>((status.*getter)());
    QObject::connect(&status, signal, context, [&status, getter, seen, apply] {
        Value now = (status.*getter)();
        if (now == *seen) return;
        *seen = now;
        apply(now);
    });
}

}  // namespace

std::optional<float> parseCueCompleted(const QString& text) {
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace()) return std::nullopt;
    bool ok = false;
    const float value = text.toFloat(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

CatalystOSCChangeHandlers::CatalystOSCChangeHandlers(viewmodel::CameraViewModel& viewModel, OSCStatus& status,
                                                     OSCSettings& settings, Scheduler& scheduler, QObject* parent)
    : QObject(parent), viewModel_(viewModel), status_(status), settings_(settings), scheduler_(scheduler) {
    mirrorStatus();
    connectRequestHandlers();
}

CatalystOSCChangeHandlers::~CatalystOSCChangeHandlers() = default;

void CatalystOSCChangeHandlers::mirrorStatus() {
    auto& vm = viewModel_;
    auto& s = status_;
    onChange(s, &OSCStatus::eosShowFileNameChanged, &OSCStatus::eosShowFileName, this,
             [&vm](const QString& v) { vm.setEosShowFileName(v); });
    onChange(s, &OSCStatus::eosSceneDisplayChanged, &OSCStatus::eosSceneDisplay, this,
             [&vm](const QString& v) { vm.setEosSceneDisplay(v); });
    onChange(s, &OSCStatus::eosShowFileNameColorChanged, &OSCStatus::eosShowFileNameColor, this,
             [&vm](const QColor& v) { vm.setEosShowFileNameColor(v); });
    onChange(s, &OSCStatus::eosConnectionTextChanged, &OSCStatus::eosConnectionText, this,
             [&vm](const QString& v) { vm.setConnectionText(v); });
    onChange(s, &OSCStatus::eosCommandLineTextChanged, &OSCStatus::eosCommandLineText, this,
             [&vm](const QString& v) { vm.setEosCommandLineText(v); });
    onChange(s, &OSCStatus::eosCueTextChanged, &OSCStatus::eosCueText, this,
             [&vm](const QString& v) { vm.setCueText(v); });
    // The cue time that arrives with the number is what a cue fire falls
    // back on when the cue list's own state carries none.
    onChange(s, &OSCStatus::eosCueNumberChanged, &OSCStatus::eosCueNumber, this, [&vm, &s](const QString& v) {
        vm.setCueNumber(v);
        if (s.eosCueTimeMs() >= 1) vm.setLatestPrimaryCueTimeMsFallback(s.eosCueTimeMs());
    });
    onChange(s, &OSCStatus::eosCueTextRemainderChanged, &OSCStatus::eosCueTextRemainder, this,
             [&vm](const QString& v) { vm.setCueTextRemainder(v); });
    onChange(s, &OSCStatus::currentCueStatesByListChanged, &OSCStatus::currentCueStatesByList, this,
             [&vm](const CueStatesByList& v) { vm.setCurrentCueStatesByList(v); });
    onChange(s, &OSCStatus::eosCueCurrentChanged, &OSCStatus::eosCueCurrent, this,
             [&vm](const QString& v) { vm.setEosCueCurrent(v); });
    // Only a text that is wholly a number changes the completion value.
    onChange(s, &OSCStatus::eosCueCompletedChanged, &OSCStatus::eosCueCompleted, this, [&vm](const QString& v) {
        if (auto value = parseCueCompleted(v)) vm.setEosCueCompleted(*value);
    });
    onChange(s, &OSCStatus::eosCueTextColorChanged, &OSCStatus::eosCueTextColor, this,
             [&vm](const QColor& v) { vm.setEosCueTextColor(v); });
    onChange(s, &OSCStatus::eosCuePercentCompleteChanged, &OSCStatus::eosCuePercentComplete, this,
             [&vm](double v) { vm.setEosCuePercentComplete(v); });
    onChange(s, &OSCStatus::eosCueElapsedEnabledChanged, &OSCStatus::eosCueElapsedEnabled, this,
             [&vm](bool v) { vm.setEosCueElapsedEnabled(v); });
    onChange(s, &OSCStatus::isConnectedChanged, &OSCStatus::isConnected, this, [&vm](bool v) {
        vm.setIsConnectedToEos(v);
        vm.updateRTSPAddressSelectionContext();
    });
    onChange(s, &OSCStatus::stopwatchVisibleChanged, &OSCStatus::stopwatchVisible, this,
             [&vm](bool v) { vm.setStopwatchVisible(v); });
}

void CatalystOSCChangeHandlers::connectRequestHandlers() {
    auto& vm = viewModel_;
    auto& s = status_;
    QPointer<viewmodel::CameraViewModel> target(&vm);

    // A remote start does not wait for the recording to begin: the flag is
    // lowered at once and the start runs next on the main thread, with the
    // chapter-marker mode in force then.
    connect(&s, &OSCStatus::shouldStartRecordingChanged, this, [this, target, &s] {
        if (!s.shouldStartRecording()) return;
        QMetaObject::invokeMethod(
            this,
            [this, target] {
                if (target) target->startRecording(true, settings_.chapterMarkerMode());
            },
            Qt::QueuedConnection);
        s.setShouldStartRecording(false);
    });
    connect(&s, &OSCStatus::shouldStopRecordingChanged, this, [&vm, &s] {
        if (!s.shouldStopRecording()) return;
        vm.stopRecording();
        s.setShouldStopRecording(false);
    });
    connect(&s, &OSCStatus::shouldArmSyncLatencyChanged, this, [&vm, &s] {
        if (!s.shouldArmSyncLatency()) return;
        vm.armSyncLatencyMeasurement();
        s.setShouldArmSyncLatency(false);
    });
    connect(&s, &OSCStatus::shouldTriggerSyncLatencyChanged, this, [&vm, &s] {
        if (!s.shouldTriggerSyncLatency()) return;
        vm.captureCoordinator().triggerSyncLatencyMeasurement();
        s.setShouldTriggerSyncLatency(false);
    });
    connect(&s, &OSCStatus::shouldCapturePhotoChanged, this, [this, &s] {
        if (!s.shouldCapturePhoto()) return;
        setPhotoFlash(true);
        s.setShouldCapturePhoto(false);
        capturePhotoWithFlash();
    });
    connect(&s, &OSCStatus::shouldAddMarkerChanged, this, [&vm, &s] {
        if (!s.shouldAddMarker()) return;
        vm.addMarker(s.markerText(), false, s.markerColor());
        s.setShouldAddMarker(false);
    });
    connect(&s, &OSCStatus::shouldResetCueTimerChanged, this, [&vm, &s] {
        if (!s.shouldResetCueTimer()) return;
        vm.resetCueTimer();
        s.setShouldResetCueTimer(false);
    });
    // A reset while running restarts the count from zero at once.
    connect(&s, &OSCStatus::shouldResetStopwatchChanged, this, [&vm, &s] {
        if (!s.shouldResetStopwatch()) return;
        const bool running = s.stopwatchRunning();
        vm.resetStopwatch();
        if (running) vm.startStopwatch();
        s.setShouldResetStopwatch(false);
    });
    stopwatchRunning_ = s.stopwatchRunning();
    connect(&s, &OSCStatus::stopwatchRunningChanged, this, [this, &vm, &s] {
        const bool running = s.stopwatchRunning();
        if (running == stopwatchRunning_) return;
        stopwatchRunning_ = running;
        if (running) {
            vm.startStopwatch();
        } else {
            vm.pauseStopwatch();
        }
    });
}

// The photo is taken 150 ms into the flash, which lasts about 300 ms.
// Overlapping sequences each run to their end; the first to end switches the
// flash off.
void CatalystOSCChangeHandlers::capturePhotoWithFlash() {
    // Each sequence lives as long as this relay (its context), not its handle.
    QPointer<viewmodel::CameraViewModel> target(&viewModel_);
    scheduler_
        .schedule(this, kPhotoFlashLead,
                  [target] {
                      if (target) target->captureCoordinator().capturePhoto(false);
                  })
        .detach();
    scheduler_.schedule(this, kPhotoFlashLead + kPhotoFlashTail, [this] { setPhotoFlash(false); }).detach();
}

void CatalystOSCChangeHandlers::setPhotoFlash(bool value) {
    if (photoFlash_ == value) return;
    photoFlash_ = value;
    emit photoFlashChanged();
}

}  // namespace tolvek::app
