// Linking a Dropbox account against the fake Dropbox, under
// tests/support/with-secret-service.sh: the sign-in address (PKCE), the
// redirect of that sign-in only, the code exchange, the account name, the
// tokens in the Secret Service and nowhere else; and tokens sent only to
// https (or loopback) addresses.

#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "support/FakeDropbox.h"
#include "support/TestSupport.h"
#include "uploads/DropboxAccount.h"

#include <QFile>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace tolvek;

namespace {

// What a browser does with the sign-in address: the fake allows at once and
// redirects; the redirect address.
QString browse(const QUrl& address) {
    QByteArray out;
    test::runCommand(QStringLiteral("curl -s -o /dev/null -w '%{redirect_url}' '%1'")
                         .arg(address.toString(QUrl::FullyEncoded)),
                     &out);
    return QString::fromUtf8(out).trimmed();
}

QString withState(const QString& redirect, const QString& state) {
    QUrl url(redirect);
    QUrlQuery query(url);
    query.removeQueryItem("state");
    query.addQueryItem("state", state);
    url.setQuery(query);
    return url.toString();
}

}  // namespace

TEST(DropboxLink, TheSignInThisProgramBeganLinksTheAccountAndKeepsTheTokensInTheKeyring) {
    if (qgetenv("TOLVEK_SECRET_SERVICE") != "1") GTEST_SKIP() << "needs with-secret-service.sh";
    test::FakeDropbox dropbox("unused");
    ASSERT_GT(dropbox.port(), 0);
    const QString defaultsPath = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Tolvek/Tolvek.json";
    DefaultsStore defaults(defaultsPath);
    defaults.setValue("dropboxAPIBaseURL", dropbox.baseURL());
    defaults.setValue("dropboxWebBaseURL", dropbox.baseURL());
    defaults.setValue(DropboxAccount::kAppKeyKey, "link-key");
    SecretStore secrets;
    ASSERT_TRUE(secrets.isPersistent());
    DropboxAccount account(defaults, secrets);

    // A redirect nobody asked for is refused, and its code never sent.
    EXPECT_FALSE(account.handleRedirectURL("tolvek://dropbox-auth?code=planted&state=guess"));
    const auto address = account.beginAuthorization();
    ASSERT_TRUE(address);
    EXPECT_TRUE(account.isAuthorizing());
    const QUrlQuery query(*address);
    EXPECT_EQ(address->path(), "/oauth2/authorize");
    EXPECT_EQ(query.queryItemValue("client_id"), "link-key");
    EXPECT_EQ(query.queryItemValue("redirect_uri"), "tolvek://dropbox-auth");
    const QString redirect = browse(*address);
    ASSERT_EQ(QUrl(redirect).scheme(), "tolvek") << redirect.toStdString();
    ASSERT_EQ(QUrl(redirect).host(), "dropbox-auth") << redirect.toStdString();
    ASSERT_FALSE(QUrlQuery(QUrl(redirect)).queryItemValue("code").isEmpty()) << redirect.toStdString();

    // The right code with another state: refused, and the wait ends.
    EXPECT_FALSE(account.handleRedirectURL(withState(redirect, "forged")));
    EXPECT_FALSE(account.isAuthorizing());
    EXPECT_FALSE(account.handleRedirectURL(redirect));
    EXPECT_FALSE(dropbox.routes().contains("oauth2/token"));

    const auto again = account.beginAuthorization();
    ASSERT_TRUE(again);
    EXPECT_NE(QUrlQuery(*again).queryItemValue("state"), query.queryItemValue("state"));
    EXPECT_TRUE(account.handleRedirectURL(browse(*again)));
    ASSERT_TRUE(test::waitUntil([&] { return account.accountDisplayName().has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(*account.accountDisplayName(), "Fake Account");
    EXPECT_TRUE(account.isLinked());
    EXPECT_FALSE(account.isAuthorizing());
    EXPECT_EQ(account.storedLinkedTokenUID(), "dbid:linked");

    // The tokens: in the keyring (secret-tool finds them), not in the settings.
    QByteArray stored;
    ASSERT_EQ(test::runCommand("secret-tool lookup server Tolvek user dropboxTokens", &stored), 0);
    EXPECT_TRUE(stored.contains(account.accessToken().toUtf8()));
    EXPECT_TRUE(stored.contains("refresh_token"));
    QFile file(defaultsPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(account.accessToken().toUtf8()));
}

TEST(DropboxLink, TokensGoOnlyToHttpsOrThisMachine) {
    struct Case {
        const char* base;
        bool allowed;
    };
    const Case cases[] = {{"http://192.0.2.1:1", false}, {"http://api.example.invalid", false},
                          {"ftp://127.0.0.1:21", false}, {"https://", false},
                          {"http://127.0.0.1:1", true},  {"https://api.example.invalid", true}};
    for (const Case& c : cases) {
        test::ScopedHome home;
        DefaultsStore defaults(home.path() + "/defaults.json");
        defaults.setValue("dropboxAPIBaseURL", QString::fromLatin1(c.base));
        defaults.setValue(DropboxAccount::kAppKeyKey, "key");
        defaults.setValue(DropboxAccount::kLinkedUIDKey, "dbid:1");
        SecretStore secrets("TolvekLinkTest", std::chrono::milliseconds(500));
        secrets.writeSecret(DropboxAccount::kTokensSecret, R"({"dbid:1":{"refresh_token":"r","access_token":"a"}})");
        DropboxAccount account(defaults, secrets);
        account.configureClientIfNeeded();
        testing::internal::CaptureStdout();
        const bool signIn = account.beginAuthorization().has_value();
        std::optional<bool> refreshed;
        account.refreshAccessToken([&](bool ok) { refreshed = ok; });
        if (!c.allowed) EXPECT_TRUE(refreshed.has_value() && !*refreshed) << c.base;  // at once, nothing sent
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(signIn, c.allowed) << c.base;
        EXPECT_EQ(out.find("is not an https address") != std::string::npos, !c.allowed) << c.base << ": " << out;
    }
}
