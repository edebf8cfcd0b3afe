// The storage coordinator: the stored selection, availability of the
// selected provider, the restored history and the refused redirect.

#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "uploads/DropboxAccount.h"
#include "uploads/DropboxUploadManager.h"
#include "uploads/StorageUploadCoordinator.h"

#include <gtest/gtest.h>

using namespace tolvek;
using tolvek::test::waitUntil;

namespace {

// Builds the real storage coordinator over defaults and secrets that each test fills beforehand,
// then checks what it makes of them. The first test follows the provider choice from its stored
// text through the setter and back to the defaults, and sends in a redirect that must be refused.
// The second stores a history, an app key and account tokens, and expects the coordinator to come
// up with that history and an available Dropbox account.
TEST(StorageUploadCoordinator, SelectionIsExactAndStoredOnEverySet) {
    // The match is exact, including case: "icloudDrive" is unknown, and unknown or empty text
    // falls back to Dropbox.
    const std::pair<QString, StorageProvider> cases[] = {{"dropbox", StorageProvider::dropbox},
                                                         {"iCloudDrive", StorageProvider::iCloudDrive},
                                                         {"icloudDrive", StorageProvider::dropbox},
                                                         {"", StorageProvider::dropbox}};
    for (const auto& [raw, provider] : cases)
        EXPECT_EQ(storageProviderFromRawValue(raw), provider) << raw.toStdString();

    tolvek::test::ScopedHome home;
    DefaultsStore defaults(QString{});
    SecretStore secrets("TolvekUploadsCoordinatorTest", std::chrono::milliseconds(300));
    tolvek::test::ManualScheduler scheduler;
    defaults.setValue(StorageUploadCoordinator::kSelectedProviderKey, "iCloudDrive");
    StorageUploadCoordinator coordinator({&defaults, &secrets, &scheduler, false, home.path() + "/stage"});
    EXPECT_EQ(coordinator.selectedProvider(), StorageProvider::iCloudDrive);
    EXPECT_FALSE(coordinator.isSelectedProviderAvailable());  // no iCloud Drive on this platform
    EXPECT_TRUE(coordinator.activeUploads().isEmpty());

    int changes = 0;
    QObject::connect(&coordinator, &StorageUploadCoordinator::changed, [&] { ++changes; });
    // With the key removed, its return proves that the setter writes even when the provider stays
    // the same.
    defaults.remove(StorageUploadCoordinator::kSelectedProviderKey);
    coordinator.setSelectedProvider(StorageProvider::iCloudDrive);
    EXPECT_EQ(defaults.stringValue(StorageUploadCoordinator::kSelectedProviderKey), "iCloudDrive");
    coordinator.setSelectedProvider(StorageProvider::dropbox);
    // Both calls signal, the first one too, although it did not change the selection.
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(coordinator.isSelectedProviderAvailable());  // no app key, no account
    // No sign-in was started in this test, so a redirect that brings its own token links nothing.
    EXPECT_FALSE(coordinator.handleRedirectURL("db-key://2/token#access_token=planted&uid=1"));
    EXPECT_FALSE(coordinator.dropboxAccount().isLinked());
}

TEST(StorageUploadCoordinator, RestoresTheHistoryAndTheLinkedAccount) {
    tolvek::test::ScopedHome home;
    DefaultsStore defaults(QString{});
    SecretStore secrets("TolvekUploadsCoordinatorTest2", std::chrono::milliseconds(300));
    tolvek::test::ManualScheduler scheduler;
    UploadRecord done;
    done.id = QUuid::createUuid();
    done.fileName = "a.mov";
    done.remotePath = "/Videos/a.mov";
    done.createdAt = scheduler.wallClockNow();
    done.state = UploadState::completed;
    defaults.setValue(DropboxUploadManager::kStorageKey, encodeUploadHistory({done}));
    defaults.setValue(DropboxAccount::kAppKeyKey, "key");
    defaults.setValue(DropboxAccount::kLinkedUIDKey, "dbid:7");
    // The tokens are filed under the account id, which has to match the linked id stored above.
    secrets.writeSecret(DropboxAccount::kTokensSecret, R"({"dbid:7":{"refresh_token":"r","access_token":"a"}})");

    StorageUploadCoordinator coordinator({&defaults, &secrets, &scheduler, false, home.path() + "/stage"});
    scheduler.runDue();
    // The history arrives some time after construction, so the list is not read before it is
    // loaded.
    ASSERT_TRUE(waitUntil([&] { return coordinator.dropboxManager().hasLoadedHistory(); }));
    EXPECT_TRUE(coordinator.isSelectedProviderAvailable());
    ASSERT_EQ(coordinator.activeUploads().size(), 1);
    EXPECT_EQ(coordinator.activeUploads().first().id, done.id);
    // A completed upload is still listed among the active uploads but does not count as pending.
    EXPECT_EQ(coordinator.pendingUploadCount(), 0);
}

}  // namespace
