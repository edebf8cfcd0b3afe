/*
 * Builds the Dropbox and iCloud Drive upload stacks, joins their signals and answers for whichever
 * is selected. In the constructor the account supplies tokens to the transfer, the transfer is
 * handed to the Dropbox manager, and the signals of both managers end in changed() and
 * transferringChanged(). Queries then pick a side by selected_, except isTransferring(), which
 * asks both queues, and handleRedirectURL(), which goes to the Dropbox account. The services are
 * held as plain pointers, so the stores and the scheduler must outlive this object.
 */
#include "uploads/StorageUploadCoordinator.h"

#include "platform/AppPaths.h"
#include "platform/DefaultsStore.h"
#include "platform/NetworkPathMonitor.h"
#include "platform/Scheduler.h"
#include "platform/SecretStore.h"
#include "uploads/DropboxAccount.h"
#include "uploads/DropboxHttpTransfer.h"
#include "uploads/DropboxUploadManager.h"
#include "uploads/ICloudDriveUploadManager.h"
#include "uploads/UbiquityContainer.h"
#include "uploads/UploadQueue.h"

#include <QMetaObject>

namespace tolvek {

StorageProvider storageProviderFromRawValue(const QString& raw) {
    return raw == QLatin1StringView("iCloudDrive") ? StorageProvider::iCloudDrive : StorageProvider::dropbox;
}

// These texts are what the defaults store keeps. A changed spelling of "iCloudDrive" here alone
// would be read back as Dropbox by storageProviderFromRawValue.
QString rawValue(StorageProvider provider) {
    return provider == StorageProvider::iCloudDrive ? QStringLiteral("iCloudDrive") : QStringLiteral("dropbox");
}

StorageUploadCoordinator::Services StorageUploadCoordinator::systemServices() {
    Services s;
    s.defaults = &DefaultsStore::standard();
    s.secrets = &SecretStore::standard();
    s.scheduler = &Scheduler::system();
    return s;
}

StorageUploadCoordinator::StorageUploadCoordinator(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    QString staging = services_.stagingFolder;
    // With no caches folder either, the staging path stays empty.
    if (staging.isEmpty() && !AppPaths::caches().isEmpty())
        staging = AppPaths::caches() + QStringLiteral("/TolvekDropboxUploads");

    account_ = std::make_unique<DropboxAccount>(*services_.defaults, *services_.secrets);
    DropboxAccount* account = account_.get();
    // The account must exist first: both callbacks hold its raw pointer. Members are destroyed in
    // reverse order of declaration, so the transfer goes before the account it calls.
    transfer_ = std::make_unique<DropboxHttpTransfer>(
        *services_.defaults, [account] { return account->accessToken(); }, DropboxHttpTransfer::Options{});
    transfer_->setTokenRefresher(
        [account](std::function<void(bool)> done) { account->refreshAccessToken(std::move(done)); });

    DropboxUploadManager::Services m;
    m.defaults = services_.defaults;
    m.scheduler = services_.scheduler;
    // Without monitoring the factory stays unset and no system path monitor is created from here.
    if (services_.monitorNetwork)
        m.makeMonitor = [] { return NetworkPathMonitor::createSystem(QStringLiteral("dropbox.networkPath")); };
    m.transfer = transfer_.get();
    m.stagingFolder = staging;
    dropbox_ = std::make_unique<DropboxUploadManager>(std::move(m));

    QString iCloudStaging = services_.iCloudStagingFolder;
    if (iCloudStaging.isEmpty() && !AppPaths::caches().isEmpty())
        iCloudStaging = AppPaths::caches() + QStringLiteral("/TolvekICloudUploads");
    container_ = UbiquityContainer::createSystem();
    iCloud_ = std::make_unique<ICloudDriveUploadManager>(
        ICloudDriveUploadManager::Services{services_.defaults, services_.scheduler, container_.get(), iCloudStaging});
    connect(&iCloud_->queue(), &UploadQueue::uploadsChanged, this, &StorageUploadCoordinator::changed);
    connect(iCloud_.get(), &ICloudDriveUploadManager::availabilityChanged, this, &StorageUploadCoordinator::changed);

    // A missing value becomes an empty text, which selects Dropbox.
    selected_ = storageProviderFromRawValue(services_.defaults->stringValue(kSelectedProviderKey).value_or(QString()));

    connect(&dropbox_->queue(), &UploadQueue::uploadsChanged, this, &StorageUploadCoordinator::changed);
    connect(dropbox_.get(), &DropboxUploadManager::linkChanged, this, &StorageUploadCoordinator::changed);
    connect(account_.get(), &DropboxAccount::linkChanged, this, [this] { dropbox_->setLinked(account_->isLinked()); });
    // One transfer ends and the next begins in one call: the state is read
    // once that has settled, so an idle inhibition is not dropped between.
    auto transferring = [this] {
        // Each queue signal posts one check to the event loop. If one transfer ends and another
        // starts before it runs, now still equals transferring_ and nothing is emitted.
        QMetaObject::invokeMethod(
            this,
            [this] {
                const bool now = isTransferring();
                if (now == transferring_) return;
                transferring_ = now;
                emit transferringChanged(now);
            },
            Qt::QueuedConnection);
    };
    connect(&dropbox_->queue(), &UploadQueue::transferringChanged, this, transferring);
    connect(&iCloud_->queue(), &UploadQueue::transferringChanged, this, transferring);
    // Comes last, so that a linkChanged emitted during this call already reaches the Dropbox
    // manager.
    account_->configureClientIfNeeded();
}

// Both queues count, since a transfer of the destination that is not selected also has to keep the
// program from idling.
bool StorageUploadCoordinator::isTransferring() const {
    return dropbox_->queue().isTransferring() || iCloud_->queue().isTransferring();
}

// Defined here because the header only forward-declares the owned types, and unique_ptr needs them
// complete to delete them.
StorageUploadCoordinator::~StorageUploadCoordinator() = default;

QString StorageUploadCoordinator::stagingFolder() const { return selectedQueue().stagingFolder(); }

UploadQueue& StorageUploadCoordinator::selectedQueue() {
    return selected_ == StorageProvider::dropbox ? dropbox_->queue() : iCloud_->queue();
}

const UploadQueue& StorageUploadCoordinator::selectedQueue() const {
    return selected_ == StorageProvider::dropbox ? dropbox_->queue() : iCloud_->queue();
}

// The signal goes out before the assignment, so a directly connected slot that reads the selection
// still gets the old one.
void StorageUploadCoordinator::setSelectedProvider(StorageProvider provider) {
    emit changed();
    selected_ = provider;
    services_.defaults->setValue(kSelectedProviderKey, rawValue(provider));
}

QList<UploadRecord> StorageUploadCoordinator::activeUploads() const { return selectedQueue().uploads(); }

bool StorageUploadCoordinator::isSelectedProviderAvailable() const {
    return selected_ == StorageProvider::dropbox ? dropbox_->isLinked() : iCloud_->isAvailable();
}

int StorageUploadCoordinator::pendingUploadCount() const { return selectedQueue().pendingUploadCount(); }

// The selection plays no part: a redirect can finish linking Dropbox while iCloud Drive is
// selected.
bool StorageUploadCoordinator::handleRedirectURL(const QString& url) { return account_->handleRedirectURL(url); }

}  // namespace tolvek
