// Scene phases over the real object graph and capture side: the background
// stops the services, but never under a running recording.
#include "app/ScenePhaseHandler.h"
#include "app/StartupWiring.h"
#include "app/TolvekApp.h"
#include "capture/CaptureCoordinating.h"
#include "model/OSCSettings.h"
#include "platform/DefaultsStore.h"
#include "remote/OSCUdpManager.h"
#include "support/TestSupport.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/SnapshotTicker.h"
#include "viewmodel/ViewModelParts.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::app;

namespace {

// Builds a whole app in a temporary home and feeds phase changes to the handler by hand, then
// watches the recording, the snapshot ticker and the UDP listener. The first test wires the
// services and waits for them before recording, because the later checks mean something only if
// everything was running beforehand. The second leaves the services unwired and looks only at the
// pending resign that an inactive phase starts.
TEST(ScenePhase, BackgroundDuringARecordingKeepsCaptureAndRemoteControlRunning) {
    test::ScopedHome home;
    QTemporaryDir plugIns;
    DefaultsStore defaults(home.path() + "/Tolvek.json");
    defaults.setValue("oscUdpPort", 3099);
    TolvekApp app({&defaults, plugIns.path()});
    wireServicesAtFirstAppearance(app);
    ScenePhaseHandler phases(app);
    phases.handleScenePhaseChange(ScenePhase::active);
    auto& viewModel = app.viewModel();
    auto& udp = app.oscUdpManager();
    // What the record button waits for.
    ASSERT_TRUE(test::waitUntil([&] {
        return viewModel.captureSession().isSessionReady() && viewModel.captureSession().isPrewarmed() &&
               viewModel.snapshotTicker().isActive();
    }));
    ASSERT_TRUE(test::waitUntil([&] { return udp.isListening(); }));

    viewModel.recording().startRecording(false, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return viewModel.recording().isRecordingConfirmed(); }));
    // The window passes through inactive on its way to the background, so the handler gets both
    // phases in that order.
    phases.handleScenePhaseChange(ScenePhase::inactive);
    phases.handleScenePhaseChange(ScenePhase::background);
    EXPECT_FALSE(phases.hasPendingInactiveResign());
    // The condition never holds, so this is a plain wait of 1.5 seconds. It gives a delayed stop
    // time to show, and gives the movie the length checked below.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_TRUE(viewModel.recording().isRecording());
    EXPECT_TRUE(viewModel.snapshotTicker().isActive());
    EXPECT_TRUE(udp.isListening());

    // Back, stop, and into the background with nothing recording: it stops.
    phases.handleScenePhaseChange(ScenePhase::active);
    app.finishRecordingBeforeQuit();
    // Checked without waiting: the call before must return only once the movie is finalized, or
    // the background phase would still meet a recording being written.
    ASSERT_FALSE(viewModel.recording().isFinalizing());
    phases.handleScenePhaseChange(ScenePhase::background);
    EXPECT_FALSE(viewModel.snapshotTicker().isActive());
    // The ticker has stopped by the time the handler returns, but the listener may close a little
    // later, so it is waited for.
    EXPECT_TRUE(test::waitUntil([&] { return !udp.isListening(); }));

    // The movie recorded across the background spell is whole and long.
    QDirIterator it(home.path(), {"*.mov"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(it.hasNext());
    const QString movie = it.next();
    QByteArray out;
    ASSERT_EQ(test::runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + movie + "'", &out), 0);
    // The recording spans the 1.5 second wait; 1.2 leaves room for a late first frame, yet fails
    // if capture stopped on entering the background.
    EXPECT_GT(out.trimmed().toDouble(), 1.2) << movie.toStdString();

    // Active again: the services come back.
    phases.handleScenePhaseChange(ScenePhase::active);
    EXPECT_TRUE(viewModel.snapshotTicker().isActive());
    EXPECT_TRUE(test::waitUntil([&] { return udp.isListening(); }));
}

TEST(ScenePhase, OnlyAnInactiveSpellOfSixHundredMillisecondsResignsTheCaptureSide) {
    test::ScopedHome home;
    QTemporaryDir plugIns;
    DefaultsStore defaults(home.path() + "/Tolvek.json");
    defaults.setValue("oscControlEnabled", false);
    TolvekApp app({&defaults, plugIns.path()});
    ScenePhaseHandler phases(app);
    phases.handleScenePhaseChange(ScenePhase::inactive);
    EXPECT_TRUE(phases.hasPendingInactiveResign());
    // Half of the 600 milliseconds, so the resign is still pending when the active phase comes and
    // has to cancel it.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    phases.handleScenePhaseChange(ScenePhase::active);
    EXPECT_FALSE(phases.hasPendingInactiveResign());
    phases.handleScenePhaseChange(ScenePhase::inactive);
    // Nothing interrupts this second spell, so the pending flag must fall by itself once the time
    // is up.
    EXPECT_TRUE(test::waitUntil([&] { return !phases.hasPendingInactiveResign(); }));
}

}  // namespace
