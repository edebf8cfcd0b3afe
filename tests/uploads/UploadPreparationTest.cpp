// Preparation of a file for upload: exclusive staging names (also from
// parallel preparations), no partial or orphaned copies, the destination
// layout, photo hand-off and thumbnails.

#include "support/TestSupport.h"
#include "uploads/UploadPreparation.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tolvek;

namespace {

QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

QStringList entries(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

TEST(UploadPreparation, StagingNamesAreClaimedExclusively) {
    QTemporaryDir dir;
    const std::pair<QString, QString> cases[] = {
        {" a.mov ", "a.mov"},   {"a.mov", "a-2.mov"}, {"", "upload"},
        {"upload", "upload-2"}, {"notes", "notes"},   {"notes", "notes-2"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(QFileInfo(claimUniqueStagingPath(dir.path(), name)).fileName(), expected) << name.toStdString();

    std::vector<QString> claimed(16);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < claimed.size(); ++i)
        threads.emplace_back([&, i] { claimed[i] = claimUniqueStagingPath(dir.path(), "clip.mov"); });
    for (auto& t : threads) t.join();
    QSet<QString> unique(claimed.begin(), claimed.end());
    EXPECT_EQ(unique.size(), 16);
    EXPECT_FALSE(unique.contains(QString()));
}

TEST(UploadPreparation, RecordingIsStagedWhole_FailureLeavesNothing) {
    QTemporaryDir media, cache;
    const QString staging = cache.path() + "/TolvekDropboxUploads";
    const QString source = writeFile(media.path() + "/Hamlet 1.mov", QByteArray(100000, 'm'));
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

    const DropboxUploadRecord r = prepareUpload(in);
    EXPECT_EQ(r.state, DropboxUploadState::queued);
    EXPECT_EQ(r.remotePath, "/Videos/Hamlet/2025-03-01/Hamlet 1.mov");
    EXPECT_EQ(QFileInfo(r.localFilePath).size(), 100000);
    EXPECT_TRUE(QFile::exists(source));
    EXPECT_EQ(entries(staging), QStringList{"Hamlet 1.mov"});  // no partial name left

    in.fileURL = media.path() + "/missing.mov";
    const DropboxUploadRecord failed = prepareUpload(in);
    EXPECT_EQ(failed.state, DropboxUploadState::failed);
    EXPECT_EQ(failed.errorMessage, kUnableToPrepareText);
    EXPECT_EQ(failed.localFilePath, in.fileURL);
    EXPECT_TRUE(failed.remotePath.isEmpty());
    EXPECT_EQ(entries(staging), QStringList{"Hamlet 1.mov"});

    // Start-up sweep: what no record names goes, unless staged since.
    writeFile(staging + "/.orphan.mov.partial", "half");
    writeFile(staging + "/orphan.mov", "");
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
    const QString copy = photoUploadSourceFolder() + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".jpg";
    ASSERT_TRUE(image.save(saved, "JPEG"));
    ASSERT_TRUE(image.save(copy, "JPEG"));

    for (const QString& source : {copy, saved}) {
        PreparationInput in;
        in.stagingFolder = staging;
        in.fileURL = source;
        in.fileName = "Snap.jpg";
        in.mediaType = DropboxUploadMediaType::photo;
        in.basePath = "/Show";
        in.title = "";
        in.capturedAt = QDateTime(QDate(2025, 3, 1), QTime(12, 0));
        in.id = QUuid::createUuid();
        in.now = QDateTime::currentDateTimeUtc();
        const DropboxUploadRecord r = prepareUpload(in);
        ASSERT_EQ(r.state, DropboxUploadState::queued);
        EXPECT_EQ(r.remotePath.section('/', 0, 4), "/Show/CueSnaps/Title/2025-03-01");
        ASSERT_TRUE(r.thumbnailLocalPath);
        EXPECT_EQ(QFileInfo(*r.thumbnailLocalPath).fileName(), in.id.toString(QUuid::WithoutBraces).toUpper() + ".jpg");
        const QImage thumb(*r.thumbnailLocalPath);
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
