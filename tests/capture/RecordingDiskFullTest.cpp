// A disk that fills up while recording (the file-size limit of this process
// stands for it): the recording ends on its own with a clear error, and what
// was written before plays.
#include "EngineTestSupport.h"
#include "media/WriterTestSupport.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

TEST(RecordingDiskFull, AFullDiskEndsTheRecordingWithItsErrorAndKeepsWhatWasWrittenPlayable) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    EngineHarness h;
    h.startSession();
    ASSERT_TRUE(h.frontEnd().startRecording(recordingRequest(false)));
    bool ended = false;
    {
        // About 1 MB per 10 s fragment of this picture: the first one fits,
        // the second does not.
        FileSizeLimit limit(1'500'000);
        h.feed(0, 25);
        ended = h.waitForFinished(1, std::chrono::seconds(20));
    }
    ASSERT_TRUE(ended) << "the recording did not end by itself";
    EXPECT_FALSE(h.engine().isRecording());
    const auto finished = h.viewModel().finished();
    ASSERT_TRUE(finished[0].has_value());
    EXPECT_FALSE(finished[0]->message.isEmpty());
    ASSERT_EQ(h.pendingPaths().size(), 1);  // kept for the recovery at the next start
    QByteArray log;
    EXPECT_GE(decodeSeconds(h.pendingPaths()[0], &log), 9.5) << log.right(1000).toStdString();
}
