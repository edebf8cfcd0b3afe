/*
 * Posts the user debug log to the configured service and trims the log once receipt is confirmed.
 * send() turns the stored identifier and the host setting into an address, takes a snapshot of the
 * log and starts the request; readyRead gathers the reply under a size cap, and finish() judges it
 * and reports through the completion. reply_ marks the running upload: it turns away a second
 * send() and lets signals of another reply be ignored. sent_ must stay unchanged until finish(),
 * because it tells which bytes to remove.
 */
#include "views/settings/DebugLogUpload.h"

#include "diagnostics/UserDebugLog.h"
#include "platform/DefaultsStore.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QUrlQuery>
#include <QUuid>

namespace tolvek::views::settings {

QString userDebugUserID(DefaultsStore& defaults) {
    const QString key = QString::fromLatin1(kUserDebugUIDKey);
    const QString stored = defaults.stringValue(key).value_or(QString());
    if (!stored.isEmpty()) return stored;
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    defaults.setValue(key, fresh);
    return fresh;
}

std::optional<QUrl> makerWebServiceBase(DefaultsStore& defaults) {
    QString base = defaults.stringValue(QString::fromLatin1(kWebServiceHostSettingKey)).value_or(QString()).trimmed();
    if (base.isEmpty()) return std::nullopt;
    // A bare host gets the https scheme; a value with its own scheme keeps it, so an http address
    // fails the check below rather than being upgraded.
    if (!base.contains(QStringLiteral("://"))) base = QStringLiteral("https://") + base;
    QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.scheme().toLower() != QStringLiteral("https"))
        return std::nullopt;
    url.setPath({});
    url.setQuery(QString());
    url.setFragment({});
    return url;
}

std::optional<QUrl> debugLogUploadUrl(const QUrl& base, const QString& userID) {
    QUrl url = base;
    url.setPath(QStringLiteral("/debug/rx"));
    QUrlQuery query;
    // QUrlQuery leaves a plus sign as it is, which servers commonly read as a space; encoding the
    // identifier first sends it as %2B.
    query.addQueryItem(QStringLiteral("id"), QString::fromLatin1(QUrl::toPercentEncoding(userID)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

bool isUploadConfirmed(int status, const QByteArray& body) {
    if (status != 200) return false;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(body);
    if (decoder.hasError()) return false;
    return text.trimmed() == QStringLiteral("OK");
}

// defaults_ reads environment before it is moved from, which relies on defaults_ being declared
// ahead of environment_.
DebugLogUploader::DebugLogUploader(Environment environment, QObject* parent)
    : QObject(parent),
      defaults_(environment.defaults ? *environment.defaults : DefaultsStore::standard()),
      environment_(std::move(environment)),
      network_(new QNetworkAccessManager(this)) {}

DebugLogUploader::~DebugLogUploader() {
    if (reply_) {
        // Disconnecting comes first: abort() emits finished, which would otherwise run finish()
        // and the completion while this object is being destroyed. The completion of an upload cut
        // off here is not called.
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void DebugLogUploader::send(Completion done) {
    if (reply_) {
        if (done) done(QStringLiteral("An upload is already running"));
        return;
    }
    const QString userID = userDebugUserID(defaults_);
    const auto base = makerWebServiceBase(defaults_);
    const auto url = base ? debugLogUploadUrl(*base, userID) : std::nullopt;
    if (!url) {
        if (done) done(QStringLiteral("Invalid URL"));
        return;
    }
    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain; charset=utf-8"));
    request.setTransferTimeout(int(environment_.timeout.count()));
    // A redirect is not followed; its 3xx status then fails the confirmation and the log keeps its
    // lines.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!environment_.extraCaCertificates.isEmpty()) tls.addCaCertificates(environment_.extraCaCertificates);
    request.setSslConfiguration(tls);

    // Every line queued until now is in the snapshot; a log that cannot be
    // read goes as an empty body.
    sent_ = snapshotUserDebugLog().value_or(QByteArray());
    body_.clear();
    overflow_ = false;
    done_ = std::move(done);
    QNetworkReply* reply = network_->post(request, sent_);
    reply_ = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply != reply_) return;
        // Asks for one byte more than the cap so that an excess shows: with 60000 bytes held, at
        // most 5537 are read, and a total of 65537 means overflow.
        const QByteArray chunk = reply->read(kMaxReplyBytes + 1 - body_.size());
        body_.append(chunk);
        if (body_.size() > kMaxReplyBytes) {
            overflow_ = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void DebugLogUploader::finish(QNetworkReply* reply) {
    if (reply != reply_) return;
    reply_ = nullptr;
    reply->deleteLater();
    if (!overflow_ && reply->bytesAvailable() > 0) body_.append(reply->read(kMaxReplyBytes + 1 - body_.size()));
    // Without an HTTP response the attribute is absent and status is 0, which selects the network
    // error's text; a 404 has a status and is reported with its body instead.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::optional<QString> error;
    if (overflow_ || body_.size() > kMaxReplyBytes) {
        error = QStringLiteral("Reply too large");
    } else if (reply->error() != QNetworkReply::NoError && status == 0) {
        error = reply->errorString();
    } else if (!isUploadConfirmed(status, body_)) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder.decode(body_);
        if (decoder.hasError()) text.clear();
        error = QStringLiteral("HTTP %1: %2").arg(status).arg(text.trimmed());
    } else {
        // Only what was sent goes; lines written meanwhile stay.
        removeSentUserDebugLogPrefix(sent_);
    }
    sent_.clear();
    body_.clear();
    // The completion is moved out and the upload's state cleared before it runs, so it may call
    // send() again at once.
    Completion done = std::move(done_);
    done_ = nullptr;
    if (done) done(error);
}

}  // namespace tolvek::views::settings
