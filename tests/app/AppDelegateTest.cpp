// The window rule under a real X server: a minimum of 700 by 500 at every
// activation, and the 7:5 aspect hint once per window, after the delay, only
// for visible windows, kept when Qt rewrites the hints and measured below
// the menu bar.
#include "app/CatalystMenuAppDelegate.h"
#include "platform/gui/WindowSizeHints.h"
#include "support/TestSupport.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace tolvek::app {
namespace {

TEST(AppDelegate, MinimumSizeAtEveryActivationAspectOnceForVisibleWindows) {
    CatalystMenuAppDelegate delegate;
    QMainWindow shown;
    shown.menuBar()->addMenu(QStringLiteral("Tolvek"));
    shown.resize(900, 700);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    QWidget hidden;
    hidden.winId();  // a native window that is not visible
    QWindow& window = *shown.windowHandle();

    delegate.windowDidBecomeKey(&window);
    delegate.windowDidBecomeKey(hidden.windowHandle());
    EXPECT_EQ(window.minimumSize(), QSize(700, 500));
    EXPECT_EQ(hidden.windowHandle()->minimumSize(), QSize(700, 500));
    EXPECT_TRUE(delegate.hasConfigured(&window));
    // Not before the delay.
    EXPECT_FALSE(delegate.hasConstrained(&window));
    EXPECT_FALSE(windowAspectHint(window).has_value());
    ASSERT_TRUE(test::waitUntil([&] { return delegate.hasConstrained(&window); }));
    auto hint = windowAspectHint(window);
    ASSERT_TRUE(hint.has_value());
    EXPECT_EQ(hint->ratio, QSize(7, 5));
    EXPECT_EQ(hint->baseHeight, shown.menuBar()->sizeHint().height());
    EXPECT_FALSE(delegate.hasConstrained(hidden.windowHandle()));
    EXPECT_FALSE(windowAspectHint(*hidden.windowHandle()).has_value());

    // Qt writes the hints anew when the program resizes the window: the
    // aspect comes back.
    shown.resize(1000, 760);
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        const auto again = windowAspectHint(window);
        return again && again->ratio == QSize(7, 5);
    }));

    // A second activation sets the minimum again.
    window.setMinimumSize(QSize(10, 10));
    delegate.windowDidBecomeKey(&window);
    EXPECT_EQ(window.minimumSize(), QSize(700, 500));
}

}  // namespace
}  // namespace tolvek::app
