// Preparation of a file for upload: exclusive staging names (also from
// parallel preparations), no partial or orphaned copies, the destination
// layout, photo hand-off and thumbnails.

#include "support/TestSupport.h"
#include "media/MovieReader.h"
#include "uploads/StagingCopy.h"
#include "uploads/UploadPreparation.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

using namespace tolvek;

namespace {

// Opening for writing alone truncates an older file, and the handle closes on return, so the bytes
// are written out before the caller uses the path.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// Hidden files are listed too, since a partial copy can carry a leading dot; subfolders are not. A
// folder that does not exist gives an empty list as well.
QStringList entries(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

// A claim has to leave something behind at its name, otherwise the second "a.mov" would get the
// same path again. The cases therefore share one folder and depend on their order: the name is
// trimmed, an empty one becomes "upload", and a taken one counts from 2 ahead of the extension.
TEST(UploadPreparation, StagingNamesAreClaimedExclusively) {
    QTemporaryDir dir;
    const std::pair<QString, QString> cases[] = {
        {" a.mov ", "a.mov"},   {"a.mov", "a-2.mov"}, {"", "upload"},
        {"upload", "upload-2"}, {"notes", "notes"},   {"notes", "notes-2"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(QFileInfo(claimUniqueStagingPath(dir.path(), name)).fileName(), expected) << name.toStdString();

    // The vector has its full size before the threads start, so each writes an element of its own
    // and no lock is needed. The index is captured by value because the loop goes on changing it.
    std::vector<QString> claimed(16);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < claimed.size(); ++i)
        threads.emplace_back([&, i] { claimed[i] = claimUniqueStagingPath(dir.path(), "clip.mov"); });
    for (auto& t : threads) t.join();
    QSet<QString> unique(claimed.begin(), claimed.end());
    EXPECT_EQ(unique.size(), 16);
    // Fifteen names and one empty result would also make sixteen distinct values, so the count
    // alone does not show that each claim gave a path.
    EXPECT_FALSE(unique.contains(QString()));
}

// The chunked copy around its chunk edges, and the sources it refuses.
TEST(UploadPreparation, StagingCopyIsWholeAtEveryChunkEdge) {
    QTemporaryDir dir;
    constexpr int64_t chunk = 64 * 1024;
    for (const int64_t size : {int64_t(0), int64_t(1), chunk - 1, chunk, chunk + 1, 3 * chunk + 5}) {
        SCOPED_TRACE(size);
        QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
        for (auto& b : bytes) b = static_cast<char>(QRandomGenerator::global()->generate());
        const QString source = writeFile(dir.filePath("source.mov"), bytes);
        const QString target = dir.filePath("target.mov");
        writeFile(target, QByteArray(5 * chunk, 'x'));  // a longer leftover is replaced, not overlaid
        StagingCopyStats stats;
        QString error;
        ASSERT_TRUE(copyForStaging(source, target, &error, &stats, chunk)) << error.toStdString();
        QFile copy(target);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), bytes);
        EXPECT_EQ(stats.bytes, size);
        // Rounds up: 0 bytes take no chunk, 65535 and 65536 take one, 65537 take two and 196613
        // take four. The count is not checked for a cloned file; whether cloning works can depend
        // on the file system.
        if (!stats.cloned) EXPECT_EQ(stats.chunks, (size + chunk - 1) / chunk);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
        // The mask drops the file type bits. The leftover at this path was made with default
        // permissions, so the owner-only mode has to come from the copy.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // The copy ran in the idle classes on a thread of its own: the caller (a
    // pool thread in the program) keeps its own scheduling.
    int policy = -1;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
    EXPECT_EQ(policy, SCHED_OTHER);

    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so the
    // copy has to turn it down without waiting or the test would hang.
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& source : {dir.filePath("missing.mov"), dir.path(), fifo}) {
        QString error;
        EXPECT_FALSE(copyForStaging(source, dir.filePath("out.mov"), &error)) << source.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(copyForStaging(dir.filePath("source.mov"), dir.filePath("no/such/folder.mov")));
}

TEST(UploadPreparation, RecordingIsStagedWhole_FailureLeavesNothing) {
    QTemporaryDir media, cache;
    const QString staging = cache.path() + "/TolvekDropboxUploads";
    const QString source = media.path() + "/Hamlet 1.mov";
    ASSERT_TRUE(tolvek::test::writeTestMovie(source));
    PreparationInput in;
    in.stagingFolder = staging;
    in.fileURL = source;
    in.fileName = "Hamlet 1.mov";
    in.basePath = "/";
    in.title = "Hamlet!";
    in.capturedAt = QDateTime(QDate(2025, 3, 1), QTime(12, 0));
    in.id = QUuid::createUuid();
    in.duration = 12.5;
    in.now = QDateTime::currentDateTimeUtc();

    const UploadRecord r = prepareUpload(in);
    EXPECT_EQ(r.state, UploadState::queued);
    EXPECT_EQ(r.remotePath, "/Videos/Hamlet/2025-03-01/Hamlet 1.mov");
    EXPECT_EQ(QFileInfo(r.localFilePath).size(), QFileInfo(source).size());
    EXPECT_TRUE(QFile::exists(source));
    EXPECT_EQ(entries(staging), QStringList{"Hamlet 1.mov"});  // no partial name left
    ASSERT_TRUE(r.thumbnailLocalPath);

    // The same input again with only the source changed. "Hamlet 1.mov" is now taken in the
    // staging folder, so a claim that the failure did not undo would show up below as a second
    // entry.
    in.fileURL = media.path() + "/missing.mov";
    const UploadRecord failed = prepareUpload(in);
    EXPECT_EQ(failed.state, UploadState::failed);
    EXPECT_EQ(failed.errorMessage, kUnableToPrepareText);
    EXPECT_EQ(failed.localFilePath, in.fileURL);
    EXPECT_TRUE(failed.remotePath.isEmpty());
    EXPECT_EQ(entries(staging), QStringList{"Hamlet 1.mov"});

    // Start-up sweep: what no record names goes, unless staged since.
    writeFile(staging + "/.orphan.mov.partial", "half");
    writeFile(staging + "/orphan.mov", "");
    // The last argument is the cut-off: newer files stay. Five seconds ahead puts both orphans
    // before it, while the recording survives because a record names it. Further down, with the
    // cut-off a minute back, even files that no record names stay.
    EXPECT_EQ(sweepUnreferencedStagedFiles(staging, {r}, QDateTime::currentDateTimeUtc().addSecs(5)), 2);
    EXPECT_EQ(entries(staging), QStringList{"Hamlet 1.mov"});
    writeFile(staging + "/new.mov", "");
    EXPECT_EQ(sweepUnreferencedStagedFiles(staging, {}, QDateTime::currentDateTimeUtc().addSecs(-60)), 0);
}

TEST(UploadPreparation, PhotoHandOffAndThumbnail) {
    QTemporaryDir media, cache;
    const QString staging = cache.path() + "/TolvekDropboxUploads";
    QDir().mkpath(photoUploadSourceFolder());
    QImage image(1200, 800, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString saved = media.path() + "/Snap.jpg";
    // This folder is not one of the test's temporary ones, so a random name keeps the copy clear
    // of other files and runs.
    const QString copy = photoUploadSourceFolder() + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".jpg";
    ASSERT_TRUE(image.save(saved, "JPEG"));
    ASSERT_TRUE(image.save(copy, "JPEG"));

    // The rounds differ only in where the source lies: preparation deletes the photo it finds in
    // the hand-off folder and leaves one elsewhere alone.
    for (const QString& source : {copy, saved}) {
        PreparationInput in;
        in.stagingFolder = staging;
        in.fileURL = source;
        in.fileName = "Snap.jpg";
        in.mediaType = UploadMediaType::photo;
        in.basePath = "/Show";
        in.title = "";
        in.capturedAt = QDateTime(QDate(2025, 3, 1), QTime(12, 0));
        in.id = QUuid::createUuid();
        in.now = QDateTime::currentDateTimeUtc();
        const UploadRecord r = prepareUpload(in);
        ASSERT_EQ(r.state, UploadState::queued);
        // The leading slash makes section 0 empty, so sections 0 to 4 end at the date. An empty
        // title becomes "Title".
        EXPECT_EQ(r.remotePath.section('/', 0, 4), "/Show/CueSnaps/Title/2025-03-01");
        ASSERT_TRUE(r.thumbnailLocalPath);
        EXPECT_EQ(QFileInfo(*r.thumbnailLocalPath).fileName(), in.id.toString(QUuid::WithoutBraces).toUpper() + ".jpg");
        const QImage thumb(*r.thumbnailLocalPath);
        // 1200 x 800 scaled by 0.2, so that the longer side is 240.
        EXPECT_EQ(thumb.size(), QSize(240, 160));
        if (tolvek::test::haveProgram("identify")) {
            QByteArray out;
            tolvek::test::runCommand("identify -format '%w %h %m %Q' '" + *r.thumbnailLocalPath + "'", &out);
            EXPECT_EQ(out.trimmed(), QByteArray("240 160 JPEG 75"));
        }
    }
    EXPECT_FALSE(QFile::exists(copy));  // the hand-off copy went
    EXPECT_TRUE(QFile::exists(saved));  // the saved photo stays
}

}  // namespace

namespace {

// Mean absolute difference of two pictures of one size, per channel value.
double meanDifference(const QImage& a, const QImage& b) {
    // Both become three bytes a pixel without alpha, so bytes can be compared one to one. The
    // second picture is read by the size of the first; callers must pass two of equal size.
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        // Rows are fetched one by one because they are padded to four bytes: 135 pixels take 405
        // bytes in a row of 408.
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i) sum += std::abs(int(p[i]) - int(q[i]));
    }
    return sum / (double(x.width()) * x.height() * 3);
}

// A recording's thumbnail is its first frame as ffmpeg shows it (which
// applies the display matrix), also for a rotated movie, fit into 240
// pixels as a JPEG of quality 75; a file that holds no movie fails the
// preparation and leaves no staged copy.
TEST(UploadPreparation, RecordingThumbnailIsTheUprightFirstFrame) {
    if (!tolvek::test::haveProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    QTemporaryDir media, cache;
    const QString plain = media.path() + "/plain.mov";
    ASSERT_TRUE(tolvek::test::writeTestMovie(plain, 320, 180, 1.0));
    struct Case {
        const char* rotate;  // the rotation a player applies, clockwise; null for none
        QSize thumbnail;
    };
    // 320 x 180 scaled by 0.75 gives 240 x 135, and a quarter turn swaps the sides. At 180 degrees
    // the size is the same as without rotation, so only the picture comparison can tell a missed
    // turn.
    for (const Case& c :
         {Case{nullptr, {240, 135}}, Case{"90", {135, 240}}, Case{"180", {240, 135}}, Case{"270", {135, 240}}}) {
        SCOPED_TRACE(c.rotate ? c.rotate : "none");
        QString movie = plain;
        if (c.rotate) {
            movie = media.path() + "/rotated-" + c.rotate + ".mov";
            ASSERT_EQ(tolvek::test::runCommand(QStringLiteral("ffmpeg -v error -y -i '%1' -c copy "
                                                              "-metadata:s:v:0 rotate=%2 '%3'")
                                                   .arg(plain, c.rotate, movie)),
                      0);
        }
        const QString reference = media.path() + "/reference.png";
        ASSERT_EQ(tolvek::test::runCommand(
                      QStringLiteral("ffmpeg -v error -y -i '%1' -frames:v 1 '%2'").arg(movie, reference)),
                  0);
        const QImage expected(reference);
        QString error;
        const std::optional<QImage> frame = media::firstVideoFrame(movie, &error);
        ASSERT_TRUE(frame) << error.toStdString();
        ASSERT_EQ(frame->size(), expected.size());
        EXPECT_LT(meanDifference(*frame, expected), 3.0);

        PreparationInput in;
        in.stagingFolder = cache.path() + "/TolvekDropboxUploads";
        in.fileURL = movie;
        in.fileName = "Hamlet.mov";
        in.basePath = "/";
        in.title = "Hamlet";
        in.capturedAt = QDateTime(QDate(2025, 3, 1), QTime(12, 0));
        in.id = QUuid::createUuid();
        in.now = QDateTime::currentDateTimeUtc();
        const UploadRecord r = prepareUpload(in);
        ASSERT_EQ(r.state, UploadState::queued);
        ASSERT_TRUE(r.thumbnailLocalPath);
        const QImage thumbnail(*r.thumbnailLocalPath);
        EXPECT_EQ(thumbnail.size(), c.thumbnail);
        // The reference is scaled to the thumbnail's own size, which meanDifference needs. The
        // limit is wider than for the full frame because the thumbnail has also been through
        // scaling and JPEG compression.
        EXPECT_LT(meanDifference(thumbnail,
                                 expected.scaled(thumbnail.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
                  8.0);
        if (tolvek::test::haveProgram("identify")) {
            QByteArray out;
            tolvek::test::runCommand("identify -format '%w %h %m %Q' '" + *r.thumbnailLocalPath + "'", &out);
            EXPECT_EQ(out.trimmed(),
                      QStringLiteral("%1 %2 JPEG 75").arg(c.thumbnail.width()).arg(c.thumbnail.height()).toUtf8());
        }
    }

    // A fresh folder, since the rounds above left their staged copies in the other one and the
    // listing below must be empty.
    QTemporaryDir other;
    PreparationInput in;
    in.stagingFolder = other.path() + "/TolvekDropboxUploads";
    // The file exists and can be read, so copying it is no obstacle; it is as a movie that it
    // fails. The source itself must outlive the failure.
    in.fileURL = writeFile(media.path() + "/not a movie.mov", QByteArray(50000, 'm'));
    in.fileName = "not a movie.mov";
    in.basePath = "/";
    in.id = QUuid::createUuid();
    in.now = QDateTime::currentDateTimeUtc();
    const UploadRecord r = prepareUpload(in);
    EXPECT_EQ(r.state, UploadState::failed);
    EXPECT_EQ(r.errorMessage, kUnableToPrepareText);
    EXPECT_FALSE(r.thumbnailLocalPath);
    EXPECT_TRUE(entries(in.stagingFolder).isEmpty());
    EXPECT_TRUE(QFile::exists(in.fileURL));
}

}  // namespace
