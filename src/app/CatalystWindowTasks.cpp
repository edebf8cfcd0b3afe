/*
 * Carries out the window's delayed and run-once jobs, with their progress marks kept in the shared
 * CatalystWindowState. Delayed steps are held as task handles so that a later call can cancel
 * them. The saved-input checks work as a small state machine: each input is marked done when it
 * can be judged, and the alert waits for both marks. They can therefore be run again whenever a
 * device list changes, until resetSavedInputChecks starts them over.
 */
#include "app/CatalystWindowTasks.h"

#include "app/CatalystWindowState.h"
#include "capture/DesktopCaptureFrontEnd.h"
#include "capture/OrphanedRecordingRecovery.h"
#include "platform/DefaultsStore.h"
#include "viewmodel/CaptureInputs.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/ViewModelParts.h"

#include <memory>

namespace tolvek::app {

// Nothing is scheduled or checked here. The state, view model, defaults and scheduler are kept as
// references and must outlive this object.
CatalystWindowTasks::CatalystWindowTasks(CatalystWindowState& state, viewmodel::ViewModelParts& viewModel,
                                         DefaultsStore& defaults, Scheduler& scheduler, QStringList recordingFolders,
                                         QObject* parent)
    : QObject(parent),
      state_(state),
      viewModel_(viewModel),
      defaults_(defaults),
      scheduler_(scheduler),
      recordingFolders_(std::move(recordingFolders)) {}

// A request at 0 ms takes its photo at 120 and ends the flash at 300. A second request at 60
// cancels that photo and takes its own at 180; one at 200 comes after the first photo and just
// extends the flash to 500.
void CatalystWindowTasks::capturePhotoWithFeedback(bool isManual) {
    cancelPhotoFeedback();
    state_.setPhotoFlash(true);
    photoStep_ = scheduler_.schedule(this, kPhotoDelay, [this, isManual] {
        viewModel_.captureCoordinator().capturePhoto(isManual);
        // Scheduled from inside the photo step, so the 180 ms count from the photo itself.
        flashStep_ = scheduler_.schedule(this, kFlashAfterPhoto, [this] { state_.setPhotoFlash(false); });
    });
}

bool CatalystWindowTasks::hasPendingPhotoFeedback() const { return photoStep_.isPending() || flashStep_.isPending(); }

void CatalystWindowTasks::cancelPhotoFeedback() {
    photoStep_.cancel();
    flashStep_.cancel();
}

void CatalystWindowTasks::checkForOrphanedRecordingsOnce() {
    if (state_.hasCheckedForOrphanedRecordings) return;
    // Set before the task runs, so a second call in the meantime does not schedule another search.
    state_.hasCheckedForOrphanedRecordings = true;
    orphanCheck_ = scheduler_.schedule(this, std::chrono::milliseconds(0), [this] { runOrphanedRecordingCheck(); });
}

void CatalystWindowTasks::runOrphanedRecordingCheck() {
    // On the main thread, so that no recording can start between the view
    // model's check and the pass over the pending list: the pass removes the
    // list before it reads a file.
    const QStringList folders = recordingFolders_.isEmpty() ? capture::recordingFolders() : recordingFolders_;
    const auto result = viewModel_.recording().recoverOrphanedRecordings(folders);
    if (!result) return;
    // These fields send no signal of their own, so they are filled before the setter below
    // notifies whoever shows the alert.
    state_.orphanedRecordingsKept = result->kept;
    state_.orphanedRecordingsRemoved = result->discardedPaths;
    state_.orphanedRecordingsUnplayable = result->keptUnplayable;
    state_.setShowOrphanedRecordingAlert(true);
}

QString CatalystWindowTasks::savedVideoInputID() const {
    return defaults_.stringValue(QString::fromLatin1(capture::kSelectedVideoInputKey)).value_or(QString());
}

QString CatalystWindowTasks::savedAudioInputID() const {
    return defaults_.stringValue(QString::fromLatin1(capture::kSelectedAudioInputKey)).value_or(QString());
}

// Ends in one of three ways: nothing saved counts as done, an empty device list leaves the check
// open, and otherwise the ID is looked up. With cam2 saved and cam1 and cam3 listed, the input is
// marked missing and the check done.
void CatalystWindowTasks::evaluateSavedInput(const QString& savedID, bool video) {
    bool& done = video ? state_.didEvaluateSavedVideoInputAvailability : state_.didEvaluateSavedAudioInputAvailability;
    if (done) return;
    const QString id = savedID.trimmed();
    if (id.isEmpty()) {
        done = true;
        return;
    }
    const auto options = video ? viewModel_.captureInputs().availableVideoInputOptions()
                               : viewModel_.captureInputs().availableAudioInputOptions();
    // No list yet: the next list change runs the check again.
    if (options.isEmpty()) return;
    const bool found = std::any_of(options.begin(), options.end(), [&](const auto& option) { return option.id == id; });
    // Only ever raised here, so a microphone that is found does not wipe out a missing camera.
    if (!found) state_.hasUnavailableSavedInput = true;
    done = true;
}

void CatalystWindowTasks::evaluateSavedVideoInputAvailability() { evaluateSavedInput(savedVideoInputID(), true); }

void CatalystWindowTasks::evaluateSavedAudioInputAvailability() { evaluateSavedInput(savedAudioInputID(), false); }

void CatalystWindowTasks::presentUnavailableInputAlertIfNeeded() {
    if (!(state_.didEvaluateSavedVideoInputAvailability && state_.didEvaluateSavedAudioInputAvailability &&
          state_.hasUnavailableSavedInput))
        return;
    // Cleared before the alert is shown, so later passes with both checks still done do not raise
    // it again.
    state_.hasUnavailableSavedInput = false;
    state_.setShowUnavailableInputDeviceAlert(true);
}

void CatalystWindowTasks::runSavedInputChecks() {
    evaluateSavedVideoInputAvailability();
    evaluateSavedAudioInputAvailability();
    presentUnavailableInputAlertIfNeeded();
}

void CatalystWindowTasks::resetSavedInputChecks() {
    state_.didEvaluateSavedVideoInputAvailability = false;
    state_.didEvaluateSavedAudioInputAvailability = false;
    state_.hasUnavailableSavedInput = false;
}

void CatalystWindowTasks::selectAudioInputFromMeter(const QString& id) {
    viewModel_.captureInputs().selectAudioInput(id);  // refused while recording
    // The saved input is the one in use now, whichever the view model kept.
    const auto inUse = viewModel_.captureInputs().selectedAudioInputOptionID();
    // With no input in use the saved ID is left as it was, so a moment without a selection does
    // not erase the stored choice.
    if (inUse && !inUse->isEmpty()) defaults_.setValue(QString::fromLatin1(capture::kSelectedAudioInputKey), *inUse);
}

}  // namespace tolvek::app
