/*
 * Runs an upload queue against a transfer service and decides what each result means for the
 * queued record. The queue is given this object at construction; canStartTransfer() gates it, and
 * startTransfer() hands a record to the service, whose answers come back through handleProgress()
 * and handleOutcome(). An outcome ends in completion, a requeue under another remote path, or a
 * failure, and connection failures also get a delayed retry. Stored history is decoded on a pool
 * thread and merged on the application's thread, so new uploads may enter the queue before the old
 * ones arrive. Callbacks from the pool, the monitor and the service hold a QPointer and do nothing
 * once the manager is gone.
 */
#include "uploads/DropboxUploadManager.h"

#include "platform/DefaultsStore.h"
#include "platform/NetworkPathMonitor.h"
#include "uploads/StagedFiles.h"
#include "uploads/UploadLog.h"
#include "uploads/UploadPaths.h"
#include "uploads/UploadPreparation.h"
#include "uploads/UploadQueueRules.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QThreadPool>

#include <algorithm>

namespace tolvek {

namespace {

const QString kName = QStringLiteral("DropboxUploadManager");
// Built from kName during static initialisation, so it has to stay below kName in this file.
const QString kTag = kName + QStringLiteral(": ");

// Exact match on the two kinds that mean the name itself is taken. An empty or other kind gives
// false, which leads callers to fail the upload instead of renaming it.
bool isFileConflict(const QString& kind) {
    return kind == QLatin1StringView("file") || kind == QLatin1StringView("folder");
}

// Keeps stored bytes that are not a history beside the defaults file, so a
// damaged history is not lost when the empty list is written over it.
void keepUnreadableHistory(const QString& defaultsFile, const QString& key, const QByteArray& bytes) {
    if (defaultsFile.isEmpty()) return;
    const QString folder = QFileInfo(defaultsFile).absolutePath();
    QString path = folder + u'/' + key + QStringLiteral(".unreadable");
    // Never overwrites a copy kept earlier: with ".unreadable" and ".unreadable.2" present, the
    // loop stops at ".unreadable.3".
    for (int n = 2; QFileInfo::exists(path); ++n) path = folder + u'/' + key + QStringLiteral(".unreadable.%1").arg(n);
    QSaveFile file(path);
    // QSaveFile puts the file in place only on commit(), so a failed or short write leaves no
    // partial copy under the final name.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        uploadLog(kTag + QStringLiteral("Stored upload history could not be read; kept in ") + path);
    else
        uploadLog(kTag + QStringLiteral("Stored upload history could not be read nor kept: ") + file.errorString());
}

UploadQueue::Services queueServices(const DropboxUploadManager::Services& services) {
    UploadQueue::Services s;
    s.defaults = services.defaults;
    s.scheduler = services.scheduler;
    // scheduleStartup() reads the history under this same key, so the two must change together.
    s.storageKey = DropboxUploadManager::kStorageKey;
    s.stagingFolder = services.stagingFolder;
    s.logName = kName;
    s.retryCheckOrder = UploadQueue::RetryCheckOrder::remotePathFirst;
    return s;
}

}  // namespace

// Turns a failed finish into the text shown on the record. An empty result is not success: it
// means the name is taken and the caller should try another path. For example, tag "path" with
// write tag "conflict" and kind "folder" gives nullopt, while the same tags with an empty kind
// give the invalid destination text. Tags not listed here fall through to the general message.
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

// Members are initialised in declaration order, and queueServices() reads services_, so services_
// must be declared before queue_.
DropboxUploadManager::DropboxUploadManager(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), queue_(queueServices(services_), *this) {
    // With no monitor factory no path report will ever come, so the path counts as known at once.
    // Otherwise transfers wait for the first report, or for the factory to return null.
    isPathKnown_ = !services_.makeMonitor;
    scheduleStartup();
}

DropboxUploadManager::~DropboxUploadManager() {
    // A report already posted to the application object can still run after this; it finds its
    // QPointer null and is dropped.
    if (monitor_) monitor_->cancel();
}

void DropboxUploadManager::setLinked(bool linked) {
    if (linked == isLinked_) return;
    // Set before the signal and the queue run, so both see the new value through
    // canStartTransfer().
    isLinked_ = linked;
    emit linkChanged();
    queue_.processQueue();
}

// All three must hold. Code that may turn this from false to true has to call processQueue()
// afterwards, as setLinked() and handleNetworkPathUpdate() do, or waiting uploads are not looked
// at.
bool DropboxUploadManager::canStartTransfer() const { return isLinked_ && isNetworkReachable_ && isPathKnown_; }

bool DropboxUploadManager::isValidRemotePath(const QString& path) const { return tolvek::isValidRemotePath(path); }

std::optional<double> DropboxUploadManager::estimatedTimeRemaining(const QDateTime& at) const {
    return tolvek::estimatedTimeRemaining(queue_.uploads(), at);
}

bool DropboxUploadManager::hasPendingRetry(const QUuid& id) const {
    const auto it = retryTasks_.constFind(id);
    // Being in the map is not enough: a task that fired while unlinked or offline leaves its entry
    // behind.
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
    // Taken before the worker starts, because uploads can be handed over while it runs. It is the
    // cutoff that keeps their fresh staged copies out of the sweep, and it spares the worker from
    // touching queue_.
    const QDateTime at = queue_.now();
    const QString staging = services_.stagingFolder;
    QThreadPool::globalInstance()->start([self, stored, defaultsFile, at, staging] {
        StartupUploads loaded = loadStartupUploads(stored, at);
        // Copies a killed run left behind (also half-staged ones) belong to
        // no record; files staged since this start are not touched.
        if (!staging.isEmpty()) sweepUnreferencedStagedFiles(staging, loaded.records, at);
        // Must happen before the result is posted, since applyStartupUploads() may write a new
        // list over these bytes.
        if (loaded.unreadable && stored) keepUnreadableHistory(defaultsFile, kStorageKey, *stored);
        // Dropped records are not passed on to applyStartupUploads(), so their files are removed
        // here while the paths are still known.
        for (const auto& r : loaded.dropped) {
            removeStagedFile(r.localFilePath, staging);
            if (r.thumbnailLocalPath) removeStagedFile(*r.thumbnailLocalPath, staging);
        }
        // Posted to the application object rather than to the manager, which may be destroyed
        // meanwhile; the QPointer is tested only when the call runs on the application's thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, loaded = std::move(loaded)] {
                if (self) self->applyStartupUploads(loaded.records, loaded.shouldPersist);
            },
            Qt::QueuedConnection);
    });
}

void DropboxUploadManager::applyStartupUploads(const QList<UploadRecord>& loaded, bool shouldPersist) {
    const bool changed = queue_.mergeRestored(loaded);
    // Either reason alone calls for a write. Trimming comes first so that the stored list is the
    // trimmed one.
    if (shouldPersist || changed) {
        queue_.trimHistory();
        queue_.persistUploads();
    }
    // Set ahead of the signals, so a slot they run already finds the history marked as loaded.
    loadedHistory_ = true;
    if (changed) emit queue_.uploadsChanged();
    emit historyLoaded();
    queue_.processQueue();
}

// --- hand-off -------------------------------------------------------------

void DropboxUploadManager::enqueueRecordingUpload(const QString& filePath, const QDateTime& recordedAt,
                                                  std::optional<double> duration, const QString& title,
                                                  const QString& basePath, bool enabled) {
    // Without a link the recording is refused and no record is made. Being offline does not refuse
    // it: the network is only checked in canStartTransfer(), so the upload waits in the queue.
    if (!enabled || !isLinked_) return;
    queue_.prepare(UploadHandOff::recording(filePath, recordedAt, duration, title, basePath));
}

void DropboxUploadManager::enqueuePhotoUpload(const QString& filePath, const QString& fileName,
                                              const QDateTime& capturedAt, const QString& title,
                                              const QString& basePath, bool enabled) {
    if (!enabled || !isLinked_) return;
    queue_.prepare(UploadHandOff::photo(filePath, fileName, capturedAt, title, basePath));
}

// --- network --------------------------------------------------------------

void DropboxUploadManager::startNetworkMonitoring() {
    if (monitor_ || !services_.makeMonitor) return;
    monitor_ = services_.makeMonitor();
    // The factory may return null. No report will follow then, so the gate is opened here and the
    // queue run by hand.
    if (!monitor_) {
        isPathKnown_ = true;
        queue_.processQueue();
        return;
    }
    QPointer<DropboxUploadManager> self(this);
    monitor_->start([self](const NetworkPath& path) {
        // Posting moves the report to the application's thread, whichever thread the monitor calls
        // from.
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
    // A first report that matches the current flag changes nothing about reachability, yet it
    // opens the isPathKnown_ gate, so the queue still needs a run.
    if (reachable == isNetworkReachable_) {
        if (first) queue_.processQueue();
        return;
    }
    isNetworkReachable_ = reachable;
    if (reachable) {
        uploadLog(kTag + QStringLiteral("Network available, retrying failed uploads"));
        retryNetworkFailedUploads();
        queue_.processQueue();
    } else {
        uploadLog(kTag + QStringLiteral("Network unavailable"));
    }
}

// Connection failures are recognised by their message text alone, here as in failUpload() and the
// retry timer. Any code that records such a failure must use kConnectionFailedText exactly.
void DropboxUploadManager::retryNetworkFailedUploads() {
    queue_.retryFailedUploads([](const UploadRecord& r) { return r.errorMessage == kConnectionFailedText; });
}

// Does nothing harmful for an id without a retry. Clearing the count makes the next connection
// failure start again at attempt 1.
void DropboxUploadManager::cancelRetry(const QUuid& id) {
    if (auto task = retryTasks_.take(id)) task->cancel();
    retryAttemptCounts_.remove(id);
}

// --- transfer -------------------------------------------------------------

void DropboxUploadManager::startTransfer(const QUuid& id) {
    if (!services_.transfer || !services_.transfer->isAuthorized()) {
        failUpload(id, QStringLiteral("Dropbox is not connected"));
        return;
    }
    UploadRecord* stored = queue_.find(id);
    // With the record gone there is nothing to mark as failed, so only the active slot is
    // released.
    if (!stored) {
        queue_.finishActiveUpload(id);
        return;
    }
    if (!tolvek::isValidRemotePath(stored->remotePath)) {
        failUpload(id, QStringLiteral("Invalid Dropbox upload destination path"));
        return;
    }
    const std::optional<int64_t> size = fileSize(stored->localFilePath);
    // A missing or empty file leaves the counters as they were, and the transfer is still started
    // with that size, leaving the result to the service's outcome.
    if (size && *size >= 1) {
        stored->totalBytes = *size;
        stored->bytesSent = 0;
        stored->progress = 0;
    }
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
    const UploadRecord* r = queue_.find(id);
    if (!r || r->state != UploadState::uploading) return;
    // std::clamp needs its lower bound not above its upper one, so a negative total becomes 0
    // first. Sent 150 of 100 is stored as 100 with progress 1.0; a total of -1 gives 0 bytes and
    // progress 0.0.
    total = std::max<int64_t>(total, 0);
    queue_.update(
        id,
        [sent, total](UploadRecord& record) {
            record.totalBytes = total;
            record.bytesSent = std::clamp<int64_t>(sent, 0, total);
            record.progress = total >= 1 ? static_cast<double>(record.bytesSent) / static_cast<double>(total) : 0.0;
        },
        false);
}

void DropboxUploadManager::handleOutcome(const QUuid& id, const TransferOutcome& outcome) {
    if (queue_.activeUploadID() != id) return;  // a late answer of a transfer already ended
    switch (outcome.kind) {
        case TransferOutcome::Kind::completed:
            cancelRetry(id);
            queue_.completeUpload(id);
            return;
        case TransferOutcome::Kind::conflict:
            // Only a taken name is cured by another name; a conflict with a parent
            // that is a file (or one the service does not name) would be renamed
            // and re-sent for ever.
            if (isFileConflict(outcome.conflictKind)) {
                // A false result means the record was not requeued, so the upload ends with the
                // service's own error.
                if (!queue_.requeueWithNextRemotePath(id)) handleUploadFailure(id, outcome.error);
            } else {
                failUpload(id, QStringLiteral("Invalid Dropbox destination path"));
            }
            return;
        case TransferOutcome::Kind::finishFailed:
            // A name can also turn out to be taken when an upload session is finished.
            // finishErrorMessage() returns no text for that case, and the upload is requeued under
            // the next path as for a direct conflict.
            if (const auto text = finishErrorMessage(outcome)) {
                failUpload(id, *text);
            } else if (!queue_.requeueWithNextRemotePath(id)) {
                failUpload(id, QStringLiteral("Invalid Dropbox destination path"));
            }
            return;
        case TransferOutcome::Kind::failed:
            handleUploadFailure(id, outcome.error);
            return;
    }
}

void DropboxUploadManager::handleUploadFailure(const QUuid& id, const UploadError& error) {
    // The record is failed first, since the retry timer acts only on a failed one.
    // uploadErrorMessage() has to give kConnectionFailedText for whatever isNetworkError()
    // accepts; with another text failUpload() would clear the attempt count and the timer would
    // drop the retry.
    failUpload(id, uploadErrorMessage(error));
    if (isNetworkError(error))
        scheduleNetworkRetry(id);
    else
        cancelRetry(id);
}

// A connection failure keeps its retry (and its count of attempts).
void DropboxUploadManager::failUpload(const QUuid& id, const QString& message) {
    if (message != kConnectionFailedText) cancelRetry(id);
    queue_.failUpload(id, message);
}

void DropboxUploadManager::fetchSharingURL(const QUuid& id) {
    const UploadRecord* r = queue_.find(id);
    // Only a completed upload without a link leads to a request.
    if (!r || r->state != UploadState::completed || r->sharingURL) return;
    requestSharingURL(id);
}

void DropboxUploadManager::requestSharingURL(const QUuid& id) {
    const UploadRecord* r = queue_.find(id);
    if (!r || !services_.transfer || !services_.transfer->isAuthorized()) return;
    uploadLog(kTag + QStringLiteral("Fetching sharing URL for ") + r->remotePath);
    QPointer<DropboxUploadManager> self(this);
    services_.transfer->requestSharingLink(r->remotePath, [self, id](std::optional<QString> url) {
        // No link leaves the record unchanged, so a later fetchSharingURL() asks again.
        if (!self || !url) return;
        // The function captures url by reference, so update() must run it before returning.
        self->queue_.update(
            id, [&url](UploadRecord& record) { record.sharingURL = *url; }, true);
    });
}

void DropboxUploadManager::scheduleNetworkRetry(const QUuid& id) {
    if (!isLinked_) return;
    // An id with no count yet starts at 0, so the first failure asks networkRetryDelay() for
    // attempt 1, the next for attempt 2.
    const int attempt = retryAttemptCounts_.value(id, 0) + 1;
    retryAttemptCounts_.insert(id, attempt);
    // Keeps one timer per upload; a newer failure replaces the older wait.
    if (auto old = retryTasks_.take(id)) old->cancel();
    auto task =
        std::make_shared<ScheduledTask>(services_.scheduler->schedule(this, networkRetryDelay(attempt), [this, id] {
            // Offline, the timer leaves the record alone: handleNetworkPathUpdate() retries
            // connection failures when the network returns.
            if (!isLinked_ || !isNetworkReachable_) return;
            const UploadRecord* r = queue_.find(id);
            // The record may have been removed, retried or failed for another reason during the
            // wait, so it is looked up and checked afresh; otherwise the retry and its count are
            // dropped.
            if (r && r->state == UploadState::failed && r->errorMessage == kConnectionFailedText) {
                uploadLog(kTag + QStringLiteral("Retrying upload ") + r->fileName +
                          QStringLiteral(" after network failure"));
                // Only the task entry goes; cancelRetry() would clear the attempt count as well.
                retryTasks_.remove(id);
                queue_.retryUpload(id);
            } else {
                cancelRetry(id);
            }
        }));
    retryTasks_.insert(id, std::move(task));
}

}  // namespace tolvek
