// The window rule: a minimum of 700 by 500 at every activation, the 7:5
// steps once per window, after the delay, and only for visible windows.
#include "app/CatalystMenuAppDelegate.h"

#include <QTest>
#include <QWidget>
#include <QWindow>

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace tolvek::app {
namespace {

TEST(AppDelegate, MinimumSizeAtEveryActivationAspectStepsOnce) {
    CatalystMenuAppDelegate delegate;
    QWidget shown, hidden;
    shown.resize(900, 700);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    hidden.winId();  // a native window that is not visible

    delegate.windowDidBecomeKey(shown.windowHandle());
    delegate.windowDidBecomeKey(hidden.windowHandle());
    EXPECT_EQ(shown.windowHandle()->minimumSize(), QSize(700, 500));
    EXPECT_EQ(hidden.windowHandle()->minimumSize(), QSize(700, 500));
    EXPECT_TRUE(delegate.hasConfigured(shown.windowHandle()));
    // Not before the delay.
    EXPECT_NE(shown.windowHandle()->sizeIncrement(), QSize(7, 5));
    EXPECT_TRUE(tolvek::test::waitUntil([&] { return shown.windowHandle()->sizeIncrement() == QSize(7, 5); }));
    // Whatever else the first activations scheduled has run too, before the
    // second activation is checked for scheduling nothing.
    QTest::qWait(CatalystMenuAppDelegate::kConstraintDelayMs + 100);
    EXPECT_NE(hidden.windowHandle()->sizeIncrement(), QSize(7, 5));

    // A second activation sets the minimum again but schedules nothing more.
    shown.windowHandle()->setMinimumSize(QSize(10, 10));
    shown.windowHandle()->setSizeIncrement(QSize(1, 1));
    delegate.windowDidBecomeKey(shown.windowHandle());
    EXPECT_EQ(shown.windowHandle()->minimumSize(), QSize(700, 500));
    // Nothing happens past the delay (a late timer would only hide a fault).
    QTest::qWait(static_cast<int>(
        tolvek::test::scaledTime(std::chrono::milliseconds(CatalystMenuAppDelegate::kConstraintDelayMs + 100)).count()));
    EXPECT_EQ(shown.windowHandle()->sizeIncrement(), QSize(1, 1));
}

}  // namespace
}  // namespace tolvek::app
