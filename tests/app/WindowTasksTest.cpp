// The main window's tasks over the view model on the fake capture side and
// the manual scheduler: the photo flash and its timing, the search for
// recordings a crash cut off (a fixture folder with a playable movie made by
// ffmpeg and an empty one), the saved-input checks, the level meter's audio
// choice, and the wiring of the control bar and quick controls into the
// window state.

#include "../viewmodel/ViewModelTestSupport.h"
#include "app/CatalystControlsWiring.h"
#include "app/CatalystPermissionsManager.h"
#include "app/CatalystPrivacySettings.h"
#include "app/CatalystWindowState.h"
#include "app/CatalystWindowTasks.h"
#include "capture/DesktopCaptureFrontEnd.h"
#include "capture/PendingRecordings.h"
#include "model/OSCStatus.h"
#include "platform/SecretStore.h"
#include "uploads/StorageUploadCoordinator.h"
#include "viewmodel/CaptureInputs.h"
#include "views/controls/CatalystControlBar.h"
#include "views/controls/CatalystQuickControlsModalView.h"
#include "views/controls/StatusIndicatorViews.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;
using namespace std::chrono_literals;

namespace {

// Members are built in the order they are declared, after the base class: tasks takes references
// to state and to the base's model, defaults and scheduler, and reads the path of recordings, so
// it has to stay last.
struct TasksFixture : ViewModelFixture {
    app::CatalystWindowState state;
    QTemporaryDir recordings;
    app::CatalystWindowTasks tasks{state, *model, *defaults, scheduler, {recordings.path()}};
};

// Each request takes its photo 120 ms later and ends the flash 300 ms later, and a new request
// replaces the one before it. With requests at 0 and 200 ms the photos come at 120 and 320 ms, and
// the flash ends at 500 ms, not at 300 ms.
TEST(WindowTasksTest, PhotoFlashTakesTheStillAfter120msAndEndsWithTheNewestRequest) {
    struct Case {
        const char* what;
        // The loop compares this with now for equality, so it has to be a multiple of 10 no
        // greater than 700, or the second request is never made.
        int secondRequestAtMs;  // -1: one request only
        QList<int> photoTimesMs;
        int flashOffAtMs;
    };
    const Case cases[] = {
        {"one request", -1, {120}, 300},
        // The first task is cancelled before its photo.
        {"requests 100 ms apart", 100, {220}, 400},
        // The first photo is taken; its flash reset never runs.
        {"requests 200 ms apart", 200, {120, 320}, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TasksFixture f;
        QList<int> photoTimes;
        // -1 stands for a flash that has not ended yet; the loop below uses it to know how long
        // the flash has to be on.
        int flashOff = -1;
        // The test's own clock in milliseconds, moved in step with the scheduler. The signal
        // handler reads it by reference to stamp the end of the flash.
        int now = 0;
        QObject::connect(&f.state, &app::CatalystWindowState::photoFlashChanged, [&](bool on) {
            if (!on) flashOff = now;
        });
        f.tasks.capturePhotoWithFeedback(true);
        EXPECT_TRUE(f.state.photoFlash());
        // now is raised before the scheduler advances, so whatever falls due within a step is
        // stamped with the time at the step's end: a photo due at 120 ms runs while now is 120.
        for (now = 10; now <= 700; now += 10) {
            f.scheduler.advance(10ms);
            while (photoTimes.size() < f.capture->photos.size()) photoTimes.append(now);
            // The request comes after the advance, so its delays count from exactly this time:
            // made at 100 ms, its photo is due at 220 ms and its flash ends at 400 ms.
            if (now == c.secondRequestAtMs) f.tasks.capturePhotoWithFeedback(true);
            // The flash may not go dark between two requests. With the second one at 100 ms, it
            // still has to be on at 300 ms, where the first request alone would have ended it.
            if (flashOff < 0) EXPECT_TRUE(f.state.photoFlash()) << "at " << now << " ms";
        }
        EXPECT_EQ(photoTimes, c.photoTimesMs);
        // The fake keeps one flag for each photo. The round brackets make a list of that many true
        // values; braces would make a list of two elements.
        EXPECT_EQ(f.capture->photos, QList<bool>(c.photoTimesMs.size(), true)) << "manual photos";
        EXPECT_EQ(flashOff, c.flashOffAtMs);
        EXPECT_FALSE(f.tasks.hasPendingPhotoFeedback());
    }
    // The window going away cancels the task: no photo, the flash stays as it was.
    TasksFixture f;
    f.tasks.capturePhotoWithFeedback(false);
    f.tasks.cancelPhotoFeedback();
    // One second is well past both the 120 ms of the photo and the 300 ms of the flash, so a task
    // that was still alive would have shown itself.
    f.scheduler.advance(1s);
    EXPECT_TRUE(f.capture->photos.isEmpty());
}

// A movie that plays, as a cut-off recording with its fragments on disk is.
QString writePlayableMovie(const QString& path) {
    // The movflags write an index without samples first and then a fragment at each key frame, so
    // the file can be read without anything added at its end. The path stands in single quotes for
    // the shell and so must not contain one.
    const QString command = QStringLiteral(
                                "ffmpeg -v error -y -f lavfi -i testsrc=duration=1:size=160x120:rate=10 -c:v libx264 "
                                "-movflags frag_keyframe+empty_moov '%1'")
                                .arg(path);
    // A null string tells the caller that ffmpeg failed; the tests assert on it before they use
    // the file.
    return runCommand(command) == 0 ? path : QString();
}

// Two files are listed as pending, one playable and one of zero bytes. The check marks itself as
// done at once and leaves the search to the scheduler, which is why the expectations come in two
// groups, before and after runDue().
TEST(WindowTasksTest, CutOffRecordingsRaiseTheRecoveredAlertOncePerWindow) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TasksFixture f;
    const QString playable = writePlayableMovie(f.recordings.filePath("Show_1.mov"));
    ASSERT_FALSE(playable.isEmpty());
    const QString empty = f.recordings.filePath("Show_1_Clean.mov");
    // The temporary QFile creates the file and closes it at the end of the statement, which leaves
    // zero bytes on disk.
    QFile(empty).open(QIODevice::WriteOnly);
    // The list is kept in the same defaults that the tasks were given, so it has to be stored
    // before the check runs.
    capture::setPendingRecordings({QUrl::fromLocalFile(playable), QUrl::fromLocalFile(empty)}, *f.defaults);

    f.tasks.checkForOrphanedRecordingsOnce();
    EXPECT_TRUE(f.state.hasCheckedForOrphanedRecordings);
    EXPECT_FALSE(f.state.showOrphanedRecordingAlert()) << "the search runs as a task after this event";
    f.scheduler.runDue();
    EXPECT_TRUE(f.state.showOrphanedRecordingAlert());
    EXPECT_TRUE(QFile::exists(playable)) << "the playable recording is left in the folder";
    EXPECT_FALSE(QFile::exists(empty)) << "a file without media goes";
    EXPECT_TRUE(capture::pendingRecordingURLs(*f.defaults).isEmpty());

    // Once per window: a later activation with a new cut-off file finds nothing.
    f.state.setShowOrphanedRecordingAlert(false);
    // The playable movie is still in the folder and is listed again, so a second search would have
    // something to report. Only the once-per-window mark keeps the alert away.
    capture::setPendingRecordings({QUrl::fromLocalFile(playable)}, *f.defaults);
    f.tasks.checkForOrphanedRecordingsOnce();
    f.scheduler.runDue();
    EXPECT_FALSE(f.state.showOrphanedRecordingAlert());
}

// A cut-off recording that left nothing to keep is lost: the user is told
// which, as for a recovered one; so for one kept that cannot be read.
TEST(WindowTasksTest, LostAndUnreadableRecordingsRaiseTheAlertTooButNothingPendingDoesNot) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TasksFixture f;
    const QString empty = f.recordings.filePath("Empty.mov");
    QFile(empty).open(QIODevice::WriteOnly);
    const QString garbled = f.recordings.filePath("Garbled.mov");
    {
        // The inner block closes the file, so its text is on disk before the check reads it.
        QFile file(garbled);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Act 2 notes: the cue 45 fade is late\n");
    }
    capture::setPendingRecordings({QUrl::fromLocalFile(empty), QUrl::fromLocalFile(garbled)}, *f.defaults);
    // Called directly, the check does its work before it returns, so no scheduler step is needed
    // here.
    f.tasks.runOrphanedRecordingCheck();
    EXPECT_TRUE(f.state.showOrphanedRecordingAlert());
    // Neither file counts as kept, although the garbled one stays on disk: kept counts recordings
    // that play, while the other two lists name the file that was deleted and the one that cannot
    // be read.
    EXPECT_EQ(f.state.orphanedRecordingsKept, 0);
    EXPECT_EQ(f.state.orphanedRecordingsRemoved, QStringList{empty});
    EXPECT_EQ(f.state.orphanedRecordingsUnplayable, QStringList{garbled});
    EXPECT_FALSE(QFile::exists(empty));
    EXPECT_TRUE(QFile::exists(garbled));

    f.state.setShowOrphanedRecordingAlert(false);
    // Garbled.mov is still in the folder, yet no alert comes: what counts is the pending list,
    // which the first run has emptied.
    f.tasks.runOrphanedRecordingCheck();  // nothing pending at all
    EXPECT_FALSE(f.state.showOrphanedRecordingAlert());
}

TEST(WindowTasksTest, NoAlertWhileARecordingRuns) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TasksFixture f;
    const QString playable = writePlayableMovie(f.recordings.filePath("Show_2.mov"));
    ASSERT_FALSE(playable.isEmpty());
    capture::setPendingRecordings({QUrl::fromLocalFile(playable)}, *f.defaults);
    // The recording has to run before the check. The listed movie is playable, so without the
    // recording the check would raise the alert.
    f.startRecording();
    f.tasks.runOrphanedRecordingCheck();
    EXPECT_FALSE(f.state.showOrphanedRecordingAlert());
    // Because the entry stays, a check after the recording can still report the movie.
    EXPECT_FALSE(capture::pendingRecordingURLs(*f.defaults).isEmpty()) << "the list is left alone";
}

TEST(WindowTasksTest, SavedInputChecksRaiseOneAlertForMissingInputs) {
    const QList<CaptureInputDeviceOption> cams{{"cam1", "Front Cam"}};
    const QList<CaptureInputDeviceOption> mics{{"mic1", "Desk Mic"}};
    struct Case {
        const char* what;
        // nullopt means that the key is not written at all, which is a different case from a saved
        // string of white space.
        std::optional<QString> savedVideo, savedAudio;
        bool alert;
    };
    const Case cases[] = {
        {"first run, nothing saved", std::nullopt, std::nullopt, false},
        {"only white space saved", " \n", "\t", false},
        {"both present (trimmed)", " cam1 ", "mic1\n", false},
        {"video present, audio missing", "cam1", "gone", true},
        {"video missing", "gone", "mic1", true},
        {"both missing: one alert", "gone", "gone too", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TasksFixture f;
        if (c.savedVideo) f.defaults->setValue(capture::kSelectedVideoInputKey, *c.savedVideo);
        if (c.savedAudio) f.defaults->setValue(capture::kSelectedAudioInputKey, *c.savedAudio);
        // The spy counts every change of the property, to true as well as to false.
        QSignalSpy alerts(&f.state, &app::CatalystWindowState::showUnavailableInputDeviceAlertChanged);
        f.tasks.resetSavedInputChecks();
        f.tasks.runSavedInputChecks();
        // The lists arrive later: the checks wait for them.
        EXPECT_EQ(alerts.count(), 0);
        // The lists arrive through the callback installed on the fake capture side, each followed
        // by the identifier of the input in use. A saved \" cam1 \" matches cam1 once trimmed;
        // \"gone\" matches nothing.
        f.capture->installed.onCaptureInputOptionsUpdated(cams, "cam1", mics, "mic1");
        f.tasks.runSavedInputChecks();
        EXPECT_EQ(f.state.showUnavailableInputDeviceAlert(), c.alert);
        // Both marks are set even when the video input is already missing: the first miss does not
        // cut the audio check short.
        EXPECT_TRUE(f.state.didEvaluateSavedVideoInputAvailability);
        EXPECT_TRUE(f.state.didEvaluateSavedAudioInputAvailability);
        // A later list change runs the checks again: they are done, no second alert.
        f.state.setShowUnavailableInputDeviceAlert(false);
        // The camera list is empty now, so a saved cam1 would count as missing if the video check
        // ran a second time.
        f.capture->installed.onCaptureInputOptionsUpdated({}, std::nullopt, mics, "mic1");
        f.tasks.runSavedInputChecks();
        EXPECT_FALSE(f.state.showUnavailableInputDeviceAlert());
        // Two changes are one alert raised by the checks and then cleared by the test. With no
        // alert, setting false over false signals nothing, hence 0. Two missing inputs also give
        // 2, not 4.
        EXPECT_EQ(alerts.count(), c.alert ? 2 : 0);
    }
}

TEST(WindowTasksTest, MeterChoiceSavesTheInputInUseNotARefusedChoice) {
    TasksFixture f;
    const QString key = QString::fromLatin1(capture::kSelectedAudioInputKey);
    // Both microphones have to be known before the choice, as an identifier outside the list is
    // refused.
    f.capture->installed.onCaptureInputOptionsUpdated({}, std::nullopt, {{"mic1", "Desk Mic"}, {"mic2", "Radio Mic"}},
                                                      "mic1");
    f.tasks.selectAudioInputFromMeter("mic2");
    EXPECT_EQ(f.model->captureInputs().selectedAudioInputOptionID(), "mic2");
    EXPECT_EQ(f.defaults->stringValue(key), "mic2");

    // Refused by the capture side: the input in use stays saved.
    f.tasks.selectAudioInputFromMeter("missing");
    EXPECT_EQ(f.defaults->stringValue(key), "mic2");

    // During a recording the view model ignores the choice: not saved either.
    f.startRecording();
    // mic1 is in the list and would be accepted at another time, so only the running recording can
    // be the reason that mic2 stays.
    f.tasks.selectAudioInputFromMeter("mic1");
    EXPECT_EQ(f.model->captureInputs().selectedAudioInputOptionID(), "mic2");
    EXPECT_EQ(f.defaults->stringValue(key), "mic2");
}

// Real mouse clicks go through the wiring functions, so the test covers the path from a button
// through the state and tasks to the fake capture side and back to the flash.
TEST(WindowTasksTest, ControlBarAndQuickControlsReachTheWindowState) {
    TasksFixture f;
    OSCSettings settings(*f.defaults);
    OSCStatus status;
    f.model.setOscSettings(&settings);
    f.model.setOscStatus(&status);
    SecretStore secrets{"TolvekWindowTasksTest", std::chrono::milliseconds(300)};
    StorageUploadCoordinator uploads(
        StorageUploadCoordinator::Services{f.defaults.get(), &secrets, &f.scheduler, false, f.home.path() + "/stage"});
    // The session is reported ready and prewarmed before the bar is built, so the bar starts from
    // a session that can take photos.
    f.capture->installed.onSessionReady(&f.scheduler);
    f.capture->installed.onPrewarmComplete();
    views::CatalystControlBar bar(f.model->recording(), f.model->captureSession(), f.model->captureInputs(), settings,
                                  status, uploads, f.scheduler);
    bar.resize(1000, views::CatalystControlBar::kHeight);
    bar.show();
    app::connectControlBar(bar, f.state, f.tasks);

    QTest::mouseClick(&bar.photoButton(), Qt::LeftButton);
    EXPECT_TRUE(f.state.photoFlash());
    f.scheduler.advance(120ms);
    EXPECT_EQ(f.capture->photos, QList<bool>{true});
    // 120 ms and 180 ms make up the 300 ms after which the flash ends.
    f.scheduler.advance(180ms);
    EXPECT_FALSE(f.state.photoFlash());

    QTest::mouseClick(&bar.settingsButton(), Qt::LeftButton);
    EXPECT_TRUE(f.state.showSettingsSheetPresented());
    QTest::mouseClick(&bar.photoButton(), Qt::LeftButton);
    EXPECT_FALSE(f.state.photoFlash()) << "no photo while the settings sheet is open";
    // The sheet is closed again so that it cannot affect the clicks that follow.
    f.state.setShowSettingsSheetPresented(false);

    QTest::mouseClick(bar.indicators().badgeWidgets().last(), Qt::LeftButton);
    EXPECT_TRUE(f.state.showQuickControlsPresented());
    views::CatalystQuickControlsModalView panel(settings, f.model->recording());
    // The panel shares only the window state with the bar: the badge click set the flag, and the
    // close button clears the same one.
    app::connectQuickControls(panel, f.state);
    panel.resize(800, 500);
    panel.show();
    QTest::mouseClick(&panel.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(f.state.showQuickControlsPresented());
}

TEST(WindowTasksTest, PrivacyPanesOpenByTheirUrlAndFallBackToTheSettingsPage) {
    const QUrl appPage(QStringLiteral("settings://tolvek"));
    struct Case {
        const char* what;
        // What the fake opener answers for the pane's own address.
        bool paneOpens;
        std::optional<QUrl> fallback;
        QStringList opened;
    };
    const QString camera = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Camera");
    const Case cases[] = {
        {"the pane opens", true, appPage, {camera}},
        {"the pane fails: the settings page", false, appPage, {camera, appPage.toString()}},
        {"the pane fails, no settings page", false, std::nullopt, {camera}},
    };
    for (const auto& c : cases) {
        QStringList opened;
        app::openPrivacySettings(
            QStringLiteral("Camera"),
            [&](const QUrl& url) {
                opened << url.toString();
                // Any address but the camera pane opens. When the pane fails, the next one tried
                // is the fallback, and the list shows both in the order they were tried.
                return url != QUrl(camera) || c.paneOpens;
            },
            c.fallback);
        EXPECT_EQ(opened, c.opened) << c.what;
    }
    EXPECT_EQ(app::privacySettingsUrl("Microphone").toString(),
              "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
}

TEST(WindowTasksTest, RetryChecksThePermissionsAgainAsATask) {
    media::FakePermissionProvider provider;
    provider.setStatus(media::CaptureMediaKind::camera, media::PermissionStatus::denied);
    provider.setStatus(media::CaptureMediaKind::microphone, media::PermissionStatus::authorized);
    // The second argument is a callback that this test gives nothing to do.
    app::CatalystPermissionsManager manager(&provider, [](const QString&) {});
    manager.checkAndRequestPermissions();
    ASSERT_FALSE(manager.allPermissionsGranted());
    // Granted later in the system settings, then "Retry Permission Check".
    provider.setStatus(media::CaptureMediaKind::camera, media::PermissionStatus::authorized);
    app::retryPermissionCheck(manager);
    EXPECT_FALSE(manager.allPermissionsGranted()) << "runs after this event";
    // The retry is posted to the event loop, so it runs only when the events are processed; the
    // expectation before this line shows that the call itself changed nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(manager.allPermissionsGranted());
}

}  // namespace
