// The capture session's notifications and the capture stop.

#include "ViewModelTestSupport.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/ShowClocks.h"
#include "viewmodel/SnapshotTicker.h"

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// Sends the session notifications in turn and checks what each group asks of capture and of the
// snapshot ticker. A recording is started first so that the interruption has one to stop.
TEST(CaptureSessionTest, SessionNotifications) {
    ViewModelFixture f;
    f.model->captureSession().sessionDidStartRunning();
    EXPECT_TRUE(f.model->snapshotTicker().isActive());
    f.startRecording();
    f.model->captureSession().sessionWasInterrupted();
    EXPECT_EQ(f.capture->stops, 1);
    f.capture->calls.clear();
    f.model->captureSession().sessionInterruptionEnded();
    // Three notifications, but only two calls expected: one of them must ask nothing of capture.
    f.model->captureSession().sessionRuntimeError(false);
    f.model->captureSession().sessionRuntimeError(true);
    EXPECT_EQ(f.capture->calls, (QStringList{QStringLiteral("startSession"), QStringLiteral("configureSession")}));
    f.model->captureSession().stopCapture();
    // The second stop must do no harm.
    f.model->captureSession().stopCapture();
    EXPECT_FALSE(f.model->snapshotTicker().isActive());
    f.model->showClocks().resetCueTimer();  // no session clock after the stop
    EXPECT_FALSE(f.model->showClocks().eosCueElapsedHasReference());
}

}  // namespace
