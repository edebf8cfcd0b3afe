#pragma once
// The Dropbox upload queue and its history: records move from queued through
// uploading to completed or failed, one transfer at a time, newest first. The
// history (at most 80 records, 7 days, 5 for failures) is kept in the defaults
// store under "dropboxUploadHistory" and read back at start-up; records a
// killed run left uploading come back failed "Upload interrupted".
// Connection failures are retried after 1, 2, 4 ... 60 s, and all of them when
// the network path becomes satisfied again. With a path monitor nothing is
// sent before its first report: a transfer begun then could go out on a path
// the monitor is about to call unusable.
//
// Main thread. The stored history is read off it; path updates hop to it.

#include "model/UploadRecord.h"
#include "platform/Scheduler.h"
#include "uploads/UploadTransfer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tolvek {

class DefaultsStore;
class NetworkPathMonitor;
struct NetworkPath;

class DropboxUploadManager : public QObject {
    Q_OBJECT

public:
    using MonitorFactory = std::function<std::unique_ptr<NetworkPathMonitor>()>;

    struct Services {
        DefaultsStore* defaults = nullptr;
        Scheduler* scheduler = nullptr;
        MonitorFactory makeMonitor;
        UploadTransfer* transfer = nullptr;  // not owned; may be null (nothing is sent)
        QString stagingFolder;               // only files in it are ever deleted
    };

    explicit DropboxUploadManager(Services services, QObject* parent = nullptr);
    ~DropboxUploadManager() override;

    static inline const QString kStorageKey = QStringLiteral("dropboxUploadHistory");

    const QList<UploadRecord>& uploads() const { return uploads_; }
    bool isLinked() const { return isLinked_; }
    void setLinked(bool linked);
    bool isNetworkReachable() const { return isNetworkReachable_; }
    std::optional<QUuid> activeUploadID() const { return activeUploadID_; }
    // A transfer runs: the program should not go idle or sleep meanwhile.
    bool isTransferring() const { return activeUploadID_.has_value(); }
    bool hasLoadedHistory() const { return loadedHistory_; }

    int pendingUploadCount() const;
    int retryableFailedCount() const;
    std::optional<double> estimatedTimeRemaining(const QDateTime& now) const;

    // Hand-offs of a finished recording and a saved photo (a copy made for
    // the upload in photoUploadSourceFolder()). Nothing happens unless
    // `enabled` and linked; the file is staged off the main thread and its
    // record inserted when that ends.
    void enqueueRecordingUpload(const QString& filePath, const QDateTime& recordedAt, std::optional<double> duration,
                                const QString& title, const QString& basePath, bool enabled);
    void enqueuePhotoUpload(const QString& filePath, const QString& fileName, const QDateTime& capturedAt,
                            const QString& title, const QString& basePath, bool enabled);
    int preparationsInFlight() const { return preparations_; }

    // Adds a record made by a preparation (queued, or failed when it could
    // not be staged) at the front; prunes, trims, stores, and sends it next.
    void insertPreparedRecord(const UploadRecord& record);

    void processQueue();
    // The sharing link of a completed record that has none yet.
    void fetchSharingURL(const QUuid& id);
    void retryUpload(const QUuid& id);
    void retryFailedUploads();
    void retryNetworkFailedUploads();
    void deleteUpload(const QUuid& id);
    void cancelRetry(const QUuid& id);
    void pruneExpiredUploads();
    void trimHistory();
    void persistUploads();

    // Attempts counted for the record's network retries, and whether one waits.
    int retryAttemptCount(const QUuid& id) const { return retryAttemptCounts_.value(id, 0); }
    bool hasPendingRetry(const QUuid& id) const;

signals:
    void uploadsChanged();
    // isTransferring() changed: a transfer began, or the last one ended.
    void transferringChanged(bool transferring);
    void linkChanged();
    void historyLoaded();

private:
    void setActiveUpload(std::optional<QUuid> id);
    void scheduleStartup();
    void startPreparation(const QString& filePath, const QString& fileName, UploadMediaType mediaType,
                          const QDateTime& capturedAt, std::optional<double> duration, const QString& title,
                          const QString& basePath);
    void applyStartupUploads(const QList<UploadRecord>& loaded, bool shouldPersist);
    void startNetworkMonitoring();
    void handleNetworkPathUpdate(const NetworkPath& path);
    void startUpload(const UploadRecord& taken);
    void handleProgress(const QUuid& id, int64_t sent, int64_t total);
    void handleOutcome(const QUuid& id, const TransferOutcome& outcome);
    void handleUploadFailure(const QUuid& id, const UploadError& error);
    void failUpload(const QUuid& id, const QString& message);
    void completeUpload(const QUuid& id);
    bool requeueWithNextRemotePath(const QUuid& id);
    void finishActiveUpload(const QUuid& id);
    void requestSharingURL(const QUuid& id);
    void scheduleNetworkRetry(const QUuid& id);
    void removeLocalFiles(const UploadRecord& record);
    UploadRecord* find(const QUuid& id);
    QDateTime now() const;

    Services services_;
    QList<UploadRecord> uploads_;
    bool isLinked_ = false;
    bool isNetworkReachable_ = true;
    bool isPathKnown_ = false;  // the monitor reported once (set from the start without one)
    bool loadedHistory_ = false;
    int preparations_ = 0;
    std::optional<QUuid> activeUploadID_;
    std::unique_ptr<NetworkPathMonitor> monitor_;
    QHash<QUuid, std::shared_ptr<ScheduledTask>> retryTasks_;
    QHash<QUuid, int> retryAttemptCounts_;
    ScheduledTask startupTask_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvek
