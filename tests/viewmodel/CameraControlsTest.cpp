// The camera controls: exposure and white balance within the camera's
// ranges.

#include "ViewModelTestSupport.h"

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

TEST(CameraControlsTest, ExposureAndWhiteBalanceReachCaptureWithinTheirRanges) {
    ViewModelFixture f;
    f.model->setExposureBias(6.0);
    EXPECT_EQ(f.capture->calls.last(), QStringLiteral("exposureBias 4"));
    f.model->setIsWhiteBalanceAuto(false);
    f.model->setWhiteBalanceTemperature(1800);
    EXPECT_EQ(f.capture->calls.last(), QStringLiteral("whiteBalance 2500"));
    // The same bias again while automatic still switches to manual.
    f.model->setIsExposureAuto(true);
    f.model->setExposureBias(6.0);
    EXPECT_FALSE(f.model->isExposureAuto());
}

}  // namespace
