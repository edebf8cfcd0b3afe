#pragma once
// The Dropbox destination of the uploads: its queue (an UploadQueue under
// "dropboxUploadHistory") and the transport that sends the queue's records
// through an UploadTransfer. Nothing is sent unless an account is linked and
// the network path is satisfied; with a path monitor nothing is sent before
// its first report either: a transfer begun then could go out on a path the
// monitor is about to call unusable.
//
// The stored history is read off the main thread at start-up and merged with
// what was queued meanwhile; records a killed run left uploading come back
// failed "Upload interrupted", and staged copies no record names are swept.
// Connection failures are retried after 1, 2, 4 ... 60 s, and all of them when
// the network path becomes satisfied again. A completed record gets its
// sharing link.
//
// Main thread. Path updates hop to it.

#include "model/UploadRecord.h"
#include "platform/Scheduler.h"
#include "uploads/UploadQueue.h"
#include "uploads/UploadTransfer.h"

#include <QHash>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tolvek {

class DefaultsStore;
class NetworkPathMonitor;
struct NetworkPath;

class DropboxUploadManager : public QObject, private UploadQueueTransport {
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

    UploadQueue& queue() { return queue_; }
    const UploadQueue& queue() const { return queue_; }

    bool isLinked() const { return isLinked_; }
    void setLinked(bool linked);
    bool isNetworkReachable() const { return isNetworkReachable_; }
    bool hasLoadedHistory() const { return loadedHistory_; }

    // The rate of the active transfer and the durations of recent uploads.
    std::optional<double> estimatedTimeRemaining(const QDateTime& now) const;

    // Hand-offs of a finished recording and a saved photo (a copy made for
    // the upload in photoUploadSourceFolder()). Nothing happens unless
    // `enabled` and linked; the file is staged off the main thread and its
    // record inserted when that ends.
    void enqueueRecordingUpload(const QString& filePath, const QDateTime& recordedAt, std::optional<double> duration,
                                const QString& title, const QString& basePath, bool enabled);
    void enqueuePhotoUpload(const QString& filePath, const QString& fileName, const QDateTime& capturedAt,
                            const QString& title, const QString& basePath, bool enabled);

    // The sharing link of a completed record that has none yet.
    void fetchSharingURL(const QUuid& id);
    // The failed records whose text is the connection failure's.
    void retryNetworkFailedUploads();
    void cancelRetry(const QUuid& id);

    // Attempts counted for the record's network retries, and whether one waits.
    int retryAttemptCount(const QUuid& id) const { return retryAttemptCounts_.value(id, 0); }
    bool hasPendingRetry(const QUuid& id) const;

signals:
    void linkChanged();
    void historyLoaded();

private:
    // UploadQueueTransport
    bool canStartTransfer() const override;
    bool isValidRemotePath(const QString& path) const override;
    void startTransfer(const QUuid& id) override;
    void forgetRecord(const QUuid& id) override { cancelRetry(id); }
    void transferCompleted(const QUuid& id) override { requestSharingURL(id); }

    void scheduleStartup();
    void applyStartupUploads(const QList<UploadRecord>& loaded, bool shouldPersist);
    void startNetworkMonitoring();
    void handleNetworkPathUpdate(const NetworkPath& path);
    void handleProgress(const QUuid& id, int64_t sent, int64_t total);
    void handleOutcome(const QUuid& id, const TransferOutcome& outcome);
    void handleUploadFailure(const QUuid& id, const UploadError& error);
    void failUpload(const QUuid& id, const QString& message);
    void requestSharingURL(const QUuid& id);
    void scheduleNetworkRetry(const QUuid& id);

    Services services_;
    QHash<QUuid, std::shared_ptr<ScheduledTask>> retryTasks_;
    QHash<QUuid, int> retryAttemptCounts_;
    UploadQueue queue_;
    bool isLinked_ = false;
    bool isNetworkReachable_ = true;
    bool isPathKnown_ = false;  // the monitor reported once (set from the start without one)
    bool loadedHistory_ = false;
    std::unique_ptr<NetworkPathMonitor> monitor_;
    ScheduledTask startupTask_;
};

}  // namespace tolvek
