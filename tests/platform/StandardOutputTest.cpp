// The status line printer: the text as UTF-8 and a line feed, flushed at once,
// whole lines even when several threads print at the same time.
#include "platform/StandardOutput.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Runs the body with standard output sent to a file; returns what reached the
// file by the time the body returned (no flush of our own).
QByteArray captureStandardOutput(const std::function<void()>& body) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stdout"));
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
    body();
    const QByteArray written = tolvek::test::readFile(path);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return written;
}

TEST(StandardOutput, LinesAreWholeUtf8AndFlushed) {
    const QByteArray one = captureStandardOutput([] {
        tolvek::printLineToStandardOutput(QStringLiteral("Timecode UDP: Listening on port 47001"));
        tolvek::printLineToStandardOutput(QStringLiteral("QLab: “Rain” ✓ ü"));
        tolvek::printLineToStandardOutput(QString());
    });
    EXPECT_EQ(one, QByteArray("Timecode UDP: Listening on port 47001\n") +
                       QStringLiteral("QLab: “Rain” ✓ ü\n").toUtf8() + "\n");

    constexpr int kThreads = 6;
    constexpr int kLines = 300;
    const QByteArray many = captureStandardOutput([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    tolvek::printLineToStandardOutput(
                        QStringLiteral("[T%1] %2 %3").arg(t).arg(i).arg(QString(200, 'x')));
                }
            });
        }
        for (auto& thread : threads) thread.join();
    });
    const QList<QByteArray> lines = many.split('\n');
    ASSERT_EQ(lines.size(), kThreads * kLines + 1);
    int next[kThreads] = {};
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> parts = lines[i].split(' ');
        ASSERT_EQ(parts.size(), 3) << lines[i].left(40).toStdString();
        const int t = parts[0].mid(2, 1).toInt();
        ASSERT_EQ(parts[1].toInt(), next[t]++);
        ASSERT_EQ(parts[2], QByteArray(200, 'x'));
    }
}

}  // namespace
