// The pending-recording list and the recovery pass over it, on movies made by
// the movie writer and judged beside ffprobe: a playable movie is kept, a
// movie without media is deleted, a file with unreadable bytes is kept and
// reported, and nothing outside the recordings folder is ever deleted.
#include "capture/CaptureLog.h"
#include "capture/MediaFolders.h"
#include "capture/MovieFileScan.h"
#include "capture/OrphanedRecordingRecovery.h"
#include "capture/PendingRecordings.h"
#include "media/WriterTestSupport.h"

#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

using namespace tolvek;
using namespace tolvek::capture;
using namespace tolvek::test;

namespace {

QUrl file(const QString& path) { return QUrl::fromLocalFile(path); }

// The members depend on their order: the store's path comes from `home`, and the sink's lambda
// appends to `lines`. Destruction runs in reverse, so the sink is gone before the list it writes
// to.
struct Pending : ::testing::Test {
    ScopedHome home;
    DefaultsStore defaults{home.path() + "/.config/Tolvek/Tolvek.json"};
    QStringList lines;
    ScopedCaptureLineSink sink{[this](const QString& line) { lines.append(line); }};

    QString videos() const { return preferredMediaBaseDirectory() + "/Videos"; }
    // Reads the raw strings under the key, so the tests see the stored order and form and not what
    // the URL reader makes of them.
    std::optional<QStringList> stored() const { return defaults.stringListValue(kPendingRecordingPathsKey); }
};

// Follows the list through replacing, removing and emptying. An empty list is expected to remove
// the key altogether, not to leave an empty array behind.
TEST_F(Pending, ListIsReplacedSortedAndShrinksToNothing) {
    // Four URLs go in and two paths come out: the duplicate is merged, the https URL is dropped
    // because it names no local file, and the rest is sorted.
    setPendingRecordings({file("/r/b Clean.mov"), file("/r/a.mov"), file("/r/a.mov"), QUrl("https://x/y.mov")},
                         defaults);
    EXPECT_EQ(stored(), QStringList({"/r/a.mov", "/r/b Clean.mov"}));
    // Setting replaces the list; the two earlier paths are not merged in.
    setPendingRecordings({file("/r/c.mov")}, defaults);
    EXPECT_EQ(stored(), QStringList({"/r/c.mov"}));

    setPendingRecordings({file("/r/z.mov"), file("/r/y.mov")}, defaults);
    // Removing nothing must not be taken for removing everything.
    removePendingRecordings({}, defaults);
    EXPECT_EQ(stored(), QStringList({"/r/y.mov", "/r/z.mov"}));
    // A path that is not in the list is ignored, and the one that is gets removed.
    removePendingRecordings({file("/r/y.mov"), file("/r/other.mov")}, defaults);
    EXPECT_EQ(stored(), QStringList({"/r/z.mov"}));
    removePendingRecordings({file("/r/z.mov")}, defaults);
    EXPECT_FALSE(defaults.contains(kPendingRecordingPathsKey));

    setPendingRecordings({}, defaults);
    EXPECT_FALSE(defaults.contains(kPendingRecordingPathsKey));
    EXPECT_TRUE(pendingRecordingURLs(defaults).isEmpty());
    // Persisted in the store's file under its own name.
    setPendingRecordings({file("/r/a.mov")}, defaults);
    // The literal name is used here instead of the constant, so changing the constant's value
    // fails the test; lists saved under the old key would no longer be found.
    EXPECT_TRUE(readFile(defaults.filePath()).contains("catalystPendingRecordingPaths"));
    // A second store opened on the same file sees the list, so it was already on disk when the
    // setter returned.
    EXPECT_EQ(pendingRecordingURLs(DefaultsStore(defaults.filePath())), QList<QUrl>({file("/r/a.mov")}));
}

// Separates two cases that both count nothing: entries that are no candidates stay in the list,
// while a candidate whose file is gone is dropped from it.
TEST_F(Pending, NoCandidatesLeaveTheListAlone) {
    const QString prewarm = videos() + "/prewarm_1.mov";
    writeFile(prewarm, "");
    // The prewarm file is empty and inside Videos, which would get an ordinary movie deleted. Here
    // its name excludes it, as the extension does the text file.
    setPendingRecordings({file(prewarm), file(videos() + "/notes.txt")}, defaults);
    EXPECT_EQ(collectOrphanedRecordings(defaults), OrphanedRecordingRecoveryResult{});
    EXPECT_EQ(stored()->size(), 2);
    EXPECT_TRUE(QFile::exists(prewarm));

    // Every listed movie moved away: nothing counted, the list is cleared.
    setPendingRecordings({file(videos() + "/gone.mov")}, defaults);
    EXPECT_EQ(collectOrphanedRecordings(defaults), OrphanedRecordingRecoveryResult{});
    EXPECT_FALSE(defaults.contains(kPendingRecordingPathsKey));
}

// Builds one QuickTime atom: a 4-byte big-endian size, a 4-character type, then the content. The
// size includes the 8 header bytes, so 12 bytes of content give 20, written as 00 00 00 14.
QByteArray atom(const char* type, const QByteArray& content) {
    const quint32 size = 8 + content.size();
    QByteArray bytes;
    // Highest byte first, whatever the byte order of the machine.
    for (int shift : {24, 16, 8, 0}) bytes.append(char((size >> shift) & 0xFF));
    return bytes + QByteArray(type, 4) + content;
}

// Checks the scan on hand-made bytes. Only files made up of known headers, zero padding and empty
// media data are expected to be `headersOnly`; whatever is malformed or unfamiliar is expected to
// be `mayHoldMedia`.
TEST(MovieFileScan, OnlyHeadersAndZeroPaddingProveAFileEmpty) {
    // The length is given because the text contains zero bytes; without it, QByteArray would stop
    // at the first one.
    const QByteArray ftyp = atom("ftyp", QByteArray("qt  \0\0\0\0qt  ", 12));
    const QByteArray zeros(16, '\0');
    // A size field of 1 means that the real size follows the type as 64 bits. Here it is 16,
    // exactly the long header, so there is no media. The later row with 17 (hex 11) has one byte
    // of it.
    const QByteArray wideMdat = QByteArray::fromHex("00000001") + "mdat" + QByteArray::fromHex("0000000000000010");
    // Where a file is cut decides the verdict. `moov` cut to 12 bytes is still a header, but
    // `mdat` cut to 9 bytes has one media byte left. A size of 0 means "to the end of the file",
    // and a size of 4 is impossible because the header alone takes 8.
    const struct {
        const char* what;
        QByteArray bytes;
        MovieFileContent expected;
    } rows[] = {
        {"nothing", {}, MovieFileContent::empty},
        {"file type only", ftyp, MovieFileContent::headersOnly},
        {"file type cut short", ftyp.left(10), MovieFileContent::headersOnly},
        {"padding of zeros", ftyp + atom("free", zeros) + atom("skip", {}), MovieFileContent::headersOnly},
        {"empty media data", ftyp + atom("mdat", {}) + wideMdat, MovieFileContent::headersOnly},
        {"movie header cut short", ftyp + atom("moov", zeros).left(12), MovieFileContent::headersOnly},
        {"next header cut short", ftyp + QByteArray("\0\0", 2), MovieFileContent::headersOnly},
        {"media data", ftyp + atom("mdat", "x"), MovieFileContent::mayHoldMedia},
        {"media data to the end", ftyp + QByteArray::fromHex("00000000") + "mdat" + "x",
         MovieFileContent::mayHoldMedia},
        {"64-bit media data",
         ftyp + QByteArray::fromHex("00000001") + "mdat" + QByteArray::fromHex("0000000000000011") + "x",
         MovieFileContent::mayHoldMedia},
        {"media data cut off", ftyp + atom("mdat", "xyz").left(9), MovieFileContent::mayHoldMedia},
        {"retired atom in padding", ftyp + atom("free", atom("moof", zeros)), MovieFileContent::mayHoldMedia},
        {"fragment", ftyp + atom("moof", zeros), MovieFileContent::mayHoldMedia},
        {"no file type first", atom("free", zeros) + ftyp, MovieFileContent::mayHoldMedia},
        {"short text", "hello", MovieFileContent::mayHoldMedia},
        {"atom smaller than its header", ftyp + QByteArray::fromHex("00000004") + "free",
         MovieFileContent::mayHoldMedia},
    };
    for (const auto& row : rows) {
        // The scan reads from a device, so a buffer in memory stands in for a file and no row
        // touches the disk.
        QBuffer buffer;
        buffer.setData(row.bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        EXPECT_EQ(scanMovieFileContent(buffer), row.expected) << row.what;
    }
}

// Movies made by the writer, cut off in different ways.
struct Recovery : Pending {
    QString folder;

    void SetUp() override {
        // Skipping in SetUp also skips the test body, so without ffprobe none of the fixtures are
        // recorded.
        if (!haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
        folder = mediaOutputDirectory(MediaKind::movie, "Hamlet", QDateTime::currentDateTime());
        // The tests expect deletions in this folder, and recovery deletes only inside the
        // recordings folders. A folder elsewhere would make them fail for the wrong reason.
        ASSERT_TRUE(folder.startsWith(videos()));
    }

    // A finished movie of that length (0: no frame at all).
    QString finished(const QString& name, double seconds = 2.0) {
        const QString path = folder + "/" + name;
        RecordingPlan plan;
        plan.seconds = seconds;
        EXPECT_TRUE(recordMovie(path, plan).started);
        return path;
    }
    // A recording dropped without finishing after `seconds`, recorded at 8×
    // real time so that its 1-second fragments reach the disk.
    QString cutOff(const QString& name, double seconds) {
        const QString path = folder + "/" + name;
        RecordingPlan plan;
        plan.seconds = seconds;
        // Together with the recorded length this decides what is on disk: 3.5 seconds leave
        // complete 1-second fragments, while 0.2 seconds end before the first one.
        plan.fragmentSeconds = 1.0;
        plan.paceFactor = 8.0;
        // Leaves the movie unfinished, as if the program had stopped in the middle of recording.
        plan.finish = false;
        EXPECT_TRUE(recordMovie(path, plan).started);
        return path;
    }
    // Missing JSON keys turn into an empty string and then into 0. So 0 can mean "opened, but no
    // duration" as well as "not readable at all"; the tests tell these apart by checking whether
    // the ffprobe result is empty.
    double probedDuration(const QString& path) {
        return ffprobe(path)["format"].toObject()["duration"].toString().toDouble();
    }
};

// Seven files cover the three outcomes: two play and are kept, three hold no media and are
// deleted, and two cannot be read as movies but have content, so they are kept and reported.
TEST_F(Recovery, KeepsWhatPlaysDeletesWhatHoldsNothingKeepsWhatItCannotRead) {
    const QString playable = finished("2025 Hamlet Tolvek.mov");
    const QString cut = cutOff("2025 Hamlet Tolvek Clean.mov", 3.5);
    // Cut off before the first fragment: the header (file type, padding and
    // the movie box without samples), written when the recording started.
    const QString beforeFirstFragment = cutOff("early.mov", 0.2);
    const QString noFrames = finished("no frames.mov", 0.0);
    const QString empty = folder + "/empty.mov";
    writeFile(empty, "");
    // A finished movie cut in half: its media is there, its index is not.
    const QString truncated = folder + "/truncated.mov";
    {
        const QByteArray bytes = readFile(finished("source.mov"));
        // Makes sure that the half kept below is at least 4096 bytes, more than a bare file
        // header.
        ASSERT_GT(bytes.size(), 8192);
        writeFile(truncated, bytes.left(bytes.size() / 2));
        // Only the cut half belongs in the test; the complete source would be an extra movie in
        // the folder.
        QFile::remove(folder + "/source.mov");
    }
    const QString notAMovie = folder + "/notes.mov";
    // Plain text under a movie's extension: the name makes it a candidate, and the content must
    // save it from deletion.
    writeFile(notAMovie, "Act 2 notes: the cue 45 fade is late\n");

    // What the independent reader makes of the fixtures.
    EXPECT_GT(probedDuration(playable), 1.5);
    // 3.5 seconds were recorded, but the bound is 1.5, because the part after the last complete
    // fragment may be lost.
    EXPECT_GT(probedDuration(cut), 1.5);
    EXPECT_EQ(probedDuration(noFrames), 0.0);
    EXPECT_EQ(probedDuration(truncated), 0.0);  // opens, no duration
    EXPECT_TRUE(ffprobe(empty).isEmpty());
    EXPECT_TRUE(ffprobe(notAMovie).isEmpty());
    // Confirms that the fixture is what it claims to be: a movie box was written, but no fragment
    // (`moof`) followed.
    EXPECT_TRUE(readFile(beforeFirstFragment).contains("moov"));
    EXPECT_FALSE(readFile(beforeFirstFragment).contains("moof"));

    const QStringList all{playable, cut, beforeFirstFragment, noFrames, empty, truncated, notAMovie};
    QList<QUrl> urls;
    for (const QString& path : all) urls.append(file(path));
    setPendingRecordings(urls, defaults);
    const OrphanedRecordingRecoveryResult result = collectOrphanedRecordings(defaults);
    // 2 kept, 3 discarded and 2 kept as unplayable add up to the 7 files listed, so none is lost
    // from the count.
    EXPECT_EQ(result.kept, 2);
    EXPECT_EQ(result.discarded, 3);
    // Compared as sets, because the order in which files are reported is not part of the contract.
    EXPECT_EQ(QSet<QString>(result.discardedPaths.begin(), result.discardedPaths.end()),
              QSet<QString>({beforeFirstFragment, noFrames, empty}));
    EXPECT_EQ(QSet<QString>(result.keptUnplayable.begin(), result.keptUnplayable.end()),
              QSet<QString>({truncated, notAMovie}));
    for (const QString& kept : {playable, cut, truncated, notAMovie})
        EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
    for (const QString& gone : {beforeFirstFragment, noFrames, empty})
        EXPECT_FALSE(QFile::exists(gone)) << gone.toStdString();
    EXPECT_EQ(QFileInfo(truncated).size(), readFile(truncated).size());
    // The list is cleared although two unplayable files are still on disk; otherwise they would be
    // reported again at each pass.
    EXPECT_FALSE(defaults.contains(kPendingRecordingPathsKey));
    EXPECT_EQ(lines.filter("[OrphanedRecordingRecovery] Failed to load asset at truncated.mov: ").size(), 1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("[OrphanedRecordingRecovery] Kept ").size(), 2);

    // A second pass finds nothing: each cut-off recording is reported once.
    EXPECT_EQ(collectOrphanedRecordings(defaults), OrphanedRecordingRecoveryResult{});
}

// The files are empty, and an empty movie inside the folder is deleted, as the previous test
// shows. So here only the location can save them.
TEST_F(Recovery, NeverDeletesOutsideTheRecordingsFolder) {
    const QString outside = home.path() + "/thesis";
    const QString outsideFile = outside + "/chapter1.mov";
    writeFile(outsideFile, "");
    // Sits beside the settings file, in a folder that holds no recordings.
    const QString config = home.path() + "/.config/Tolvek/Tolvek.mov";
    writeFile(config, "");
    // A link inside Videos to the file outside, and a folder inside Videos
    // that is a link to the folder outside.
    const QString link = folder + "/link.mov";
    // QFile::link takes the target first and the link's own path second.
    ASSERT_TRUE(QFile::link(outsideFile, link));
    const QString linkedFolder = folder + "/elsewhere";
    ASSERT_TRUE(QFile::link(outside, linkedFolder));
    // "Videos" as a mere prefix of a folder name is not inside it.
    const QString lookalike = preferredMediaBaseDirectory() + "/Videos2/x.mov";
    // Comparing path strings without a separator would accept this one, since ".../Videos2/x.mov"
    // begins with ".../Videos".
    writeFile(lookalike, "");
    // The text starts with the Videos folder, but ".." leads back out of it. The path has to be
    // resolved before it is compared.
    const QString dotted = videos() + "/../Elsewhere.mov";
    writeFile(preferredMediaBaseDirectory() + "/Elsewhere.mov", "");

    setPendingRecordings({file(outsideFile), file(config), file(link), file(linkedFolder + "/chapter1.mov"),
                          file(lookalike), file(dotted)},
                         defaults);
    const OrphanedRecordingRecoveryResult result = collectOrphanedRecordings(defaults);
    EXPECT_EQ(result.discarded, 0);
    // All six are expected as kept and reported, so a refused delete does not pass silently.
    EXPECT_EQ(result.keptUnplayable.size(), 6) << lines.join('\n').toStdString();
    EXPECT_TRUE(QFile::exists(outsideFile));
    EXPECT_TRUE(QFile::exists(config));
    // The link itself must survive too, not just its target.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(lookalike));
    EXPECT_TRUE(QFile::exists(preferredMediaBaseDirectory() + "/Elsewhere.mov"));

    // The guarded delete itself, directly.
    EXPECT_FALSE(deleteRecordingInside(outsideFile, recordingFolders()).ok());
    // The link's own path is inside the folder, yet the delete refuses it because it leads
    // outside.
    EXPECT_FALSE(deleteRecordingInside(link, recordingFolders()).ok());
    const QString inside = folder + "/inside.mov";
    writeFile(inside, "");
    // The counterpart to the refusals: an ordinary file inside is deleted, so the guard does not
    // simply refuse everything.
    EXPECT_TRUE(deleteRecordingInside(inside, recordingFolders()).ok());
    EXPECT_FALSE(QFile::exists(inside));
}

}  // namespace
