// A recording killed with SIGKILL after 25 s stays playable to its last
// 10-second fragment: ffprobe reads it and ffmpeg decodes at least 20 s; the
// movie is all it leaves in its folder (the index it kept aside had no name).
#include "media/MovieReader.h"
#include "media/WriterTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

using namespace tolvek;
using namespace tolvek::test;

TEST(WriterKill, FileKilledAfter25SecondsPlaysAtLeast20Seconds) {
    if (!haveProgram("ffprobe") || !haveProgram("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    QTemporaryDir dir;
    const QString path = dir.filePath("killed.mov");
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child records 120 s of media at four times real time, so 25 s are reached after a little
    // over 6 s and it is still in mid-recording when the signal arrives.
    child.start(QStringLiteral(TOLVEK_WRITER_KILL_CHILD), {path});
    ASSERT_TRUE(child.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    bool reached = false;
    // Ends on the wanted line, after 60 s, or when the child exits early; the assertion below
    // tells the last two from success.
    while (!reached && timer.elapsed() < 60000 && child.state() == QProcess::Running) {
        child.waitForReadyRead(100);
        while (child.canReadLine()) {
            if (child.readLine().trimmed() == "t=25") reached = true;
        }
    }
    ASSERT_TRUE(reached) << "the child did not record 25 s";
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    // A crash exit proves that the signal ended the child, not a normal return that could have
    // finished the movie.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("killed.mov")});

    const QJsonObject probe = ffprobe(path);
    ASSERT_FALSE(probe.isEmpty()) << "ffprobe could not read the cut-off file";
    const QJsonArray streams = probe["streams"].toArray();
    ASSERT_GE(streams.size(), 3);
    // The video comes first because recordMovie() adds its input before the others.
    EXPECT_EQ(streams[0].toObject()["codec_name"].toString(), "h264");

    QByteArray log;
    const double seconds = decodeSeconds(path, &log);
    EXPECT_GE(seconds, 20.0) << log.right(2000).toStdString();
    static const QRegularExpression frames(QStringLiteral("frame=\\s*(\\d+)"));
    // ffmpeg repeats its running frame count, so the last match is the total.
    int lastFrames = 0;
    auto it = frames.globalMatch(QString::fromUtf8(log));
    while (it.hasNext()) lastFrames = it.next().captured(1).toInt();
    // 20 s at 30 frames per second. With 10-second fragments, a recording cut at 25 s has two
    // complete ones.
    EXPECT_GE(lastFrames, 600) << "fewer than 20 s of video frames decoded";

    QString error;
    EXPECT_TRUE(media::movieHasPlayableDuration(path, &error)) << error.toStdString();
    const auto info = media::readMovieInfo(path);
    ASSERT_TRUE(info);
    EXPECT_GE(info->durationSeconds, 20.0);
}
