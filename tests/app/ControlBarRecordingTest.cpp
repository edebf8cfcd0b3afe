// The control bar on the real capture front end with the synthetic camera:
// a click on the record button records a movie that ffprobe reads, a second
// click stops it, and a click on the photo button saves a photo through the
// window's flash task.

#include "app/CatalystControlsWiring.h"
#include "app/CatalystWindowState.h"
#include "app/CatalystWindowTasks.h"
#include "capture/FrontEndTestSupport.h"
#include "media/WriterTestSupport.h"
#include "model/OSCStatus.h"
#include "platform/SecretStore.h"
#include "uploads/StorageUploadCoordinator.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/ViewModelTestSupport.h"
#include "views/controls/CatalystControlBar.h"
#include "views/controls/StatusIndicatorViews.h"

#include <QFile>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;
using namespace std::chrono_literals;

namespace {

TEST(ControlBarRecordingTest, RecordAndPhotoButtonsWorkOnTheSyntheticCamera) {
    // ffprobe reads the finished movie at the end, so without it the test is skipped, not failed.
    if (!haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    FrontEndHarness h;
    std::unique_ptr<capture::DesktopCaptureFrontEnd> frontEnd = h.makeAnother();
    // The factory moves the front end out of the local pointer, so it can hand it over only once;
    // frontEnd is null afterwards.
    ViewModelHolder built([&](OverlaySnapshotStore&) { return std::move(frontEnd); }, h.store(), Scheduler::system(),
                          h.defaults());
    viewmodel::ViewModelParts& model = *built;
    OSCSettings settings(h.defaults());
    OSCStatus status;
    built.setOscSettings(&settings);
    built.setOscStatus(&status);
    std::vector<capture::CaptureRecordingOutput> recordings;
    std::vector<capture::CapturePhotoOutput> photos;
    // Both callbacks only collect what is delivered; the waits below watch the two lists to learn
    // that a file is ready.
    model.onRecordingOutputReady = [&](const capture::CaptureRecordingOutput& output) { recordings.push_back(output); };
    model.onPhotoOutputReady = [&](const capture::CapturePhotoOutput& output) { photos.push_back(output); };

    SecretStore secrets{"TolvekControlBarRecordingTest", 300ms};
    StorageUploadCoordinator uploads(StorageUploadCoordinator::Services{&h.defaults(), &secrets, &Scheduler::system(),
                                                                        false, h.folder() + "/stage"});
    app::CatalystWindowState state;
    app::CatalystWindowTasks tasks(state, model, h.defaults());
    views::CatalystControlBar bar(model.recording(), model.captureSession(), model.captureInputs(), settings, status,
                                  uploads, Scheduler::system());
    bar.resize(1000, views::CatalystControlBar::kHeight);
    bar.show();
    app::connectControlBar(bar, state, tasks);

    // The button must stay disabled until the session is ready, so this is checked before
    // configureSession starts it. Once the session is ready and prewarmed, the button must be
    // enabled, or the clicks below would do nothing.
    EXPECT_FALSE(bar.recordButton().isEnabled());
    model.captureCoordinator().configureSession();
    ASSERT_TRUE(waitUntil(
        [&] { return model.captureSession().isSessionReady() && model.captureSession().isPrewarmed(); }, 60s));
    ASSERT_TRUE(bar.recordButton().isEnabled());

    QTest::mouseClick(&bar.photoButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !photos.empty(); }, 30s));
    EXPECT_FALSE(QImage(photos[0].url.toLocalFile()).isNull()) << photos[0].url.toLocalFile().toStdString();
    // Nothing here resets the flash: the window's task has to end it by itself.
    EXPECT_TRUE(waitUntil([&] { return !state.photoFlash(); }, 30s));

    QTest::mouseClick(&bar.recordButton(), Qt::LeftButton);
    // Waits for the confirmed state, not just for the click to be taken, before the button is
    // expected to show stop.
    ASSERT_TRUE(waitUntil([&] { return model.recording().isRecordingConfirmed(); }, 30s));
    EXPECT_TRUE(bar.recordButton().showsStop());
    // More than a second of recording before the stop (the clock shows whole seconds).
    ASSERT_TRUE(waitUntil([&] { return model.recording().recordingDuration() >= QStringLiteral("00:00:02"); }, 60s));
    QTest::mouseClick(&bar.recordButton(), Qt::LeftButton);
    // Both conditions are needed: the output must have arrived for recordings[0] to exist, and the
    // model must have left the recording state for the button checks at the end.
    ASSERT_TRUE(waitUntil([&] { return !recordings.empty() && !model.recording().isRecording(); }, 60s));

    const QString movie = recordings[0].url.toLocalFile();
    ASSERT_TRUE(QFile::exists(movie));
    const QJsonObject probe = ffprobe(movie);
    const QJsonObject video = probeStream(probe, "video");
    EXPECT_EQ(video.value("width").toInt(), 1920);
    // The clock had reached 00:00:02 before the stop, so a limit of one second leaves room for the
    // difference between the clock and the length of the movie.
    EXPECT_GT(probeNumber(probe.value("format").toObject(), "duration"), 1.0);
    // After the stop the button must be back in its first state, ready for another recording.
    EXPECT_TRUE(bar.recordButton().isEnabled());
    EXPECT_FALSE(bar.recordButton().showsStop());
}

}  // namespace
