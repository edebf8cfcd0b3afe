/*
 * Starts and stops capture, console links, remote control and timecode receivers as the
 * application's phase changes. The new phase is stored first, then its sequence of manager calls
 * runs, and a single delayed task carries the resign call of the inactive phase. Entering the
 * background takes one of two ways: a full stop or, during a recording, just the resign call to
 * the capture coordinator.
 */
#include "app/ScenePhaseHandler.h"

#include "app/SourceSwitching.h"
#include "app/TolvekApp.h"
#include "capture/CaptureCoordinating.h"
#include "eos/OSCDiscoveryManager.h"
#include "eos/OSCManager.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/OSCSettings.h"
#include "qlab/QLabManager.h"
#include "remote/OSCUdpManager.h"
#include "remote/WebInterfaceServer.h"
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/ETCResponseGWTimecodeManager.h"
#include "timecode/TimecodeUDPManager.h"
#include "viewmodel/CaptureInputs.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/SnapshotTicker.h"
#include "viewmodel/ViewModelParts.h"

#include <cstdio>

namespace tolvek::app {

namespace {
constexpr auto kInactiveResignDelay = std::chrono::milliseconds(600);
constexpr char kResumeReason[] = "app_resume_catalyst";
}  // namespace

ScenePhaseHandler::ScenePhaseHandler(TolvekApp& app, Scheduler& scheduler, QObject* parent)
    : QObject(parent), app_(app), scheduler_(scheduler) {}

void ScenePhaseHandler::handleScenePhaseChange(ScenePhase phase) {
    // phase_ is empty until a phase is set, and an empty optional equals no phase, so the first
    // call runs its sequence unless setInitialPhase() already recorded the same one.
    if (phase_ == phase) return;
    phase_ = phase;
    switch (phase) {
        case ScenePhase::active:
            becomeActive();
            break;
        case ScenePhase::inactive:
            scheduleInactiveResign();
            break;
        case ScenePhase::background:
            enterBackground();
            break;
    }
}

// The whole sequence also runs after a brief inactive spell, in which nothing was stopped. Each
// call here therefore has to cope with a manager that is still running.
void ScenePhaseHandler::becomeActive() {
    inactiveResign_.cancel();
    auto& viewModel = app_.viewModel();
    viewModel.captureCoordinator().handleAppDidBecomeActive();
    eos::OSCDiscoveryManager::shared().resume(QString::fromLatin1(kResumeReason));
    viewModel.snapshotTicker().ensureRunning();
    viewModel.captureCoordinator().startSession();
    viewModel.captureInputs().appWillEnterForeground();
    // The port is read at this moment, so one changed since the last start is picked up here.
    app_.oscUdpManager().startListening(app_.oscSettings().oscUdpPort());
    app_.webInterfaceServer().applyWebInterfaceSetting();
    app_.qlabManager().start();
    // The background stop ends both Eos links and the four timecode receivers whichever is in use;
    // which of them come back is left to these two functions.
    applyCueSourceConnections(app_);
    applyTimecodeInputSource(app_);
}

// Back to active after 400 ms, the task is cancelled and the coordinator gets no resign call;
// after 700 ms the call has already been due.
void ScenePhaseHandler::scheduleInactiveResign() {
    inactiveResign_ = scheduler_.schedule(
        this, kInactiveResignDelay, [this] { app_.viewModel().captureCoordinator().handleAppWillResignActive(); });
}

void ScenePhaseHandler::enterBackground() {
    // Both ways below make the resign call themselves, so a task left pending from the inactive
    // phase would make it a second time.
    inactiveResign_.cancel();
    auto& viewModel = app_.viewModel();
    if (viewModel.recording().isRecording() || viewModel.recording().isFinalizing()) {
        // A recording without picture, cues or a way to stop it remotely is
        // lost work: everything it needs stays up.
        std::printf("Tolvek: in the background while recording; capture, links and inputs keep running\n");
        viewModel.captureCoordinator().handleAppWillResignActive();
        return;
    }
    viewModel.captureSession().stopCapture();
    viewModel.captureInputs().appDidEnterBackground();
    app_.oscManager().disconnect();
    app_.oscThirdPartyManager().disconnect();
    app_.oscUdpManager().stopListening();
    app_.webInterfaceServer().stop();
    eos::OSCDiscoveryManager::shared().suspendForBackground();
    app_.qlabManager().stop();
    app_.timecodeUDPManager().stop();
    app_.etcResponseGWTimecodeManager().stop();
    app_.coreMIDITimecodeManager().stop();
    app_.artNetTimecodeManager().stop();
    viewModel.captureCoordinator().handleAppWillResignActive();
}

}  // namespace tolvek::app
