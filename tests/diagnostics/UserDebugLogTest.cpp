/*
 * Writes lines to the user debug log in a temporary home folder and checks their format, the
 * rotation at the size limit, the behaviour under many threads and the limit on waiting lines.
 * Lines are posted to a queue and reach the file later, so the tests flush before they read it.
 * The fixture resets the remembered file location around each test, and some tests reset it again
 * to act as a new launch. Expected sizes are computed from the formatter and the limits in the
 * code, not written as fixed numbers.
 */
#include "diagnostics/UserDebugLog.h"
#include "diagnostics/UserDebugLogFormat.h"
#include "diagnostics/UserDebugLogTesting.h"

#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>

#include <thread>
#include <vector>

using namespace tolvek;
namespace udl = tolvek::userdebuglog;

using test::readFile;
using test::writeFile;

namespace {

bool isValidUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // decode() returns an object that does its work on conversion, so the QString is needed:
    // without it hasError() would be asked before a single byte was decoded.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// Filler of the given length made of numbered ASCII lines.
QByteArray filler(qint64 length) {
    QByteArray out;
    out.reserve(length);
    // Appends whole lines until the length is reached and then cuts the excess, so the last line
    // may be incomplete. The running numbers make each part of the text distinct, and a tail taken
    // from the wrong offset does not compare equal.
    for (int i = 0; out.size() < length; ++i) out.append("old line " + QByteArray::number(i) + "\n");
    out.truncate(length);
    return out;
}

// Every line is formatted to the same width whatever the time, so its length
// is known before the call.
qint64 lineLength(const QString& message, const char* file, int line) {
    return udl::formatLine(message, file, line, std::chrono::system_clock::now(), true).size();
}

// Captures the rotation time, given in UTC, and the number of old bytes kept behind the marker.
const QRegularExpression kMarker(QStringLiteral(
    "^\\[log rotated at (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) \\+0000; kept last (\\d+) bytes\\]\\n"));

class UserDebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The location is remembered after its first use, so it is dropped here to make the log
        // look below this test's home folder.
        testhooks::resetUserDebugLogLocation();
        path = home.path() + QStringLiteral("/Documents/tolvek-userdebug.log");
    }
    void TearDown() override { testhooks::resetUserDebugLogLocation(); }

    test::ScopedHome home;
    QString path;
};

}  // namespace

TEST_F(UserDebugLogTest, LineFormatAndThreadMark) {
    ASSERT_EQ(userDebugLogFilePath(), path);
    EXPECT_TRUE(QFile::exists(path));  // resolving creates the empty file
    const QDateTime before = QDateTime::currentDateTime();
    userDebugLog(QStringLiteral("[OSC] connected to 10.0.0.5"), "/src/eos/EosConnection.cpp", 42);
    std::thread worker([] { userDebugLog(QStringLiteral("[WEB] from a network queue"), "WebServer.cpp", 7); });
    // Waiting for the thread places its line second; the checks below address lines by position.
    worker.join();
    userDebugLog(QStringLiteral("first\nsecond"), "/x/Multi.cpp", 100);
    userDebugLog(QStringLiteral("no file"), "", 9);
    userDebugLog(QStringLiteral("null file"), nullptr, 10);
    // A path that ends in a slash has no file name, so only ":0" remains, as with an empty or null
    // file.
    userDebugLog(QStringLiteral("Ünïcode ✓"), "dir/", 0);
    // The macro has to stay on the very next line, or the expected number no longer matches.
    const int macroLine = __LINE__ + 1;
    TOLVEK_USER_DEBUG_LOG(QStringLiteral("macro"));
    flushUserDebugLog();

    const QString text = QString::fromUtf8(readFile(path));
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 9) << text.toStdString();  // 7 calls, one with a line break, then the final ""
    const QString stamp = QStringLiteral("\\[(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) ");
    const QRegularExpression first(
        QStringLiteral("^") + stamp +
        QStringLiteral("M\\] \\[OSC\\] connected to 10\\.0\\.0\\.5 \\(EosConnection\\.cpp:42\\)$"));
    const auto match = first.match(lines[0]);
    ASSERT_TRUE(match.hasMatch()) << lines[0].toStdString();
    // Text without a zone is read as local time, so a stamp written in UTC would be off by the
    // zone's offset wherever that is not zero.
    const QDateTime logged = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    EXPECT_LE(std::abs(before.msecsTo(logged)), 2000) << match.captured(1).toStdString();  // local time

    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + stamp +
                                   QStringLiteral("B\\] \\[WEB\\] from a network queue \\(WebServer\\.cpp:7\\)$"))
                    .match(lines[1])
                    .hasMatch())
        << lines[1].toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^") + stamp + QStringLiteral("M\\] first$")).match(lines[2]).hasMatch());
    // A message with a line break is written as it is: the stamp stands only before its first line
    // and the source position only after its last.
    EXPECT_EQ(lines[3], QStringLiteral("second (Multi.cpp:100)"));
    EXPECT_TRUE(lines[4].endsWith(QStringLiteral("M] no file (:9)"))) << lines[4].toStdString();
    EXPECT_TRUE(lines[5].endsWith(QStringLiteral("M] null file (:10)"))) << lines[5].toStdString();
    EXPECT_TRUE(lines[6].endsWith(QStringLiteral("M] Ünïcode ✓ (:0)"))) << lines[6].toStdString();
    EXPECT_TRUE(lines[7].endsWith(QStringLiteral("M] macro (UserDebugLogTest.cpp:%1)").arg(macroLine)))
        << lines[7].toStdString();
    // The size counts bytes, not characters; the accented letters above take two bytes each.
    EXPECT_EQ(userDebugLogFileSize(), readFile(path).size());
}

TEST_F(UserDebugLogTest, EarlierContentIsKeptAtStart) {
    writeFile(path, "from the last launch\n");
    // Forgets the location, so the next line finds an existing file as after a restart. The old
    // text must stay in front in the same file.
    testhooks::resetUserDebugLogLocation();
    userDebugLog(QStringLiteral("this launch"), "A.cpp", 1);
    flushUserDebugLog();
    const QByteArray content = readFile(path);
    EXPECT_TRUE(content.startsWith("from the last launch\n["));
    EXPECT_TRUE(content.endsWith("] this launch (A.cpp:1)\n"));
}

TEST_F(UserDebugLogTest, RotationEdges) {
    const int kLimit = static_cast<int>(udl::kRotationLimitBytes);
    const int kKeep = static_cast<int>(udl::kKeptTailBytes);
    struct Row {
        const char* name;
        qint64 oldSize;
        int messageLength;
        bool rotates;
        qint64 kept;  // bytes of the old content behind the marker
    };
    // Length of the whole line with stamp and source position, which is what counts towards the
    // limit, not the 40 characters of the message.
    const qint64 shortLine = lineLength(QString(40, QLatin1Char('x')), "R.cpp", 1);
    // The file rotates when old size plus new line exceeds the limit: limit - shortLine +
    // shortLine just fits, one byte more does not. At most kKeep old bytes survive, so a file of
    // 100 bytes is kept whole. The new line is written in full even when it is longer than the
    // limit by itself.
    const Row rows[] = {
        {"reaches the limit exactly", kLimit - shortLine, 40, false, 0},
        {"one byte past the limit", kLimit - shortLine + 1, 40, true, kKeep},
        {"small file, huge line", 100, kLimit + 10, true, 100},
        {"file of exactly the kept size", kKeep, kKeep + 1, true, kKeep},
        {"empty file, line over the limit", 0, kLimit, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray old = filler(row.oldSize);
        writeFile(path, old);
        const QString message(row.messageLength, QLatin1Char('x'));
        const auto when = QDateTime::currentDateTimeUtc();
        userDebugLog(message, "R.cpp", 1);
        flushUserDebugLog();
        const QByteArray content = readFile(path);
        const QByteArray line = udl::formatLine(message, "R.cpp", 1, std::chrono::system_clock::now(), true);
        // The first 26 characters, "[yyyy-MM-dd HH:mm:ss.zzz M", are left out because this copy
        // was formatted later and its time may differ.
        ASSERT_TRUE(content.endsWith(line.mid(26))) << "the new line comes last";
        // Latin-1 turns each byte into one character, so the matched length can serve as a byte
        // offset into content. The first 100 bytes are enough to hold the marker.
        const auto marker = kMarker.match(QString::fromLatin1(content.left(100)));
        if (!row.rotates) {
            EXPECT_FALSE(marker.hasMatch());
            EXPECT_EQ(content.size(), old.size() + line.size());
            EXPECT_EQ(content.left(old.size()), old);
            continue;
        }
        ASSERT_TRUE(marker.hasMatch()) << content.left(80).toStdString();
        EXPECT_EQ(marker.captured(2).toLongLong(), row.kept);
        QDateTime rotatedAt = QDateTime::fromString(marker.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // Keeps the digits of the clock and only declares them to be UTC; a conversion would shift
        // them by the local offset.
        rotatedAt.setTimeZone(QTimeZone::utc());
        EXPECT_LE(std::abs(rotatedAt.secsTo(when)), 2) << marker.captured(1).toStdString();
        const qsizetype markerLength = marker.capturedLength(0);
        EXPECT_EQ(content.mid(markerLength, row.kept), old.right(row.kept));
        // With the parts compared above, the total proves that nothing else was written between or
        // around them.
        EXPECT_EQ(content.size(), markerLength + row.kept + line.size());
    }
}

TEST_F(UserDebugLogTest, RotationCutMovesToTheNextCharacterBoundary) {
    const qint64 kLimit = udl::kRotationLimitBytes;
    // Holds because the old file is exactly kLimit bytes long, which also means that any added
    // line makes it rotate.
    const qint64 cutAt = kLimit - udl::kKeptTailBytes;  // where a plain byte cut falls
    struct Row {
        const char* name;
        QByteArray character;
        qint64 characterStart;  // offset of the character in the old content
        qint64 expectedKept;
    };
    // The cut moves forward past bytes that belong to a character begun before it. A three-byte
    // character at cutAt - 1 leaves two such bytes behind the cut, so two fewer are kept; a
    // four-byte one leaves three. A character that starts right at the cut stays whole.
    const Row rows[] = {
        {"cut after the first of three bytes", QByteArray("\xE2\x82\xAC"), cutAt - 1, udl::kKeptTailBytes - 2},
        {"cut after two of three bytes", QByteArray("\xE2\x82\xAC"), cutAt - 2, udl::kKeptTailBytes - 1},
        {"cut after one of four bytes", QByteArray("\xF0\x9F\x98\x80"), cutAt - 1, udl::kKeptTailBytes - 3},
        {"cut before a character", QByteArray("\xE2\x82\xAC"), cutAt, udl::kKeptTailBytes},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray old = filler(kLimit);
        // Overwrites as many bytes as the character has, so the size and all later offsets stay
        // the same.
        old.replace(row.characterStart, row.character.size(), row.character);
        ASSERT_EQ(old.size(), kLimit);
        writeFile(path, old);
        userDebugLog(QStringLiteral("after"), "U.cpp", 2);
        flushUserDebugLog();
        const QByteArray content = readFile(path);
        const auto marker = kMarker.match(QString::fromLatin1(content.left(100)));
        ASSERT_TRUE(marker.hasMatch());
        EXPECT_EQ(marker.captured(2).toLongLong(), row.expectedKept);
        const QByteArray kept = content.mid(marker.capturedLength(0), row.expectedKept);
        EXPECT_EQ(kept, old.right(row.expectedKept));
        // Decodes the whole file, marker and new line included, so half a character at the seam
        // would be reported.
        EXPECT_TRUE(isValidUtf8(content));
    }
    // The skip is bounded: bytes that are not UTF-8 at all are cut as they come.
    EXPECT_EQ(udl::partialCharacterBytes(QByteArray("\x80\x80\x80\x80x")), 3);
    // The 3 above is the highest number of continuation bytes in one UTF-8 character. Text that
    // begins with a whole character, and empty text, lose nothing.
    EXPECT_EQ(udl::partialCharacterBytes(QByteArray("abc")), 0);
    EXPECT_EQ(udl::partialCharacterBytes(QByteArray()), 0);
}

TEST_F(UserDebugLogTest, ConcurrentAppendsLoseAndTearNothing) {
    // The pattern below reads the thread number as one digit, so at most ten threads are possible.
    // The 3200 lines together must also stay below the rotation and queue limits, as either would
    // remove some.
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads are already
        // running.
        threads.emplace_back([t] {
            for (int i = 0; i < kLinesEach; ++i) {
                // Between 0 and 49 letters z vary the length, and the thread number appears both
                // in the message and as the source line, so a line mixed from two threads is
                // likely to contradict itself.
                userDebugLog(QStringLiteral("[T%1] line %2 %3").arg(t).arg(i).arg(QString(i % 50, QLatin1Char('z'))),
                             "Worker.cpp", t);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    flushUserDebugLog();
    const QList<QByteArray> lines = readFile(path).split('\n');
    ASSERT_EQ(lines.size(), kThreads * kLinesEach + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    const QRegularExpression form(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} B\\] \\[T(\\d)\\] line (\\d+) z* "
                       "\\(Worker\\.cpp:(\\d)\\)$"));
    int next[kThreads] = {};
    // Leaves out the last part, which is the empty text after the final line break.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const auto m = form.match(QString::fromUtf8(lines[i]));
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        const int t = m.captured(1).toInt();
        ASSERT_EQ(m.captured(3).toInt(), t);
        // Each thread must count up without a gap or a repeat, while lines of different threads
        // may alternate freely.
        ASSERT_EQ(m.captured(2).toInt(), next[t]) << "lines of one thread stay in order";
        ++next[t];
    }
}

TEST_F(UserDebugLogTest, ClearSizeAndARemovedFile) {
    userDebugLog(QStringLiteral("one"), "C.cpp", 1);
    flushUserDebugLog();
    EXPECT_GT(userDebugLogFileSize(), 0);
    clearUserDebugLog();
    // Checked without a flush, so clearing must be complete when the call returns; the file itself
    // stays, with no content.
    EXPECT_EQ(userDebugLogFileSize(), 0);
    EXPECT_TRUE(QFile::exists(path));

    // A file removed while running is not brought back by later lines...
    ASSERT_TRUE(QFile::remove(path));
    userDebugLog(QStringLiteral("dropped"), "C.cpp", 2);
    flushUserDebugLog();
    EXPECT_FALSE(QFile::exists(path));
    // A missing file reports size 0, just like an empty one.
    EXPECT_EQ(userDebugLogFileSize(), 0);
    // ...but emptying it (after an upload) recreates it.
    clearUserDebugLog();
    EXPECT_TRUE(QFile::exists(path));
    userDebugLog(QStringLiteral("kept"), "C.cpp", 3);
    flushUserDebugLog();
    EXPECT_TRUE(readFile(path).endsWith("] kept (C.cpp:3)\n"));
}

TEST_F(UserDebugLogTest, WithoutADocumentsFolderEveryLineIsDropped) {
    qunsetenv("HOME");
    qunsetenv("XDG_DOCUMENTS_DIR");
    // Comes after the variables are removed, so that the next call searches for the folder without
    // them.
    testhooks::resetUserDebugLogLocation();
    userDebugLog(QStringLiteral("nowhere"), "N.cpp", 1);
    flushUserDebugLog();
    // Clearing must also cope with having no path, and must not create the file at its usual
    // place.
    clearUserDebugLog();
    EXPECT_TRUE(userDebugLogFilePath().isEmpty());
    EXPECT_EQ(userDebugLogFileSize(), 0);
    EXPECT_FALSE(QFile::exists(path));
}

// Lines posted faster than the file takes them wait in memory up to a bound;
// the rest are dropped and their number is written into the log once the queue
// has room again, one notice per overflow.
TEST_F(UserDebugLogTest, AFullQueueDropsLinesAndCountsThemInTheLog) {
    const QString padding(200, QLatin1Char('p'));
    // The number is padded to six digits, as in "flood 000007 ppp...", so that all lines have
    // equal length and the number that fits can be calculated.
    auto message = [&](int i) { return QStringLiteral("flood %1 %2").arg(i, 6, 10, QLatin1Char('0')).arg(padding); };
    const qint64 length = lineLength(message(0), "F.cpp", 1);
    // Whole lines that fit into the bound; the division drops the remainder, so one line more
    // would exceed it.
    const int fits = static_cast<int>(udl::kPendingLimitBytes / length);
    // The mark is B because the notice is written by the queue and not by the test thread.
    // "lines?" accepts the singular for a single dropped line, and the byte count in the text must
    // equal the limit.
    const QRegularExpression notice(QStringLiteral("^\\[[^]]+ B\\] \\[log\\] dropped (\\d+) lines?: .* \\(%1 bytes\\) "
                                                   "\\(UserDebugLog\\.cpp:\\d+\\)$")
                                        .arg(udl::kPendingLimitBytes));

    struct Round {
        int overflow;  // lines beyond those that fit
    };
    int next = 0;
    // The rounds share one file and one counter. The last round overflows nothing, which shows
    // that the count of dropped lines was taken back to zero after the earlier notices.
    for (const Round round : {Round{300}, Round{1}, Round{0}}) {
        SCOPED_TRACE(round.overflow);
        // While the queue is held nothing is written, so the posted lines pile up by a known
        // amount. It must be released before the flush so that they can drain.
        const auto release = testhooks::holdUserDebugLogQueue();
        const int first = next;
        // The number also advances for dropped lines, so each round starts with messages not used
        // before.
        for (int i = 0; i < fits + round.overflow; ++i) userDebugLog(message(next++), "F.cpp", 1);
        release();
        flushUserDebugLog();

        // Trimming removes the final line break, which makes the last part a real line. Only the
        // end of the file is examined, so a rotation during the flood does no harm.
        const QList<QByteArray> lines = readFile(path).trimmed().split('\n');
        // The first lines of the round fill the queue and later ones are refused, so the highest
        // number written is first + fits - 1.
        const int lastWritten = first + fits - 1;
        if (round.overflow == 0) {
            EXPECT_TRUE(lines.last().contains(message(lastWritten).toUtf8())) << lines.last().left(60).toStdString();
            EXPECT_FALSE(notice.match(QString::fromUtf8(lines[lines.size() - 2])).hasMatch());
            continue;
        }
        ASSERT_GE(lines.size(), 2);
        const auto m = notice.match(QString::fromUtf8(lines.last()));
        ASSERT_TRUE(m.hasMatch()) << lines.last().toStdString();
        EXPECT_EQ(m.captured(1).toInt(), round.overflow);
        EXPECT_TRUE(lines[lines.size() - 2].contains(message(lastWritten).toUtf8()))
            << "every line that fitted is written, in order: " << lines[lines.size() - 2].left(60).toStdString();
    }
}
