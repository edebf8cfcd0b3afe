#pragma once
// The iCloud Drive destination of the uploads: its queue (an UploadQueue
// under "iCloudDriveUploadHistory") and the transport that copies each
// staged file into the container's documents root under a lock on the root
// (flock), then reads its upload state each second until the container
// reports it uploaded. Unavailable without an identity and a root; files
// handed in then become failed records with the availability text, and a
// change of identity that leaves no root fails what is pending.
//
// Main thread; the staging and the copy run on the thread pool.

#include "model/UploadRecord.h"
#include "uploads/UbiquityContainer.h"
#include "uploads/UploadQueue.h"

#include <QHash>
#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>

namespace tolvek {

class DefaultsStore;
class ScheduledTask;
class Scheduler;

// "A file with this name already exists", "iCloud Drive is unavailable"…
QString iCloudUploadErrorMessage(const UbiquityError& error);
// Relative to the root: not empty, no "/" at either end, a last component.
bool isValidICloudRemotePath(const QString& path);
// Both trimmed of "/", joined by one "/".
QString joinedRelativePath(const QString& first, const QString& second);

// Copies `source` to root/remotePath under an exclusive lock on the root,
// creating "Videos", "CueSnaps" and the target's folder; an existing target
// fails with fileExists. Any thread.
std::optional<UbiquityError> coordinatedCopy(const QString& source, const QString& remotePath, const QString& root);
// Creates the root, "Videos" and "CueSnaps" under the lock.
std::optional<UbiquityError> ensureContainerFolders(const QString& root);

class ICloudDriveUploadManager : public QObject, private UploadQueueTransport {
    Q_OBJECT

public:
    struct Services {
        DefaultsStore* defaults = nullptr;
        Scheduler* scheduler = nullptr;
        UbiquityContainer* container = nullptr;
        QString stagingFolder;  // "TolvekICloudUploads" in the caches
    };
    explicit ICloudDriveUploadManager(Services services, QObject* parent = nullptr);
    ~ICloudDriveUploadManager() override;

    static inline const QString kStorageKey = QStringLiteral("iCloudDriveUploadHistory");
    static inline const QString kUnavailableText = QStringLiteral("iCloud Drive is unavailable");

    UploadQueue& queue() { return queue_; }
    const UploadQueue& queue() const { return queue_; }

    bool isAvailable() const { return isAvailable_; }
    const QString& availabilityMessage() const { return availabilityMessage_; }

    // The number of pending records, or the time the active copy has taken
    // for each of them.
    std::optional<double> estimatedTimeRemaining(const QDateTime& now) const;

    void enqueueRecordingUpload(const QString& fileURL, const QDateTime& recordedAt, std::optional<double> duration,
                                const QString& title, const QString& basePath, bool enabled);
    void enqueuePhotoUpload(const QString& fileURL, const QString& fileName, const QDateTime& capturedAt,
                            const QString& title, const QString& basePath, bool enabled);
    bool isPolling(const QUuid& id) const { return polls_.contains(id); }

    // After an identity change: bootstrap, then run or fail the queue.
    void handleIdentityChange();
    // The polls end too, so no two transfers of a record overlap.
    void failPendingUploads(const QString& message);

signals:
    // isAvailable() or availabilityMessage() may have changed.
    void availabilityChanged();

private:
    // UploadQueueTransport
    bool canStartTransfer() const override { return isAvailable_; }
    bool isValidRemotePath(const QString& path) const override { return isValidICloudRemotePath(path); }
    void startTransfer(const QUuid& id) override;
    void forgetRecord(const QUuid& id) override { polls_.remove(id); }

    void bootstrapContainer();
    void loadUploads();
    void enqueue(const UploadHandOff& handOff);
    void handleCopyResult(const QUuid& id, const QString& destination, int64_t total,
                          const std::optional<UbiquityError>& error);
    void pollStatus(const QUuid& id, int64_t total, const QString& destination, double startedAt);
    void completeUpload(const QUuid& id, int64_t total);
    void failUpload(const QUuid& id, const QString& message);

    Services services_;
    QHash<QUuid, std::shared_ptr<ScheduledTask>> polls_;
    UploadQueue queue_;
    bool isAvailable_ = false;
    QString availabilityMessage_ = QStringLiteral("Checking iCloud Drive...");
};

}  // namespace tolvek
