// The RTSP status stream: the capture side's own switch and error, and the
// console host the stream's address follows.

#include "ViewModelTestSupport.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/StreamingControl.h"

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// A stream that capture failed to start switches the view model's switch off
// without sending it back, and keeps the error text.
TEST(StreamingControlTest, CaptureSideRTSPStateIsTakenOver) {
    ViewModelFixture f;
    OSCSettings settings(*f.defaults);
    settings.setAutoConfigureEosRTSP(true);
    f.model.setOscSettings(&settings);
    f.model->streaming().setRtspEnabled(true);
    f.capture->calls.clear();
    f.capture->installed.onRTSPStreamingStateChanged(false, QStringLiteral("Port 8554 in use"));
    EXPECT_FALSE(f.model->streaming().rtspEnabled());
    EXPECT_EQ(f.model->streaming().rtspStartupErrorMessage(), QStringLiteral("Port 8554 in use"));
    EXPECT_FALSE(f.capture->calls.contains(QStringLiteral("rtsp 0")));
    EXPECT_FALSE(settings.autoConfigureEosRTSP());
    EXPECT_EQ(f.defaults->boolValue(QStringLiteral("rtspEnabled")), false);
}

TEST(StreamingControlTest, RTSPAddressContextFollowsTheConsoleConnection) {
    ViewModelFixture f;
    OSCSettings settings(*f.defaults);
    settings.setEosHost(QStringLiteral("10.0.0.5"));
    f.model.setOscSettings(&settings);
    EXPECT_EQ(f.capture->addressContext->activeEosHost, std::nullopt);
    f.model->consoleDisplay().setIsConnectedToEos(true);
    EXPECT_EQ(f.capture->addressContext->activeEosHost, QStringLiteral("10.0.0.5"));
    settings.setLxConsoleType(LXConsoleType::qlab);
    EXPECT_EQ(f.capture->addressContext->activeEosHost, std::nullopt);
}

}  // namespace
