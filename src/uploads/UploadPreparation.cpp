/*
 * Turns a finished photo or video into an upload record backed by a private copy in the staging
 * folder. prepareUpload() claims a name, copies the file, derives the remote path and makes a
 * thumbnail; the record comes back queued, or failed with its staged copy removed. A later sweep
 * deletes files that no record names. The claim, the copy and the sweep share the folder, so they
 * rely on exclusive creation, renaming and a cut-off time to keep out of each other's way.
 */
#include "uploads/UploadPreparation.h"

#include "capture/RecordingFileNames.h"
#include "media/MovieReader.h"
#include "uploads/StagedFiles.h"
#include "uploads/StagingCopy.h"
#include "uploads/UploadPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tolvek {

QString photoUploadSourceFolder() { return QDir::tempPath() + QStringLiteral("/TolvekPhotoUploadSource"); }

QString stagedFileName(const QString& fileName) {
    const QString name = fileName.trimmed();
    return name.isEmpty() ? QStringLiteral("upload") : name;
}

QString claimUniqueStagingPath(const QString& folder, const QString& fileName) {
    // A slash would turn the name into a path to another folder.
    const QString name = stagedFileName(fileName).replace(u'/', u'_');
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot starts a hidden name, not an extension: ".clip" becomes ".clip-2", while
    // "clip.mov" becomes "clip-2.mov".
    const bool hasExt = dot > 0;
    const QString stem = hasExt ? name.left(dot) : name;
    const QString ext = hasExt ? name.mid(dot + 1) : QString();
    for (int n = 1; n < 100000; ++n) {
        const QString candidate = n == 1   ? name
                                  : hasExt ? QStringLiteral("%1-%2.%3").arg(stem).arg(n).arg(ext)
                                           : QStringLiteral("%1-%2").arg(stem).arg(n);
        const QString path = folder + u'/' + candidate;
        // O_EXCL makes the check and the creation one step, so two callers cannot claim the same
        // name. The empty file left behind is the claim; the caller must replace or remove it.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth another try. A missing folder or a full disk would fail for
        // the next number too.
        if (errno != EEXIST) return {};
    }
    return {};
}

std::optional<QString> stageFile(const QString& folder, const QString& source, const QString& fileName,
                                 QString* error) {
    auto fail = [&](const QString& text) -> std::optional<QString> {
        if (error) *error = text;
        return std::nullopt;
    };
    if (!QDir().mkpath(folder)) return fail(QStringLiteral("Unable to access caches directory"));
    const QString target = claimUniqueStagingPath(folder, fileName);
    if (target.isEmpty()) return fail(QStringLiteral("No free staging name"));
    // The copy grows under a hidden name beside the target, on the same file system, so that
    // rename() can replace the empty claim in one step. The target is therefore either empty or
    // complete.
    const QString partial = folder + QStringLiteral("/.") + QFileInfo(target).fileName() + QStringLiteral(".partial");
    // Clears what an interrupted run may have left under this name.
    QFile::remove(partial);
    // Cloned where the file system can, else copied in bounded chunks that
    // never pile up in the page cache (a recording may be written meanwhile).
    if (!copyForStaging(source, partial) ||
        ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(partial);
        // Gives the claimed name back, else an empty file would keep it taken.
        QFile::remove(target);
        return fail(QStringLiteral("The file could not be copied for upload"));
    }
    return target;
}

QString uploadRemotePath(const QString& basePath, UploadMediaType mediaType, const QString& title,
                         const QDateTime& capturedAt, const QString& fileName) {
    QString base = normalizedRemotePath(basePath);
    if (base.isEmpty()) base = QStringLiteral("/");
    QString path = appendingRemotePathComponent(
        base, mediaType == UploadMediaType::video ? QStringLiteral("Videos") : QStringLiteral("CueSnaps"));
    path = appendingRemotePathComponent(path, capture::sanitizedFileName(title));
    path = appendingRemotePathComponent(path, capture::dateStamp(capturedAt));
    return appendingRemotePathComponent(path, fileName);
}

namespace {

// Scales to fit 240 pixels (small pictures are enlarged to it) and writes the
// JPEG atomically as Thumbnails/<id>.jpg; nothing for an empty picture.
std::optional<QString> writeThumbnail(const QString& folder, const QImage& image, const QUuid& id, bool* failed) {
    // Returning nothing with *failed untouched means "no thumbnail", which lets the upload go on.
    // Only a folder or file that cannot be written sets it.
    if (image.isNull() || image.width() < 1 || image.height() < 1) return std::nullopt;
    const QImage scaled = image.scaled(240, 240, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) return std::nullopt;
    const QString thumbnails = folder + QStringLiteral("/Thumbnails");
    if (!QDir().mkpath(thumbnails)) {
        *failed = true;
        return std::nullopt;
    }
    const QString path = thumbnails + u'/' + id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jpg");
    QSaveFile file(path);
    // Without a successful commit() QSaveFile leaves no partial file at the final path.
    if (!file.open(QIODevice::WriteOnly) || !scaled.save(&file, "JPEG", 75) || !file.commit()) {
        *failed = true;
        return std::nullopt;
    }
    return path;
}

}  // namespace

std::optional<QString> makePhotoThumbnail(const QString& folder, const QString& stagedPath, const QUuid& id,
                                          bool* failed) {
    *failed = false;
    QImageReader reader(stagedPath);
    // Applies the orientation stored in the photo, which the decoded pixels alone do not show.
    reader.setAutoTransform(true);
    return writeThumbnail(folder, reader.read(), id, failed);
}

std::optional<QString> makeVideoThumbnail(const QString& folder, const QString& stagedPath, const QUuid& id,
                                          bool* failed) {
    *failed = false;
    const std::optional<QImage> frame = media::firstVideoFrame(stagedPath);
    // Stricter than for photos: a video without a readable first frame fails the whole
    // preparation, while an undecodable photo is uploaded without a thumbnail.
    if (!frame) {
        *failed = true;
        return std::nullopt;
    }
    return writeThumbnail(folder, *frame, id, failed);
}

UploadRecord prepareUpload(const PreparationInput& in) {
    UploadRecord r;
    r.id = in.id;
    r.fileName = in.fileName;
    r.mediaType = in.mediaType;
    r.capturedAt = in.capturedAt;
    r.duration = in.duration;
    r.createdAt = in.now;

    // Works on the one record by reference, so the fields set before it stay. The local path
    // points back to the source, as no staged copy remains.
    auto failed = [&](const std::optional<QString>& staged) {
        // The staged copy of a failed preparation (a whole recording) would
        // otherwise stay in the cache for good.
        if (staged) removeStagedFile(*staged, in.stagingFolder);
        r.localFilePath = in.fileURL;
        r.remotePath.clear();
        r.completedAt = in.now;
        r.state = UploadState::failed;
        r.errorMessage = kUnableToPrepareText;
        return r;
    };

    const std::optional<QString> staged = stageFile(in.stagingFolder, in.fileURL, in.fileName);
    if (!staged) return failed(std::nullopt);
    // The photo handed over is a copy made for the upload only when it lies
    // in the photo hand-off folder; the saved photo itself is never deleted.
    if (in.mediaType == UploadMediaType::photo) removeStagedFile(in.fileURL, photoUploadSourceFolder());

    // Uses the original file name, not the staged one: a copy stored as "clip-2.mov" is still
    // uploaded as "clip.mov".
    r.remotePath = uploadRemotePath(in.basePath, in.mediaType, in.title, in.capturedAt, in.fileName);
    bool thumbnailFailed = false;
    r.thumbnailLocalPath = in.mediaType == UploadMediaType::photo
                               ? makePhotoThumbnail(in.stagingFolder, *staged, in.id, &thumbnailFailed)
                               : makeVideoThumbnail(in.stagingFolder, *staged, in.id, &thumbnailFailed);
    // An absent thumbnail alone is no failure; the flag tells the two apart.
    if (thumbnailFailed) return failed(staged);
    r.localFilePath = *staged;
    r.state = UploadState::queued;
    return r;
}

int sweepUnreferencedStagedFiles(const QString& folder, const QList<UploadRecord>& records, const QDateTime& before) {
    QSet<QString> named;
    for (const auto& r : records) {
        // Made absolute like the paths listed below, since the set compares them as text.
        named.insert(QFileInfo(r.localFilePath).absoluteFilePath());
        if (r.thumbnailLocalPath) named.insert(QFileInfo(*r.thumbnailLocalPath).absoluteFilePath());
    }
    int removed = 0;
    for (const QString& sub : {folder, folder + QStringLiteral("/Thumbnails")}) {
        const QDir dir(sub);
        // Hidden files are included so that leftover ".partial" copies are found. The listing does
        // not descend, which is why the thumbnails folder is named separately.
        for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
            // A file changed at or after the cut-off stays even if no record names it: it may
            // belong to a preparation whose record is not in the list yet.
            if (named.contains(info.absoluteFilePath()) || info.lastModified() >= before) continue;
            if (removeStagedFile(info.absoluteFilePath(), folder)) ++removed;
        }
    }
    return removed;
}

}  // namespace tolvek
