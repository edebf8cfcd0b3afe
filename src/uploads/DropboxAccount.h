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
// No login is ever begun by this program, so no authorisation redirect is
// taken: handleRedirectURL refuses every URL and never stores a token or
// code from one. Tokens are never logged.
//
// Main thread.

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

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

    // Always false: no authorisation of this process is under way.
    bool handleRedirectURL(const QString& url);

    // Asks for a new access token with the stored refresh token; the handler
    // learns whether one came. Main thread.
    void refreshAccessToken(std::function<void(bool)> done);

signals:
    void linkChanged();

private:
    DefaultsStore& defaults_;
    SecretStore& secrets_;
    QNetworkAccessManager network_;
    bool hasConfigured_ = false;
    bool configured_ = false;
    QString uid_;
    QString accessToken_;
    QString refreshToken_;
};

}  // namespace tolvek
