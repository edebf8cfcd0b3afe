// A disk that fills up while recording (the file-size limit of this process
// stands for it): the recording ends on its own with a clear error, and what
// was written before plays.
#include "EngineTestSupport.h"
#include "media/WriterTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace tolvek;
using namespace tolvek::test;

TEST(RecordingDiskFull, AFullDiskEndsTheRecordingWithItsErrorAndKeepsWhatWasWrittenPlayable) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    EngineHarness h;
    h.startSession();
    ASSERT_TRUE(h.frontEnd().startRecording(recordingRequest(false)));
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{2'500'000, 2'500'000};
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // About 1.5 MB per 10 s fragment: the first one fits, the second does not.
    h.feed(0, 25);
    const bool ended = h.waitForFinished(1, std::chrono::seconds(20));
    rlimit restore{old.rlim_cur, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &restore);
    ASSERT_TRUE(ended) << "the recording did not end by itself";
    EXPECT_FALSE(h.engine().isRecording());
    const auto finished = h.viewModel().finished();
    ASSERT_TRUE(finished[0].has_value());
    EXPECT_FALSE(finished[0]->message.isEmpty());
    ASSERT_EQ(h.pendingPaths().size(), 1);  // kept for the recovery at the next start
    QByteArray log;
    EXPECT_GE(decodeSeconds(h.pendingPaths()[0], &log), 9.5) << log.right(1000).toStdString();
}
