// The media folders on a real file system: the layout, the fallback base
// when ~/Documents/Tolvek cannot be made or written, and the base folder when
// a date folder cannot be made.
#include "capture/CaptureLog.h"
#include "capture/MediaFolders.h"

#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

using namespace tolvek;
using namespace tolvek::capture;
using namespace tolvek::test;

namespace {

// Early enough in the evening that the hour added below, to 20:30:05, stays on the same day.
const QDateTime kDate(QDate(2025, 3, 14), QTime(19, 30, 5));

// The sink appends to lines, so it is declared after it and destroyed first. The expected paths
// are spelled out here by hand, not taken from the code under test.
struct Folders : ::testing::Test {
    ScopedHome home;
    QStringList lines;
    ScopedCaptureLineSink sink{[this](const QString& line) { lines.append(line); }};

    QString documents() const { return home.path() + "/Documents"; }
    QString preferred() const { return documents() + "/Tolvek"; }
    QString fallback() const { return home.path() + "/.local/share/Tolvek/Documents/Tolvek"; }
    QStringList probeLeftovers(const QString& folder) const {
        // Probe names start with a dot; without QDir::Hidden the list would be empty even if a
        // probe had been left behind.
        return QDir(folder).entryList({".tolvek-write-probe-*"}, QDir::Files | QDir::Hidden);
    }
};

// Both spellings lose the colon and the extra spaces and so share the folder name "Hamlet Act 1".
TEST_F(Folders, MoviesAndPhotosBySortedTitleAndDay) {
    const QString movies = mediaOutputDirectory(MediaKind::movie, "  Hamlet:   Act 1 ", kDate);
    const QString photos = mediaOutputDirectory(MediaKind::photo, "Hamlet: Act 1", kDate);
    EXPECT_EQ(movies, preferred() + "/Videos/Hamlet Act 1/2025-03-14");
    EXPECT_EQ(photos, preferred() + "/CueSnaps/Hamlet Act 1/2025-03-14");
    EXPECT_TRUE(QFileInfo(movies).isDir());
    EXPECT_TRUE(QFileInfo(photos).isDir());
    // Nothing of this title survives the clean-up, so the name "Title" takes its place.
    EXPECT_EQ(mediaOutputDirectory(MediaKind::movie, "?!*", kDate), preferred() + "/Videos/Title/2025-03-14");
    // A second recording of the day lands in the same folder.
    EXPECT_EQ(mediaOutputDirectory(MediaKind::movie, "Hamlet: Act 1", kDate.addSecs(3600)), movies);
    EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    EXPECT_TRUE(probeLeftovers(preferred()).isEmpty());
}

TEST_F(Folders, ALongTitleStillGetsItsFolder) {
    // Cut to 255 characters, the longest single name that common Linux file systems accept.
    const QString folder = mediaOutputDirectory(MediaKind::movie, QString(600, 'L'), kDate);
    EXPECT_EQ(folder, preferred() + "/Videos/" + QString(255, 'L') + "/2025-03-14");
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(Folders, PreferredBaseThatCannotBeMadeFallsBackWithoutAProbe) {
    // A plain file in the folder's place makes creating the folder fail, which is reported in
    // other words than a folder that exists but refuses writes.
    writeFile(preferred(), "not a folder");
    EXPECT_EQ(mediaBaseDirectory(), fallback());
    EXPECT_TRUE(QFileInfo(fallback()).isDir());
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("[CaptureCoordinator][Catalyst] Warning: failed to use ~/Documents/Tolvek ("));
    EXPECT_TRUE(lines[0].endsWith("); falling back to app documents."));
}

TEST_F(Folders, UnwritablePreferredBaseFallsBack) {
    QString documentsDir;
    if (geteuid() != 0) {
        ASSERT_TRUE(QDir().mkpath(preferred()));
        // The folder can be listed and entered but takes no new files, so it exists and only the
        // write probe fails.
        ASSERT_TRUE(QFile::setPermissions(preferred(), QFile::ReadOwner | QFile::ExeOwner));
        documentsDir = documents();
    } else {
        // Permissions do not stop root: a folder so deep that no file name
        // fits below it (PATH_MAX) fails the probe the same way.
        documentsDir = home.path();
        while (documentsDir.size() < 4000) documentsDir += "/" + QString(200, 'd');
        qputenv("XDG_DOCUMENTS_DIR", documentsDir.toLocal8Bit());
    }
    EXPECT_EQ(mediaBaseDirectory(), fallback());
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0],
              "[CaptureCoordinator][Catalyst] Warning: ~/Documents/Tolvek is not writable; falling back to "
              "app documents.");
    // Gives the owner write access back, since files in a folder without it cannot be deleted.
    QFile::setPermissions(preferred(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(Folders, DateFolderThatCannotBeMadeGivesTheBase) {
    // The base itself stays usable and only the title folder is blocked, so the answer is the
    // preferred base, neither its Videos folder nor the fallback.
    writeFile(preferred() + "/Videos/Hamlet", "a file where the title folder goes");
    EXPECT_EQ(mediaOutputDirectory(MediaKind::movie, "Hamlet", kDate), preferred());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(
        lines[0].startsWith("[CaptureCoordinator][Catalyst] Warning: failed to prepare media output directory ("));
    EXPECT_TRUE(lines[0].endsWith("); using base directory."));
}

// The caller still gets a path, though no folder could be made there. Two warnings are expected,
// the first for the preferred base and the second for the fallback.
TEST_F(Folders, BothBasesUnusableStillAnswerTheFallback) {
    writeFile(preferred(), "x");
    writeFile(home.path() + "/.local/share/Tolvek/Documents", "x");
    EXPECT_EQ(mediaBaseDirectory(), fallback());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith("[CaptureCoordinator][Catalyst] Warning: failed to prepare fallback directory ("));
}

}  // namespace
