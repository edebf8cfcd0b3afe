#pragma once
// The linked Dropbox account: the app key, the stored tokens and their
// refresh.
//
// Tokens live only in the secret store, under "dropboxTokens": a JSON object
// from user id to {"refresh_token", "access_token", "expires_at"} (seconds
// since 1970). The defaults store keeps only the linked user id under
// "dropboxLinkedTokenUID". The app key is the defaults key "DROPBOX_APP_KEY",
// by default the build's (empty: uploads stay off). A refresh is a form POST of
// the refresh grant to "<dropboxAPIBaseURL>/oauth2/token".
//
// Linking: beginAuthorization() makes the sign-in address (OAuth 2 with
// PKCE, "<dropboxWebBaseURL>/oauth2/authorize", a fresh verifier and state)
// for the browser and awaits the redirect "tolvek://dropbox-auth?code=…&state=…",
// which the desktop hands to the program as an opened URL. handleRedirectURL
// takes only that redirect, only while this process awaits one and only
// with the state it made; the code is exchanged (authorization_code grant,
// "<dropboxAPIBaseURL>/oauth2/token") for the tokens, which go to the secret
// store, and the account's user id to the defaults store. Any other URL
// ends the wait and is refused. A linked account's display name is fetched
// (users/get_current_account) at each refreshLinkState().
//
// Tokens travel only to https addresses (plain http only to this machine,
// for tests); any other address is refused with a line that says so. Tokens
// and codes are never logged.
//
// Main thread.

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tolvek {

class DefaultsStore;
class SecretStore;

class DropboxAccount : public QObject {
    Q_OBJECT

public:
    DropboxAccount(DefaultsStore& defaults, SecretStore& secrets, QObject* parent = nullptr);

    static inline const QString kTokensSecret = QStringLiteral("dropboxTokens");
    static inline const QString kLinkedUIDKey = QStringLiteral("dropboxLinkedTokenUID");
    static inline const QString kAppKeyKey = QStringLiteral("DROPBOX_APP_KEY");

    // Reads the app key and the stored account; once.
    void configureClientIfNeeded();
    bool isDropboxAppConfigured() const { return configured_; }
    bool isLinked() const { return !accessToken_.isEmpty(); }
    QString accessToken() const { return accessToken_; }
    std::optional<QString> storedLinkedTokenUID() const;

    static inline const QString kRedirectURI = QStringLiteral("tolvek://dropbox-auth");

    // The address to open in the browser; none (with a line saying why)
    // without an app key or with an address that is not https.
    std::optional<QUrl> beginAuthorization();
    bool isAuthorizing() const { return authorizing_; }
    // True when the URL is the redirect of the authorisation this process
    // began (the exchange follows); false otherwise.
    bool handleRedirectURL(const QString& url);
    // The linked account's display name as Dropbox gives it; none while not
    // linked or when the account request failed.
    std::optional<QString> accountDisplayName() const { return displayName_; }
    // Publishes the link state: the display name is asked for when linked.
    void refreshLinkState();
    // Stores the user id of the first stored token when none is stored.
    void postLinkFollowUp();

    // Asks for a new access token with the stored refresh token; the handler
    // learns whether one came. Main thread.
    void refreshAccessToken(std::function<void(bool)> done);

signals:
    void linkChanged();
    void isAuthorizingChanged();
    void accountDisplayNameChanged();

private:
    void setAuthorizing(bool value);
    void setDisplayName(std::optional<QString> name);
    void exchangeCode(const QString& code);
    void storeLinkedTokenUID(const QString& uid);

    DefaultsStore& defaults_;
    SecretStore& secrets_;
    QNetworkAccessManager network_;
    bool hasConfigured_ = false;
    bool configured_ = false;
    QString uid_;
    QString accessToken_;
    QString refreshToken_;
    bool authorizing_ = false;
    QByteArray verifier_;
    QString state_;
    std::optional<QString> displayName_;
};

}  // namespace tolvek
