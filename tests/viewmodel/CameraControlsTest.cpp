// The camera controls: exposure and white balance within the camera's
// ranges.

#include "ViewModelTestSupport.h"
#include "viewmodel/CameraControls.h"

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

TEST(CameraControlsTest, ExposureAndWhiteBalanceReachCaptureWithinTheirRanges) {
    ViewModelFixture f;
    f.model->cameraControls().setExposureBias(6.0);
    EXPECT_EQ(f.capture->calls.last(), QStringLiteral("exposureBias 4"));
    f.model->cameraControls().setIsWhiteBalanceAuto(false);
    f.model->cameraControls().setWhiteBalanceTemperature(1800);
    EXPECT_EQ(f.capture->calls.last(), QStringLiteral("whiteBalance 2500"));
    // The same bias again while automatic still switches to manual.
    f.model->cameraControls().setIsExposureAuto(true);
    f.model->cameraControls().setExposureBias(6.0);
    EXPECT_FALSE(f.model->cameraControls().isExposureAuto());
}

}  // namespace
