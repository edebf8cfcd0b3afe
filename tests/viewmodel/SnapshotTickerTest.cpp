// The 30 fps display link on the manual scheduler: the tick rate on the
// monotonic grid, the stop, and the extra snapshot of a cue change.

#include "ViewModelTestSupport.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/OverlayContent.h"
#include "viewmodel/SnapshotTicker.h"

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

class SnapshotTickerTest : public ViewModelTest {};

TEST_F(SnapshotTickerTest, ThirtyTicksASecondOnTheMonotonicGrid) {
    vm().snapshotTicker().start();
    f.scheduler.advance(1.0);
    EXPECT_EQ(vm().overlaySnapshotStore().size(), 30u);
    f.scheduler.advance(9.0);  // the store holds the newest 240
    EXPECT_EQ(vm().overlaySnapshotStore().size(), 240u);
    vm().captureSession().stopCapture();
    const auto before = latest();
    f.scheduler.advance(1.0);
    EXPECT_EQ(latest(), before);
    EXPECT_TRUE(f.capture->calls.contains(QStringLiteral("stopSession")));
}

// A cue change reaches the store in the same event-loop pass, not at the
// next tick; images are shared with the snapshot, never copied.
TEST(SnapshotTickerExtraTest, CueChangeIsStoredAtOnceAndImagesAreShared) {
    ViewModelFixture f;
    auto& vm = *f.model;
    vm.overlayContent().updateWatermark(QStringLiteral("PRIVATE"), std::nullopt);
    vm.snapshotTicker().start();
    f.scheduler.advance(0.01);
    const size_t before = vm.overlaySnapshotStore().size();
    vm.consoleDisplay().setCueText(QStringLiteral("12 Sunrise"));
    f.scheduler.runDue();
    EXPECT_EQ(vm.overlaySnapshotStore().size(), before + 1);
    const auto latest = vm.overlaySnapshotStore().latestSnapshot();
    EXPECT_EQ(latest->cueText, QStringLiteral("12 Sunrise"));
    ASSERT_TRUE(latest->watermarkImage.has_value());
    EXPECT_EQ(latest->watermarkImage->constBits(), vm.overlayContent().watermarkImage()->constBits());
}

}  // namespace
