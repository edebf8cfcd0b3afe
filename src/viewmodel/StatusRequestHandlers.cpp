#include "viewmodel/StatusRequestHandlers.h"

#include "capture/CaptureCoordinating.h"
#include "model/OSCSettings.h"
#include "platform/ObservableValue.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/ShowClocks.h"
#include "viewmodel/ViewModelParts.h"

#include <QPointer>

namespace tolvek::viewmodel {

namespace {

constexpr auto kPhotoFlashLead = std::chrono::milliseconds(150);
constexpr auto kPhotoFlashTail = std::chrono::milliseconds(150);

}  // namespace

StatusRequestHandlers::StatusRequestHandlers(ViewModelParts& viewModel, OSCStatus& status, OSCSettings& settings,
                                             Scheduler& scheduler, QObject* parent)
    : QObject(parent), viewModel_(viewModel), settings_(settings), scheduler_(scheduler) {
    auto& vm = viewModel_;
    auto& s = status;
    QPointer<ViewModelParts> target(&vm);

    // A remote start does not wait for the recording to begin: the flag is
    // lowered at once and the start runs next on the main thread, with the
    // chapter-marker mode in force then.
    connect(&s, &OSCStatus::shouldStartRecordingChanged, this, [this, target, &s] {
        if (!s.shouldStartRecording()) return;
        QMetaObject::invokeMethod(
            this,
            [this, target] {
                if (target) target->recording().startRecording(true, settings_.chapterMarkerMode());
            },
            Qt::QueuedConnection);
        s.setShouldStartRecording(false);
    });
    connect(&s, &OSCStatus::shouldStopRecordingChanged, this, [&vm, &s] {
        if (!s.shouldStopRecording()) return;
        vm.recording().stopRecording();
        s.setShouldStopRecording(false);
    });
    connect(&s, &OSCStatus::shouldArmSyncLatencyChanged, this, [&vm, &s] {
        if (!s.shouldArmSyncLatency()) return;
        vm.recording().armSyncLatencyMeasurement();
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
        vm.cueFires().addMarker(s.markerText(), false, s.markerColor());
        s.setShouldAddMarker(false);
    });
    connect(&s, &OSCStatus::shouldResetCueTimerChanged, this, [&vm, &s] {
        if (!s.shouldResetCueTimer()) return;
        vm.showClocks().resetCueTimer();
        s.setShouldResetCueTimer(false);
    });
    // A reset while running restarts the count from zero at once.
    connect(&s, &OSCStatus::shouldResetStopwatchChanged, this, [&vm, &s] {
        if (!s.shouldResetStopwatch()) return;
        const bool running = s.stopwatchRunning();
        vm.showClocks().resetStopwatch();
        if (running) vm.showClocks().startStopwatch();
        s.setShouldResetStopwatch(false);
    });
    watchValue(
        &s, &OSCStatus::stopwatchRunningChanged, this, [&s] { return s.stopwatchRunning(); },
        [&vm](bool running) {
            if (running) {
                vm.showClocks().startStopwatch();
            } else {
                vm.showClocks().pauseStopwatch();
            }
        });
}

// The photo is taken 150 ms into the flash, which lasts about 300 ms.
// Overlapping sequences each run to their end; the first to end switches the
// flash off.
void StatusRequestHandlers::capturePhotoWithFlash() {
    // Each sequence lives as long as these handlers (its context), not its handle.
    QPointer<ViewModelParts> target(&viewModel_);
    scheduler_
        .schedule(this, kPhotoFlashLead,
                  [target] {
                      if (target) target->captureCoordinator().capturePhoto(false);
                  })
        .detach();
    scheduler_.schedule(this, kPhotoFlashLead + kPhotoFlashTail, [this] { setPhotoFlash(false); }).detach();
}

void StatusRequestHandlers::setPhotoFlash(bool value) {
    assignAndNotify(this, photoFlash_, value, &StatusRequestHandlers::photoFlashChanged);
}

}  // namespace tolvek::viewmodel
