// The desktop capture front end: the start-up health check of its camera
// (the synthetic camera told to stall), a camera lost and back, readiness to
// record only once the overlay is prepared, the automatic and explicit
// camera choices with their stored key, microphone selection in and out of a
// recording, and the token rules of network sources through the sink.
#include "FrontEndTestSupport.h"

#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tolvek;
using namespace tolvek::test;
using capture::DesktopCaptureFrontEnd;

namespace {

const QString kSynthetic = QString::fromLatin1(media::kSyntheticCameraId);
// The ids have to match the cards that twoMicrophones() describes: card Alpha gives
// hw:CARD=Alpha,DEV=0. A card renamed in only one of the two places turns a selection into an
// unknown id.
const QString kMicA = QStringLiteral("hw:CARD=Alpha,DEV=0");
const QString kMicB = QStringLiteral("hw:CARD=Beta,DEV=0");

// Builds a new machine on each call, so no test sees changes that another made to its devices.
std::shared_ptr<DescribedMachine> twoMicrophones() {
    auto machine = std::make_shared<DescribedMachine>();
    machine->microphones = {alsaMicrophone("Alpha", "Alpha Mic", 0), alsaMicrophone("Beta", "Beta Mic", 1)};
    return machine;
}

// Moves the manual clock on in small steps while real frames arrive, so a
// delivering camera is seen as delivering.
void advanceWithFrames(ManualScheduler& scheduler, double seconds) {
    // The small tolerance absorbs rounding in the repeated sum. Ten additions of 0.1 give
    // 0.9999999999999999, so with a bare comparison against 1.0 an eleventh step would run.
    for (double done = 0; done < seconds - 1e-9; done += 0.1) {
        // A condition that never holds makes this a real pause of 40 ms. Frames need real time to
        // arrive, while the health check counts only the manual clock, so both have to move.
        waitUntil([] { return false; }, std::chrono::milliseconds(40));
        scheduler.advance(0.1);
    }
}

// One buffer to hand in as a source's sound. The caller checks only that it arrives, not what it
// contains.
media::AudioBuffer silence() {
    media::AudioBuffer buffer;
    buffer.bytes.resize(1024 * 4);
    buffer.pts = MediaTime(1, 48000);
    return buffer;
}

}  // namespace

TEST(DesktopCaptureFrontEnd, AStalledCameraIsRestartedEvery900MsUntilItDelivers) {
    ManualScheduler scheduler;
    FrontEndHarness h(FrontEndOptions().onScheduler(&scheduler));
    CapturedLines lines;
    // Set before the session starts, so not one frame arrives and the first check finds a stream
    // that never delivered.
    h.camera().setStalled(true);
    h.startSession();
    ASSERT_EQ(h.frontEnd().activeCameraID(), kSynthetic) << "the synthetic camera is the only one";
    EXPECT_TRUE(h.frontEnd().isCameraActive());
    // The start is waited for in real time before the manual clock moves, so that the time
    // advanced below falls after it.
    ASSERT_TRUE(waitUntil([&] { return h.camera().startCount() == 1; }));

    const QString stalled =
        QStringLiteral("[CatalystCaptureCoordinator] CMIO stream appears stalled at startup; restarting ") + kSynthetic;
    scheduler.advance(0.85);
    EXPECT_EQ(lines.count(stalled), 0) << "not before 0.9 s";
    // 0.85 + 0.05 reaches the 0.9 s limit, so the two checks around this step pin the moment of
    // the restart from both sides.
    scheduler.advance(0.05);
    EXPECT_EQ(lines.count(stalled), 1);
    EXPECT_TRUE(waitUntil([&] { return h.camera().startCount() == 2; })) << "the stream was restarted";
    // A restart arms the check again: another full 0.9 s without a frame gives the second restart,
    // at 1.8 s on the manual clock.
    scheduler.advance(0.9);
    EXPECT_EQ(h.frontEnd().healthCheckRestartCount(), 2) << "and again while nothing arrives";

    h.camera().setStalled(false);
    // Frames have to be flowing before the clock moves on, or the check still pending from the
    // second restart could count a third.
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().previewFrames() > 3; }));
    // Three seconds span more than three check intervals, so a check that kept running would show
    // up in the pending count below.
    advanceWithFrames(scheduler, 3.0);
    EXPECT_EQ(h.frontEnd().healthCheckRestartCount(), 2) << "a delivering camera is left alone";
    EXPECT_EQ(scheduler.pendingCount(), 0) << "and no further check is made";
    // Two restarts add nothing to this list: the preview was reported active once and is not
    // switched off and on in between.
    EXPECT_EQ(h.viewModel().previewActiveChanges(), std::vector<bool>{true});
}

// A YUV camera's frames reach the preview with their picture already scaled,
// on the camera's thread, to the size the preview draws at; none once the
// preview wants none (hidden).
TEST(DesktopCaptureFrontEnd, PreviewFramesCarryTheirPictureAtTheSizeThePreviewDrawsAt) {
    QTemporaryDir dir;
    const QString pictures = dir.filePath(QStringLiteral("camera.yuyv"));
    {
        // The inner block closes the file, and so writes out its buffer, before the harness is
        // given the path.
        QFile file(pictures);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One 640 x 360 picture at two bytes per pixel, 460800 bytes in all.
        file.write(QByteArray(640 * 360 * 2, char(0x80)));
    }
    // Shared between the test and the front end, so the size set to zero further down takes effect
    // on the running camera without a restart.
    auto shownAt = std::make_shared<media::PreviewDisplaySize>();
    shownAt->set(320, 180);
    FrontEndOptions options;
    options.cameraPictureFile = pictures;
    options.previewDisplaySize = shownAt;
    FrontEndHarness h(options);
    h.startSession();
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().previewPictures() > 2; }));
    // The source is 640 wide, so 320 shows that the picture was scaled to the display size and not
    // merely passed along.
    EXPECT_EQ(h.viewModel().previewPictureWidth(), 320);

    // A size of zero by zero stands for a preview that wants no picture. Frames themselves go on
    // arriving.
    shownAt->set(0, 0);
    const int carried = h.viewModel().previewPictures(), frames = h.viewModel().previewFrames();
    // At least five more frames have to pass before the pictures are counted. With at most two new
    // pictures among them, the frames must have come without one.
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().previewFrames() > frames + 4; }));
    EXPECT_LE(h.viewModel().previewPictures(), carried + 2) << "at most the frames already on their way";
}

TEST(DesktopCaptureFrontEnd, ACameraLostMidStreamComesBackWithoutARestart) {
    FrontEndHarness h;
    h.startSession();
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().previewFrames() > 5; }));
    // This harness has no manual clock, so the 0.9 s start-up check is outlasted in real time. A
    // stall set earlier could be taken for a failed start and cause a restart.
    waitUntil([] { return false; }, std::chrono::milliseconds(1100));  // past the start-up check
    h.camera().setStalled(true);
    // Lets frames already on their way reach the preview, so the count taken next is the one at
    // the loss.
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    const int atLoss = h.viewModel().previewFrames();
    // Longer than one 0.9 s interval, so a check still watching the stream would have restarted it
    // by now.
    waitUntil([] { return false; }, std::chrono::milliseconds(1200));
    EXPECT_LE(h.viewModel().previewFrames(), atLoss + 1) << "nothing while the camera is lost";
    EXPECT_EQ(h.frontEnd().healthCheckRestartCount(), 0) << "only the start of a stream is watched";
    h.camera().setStalled(false);
    EXPECT_TRUE(waitUntil([&] { return h.viewModel().previewFrames() > atLoss + 5; })) << "the picture is back";
    // Still the first start: the same stream resumed by itself.
    EXPECT_EQ(h.camera().startCount(), 1);
}

// A main thread that falls behind holds one camera frame for the preview,
// not every frame since it last ran (8 MB each at 1080p): when it runs again
// the preview gets the newest frame once.
TEST(DesktopCaptureFrontEnd, ABusyMainThreadGetsTheNewestFrameForThePreviewNotABacklog) {
    FrontEndHarness h;
    h.startSession();
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().previewFrames() > 3; }));
    // Hands over what is already waiting, so the count read next does not leave an older frame to
    // be counted as part of the backlog.
    QCoreApplication::sendPostedEvents();
    const int shown = h.viewModel().previewFrames();
    const int delivered = h.camera().deliveredCount();
    // This thread is the main thread: while it only waits here, without
    // running its events, the camera goes on delivering.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Sleeping runs no Qt events, which is what makes this thread look busy. The deadline keeps a
    // camera that stops delivering from hanging the test.
    while (h.camera().deliveredCount() < delivered + 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(h.camera().deliveredCount(), delivered + 10);
    // Runs the posted events once. A queue of every frame would add ten or more here, while a
    // single held frame adds one.
    QCoreApplication::sendPostedEvents();
    // Two rather than one leaves room for a frame that the camera delivers while the posted events
    // are being run.
    EXPECT_LE(h.viewModel().previewFrames() - shown, 2) << "frames waiting for the preview are not queued up";
    EXPECT_TRUE(waitUntil([&] { return h.viewModel().previewFrames() > shown + 3; })) << "and the preview goes on";
}

// On a busy machine preparing the overlay takes seconds, and a recording
// started meanwhile would wait for it past its 3 s start-up watchdog. The
// camera starts at once; the view model hears that a recording can start
// (the prewarm report) only once the picture path has done the preparation.
TEST(DesktopCaptureFrontEnd, ARecordingCanStartOnlyOnceTheOverlayIsPrepared) {
    FrontEndHarness h;
    std::mutex lock;
    std::condition_variable changed;
    // Both flags are read and written only under the mutex, so neither side can miss the other's
    // change between testing a flag and going to sleep.
    bool preparing = false, prepared = false;
    // A slow preparation: the video queue is held behind the real one.
    h.frontEnd().engine().videoQueue().post([&] {
        std::unique_lock held(lock);
        preparing = true;
        changed.notify_all();
        // Waiting gives up the mutex, which lets the test thread take it, while the block itself
        // goes on occupying the video queue.
        changed.wait(held, [&] { return prepared; });
    });
    {
        std::unique_lock held(lock);
        // The session may be configured only once the block really holds the queue. Otherwise the
        // preparation might run first and the test would prove nothing.
        changed.wait(held, [&] { return preparing; });
    }
    h.frontEnd().configureSession();
    // EXPECT and not ASSERT until the block is released: an early return would leave it waiting on
    // a mutex and flags that no longer exist.
    EXPECT_TRUE(waitUntil([&] { return h.viewModel().previewFrames() > 3; })) << "the camera runs";
    EXPECT_EQ(h.viewModel().prewarmCount(), 0) << "not ready to record while the overlay is prepared";
    {
        std::lock_guard held(lock);
        prepared = true;
    }
    changed.notify_all();
    // The report also shows that the queue has moved past the block, which refers to this
    // function's locals.
    EXPECT_TRUE(waitUntil([&] { return h.viewModel().prewarmCount() == 1; }));
}

TEST(DesktopCaptureFrontEnd, PhonesAreSkippedAutomaticallyAndExplicitChoicesAreStored) {
    auto machine = std::make_shared<DescribedMachine>();
    // The phone comes first in machine order and Alpha Cam last, so choosing Alpha shows that the
    // phone is skipped and that names, not positions, decide.
    machine->nodes = {unopenableCamera("iPhone Camera", 0), unopenableCamera("Studio Cam", 1),
                      unopenableCamera("Alpha Cam", 2)};
    FrontEndHarness h(FrontEndOptions().onMachine(machine));
    CapturedLines lines;
    h.startSession();
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().lastInputReport().has_value(); }));
    const auto report = *h.viewModel().lastInputReport();
    ASSERT_EQ(report.video.size(), 3);
    QString phone, studio, alpha;
    // The nested conditional picks which variable is assigned. A name that starts with neither
    // iPhone nor Studio falls through to alpha.
    for (const auto& option : report.video)
        (option.name.startsWith("iPhone") ? phone : option.name.startsWith("Studio") ? studio : alpha) = option.id;
    EXPECT_FALSE(studio.contains("/nonexistent")) << "stable ids, never the node";
    EXPECT_EQ(report.video.front().id, alpha) << "listed by name";
    EXPECT_EQ(h.frontEnd().activeCameraID(), alpha) << "the first camera that is not a phone";
    EXPECT_FALSE(h.defaults().contains(capture::kSelectedVideoInputKey)) << "an automatic choice is not stored";

    // These cameras cannot be opened, yet the choice succeeds and is stored: the result tells that
    // the id was found, not that pictures arrive.
    EXPECT_TRUE(h.frontEnd().selectVideoInput(phone)) << "a phone can be chosen explicitly";
    EXPECT_EQ(h.defaults().stringValue(capture::kSelectedVideoInputKey), phone);
    EXPECT_TRUE(h.frontEnd().selectVideoInput(studio));
    EXPECT_EQ(h.defaults().stringValue(capture::kSelectedVideoInputKey), studio);

    // An unknown id is refused, but it also ends the current camera, leaving no active one. Only
    // the stored key still names the last choice that was found.
    EXPECT_FALSE(h.frontEnd().selectVideoInput(QStringLiteral("v4l2:gone")));
    EXPECT_EQ(lines.count(QStringLiteral("[CatalystCaptureCoordinator] CMIO video device not found: v4l2:gone")), 1);
    EXPECT_FALSE(h.frontEnd().isCameraActive());
    EXPECT_FALSE(h.frontEnd().activeCameraID());
    EXPECT_EQ(h.defaults().stringValue(capture::kSelectedVideoInputKey), studio) << "the stored key is kept";
    EXPECT_TRUE(waitUntil([&] { return h.viewModel().previewActiveChanges().size() == 2; }));
    // The two explicit switches before the failed one add no entries: the preview stayed active
    // from one camera to the next.
    EXPECT_EQ(h.viewModel().previewActiveChanges(), (std::vector<bool>{true, false}));

    // After a restart the stored camera is taken again.
    h.frontEnd().stopSession();
    // The second front end works on the same stored settings, so it finds the studio key where an
    // automatic choice would have been Alpha Cam.
    auto again = h.makeAnother();
    again->configureSession();
    EXPECT_TRUE(waitUntil([&] { return again->activeCameraID() == studio; }));
    again->stopSession();
}

TEST(DesktopCaptureFrontEnd, MicrophoneSelectionInAndOutOfARecording) {
    FrontEndHarness h(FrontEndOptions().onMachine(twoMicrophones()).withInitialMicrophone(kMicA));
    CapturedLines lines;
    h.startSession();
    ASSERT_TRUE(waitUntil([&] {
        auto r = h.viewModel().lastInputReport();
        return r && r->selectedAudio == kMicA;
    })) << "the session's microphone is reported";
    // The prefix tells who opened the device: "session:" for the capture session, "frontend:" for
    // the front end's own capture.
    EXPECT_EQ(h.microphones().openDevices(), QStringList{"session:" + kMicA});

    // One selection made outside a recording, with the result, the open devices and the log text
    // expected after it. An empty line means that no log text is checked.
    struct Step {
        const char* what;
        QString select;
        bool failing;  // the selected device cannot be opened
        bool expected;
        QStringList open;
        QString line;
    };
    // The order matters, as each step starts from the devices the previous one left. The first
    // moves the session to Beta, and both failures must leave it there.
    const Step steps[] = {
        {"not recording: the session captures it", kMicB, false, true, {"session:" + kMicB}, {}},
        {"an unknown id",
         "hw:CARD=Nope,DEV=0",
         false,
         false,
         {"session:" + kMicB},
         "[CatalystCaptureCoordinator] Audio device not found: hw:CARD=Nope,DEV=0 available=" + kMicA + ", " + kMicB},
        {"a listed device that cannot be opened: the previous one is put back",
         kMicA,
         true,
         false,
         {"session:" + kMicB},
         "[CatalystCaptureCoordinator] Audio device failed to start: " + kMicA + " name=Alpha Mic: Analog available="},
    };
    for (const auto& step : steps) {
        h.microphones().setFailing(step.select, step.failing);
        EXPECT_EQ(h.frontEnd().selectAudioInput(step.select), step.expected) << step.what;
        EXPECT_EQ(h.microphones().openDevices(), step.open) << step.what;
        if (!step.line.isEmpty()) {
            // The text is matched as part of a line, so an expected entry may stop early, as the
            // last one does after "available=".
            EXPECT_EQ(lines.count(step.line), 1) << step.what << "\n" << lines.lines().join("\n").toStdString();
        }
        // Cleared again because Alpha has to open normally when it is selected during the
        // recording below.
        h.microphones().setFailing(step.select, false);
    }
    // The unknown id's line also contains Alpha's id, but in its list of available devices and not
    // straight after "not found: ", so it is not counted here.
    EXPECT_EQ(lines.count("Audio device not found: " + kMicA), 0) << "a device that exists is not 'not found'";
    EXPECT_EQ(h.defaults().stringValue(capture::kSelectedAudioInputKey), kMicB) << "only successes are stored";

    // While recording the session is never reconfigured: the front end captures.
    ASSERT_TRUE(h.frontEnd().startRecording(titledRecording("Mics")));
    EXPECT_TRUE(h.frontEnd().selectAudioInput(kMicA));
    // Beta is no longer in the list: the session's microphone was closed when the front end opened
    // Alpha, so only one device is captured at a time.
    EXPECT_EQ(h.microphones().openDevices(), QStringList{"frontend:" + kMicA});
    EXPECT_TRUE(h.frontEnd().engine().isUsingExternalAudio());
    h.frontEnd().stopRecording();
    // The recording has to be finished before the source connects, or the source would meet the
    // rules for a running recording.
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().finishedCount() == 1; }));

    // A network source's own sound: the choice is only remembered, then applied.
    FakeNetworkSource source(h.frontEnd(), NetworkInputAudio::embeddedAudio);
    ASSERT_TRUE(source.connect());
    EXPECT_TRUE(h.microphones().openDevices().isEmpty()) << "no microphone while the source's sound is recorded";
    EXPECT_TRUE(h.frontEnd().selectAudioInput(kMicB));
    EXPECT_TRUE(h.microphones().openDevices().isEmpty());
    source.release();
    // Alpha was the last microphone in use, so Beta can only come from the choice made while the
    // source was connected.
    EXPECT_EQ(h.microphones().openDevices(), QStringList{"session:" + kMicB}) << "applied once the source is gone";
    EXPECT_FALSE(h.frontEnd().engine().isUsingExternalAudio());
}

TEST(DesktopCaptureFrontEnd, NetworkSourceTokensStaleAppendsAndTheCameraComingBack) {
    FrontEndHarness h;
    h.startSession();
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().previewFrames() > 3; }));
    auto& fe = h.frontEnd();

    const ExternalVideoSourceToken first = fe.beginExternalVideoSource();
    // A second begin without an end is allowed: the newer source takes over and the older token
    // loses its effect.
    const ExternalVideoSourceToken second = fe.beginExternalVideoSource();
    EXPECT_NE(first.rawValue, 0u);
    EXPECT_EQ(second.rawValue, first.rawValue + 1);
    EXPECT_FALSE(fe.isActiveExternalVideoSource(first)) << "a new begin makes the old token stale";
    EXPECT_FALSE(fe.endExternalVideoSource(first));
    EXPECT_TRUE(fe.isActiveExternalVideoSource(second)) << "a stale end changes nothing";
    EXPECT_TRUE(fe.isNetworkVideoActive());
    fe.capturePhoto(true);
    // Waits until pending photo writes are done, so an empty list means no photo was taken and not
    // that one is still being written.
    fe.adapter().photos().waitForWrites();
    EXPECT_TRUE(h.viewModel().photos().empty()) << "no frame of the source yet: no photo of the camera's last one";

    // Gives frames of the stopped camera time to drain before the count is taken as the baseline.
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    const int previewWhileNetwork = h.viewModel().previewFrames();
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_LE(h.viewModel().previewFrames(), previewWhileNetwork + 1) << "the camera is stopped";

    const int meter = h.viewModel().audioBuffers();
    fe.appendExternalAudio(silence(), first);
    // Checked without waiting, because the meter gets the buffer within the call itself.
    EXPECT_EQ(h.viewModel().audioBuffers(), meter + 1) << "the meter sees a stale source's sound too";

    EXPECT_TRUE(fe.endExternalVideoSource(second));
    EXPECT_FALSE(fe.isNetworkVideoActive());
    EXPECT_EQ(h.camera().startCount(), 1) << "an end alone does not bring the camera back";
    // Ending a source and giving the picture back are separate steps, so a caller that wants the
    // camera again has to cancel after the end.
    fe.cancelExternalVideoSource();
    EXPECT_TRUE(waitUntil([&] { return h.camera().startCount() == 2; })) << "the cancel does";
    EXPECT_TRUE(waitUntil([&] { return h.viewModel().previewFrames() > previewWhileNetwork + 3; }));

    const ExternalVideoSourceToken third = fe.beginExternalVideoSource();
    fe.stopSession();
    EXPECT_FALSE(fe.isActiveExternalVideoSource(third)) << "a stop ends the reception's token";
}

TEST(CaptureCoordinatorAdapter, ForwardsToItsEngineAndRefusesInputSwitchesWhileRecording) {
    ScopedHome home;
    QTemporaryDir folder;
    FakeMicrophones microphones;
    OverlaySnapshotStore store;
    capture::CaptureEnvironment environment;
    environment.deviceProbe = twoMicrophones();
    environment.audioDeviceForID = microphones.factoryForID(QStringLiteral("session"));
    environment.audioDevices = environment.audioDeviceForID(kMicA);
    environment.audioDeviceID = kMicA;
    // The recording folder and the microphones are used by reference. They are declared before the
    // adapter and so are destroyed after it.
    environment.recordingFolder = [&](const QString&, const QDateTime&) -> Result<QString, QString> {
        return Result<QString, QString>::success(folder.path());
    };
    environment.storePendingRecordingPaths = [](const QStringList&) {};
    environment.removePendingRecordingPaths = [](const QStringList&) {};
    capture::CaptureCoordinatorAdapter adapter(store, environment);

    // Atomic, so the callbacks may count on another thread while this one polls.
    std::atomic<int> prewarm{0}, finished{0};
    capture::CaptureCoordinatorCallbacks callbacks;
    callbacks.onPrewarmComplete = [&] { ++prewarm; };
    callbacks.onRecordingFinished = [&](const std::optional<capture::CaptureError>&) { ++finished; };
    callbacks.onVirtualPreviewSampleBuffer = [](const media::VideoFrame&) {};
    adapter.setCallbacks(callbacks);
    EXPECT_TRUE(adapter.callbacks().onVirtualPreviewSampleBuffer) << "kept for the front end";
    // The adapter keeps this callback to itself, so frames for it have to come from the front end
    // and never from the engine.
    EXPECT_FALSE(adapter.coordinator().callbacks().onVirtualPreviewSampleBuffer) << "never the engine's";
    // This test sets no such callback. The adapter must not wrap a missing one in a function of
    // its own, or the engine would take it as present.
    EXPECT_FALSE(adapter.coordinator().callbacks().onRecordingOutputReady) << "absent stays absent";
    EXPECT_EQ(adapter.rtspStreamURL(), QString());
    EXPECT_EQ(adapter.rtspConnectionCount(), 0);

    adapter.configureSession();
    ASSERT_TRUE(waitUntil([&] { return prewarm.load() == 1; }));
    EXPECT_TRUE(adapter.selectAudioInput(kMicB));
    EXPECT_EQ(microphones.openDevices(), QStringList{"session:" + kMicB});
    ASSERT_TRUE(adapter.startRecording(titledRecording("Adapter")));
    // Here the front end differs from its adapter: it captures the new microphone itself during a
    // recording, while the adapter alone just refuses.
    EXPECT_FALSE(adapter.selectAudioInput(kMicA)) << "refused while recording";
    EXPECT_EQ(microphones.openDevices(), QStringList{"session:" + kMicB}) << "the session is not touched";
    adapter.stopRecording();
    ASSERT_TRUE(waitUntil([&] { return finished.load() == 1; }));

    // The engine's plain token rules; no camera to stop or resume.
    const auto token = adapter.beginExternalVideoSource();
    adapter.setUsesExternalAudio(true);
    EXPECT_TRUE(adapter.isActiveExternalVideoSource(token));
    EXPECT_TRUE(adapter.endExternalVideoSource(token));
    EXPECT_FALSE(adapter.coordinator().isUsingExternalAudio()) << "an end switches external audio off";
    // A token is spent by its first end, so a repeated end reports false.
    EXPECT_FALSE(adapter.endExternalVideoSource(token));
    // Cancelling with no source active is harmless, and it does not bring the ended token back to
    // life.
    adapter.cancelExternalVideoSource();
    EXPECT_FALSE(adapter.isActiveExternalVideoSource(token));

    // The status stream is the engine's: the adapter switches it and reads its address.
    adapter.setRTSPStreamingEnabled(true);
    // The address is empty until the stream is up, which happens some time after the switch, so it
    // is polled for.
    ASSERT_TRUE(waitUntil([&] { return adapter.rtspStreamURL().startsWith("rtsp://"); }));
    EXPECT_EQ(adapter.rtspStreamURL(), adapter.coordinator().rtspStreamURL());
    EXPECT_EQ(adapter.rtspConnectionCount(), 0);
    adapter.setRTSPStreamingEnabled(false);
    adapter.stopSession();
}

TEST(DesktopCaptureFrontEnd, AStoredMicrophoneThatIsGoneLeavesTheKeyAndReportsTheOneInUse) {
    FrontEndHarness h(FrontEndOptions().onMachine(twoMicrophones()).withInitialMicrophone(kMicB));
    // Stored before the second front end is made, since a key written later would not be read by
    // it.
    h.defaults().setValue(capture::kSelectedAudioInputKey, QStringLiteral("hw:CARD=Gone,DEV=0"));
    auto again = h.makeAnother();  // reads the stored key at construction
    h.frontEnd().stopSession();
    // The harness's view model belongs to the first front end. A fresh one makes sure that the
    // report comes from the second.
    RecordingViewModel viewModel;
    again->setCallbacks(viewModel.callbacks());
    again->configureSession();
    ASSERT_TRUE(waitUntil([&] {
        auto r = viewModel.lastInputReport();
        return r && r->selectedAudio == kMicB;
    })) << "the session's microphone, the one really in use";
    EXPECT_EQ(h.defaults().stringValue(capture::kSelectedAudioInputKey), QStringLiteral("hw:CARD=Gone,DEV=0"))
        << "an automatic choice is never stored";
    again->stopSession();
}

TEST(DesktopCaptureFrontEnd, ACueSnapWithoutSnapshotOrLocationDataIsStillTakenAndTagged) {
    if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool missing";
    FrontEndHarness h;
    CapturedLines lines;
    // The coordinates are known but switched off, so the tags read back below show whether the
    // switch or the mere presence of a place decides.
    h.frontEnd().setLocationMetadata(false, std::pair{51.5, -0.1});  // a cached place, location data off
    h.startSession();
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().previewFrames() > 3; }));
    h.frontEnd().capturePhoto(false);
    // Once the writes are done the photo has been reported, so the list can be read without
    // polling.
    h.frontEnd().adapter().photos().waitForWrites();
    ASSERT_EQ(h.viewModel().photos().size(), 1u);
    const auto photo = h.viewModel().photos().front();
    EXPECT_TRUE(photo.originalFileName.endsWith("QUnknown TolvekSnap.jpg")) << photo.originalFileName.toStdString();
    EXPECT_TRUE(photo.url.toLocalFile().contains("/CueSnaps/Title/")) << "the placeholder's title";
    EXPECT_EQ(lines.count("Photo saved to " + photo.url.toLocalFile()), 1) << "the camera's line";
    EXPECT_EQ(lines.count("External source photo"), 0) << lines.lines().join('\n').toStdString();
    // With -s3 exiftool prints bare values and nothing for absent tags. Output equal to the
    // comment alone therefore proves that GPS and IPTC are both missing.
    QByteArray out;
    ASSERT_EQ(runCommand("exiftool -s3 -UserComment -GPSLatitude -IPTC:All '" + photo.url.toLocalFile() + "'", &out),
              0);
    EXPECT_EQ(QString::fromUtf8(out).trimmed(), "QUnknown by Tolvek Snap") << "no GPS and no IPTC";
}

TEST(DesktopCaptureFrontEnd, APhotoWhoseFolderCannotBeMadeIsDroppedWithItsLine) {
    FrontEndHarness h;
    CapturedLines lines;
    // A plain file of that name keeps a directory from being made there, whatever rights the user
    // running the test has.
    QFile blocker(h.folder() + "/CueSnaps");  // a file where the photo folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    // Closing leaves the empty file on disk, where it goes on blocking the folder.
    blocker.close();
    h.startSession();
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().previewFrames() > 3; }));
    h.frontEnd().capturePhoto(true);
    h.frontEnd().adapter().photos().waitForWrites();
    EXPECT_TRUE(h.viewModel().photos().empty()) << "nothing is reported";
    // The line is matched without the path that follows it, and exactly one is expected for the
    // one dropped photo.
    EXPECT_EQ(lines.count("[CaptureCoordinator][Catalyst] Failed to prepare photo output directory: "), 1);
}
