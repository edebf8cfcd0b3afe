#pragma once
// The main window's small timed and checking duties, over its view state:
//
// - The flash of a manual photo: the flash goes on at once, the still is
//   taken 120 ms later and the flash goes off 180 ms after that. A new
//   request cancels the running one (which then takes no photo and leaves
//   the flash alone), so the flash stays on without a gap.
// - The one search per window for recordings a quit or a crash cut off; when
//   it kept at least one, the "Recording Recovered" alert is raised.
// - The checks that the camera and microphone saved from the last run still
//   exist; a saved input that is missing raises the unavailable-input alert
//   once both checks are done.
// - The level meter's audio choice: the view model is asked for the input,
//   and the saved audio input becomes the input in use afterwards — so a
//   choice the view model refused (during a recording) is not remembered as
//   if it had been taken.
//
// Timing runs on the injected scheduler. Thread: main thread.

#include "platform/Scheduler.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace tolvek {
class DefaultsStore;
}
namespace tolvek::viewmodel {
class ViewModelParts;
}

namespace tolvek::app {

class CatalystWindowState;

class CatalystWindowTasks : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPhotoDelay{120};
    static constexpr std::chrono::milliseconds kFlashAfterPhoto{180};

    // `recordingFolders` bounds what the recovery may delete (see
    // capture/OrphanedRecordingRecovery.h); empty: the media base's folders.
    CatalystWindowTasks(CatalystWindowState& state, viewmodel::ViewModelParts& viewModel, DefaultsStore& defaults,
                        Scheduler& scheduler = Scheduler::system(), QStringList recordingFolders = {},
                        QObject* parent = nullptr);

    // The photo with the flash feedback (the photo button and the menu's
    // snapshot command, with isManual true).
    void capturePhotoWithFeedback(bool isManual);
    bool hasPendingPhotoFeedback() const;
    // Cancels the photo task (the window disappears).
    void cancelPhotoFeedback();

    // The search for cut-off recordings, at most once per window: marks it
    // done and runs it as a main-thread task after the current event. The
    // window calls this at its first activation after the recording surface
    // appeared.
    void checkForOrphanedRecordingsOnce();
    // The search itself: the view model's recovery; a kept recording raises
    // the alert. Nothing while a recording runs or is being finished.
    void runOrphanedRecordingCheck();

    // The saved-input checks, in the order the start-up wiring and the
    // input-availability handler run them.
    void evaluateSavedVideoInputAvailability();
    void evaluateSavedAudioInputAvailability();
    void presentUnavailableInputAlertIfNeeded();
    // The three above in order.
    void runSavedInputChecks();
    // Every appearance of the recording surface checks afresh.
    void resetSavedInputChecks();

    // The level meter's choice of an audio input.
    void selectAudioInputFromMeter(const QString& id);

    QString savedVideoInputID() const;
    QString savedAudioInputID() const;

private:
    void evaluateSavedInput(const QString& savedID, bool video);

    CatalystWindowState& state_;
    viewmodel::ViewModelParts& viewModel_;
    DefaultsStore& defaults_;
    Scheduler& scheduler_;
    QStringList recordingFolders_;
    // The running photo task: its photo step, then its flash-off step.
    ScheduledTask photoStep_;
    ScheduledTask flashStep_;
    ScheduledTask orphanCheck_;
};

}  // namespace tolvek::app
