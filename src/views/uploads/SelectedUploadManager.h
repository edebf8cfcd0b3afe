#pragma once
// The manager operations of the provider the coordinator selects, read or
// run at the moment of the call. Sharing links exist only for Dropbox.
// Main thread.

#include <QDateTime>
#include <QUuid>

#include <optional>

namespace tolvek {
class StorageUploadCoordinator;
}

namespace tolvek::views {

bool hasActiveUpload(const StorageUploadCoordinator& coordinator);
std::optional<double> selectedEstimatedTimeRemaining(StorageUploadCoordinator& coordinator, const QDateTime& at);
int selectedRetryableFailedCount(StorageUploadCoordinator& coordinator);
void retryFailedOnSelected(StorageUploadCoordinator& coordinator);
void retryOnSelected(StorageUploadCoordinator& coordinator, const QUuid& id);
void deleteOnSelected(StorageUploadCoordinator& coordinator, const QUuid& id);
// A sharing link for a completed Dropbox record; nothing with iCloud Drive.
void fetchSharingLink(StorageUploadCoordinator& coordinator, const QUuid& id);

}  // namespace tolvek::views
