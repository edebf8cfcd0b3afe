#pragma once
// Sends staged files to Dropbox over its HTTP API: files/upload for files up
// to 140 MiB, upload sessions (start, append_v2 in 8 MiB chunks, the last one
// closing, finish_batch_v2) for larger ones. Bodies are streamed from the
// file or read one chunk at a time. A stalled connection ends after the
// transfer timeout; 429 and 503 wait Retry-After, three times at most; an
// "incorrect_offset" answer resumes at the offset the service names.
//
// Base URLs come from the defaults keys "dropboxAPIBaseURL" and
// "dropboxContentBaseURL" (the real hosts by default); only https is used,
// plain http only to a loopback host. The access token is asked for at every
// request and never logged.
//
// Main thread.

#include "uploads/UploadTransfer.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace tolvek {

class DefaultsStore;

class DropboxHttpTransfer final : public QObject, public UploadTransfer {
    Q_OBJECT

public:
    struct Options {
        int64_t singleRequestLimit = 146'800'640;
        int64_t chunkSize = 8 * 1024 * 1024;
        std::chrono::milliseconds transferTimeout{60'000};
        int maxRetryAfterWaits = 3;
    };

    DropboxHttpTransfer(DefaultsStore& defaults, std::function<QString()> accessToken, Options options,
                        QObject* parent = nullptr);
    ~DropboxHttpTransfer() override;

    bool isAuthorized() const override;
    void start(const UploadRecord& record, std::optional<int64_t> size, Progress progress,
               Completion completion) override;

    void requestSharingLink(const QString& remotePath, LinkCompletion completion) override;

    // Asked once per transfer when the service calls the access token
    // expired; the request is repeated when a new one came.
    using TokenRefresher = std::function<void(std::function<void(bool)>)>;
    void setTokenRefresher(TokenRefresher refresher) { refresher_ = std::move(refresher); }

    // The base URL under a key, when it is https or http to loopback.
    static std::optional<QUrl> baseURL(const DefaultsStore& defaults, const QString& key, const QString& fallback);

    // JSON whose characters beyond printable ASCII are \uXXXX escapes, so it
    // can travel in an HTTP header.
    static QByteArray headerSafeJson(const QJsonObject& object);

private:
    struct Job;
    void sendSingle(const std::shared_ptr<Job>& job);
    void sendChunk(const std::shared_ptr<Job>& job);
    void finishSessions(const std::shared_ptr<Job>& job);
    QNetworkReply* post(const QUrl& url, const QByteArray& apiArg, QIODevice* body, const QByteArray& bodyBytes,
                        const QByteArray& contentType);
    // Waits and resends on 429/503; ends the job on a connection failure or
    // another status; hands 200 and 409 answers (status, body) on.
    void onReply(const std::shared_ptr<Job>& job, QNetworkReply* reply, std::function<void()> resend,
                 std::function<void(int status, const QByteArray& body)> onAnswer);
    void end(const std::shared_ptr<Job>& job, const TransferOutcome& outcome);

    DefaultsStore& defaults_;
    std::function<QString()> accessToken_;
    Options options_;
    QNetworkAccessManager network_;
    TokenRefresher refresher_;
};

}  // namespace tolvek
