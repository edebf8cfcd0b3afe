#pragma once
// The preparation of one file for upload: a copy in the manager's staging
// folder, the destination path, a thumbnail for the list, and the record,
// queued, or failed "Unable to prepare file for upload" when a step fails.
//
// Staging never leaves a partial copy: the final name is claimed by creating
// it exclusively (so parallel preparations never share one), the bytes go to
// a hidden temporary name, renamed over the claim when complete; any failure
// removes both. Blocking file I/O: run off the main thread. Any thread.

#include "model/UploadRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tolvek {

// The temporary folder where the capture side puts the copy of a photo made
// for an upload; only a file inside it is deleted after staging.
QString photoUploadSourceFolder();

// The name trimmed, "upload" when empty.
QString stagedFileName(const QString& fileName);

// Creates the first free name ("name", "stem-2.ext", "stem-3.ext", ...) in the
// folder exclusively and returns its path; empty on error.
QString claimUniqueStagingPath(const QString& folder, const QString& fileName);

// Copies the source into the folder (created when missing) under a claimed
// name; the staged path, or nothing with `error` set.
std::optional<QString> stageFile(const QString& folder, const QString& source, const QString& fileName,
                                 QString* error = nullptr);

// base, "Videos" or "CueSnaps", the sanitised title, the capture date, the
// file name.
QString uploadRemotePath(const QString& basePath, UploadMediaType mediaType, const QString& title,
                         const QDateTime& capturedAt, const QString& fileName);

// A photo's thumbnail: fits 240 pixels, JPEG quality 75, written atomically
// as Thumbnails/<id>.jpg in the folder. Nothing when the image cannot be
// read; `failed` set when it could not be written.
std::optional<QString> makePhotoThumbnail(const QString& folder, const QString& stagedPath, const QUuid& id,
                                          bool* failed);
// A recording's thumbnail, the same from its first frame turned upright;
// `failed` set also when no frame can be read (the preparation fails).
std::optional<QString> makeVideoThumbnail(const QString& folder, const QString& stagedPath, const QUuid& id,
                                          bool* failed);

struct PreparationInput {
    QString stagingFolder;
    QString fileURL;  // a local path
    QString fileName;
    UploadMediaType mediaType = UploadMediaType::video;
    QString basePath;  // normalised
    QString title;
    QDateTime capturedAt;
    QUuid id;
    std::optional<double> duration;
    QDateTime now;
};

inline const QString kUnableToPrepareText = QStringLiteral("Unable to prepare file for upload");

// The queued record, or the failed one (its staged copy removed).
UploadRecord prepareUpload(const PreparationInput& input);

// Deletes regular files in the folder and its Thumbnails folder that no
// record names and that are older than `before` (a preparation running now
// may have staged a newer one). Returns how many went.
int sweepUnreferencedStagedFiles(const QString& folder, const QList<UploadRecord>& records, const QDateTime& before);

}  // namespace tolvek
