// Runs under tests/support/with-secret-service.sh: a refreshed Dropbox token
// goes to the Secret Service (secret-tool finds it), is there again for the
// next run, and never reaches the defaults file.

#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "support/FakeDropbox.h"
#include "support/TestSupport.h"
#include "uploads/DropboxAccount.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tolvek;

// Two lives of the account share one settings file and one keyring entry. The first, in its own
// block, starts from a refresh token alone, renews through the fake and is destroyed; the second
// is built from new objects, so whatever it knows was read back from storage.
TEST(DropboxTokenSecret, RefreshedTokenSurvivesARestartInTheKeyring) {
    if (qgetenv("TOLVEK_SECRET_SERVICE") != "1") GTEST_SKIP() << "needs with-secret-service.sh";
    ASSERT_TRUE(test::haveProgram("secret-tool"));
    test::FakeDropbox dropbox("unused", "keyring-refresh");
    ASSERT_GT(dropbox.port(), 0);
    const QString defaultsPath = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Tolvek/Tolvek.json";
    QString token;
    {
        DefaultsStore defaults(defaultsPath);
        defaults.setValue("dropboxAPIBaseURL", dropbox.baseURL());
        defaults.setValue(DropboxAccount::kAppKeyKey, "key");
        defaults.setValue(DropboxAccount::kLinkedUIDKey, "dbid:3");
        SecretStore secrets(QStringLiteral("Tolvek"), test::kGenerousWait);
        ASSERT_TRUE(secrets.isPersistent());
        // The entry has no access_token, so the token taken after the refresh can only be a
        // renewed one. Its key has to equal the linked UID set above, dbid:3.
        secrets.writeSecret(DropboxAccount::kTokensSecret, R"({"dbid:3":{"refresh_token":"keyring-refresh"}})");
        DropboxAccount account(defaults, secrets);
        account.configureClientIfNeeded();
        std::optional<bool> renewed;
        account.refreshAccessToken([&](bool ok) { renewed = ok; });
        ASSERT_TRUE(test::waitUntil([&] { return renewed.has_value(); }));
        ASSERT_TRUE(*renewed);
        token = account.accessToken();
    }
    QByteArray out;
    // Asked from a separate process, so a copy held only in this program's memory would not pass.
    ASSERT_EQ(test::runCommand("secret-tool lookup server Tolvek user dropboxTokens", &out), 0);
    EXPECT_TRUE(out.contains(token.toUtf8()));

    DefaultsStore defaults(defaultsPath);
    SecretStore secrets(QStringLiteral("Tolvek"), test::kGenerousWait);
    DropboxAccount again(defaults, secrets);
    again.configureClientIfNeeded();
    // No refresh is asked for in this second life: the token has to be there from loading alone.
    EXPECT_TRUE(again.isLinked());
    EXPECT_EQ(again.accessToken(), token);

    QFile file(defaultsPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_FALSE(text.contains(token.toUtf8()));
    // The seeded refresh token is looked for as well as the renewed access token.
    EXPECT_FALSE(text.contains("keyring-refresh"));
}
