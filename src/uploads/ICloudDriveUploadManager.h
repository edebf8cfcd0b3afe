#pragma once
// The iCloud Drive upload destination: a persisted queue and history of
// records ("iCloudDriveUploadHistory"), each staged file copied into the
// container's documents root under a lock on the root (flock), then its
// upload state read each second until the container reports it uploaded.
// One transfer at a time. Unavailable without an identity and a root; files
// handed in then become failed records with the availability text.
//
// Deletes touch only regular files inside the staging folder, so the user's
// own recording named by a failed record stays.
//
// Main thread; the staging and the copy run on the thread pool.

#include "model/UploadRecord.h"
#include "uploads/UbiquityContainer.h"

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

class ICloudDriveUploadManager : public QObject {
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

    const QList<UploadRecord>& uploads() const { return uploads_; }
    bool isAvailable() const { return isAvailable_; }
    const QString& availabilityMessage() const { return availabilityMessage_; }
    std::optional<QUuid> activeUploadID() const { return activeUploadID_; }
    // A transfer runs: the program should not go idle or sleep meanwhile.
    bool isTransferring() const { return activeUploadID_.has_value(); }
    const QString& stagingFolder() const { return services_.stagingFolder; }

    int pendingUploadCount() const;
    int retryableFailedCount() const;
    std::optional<double> estimatedTimeRemaining(const QDateTime& now) const;

    void enqueueRecordingUpload(const QString& fileURL, const QDateTime& recordedAt, std::optional<double> duration,
                                const QString& title, const QString& basePath, bool enabled);
    void enqueuePhotoUpload(const QString& fileURL, const QString& fileName, const QDateTime& capturedAt,
                            const QString& title, const QString& basePath, bool enabled);
    void retryUpload(const QUuid& id);
    void retryFailedUploads();
    void deleteUpload(const QUuid& id);
    bool isPolling(const QUuid& id) const { return polls_.contains(id); }

    // After an identity change: bootstrap, then run or fail the queue.
    void handleIdentityChange();
    void failPendingUploads(const QString& message);

signals:
    void uploadsChanged();
    // isTransferring() changed: a transfer began, or the last one ended.
    void transferringChanged(bool transferring);

private:
    void setActiveUpload(std::optional<QUuid> id);
    void bootstrapContainer();
    void loadUploads();
    void enqueue(const QString& fileURL, const QString& fileName, UploadMediaType type, const QDateTime& capturedAt,
                 std::optional<double> duration, const QString& title, const QString& basePath);
    void insertRecord(const UploadRecord& record, bool process);
    void processQueue();
    void startUpload(const QUuid& id);
    void handleCopyResult(const QUuid& id, const QString& destination, int64_t total,
                          const std::optional<UbiquityError>& error);
    void startStatusPolling(const QUuid& id, int64_t total, const QString& destination);
    void pollStatus(const QUuid& id, int64_t total, const QString& destination, double startedAt);
    void completeUpload(const QUuid& id, int64_t total);
    void failUpload(const QUuid& id, const QString& message);
    void finishActiveUpload(const QUuid& id);
    bool requeueWithNextRemotePath(const QUuid& id);
    void pruneAndTrim();
    void removeLocalFiles(const UploadRecord& record);
    void persistUploads();
    UploadRecord* find(const QUuid& id);
    QDateTime now() const;

    Services services_;
    QList<UploadRecord> uploads_;
    bool isAvailable_ = false;
    QString availabilityMessage_ = QStringLiteral("Checking iCloud Drive...");
    std::optional<QUuid> activeUploadID_;
    QHash<QUuid, std::shared_ptr<ScheduledTask>> polls_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvek
