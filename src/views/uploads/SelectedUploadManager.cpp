#include "views/uploads/SelectedUploadManager.h"

#include "uploads/DropboxUploadManager.h"
#include "uploads/ICloudDriveUploadManager.h"
#include "uploads/StorageUploadCoordinator.h"

namespace tolvek::views {
namespace {

DropboxUploadManager* selectedDropbox(StorageUploadCoordinator& coordinator) {
    return coordinator.selectedProvider() == StorageProvider::dropbox ? &coordinator.dropboxManager() : nullptr;
}

ICloudDriveUploadManager& iCloud(StorageUploadCoordinator& coordinator) { return coordinator.iCloudDriveManager(); }

}  // namespace

bool hasActiveUpload(const StorageUploadCoordinator& coordinator) {
    for (const UploadRecord& record : coordinator.activeUploads())
        if (record.state == UploadState::uploading) return true;
    return false;
}

std::optional<double> selectedEstimatedTimeRemaining(StorageUploadCoordinator& coordinator, const QDateTime& at) {
    DropboxUploadManager* manager = selectedDropbox(coordinator);
    return manager ? manager->estimatedTimeRemaining(at) : iCloud(coordinator).estimatedTimeRemaining(at);
}

int selectedRetryableFailedCount(StorageUploadCoordinator& coordinator) {
    DropboxUploadManager* manager = selectedDropbox(coordinator);
    return manager ? manager->retryableFailedCount() : iCloud(coordinator).retryableFailedCount();
}

void retryFailedOnSelected(StorageUploadCoordinator& coordinator) {
    if (DropboxUploadManager* manager = selectedDropbox(coordinator))
        manager->retryFailedUploads();
    else
        iCloud(coordinator).retryFailedUploads();
}

void retryOnSelected(StorageUploadCoordinator& coordinator, const QUuid& id) {
    if (DropboxUploadManager* manager = selectedDropbox(coordinator))
        manager->retryUpload(id);
    else
        iCloud(coordinator).retryUpload(id);
}

void deleteOnSelected(StorageUploadCoordinator& coordinator, const QUuid& id) {
    if (DropboxUploadManager* manager = selectedDropbox(coordinator))
        manager->deleteUpload(id);
    else
        iCloud(coordinator).deleteUpload(id);
}

void fetchSharingLink(StorageUploadCoordinator& coordinator, const QUuid& id) {
    if (DropboxUploadManager* manager = selectedDropbox(coordinator)) manager->fetchSharingURL(id);
}

}  // namespace tolvek::views
