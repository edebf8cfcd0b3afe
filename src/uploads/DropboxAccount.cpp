/*
 * Signs a Dropbox account in through the browser and keeps its tokens usable. beginAuthorization()
 * leaves a verifier and a state behind; handleRedirectURL() checks the state, and exchangeCode()
 * trades the returned code and the verifier for tokens. refreshAccessToken() later replaces the
 * access token alone. The members uid_, accessToken_ and refreshToken_ mirror the stored entry and
 * are filled by configureClientIfNeeded() or by a finished exchange. Requests run asynchronously
 * on network_, and their results show as signals or through the handler given to
 * refreshAccessToken().
 */
#include "uploads/DropboxAccount.h"

#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "uploads/DropboxHttpTransfer.h"
#include "uploads/UploadLog.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

namespace tolvek {

namespace {
const QString kTag = QStringLiteral("DropboxUploadManager: ");

// The configured API address as far as it is safe to print: scheme, host, port.
QString apiAddressForLog(const DefaultsStore& defaults) {
    // With no address configured this gives an empty text, because the built-in default is not
    // substituted here.
    const QUrl url(defaults.stringValue(QStringLiteral("dropboxAPIBaseURL")).value_or(QString()));
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}
}

DropboxAccount::DropboxAccount(DefaultsStore& defaults, SecretStore& secrets, QObject* parent)
    : QObject(parent), defaults_(defaults), secrets_(secrets) {
    // The finished handlers below do not delete their replies; this setting makes Qt do it after
    // finished() has been delivered. A reply must therefore not be kept beyond its handler.
    network_.setAutoDeleteReplies(true);
}

// A blank id counts as absent: a value of two spaces trims to nothing and gives no id, so callers
// need no emptiness check of their own.
std::optional<QString> DropboxAccount::storedLinkedTokenUID() const {
    const QString uid = defaults_.stringValue(kLinkedUIDKey).value_or(QString()).trimmed();
    if (uid.isEmpty()) return std::nullopt;
    return uid;
}

void DropboxAccount::configureClientIfNeeded() {
    if (hasConfigured_) return;
    // Set before the early returns, so a run that finds no app key or no linked id also counts as
    // the one attempt.
    hasConfigured_ = true;
    const QString appKey = defaults_.stringValue(kAppKeyKey).value_or(QString()).trimmed();
    configured_ = !appKey.isEmpty();
    if (!configured_) return;
    const auto uid = storedLinkedTokenUID();
    if (!uid) return;
    // A missing secret, or text that is not a JSON object, becomes an empty object here. The
    // lookups below then yield empty tokens and the account simply stays unlinked.
    const QJsonObject tokens =
        QJsonDocument::fromJson(secrets_.readSecret(kTokensSecret).value_or(QString()).toUtf8()).object();
    const QJsonObject entry = tokens.value(*uid).toObject();
    uid_ = *uid;
    refreshToken_ = entry.value(QStringLiteral("refresh_token")).toString();
    accessToken_ = entry.value(QStringLiteral("access_token")).toString();
    // isLinked() looks at the access token alone, so an entry holding just a refresh token would
    // count as unlinked. The placeholder text keeps such an account linked until
    // refreshAccessToken() puts a real token in its place.
    if (accessToken_.isEmpty() && !refreshToken_.isEmpty()) accessToken_ = QStringLiteral("expired");
    if (isLinked()) {
        emit linkChanged();
        refreshLinkState();
    }
}

namespace {

// Reads the defaults at each call, unlike configured_, which keeps the answer found by
// configureClientIfNeeded().
QString appKeyOf(const DefaultsStore& defaults) {
    return defaults.stringValue(DropboxAccount::kAppKeyKey).value_or(QString()).trimmed();
}

// Gives nothing when the configured address fails the checks of DropboxHttpTransfer::baseURL(),
// and callers must then send no request.
std::optional<QUrl> apiBase(const DefaultsStore& defaults) {
    return DropboxHttpTransfer::baseURL(defaults, QStringLiteral("dropboxAPIBaseURL"),
                                        QStringLiteral("https://api.dropboxapi.com"));
}

// Appends to the path the base already has, so a base ending in "/proxy" and the path
// "/oauth2/token" give "/proxy/oauth2/token". The base is a copy; the caller's URL is unchanged.
QUrl withPath(QUrl base, const QString& path) {
    base.setPath(base.path() + path);
    return base;
}

// The URL alphabet without padding can stand in a query as it is: 32 bytes give 43 characters, 16
// bytes give 22.
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

}  // namespace

// Ending a wait erases the verifier and state, so a redirect that arrives later no longer matches.
// Starting one leaves both alone, which lets beginAuthorization() fill them first.
void DropboxAccount::setAuthorizing(bool value) {
    if (authorizing_ == value) return;
    authorizing_ = value;
    if (!value) {
        verifier_.clear();
        state_.clear();
    }
    emit isAuthorizingChanged();
}

// Signals real changes only; a refresh that brings the same name again stays silent.
void DropboxAccount::setDisplayName(std::optional<QString> name) {
    if (displayName_ == name) return;
    displayName_ = std::move(name);
    emit accountDisplayNameChanged();
}

// A blank id removes the key instead of storing an empty value, which keeps storedLinkedTokenUID()
// and the store in agreement.
void DropboxAccount::storeLinkedTokenUID(const QString& uid) {
    const QString trimmed = uid.trimmed();
    if (trimmed.isEmpty())
        defaults_.remove(kLinkedUIDKey);
    else
        defaults_.setValue(kLinkedUIDKey, trimmed);
}

std::optional<QUrl> DropboxAccount::beginAuthorization() {
    configureClientIfNeeded();
    const QString appKey = appKeyOf(defaults_);
    if (appKey.isEmpty()) {
        uploadLog(kTag + QStringLiteral("No Dropbox app key is set (\"DROPBOX_APP_KEY\"): no account can be linked"));
        return std::nullopt;
    }
    const auto web = DropboxHttpTransfer::baseURL(defaults_, QStringLiteral("dropboxWebBaseURL"),
                                                  QStringLiteral("https://www.dropbox.com"));
    // The API address is checked along with the web address although only the latter is opened
    // now: the code that comes back has to be exchanged at the API address, and finding it
    // unusable then would waste the sign-in.
    if (!web || !apiBase(defaults_)) {
        uploadLog(kTag + QStringLiteral("Sign-in refused: a Dropbox address is not an https address (%1)")
                             .arg(apiAddressForLog(defaults_)));
        return std::nullopt;
    }
    // The 32 bytes are filled as eight 32-bit words. Their encoded form has 43 characters, the
    // shortest verifier PKCE allows, so a smaller buffer would break the sign-in.
    QByteArray random(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(random.data()),
                                         reinterpret_cast<quint32*>(random.data() + random.size()));
    verifier_ = base64Url(random);
    // Refills just the first 16 bytes, and left(16) below takes exactly those. The state travels
    // openly in the address, so it must not carry bytes of the verifier, which still fill the rest
    // of the buffer.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(random.data()),
                                         reinterpret_cast<quint32*>(random.data() + 16));
    state_ = QString::fromLatin1(base64Url(random.left(16)));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), appKey);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    // The hash is taken over the encoded verifier text, not over the raw random bytes, because the
    // server repeats it on the code_verifier text that exchangeCode() sends.
    query.addQueryItem(QStringLiteral("code_challenge"),
                       QString::fromLatin1(base64Url(QCryptographicHash::hash(verifier_, QCryptographicHash::Sha256))));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    // Asks for a refresh token beside the access token; without one refreshAccessToken() could
    // only report failure.
    query.addQueryItem(QStringLiteral("token_access_type"), QStringLiteral("offline"));
    query.addQueryItem(QStringLiteral("redirect_uri"), kRedirectURI);
    query.addQueryItem(QStringLiteral("state"), state_);
    QUrl url = withPath(*web, QStringLiteral("/oauth2/authorize"));
    url.setQuery(query);
    // Written directly because setAuthorizing(false) would erase the verifier and state made
    // above. With the flag down, setAuthorizing(true) signals even when an earlier wait was still
    // open.
    authorizing_ = false;  // a new wait, announced once
    setAuthorizing(true);
    // setAuthorizing(true) keeps the verifier and state just made.
    return url;
}

bool DropboxAccount::handleRedirectURL(const QString& text) {
    configureClientIfNeeded();
    if (!configured_) return false;
    const QUrl url(text);
    const QUrl redirect(kRedirectURI);
    // Scheme and host identify the redirect: "tolvek" and "dropbox-auth". The query is left out of
    // the comparison, since it differs with each sign-in.
    const bool ours = url.scheme() == redirect.scheme() && url.host() == redirect.host();
    if (!ours) {
        setAuthorizing(false);
        return false;
    }
    const QUrlQuery query(url);
    // The empty check matters on its own: a URL without a state parameter yields an empty text,
    // which would equal an empty state_.
    if (!authorizing_ || state_.isEmpty() || query.queryItemValue(QStringLiteral("state")) != state_) {
        // A sign-in this process did not begin (or an old one): its code is
        // never used.
        uploadLog(kTag + QStringLiteral("Ignored a Dropbox sign-in that this program did not begin"));
        setAuthorizing(false);
        return false;
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        // Cancelled or refused in the browser: nothing is stored.
        uploadLog(kTag + QStringLiteral("Dropbox sign-in ended without access: ") +
                  query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded).left(64));
        setAuthorizing(false);
        // An account linked earlier keeps its tokens when a new sign-in is cancelled, so its
        // display name is asked for again.
        refreshLinkState();
        return true;
    }
    // The result is true as soon as the exchange is handed over. Whether it worked shows later,
    // through linkChanged() or the end of the wait.
    exchangeCode(code);
    return true;
}

void DropboxAccount::exchangeCode(const QString& code) {
    const auto base = apiBase(defaults_);
    if (!base) {
        uploadLog(kTag + QStringLiteral("Sign-in refused: the Dropbox address is not an https address (%1)")
                             .arg(apiAddressForLog(defaults_)));
        setAuthorizing(false);
        return;
    }
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code"), code);
    // Copied into the form now, because setAuthorizing(false) clears the verifier once the answer
    // is in.
    form.addQueryItem(QStringLiteral("code_verifier"), QString::fromLatin1(verifier_));
    form.addQueryItem(QStringLiteral("client_id"), appKeyOf(defaults_));
    // Must be the same text that beginAuthorization() sent, as OAuth compares the two.
    form.addQueryItem(QStringLiteral("redirect_uri"), kRedirectURI);
    QNetworkRequest request(withPath(*base, QStringLiteral("/oauth2/token")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    request.setTransferTimeout(30000);
    QNetworkReply* reply = network_.post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    // Passing this as the context drops the handler if the account object is destroyed before the
    // answer arrives.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        const QJsonObject json = QJsonDocument::fromJson(reply->readAll()).object();
        const QString access = json.value(QStringLiteral("access_token")).toString();
        QString uid = json.value(QStringLiteral("uid")).toString();
        // The user id is the key of the stored entry, so account_id serves in its place when the
        // answer has no usable uid.
        if (uid.trimmed().isEmpty()) uid = json.value(QStringLiteral("account_id")).toString();
        if (reply->error() != QNetworkReply::NoError || access.isEmpty()) {
            uploadLog(kTag + QStringLiteral("Dropbox sign-in failed: ") +
                      json.value(QStringLiteral("error")).toString(QStringLiteral("no answer")).left(64));
            setAuthorizing(false);
            refreshLinkState();
            return;
        }
        // The whole object is read, changed and written back, so entries stored for other user ids
        // survive.
        QJsonObject tokens =
            QJsonDocument::fromJson(secrets_.readSecret(kTokensSecret).value_or(QString()).toUtf8()).object();
        // Dropbox gives a lifetime, while the store holds a point in time: 14400 received at
        // second 1000000 is stored as 1014400. A missing lifetime counts as 0.
        const double expires = json.value(QStringLiteral("expires_in")).toDouble(0);
        const QString refresh = json.value(QStringLiteral("refresh_token")).toString();
        if (!uid.trimmed().isEmpty())
            tokens.insert(uid.trimmed(), QJsonObject{{"refresh_token", refresh},
                                                     {"access_token", access},
                                                     {"expires_at", QDateTime::currentSecsSinceEpoch() + expires}});
        secrets_.writeSecret(kTokensSecret, QString::fromUtf8(QJsonDocument(tokens).toJson(QJsonDocument::Compact)));
        storeLinkedTokenUID(uid);
        uid_ = uid.trimmed();
        accessToken_ = access;
        refreshToken_ = refresh;
        setAuthorizing(false);
        refreshLinkState();
        // Emitted last, so a listener already finds the new tokens in place and the wait ended.
        // The display name usually follows later, with its own signal.
        emit linkChanged();
    });
}

void DropboxAccount::refreshLinkState() {
    if (!isLinked()) {
        setDisplayName(std::nullopt);
        return;
    }
    postLinkFollowUp();
    const auto base = apiBase(defaults_);
    if (!base) return;
    QNetworkRequest request(withPath(*base, QStringLiteral("/2/users/get_current_account")));
    request.setRawHeader("Authorization", "Bearer " + accessToken_.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setTransferTimeout(30000);
    // This endpoint takes no arguments, which Dropbox expects as the JSON value null in the body.
    QNetworkReply* reply = network_.post(request, QByteArray("null"));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        const QJsonObject json = QJsonDocument::fromJson(reply->readAll()).object();
        const QString name =
            json.value(QStringLiteral("name")).toObject().value(QStringLiteral("display_name")).toString();
        // A failed request clears the name but leaves the tokens alone: the account stays linked,
        // merely without a name to show.
        if (reply->error() != QNetworkReply::NoError || name.isEmpty()) {
            setDisplayName(std::nullopt);
            return;
        }
        setDisplayName(name);
    });
}

void DropboxAccount::postLinkFollowUp() {
    if (storedLinkedTokenUID()) return;
    const QJsonObject tokens =
        QJsonDocument::fromJson(secrets_.readSecret(kTokensSecret).value_or(QString()).toUtf8()).object();
    // keys() is sorted as text, so "first" means the smallest id and not the oldest entry: of "9"
    // and "20" it picks "20". With no stored tokens the empty text just removes the key.
    storeLinkedTokenUID(tokens.isEmpty() ? QString() : tokens.keys().first());
}

// The handler must be callable. It runs before this method returns when the refresh is refused up
// front, otherwise once the answer has arrived. A failure leaves the old tokens as they were.
void DropboxAccount::refreshAccessToken(std::function<void(bool)> done) {
    const QString appKey = defaults_.stringValue(kAppKeyKey).value_or(QString()).trimmed();
    const auto base = DropboxHttpTransfer::baseURL(defaults_, QStringLiteral("dropboxAPIBaseURL"),
                                                   QStringLiteral("https://api.dropboxapi.com"));
    if (!base) {
        // A token goes only over https (or to this machine, for tests).
        uploadLog(kTag + QStringLiteral("Token refresh refused: the Dropbox address is not an https address (%1)")
                             .arg(apiAddressForLog(defaults_)));
        done(false);
        return;
    }
    if (refreshToken_.isEmpty() || appKey.isEmpty()) {
        done(false);
        return;
    }
    QUrl url = *base;
    url.setPath(url.path() + QStringLiteral("/oauth2/token"));
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), refreshToken_);
    form.addQueryItem(QStringLiteral("client_id"), appKey);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    request.setTransferTimeout(30000);
    QNetworkReply* reply = network_.post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    connect(reply, &QNetworkReply::finished, this, [this, reply, done] {
        const QJsonObject json = QJsonDocument::fromJson(reply->readAll()).object();
        const QString token = json.value(QStringLiteral("access_token")).toString();
        if (reply->error() != QNetworkReply::NoError || token.isEmpty()) {
            uploadLog(kTag + QStringLiteral("Token refresh failed: ") +
                      json.value(QStringLiteral("error")).toString(QStringLiteral("no answer")));
            done(false);
            return;
        }
        accessToken_ = token;
        QJsonObject tokens =
            QJsonDocument::fromJson(secrets_.readSecret(kTokensSecret).value_or(QString()).toUtf8()).object();
        const double expires = json.value(QStringLiteral("expires_in")).toDouble(0);
        // insert() replaces the whole entry, so the refresh token in memory is written again;
        // leaving it out would lose it from the store.
        tokens.insert(uid_, QJsonObject{{"refresh_token", refreshToken_},
                                        {"access_token", token},
                                        {"expires_at", QDateTime::currentSecsSinceEpoch() + expires}});
        secrets_.writeSecret(kTokensSecret, QString::fromUtf8(QJsonDocument(tokens).toJson(QJsonDocument::Compact)));
        // Called after the new token is in place, so a handler that repeats its request at once
        // reads the new value from accessToken().
        done(true);
    });
}

}  // namespace tolvek
