/*
 * Takes finished recordings and photos, queues them as records and copies each staged file into
 * the iCloud documents root, then polls the container until the item is uploaded or fails. The
 * queue calls startTransfer; the copy runs on the thread pool and its result returns to the main
 * thread in handleCopyResult, which starts pollStatus. Polling ends in completeUpload or
 * failUpload, which hand the record back to the queue. Records and polls_ are touched on the main
 * thread, while the file helpers share only the lock on the root folder. Whether transfers may
 * start depends on isAvailable_, set by bootstrapContainer.
 */
#include "uploads/ICloudDriveUploadManager.h"

#include "platform/DefaultsStore.h"
#include "platform/Scheduler.h"
#include "uploads/UploadPaths.h"
#include "uploads/UploadQueueRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tolvek {
namespace {

// Measured from the first poll and looked at only when a status read fails: an unreadable status
// 200 s in is polled again, one at 301 s fails the record.
constexpr double kStatusReadLimitSeconds = 300.0;
constexpr auto kPollInterval = std::chrono::milliseconds(1000);

// Only the ends are stripped: "//Videos/a.mov/" gives "Videos/a.mov", and a path of slashes alone
// gives an empty string.
QString trimmedSlashes(QString path) {
    while (path.startsWith(u'/')) path.remove(0, 1);
    while (path.endsWith(u'/')) path.chop(1);
    return path;
}

UbiquityError errnoError(UbiquityErrorCode code, const QString& what) {
    return {code, what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno))};
}

// An exclusive lock on the root folder for the life of the object.
class RootLock {
public:
    // Waits until any other holder lets go. The lock belongs to this descriptor, not to the
    // process, so two RootLocks in one program exclude each other, and a thread that takes a
    // second one on the same root while holding the first waits for itself.
    explicit RootLock(const QString& root) {
        fd_ = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            // Makes held() false and keeps the destructor from closing the same number twice.
            fd_ = -1;
        }
    }
    ~RootLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Runs in the constructor's initializer list, before queue_ exists. The storage key must be the
// one loadUploads reads, or the saved history would not be found again.
UploadQueue::Services queueServices(const ICloudDriveUploadManager::Services& services) {
    UploadQueue::Services s;
    s.defaults = services.defaults;
    s.scheduler = services.scheduler;
    s.storageKey = ICloudDriveUploadManager::kStorageKey;
    s.stagingFolder = services.stagingFolder;
    s.logName = QStringLiteral("ICloudDriveUploadManager");
    s.retryCheckOrder = UploadQueue::RetryCheckOrder::localFileFirst;
    return s;
}

// The root comes first and the first failure ends the loop. mkpath also succeeds on a folder that
// is already there, so this can run before each copy.
std::optional<UbiquityError> makeFolders(const QString& root) {
    for (const QString& folder : {root, root + QStringLiteral("/Videos"), root + QStringLiteral("/CueSnaps")})
        if (!QDir().mkpath(folder))
            return UbiquityError{UbiquityErrorCode::fileWriteUnknown, QStringLiteral("Cannot create a folder")};
    return std::nullopt;
}

}  // namespace

// Only an error with the code "other" is judged by its text, which is lowercased first, so the
// words searched for must be lowercase. For example, "iCloud Drive copy did not complete" becomes
// the unavailable text, and "The copy failed" becomes "Upload failed".
QString iCloudUploadErrorMessage(const UbiquityError& error) {
    switch (error.code) {
        case UbiquityErrorCode::fileExists:
            return QStringLiteral("A file with this name already exists");
        case UbiquityErrorCode::fileWriteUnknown:
            return QStringLiteral("Unable to create the iCloud Drive destination folder");
        case UbiquityErrorCode::fileReadNoSuchFile:
            return QStringLiteral("iCloud Drive upload is still pending");
        case UbiquityErrorCode::other:
            break;
    }
    const QString text = error.description.toLower();
    if (text.contains(QLatin1String("ubiquity")) || text.contains(QLatin1String("icloud")))
        return ICloudDriveUploadManager::kUnavailableText;
    return QStringLiteral("Upload failed");
}

// Spaces at the ends are ignored for the test, but the path itself is not changed. "Videos/a.mov"
// passes; "/Videos/a.mov", "Videos/" and a blank string do not. Staying inside the root is checked
// later, in coordinatedCopy.
bool isValidICloudRemotePath(const QString& path) {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'/') || trimmed.endsWith(u'/')) return false;
    return !trimmed.section(u'/', -1).isEmpty();
}

// "/Videos/" and "a.mov" give "Videos/a.mov"; an empty side adds no slash.
QString joinedRelativePath(const QString& first, const QString& second) {
    const QString a = trimmedSlashes(first);
    const QString b = trimmedSlashes(second);
    if (b.isEmpty()) return a;
    if (a.isEmpty()) return b;
    return a + u'/' + b;
}

// The root has to exist before the lock, because the lock is taken on the opened root folder
// itself.
std::optional<UbiquityError> ensureContainerFolders(const QString& root) {
    if (!QDir().mkpath(root))
        return UbiquityError{UbiquityErrorCode::fileWriteUnknown, QStringLiteral("Cannot create the container root")};
    RootLock lock(root);
    if (!lock.held()) return errnoError(UbiquityErrorCode::other, QStringLiteral("Cannot lock the container"));
    return makeFolders(root);
}

std::optional<UbiquityError> coordinatedCopy(const QString& source, const QString& remotePath, const QString& root) {
    const QString trimmed = trimmedSlashes(remotePath);
    if (trimmed.isEmpty())
        return UbiquityError{UbiquityErrorCode::other, QStringLiteral("Invalid iCloud Drive destination")};
    // A destination must stay inside the root.
    const QString target = QDir::cleanPath(root + u'/' + trimmed);
    // cleanPath has already resolved the ".." parts as text. With root "/r", "../x" becomes "/x"
    // and is refused; the slash added to the prefix also refuses "/r2/x", which merely begins with
    // the same letters.
    if (!target.startsWith(QDir::cleanPath(root) + u'/'))
        return UbiquityError{UbiquityErrorCode::other, QStringLiteral("Invalid iCloud Drive destination")};
    // Takes and releases the root lock itself, so it must come before the lock below: called under
    // that one it would never return.
    if (std::optional<UbiquityError> error = ensureContainerFolders(root)) return error;
    {
        // Held from the existence check to the end of the copy, so no other holder of this lock
        // can create the target in between.
        RootLock lock(root);
        if (!lock.held()) return errnoError(UbiquityErrorCode::other, QStringLiteral("Cannot lock the container"));
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            return UbiquityError{UbiquityErrorCode::fileWriteUnknown, QStringLiteral("Cannot create the folder")};
        // exists() follows links and is false for one that points nowhere, so a link is tested for
        // separately and also counts as a taken name.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            return UbiquityError{UbiquityErrorCode::fileExists, QStringLiteral("The file exists")};
        if (!QFile::copy(source, target))
            return UbiquityError{UbiquityErrorCode::other, QStringLiteral("The copy failed")};
    }
    if (!QFileInfo::exists(target))
        return UbiquityError{UbiquityErrorCode::other, QStringLiteral("iCloud Drive copy did not complete")};
    return std::nullopt;
}

// The order matters: availability is settled first, since canStartTransfer reports it, then the
// history is merged, and processQueue comes last so that restored records take part. services_ is
// declared before queue_ because the queue is built from it.
ICloudDriveUploadManager::ICloudDriveUploadManager(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), queue_(queueServices(services_), *this) {
    bootstrapContainer();
    loadUploads();
    QPointer<ICloudDriveUploadManager> self(this);
    services_.container->setIdentityChangedHandler([self] {
        if (self) self->handleIdentityChange();
    });
    queue_.processQueue();
}

// The container is used here, so it must outlive the manager.
ICloudDriveUploadManager::~ICloudDriveUploadManager() { services_.container->setIdentityChangedHandler({}); }

// Each outcome sets both the flag and the message before the signal, so a listener reads a
// matching pair. The signal is sent even when nothing changed.
void ICloudDriveUploadManager::bootstrapContainer() {
    const std::optional<QString> root =
        services_.container->hasIdentity() ? services_.container->documentsRoot() : std::nullopt;
    if (!root) {
        isAvailable_ = false;
        availabilityMessage_ =
            QStringLiteral("iCloud container unavailable. Check iCloud Drive sign-in and signing capabilities.");
    } else if (std::optional<UbiquityError> error = ensureContainerFolders(*root)) {
        std::printf("ICloudDriveUploadManager: Failed to bootstrap iCloud Drive root: %s\n",
                    qPrintable(error->description));
        std::fflush(stdout);
        isAvailable_ = false;
        availabilityMessage_ = QStringLiteral("Unable to initialize iCloud Drive container: ") + error->description;
    } else {
        isAvailable_ = true;
        availabilityMessage_ = QStringLiteral("Ready: ") + *root;
    }
    emit availabilityChanged();
}

void ICloudDriveUploadManager::handleIdentityChange() {
    bootstrapContainer();
    if (isAvailable_)
        queue_.processQueue();
    else
        failPendingUploads(kUnavailableText);
}

void ICloudDriveUploadManager::loadUploads() {
    const std::optional<QByteArray> stored =
        services_.defaults ? services_.defaults->dataValue(kStorageKey) : std::nullopt;
    if (!stored) return;
    // Records a previous run left uploading can never be taken again: they
    // become failed "Upload interrupted" and are stored so.
    StartupUploads loaded = loadStartupUploads(stored, queue_.now());
    if (loaded.unreadable) return;  // the stored bytes stay as they are
    queue_.mergeRestored(loaded.records);
    // Dropped records are not merged, so their local files are handed to the queue for removal
    // here, while their paths are still known.
    for (const UploadRecord& r : loaded.dropped) queue_.removeLocalFiles(r);
    if (loaded.shouldPersist) queue_.persistUploads();
    emit queue_.uploadsChanged();
}

std::optional<double> ICloudDriveUploadManager::estimatedTimeRemaining(const QDateTime& at) const {
    int pending = 0;
    const UploadRecord* uploading = nullptr;
    for (const UploadRecord& r : queue_.uploads()) {
        if (r.state != UploadState::queued && r.state != UploadState::uploading) continue;
        ++pending;
        if (r.state == UploadState::uploading && !uploading) uploading = &r;
    }
    if (pending == 0) return std::nullopt;
    if (!uploading) return double(pending);
    const double elapsed = uploading->startedAt ? uploading->startedAt->msecsTo(at) / 1000.0 : 0.0;
    // Three pending records with a copy running for 4 s give 12 s. The floor of 0.25 covers a copy
    // that has just begun, a missing start time and a clock set back: the same three then give
    // 0.75 s.
    return std::max(elapsed, 0.25) * std::max(pending, 1);
}

void ICloudDriveUploadManager::enqueueRecordingUpload(const QString& fileURL, const QDateTime& recordedAt,
                                                      std::optional<double> duration, const QString& title,
                                                      const QString& basePath, bool enabled) {
    if (!enabled) return;
    enqueue(UploadHandOff::recording(fileURL, recordedAt, duration, title, basePath));
}

void ICloudDriveUploadManager::enqueuePhotoUpload(const QString& fileURL, const QString& fileName,
                                                  const QDateTime& capturedAt, const QString& title,
                                                  const QString& basePath, bool enabled) {
    if (!enabled) return;
    enqueue(UploadHandOff::photo(fileURL, fileName, capturedAt, title, basePath));
}

void ICloudDriveUploadManager::enqueue(const UploadHandOff& handOff) {
    // Nothing is staged in this case. The record keeps the path that was handed in and enters the
    // list already failed, so the user sees the reason.
    if (!isAvailable_) {
        UploadRecord r;
        r.id = QUuid::createUuid();
        r.fileName = handOff.fileName;
        r.localFilePath = handOff.filePath;
        r.createdAt = queue_.now();
        r.mediaType = handOff.mediaType;
        r.capturedAt = handOff.capturedAt;
        if (handOff.mediaType == UploadMediaType::video) r.duration = handOff.duration;
        r.completedAt = queue_.now();
        r.state = UploadState::failed;
        r.errorMessage = availabilityMessage_;
        queue_.insert(r);
        return;
    }
    // Here the destination is relative to the container root.
    queue_.prepare(handOff, [](UploadRecord& record) {
        // The stored path must have no slash at its ends, or isValidICloudRemotePath refuses it:
        // "/Videos/a.mov" is kept as "Videos/a.mov". A record that failed in preparation has no
        // destination.
        record.remotePath = record.state == UploadState::failed ? QString() : trimmedSlashes(record.remotePath);
    });
}

void ICloudDriveUploadManager::startTransfer(const QUuid& id) {
    UploadRecord* r = queue_.find(id);
    if (!r) {
        queue_.finishActiveUpload(id);
        return;
    }
    // Asked for again because the identity or the root may have gone since the last bootstrap.
    const std::optional<QString> root =
        services_.container->hasIdentity() ? services_.container->documentsRoot() : std::nullopt;
    const QString trimmed = trimmedSlashes(r->remotePath);
    if (!root || trimmed.isEmpty()) {
        failUpload(id, kUnavailableText);
        return;
    }
    const int64_t total = fileSize(r->localFilePath).value_or(0);
    r->totalBytes = total;
    r->bytesSent = 0;
    r->progress = 0;
    // The worker gets copies of the strings, since the records belong to the main thread and may
    // change or vanish while the copy runs.
    const QString source = r->localFilePath;
    const QString remote = r->remotePath;
    const QString destination = *root + u'/' + trimmed;
    QPointer<ICloudDriveUploadManager> self(this);
    QThreadPool::globalInstance()->start(
        [self, source, remote, root = *root, destination, total, id] {
            const std::optional<UbiquityError> error = coordinatedCopy(source, remote, root);
            // Posted to the application object, so the worker never touches the manager; self is
            // tested on the main thread, where the manager lives, and a result for a destroyed
            // manager is dropped.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, id, destination, total, error] {
                    if (self) self->handleCopyResult(id, destination, total, error);
                },
                Qt::QueuedConnection);
        },
        QThread::LowPriority);
}

void ICloudDriveUploadManager::handleCopyResult(const QUuid& id, const QString& destination, int64_t total,
                                                const std::optional<UbiquityError>& error) {
    // A copy that ends after its record was failed, deleted or retried changes nothing.
    const UploadRecord* r = queue_.find(id);
    if (!r || r->state != UploadState::uploading || queue_.activeUploadID() != id) return;
    if (!error) {
        polls_.remove(id);
        // The first status read happens at once, and its time is the start that the read limit is
        // counted from.
        pollStatus(id, total, destination, services_.scheduler->monotonicSeconds());
    } else if (error->code == UbiquityErrorCode::fileExists) {
        // A taken name is not a failure yet: the queue is asked to try the next remote path, and
        // the record fails only when it cannot.
        if (!queue_.requeueWithNextRemotePath(id)) failUpload(id, iCloudUploadErrorMessage(*error));
    } else {
        failUpload(id, iCloudUploadErrorMessage(*error));
    }
}

void ICloudDriveUploadManager::pollStatus(const QUuid& id, int64_t total, const QString& destination,
                                          double startedAt) {
    // A deleted record ends its polling here, as no further poll is scheduled.
    if (!queue_.find(id)) return;
    UbiquityError readError;
    const std::optional<UbiquityItemStatus> status = services_.container->itemStatus(destination, &readError);
    if (!status) {
        if (services_.scheduler->monotonicSeconds() - startedAt > kStatusReadLimitSeconds) {
            failUpload(id, iCloudUploadErrorMessage(readError));
            return;
        }
    } else {
        if (status->uploadingError) {
            failUpload(id, iCloudUploadErrorMessage(*status->uploadingError));
            return;
        }
        // The container reports states, not bytes, so progress moves in fixed steps: 0.5 once
        // copied, 0.9 while uploading, 1 when uploaded.
        const double step = status->uploaded ? 1.0 : status->uploading ? 0.9 : 0.5;
        queue_.update(
            id,
            [step, total](UploadRecord& r) {
                // Progress never goes back: after 0.9, a read that gives 0.5 leaves 0.9. The bytes
                // are derived from it, so 2000 bytes at 0.5 show 1000 sent.
                r.progress = std::max(r.progress, step);
                r.totalBytes = std::max(r.totalBytes, total);
                r.bytesSent = int64_t(r.progress * double(r.totalBytes));
            },
            false);
        if (status->uploaded) {
            completeUpload(id, total);
            return;
        }
    }
    // startedAt is passed on unchanged, so the limit spans the whole series of polls. The handle
    // kept in polls_ replaces that of the poll now running; removing it is how the other methods
    // end the polling.
    auto task = std::make_shared<ScheduledTask>(services_.scheduler->schedule(
        this, kPollInterval,
        [this, id, total, destination, startedAt] { pollStatus(id, total, destination, startedAt); }));
    polls_.insert(id, task);
}

void ICloudDriveUploadManager::completeUpload(const QUuid& id, int64_t total) {
    polls_.remove(id);
    // The byte counts are made equal before the queue completes the record, so a finished upload
    // shows its full size as sent.
    if (UploadRecord* r = queue_.find(id)) {
        r->totalBytes = std::max(r->totalBytes, total);
        r->bytesSent = r->totalBytes;
    }
    queue_.completeUpload(id);
}

void ICloudDriveUploadManager::failUpload(const QUuid& id, const QString& message) {
    // Does nothing when the failure came before the first poll, as from startTransfer or a failed
    // copy.
    polls_.remove(id);
    queue_.failUpload(id, message);
}

// A copy already running on the pool is not stopped; handleCopyResult ignores its result once the
// record is no longer uploading.
void ICloudDriveUploadManager::failPendingUploads(const QString& message) {
    polls_.clear();
    queue_.failPendingUploads(message);
}

}  // namespace tolvek
