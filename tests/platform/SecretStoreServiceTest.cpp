// Runs under tests/support/with-secret-service.sh: a private session bus with
// an unlocked gnome-keyring, announced by TOLVEK_SECRET_SERVICE=1.
#include "platform/SecretStore.h"

#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace tolvek;

using test::anyFileContains;

namespace {

const QString kKey = QStringLiteral("qlabPasscode");

// secret-tool is an independent client of the same Secret Service.
std::optional<QString> lookUpWithSecretTool(const QString& key) {
    QByteArray out;
    const int code = test::runCommand(QStringLiteral("secret-tool lookup server Tolvek user %1").arg(key), &out);
    if (code != 0) return std::nullopt;
    return QString::fromUtf8(out);
}

}  // namespace

TEST(SecretStoreService, RoundTripThroughTheSecretService) {
    if (qgetenv("TOLVEK_SECRET_SERVICE") != "1") GTEST_SKIP() << "needs with-secret-service.sh";
    ASSERT_TRUE(test::haveProgram(QStringLiteral("secret-tool")));

    SecretStore store;
    // The wrapper promises a Secret Service: a store that is not persistent
    // here is a failure, not a reason to skip.
    ASSERT_TRUE(store.isPersistent());

    const QString secret = QStringLiteral("pa55-wörd with spaces");
    EXPECT_EQ(store.writeSecret(kKey, secret), SecretStore::Storage::secretService);
    EXPECT_EQ(store.readSecret(kKey), secret);
    EXPECT_EQ(lookUpWithSecretTool(kKey), secret);

    // Another store (as in the next launch) finds it in the service.
    EXPECT_EQ(SecretStore().readSecret(kKey), secret);
    EXPECT_FALSE(SecretStore().readSecret(QStringLiteral("neverWritten")).has_value());

    EXPECT_EQ(store.writeSecret(kKey, QStringLiteral("second")), SecretStore::Storage::secretService);
    EXPECT_EQ(SecretStore().readSecret(kKey), QStringLiteral("second"));

    // The plain-text files of the session (config, data, cache) never hold it;
    // the keyring's own file is encrypted.
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    EXPECT_FALSE(anyFileContains(home, secret.toUtf8()));

    store.removeSecret(kKey);
    EXPECT_FALSE(store.readSecret(kKey).has_value());
    EXPECT_FALSE(SecretStore().readSecret(kKey).has_value());
    EXPECT_FALSE(lookUpWithSecretTool(kKey).has_value());
    store.removeSecret(kKey);  // removing a missing secret is no error
    EXPECT_TRUE(store.isPersistent());
}
