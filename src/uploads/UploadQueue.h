#pragma once
// The upload queue and history of one destination. Records move from queued
// through uploading to completed or failed, one transfer at a time, newest
// first; the history (at most 80 records, 7 days, 5 for failures) is kept in
// the defaults store under the destination's key after every change.
//
// The queue holds the list and the rules every destination shares: the hand-
// off of a file (staged off the main thread), the choice of the next upload,
// retries, deletion, pruning, trimming, the counters and the ends of a
// transfer. What differs per destination is its UploadQueueTransport: when a
// transfer may begin, what a valid remote path is, how one record is sent,
// and the work it keeps per record (network retries, status polls). The
// Dropbox and the iCloud Drive managers each own one queue and are its
// transport.
//
// Deletes touch only regular files inside the staging folder, so the user's
// own recording named by a failed record stays.
//
// Main thread. Preparations run on the thread pool and hop back; a queue
// destroyed meanwhile drops their record.

#include "model/UploadRecord.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tolvek {

class DefaultsStore;
class Scheduler;

// A finished recording or a saved photo handed to a destination.
struct UploadHandOff {
    QString filePath;  // a local path: the recording, or the copy of a photo made for the upload
    QString fileName;  // the name it is uploaded under
    UploadMediaType mediaType = UploadMediaType::video;
    QDateTime capturedAt;
    std::optional<double> duration;  // seconds, recordings only
    QString title;
    QString basePath;

    // The file name is the recording's own.
    static UploadHandOff recording(const QString& filePath, const QDateTime& recordedAt, std::optional<double> duration,
                                   const QString& title, const QString& basePath);
    static UploadHandOff photo(const QString& filePath, const QString& fileName, const QDateTime& capturedAt,
                               const QString& title, const QString& basePath);
};

// What a destination does with the records of its queue. Every call on the
// main thread.
class UploadQueueTransport {
public:
    virtual ~UploadQueueTransport() = default;
    // Whether a transfer may begin now (an account linked and a network; a
    // container).
    virtual bool canStartTransfer() const = 0;
    // The destination's own check of a record's remote path (retries, the
    // retryable count, the next name after a conflict).
    virtual bool isValidRemotePath(const QString& path) const = 0;
    // Sends the record, already marked uploading and stored. The transfer
    // ends with one of the queue's completeUpload, failUpload or
    // requeueWithNextRemotePath (or finishActiveUpload when the record went).
    virtual void startTransfer(const QUuid& id) = 0;
    // The record leaves the list, or its files go: cancel what is kept for it.
    virtual void forgetRecord(const QUuid& id) = 0;
    // The record was stored completed; runs before the next transfer begins.
    virtual void transferCompleted(const QUuid& /*id*/) {}
};

class UploadQueue : public QObject {
    Q_OBJECT

public:
    // Which check a retry makes first; each has its own text.
    enum class RetryCheckOrder { remotePathFirst, localFileFirst };

    struct Services {
        DefaultsStore* defaults = nullptr;  // none: nothing is stored
        Scheduler* scheduler = nullptr;     // the wall clock of every record
        QString storageKey;                 // the history's key in the defaults store
        QString stagingFolder;              // only files in it are ever deleted
        QString logName;                    // the start of the queue's log lines
        RetryCheckOrder retryCheckOrder = RetryCheckOrder::remotePathFirst;
    };

    static inline const QString kLocalFileGoneText = QStringLiteral("Local file is no longer available");
    static inline const QString kInvalidDestinationText =
        QStringLiteral("Cannot retry: upload destination path is invalid");

    // The transport outlives the queue; nothing is asked of it here.
    UploadQueue(Services services, UploadQueueTransport& transport, QObject* parent = nullptr);
    ~UploadQueue() override;

    const QList<UploadRecord>& uploads() const { return uploads_; }
    std::optional<QUuid> activeUploadID() const { return activeUploadID_; }
    // A transfer runs: the program should not go idle or sleep meanwhile.
    bool isTransferring() const { return activeUploadID_.has_value(); }
    const QString& stagingFolder() const { return services_.stagingFolder; }
    const QString& storageKey() const { return services_.storageKey; }
    QDateTime now() const;

    // Queued or uploading.
    int pendingUploadCount() const;
    // Failed, its local file there and its remote path valid.
    int retryableFailedCount() const;
    // Hand-offs being staged.
    int preparationsInFlight() const { return preparations_; }

    // Stages the file off the main thread under the base path (normalised,
    // "/" when empty) and inserts its record, queued or failed, when that
    // ends. `adjust` may change the prepared record on the worker.
    void prepare(const UploadHandOff& handOff, std::function<void(UploadRecord&)> adjust = {});
    // Adds a record at the front; prunes, trims, stores, and, for a queued
    // record, sends it when nothing else is being sent.
    void insert(const UploadRecord& record);
    // The stored history read at start-up: the current records followed by
    // the loaded ones not yet among them, sorted. Neither stores nor
    // announces; true when the list changed.
    bool mergeRestored(const QList<UploadRecord>& loaded);

    // Takes the first queued record when the transport allows a transfer
    // and none runs.
    void processQueue();
    // A failed record back in the queue, unless its path is invalid or its
    // file gone (in the order of the services; the text says which).
    void retryUpload(const QUuid& id);
    // Every retryable failed record (and only those `also` accepts), in list
    // order.
    void retryFailedUploads(const std::function<bool(const UploadRecord&)>& also = {});
    // A completed or failed record, with its staged files.
    void deleteUpload(const QUuid& id);
    // Keeps the first 80 records; the others' files go. Does not store.
    void trimHistory();
    void persistUploads();
    // The transport is told first; then the staged copy and thumbnail go.
    void removeLocalFiles(const UploadRecord& record);

    // --- The transport's side
    UploadRecord* find(const QUuid& id);
    const UploadRecord* find(const QUuid& id) const;
    // Changes one record and announces it (storing the list first when
    // `persist`); false when there is no such record.
    bool update(const QUuid& id, const std::function<void(UploadRecord&)>& change, bool persist);
    // The ends of the active transfer. Completed: progress full, the staged
    // copy gone (the thumbnail stays), then the transport's
    // transferCompleted. Failed: the text shown in the list. Each stores,
    // announces and takes the next record.
    void completeUpload(const QUuid& id);
    void failUpload(const QUuid& id, const QString& message);
    // Queued again under the next free name when the transport accepts
    // that path; false (nothing changed) otherwise.
    bool requeueWithNextRemotePath(const QUuid& id);
    // The transfer of `id` is over (nothing when another is active): the
    // next record is taken.
    void finishActiveUpload(const QUuid& id);
    // Every queued or uploading record failed with the text; no transfer
    // active, none taken.
    void failPendingUploads(const QString& message);

signals:
    void uploadsChanged();
    // isTransferring() changed: a transfer began, or the last one ended.
    void transferringChanged(bool transferring);

private:
    void setActiveUpload(std::optional<QUuid> id);
    bool isRetryable(const UploadRecord& record) const;
    void pruneAndTrim();

    Services services_;
    UploadQueueTransport& transport_;
    QList<UploadRecord> uploads_;
    std::optional<QUuid> activeUploadID_;
    int preparations_ = 0;
};

}  // namespace tolvek
