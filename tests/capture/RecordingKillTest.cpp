// A process recording both files is killed with SIGKILL after 14 s: each file
// loses at most its last 10 s and plays, and the next start finds both
// through the pending list and keeps them.
#include "capture/OrphanedRecordingRecovery.h"
#include "capture/PendingRecordings.h"
#include "media/WriterTestSupport.h"
#include "platform/DefaultsStore.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>

using namespace tolvek;
using namespace tolvek::test;

// Starts the recording process, follows the progress lines on its standard output, and kills it
// once 14 s are reported. It then reads the pending list the child left, decodes each listed file
// and runs the recovery on the same list. The home folder is set up before the child starts,
// because a child inherits the environment of that moment.
TEST(RecordingKill, BothFilesOfAKilledRecordingPlayAndAreRecoveredAtTheNextStart) {
    if (!haveProgram("ffprobe") || !haveProgram("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    ScopedHome home;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(TOLVEK_RECORDING_KILL_CHILD), {});
    ASSERT_TRUE(child.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    bool reached = false;
    QByteArray seen;
    while (!reached && timer.elapsed() < 120000 && child.state() == QProcess::Running) {
        child.waitForReadyRead(100);
        // Only whole lines are taken, so a "t=14" that arrives in two pieces is still recognised.
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line == "t=14") reached = true;
            if (!line.startsWith('[')) seen += line + '\n';
        }
    }
    ASSERT_TRUE(reached) << "the child did not record 14 s: " << seen.toStdString();
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));

    DefaultsStore& defaults = DefaultsStore::standard();
    // Read before the recovery, which empties the list; the copy is needed again at the end to
    // check that the files still exist.
    const QList<QUrl> pending = capture::pendingRecordingURLs(defaults);
    ASSERT_EQ(pending.size(), 2);
    for (const QUrl& url : pending) {
        QByteArray log;
        const double seconds = decodeSeconds(url.toLocalFile(), &log);
        // At 14 s the first 10 s are closed and the rest is still open, so about 10 s must decode.
        EXPECT_GE(seconds, 9.5) << url.toLocalFile().toStdString() << log.right(1000).toStdString();
    }
    const auto result = capture::collectOrphanedRecordings(defaults);
    EXPECT_EQ(result.kept, 2);
    EXPECT_EQ(result.discarded, 0);
    EXPECT_TRUE(capture::pendingRecordingURLs(defaults).isEmpty());
    for (const QUrl& url : pending) EXPECT_TRUE(QFile::exists(url.toLocalFile()));
}
