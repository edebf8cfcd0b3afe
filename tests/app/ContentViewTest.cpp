// The main window over the real object graph and capture side: the
// permission gate on a fake permission backend, the alerts, the lock, the
// command bridge, the window-level handlers and the preview with the live
// overlay above it.
#include "app/CatalystCommandBridge.h"
#include "app/CatalystContentView.h"
#include "app/CatalystHostingSheetPresenter.h"
#include "app/CatalystPermissionsManager.h"
#include "app/CatalystRecordingSurface.h"
#include "app/CatalystWindowState.h"
#include "app/HelpWindow.h"
#include "app/StartupWiring.h"
#include "app/TolvekApp.h"
#include "capture/DesktopCaptureFrontEnd.h"
#include "media/PermissionProvider.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/TapLabelSettings.h"
#include "platform/DefaultsStore.h"
#include "platform/Scheduler.h"
#include "remote/OSCUdpManager.h"
#include "support/TestSupport.h"
#include "viewmodel/AudioMetering.h"
#include "viewmodel/CaptureInputs.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/RecordingOptions.h"
#include "viewmodel/ShowClocks.h"
#include "viewmodel/SnapshotTicker.h"
#include "viewmodel/ViewModelParts.h"
#include "views/overlay/MarkerQuadrantViews.h"
#include "views/overlay/OSCLockScreenView.h"
#include "views/overlay/VideoOverlayView.h"
#include "views/settings/SettingsView.h"
#include "views/window/OpacityFade.h"
#include "views/window/SampleBufferPreviewView.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::app;
using media::CaptureMediaKind;
using media::PermissionStatus;
using Page = CatalystContentView::GatePage;
using Alert = CatalystContentView::Alert;

namespace {

struct Window {
    test::ScopedHome home;
    QTemporaryDir plugIns;
    DefaultsStore defaults{home.path() + "/Tolvek.json"};
    media::FakePermissionProvider permissions;
    ScenePhase phase = ScenePhase::active;
    QList<QUrl> opened;
    std::unique_ptr<TolvekApp> app;
    std::unique_ptr<CatalystContentView> view;

    explicit Window(PermissionStatus camera = PermissionStatus::authorized,
                    PermissionStatus microphone = PermissionStatus::authorized,
                    const std::function<void(DefaultsStore&)>& prepare = {}) {
        defaults.setValue("oscControlEnabled", false);
        if (prepare) prepare(defaults);
        permissions.setStatus(CaptureMediaKind::camera, camera);
        permissions.setStatus(CaptureMediaKind::microphone, microphone);
        app = std::make_unique<TolvekApp>(AppEnvironment{&defaults, plugIns.path()});
        CatalystContentView::Environment environment;
        environment.permissions = &permissions;
        environment.scenePhase = [this] { return phase; };
        environment.openUrl = [this](const QUrl& url) { opened << url; };
        environment.openPrivacyPane = [this](const QString& pane) { opened << QUrl("privacy:" + pane); };
        view = std::make_unique<CatalystContentView>(*app, std::move(environment));
        view->resize(1280, 800);
    }
    ~Window() {
        // The window goes before the object graph, as in the program.
        view.reset();
        app.reset();
    }
    void show() {
        view->show();
        QCoreApplication::processEvents();
    }
    void setPhase(ScenePhase next) {
        phase = next;
        view->handleScenePhaseChange(next);
    }
    bool wired() const { return bool(app->viewModel().onVirtualPreviewSampleBuffer); }
    viewmodel::ViewModelParts& vm() const { return app->viewModel(); }
    CatalystWindowState& state() const { return view->state(); }
};

TEST(ContentViewGate, DecidedAccessChoosesTheBranchAndOnlyGrantedAccessStartsTheEngines) {
    struct Case {
        PermissionStatus camera, microphone;
        Page page;
    };
    const Case cases[] = {
        {PermissionStatus::authorized, PermissionStatus::authorized, Page::recordingSurface},
        {PermissionStatus::authorized, PermissionStatus::denied, Page::permissionsRequired},
        {PermissionStatus::denied, PermissionStatus::authorized, Page::permissionsRequired},
    };
    for (const auto& c : cases) {
        Window w(c.camera, c.microphone);
        EXPECT_EQ(w.view->gatePage(), Page::requesting);
        w.show();
        EXPECT_EQ(w.view->gatePage(), c.page);
        EXPECT_EQ(w.wired(), c.page == Page::recordingSurface);
        EXPECT_EQ(w.view->recordingSurface().isVisible(), c.page == Page::recordingSurface);
    }
}

TEST(ContentViewGate, AnsweredPromptsThenARetryAfterAccessWasGrantedLater) {
    Window w(PermissionStatus::notDetermined, PermissionStatus::notDetermined);
    // In the background: no check yet.
    w.phase = ScenePhase::background;
    w.show();
    EXPECT_EQ(w.permissions.requestCount(CaptureMediaKind::camera), 0);
    // On screen but without the focus (no window manager, focus stealing
    // prevented): the check runs, the gate does not wait for a click.
    w.setPhase(ScenePhase::inactive);
    EXPECT_EQ(w.permissions.requestCount(CaptureMediaKind::camera), 1);
    w.setPhase(ScenePhase::active);
    EXPECT_EQ(w.permissions.requestCount(CaptureMediaKind::camera), 1);
    EXPECT_EQ(w.view->gatePage(), Page::requesting);
    w.permissions.answer(CaptureMediaKind::camera, true);
    w.permissions.answer(CaptureMediaKind::microphone, false);
    EXPECT_EQ(w.view->gatePage(), Page::permissionsRequired);
    EXPECT_FALSE(w.wired());

    // Granted in the system settings meanwhile: activation does not check again.
    w.permissions.setStatus(CaptureMediaKind::microphone, PermissionStatus::authorized);
    w.setPhase(ScenePhase::inactive);
    w.setPhase(ScenePhase::active);
    EXPECT_EQ(w.view->gatePage(), Page::permissionsRequired);

    // The two settings buttons and the retry.
    auto* required = w.view->findChild<QWidget*>("permissionsRequiredView");
    ASSERT_NE(required, nullptr);
    for (auto* button : required->findChildren<QAbstractButton*>())
        if (button->text().endsWith(" Settings")) button->click();
    EXPECT_EQ(w.opened, (QList<QUrl>{QUrl("privacy:Camera"), QUrl("privacy:Microphone")}));
    required->findChild<QAbstractButton*>("retryPermissionCheckButton")->click();
    EXPECT_FALSE(w.wired());  // the retry runs next on the main thread
    ASSERT_TRUE(test::waitUntil([&] { return w.view->gatePage() == Page::recordingSurface; }));
    EXPECT_TRUE(w.wired());
}

TEST(ContentViewAlerts, EachAlertIsRaisedAndDismissedOnItsOwnWithItsTexts) {
    Window w;
    w.show();
    QMessageBox* alpha = w.view->alert(Alert::alpha);
    ASSERT_NE(alpha, nullptr);
    EXPECT_TRUE(alpha->isVisible());
    EXPECT_EQ(alpha->text(), "Linux Version (Beta)");
    const QStringList paragraphs = alpha->informativeText().split("\n\n");
    ASSERT_EQ(paragraphs.size(), 4);
    EXPECT_EQ(paragraphs[0], "Tolvek began as an iOS app, and the Linux version is the newest of its editions.");
    EXPECT_EQ(paragraphs[3], "Please give us feedback!");

    w.state().setShowUnavailableInputDeviceAlert(true);
    w.state().setShowOrphanedRecordingAlert(true);
    w.vm().recording().setRecordingFailureAlertPresented(true);
    struct Expected {
        Alert alert;
        QString title, message;
    };
    const Expected expected[] = {
        {Alert::unavailableInputDevice, "The previously selected input device(s) are not available", ""},
        {Alert::orphanedRecording, "Recording Recovered",
         "An incomplete Tolvek recording was detected, perhaps the application was exited without cleanly stopping "
         "the recording. The recovered recording has been left in the Tolvek output folder, please note some data "
         "may be missing and it may not contain the data required for Vasmer."},
        {Alert::recordingFailed, "Recording FAILED.",
         "Please ensure a valid video and audio input are selected and try again"},
    };
    for (const auto& e : expected) {
        QMessageBox* box = w.view->alert(e.alert);
        ASSERT_NE(box, nullptr) << e.title.toStdString();
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(box->isModal());
        EXPECT_EQ(box->text(), e.title);
        EXPECT_EQ(box->informativeText(), e.message);
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons()[0]->text(), "OK");
    }

    // Dismissing one leaves the others up.
    w.view->alert(Alert::orphanedRecording)->buttons()[0]->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.state().showOrphanedRecordingAlert());
    EXPECT_EQ(w.view->alert(Alert::orphanedRecording), nullptr);
    EXPECT_TRUE(w.state().showUnavailableInputDeviceAlert());
    EXPECT_TRUE(w.state().showAlphaAlert());
    w.view->alert(Alert::recordingFailed)->buttons()[0]->click();
    EXPECT_FALSE(w.vm().recording().recordingFailureAlertPresented());
    EXPECT_NE(w.view->alert(Alert::unavailableInputDevice), nullptr);

    // The notice comes back at every appearance, also after its OK.
    w.view->alert(Alert::alpha)->buttons()[0]->click();
    EXPECT_FALSE(w.state().showAlphaAlert());
    w.view->hide();
    w.show();
    ASSERT_NE(w.view->alert(Alert::alpha), nullptr);
    EXPECT_TRUE(w.view->alert(Alert::alpha)->isVisible());
}

// The cut-off recordings alert says what was kept, what was lost and what
// cannot be read, naming the files.
TEST(ContentViewAlerts, TheCutOffRecordingAlertNamesWhatWasLostOrCannotBeRead) {
    const QString recovered = CatalystContentView::kOrphanedRecordingAlertMessage;
    const QString lostOne = QStringLiteral(
        "The recording Show_Clean.mov was cut off before any of its picture or sound reached the disk. Nothing of it "
        "could be kept, and the empty file has been removed.");
    const QString lostTwo = QStringLiteral(
        "The recordings A.mov, B.mov were cut off before any of their picture or sound reached the disk. Nothing of "
        "them could be kept, and the empty files have been removed.");
    const QString unreadable = QStringLiteral(
        "The cut-off recording C.mov cannot be read. It has been left in the Tolvek output folder, but it may not "
        "play.");
    struct Case {
        int kept;
        QStringList removed, unplayable;
        QString title;
        QStringList paragraphs;
    };
    const Case cases[] = {
        {1, {}, {}, "Recording Recovered", {recovered}},
        {1, {"/v/Show_Clean.mov"}, {}, "Recording Recovered", {recovered, lostOne}},
        {0, {"/v/A.mov", "/v/B.mov"}, {}, "Recording Lost", {lostTwo}},
        {0, {}, {"/v/C.mov"}, "Recording Lost", {unreadable}},
    };
    for (const Case& c : cases) {
        const auto [title, message] = CatalystContentView::orphanedRecordingAlertText(c.kept, c.removed, c.unplayable);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(message.split("\n\n"), c.paragraphs);
    }

    Window w;
    w.show();
    w.state().orphanedRecordingsRemoved = {"/v/A.mov", "/v/B.mov"};
    w.state().setShowOrphanedRecordingAlert(true);
    QMessageBox* box = w.view->alert(Alert::orphanedRecording);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Recording Lost");
    EXPECT_EQ(box->informativeText(), lostTwo);
}

TEST(ContentViewLock, LockClosesTheSheetAndQuickControlsDimsAndUnlockRestores) {
    Window w;
    w.show();
    auto* quick = new QLabel("Quick controls");
    w.view->installQuickControls(quick);
    EXPECT_FALSE(quick->isVisible());
    w.state().setShowSettingsSheetPresented(true);
    ASSERT_TRUE(w.view->settingsSheet().isPresented());
    EXPECT_NE(w.view->settingsSheet().sheet()->findChild<views::settings::SettingsView*>(), nullptr);
    w.state().setShowQuickControlsPresented(true);
    EXPECT_TRUE(quick->isVisible());

    // The fades run on the system scheduler here: the lock screen is there
    // at once and covers the window fully once its 0.3 s have passed.
    w.app->oscStatus().setIsLocalControlLocked(true);
    EXPECT_FALSE(w.state().showSettingsSheetPresented());
    EXPECT_FALSE(w.view->settingsSheet().isPresented());
    EXPECT_FALSE(w.state().showQuickControlsPresented());
    EXPECT_TRUE(w.view->lockScreen()->isVisible());
    EXPECT_TRUE(w.view->lockFade()->isRunning());
    ASSERT_TRUE(test::waitUntil([&] { return !w.view->lockFade()->isRunning() && !quick->isVisible(); }));
    EXPECT_DOUBLE_EQ(w.view->lockFade()->opacity(), 1.0);
    EXPECT_EQ(w.view->lockScreen()->geometry(), w.view->rect());
    EXPECT_DOUBLE_EQ(w.view->windowBrightness(), 0.1);
    EXPECT_EQ(w.state().brightnessBeforeLock, 1.0);
    EXPECT_TRUE(w.app->commandBridge().isLocalControlLocked());
    // Asked for while locked: still no panel.
    w.state().setShowQuickControlsPresented(true);
    EXPECT_FALSE(quick->isVisible());
    w.state().setShowQuickControlsPresented(false);
    // The window is dim: a grab is near black where the lock screen is black.
    const QImage dim = w.view->grab().toImage();
    EXPECT_LT(qGray(dim.pixel(dim.width() / 2, 10)), 30);

    w.app->oscStatus().setIsLocalControlLocked(false);
    EXPECT_DOUBLE_EQ(w.view->windowBrightness(), 1.0);
    EXPECT_FALSE(w.state().brightnessBeforeLock.has_value());
    // It fades out, covering the window until the fade ends.
    EXPECT_TRUE(w.view->lockScreen()->isVisible());
    ASSERT_TRUE(test::waitUntil([&] { return !w.view->lockScreen()->isVisible(); }));
    EXPECT_FALSE(quick->isVisible());  // the panel does not come back
    EXPECT_FALSE(w.app->commandBridge().isLocalControlLocked());
}

TEST(ContentViewLock, WithoutAShownWindowNothingIsDimmedOrSaved) {
    Window w;
    w.app->oscStatus().setIsLocalControlLocked(true);
    EXPECT_DOUBLE_EQ(w.view->windowBrightness(), 1.0);
    EXPECT_FALSE(w.state().brightnessBeforeLock.has_value());
    w.app->oscStatus().setIsLocalControlLocked(false);
    EXPECT_DOUBLE_EQ(w.view->windowBrightness(), 1.0);
}

TEST(ContentViewBridge, ActionsCheckTheirRulesAgain) {
    Window w(PermissionStatus::authorized, PermissionStatus::authorized,
             [](DefaultsStore& d) { d.setValue("tolvekWebServiceHost", "help.example.org"); });
    w.show();
    auto& bridge = w.app->commandBridge();
    ASSERT_TRUE(bridge.openSettingsAction);

    // Locked: the settings stay closed; unlocked they open.
    w.app->oscStatus().setIsLocalControlLocked(true);
    bridge.openSettingsAction();
    EXPECT_FALSE(w.state().showSettingsSheetPresented());
    w.app->oscStatus().setIsLocalControlLocked(false);
    bridge.openSettingsAction();
    EXPECT_TRUE(w.state().showSettingsSheetPresented());
    EXPECT_TRUE(bridge.isInAppSettingsPresented());
    // The settings window's "Done" closes the sheet and the flag follows.
    auto* settings = w.view->settingsSheet().sheet()->findChild<views::settings::SettingsView*>();
    ASSERT_NE(settings, nullptr);
    settings->doneButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !w.state().showSettingsSheetPresented(); }));
    EXPECT_FALSE(bridge.isInAppSettingsPresented());

    // No marker outside a recording, whatever the index.
    w.app->tapLabelSettings().setIsEnabled(true);
    for (int index : {0, 1, 4, 5}) bridge.addLocalMarkerAction(index);
    EXPECT_TRUE(w.vm().cueFires().markers().isEmpty());

    bridge.openHelpAction();
    EXPECT_EQ(w.opened, QList<QUrl>{QUrl("https://help.example.org/mac")});
    EXPECT_EQ(w.view->helpWindow(), nullptr);
    // Without the maker's site the program's own help shows: the README.
    w.defaults.setValue("tolvekWebServiceHost", "");
    bridge.openHelpAction();
    EXPECT_EQ(w.opened.size(), 1);
    ASSERT_NE(w.view->helpWindow(), nullptr);
    EXPECT_TRUE(w.view->helpWindow()->isVisible());
    EXPECT_EQ(w.view->helpWindow()->windowTitle(), "Tolvek Help");
    EXPECT_TRUE(w.view->helpWindow()->browser()->toPlainText().contains("Tolvek"));
    EXPECT_FALSE(HelpWindow::helpMarkdown().isEmpty());

    // A renamed tap label reaches the menu's title.
    w.app->tapLabelSettings().setLabelB("Door");
    EXPECT_EQ(bridge.touchMarkerLabel(2), "Door");
}

TEST(ContentViewHandlers, TimecodeSourceChangeClearsTheShownTimecodeFirst) {
    Window w;
    w.show();
    auto& status = w.app->oscStatus();
    status.setEosNetTimeCode(QString("01:02:03:04"));
    w.app->oscSettings().setTimecodeInputSource(TimecodeInputSource::coreMIDI);
    EXPECT_FALSE(status.eosNetTimeCode().has_value());
}

TEST(ContentViewRecording, RecordingShowsTheQuadrantsAndLocalMarkersUseTheQuadrantLabels) {
    Window w;
    w.show();
    auto& vm = w.vm();
    auto& bridge = w.app->commandBridge();
    auto& tap = w.app->tapLabelSettings();
    tap.setIsEnabled(true);
    tap.setLabelA("Entrance");
    ASSERT_TRUE(
        test::waitUntil([&] { return vm.captureSession().isSessionReady() && vm.captureSession().isPrewarmed(); }));
    EXPECT_TRUE(bridge.isSessionReady());

    bridge.toggleRecordingAction();
    ASSERT_TRUE(test::waitUntil([&] { return vm.recording().isRecordingConfirmed(); }));
    EXPECT_TRUE(w.state().showMarkerQuadrants());
    EXPECT_TRUE(bridge.isRecording());
    auto& surface = w.view->recordingSurface();
    surface.refresh();
    EXPECT_TRUE(surface.touchArea()->isVisible());

    for (int index : {0, 5}) bridge.addLocalMarkerAction(index);
    EXPECT_TRUE(vm.cueFires().markers().isEmpty());
    bridge.addLocalMarkerAction(1);
    ASSERT_EQ(vm.cueFires().markers().size(), 1);
    EXPECT_EQ(vm.cueFires().markers()[0].text, "Entrance");
    EXPECT_EQ(vm.cueFires().markers()[0].color, tap.colorA());

    // A pick the view model refuses while recording is not saved: the input
    // in use is.
    ASSERT_TRUE(vm.captureInputs().selectedAudioInputOptionID().has_value());
    surface.selectAudioInput("some-other-input");
    EXPECT_EQ(w.defaults.stringValue("catalystSelectedAudioInputID"), vm.captureInputs().selectedAudioInputOptionID());

    // A stalled camera: the warning across the top of the preview, white on
    // red, readable; gone when frames return.
    vm.recording().handleVideoStallChanged(true, vm.captureInputs().effectiveInputs().video);
    surface.refresh();
    QLabel* warning = surface.stallWarning();
    ASSERT_TRUE(warning->isVisible());
    EXPECT_TRUE(warning->text().startsWith("No picture from the camera since ")) << warning->text().toStdString();
    const QImage shot = w.view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString folder = test::binaryDir() + "/artifacts/window";
    QDir().mkpath(folder);
    shot.save(folder + "/window-video-stalled.png");
    const QRect box(warning->mapTo(w.view.get(), QPoint(0, 0)), warning->size());
    int light = 0, red = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 220 && c.green() > 220 && c.blue() > 220) ++light;  // the text
            if (c.red() > 150 && c.green() < 40 && c.blue() < 60) ++red;     // what is behind it
        }
    EXPECT_GT(light, 200) << "the text is not drawn in white";
    EXPECT_GT(red, box.width() * box.height() / 2) << "the warning has no red ground";
    EXPECT_EQ(warning->mapTo(surface.previewArea(), QPoint(0, 0)).y(), 64) << "across the preview, below the timer";
    vm.recording().handleVideoStallChanged(false, vm.captureInputs().effectiveInputs().video);
    surface.refresh();
    EXPECT_FALSE(warning->isVisible());

    bridge.toggleRecordingAction();
    ASSERT_TRUE(test::waitUntil([&] { return !vm.recording().isRecording() && !vm.recording().isFinalizing(); }));
    EXPECT_FALSE(w.state().showMarkerQuadrants());
    EXPECT_FALSE(bridge.isRecording());
}

// A change reaches the layers that read it, all changes of one event-loop
// pass at once: the meter's levels (thirty times a second) gather no overlay
// inputs, while the show state's changes of one pass gather them once and
// show. (The date line's clock may tick in between: a slack of one tick in
// a pass, two over the thirty.)
TEST(ContentViewSurface, AChangeRefreshesOnlyTheLayersThatReadItOncePerPass) {
    Window w;
    w.show();
    auto& surface = w.view->recordingSurface();
    auto& vm = w.vm();
    QCoreApplication::processEvents();
    qint64 before = surface.overlayRefreshCount();
    for (int i = 0; i < 30; ++i) {
        emit vm.audioMetering().audioMeterLevelsChanged();
        QCoreApplication::processEvents();
    }
    EXPECT_LE(surface.overlayRefreshCount() - before, 2) << "the levels gathered the overlay's inputs";

    before = surface.overlayRefreshCount();
    for (const char* cue : {"7", "8", "9"}) w.app->oscStatus().setEosCueNumber(cue);
    w.app->oscStatus().setEosShowFileName("Hamlet");
    EXPECT_EQ(surface.overlayRefreshCount(), before) << "refreshed before the pass ended";
    QCoreApplication::processEvents();
    EXPECT_GE(surface.overlayRefreshCount() - before, 1);
    EXPECT_LE(surface.overlayRefreshCount() - before, 2);
    EXPECT_EQ(surface.overlayView()->inputs().snapshot.cueNumber, vm.consoleDisplay().cueNumber());
    EXPECT_EQ(surface.overlayView()->inputs().snapshot.eosShowFileName, vm.consoleDisplay().sceneDisplayText());
}

// The running cue's clock and the stopwatch's are published thirty times a
// second: they bring just their values to the overlay's inputs, gathering
// none of the rest, and a value the overlay does not show (the elapsed line
// hidden, the stopwatch within its second) changes nothing; a shown one
// reaches the overlay. (The date line's clock may tick in between.)
TEST(ContentViewSurface, TheClocksBringOnlyTheirValuesToTheOverlay) {
    Window w;
    w.show();
    auto& surface = w.view->recordingSurface();
    auto& clocks = w.vm().showClocks();
    w.vm().snapshotTicker().stop();  // the clocks move only as the test moves them
    QCoreApplication::processEvents();
    const auto& shown = surface.overlayView()->inputs().snapshot;
    ASSERT_FALSE(views::showsCueElapsed(shown));
    qint64 before = surface.overlayRefreshCount();
    for (int i = 1; i <= 30; ++i) {
        clocks.setEosCueElapsed(i / 30.0);
        QCoreApplication::processEvents();
    }
    EXPECT_LE(surface.overlayRefreshCount() - before, 2) << "the cue's clock gathered the overlay's inputs";
    EXPECT_EQ(shown.eosCueElapsed, 0) << "a hidden line";

    clocks.setStopwatchVisible(true);
    const double start = Scheduler::system().monotonicSeconds();
    clocks.startStopwatch();
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown.stopwatchVisible);
    before = surface.overlayRefreshCount();
    for (int i = 1; i <= 15; ++i) {
        clocks.advanceStopwatch(start + i / 30.0);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(shown.stopwatchTime, 0) << "within its first second";
    clocks.advanceStopwatch(start + 1.5);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.stopwatchTime, 1) << "the next second shown";
    EXPECT_LE(surface.overlayRefreshCount() - before, 2) << "the stopwatch gathered the overlay's inputs";
}

TEST(ContentViewStartup, PreviewSizeIsSixteenByNineAboveTheControlBar) {
    struct Case {
        QSizeF container, preview;
    };
    const Case cases[] = {
        {{1000, 700}, {977.7778, 550}},
        {{800, 700}, {800, 450}},
        {{1000, 100}, {1.7778, 1}},
    };
    for (const auto& c : cases) {
        const QSizeF size = previewSizeFor(c.container);
        EXPECT_NEAR(size.width(), c.preview.width(), 1e-3);
        EXPECT_NEAR(size.height(), c.preview.height(), 1e-3);
    }
}

TEST(ContentViewStartup, UploadsAreOffAfterTheWiringAndStayOff) {
    Window w(PermissionStatus::authorized, PermissionStatus::authorized,
             [](DefaultsStore& d) { d.setValue("enableUploads", true); });
    EXPECT_TRUE(w.app->oscSettings().enableUploads());
    w.show();
    EXPECT_FALSE(w.app->oscSettings().enableUploads());
    EXPECT_FALSE(w.vm().recordingOptions().uploadsEnabled());
    w.app->oscSettings().setEnableUploads(true);
    EXPECT_FALSE(w.app->oscSettings().enableUploads());
    EXPECT_FALSE(w.vm().recordingOptions().uploadsEnabled());
}

// The preview draws a captured frame with the live overlay's cue above it;
// the screenshot is kept as an artifact.
TEST(ContentViewPreview, FrameWithTheCueOfTheShowStateOnTheOverlay) {
    Window w;
    w.show();
    auto& surface = w.view->recordingSurface();
    auto& vm = w.vm();
    // Frames come through the closure the wiring installed.
    ASSERT_TRUE(vm.onVirtualPreviewSampleBuffer);
    auto enqueue = vm.onVirtualPreviewSampleBuffer;
    vm.onVirtualPreviewSampleBuffer = nullptr;  // the camera's frames stop here
    media::VideoFrame frame = media::VideoFrame::allocate(320, 180, media::PixelFormat::bgra);
    const QColor teal(0, 128, 128);
    frame.asImage().fill(teal);
    enqueue(frame);

    // A cue on the console, through the live show state and its mirror.
    CueListCurrentCueState cue = CueListCurrentCueState::empty("1");
    cue.cueNumber = "12";
    cue.cueTextRemainder = "Sunrise 5s";
    cue.percentComplete = 40;
    CueStatesByList map;
    map.insert("1", cue);
    w.app->oscStatus().setIsConnected(true);
    w.app->oscStatus().setEosConnectionText("");
    w.app->oscStatus().setEosCueNumber("12");
    w.app->oscStatus().setCurrentCueStatesByList(map);
    w.app->oscStatus().setEosShowFileName("Hamlet");
    surface.refresh();

    const QRect area = surface.previewArea()->geometry();
    const QSizeF expected = previewSizeFor(surface.size());
    EXPECT_NEAR(area.width(), expected.width(), 1);
    EXPECT_NEAR(area.height(), expected.height(), 1);
    EXPECT_EQ(surface.overlayView()->inputs().snapshot.currentCueStatesByList, map);

    const QImage image = w.view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString folder = test::binaryDir() + "/artifacts/window";
    QDir().mkpath(folder);
    image.save(folder + "/window-with-cue.png");

    const QPoint origin = surface.mapTo(w.view.get(), area.topLeft());
    // The frame shows in the middle of the preview.
    EXPECT_EQ(image.pixelColor(origin + QPoint(area.width() / 2, area.height() / 3)), teal);
    EXPECT_GE(surface.previewSurface()->drawnFrameCount(), 1);
    // The cue block at the bottom of the preview: the running cue's red pill.
    bool running = false;
    const QColor red(204, 41, 41);
    for (int y = origin.y() + area.height() * 2 / 3; y < origin.y() + area.height() && !running; ++y)
        for (int x = origin.x(); x < origin.x() + area.width() / 2 && !running; ++x) {
            const QColor c = image.pixelColor(x, y);
            running = std::abs(c.red() - red.red()) < 12 && std::abs(c.green() - red.green()) < 12 &&
                      std::abs(c.blue() - red.blue()) < 12;
        }
    EXPECT_TRUE(running);
    // Black beside the 16:9 preview.
    ASSERT_GT(origin.x(), 10);
    EXPECT_EQ(image.pixelColor(origin.x() - 5, origin.y() + 5), QColor(Qt::black));
}

}  // namespace
