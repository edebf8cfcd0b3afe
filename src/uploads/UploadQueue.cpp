/*
 * Keeps a destination's upload records in one list and drives one transfer at a time through it. A
 * file handed to prepare is staged on the thread pool and comes back to the main thread through
 * insert; processQueue then marks the first queued record uploading and passes its ID to the
 * transport. The transport reports back through completeUpload, failUpload or
 * requeueWithNextRemotePath, which free the active slot so that the next record is taken.
 * activeUploadID_ is what holds back a second transfer, so a path that ends one has to clear it. A
 * change that is stored is stored before uploadsChanged goes out.
 */
#include "uploads/UploadQueue.h"

#include "platform/DefaultsStore.h"
#include "platform/Scheduler.h"
#include "uploads/StagedFiles.h"
#include "uploads/UploadLog.h"
#include "uploads/UploadPaths.h"
#include "uploads/UploadPreparation.h"
#include "uploads/UploadQueueRules.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

namespace tolvek {

UploadHandOff UploadHandOff::recording(const QString& filePath, const QDateTime& recordedAt,
                                       std::optional<double> duration, const QString& title, const QString& basePath) {
    // The braces fill the fields in declaration order, so a reordered UploadHandOff needs a change
    // here too; title and basePath are both strings and would swap without a compile error.
    return {filePath, QFileInfo(filePath).fileName(), UploadMediaType::video, recordedAt, duration, title, basePath};
}

UploadHandOff UploadHandOff::photo(const QString& filePath, const QString& fileName, const QDateTime& capturedAt,
                                   const QString& title, const QString& basePath) {
    return {filePath, fileName, UploadMediaType::photo, capturedAt, std::nullopt, title, basePath};
}

UploadQueue::UploadQueue(Services services, UploadQueueTransport& transport, QObject* parent)
    : QObject(parent), services_(std::move(services)), transport_(transport) {}

UploadQueue::~UploadQueue() = default;

QDateTime UploadQueue::now() const { return services_.scheduler->wallClockNow(); }

UploadRecord* UploadQueue::find(const QUuid& id) {
    for (UploadRecord& r : uploads_)
        if (r.id == id) return &r;
    return nullptr;
}

const UploadRecord* UploadQueue::find(const QUuid& id) const {
    for (const UploadRecord& r : uploads_)
        if (r.id == id) return &r;
    return nullptr;
}

// The state is tested first, so the file system and the transport are asked about failed records
// only.
bool UploadQueue::isRetryable(const UploadRecord& r) const {
    return r.state == UploadState::failed && QFileInfo::exists(r.localFilePath) &&
           transport_.isValidRemotePath(r.remotePath);
}

int UploadQueue::pendingUploadCount() const {
    int n = 0;
    for (const UploadRecord& r : uploads_)
        if (r.state == UploadState::queued || r.state == UploadState::uploading) ++n;
    return n;
}

int UploadQueue::retryableFailedCount() const {
    int n = 0;
    for (const UploadRecord& r : uploads_)
        if (isRetryable(r)) ++n;
    return n;
}

// --- hand-off and insertion -------------------------------------------------

void UploadQueue::prepare(const UploadHandOff& handOff, std::function<void(UploadRecord&)> adjust) {
    // What the worker needs is copied into input here, on the main thread, so that staging does
    // not read the queue's own fields.
    PreparationInput input;
    input.stagingFolder = services_.stagingFolder;
    input.fileURL = handOff.filePath;
    input.fileName = handOff.fileName;
    input.mediaType = handOff.mediaType;
    const QString normalized = normalizedRemotePath(handOff.basePath);
    input.basePath = normalized.isEmpty() ? QStringLiteral("/") : normalized;
    input.title = handOff.title;
    input.capturedAt = handOff.capturedAt;
    input.id = QUuid::createUuid();
    input.duration = handOff.mediaType == UploadMediaType::video ? handOff.duration : std::nullopt;
    input.now = now();
    ++preparations_;
    QPointer<UploadQueue> self(this);
    QThreadPool::globalInstance()->start(
        [self, input, adjust = std::move(adjust)] {
            UploadRecord record = prepareUpload(input);
            if (adjust) adjust(record);
            // Posted to the application object because the queue may be gone by then. self is
            // tested on the main thread, where the queue lives, and the counter changes only
            // there, so it needs no lock.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, record] {
                    if (!self) return;
                    --self->preparations_;
                    self->insert(record);
                },
                Qt::QueuedConnection);
        },
        QThread::LowPriority);
}

// Prepending before the trim makes the oldest place give way: in a full list of 80 with nothing
// expired, the new record takes index 0 and the former last one, now at index 80, is dropped.
void UploadQueue::insert(const UploadRecord& record) {
    uploads_.prepend(record);
    pruneAndTrim();
    persistUploads();
    emit uploadsChanged();
    if (record.state == UploadState::queued) processQueue();
}

bool UploadQueue::mergeRestored(const QList<UploadRecord>& loaded) {
    std::optional<QList<UploadRecord>> merged = mergeStartupUploads(uploads_, loaded);
    if (!merged) return false;
    uploads_ = std::move(*merged);
    return true;
}

// --- the list ---------------------------------------------------------------

void UploadQueue::processQueue() {
    if (activeUploadID_ || !transport_.canStartTransfer()) return;
    UploadRecord* next = nullptr;
    for (UploadRecord& r : uploads_) {
        if (r.state == UploadState::queued) {
            next = &r;
            break;
        }
    }
    if (!next) return;
    // The ID is copied because listeners of uploadsChanged may change the list, after which next
    // may no longer point at the record.
    const QUuid id = next->id;
    // The slot is taken before the change is announced, so a listener that calls processQueue
    // again returns at its first check.
    setActiveUpload(id);
    next->state = UploadState::uploading;
    next->startedAt = now();
    next->errorMessage.reset();
    // Stored as uploading before the send begins: if the program ends during the transfer,
    // loadStartupUploads finds the record in that state and turns it into a failed one.
    persistUploads();
    emit uploadsChanged();
    transport_.startTransfer(id);
}

void UploadQueue::retryUpload(const QUuid& id) {
    UploadRecord* r = find(id);
    if (!r || r->state != UploadState::failed) return;
    const bool pathValid = transport_.isValidRemotePath(r->remotePath);
    const bool fileThere = QFileInfo::exists(r->localFilePath);
    const bool pathFirst = services_.retryCheckOrder == RetryCheckOrder::remotePathFirst;
    // When both checks fail, the order picks the text: remotePathFirst reports the invalid
    // destination, localFileFirst the missing file. Either way the record stays failed and only
    // its message changes.
    if (pathFirst && !pathValid) {
        r->errorMessage = kInvalidDestinationText;
    } else if (!fileThere) {
        r->errorMessage = kLocalFileGoneText;
    } else if (!pathValid) {
        r->errorMessage = kInvalidDestinationText;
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

void UploadQueue::retryFailedUploads(const std::function<bool(const UploadRecord&)>& also) {
    // The IDs are collected first, since each retryUpload announces its change and may start a
    // transfer, and a listener could alter the list under a running loop.
    QList<QUuid> ids;
    for (const UploadRecord& r : uploads_)
        if (isRetryable(r) && (!also || also(r))) ids.append(r.id);
    for (const QUuid& id : ids) retryUpload(id);
}

void UploadQueue::deleteUpload(const QUuid& id) {
    for (qsizetype i = 0; i < uploads_.size(); ++i) {
        if (uploads_[i].id != id) continue;
        // A queued or uploading record is left alone, as its staged copy is still needed for the
        // transfer.
        if (uploads_[i].state != UploadState::completed && uploads_[i].state != UploadState::failed) return;
        const UploadRecord removed = uploads_.takeAt(i);
        removeLocalFiles(removed);
        persistUploads();
        emit uploadsChanged();
        return;
    }
}

void UploadQueue::removeLocalFiles(const UploadRecord& record) {
    transport_.forgetRecord(record.id);
    removeStagedFile(record.localFilePath, services_.stagingFolder);
    if (record.thumbnailLocalPath) removeStagedFile(*record.thumbnailLocalPath, services_.stagingFolder);
}

// Trimming counts only what pruning kept, so expired records use up no place in the history. The
// list is replaced before the files go, so forgetRecord runs when the record can no longer be
// found in it.
void UploadQueue::pruneAndTrim() {
    RecordSplit pruned = pruneRecords(uploads_, now());
    RecordSplit trimmed = trimRecords(pruned.kept);
    uploads_ = std::move(trimmed.kept);
    for (const UploadRecord& r : pruned.dropped + trimmed.dropped) removeLocalFiles(r);
}

void UploadQueue::trimHistory() {
    RecordSplit split = trimRecords(uploads_);
    if (split.dropped.isEmpty()) return;
    uploads_ = std::move(split.kept);
    for (const UploadRecord& r : split.dropped) removeLocalFiles(r);
}

void UploadQueue::persistUploads() {
    if (!services_.defaults) return;
    // A failed write is only logged: the list in memory stays as it is, and the next call writes
    // the whole history again.
    if (!services_.defaults->setValue(services_.storageKey, encodeUploadHistory(uploads_)))
        uploadLog(services_.logName +
                  QStringLiteral(": Failed to persist upload records: the defaults file could not be written"));
}

// --- the ends of a transfer ---------------------------------------------------

bool UploadQueue::update(const QUuid& id, const std::function<void(UploadRecord&)>& change, bool persist) {
    UploadRecord* r = find(id);
    if (!r) return false;
    change(*r);
    // Without persist the change lives in memory only, until a later call stores the list.
    if (persist) persistUploads();
    emit uploadsChanged();
    return true;
}

void UploadQueue::completeUpload(const QUuid& id) {
    if (UploadRecord* r = find(id)) {
        markUploadCompleted(*r, now());
        removeStagedFile(r->localFilePath, services_.stagingFolder);
        persistUploads();
        emit uploadsChanged();
        transport_.transferCompleted(id);
    }
    // Outside the test on purpose: the slot must be freed even when the record left the list
    // during its transfer, or no further upload would start.
    finishActiveUpload(id);
}

// The staged copy is kept, unlike in completeUpload, because a later retry needs the file.
void UploadQueue::failUpload(const QUuid& id, const QString& message) {
    if (UploadRecord* r = find(id)) {
        markUploadFailed(*r, now(), message);
        persistUploads();
        emit uploadsChanged();
    }
    finishActiveUpload(id);
}

bool UploadQueue::requeueWithNextRemotePath(const QUuid& id) {
    UploadRecord* r = find(id);
    const auto isValid = [this](const QString& path) { return transport_.isValidRemotePath(path); };
    // On false the record is still uploading and still holds the slot, so the caller has to end
    // the transfer another way.
    if (!r || !requeueUnderNextRemotePath(*r, isValid)) return false;
    persistUploads();
    emit uploadsChanged();
    finishActiveUpload(id);
    return true;
}

void UploadQueue::finishActiveUpload(const QUuid& id) {
    // The late end of an earlier transfer must not free the slot of the one now running.
    if (activeUploadID_ != id) return;
    setActiveUpload(std::nullopt);
    processQueue();
}

void UploadQueue::failPendingUploads(const QString& message) {
    for (UploadRecord& r : uploads_)
        if (r.state == UploadState::queued || r.state == UploadState::uploading) markUploadFailed(r, now(), message);
    // Cleared directly rather than through finishActiveUpload, so that no processQueue follows.
    setActiveUpload(std::nullopt);
    persistUploads();
    emit uploadsChanged();
}

void UploadQueue::setActiveUpload(std::optional<QUuid> id) {
    const bool was = activeUploadID_.has_value();
    activeUploadID_ = std::move(id);
    // Compares whether the slot is filled, not the IDs, so listeners hear only of a change between
    // idle and busy.
    if (was != activeUploadID_.has_value()) emit transferringChanged(activeUploadID_.has_value());
}

}  // namespace tolvek
