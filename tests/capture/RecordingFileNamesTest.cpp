// Names of recorded movies and photos: the parts and their cleaning rules,
// and the 255-byte limit of a file name, cut between whole characters.
#include "capture/RecordingFileNames.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace tolvek;
using namespace tolvek::capture;

namespace {

// Friday 14 March 2025, 19:30:05 local time.
QDateTime showNight() { return QDateTime(QDate(2025, 3, 14), QTime(19, 30, 5)); }

qsizetype utf8Bytes(const QString& s) { return s.toUtf8().size(); }

TEST(RecordingFileNames, MovieNamesOfOneRecordingDifferOnlyInTheLastPart) {
    EXPECT_EQ(movieFileName(showNight(), "Hamlet 007", " 7 ", "", false),
              "2025-03-14 19-30-05 Fri 007 Hamlet Tolvek.mov");
    EXPECT_EQ(movieFileName(showNight(), "Hamlet 007", "7", "", true),
              "2025-03-14 19-30-05 Fri 007 Hamlet Tolvek Clean.mov");
    EXPECT_EQ(movieFileName(showNight(), "Hamlet: Act 1/2", "", "  Dress   rehearsal ", false),
              "2025-03-14 19-30-05 Fri Hamlet Act 1 2 Dress rehearsal Tolvek.mov");
    // A tag of punctuation only is left out.
    EXPECT_EQ(movieFileName(showNight(), "Hamlet", "", "!!!", false), "2025-03-14 19-30-05 Fri Hamlet Tolvek.mov");
    EXPECT_EQ(dateStamp(showNight()), "2025-03-14");
}

TEST(RecordingFileNames, ShowNumbers) {
    const struct {
        const char* raw;
        std::optional<QString> expected;
    } rows[] = {
        {" 7 ", "007"},
        {"1234", "1234"},
        {"-3", "-03"},
        {"+12", "012"},
        {"0", std::nullopt},
        {"00", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1.5", "1-5"},
        {"#5", "005"},
        {"A.1", "A-1"},
        {"#0", std::nullopt},
        {"99999999999999999999", "99999999999999999999"},
    };
    for (const auto& row : rows) EXPECT_EQ(normalizedShowNumber(QString::fromUtf8(row.raw)), row.expected) << row.raw;
}

TEST(RecordingFileNames, TitlesAndFolderTexts) {
    const std::optional<QString> seven = QStringLiteral("007");
    EXPECT_EQ(titleComponent("***", std::nullopt), "Title");
    EXPECT_EQ(titleComponent("007", seven), "Title");
    EXPECT_EQ(titleComponent("007 Hamlet 007", seven), "007 Hamlet");
    EXPECT_EQ(titleComponent("Hamlet: Act 1/2", std::nullopt), "Hamlet Act 1 2");
    EXPECT_EQ(sanitizedFileName("Hamlet: Act 1/2"), "Hamlet Act 12");
    EXPECT_EQ(sanitizedFileName("  ../..  "), "Title");
    EXPECT_EQ(sanitizedFileName("A   B"), "A B");
    EXPECT_EQ(sanitizedToken(" a b-c_d! ", "x"), "ab-c_d");
    EXPECT_EQ(sanitizedToken("!!", "x"), "x");
}

TEST(RecordingFileNames, CueLabelsAndPhotoNames) {
    const struct {
        const char* label;
        const char* part;
    } rows[] = {
        {"12.5", "12p5"},
        {"1/12", "12"},
        {"2/7.5", "2-7p5"},
        {"", "Unknown"},
        {" : ", "Unknown"},
        {"3 A", "3A"},
        // A right-to-left override cannot disguise the extension.
        {"4\u202Egpj", "4gpj"},
    };
    for (const auto& row : rows) EXPECT_EQ(cueNumberForFileName(QString::fromUtf8(row.label)), row.part) << row.label;

    OverlaySnapshot snapshot;
    snapshot.cueNumber = "Q 45";
    EXPECT_EQ(photoCueLabel(snapshot), "45");
    snapshot.cueNumber = "";
    snapshot.cueText = "Q 12 Blackout";
    EXPECT_EQ(photoCueLabel(snapshot), "12");
    snapshot.cueText = "Blackout";
    EXPECT_EQ(photoCueLabel(snapshot), "Unknown");

    snapshot.showName = "Hamlet";
    snapshot.showNumber = "7";
    snapshot.tagText = "Preview";
    EXPECT_EQ(photoFileName(showNight(), snapshot, "12.5", true),
              "2025-03-14 19-30-05 Fri 007 Hamlet Preview Q12p5 TolvekPhoto.jpg");
    EXPECT_EQ(photoFileName(showNight(), snapshot, "", false),
              "2025-03-14 19-30-05 Fri 007 Hamlet Preview QUnknown TolvekSnap.jpg");
}

// Long texts: every name fits 255 bytes of UTF-8, the title is shortened
// first, and a cut never splits a character.
TEST(RecordingFileNames, LongNamesFitTheFileSystem) {
    const QString letters(300, QLatin1Char('a'));
    const QString name = movieFileName(showNight(), letters, "", "", false);
    EXPECT_EQ(name.size(), 255);
    EXPECT_TRUE(name.startsWith("2025-03-14 19-30-05 Fri aaaa"));
    EXPECT_TRUE(name.endsWith("a Tolvek.mov"));

    // Parts that are not the title: a long tag and a long show number.
    const QString longTag = movieFileName(showNight(), "Hamlet", "", letters, true);
    EXPECT_LE(utf8Bytes(longTag), 255);
    EXPECT_TRUE(longTag.endsWith(" Tolvek Clean.mov")) << longTag.toStdString();
    EXPECT_LE(utf8Bytes(movieFileName(showNight(), letters, QString(400, 'N'), letters, false)), 255);

    // A cue label of multi-byte characters (kept by the path rules): 3 bytes
    // each, and an "e" with a combining accent (two code points, one character).
    OverlaySnapshot snapshot;
    snapshot.showName = "Hamlet";
    const struct {
        QString cue;
        QString unit;  // one user-perceived character of the label
    } rows[] = {
        {QString(200, QChar(0x4E2D)), QString(QChar(0x4E2D))},
        {QString("e\u0301").repeated(150), QString("e\u0301")},
        {QString::fromUtf8("\U0001F3AD").repeated(100), QString::fromUtf8("\U0001F3AD")},
    };
    for (const auto& row : rows) {
        const QString photo = photoFileName(showNight(), snapshot, row.cue, true);
        EXPECT_LE(utf8Bytes(photo), 255);
        EXPECT_TRUE(photo.endsWith(" TolvekPhoto.jpg"));
        const qsizetype q = photo.indexOf(" Q");
        ASSERT_GE(q, 0);
        const QString cuePart = photo.mid(q + 2, photo.indexOf(" TolvekPhoto") - q - 2);
        ASSERT_FALSE(cuePart.isEmpty());
        EXPECT_EQ(cuePart.size() % row.unit.size(), 0);
        EXPECT_EQ(cuePart, row.unit.repeated(cuePart.size() / row.unit.size()));
    }
}

TEST(RecordingFileNames, LengthLimitTable) {
    const QString a300(300, 'a');
    const struct {
        QStringList parts;
        qsizetype trimIndex;
        qsizetype expectedBytes;
    } rows[] = {
        {{"short", "name"}, 0, 12},             // already fits: untouched
        {{"x", a300}, 1, 255},                  // the trim part is cut
        {{a300, "x"}, 1, 255},                  // trim part empty, longest part cut next
        {{a300}, -1, 255},                      // no trim part
        {{"\u00e9" + a300}, 0, 255},            // two-byte character at the front stays whole
        {{QString(200, QChar(0xE9))}, 0, 254},  // two-byte characters only: one byte short of the limit
    };
    for (const auto& row : rows) {
        const QString name = lengthLimitedFileName(row.parts, row.trimIndex, "m");
        EXPECT_EQ(utf8Bytes(name), row.expectedBytes) << row.parts.join('|').left(20).toStdString();
        EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);  // no broken surrogate pair
    }
    EXPECT_EQ(truncatedToUtf8Bytes("ab\u00e9", 3), "ab");
    EXPECT_EQ(truncatedToUtf8Bytes("abe\u0301", 3), "ab");  // the accent is not left without its letter
}

// The real file system takes every name these functions build.
TEST(RecordingFileNames, Ext4AcceptsTheLongestNames) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    OverlaySnapshot snapshot;
    snapshot.showName = QString(300, 'T');
    snapshot.tagText = QString(300, 'g');
    const QStringList names{
        movieFileName(showNight(), QString(1000, 'H'), QString(300, '9'), QString(300, 'x'), false),
        movieFileName(showNight(), QString(1000, 'H'), "", "", true),
        photoFileName(showNight(), snapshot, QString(300, QChar(0x4E2D)), false),
    };
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString() << ": " << file.errorString().toStdString();
    }
}

}  // namespace
