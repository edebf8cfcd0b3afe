// The capture session: outputs replaced at each configuration (never two
// audio inputs), a start without an audio input retried after a delay a
// bounded number of times, audio delivered only while running.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace tolvek;
using namespace tolvek::test;

TEST(CaptureSession, EveryConfigurationReplacesTheAudioInputNeverHoldingTwo) {
    EngineHarness h;
    h.startSession();
    EXPECT_EQ(h.audio().openCount(), 1);
    for (int i = 0; i < 3; ++i) h.frontEnd().configureSession();
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().sessionReadyCount() == 4; }));
    EXPECT_EQ(h.audio().madeCount(), 4);
    EXPECT_EQ(h.audio().openCount(), 1);
    EXPECT_EQ(h.engine().session().audioOutputCount(), 1);
    EXPECT_EQ(h.viewModel().prewarmCompleteCount(), 1);  // already running: not reported again
    // Each configuration is followed by an input-device refresh: the
    // synthetic camera and tone on a machine without devices.
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().inputReportCount() == 4; }));
    EXPECT_EQ(h.viewModel().inputOptionCounts(), (std::pair<qsizetype, qsizetype>{1, 1}));
}

TEST(CaptureSession, AStartWithoutAudioInputRetriesAfterADelayABoundedNumberOfTimes) {
    EngineHarness h;
    h.audio().setFailing(true);
    h.frontEnd().configureSession();
    ASSERT_TRUE(waitUntil([&] { return h.audio().madeCount() == 1; }));
    // Nothing more happens until the retry delay has passed.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.audio().madeCount(), 1);
    EXPECT_EQ(h.viewModel().prewarmCompleteCount(), 0);
    for (int retry = 1; retry <= capture::CaptureSession::kMaxConfigureRetries; ++retry) {
        ASSERT_TRUE(waitUntil([&] { return h.scheduler().pendingCount() == 1; })) << retry;  // the retry is due in 1 s
        h.scheduler().advance(0.9);
        EXPECT_EQ(h.audio().madeCount(), retry);
        h.scheduler().advance(0.1);
        ASSERT_TRUE(waitUntil([&] { return h.audio().madeCount() == retry + 1; })) << retry;
    }
    // Out of retries: the session runs without audio, and no further attempt follows.
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().prewarmCompleteCount() == 1; }));
    EXPECT_TRUE(h.engine().session().isRunning());
    h.scheduler().advance(10.0);
    QCoreApplication::processEvents();
    EXPECT_EQ(h.audio().madeCount(), capture::CaptureSession::kMaxConfigureRetries + 1);
    EXPECT_EQ(h.audio().openCount(), 0);
}

TEST(CaptureSession, AudioReachesTheOwnerOnlyWhileRunning) {
    EngineHarness h;
    h.startSession();
    media::AudioBuffer buffer;
    buffer.bytes.resize(1024 * 4);
    buffer.pts = MediaTime(0, 600000);
    h.audio().push(buffer);
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().audioBufferCount() == 1; }));
    h.frontEnd().stopSession();
    h.engine().videoQueue().postSync([] {});
    ASSERT_TRUE(waitUntil([&] { return !h.engine().session().isRunning(); }));
    h.audio().push(buffer);
    QCoreApplication::processEvents();
    EXPECT_EQ(h.viewModel().audioBufferCount(), 1);
}
