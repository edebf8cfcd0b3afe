/*
 * Converts the upload destination to and from its raw text by exact, case-sensitive comparison,
 * and hands out one shared list of both destinations.
 */
#include "StorageProvider.h"

namespace tolvek {

QString rawValue(StorageProvider provider) {
    // A value other than iCloudDrive falls to "dropbox", so a new enumerator needs its own branch.
    return provider == StorageProvider::iCloudDrive ? QStringLiteral("iCloudDrive") : QStringLiteral("dropbox");
}

std::optional<StorageProvider> storageProviderFromRawValue(const QString& rawValue) {
    if (rawValue == QLatin1String("dropbox")) return StorageProvider::dropbox;
    if (rawValue == QLatin1String("iCloudDrive")) return StorageProvider::iCloudDrive;
    return std::nullopt;
}

const QList<StorageProvider>& allStorageProviders() {
    static const QList<StorageProvider> providers{StorageProvider::dropbox, StorageProvider::iCloudDrive};
    return providers;
}

}  // namespace tolvek
