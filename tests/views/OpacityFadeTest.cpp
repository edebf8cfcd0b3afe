// The fade of the window's overlays on the manual scheduler: the curve, a
// fade out that keeps covering until its end, a fade reversed half-way, and
// no graphics effect outside a fade.
#include "support/ManualScheduler.h"
#include "views/window/OpacityFade.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <gtest/gtest.h>

namespace tolvek::views {
namespace {

using namespace std::chrono_literals;

TEST(OpacityFade, InAndOutFollowTheCurveAndHideOnlyAtTheEnd) {
    test::ManualScheduler scheduler;
    QWidget window;
    auto* panel = new QWidget(&window);
    window.show();
    OpacityFade fade(*panel, scheduler, 200ms);
    fade.setShownImmediately(false);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->graphicsEffect(), nullptr);

    fade.setShown(true);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(fade.isRunning());
    struct Step {
        double seconds, opacity;
    };
    // Ease-in-out: slow at both ends, half-way at half the time.
    for (const Step& step : {Step{0.05, 0.0625}, Step{0.05, 0.5}, Step{0.05, 0.9375}}) {
        scheduler.advance(step.seconds);
        EXPECT_NEAR(fade.opacity(), step.opacity, 0.02);
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(panel->graphicsEffect());
        ASSERT_NE(effect, nullptr);
        EXPECT_NEAR(effect->opacity(), fade.opacity(), 0.15);  // as of the last step
    }
    scheduler.advance(0.05);
    EXPECT_FALSE(fade.isRunning());
    EXPECT_EQ(fade.opacity(), 1.0);
    EXPECT_EQ(panel->graphicsEffect(), nullptr);

    // Out: still there (and covering) until the last step.
    fade.setShown(false);
    scheduler.advance(0.19);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_LT(fade.opacity(), 0.05);
    scheduler.advance(0.02);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->graphicsEffect(), nullptr);
}

TEST(OpacityFade, AReversedFadeTurnsBackFromWhereItStands) {
    test::ManualScheduler scheduler;
    QWidget window;
    auto* panel = new QWidget(&window);
    window.show();
    OpacityFade fade(*panel, scheduler, 300ms);
    fade.setShownImmediately(false);
    int finishedShown = 0, finishedHidden = 0;
    QObject::connect(&fade, &OpacityFade::finished, [&](bool shown) { ++(shown ? finishedShown : finishedHidden); });

    fade.setShown(true);
    scheduler.advance(0.15);
    EXPECT_NEAR(fade.opacity(), 0.5, 0.02);
    fade.setShown(false);
    fade.setShown(false);  // the same target again changes nothing
    // Half the way back takes half the time.
    scheduler.advance(0.14);
    EXPECT_TRUE(panel->isVisible());
    scheduler.advance(0.02);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(finishedShown, 0);
    EXPECT_EQ(finishedHidden, 1);
}

}  // namespace
}  // namespace tolvek::views
