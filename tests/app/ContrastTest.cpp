// Every page of the program read as pixels: the main window idle and
// recording, the quick controls, the lock screen, the settings window at its
// top and its end, the source and recording-format pages, the confirmation
// cards, the help window, the menus and every alert. Each visible text must
// stand out from what is painted behind it (WCAG AA); a failure names the
// widget. The page images stay in build/artifacts/contrast/.
#include "ContrastAudit.h"

#include "app/CatalystAppCommands.h"
#include "app/CatalystCommandBridge.h"
#include "app/CatalystContentView.h"
#include "app/CatalystHostingSheetPresenter.h"
#include "app/CatalystWindowState.h"
#include "app/DarkAppearance.h"
#include "app/HelpWindow.h"
#include "app/TolvekApp.h"
#include "media/PermissionProvider.h"
#include "model/OSCStatus.h"
#include "platform/DefaultsStore.h"
#include "support/TestSupport.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/ViewModelParts.h"
#include "views/overlay/OSCLockScreenView.h"
#include "views/settings/SettingsConfirmationDialog.h"
#include "views/settings/SettingsController.h"
#include "views/settings/SettingsView.h"
#include "views/window/OpacityFade.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::app;
using namespace std::chrono_literals;
using tolvek::test::ContrastReport;
using Alert = CatalystContentView::Alert;

namespace {

// The program's window: the dark appearance, the menu bar and the content
// over the real object graph, with camera and microphone granted.
struct Program {
    // Declaration order matters here: defaults takes its path from home, and app is built on
    // defaults and plugIns, so those must exist first and outlive it.
    test::ScopedHome home;
    QTemporaryDir plugIns;
    DefaultsStore defaults{home.path() + "/Tolvek.json"};
    media::FakePermissionProvider permissions;
    std::unique_ptr<TolvekApp> app;
    QMainWindow window;
    CatalystContentView* view = nullptr;
    std::unique_ptr<CatalystAppCommands> commands;

    Program() {
        applyDarkAppearance(*qApp);
        // Has to be in the store before TolvekApp is built on it below.
        defaults.setValue("oscControlEnabled", false);
        permissions.setStatus(media::CaptureMediaKind::camera, media::PermissionStatus::authorized);
        permissions.setStatus(media::CaptureMediaKind::microphone, media::PermissionStatus::authorized);
        app = std::make_unique<TolvekApp>(AppEnvironment{&defaults, plugIns.path()});
        CatalystContentView::Environment environment;
        environment.permissions = &permissions;
        environment.scenePhase = [] { return ScenePhase::active; };
        environment.openUrl = [](const QUrl&) {};
        view = new CatalystContentView(*app, std::move(environment));
        window.setCentralWidget(view);
        commands = std::make_unique<CatalystAppCommands>(app->commandBridge(), app->updaterBridge(), *window.menuBar());
        window.resize(1400, 1000);
        window.show();
        QCoreApplication::processEvents();
    }
    // Undone from the outside in: the commands were built on the app's bridges and the window's
    // menu bar, and the view on the app, so the app goes last. takeCentralWidget gives ownership
    // back to the caller, hence the delete.
    ~Program() {
        commands.reset();
        delete window.takeCentralWidget();
        app.reset();
    }
    CatalystWindowState& state() const { return view->state(); }
    // Looked up afresh on each call, because the settings view lives inside the sheet and goes
    // with it. Null while no sheet is up, so callers check before use.
    views::settings::SettingsView* settings() const {
        QWidget* sheet = view->settingsSheet().sheet();
        return sheet ? sheet->findChild<views::settings::SettingsView*>() : nullptr;
    }
};

// Checks a page and reports every failing widget.
void expectReadable(const ContrastReport& report) {
    // The trace puts the page's name on both messages. A page without samples fails too, as an
    // empty failure list would otherwise pass a page on which nothing was found. EXPECT rather
    // than ASSERT lets the remaining pages still be checked.
    SCOPED_TRACE(report.page.toStdString());
    EXPECT_FALSE(report.samples.isEmpty()) << "no text found";
    EXPECT_TRUE(report.failures().isEmpty()) << report.describeFailures().toStdString();
}

// Runs the pending events first, so that layout and state changes just made by the caller are in
// the widgets before the page is rendered.
void expectReadable(QWidget& page, const QString& name) {
    QCoreApplication::processEvents();
    expectReadable(test::auditPage(page, name));
}

// Waited for before a page is rendered, since a half-faded page has blended colours: white text at
// half opacity over black comes out near (128, 128, 128), about 5.3:1 instead of 21:1. A null fade
// counts as not settled, so the wait goes on.
bool fadeSettled(views::OpacityFade* fade) { return fade && !fade->isRunning(); }

TEST(Contrast, EveryPageOfTheProgramReads) {
    Program p;
    auto& vm = p.app->viewModel();
    ASSERT_TRUE(test::waitUntil(
        [&] { return vm.captureSession().isSessionReady() && vm.captureSession().isPrewarmed(); }, 30s));

    // The alerts, each its own box.
    p.state().setShowUnavailableInputDeviceAlert(true);
    p.state().setShowOrphanedRecordingAlert(true);
    vm.recording().setRecordingFailureAlertPresented(true);
    // Alert::alpha is the one entry not raised above; its box is expected to be up already.
    const std::pair<Alert, const char*> alerts[] = {{Alert::alpha, "alert-beta-notice"},
                                                    {Alert::unavailableInputDevice, "alert-unavailable-input"},
                                                    {Alert::orphanedRecording, "alert-recording-recovered"},
                                                    {Alert::recordingFailed, "alert-recording-failed"}};
    for (const auto& [alert, name] : alerts) {
        QMessageBox* box = p.view->alert(alert);
        // Stops the test here, as the next line dereferences the box.
        ASSERT_NE(box, nullptr) << name;
        expectReadable(*box, name);
    }
    // Closed in a second pass, so all four boxes have been checked before the first one goes.
    for (const auto& [alert, name] : alerts) {
        if (QMessageBox* box = p.view->alert(alert)) box->done(0);
    }

    expectReadable(p.window, "main-idle");
    // The menus, opened one after the other.
    for (QAction* title : p.window.menuBar()->actions()) {
        // Each entry of the menu bar must carry a menu. popup returns at once, where exec would
        // block in its own event loop; the wait then makes sure the menu is on screen. A title
        // "File" would give the image name "menu-file".
        QMenu* menu = title->menu();
        ASSERT_NE(menu, nullptr);
        menu->popup(QPoint(0, 0));
        ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
        expectReadable(test::auditMenu(*menu, "menu-" + title->text().toLower()));
        menu->hide();
    }

    p.state().setShowQuickControlsPresented(true);
    ASSERT_TRUE(test::waitUntil([&] { return fadeSettled(p.view->quickControlsFade()); }));
    expectReadable(p.window, "quick-controls");
    // Faded out completely before the settings open, so that no remains of the panel lie over the
    // next page.
    p.state().setShowQuickControlsPresented(false);
    ASSERT_TRUE(test::waitUntil([&] { return fadeSettled(p.view->quickControlsFade()); }));

    // The settings window: its top, its end, its pages and its cards.
    p.state().setShowSettingsSheetPresented(true);
    // settings() is null until the sheet has been made, so it is tested before isVisible is called
    // on it.
    ASSERT_TRUE(test::waitUntil([&] { return p.settings() && p.settings()->isVisible(); }));
    auto* settings = p.settings();
    expectReadable(p.window, "settings-top");
    QScrollBar* scroll = settings->form()->verticalScrollBar();
    scroll->setValue(scroll->maximum());
    expectReadable(p.window, "settings-end");
    using views::settings::SettingsPage;
    const std::pair<SettingsPage, const char*> pages[] = {{SettingsPage::eosConsole, "settings-eos-console"},
                                                          {SettingsPage::qlab, "settings-qlab"},
                                                          {SettingsPage::timecode, "settings-timecode"},
                                                          {SettingsPage::recordingFormat, "settings-recording-format"}};
    // Each push is matched by a pop, so every page is opened from the form and not on top of the
    // page before it.
    for (const auto& [page, name] : pages) {
        settings->controller().push(page);
        expectReadable(p.window, name);
        settings->controller().pop();
    }
    auto* overlay = settings->confirmationOverlay();
    settings->controller().setIsAutoSetEosPortConfirmationPresented(true);
    ASSERT_TRUE(test::waitUntil([&] { return fadeSettled(overlay->fade()); }));
    expectReadable(p.window, "settings-confirm-eos-port");
    settings->controller().setIsAutoSetEosPortConfirmationPresented(false);
    // The same overlay serves both cards. With one dismissed and the other requested in a row, a
    // fade at rest alone would not show that a card is up, so the wait asks for dialog() as well.
    settings->controller().setIsAutoConfigureEosRTSPConfirmationPresented(true);
    ASSERT_TRUE(test::waitUntil([&] { return fadeSettled(overlay->fade()) && overlay->dialog(); }));
    expectReadable(p.window, "settings-confirm-showfile");
    settings->controller().setIsAutoConfigureEosRTSPConfirmationPresented(false);
    p.state().setShowSettingsSheetPresented(false);
    // Once the sheet is gone, settings, which was found inside it, must not be used any more.
    ASSERT_TRUE(test::waitUntil([&] { return !p.view->settingsSheet().sheet(); }));

    // The program's own help.
    p.app->commandBridge().openHelp();
    ASSERT_NE(p.view->helpWindow(), nullptr);
    expectReadable(*p.view->helpWindow(), "help");
    p.view->helpWindow()->close();

    // Recording.
    p.app->commandBridge().toggleRecording();
    // The recording started here keeps running through the lock screen checks and is stopped at
    // the end of the test.
    ASSERT_TRUE(test::waitUntil([&] { return vm.recording().isRecordingConfirmed(); }, 30s));
    expectReadable(p.window, "main-recording");

    // The lock screen, with the safeguard counting down.
    p.app->oscStatus().setIsLocalControlLocked(true);
    p.view->lockScreen()->setSafeguardSecondsRemaining(7);
    ASSERT_TRUE(test::waitUntil([&] { return fadeSettled(p.view->lockFade()); }));
    EXPECT_FALSE(p.window.menuWidget()->isVisible());
    // Audited directly instead of by page and name, because the samples are needed below to prove
    // that the title, the hint and the countdown were among the texts measured. contains compares
    // whole texts, so "7" matches only a sample that is exactly the countdown set above.
    const ContrastReport lock = test::auditPage(p.window, "lock-screen");
    expectReadable(lock);
    QStringList lockTexts;
    for (const auto& sample : lock.samples) lockTexts << sample.text;
    EXPECT_TRUE(lockTexts.contains(views::OSCLockScreenView::title));
    EXPECT_TRUE(lockTexts.contains(views::OSCLockScreenView::unlockHint));
    EXPECT_TRUE(lockTexts.contains("7"));
    p.app->oscStatus().setIsLocalControlLocked(false);
    ASSERT_TRUE(test::waitUntil([&] { return fadeSettled(p.view->lockFade()); }));
    EXPECT_TRUE(p.window.menuWidget()->isVisible());

    p.app->commandBridge().toggleRecording();
    // Waits for the finalizing as well as the stop, so the movie is no longer being written when
    // Program is torn down and its temporary home goes.
    ASSERT_TRUE(test::waitUntil([&] { return !vm.recording().isRecording() && !vm.recording().isFinalizing(); }, 30s));
}

// The measure itself: black text on the black sheet fails, white passes, and
// large text needs less.
TEST(Contrast, TheMeasureTellsReadableFromUnreadable) {
    // The ratio is (lighter + 0.05) / (darker + 0.05) on relative luminance: 1.05 / 0.05 = 21 for
    // white and black. Grey 118 has a luminance of about 0.181, which gives 1.05 / 0.231 = 4.54,
    // just over the body text limit.
    EXPECT_NEAR(test::contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(test::contrastRatio(QColor(118, 118, 118), Qt::white), 4.54, 0.01);
    struct Case {
        QColor text, background;
        int pixels;
        bool bold, passes;
    };
    // Grey 90 on black measures about 3.04:1, so it fails at 13 px, where 4.5 is required, and
    // passes at 28 px, where 3 is enough. Bold 22 px also counts as large, but (25, 17, 0) on
    // black reaches only about 1.1:1.
    const Case cases[] = {
        {Qt::black, Qt::black, 17, false, false},
        {QColor(25, 17, 0), Qt::black, 22, true, false},
        {Qt::white, Qt::black, 17, false, true},
        {QColor(128, 128, 128), Qt::black, 13, false, true},
        {QColor(90, 90, 90), Qt::black, 13, false, false},
        {QColor(90, 90, 90), Qt::black, 28, false, true},  // large text: 3:1
    };
    for (const auto& c : cases) {
        QImage image(200, 40, QImage::Format_RGB32);
        image.fill(c.background);
        QFont font;
        font.setPixelSize(c.pixels);
        font.setBold(c.bold);
        {
            // The inner scope ends the painter before the image is measured.
            QPainter painter(&image);
            painter.setFont(font);
            painter.setPen(c.text);
            painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Sources"));
        }
        const auto sample = test::measureText(image, image.rect(), font);
        EXPECT_EQ(sample.passes(), c.passes) << c.text.name().toStdString() << " " << c.pixels << " " << sample.ratio;
        // The word covers only a small part of the 200 x 40 image, so the fill stays the most
        // common colour and must come back exactly.
        EXPECT_EQ(sample.background, c.background);
    }
}

}  // namespace
