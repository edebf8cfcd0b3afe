#pragma once
// The one way into cloud uploads: owns the Dropbox account, transfer and
// upload manager for the life of the process, remembers the selected
// destination ("selectedStorageProvider": "dropbox" or "iCloudDrive") and
// answers for it. It owns the iCloud Drive manager too; that service has no
// container on this platform, so with it selected nothing is available and
// the list holds only what its history restored.
//
// Main thread.

#include "model/UploadRecord.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tolvek {

class DefaultsStore;
class DropboxAccount;
class DropboxHttpTransfer;
class DropboxUploadManager;
class ICloudDriveUploadManager;
class UbiquityContainer;
class UploadQueue;
class Scheduler;
class SecretStore;

enum class StorageProvider { dropbox, iCloudDrive };
// Only "iCloudDrive" exactly selects iCloud Drive.
StorageProvider storageProviderFromRawValue(const QString& raw);
QString rawValue(StorageProvider provider);

class StorageUploadCoordinator : public QObject {
    Q_OBJECT

public:
    struct Services {
        DefaultsStore* defaults = nullptr;
        SecretStore* secrets = nullptr;
        Scheduler* scheduler = nullptr;
        bool monitorNetwork = true;
        QString stagingFolder;        // empty: the caches folder's "TolvekDropboxUploads"
        QString iCloudStagingFolder;  // empty: the caches folder's "TolvekICloudUploads"
    };
    // The process's stores, the system scheduler and path monitor.
    static Services systemServices();

    explicit StorageUploadCoordinator(Services services, QObject* parent = nullptr);
    ~StorageUploadCoordinator() override;

    static inline const QString kSelectedProviderKey = QStringLiteral("selectedStorageProvider");

    DropboxUploadManager& dropboxManager() { return *dropbox_; }
    ICloudDriveUploadManager& iCloudDriveManager() { return *iCloud_; }
    DropboxAccount& dropboxAccount() { return *account_; }
    // The selected manager's folder of staged copies and thumbnails; only files in it are read or deleted.
    QString stagingFolder() const;

    // The queue of the selected destination.
    UploadQueue& selectedQueue();
    const UploadQueue& selectedQueue() const;

    StorageProvider selectedProvider() const { return selected_; }
    // Stores the raw value every time, also when unchanged.
    void setSelectedProvider(StorageProvider provider);

    QList<UploadRecord> activeUploads() const;
    bool isSelectedProviderAvailable() const;
    int pendingUploadCount() const;
    // A transfer of either manager runs (the program is kept from idling).
    bool isTransferring() const;

    // A URL the application was opened with; false when not taken.
    bool handleRedirectURL(const QString& url);

signals:
    // Before the selection changes and on every change of a manager.
    void changed();
    // isTransferring() changed, once the managers' state has settled.
    void transferringChanged(bool transferring);

private:
    Services services_;
    std::unique_ptr<DropboxAccount> account_;
    std::unique_ptr<DropboxHttpTransfer> transfer_;
    std::unique_ptr<DropboxUploadManager> dropbox_;
    std::unique_ptr<UbiquityContainer> container_;
    std::unique_ptr<ICloudDriveUploadManager> iCloud_;
    StorageProvider selected_ = StorageProvider::dropbox;
    bool transferring_ = false;
};

}  // namespace tolvek
