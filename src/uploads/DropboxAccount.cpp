#include "uploads/DropboxAccount.h"

#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "uploads/DropboxHttpTransfer.h"
#include "uploads/UploadLog.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

namespace tolvek {

namespace {
const QString kTag = QStringLiteral("DropboxUploadManager: ");
}

DropboxAccount::DropboxAccount(DefaultsStore& defaults, SecretStore& secrets, QObject* parent)
    : QObject(parent), defaults_(defaults), secrets_(secrets) {
    network_.setAutoDeleteReplies(true);
}

std::optional<QString> DropboxAccount::storedLinkedTokenUID() const {
    const QString uid = defaults_.stringValue(kLinkedUIDKey).value_or(QString()).trimmed();
    if (uid.isEmpty()) return std::nullopt;
    return uid;
}

void DropboxAccount::configureClientIfNeeded() {
    if (hasConfigured_) return;
    hasConfigured_ = true;
    const QString appKey = defaults_.stringValue(kAppKeyKey).value_or(QString()).trimmed();
    configured_ = !appKey.isEmpty();
    if (!configured_) return;
    const auto uid = storedLinkedTokenUID();
    if (!uid) return;
    const QJsonObject tokens =
        QJsonDocument::fromJson(secrets_.readSecret(kTokensSecret).value_or(QString()).toUtf8()).object();
    const QJsonObject entry = tokens.value(*uid).toObject();
    uid_ = *uid;
    refreshToken_ = entry.value(QStringLiteral("refresh_token")).toString();
    accessToken_ = entry.value(QStringLiteral("access_token")).toString();
    if (accessToken_.isEmpty() && !refreshToken_.isEmpty()) accessToken_ = QStringLiteral("expired");
    if (isLinked()) emit linkChanged();
}

bool DropboxAccount::handleRedirectURL(const QString&) {
    configureClientIfNeeded();
    return false;
}

void DropboxAccount::refreshAccessToken(std::function<void(bool)> done) {
    const QString appKey = defaults_.stringValue(kAppKeyKey).value_or(QString()).trimmed();
    const auto base = DropboxHttpTransfer::baseURL(defaults_, QStringLiteral("dropboxAPIBaseURL"),
                                                   QStringLiteral("https://api.dropboxapi.com"));
    if (refreshToken_.isEmpty() || appKey.isEmpty() || !base) {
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
        tokens.insert(uid_, QJsonObject{{"refresh_token", refreshToken_},
                                        {"access_token", token},
                                        {"expires_at", QDateTime::currentSecsSinceEpoch() + expires}});
        secrets_.writeSecret(kTokensSecret, QString::fromUtf8(QJsonDocument(tokens).toJson(QJsonDocument::Compact)));
        done(true);
    });
}

}  // namespace tolvek
