#include "uploads/ICloudDriveUploadManager.h"

#include "platform/DefaultsStore.h"
#include "platform/Scheduler.h"
#include "uploads/StagedFiles.h"
#include "uploads/UploadPaths.h"
#include "uploads/UploadPreparation.h"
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

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tolvek {
namespace {

constexpr double kStatusReadLimitSeconds = 300.0;
constexpr auto kPollInterval = std::chrono::milliseconds(1000);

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
    explicit RootLock(const QString& root) {
        fd_ = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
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

std::optional<UbiquityError> makeFolders(const QString& root) {
    for (const QString& folder : {root, root + QStringLiteral("/Videos"), root + QStringLiteral("/CueSnaps")})
        if (!QDir().mkpath(folder))
            return UbiquityError{UbiquityErrorCode::fileWriteUnknown, QStringLiteral("Cannot create a folder")};
    return std::nullopt;
}

}  // namespace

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

bool isValidICloudRemotePath(const QString& path) {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'/') || trimmed.endsWith(u'/')) return false;
    return !trimmed.section(u'/', -1).isEmpty();
}

QString joinedRelativePath(const QString& first, const QString& second) {
    const QString a = trimmedSlashes(first);
    const QString b = trimmedSlashes(second);
    if (b.isEmpty()) return a;
    if (a.isEmpty()) return b;
    return a + u'/' + b;
}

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
    if (!target.startsWith(QDir::cleanPath(root) + u'/'))
        return UbiquityError{UbiquityErrorCode::other, QStringLiteral("Invalid iCloud Drive destination")};
    if (std::optional<UbiquityError> error = ensureContainerFolders(root)) return error;
    {
        RootLock lock(root);
        if (!lock.held()) return errnoError(UbiquityErrorCode::other, QStringLiteral("Cannot lock the container"));
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            return UbiquityError{UbiquityErrorCode::fileWriteUnknown, QStringLiteral("Cannot create the folder")};
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            return UbiquityError{UbiquityErrorCode::fileExists, QStringLiteral("The file exists")};
        if (!QFile::copy(source, target))
            return UbiquityError{UbiquityErrorCode::other, QStringLiteral("The copy failed")};
    }
    if (!QFileInfo::exists(target))
        return UbiquityError{UbiquityErrorCode::other, QStringLiteral("iCloud Drive copy did not complete")};
    return std::nullopt;
}

ICloudDriveUploadManager::ICloudDriveUploadManager(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    bootstrapContainer();
    loadUploads();
    QPointer<ICloudDriveUploadManager> self(this);
    services_.container->setIdentityChangedHandler([self] {
        if (self) self->handleIdentityChange();
    });
    processQueue();
}

ICloudDriveUploadManager::~ICloudDriveUploadManager() {
    *alive_ = false;
    services_.container->setIdentityChangedHandler({});
}

QDateTime ICloudDriveUploadManager::now() const { return services_.scheduler->wallClockNow(); }

UploadRecord* ICloudDriveUploadManager::find(const QUuid& id) {
    for (UploadRecord& r : uploads_)
        if (r.id == id) return &r;
    return nullptr;
}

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
    emit uploadsChanged();
}

void ICloudDriveUploadManager::handleIdentityChange() {
    bootstrapContainer();
    if (isAvailable_)
        processQueue();
    else
        failPendingUploads(kUnavailableText);
}

void ICloudDriveUploadManager::loadUploads() {
    const std::optional<QByteArray> stored =
        services_.defaults ? services_.defaults->dataValue(kStorageKey) : std::nullopt;
    if (!stored) return;
    // Records a previous run left uploading can never be taken again: they
    // become failed "Upload interrupted" and are stored so.
    StartupUploads loaded = loadStartupUploads(stored, now());
    if (loaded.unreadable) return;  // the stored bytes stay as they are
    uploads_ = loaded.records;
    for (const UploadRecord& r : loaded.dropped) removeLocalFiles(r);
    if (loaded.shouldPersist) persistUploads();
    emit uploadsChanged();
}

int ICloudDriveUploadManager::pendingUploadCount() const {
    int n = 0;
    for (const UploadRecord& r : uploads_)
        if (r.state == UploadState::queued || r.state == UploadState::uploading) ++n;
    return n;
}

int ICloudDriveUploadManager::retryableFailedCount() const {
    int n = 0;
    for (const UploadRecord& r : uploads_)
        if (r.state == UploadState::failed && QFileInfo::exists(r.localFilePath) &&
            isValidICloudRemotePath(r.remotePath))
            ++n;
    return n;
}

std::optional<double> ICloudDriveUploadManager::estimatedTimeRemaining(const QDateTime& at) const {
    int pending = 0;
    const UploadRecord* uploading = nullptr;
    for (const UploadRecord& r : uploads_) {
        if (r.state != UploadState::queued && r.state != UploadState::uploading) continue;
        ++pending;
        if (r.state == UploadState::uploading && !uploading) uploading = &r;
    }
    if (pending == 0) return std::nullopt;
    if (!uploading) return double(pending);
    const double elapsed = uploading->startedAt ? uploading->startedAt->msecsTo(at) / 1000.0 : 0.0;
    return std::max(elapsed, 0.25) * std::max(pending, 1);
}

void ICloudDriveUploadManager::enqueueRecordingUpload(const QString& fileURL, const QDateTime& recordedAt,
                                                      std::optional<double> duration, const QString& title,
                                                      const QString& basePath, bool enabled) {
    if (!enabled) return;
    enqueue(fileURL, QFileInfo(fileURL).fileName(), UploadMediaType::video, recordedAt, duration, title, basePath);
}

void ICloudDriveUploadManager::enqueuePhotoUpload(const QString& fileURL, const QString& fileName,
                                                  const QDateTime& capturedAt, const QString& title,
                                                  const QString& basePath, bool enabled) {
    if (!enabled) return;
    enqueue(fileURL, fileName, UploadMediaType::photo, capturedAt, std::nullopt, title, basePath);
}

void ICloudDriveUploadManager::enqueue(const QString& fileURL, const QString& fileName, UploadMediaType type,
                                       const QDateTime& capturedAt, std::optional<double> duration,
                                       const QString& title, const QString& basePath) {
    if (!isAvailable_) {
        UploadRecord r;
        r.id = QUuid::createUuid();
        r.fileName = fileName;
        r.localFilePath = fileURL;
        r.createdAt = now();
        r.mediaType = type;
        r.capturedAt = capturedAt;
        if (type == UploadMediaType::video) r.duration = duration;
        r.completedAt = now();
        r.state = UploadState::failed;
        r.errorMessage = availabilityMessage_;
        insertRecord(r, false);
        return;
    }
    PreparationInput input;
    input.stagingFolder = services_.stagingFolder;
    input.fileURL = fileURL;
    input.fileName = fileName;
    input.mediaType = type;
    const QString normalized = normalizedRemotePath(basePath);
    input.basePath = normalized.isEmpty() ? QStringLiteral("/") : normalized;
    input.title = title;
    input.capturedAt = capturedAt;
    input.id = QUuid::createUuid();
    input.duration = type == UploadMediaType::video ? duration : std::nullopt;
    input.now = now();
    QPointer<ICloudDriveUploadManager> self(this);
    QThreadPool::globalInstance()->start(
        [self, input] {
            UploadRecord record = prepareUpload(input);
            // Here the destination is relative to the container root.
            record.remotePath = record.state == UploadState::failed ? QString() : trimmedSlashes(record.remotePath);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, record] {
                    if (self) self->insertRecord(record, record.state == UploadState::queued);
                },
                Qt::QueuedConnection);
        },
        QThread::LowPriority);
}

void ICloudDriveUploadManager::insertRecord(const UploadRecord& record, bool process) {
    uploads_.prepend(record);
    pruneAndTrim();
    persistUploads();
    emit uploadsChanged();
    if (process) processQueue();
}

void ICloudDriveUploadManager::processQueue() {
    if (activeUploadID_ || !isAvailable_) return;
    UploadRecord* next = nullptr;
    for (UploadRecord& r : uploads_)
        if (r.state == UploadState::queued) {
            next = &r;
            break;
        }
    if (!next) return;
    setActiveUpload(next->id);
    next->state = UploadState::uploading;
    next->startedAt = now();
    next->errorMessage.reset();
    persistUploads();
    emit uploadsChanged();
    startUpload(next->id);
}

void ICloudDriveUploadManager::startUpload(const QUuid& id) {
    UploadRecord* r = find(id);
    if (!r) {
        finishActiveUpload(id);
        return;
    }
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
    const QString source = r->localFilePath;
    const QString remote = r->remotePath;
    const QString destination = *root + u'/' + trimmed;
    QPointer<ICloudDriveUploadManager> self(this);
    QThreadPool::globalInstance()->start(
        [self, source, remote, root = *root, destination, total, id] {
            const std::optional<UbiquityError> error = coordinatedCopy(source, remote, root);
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
    const UploadRecord* r = find(id);
    if (!r || r->state != UploadState::uploading || activeUploadID_ != id) return;
    if (!error) {
        startStatusPolling(id, total, destination);
    } else if (error->code == UbiquityErrorCode::fileExists) {
        if (!requeueWithNextRemotePath(id)) failUpload(id, iCloudUploadErrorMessage(*error));
    } else {
        failUpload(id, iCloudUploadErrorMessage(*error));
    }
}

void ICloudDriveUploadManager::startStatusPolling(const QUuid& id, int64_t total, const QString& destination) {
    polls_.remove(id);
    pollStatus(id, total, destination, services_.scheduler->monotonicSeconds());
}

void ICloudDriveUploadManager::pollStatus(const QUuid& id, int64_t total, const QString& destination,
                                          double startedAt) {
    UploadRecord* r = find(id);
    if (!r) return;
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
        const double step = status->uploaded ? 1.0 : status->uploading ? 0.9 : 0.5;
        r->progress = std::max(r->progress, step);
        r->totalBytes = std::max(r->totalBytes, total);
        r->bytesSent = int64_t(r->progress * double(r->totalBytes));
        emit uploadsChanged();
        if (status->uploaded) {
            completeUpload(id, total);
            return;
        }
    }
    auto task = std::make_shared<ScheduledTask>(services_.scheduler->schedule(
        this, kPollInterval,
        [this, id, total, destination, startedAt] { pollStatus(id, total, destination, startedAt); }));
    polls_.insert(id, task);
}

void ICloudDriveUploadManager::completeUpload(const QUuid& id, int64_t total) {
    polls_.remove(id);
    UploadRecord* r = find(id);
    if (!r) return;
    markUploadCompleted(*r, now());
    r->totalBytes = std::max(r->totalBytes, total);
    r->bytesSent = r->totalBytes;
    removeStagedFile(r->localFilePath, services_.stagingFolder);  // the thumbnail stays
    persistUploads();
    emit uploadsChanged();
    finishActiveUpload(id);
}

void ICloudDriveUploadManager::failUpload(const QUuid& id, const QString& message) {
    polls_.remove(id);
    UploadRecord* r = find(id);
    if (r) {
        markUploadFailed(*r, now(), message);
        persistUploads();
        emit uploadsChanged();
    }
    finishActiveUpload(id);
}

void ICloudDriveUploadManager::finishActiveUpload(const QUuid& id) {
    if (activeUploadID_ != id) return;
    setActiveUpload(std::nullopt);
    processQueue();
}

bool ICloudDriveUploadManager::requeueWithNextRemotePath(const QUuid& id) {
    UploadRecord* r = find(id);
    if (!r || !requeueUnderNextRemotePath(*r, isValidICloudRemotePath)) return false;
    persistUploads();
    emit uploadsChanged();
    finishActiveUpload(id);
    return true;
}

void ICloudDriveUploadManager::failPendingUploads(const QString& message) {
    // The polls end too, so no two transfers of a record overlap.
    polls_.clear();
    for (UploadRecord& r : uploads_) {
        if (r.state == UploadState::queued || r.state == UploadState::uploading) markUploadFailed(r, now(), message);
    }
    setActiveUpload(std::nullopt);
    persistUploads();
    emit uploadsChanged();
}

void ICloudDriveUploadManager::retryUpload(const QUuid& id) {
    UploadRecord* r = find(id);
    if (!r || r->state != UploadState::failed) return;
    if (!QFileInfo::exists(r->localFilePath)) {
        r->errorMessage = QStringLiteral("Local file is no longer available");
    } else if (!isValidICloudRemotePath(r->remotePath)) {
        r->errorMessage = QStringLiteral("Cannot retry: upload destination path is invalid");
    } else {
        markUploadQueued(*r);
        persistUploads();
        emit uploadsChanged();
        processQueue();
        return;
    }
    persistUploads();
    emit uploadsChanged();
}

void ICloudDriveUploadManager::retryFailedUploads() {
    QList<QUuid> ids;
    for (const UploadRecord& r : uploads_)
        if (r.state == UploadState::failed && QFileInfo::exists(r.localFilePath) &&
            isValidICloudRemotePath(r.remotePath))
            ids.append(r.id);
    for (const QUuid& id : ids) retryUpload(id);
}

void ICloudDriveUploadManager::deleteUpload(const QUuid& id) {
    for (int i = 0; i < uploads_.size(); ++i) {
        const UploadRecord r = uploads_[i];
        if (r.id != id) continue;
        if (r.state != UploadState::completed && r.state != UploadState::failed) return;
        uploads_.removeAt(i);
        removeLocalFiles(r);
        persistUploads();
        emit uploadsChanged();
        return;
    }
}

void ICloudDriveUploadManager::pruneAndTrim() {
    const RecordSplit pruned = pruneRecords(uploads_, now());
    const RecordSplit trimmed = trimRecords(pruned.kept);
    uploads_ = trimmed.kept;
    for (const UploadRecord& r : pruned.dropped + trimmed.dropped) removeLocalFiles(r);
}

void ICloudDriveUploadManager::removeLocalFiles(const UploadRecord& record) {
    polls_.remove(record.id);
    removeStagedFile(record.localFilePath, services_.stagingFolder);
    if (record.thumbnailLocalPath) removeStagedFile(*record.thumbnailLocalPath, services_.stagingFolder);
}

void ICloudDriveUploadManager::persistUploads() {
    if (!services_.defaults) return;
    if (!services_.defaults->setValue(kStorageKey, encodeUploadHistory(uploads_))) {
        std::printf(
            "ICloudDriveUploadManager: Failed to persist upload records: the defaults file cannot be written\n");
        std::fflush(stdout);
    }
}

void ICloudDriveUploadManager::setActiveUpload(std::optional<QUuid> id) {
    const bool was = activeUploadID_.has_value();
    activeUploadID_ = std::move(id);
    if (was != activeUploadID_.has_value()) emit transferringChanged(activeUploadID_.has_value());
}

}  // namespace tolvek
