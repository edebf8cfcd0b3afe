#pragma once
// The upload destination. Stored and encoded as its raw text: "dropbox",
// "iCloudDrive".
//
// Plain values; any thread.

#include <QList>
#include <QString>

#include <optional>

namespace tolvek {

enum class StorageProvider { dropbox, iCloudDrive };

QString rawValue(StorageProvider provider);
// Exactly one of the two raw texts; anything else gives nothing.
std::optional<StorageProvider> storageProviderFromRawValue(const QString& rawValue);
const QList<StorageProvider>& allStorageProviders();

}  // namespace tolvek
