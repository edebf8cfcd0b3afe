#pragma once
// The one way into cloud uploads: owns the Dropbox account, transfer and
// upload manager for the life of the process, remembers the selected
// destination ("selectedStorageProvider": "dropbox" or "iCloudDrive") and
// answers for it. iCloud Drive has no service on this platform, so with it
// selected nothing is available and the list is empty.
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
        QString stagingFolder;  // empty: the caches folder's "TolvekDropboxUploads"
    };
    // The process's stores, the system scheduler and path monitor.
    static Services systemServices();

    explicit StorageUploadCoordinator(Services services, QObject* parent = nullptr);
    ~StorageUploadCoordinator() override;

    static inline const QString kSelectedProviderKey = QStringLiteral("selectedStorageProvider");

    DropboxUploadManager& dropboxManager() { return *dropbox_; }
    DropboxAccount& dropboxAccount() { return *account_; }
    // The folder of staged copies and thumbnails; only files in it are read or deleted.
    const QString& stagingFolder() const { return staging_; }

    StorageProvider selectedProvider() const { return selected_; }
    // Stores the raw value every time, also when unchanged.
    void setSelectedProvider(StorageProvider provider);

    QList<DropboxUploadRecord> activeUploads() const;
    bool isSelectedProviderAvailable() const;
    int pendingUploadCount() const;

    // A URL the application was opened with; false when not taken.
    bool handleRedirectURL(const QString& url);

signals:
    // Before the selection changes and on every change of a manager.
    void changed();

private:
    Services services_;
    QString staging_;
    std::unique_ptr<DropboxAccount> account_;
    std::unique_ptr<DropboxHttpTransfer> transfer_;
    std::unique_ptr<DropboxUploadManager> dropbox_;
    StorageProvider selected_ = StorageProvider::dropbox;
};

}  // namespace tolvek
