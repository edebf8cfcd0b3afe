/*
 * Records breadcrumbs into a temporary home folder and compares what reaches the log file, its
 * predecessor file and the system log. The fixture replaces the system log with a sink that
 * collects lines in a list, so both outputs of one call can be compared. File writes are awaited
 * with flushBreadcrumbLog() before a file is read, and resetBreadcrumbLog() makes the next
 * breadcrumb act as the first of a new process. The last two tests need no fixture, as they call
 * the line formatter and the memory readers directly.
 */
#include "diagnostics/BreadcrumbLog.h"
#include "diagnostics/DiagnosticsTesting.h"

#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <mutex>
#include <thread>

using namespace tolvek;

using test::readFile;
using test::writeFile;

namespace {

class BreadcrumbLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhooks::resetBreadcrumbLog();
        // The sink captures this, so TearDown has to replace it before the fixture is destroyed; a
        // later breadcrumb would otherwise write into a dead list.
        testhooks::setBreadcrumbSystemLogSink([this](const QByteArray& text) {
            std::lock_guard lock(mutex);
            systemLog.append(text);
        });
        current = home.path() + QStringLiteral("/.cache/Tolvek/tolvek-breadcrumbs.log");
        previous = home.path() + QStringLiteral("/.cache/Tolvek/tolvek-breadcrumbs.previous.log");
    }
    void TearDown() override {
        testhooks::resetBreadcrumbLog();
        testhooks::setBreadcrumbSystemLogSink({});
    }
    QList<QByteArray> systemLogLines() {
        std::lock_guard lock(mutex);
        return systemLog;
    }

    test::ScopedHome home;
    QString current, previous;
    // Guards systemLog, since breadcrumbs are recorded from a second thread as well as from the
    // test thread.
    std::mutex mutex;
    QList<QByteArray> systemLog;
};

}  // namespace

TEST_F(BreadcrumbLogTest, FirstBreadcrumbRotatesFilesAndStartsTheClock) {
    writeFile(current, "last process\n");
    writeFile(previous, "the process before\n");
    recordBreadcrumb(QStringLiteral("MetricKit diagnostics received: crashes=0 hangs=0 cpuExceptions=0"),
                     "/src/diagnostics/MetricKitDiagnostics.cpp", 31);
    // Joining at once fixes the order of the two lines. The other thread turns the M mark into B,
    // and the empty file name leaves "(:2)".
    std::thread([] { recordBreadcrumb(QStringLiteral("second"), "", 2); }).join();
    testhooks::flushBreadcrumbLog();

    EXPECT_EQ(readFile(previous), QByteArray("last process\n"));
    const QList<QByteArray> lines = readFile(current).split('\n');
    // Two lines that each end in a line break split into three parts, the last one empty.
    ASSERT_EQ(lines.size(), 3);
    const QRegularExpression first(QStringLiteral(
        "^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\+0\\.000s M mem=\\d+MB\\] MetricKit diagnostics received: crashes=0 "
        "hangs=0 cpuExceptions=0 \\(MetricKitDiagnostics\\.cpp:31\\)$"));
    EXPECT_TRUE(first.match(QString::fromUtf8(lines[0])).hasMatch()) << lines[0].toStdString();
    const QRegularExpression second(
        QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\+\\d+\\.\\d{3}s B mem=\\d+MB\\] second \\(:2\\)$"));
    EXPECT_TRUE(second.match(QString::fromUtf8(lines[1])).hasMatch()) << lines[1].toStdString();

    // Each line also went to the system log, before its append.
    const QList<QByteArray> echoed = systemLogLines();
    ASSERT_EQ(echoed.size(), 2);
    EXPECT_EQ(echoed[0], "TOLVEK " + lines[0] + "\n");
    EXPECT_EQ(echoed[1], "TOLVEK " + lines[1] + "\n");

    // A later process (reset) moves this file aside in turn, replacing the older one.
    testhooks::resetBreadcrumbLog();
    recordBreadcrumb(QStringLiteral("next process"), "N.cpp", 1);
    testhooks::flushBreadcrumbLog();
    // Two line breaks prove replacement: had the old content been kept in front, "last process"
    // would make it three.
    EXPECT_EQ(readFile(previous).count('\n'), 2);
    EXPECT_TRUE(readFile(current).contains("+0.000s M"));
}

TEST_F(BreadcrumbLogTest, TruncationAtTheSizeLimit) {
    // The first breadcrumb of a process moves the current file aside. Spending it here lets the
    // files written below stay in place and meet the size check instead.
    recordBreadcrumb(QStringLiteral("resolve"), "T.cpp", 1);
    testhooks::flushBreadcrumbLog();

    // The filler has no line break, so the single one counted below belongs to the new line. A
    // file of exactly the limit is still appended to.
    const QByteArray atLimit(breadcrumbs::kTruncationLimitBytes, 'a');
    writeFile(current, atLimit);
    recordBreadcrumb(QStringLiteral("at the limit"), "T.cpp", 2);
    testhooks::flushBreadcrumbLog();
    QByteArray content = readFile(current);
    EXPECT_TRUE(content.startsWith(atLimit));
    EXPECT_TRUE(content.endsWith("] at the limit (T.cpp:2)\n"));
    EXPECT_EQ(content.count('\n'), 1);

    // One byte more, and the old content gives way to a marker naming its size. That leaves
    // marker, new line and the empty rest after the last break.
    writeFile(current, QByteArray(breadcrumbs::kTruncationLimitBytes + 1, 'b'));
    recordBreadcrumb(QStringLiteral("past the limit"), "T.cpp", 3);
    testhooks::flushBreadcrumbLog();
    content = readFile(current);
    const QList<QByteArray> lines = content.split('\n');
    ASSERT_EQ(lines.size(), 3) << content.left(200).toStdString();
    EXPECT_EQ(lines[0], QByteArray("[log truncated at 1000001 bytes]"));
    EXPECT_TRUE(lines[1].endsWith("] past the limit (T.cpp:3)"));
}

TEST_F(BreadcrumbLogTest, WithoutACachesFolderOnlyTheSystemLogGetsIt) {
    qunsetenv("HOME");
    qunsetenv("XDG_CACHE_HOME");
    recordBreadcrumb(QStringLiteral("nowhere"), "N.cpp", 1);
    testhooks::flushBreadcrumbLog();
    EXPECT_EQ(systemLogLines().size(), 1);
    // The usual log location lies below the hidden .cache folder, so the search must include
    // hidden entries to notice a stray file.
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) EXPECT_FALSE(it.next().contains(QStringLiteral("breadcrumbs"))) << it.filePath().toStdString();
}

TEST(Breadcrumbs, LineFormatAndMemoryFigure) {
    const auto when = std::chrono::system_clock::now();
    struct Row {
        std::optional<int64_t> bytes;
        const char* memory;
    };
    // Bytes are rounded to the nearest 1024 * 1024: 10.4 gives 10 and 10.6 gives 11. A missing
    // figure prints as -1, which keeps it apart from a real 0, and the 3072 row needs more than 32
    // bits.
    const Row rows[] = {
        {std::nullopt, "mem=-1MB"},
        {0, "mem=0MB"},
        {static_cast<int64_t>(10.4 * 1024 * 1024), "mem=10MB"},
        {static_cast<int64_t>(10.6 * 1024 * 1024), "mem=11MB"},
        {int64_t{3} * 1024 * 1024 * 1024, "mem=3072MB"},
    };
    for (const Row& row : rows) {
        const QByteArray line =
            breadcrumbs::formatLine(QStringLiteral("m"), "a/b/F.cpp", 5, when, 1.23456, false, row.bytes);
        EXPECT_TRUE(line.contains(QByteArray(" +1.235s B ") + row.memory + "] m (F.cpp:5)\n")) << line.toStdString();
    }
}

TEST(Breadcrumbs, ResidentMemoryFromProcStatus) {
    struct Row {
        const char* text;
        std::optional<int64_t> bytes;
    };
    // The key must start its line, the number must be decimal and the unit must be kB. The first
    // oversized value does not fit 64 bits itself; the second does, but multiplied by 1024 it
    // exceeds the signed range, so it too must give no value.
    const Row rows[] = {
        {"Name:\ttolvek\nVmPeak:\t  9000 kB\nVmRSS:\t   12345 kB\nRssAnon:\t 100 kB\n", int64_t{12345} * 1024},
        {"VmRSS:\t1 kB\n", 1024},
        {"Name:\tx\nVmHWM:\t 5 kB\n", std::nullopt},
        {"XVmRSS:\t 5 kB\n", std::nullopt},
        {"VmRSS:\t abc kB\n", std::nullopt},
        {"VmRSS:\t 5 MB\n", std::nullopt},
        {"VmRSS:\t 99999999999999999999 kB\n", std::nullopt},
        {"VmRSS:\t 9223372036854775 kB\n", std::nullopt},  // bytes beyond 64 bits
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(breadcrumbs::parseResidentBytes(QByteArrayView(row.text)), row.bytes);
    }
    // Reads the live figure of the test process, which can only be bounded from below.
    const auto own = breadcrumbs::physicalFootprintBytes();
    ASSERT_TRUE(own.has_value());
    EXPECT_GT(*own, 1024 * 1024);
}
