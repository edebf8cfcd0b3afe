/*
 * Passes each operation to the provider selected at the time of the call, so a change of provider
 * takes effect without any state here. Retrying, deleting and counting failures go through the
 * selected queue, while estimates and sharing links need a concrete manager.
 */
#include "views/uploads/SelectedUploadManager.h"

#include "uploads/DropboxUploadManager.h"
#include "uploads/ICloudDriveUploadManager.h"
#include "uploads/StorageUploadCoordinator.h"
#include "uploads/UploadQueue.h"

namespace tolvek::views {
namespace {

// Null means that Dropbox is not the selected provider.
DropboxUploadManager* selectedDropbox(StorageUploadCoordinator& coordinator) {
    return coordinator.selectedProvider() == StorageProvider::dropbox ? &coordinator.dropboxManager() : nullptr;
}

}  // namespace

// Being in the active list is not enough: a record counts only while its state is uploading.
bool hasActiveUpload(const StorageUploadCoordinator& coordinator) {
    for (const UploadRecord& record : coordinator.activeUploads())
        if (record.state == UploadState::uploading) return true;
    return false;
}

std::optional<double> selectedEstimatedTimeRemaining(StorageUploadCoordinator& coordinator, const QDateTime& at) {
    DropboxUploadManager* manager = selectedDropbox(coordinator);
    return manager ? manager->estimatedTimeRemaining(at) : coordinator.iCloudDriveManager().estimatedTimeRemaining(at);
}

int selectedRetryableFailedCount(StorageUploadCoordinator& coordinator) {
    return coordinator.selectedQueue().retryableFailedCount();
}

void retryFailedOnSelected(StorageUploadCoordinator& coordinator) { coordinator.selectedQueue().retryFailedUploads(); }

void retryOnSelected(StorageUploadCoordinator& coordinator, const QUuid& id) {
    coordinator.selectedQueue().retryUpload(id);
}

void deleteOnSelected(StorageUploadCoordinator& coordinator, const QUuid& id) {
    coordinator.selectedQueue().deleteUpload(id);
}

// Does nothing, and reports nothing, when another provider is selected.
void fetchSharingLink(StorageUploadCoordinator& coordinator, const QUuid& id) {
    if (DropboxUploadManager* manager = selectedDropbox(coordinator)) manager->fetchSharingURL(id);
}

}  // namespace tolvek::views
