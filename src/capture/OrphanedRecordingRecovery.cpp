/*
 * Goes through the stored list of pending recordings once and settles each file: kept, deleted or
 * reported. collectOrphanedRecordings() notes a file's device and inode, then inspectRecording()
 * scans its atoms and asks the media layer only when media may be present. Only a file found to
 * hold no media goes on to deleteIdentified(), which checks place, type and identity again through
 * an open folder. A file that fails one of those checks stays where it is.
 */
#include "OrphanedRecordingRecovery.h"

#include "CaptureLog.h"
#include "MediaFolders.h"
#include "MovieFileScan.h"
#include "PendingRecordings.h"
#include "media/MovieReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tolvek::capture {
namespace {

void report(const QString& text) { printCaptureLine(QStringLiteral("[OrphanedRecordingRecovery] ") + text); }

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Describes the path's last component itself, so a symbolic link shows up as a link and fails the
// callers' S_ISREG test.
std::optional<struct stat> linkStatus(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return st;
}

// The path with every symbolic link resolved; empty when it does not exist.
QString realPath(const QString& path) {
    // With a null buffer realpath allocates the result, which has to be freed here.
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved) return QString();
    const QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

bool isInside(const QString& realFolder, const QStringList& folders) {
    for (const QString& folder : folders) {
        const QString root = realPath(folder);
        // An empty root would become the prefix "/" below and match every absolute path.
        if (root.isEmpty()) continue;
        // The slash keeps the match to whole names: with root "/a/Videos", "/a/Videos/x" is inside
        // and "/a/Videos2" is not.
        if (realFolder == root || realFolder.startsWith(root.endsWith('/') ? root : root + QLatin1Char('/')))
            return true;
    }
    return false;
}

// Owns a descriptor of one folder, so that the look at a file and its removal happen in the same
// folder even if the path is renamed or replaced in between.
class FolderHandle {
public:
    // The path is already resolved, so a link as its last component means it has changed since;
    // O_NOFOLLOW makes the open fail then.
    explicit FolderHandle(const QString& realFolder)
        : fd_(::open(QFile::encodeName(realFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
    ~FolderHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int fd() const { return fd_; }
    // Where the open folder really is, whatever happened to the path since.
    QString location() const {
        return fd_ < 0 ? QString() : QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd_)).symLinkTarget();
    }

private:
    int fd_;
};

// Deletes the file only if it still has the device and inode the caller read earlier. Only the
// folder part of the path is resolved; the file's own name is used as it stands, so a link there
// is seen as a link.
Status<QString> deleteIdentified(const QString& path, const QStringList& folders, dev_t device, ino_t inode) {
    const QFileInfo info(path);
    const QString realFolder = realPath(info.absolutePath());
    if (realFolder.isEmpty() || !isInside(realFolder, folders))
        return Failure(QStringLiteral("outside the recordings folder"));
    FolderHandle folder(realFolder);
    if (folder.fd() < 0) return Failure(errnoText(errno));
    // A parent folder can be swapped between realPath() and the open, so the place is checked
    // again on the folder that was really opened. An unknown location is empty and matches no
    // folder.
    if (!isInside(folder.location(), folders)) return Failure(QStringLiteral("outside the recordings folder"));
    const QByteArray name = QFile::encodeName(info.fileName());
    struct stat st {};
    // Looks the name up in the open folder, not through the path again.
    if (::fstatat(folder.fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Failure(errnoText(errno));
    if (!S_ISREG(st.st_mode)) return Failure(QStringLiteral("not a regular file"));
    // Another file put under the same name during the inspection was never inspected itself, so it
    // is kept.
    if (st.st_dev != device || st.st_ino != inode)
        return Failure(QStringLiteral("the file changed while it was inspected"));
    if (::unlinkat(folder.fd(), name.constData(), 0) != 0) return Failure(errnoText(errno));
    return Unit{};
}

bool isCandidate(const QString& path) {
    const QFileInfo info(path);
    // Upper case counts too: "Take.MOV" is a candidate, "prewarm_1.mov" is not.
    return info.suffix().toLower() == QLatin1String("mov") && !info.fileName().startsWith(QLatin1String("prewarm_"));
}

}  // namespace

RecordingInspection inspectRecording(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        report(QStringLiteral("Failed to load asset at ") + QFileInfo(path).fileName() + QStringLiteral(": ") +
               file.errorString());
        return {RecordingCondition::unreadable, file.errorString()};
    }
    // The scan comes first because its answer alone can lead to deletion; a movie that merely
    // fails to open ends as unreadable and is kept.
    const MovieFileContent content = scanMovieFileContent(file);
    file.close();
    // Covers both the file without bytes and the one with headers only.
    if (content != MovieFileContent::mayHoldMedia) return {RecordingCondition::noMedia, QString()};
    QString error;
    if (media::movieHasPlayableDuration(path, &error)) return {RecordingCondition::playable, QString()};
    report(QStringLiteral("Failed to load asset at ") + QFileInfo(path).fileName() + QStringLiteral(": ") + error);
    return {RecordingCondition::unreadable, error};
}

QStringList recordingFolders() {
    QStringList folders;
    // Both bases are listed, since earlier recordings may lie in either, whichever is in use now.
    for (const QString& base : {preferredMediaBaseDirectory(), fallbackMediaBaseDirectory()}) {
        if (base.isEmpty()) continue;
        const QString videos = base + QLatin1Char('/') + mediaKindFolderName(MediaKind::movie);
        if (QFileInfo(videos).isDir()) folders.append(videos);
    }
    return folders;
}

Status<QString> deleteRecordingInside(const QString& path, const QStringList& folders) {
    const auto st = linkStatus(path);
    if (!st) return Failure(errnoText(errno));
    if (!S_ISREG(st->st_mode)) return Failure(QStringLiteral("not a regular file"));
    // Type and identity are read at the call, so a file exchanged after this point is refused.
    return deleteIdentified(path, folders, st->st_dev, st->st_ino);
}

OrphanedRecordingRecoveryResult collectOrphanedRecordings(DefaultsStore& defaults, const QStringList& folders) {
    QStringList candidates;
    for (const QUrl& url : pendingRecordingURLs(defaults))
        if (isCandidate(url.toLocalFile())) candidates.append(url.toLocalFile());
    OrphanedRecordingRecoveryResult result;
    // Returns before the key is removed, so a list without candidates stays stored.
    if (candidates.isEmpty()) return result;
    // Removes the whole list, entries that are no candidates included. Coming before the
    // inspection, it also keeps a file that crashes the reader from being opened again at every
    // start.
    defaults.remove(QString::fromLatin1(kPendingRecordingPathsKey));

    for (const QString& path : candidates) {
        // Has to be read before the inspection: deleteIdentified() compares against it to tell
        // whether the inspected file is still the one at the path.
        const auto st = linkStatus(path);
        if (!st) continue;  // moved away or deleted: neither counted nor reported
        if (!S_ISREG(st->st_mode)) {
            report(QStringLiteral("Kept ") + path + QStringLiteral(": not a regular file"));
            result.keptUnplayable.append(path);
            continue;
        }
        const RecordingInspection inspection = inspectRecording(path);
        switch (inspection.condition) {
            case RecordingCondition::playable:
                ++result.kept;
                break;
            case RecordingCondition::unreadable:
                report(QStringLiteral("Kept ") + path + QStringLiteral(": it holds data that cannot be played"));
                result.keptUnplayable.append(path);
                break;
            case RecordingCondition::noMedia: {
                // A refused deletion is no error of the pass; the file joins the unplayable ones.
                // One playable, one vanished and one empty file that could be deleted give kept 1,
                // discarded 1 and no unplayable file.
                const Status<QString> deleted = deleteIdentified(path, folders, st->st_dev, st->st_ino);
                if (deleted) {
                    ++result.discarded;
                    result.discardedPaths.append(path);
                } else {
                    report(QStringLiteral("Kept ") + path + QStringLiteral(" without media: ") + deleted.error());
                    result.keptUnplayable.append(path);
                }
                break;
            }
        }
    }
    return result;
}

}  // namespace tolvek::capture
