#include "uploads/DropboxUploadManager.h"

#include "platform/DefaultsStore.h"
#include "platform/NetworkPathMonitor.h"
#include "uploads/StagedFiles.h"
#include "uploads/UploadLog.h"
#include "uploads/UploadPaths.h"
#include "uploads/UploadPreparation.h"
#include "uploads/UploadQueueRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QThreadPool>

namespace tolvek {

namespace {

const QString kTag = QStringLiteral("DropboxUploadManager: ");

bool isFileConflict(const QString& kind) {
    return kind == QLatin1StringView("file") || kind == QLatin1StringView("folder");
}

// Keeps stored bytes that are not a history beside the defaults file, so a
// damaged history is not lost when the empty list is written over it.
void keepUnreadableHistory(const QString& defaultsFile, const QString& key, const QByteArray& bytes) {
    if (defaultsFile.isEmpty()) return;
    const QString folder = QFileInfo(defaultsFile).absolutePath();
    QString path = folder + u'/' + key + QStringLiteral(".unreadable");
    for (int n = 2; QFileInfo::exists(path); ++n) path = folder + u'/' + key + QStringLiteral(".unreadable.%1").arg(n);
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        uploadLog(kTag + QStringLiteral("Stored upload history could not be read; kept in ") + path);
    else
        uploadLog(kTag + QStringLiteral("Stored upload history could not be read nor kept: ") + file.errorString());
}

}  // namespace

std::optional<QString> finishErrorMessage(const TransferOutcome& outcome) {
    const QString& tag = outcome.finishTag;
    if (tag == QLatin1StringView("lookup_failed")) return QStringLiteral("Upload session expired, please retry");
    if (tag == QLatin1StringView("path")) {
        if (outcome.finishWriteTag == QLatin1StringView("conflict") && isFileConflict(outcome.conflictKind))
            return std::nullopt;
        return QStringLiteral("Invalid Dropbox destination path");
    }
    if (tag == QLatin1StringView("too_many_write_operations"))
        return QStringLiteral("Dropbox is temporarily busy, please try again");
    if (tag == QLatin1StringView("payload_too_large")) return QStringLiteral("Upload chunk too large");
    if (tag == QLatin1StringView("content_hash_mismatch")) return QStringLiteral("Upload data mismatch, please retry");
    return QStringLiteral("Upload failed");
}

DropboxUploadManager::DropboxUploadManager(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    isPathKnown_ = !services_.makeMonitor;
    scheduleStartup();
}

DropboxUploadManager::~DropboxUploadManager() {
    *alive_ = false;
    if (monitor_) monitor_->cancel();
}

QDateTime DropboxUploadManager::now() const { return services_.scheduler->wallClockNow(); }

void DropboxUploadManager::setLinked(bool linked) {
    if (linked == isLinked_) return;
    isLinked_ = linked;
    emit linkChanged();
    processQueue();
}

int DropboxUploadManager::pendingUploadCount() const {
    int n = 0;
    for (const auto& r : uploads_)
        if (r.state == UploadState::queued || r.state == UploadState::uploading) ++n;
    return n;
}

int DropboxUploadManager::retryableFailedCount() const {
    int n = 0;
    for (const auto& r : uploads_)
        if (r.state == UploadState::failed && QFileInfo::exists(r.localFilePath) && isValidRemotePath(r.remotePath))
            ++n;
    return n;
}

std::optional<double> DropboxUploadManager::estimatedTimeRemaining(const QDateTime& at) const {
    return tolvek::estimatedTimeRemaining(uploads_, at);
}

UploadRecord* DropboxUploadManager::find(const QUuid& id) {
    for (auto& r : uploads_)
        if (r.id == id) return &r;
    return nullptr;
}

bool DropboxUploadManager::hasPendingRetry(const QUuid& id) const {
    const auto it = retryTasks_.constFind(id);
    return it != retryTasks_.constEnd() && *it && (*it)->isPending();
}

// --- start-up -------------------------------------------------------------

void DropboxUploadManager::scheduleStartup() {
    startupTask_ =
        services_.scheduler->schedule(this, std::chrono::milliseconds(0), [this] { startNetworkMonitoring(); });

    // The stored bytes are read here, so the worker holds no reference to a
    // store that may go before it ends; the decoding runs off this thread.
    QPointer<DropboxUploadManager> self(this);
    const std::optional<QByteArray> stored =
        services_.defaults ? services_.defaults->dataValue(kStorageKey) : std::nullopt;
    const QString defaultsFile = services_.defaults ? services_.defaults->filePath() : QString();
    const QDateTime at = now();
    const QString staging = services_.stagingFolder;
    QThreadPool::globalInstance()->start([self, stored, defaultsFile, at, staging] {
        StartupUploads loaded = loadStartupUploads(stored, at);
        // Copies a killed run left behind (also half-staged ones) belong to
        // no record; files staged since this start are not touched.
        if (!staging.isEmpty()) sweepUnreferencedStagedFiles(staging, loaded.records, at);
        if (loaded.unreadable && stored) keepUnreadableHistory(defaultsFile, kStorageKey, *stored);
        for (const auto& r : loaded.dropped) {
            removeStagedFile(r.localFilePath, staging);
            if (r.thumbnailLocalPath) removeStagedFile(*r.thumbnailLocalPath, staging);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, loaded = std::move(loaded)] {
                if (self) self->applyStartupUploads(loaded.records, loaded.shouldPersist);
            },
            Qt::QueuedConnection);
    });
}

void DropboxUploadManager::applyStartupUploads(const QList<UploadRecord>& loaded, bool shouldPersist) {
    bool changed = false;
    if (auto merged = mergeStartupUploads(uploads_, loaded)) {
        uploads_ = std::move(*merged);
        changed = true;
    }
    if (shouldPersist || changed) {
        trimHistory();
        persistUploads();
    }
    loadedHistory_ = true;
    if (changed) emit uploadsChanged();
    emit historyLoaded();
    processQueue();
}

// --- hand-off -------------------------------------------------------------

void DropboxUploadManager::enqueueRecordingUpload(const QString& filePath, const QDateTime& recordedAt,
                                                  std::optional<double> duration, const QString& title,
                                                  const QString& basePath, bool enabled) {
    const QString fileName = QFileInfo(filePath).fileName();
    if (!enabled || !isLinked_) return;
    startPreparation(filePath, fileName, UploadMediaType::video, recordedAt, duration, title, basePath);
}

void DropboxUploadManager::enqueuePhotoUpload(const QString& filePath, const QString& fileName,
                                              const QDateTime& capturedAt, const QString& title,
                                              const QString& basePath, bool enabled) {
    if (!enabled || !isLinked_) return;
    startPreparation(filePath, fileName, UploadMediaType::photo, capturedAt, std::nullopt, title, basePath);
}

void DropboxUploadManager::startPreparation(const QString& filePath, const QString& fileName, UploadMediaType mediaType,
                                            const QDateTime& capturedAt, std::optional<double> duration,
                                            const QString& title, const QString& basePath) {
    PreparationInput input;
    input.stagingFolder = services_.stagingFolder;
    input.fileURL = filePath;
    input.fileName = fileName;
    input.mediaType = mediaType;
    input.basePath = normalizedRemotePath(basePath);
    if (input.basePath.isEmpty()) input.basePath = QStringLiteral("/");
    input.title = title;
    input.capturedAt = capturedAt;
    input.id = QUuid::createUuid();
    input.duration = duration;
    input.now = now();
    ++preparations_;
    QPointer<DropboxUploadManager> self(this);
    QThreadPool::globalInstance()->start([self, input] {
        UploadRecord record = prepareUpload(input);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, record] {
                if (!self) return;
                --self->preparations_;
                self->insertPreparedRecord(record);
            },
            Qt::QueuedConnection);
    });
}

// --- network --------------------------------------------------------------

void DropboxUploadManager::startNetworkMonitoring() {
    if (monitor_ || !services_.makeMonitor) return;
    monitor_ = services_.makeMonitor();
    if (!monitor_) {
        isPathKnown_ = true;
        processQueue();
        return;
    }
    QPointer<DropboxUploadManager> self(this);
    monitor_->start([self](const NetworkPath& path) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, path] {
                if (self) self->handleNetworkPathUpdate(path);
            },
            Qt::QueuedConnection);
    });
}

void DropboxUploadManager::handleNetworkPathUpdate(const NetworkPath& path) {
    const bool reachable = path.isSatisfied();
    const bool first = !isPathKnown_;
    isPathKnown_ = true;
    if (reachable == isNetworkReachable_) {
        if (first) processQueue();
        return;
    }
    isNetworkReachable_ = reachable;
    if (reachable) {
        uploadLog(kTag + QStringLiteral("Network available, retrying failed uploads"));
        retryNetworkFailedUploads();
        processQueue();
    } else {
        uploadLog(kTag + QStringLiteral("Network unavailable"));
    }
}

// --- the list -------------------------------------------------------------

void DropboxUploadManager::insertPreparedRecord(const UploadRecord& record) {
    uploads_.prepend(record);
    pruneExpiredUploads();
    trimHistory();
    persistUploads();
    emit uploadsChanged();
    if (record.state == UploadState::queued) processQueue();
}

void DropboxUploadManager::processQueue() {
    if (activeUploadID_ || !isLinked_ || !isNetworkReachable_ || !isPathKnown_) return;
    UploadRecord* next = nullptr;
    for (auto& r : uploads_) {
        if (r.state == UploadState::queued) {
            next = &r;
            break;
        }
    }
    if (!next) return;
    const UploadRecord taken = *next;
    setActiveUpload(taken.id);
    next->state = UploadState::uploading;
    next->startedAt = now();
    next->errorMessage.reset();
    persistUploads();
    emit uploadsChanged();
    startUpload(taken);
}

void DropboxUploadManager::retryUpload(const QUuid& id) {
    UploadRecord* r = find(id);
    if (!r || r->state != UploadState::failed) return;
    if (!isValidRemotePath(r->remotePath)) {
        r->errorMessage = QStringLiteral("Cannot retry: upload destination path is invalid");
    } else if (!QFileInfo::exists(r->localFilePath)) {
        r->errorMessage = QStringLiteral("Local file is no longer available");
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

void DropboxUploadManager::retryFailedUploads() {
    QList<QUuid> ids;
    for (const auto& r : uploads_)
        if (r.state == UploadState::failed && QFileInfo::exists(r.localFilePath) && isValidRemotePath(r.remotePath))
            ids.append(r.id);
    for (const auto& id : ids) retryUpload(id);
}

void DropboxUploadManager::retryNetworkFailedUploads() {
    QList<QUuid> ids;
    for (const auto& r : uploads_)
        if (r.state == UploadState::failed && r.errorMessage == kConnectionFailedText &&
            QFileInfo::exists(r.localFilePath) && isValidRemotePath(r.remotePath))
            ids.append(r.id);
    for (const auto& id : ids) retryUpload(id);
}

void DropboxUploadManager::deleteUpload(const QUuid& id) {
    for (qsizetype i = 0; i < uploads_.size(); ++i) {
        if (uploads_[i].id != id) continue;
        if (uploads_[i].state == UploadState::queued || uploads_[i].state == UploadState::uploading) return;
        cancelRetry(id);
        const UploadRecord removed = uploads_.takeAt(i);
        removeLocalFiles(removed);
        persistUploads();
        emit uploadsChanged();
        return;
    }
}

void DropboxUploadManager::cancelRetry(const QUuid& id) {
    if (auto task = retryTasks_.take(id)) task->cancel();
    retryAttemptCounts_.remove(id);
}

void DropboxUploadManager::removeLocalFiles(const UploadRecord& record) {
    cancelRetry(record.id);
    removeStagedFile(record.localFilePath, services_.stagingFolder);
    if (record.thumbnailLocalPath) removeStagedFile(*record.thumbnailLocalPath, services_.stagingFolder);
}

void DropboxUploadManager::pruneExpiredUploads() {
    RecordSplit split = pruneRecords(uploads_, now());
    if (split.dropped.isEmpty()) return;
    for (const auto& r : split.dropped) removeLocalFiles(r);
    uploads_ = std::move(split.kept);
    persistUploads();
    emit uploadsChanged();
}

void DropboxUploadManager::trimHistory() {
    RecordSplit split = trimRecords(uploads_);
    if (split.dropped.isEmpty()) return;
    for (const auto& r : split.dropped) removeLocalFiles(r);
    uploads_ = std::move(split.kept);
}

void DropboxUploadManager::persistUploads() {
    if (!services_.defaults) return;
    if (!services_.defaults->setValue(kStorageKey, encodeUploadHistory(uploads_)))
        uploadLog(kTag + QStringLiteral("Failed to persist upload records: the defaults file could not be written"));
}

// --- transfer -------------------------------------------------------------

void DropboxUploadManager::startUpload(const UploadRecord& taken) {
    if (!services_.transfer || !services_.transfer->isAuthorized()) {
        failUpload(taken.id, QStringLiteral("Dropbox is not connected"));
        return;
    }
    UploadRecord* stored = find(taken.id);
    if (!stored) {
        finishActiveUpload(taken.id);
        return;
    }
    if (!isValidRemotePath(stored->remotePath)) {
        failUpload(taken.id, QStringLiteral("Invalid Dropbox upload destination path"));
        return;
    }
    const std::optional<int64_t> size = fileSize(stored->localFilePath);
    if (size && *size >= 1) {
        stored->totalBytes = *size;
        stored->bytesSent = 0;
        stored->progress = 0;
    }
    const QUuid id = taken.id;
    QPointer<DropboxUploadManager> self(this);
    services_.transfer->start(
        *stored, size,
        [self, id](int64_t sent, int64_t total) {
            if (self) self->handleProgress(id, sent, total);
        },
        [self, id](const TransferOutcome& outcome) {
            if (self) self->handleOutcome(id, outcome);
        });
}

void DropboxUploadManager::handleProgress(const QUuid& id, int64_t sent, int64_t total) {
    UploadRecord* r = find(id);
    if (!r || r->state != UploadState::uploading) return;
    total = std::max<int64_t>(total, 0);
    r->totalBytes = total;
    r->bytesSent = std::clamp<int64_t>(sent, 0, total);
    r->progress = total >= 1 ? static_cast<double>(r->bytesSent) / static_cast<double>(total) : 0.0;
    emit uploadsChanged();
}

void DropboxUploadManager::handleOutcome(const QUuid& id, const TransferOutcome& outcome) {
    if (activeUploadID_ != id) return;  // a late answer of a transfer already ended
    switch (outcome.kind) {
        case TransferOutcome::Kind::completed:
            completeUpload(id);
            return;
        case TransferOutcome::Kind::conflict:
            // Only a taken name is cured by another name; a conflict with a parent
            // that is a file (or one the service does not name) would be renamed
            // and re-sent for ever.
            if (isFileConflict(outcome.conflictKind)) {
                if (!requeueWithNextRemotePath(id)) handleUploadFailure(id, outcome.error);
            } else {
                failUpload(id, QStringLiteral("Invalid Dropbox destination path"));
            }
            return;
        case TransferOutcome::Kind::finishFailed:
            if (const auto text = finishErrorMessage(outcome)) {
                failUpload(id, *text);
            } else if (!requeueWithNextRemotePath(id)) {
                failUpload(id, QStringLiteral("Invalid Dropbox destination path"));
            }
            return;
        case TransferOutcome::Kind::failed:
            handleUploadFailure(id, outcome.error);
            return;
    }
}

void DropboxUploadManager::handleUploadFailure(const QUuid& id, const UploadError& error) {
    failUpload(id, uploadErrorMessage(error));
    if (isNetworkError(error))
        scheduleNetworkRetry(id);
    else
        cancelRetry(id);
}

void DropboxUploadManager::failUpload(const QUuid& id, const QString& message) {
    if (UploadRecord* r = find(id)) markUploadFailed(*r, now(), message);
    if (message != kConnectionFailedText) cancelRetry(id);
    persistUploads();
    emit uploadsChanged();
    finishActiveUpload(id);
}

void DropboxUploadManager::completeUpload(const QUuid& id) {
    UploadRecord* r = find(id);
    if (r) markUploadCompleted(*r, now());
    cancelRetry(id);
    if (r) removeStagedFile(r->localFilePath, services_.stagingFolder);
    persistUploads();
    emit uploadsChanged();
    requestSharingURL(id);
    finishActiveUpload(id);
}

void DropboxUploadManager::fetchSharingURL(const QUuid& id) {
    const UploadRecord* r = find(id);
    if (!r || r->state != UploadState::completed || r->sharingURL) return;
    requestSharingURL(id);
}

void DropboxUploadManager::requestSharingURL(const QUuid& id) {
    const UploadRecord* r = find(id);
    if (!r || !services_.transfer || !services_.transfer->isAuthorized()) return;
    uploadLog(kTag + QStringLiteral("Fetching sharing URL for ") + r->remotePath);
    QPointer<DropboxUploadManager> self(this);
    services_.transfer->requestSharingLink(r->remotePath, [self, id](std::optional<QString> url) {
        if (!self || !url) return;
        if (UploadRecord* record = self->find(id)) {
            record->sharingURL = *url;
            self->persistUploads();
            emit self->uploadsChanged();
        }
    });
}

bool DropboxUploadManager::requeueWithNextRemotePath(const QUuid& id) {
    UploadRecord* r = find(id);
    if (!r || !requeueUnderNextRemotePath(*r, isValidRemotePath)) return false;
    persistUploads();
    emit uploadsChanged();
    finishActiveUpload(id);
    return true;
}

void DropboxUploadManager::finishActiveUpload(const QUuid& id) {
    if (activeUploadID_ != id) return;
    setActiveUpload(std::nullopt);
    processQueue();
}

void DropboxUploadManager::scheduleNetworkRetry(const QUuid& id) {
    if (!isLinked_) return;
    const int attempt = retryAttemptCounts_.value(id, 0) + 1;
    retryAttemptCounts_.insert(id, attempt);
    if (auto old = retryTasks_.take(id)) old->cancel();
    auto task =
        std::make_shared<ScheduledTask>(services_.scheduler->schedule(this, networkRetryDelay(attempt), [this, id] {
            if (!isLinked_ || !isNetworkReachable_) return;
            UploadRecord* r = find(id);
            if (r && r->state == UploadState::failed && r->errorMessage == kConnectionFailedText) {
                uploadLog(kTag + QStringLiteral("Retrying upload ") + r->fileName +
                          QStringLiteral(" after network failure"));
                retryTasks_.remove(id);
                retryUpload(id);
            } else {
                cancelRetry(id);
            }
        }));
    retryTasks_.insert(id, std::move(task));
}

void DropboxUploadManager::setActiveUpload(std::optional<QUuid> id) {
    const bool was = activeUploadID_.has_value();
    activeUploadID_ = std::move(id);
    if (was != activeUploadID_.has_value()) emit transferringChanged(activeUploadID_.has_value());
}

}  // namespace tolvek
