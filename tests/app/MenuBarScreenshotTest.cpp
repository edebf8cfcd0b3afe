// The menu bar on a real X server (Xvfb): the window with its menus, and the
// "Recording" menu open, kept as test artifacts in the build tree
// (test-artifacts/menubar*.png).
#include "app/CatalystAppCommands.h"
#include "app/CatalystCommandBridge.h"
#include "app/CatalystUpdaterBridge.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tolvek::app {
namespace {

// The share of pixels that differ from the top-left one.
double inkShare(const QImage& image) {
    const QRgb background = image.pixel(0, 0);
    qint64 ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ink += image.pixel(x, y) != background;
    return double(ink) / (double(image.width()) * image.height());
}

TEST(MenuBarScreenshot, MenusOnAnXServer) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    const QString artifacts = QDir(test::binaryDir()).filePath("test-artifacts");
    ASSERT_TRUE(QDir().mkpath(artifacts));

    QTemporaryDir noPlugIns;
    CatalystCommandBridge bridge;
    CatalystUpdaterBridge updater(noPlugIns.path(), nullptr);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Tolvek")));
    CatalystAppCommands commands(bridge, updater, *window.menuBar());
    window.resize(700, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bridge.setIsSessionReady(true);
    bridge.setIsPrewarmed(true);
    QTest::qWait(200);

    const QImage bar = window.menuBar()->grab().toImage();
    ASSERT_FALSE(bar.isNull());
    EXPECT_GT(inkShare(bar), 0.005);  // menu titles drawn
    ASSERT_TRUE(bar.save(artifacts + "/menubar.png"));

    // Open "Recording" and photograph the screen with the menu on it.
    QMenu* recording = nullptr;
    for (QAction* action : window.menuBar()->actions())
        if (action->text() == "Recording") recording = action->menu();
    ASSERT_NE(recording, nullptr);
    window.menuBar()->setActiveAction(recording->menuAction());
    ASSERT_TRUE(test::waitUntil([&] { return recording->isVisible(); }));
    QTest::qWait(200);
    const QImage screen = window.screen()->grabWindow(0).toImage();
    ASSERT_TRUE(screen.save(artifacts + "/menubar-recording.png"));
    const QImage menu = recording->grab().toImage();
    EXPECT_GT(inkShare(menu), 0.01);
    EXPECT_EQ(recording->actions().size(), 6);
    recording->hide();
}

}  // namespace
}  // namespace tolvek::app
