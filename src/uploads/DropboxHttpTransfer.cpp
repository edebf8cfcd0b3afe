/*
 * Uploads one local file to Dropbox per job, in a single request or, above a size limit, as a
 * chunked upload session, and also asks for sharing links. start() picks the way; sendSingle(),
 * sendChunk() and finishSessions() each send one request through post() and give its reply to
 * onReply(), which handles lost connections, waits and token renewal before the step sees an
 * answer. The steps and their callbacks share a Job that holds the session, the confirmed offset
 * and the retry state. Upload jobs finish through end(), which runs the completion once;
 * requestSharingLink() works without a job.
 */
#include "uploads/DropboxHttpTransfer.h"

#include "platform/DefaultsStore.h"
#include "uploads/UploadLog.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace tolvek {

namespace {

// Used when the defaults hold no address. A stored address that fails the checks of baseURL() is
// refused, not replaced by these.
const QString kDefaultAPI = QStringLiteral("https://api.dropboxapi.com");
const QString kDefaultContent = QStringLiteral("https://content.dropboxapi.com");

// Mode "add" without autorename makes Dropbox report a conflict when another file holds the path,
// instead of overwriting it or choosing a new name. The conflict handling in sendSingle() and
// finishSessions() relies on this.
QJsonObject commitInfo(const QString& path) {
    return QJsonObject{
        {"path", path}, {"mode", "add"}, {"autorename", false}, {"mute", false}, {"strict_conflict", false}};
}

// Dropbox marks the chosen case of a union with ".tag". A missing or non-object value gives an
// empty text, so comparisons fail quietly and nested lookups need no checks.
QString tagOf(const QJsonValue& v) { return v.toObject().value(QStringLiteral(".tag")).toString(); }

// A connection failure without the URL (which carries no file path, but the
// description needs none).
UploadError connectionError(QNetworkReply::NetworkError error) {
    const UrlErrorCode code = urlErrorCode(error);
    QString text;
    switch (code) {
        case UrlErrorCode::cannotConnectToHost:
            text = QStringLiteral("Could not connect to the server.");
            break;
        case UrlErrorCode::networkConnectionLost:
            text = QStringLiteral("The network connection was lost.");
            break;
        case UrlErrorCode::cannotFindHost:
            text = QStringLiteral("A server with the specified hostname could not be found.");
            break;
        case UrlErrorCode::timedOut:
            text = QStringLiteral("The request timed out.");
            break;
        case UrlErrorCode::notConnectedToInternet:
            text = QStringLiteral("The Internet connection appears to be offline.");
            break;
        case UrlErrorCode::secureConnectionFailed:
            text = QStringLiteral("A TLS error caused the secure connection to fail.");
            break;
        // The number in this text is Qt's NetworkError value, not an HTTP status.
        default:
            text = QStringLiteral("The request failed (error %1).").arg(static_cast<int>(error));
            break;
    }
    return UploadError::url(code, text);
}

// One stretch of a file as a request body, read as the network layer asks,
// so a chunk never sits in memory whole.
class FileSlice final : public QIODevice {
public:
    // Opens nothing yet; openSlice() must succeed before the slice is handed to the network layer.
    FileSlice(const QString& path, qint64 offset, qint64 length) : file_(path), offset_(offset), length_(length) {}

    bool openSlice() {
        // A file too short for the slice is refused before anything is sent: offset 8 with length
        // 4 needs at least 12 bytes. The file is placed at the offset before the device opens, so
        // position 0 of the slice is already right.
        if (!file_.open(QIODevice::ReadOnly) || file_.size() < offset_ + length_ || !file_.seek(offset_)) return false;
        return QIODevice::open(QIODevice::ReadOnly);
    }
    // Random access together with size() lets Qt announce the body's length up front and rewind
    // the body if it has to send it again.
    bool isSequential() const override { return false; }
    qint64 size() const override { return length_; }
    bool seek(qint64 pos) override {
        // Positions count from the start of the slice, and its end is a valid one. The file and
        // the QIODevice base class each keep a position, so both must move together.
        if (pos < 0 || pos > length_ || !file_.seek(offset_ + pos)) return false;
        return QIODevice::seek(pos);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // What is left follows from the file's own position: with offset 100, length 50 and the
        // file at 130, 20 bytes remain, and a request for 64 reads 20. Without this cap the body
        // would run on into the next chunk.
        const qint64 left = length_ - (file_.pos() - offset_);
        if (left <= 0) return 0;
        return file_.read(data, std::min(maxSize, left));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile file_;
    qint64 offset_;
    qint64 length_;
};

TransferOutcome failedWith(const UploadError& error) {
    TransferOutcome o;
    o.kind = TransferOutcome::Kind::failed;
    o.error = error;
    return o;
}

}  // namespace

// State of one upload, held by shared_ptr in the callbacks so that it outlives the method that
// started a request.
struct DropboxHttpTransfer::Job {
    UploadRecord record;
    int64_t size = 0;
    Progress progress;
    Completion completion;
    // Opened by start() to find out early whether the file can be read, and held until end(). The
    // requests read through handles of their own.
    std::unique_ptr<QFile> file;
    // Empty until the first chunk has been answered; sendChunk() tells by this whether to start a
    // session or append to one.
    QString sessionId;
    // Bytes the server has confirmed, not bytes sent, so repeating a chunk starts at the same
    // place.
    int64_t offset = 0;
    // Counts over the whole job, not per request, so a long session shares one allowance of waits.
    int retryAfterWaits = 0;
    bool refreshed = false;
    // Once set, late replies, timers and progress signals of this job are ignored.
    bool ended = false;
    QUrl api, content;
};

DropboxHttpTransfer::DropboxHttpTransfer(DefaultsStore& defaults, std::function<QString()> accessToken, Options options,
                                         QObject* parent)
    : QObject(parent), defaults_(defaults), accessToken_(std::move(accessToken)), options_(options) {
    // Replies go away after their finished handlers, and the body devices parented to them go too.
    network_.setAutoDeleteReplies(true);
}

DropboxHttpTransfer::~DropboxHttpTransfer() = default;

// Asks the token function each time, so a token renewed or dropped in the meantime is noticed.
bool DropboxHttpTransfer::isAuthorized() const { return accessToken_ && !accessToken_().isEmpty(); }

std::optional<QUrl> DropboxHttpTransfer::baseURL(const DefaultsStore& defaults, const QString& key,
                                                 const QString& fallback) {
    const QUrl url(defaults.stringValue(key).value_or(fallback));
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    if (url.scheme() == QLatin1StringView("https")) return url;
    if (url.scheme() == QLatin1StringView("http")) {
        // Plain http is accepted for this machine alone. The name localhost is compared as text
        // because QHostAddress parses numeric addresses and does not resolve names; other host
        // names leave it null and are refused.
        const QHostAddress host(url.host());
        if (url.host() == QLatin1StringView("localhost") || (!host.isNull() && host.isLoopback())) return url;
    }
    return std::nullopt;
}

QByteArray DropboxHttpTransfer::headerSafeJson(const QJsonObject& object) {
    const QString json = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    QByteArray out;
    out.reserve(json.size());
    for (const QChar c : json) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F)
            out.append(static_cast<char>(u));
        else
            out.append(QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0')).toLatin1());
    }
    return out;
}

void DropboxHttpTransfer::start(const UploadRecord& record, std::optional<int64_t> size, Progress progress,
                                Completion completion) {
    auto job = std::make_shared<Job>();
    job->record = record;
    // An unknown size counts as 0 and so leads to the single request, which reads the file to its
    // end whatever its size.
    job->size = size.value_or(0);
    job->progress = std::move(progress);
    job->completion = std::move(completion);
    const auto api = baseURL(defaults_, QStringLiteral("dropboxAPIBaseURL"), kDefaultAPI);
    const auto content = baseURL(defaults_, QStringLiteral("dropboxContentBaseURL"), kDefaultContent);
    if (!api || !content) {
        // Reported from the event loop, so on this path the caller's completion does not run
        // before start() has returned. The unreadable file below is handled the same way.
        QTimer::singleShot(0, this, [this, job] {
            end(job, failedWith(UploadError::other(QStringLiteral("Dropbox service address is not https"))));
        });
        return;
    }
    job->api = *api;
    job->content = *content;
    job->file = std::make_unique<QFile>(record.localFilePath);
    if (!job->file->open(QIODevice::ReadOnly)) {
        QTimer::singleShot(0, this, [this, job] {
            end(job, failedWith(UploadError::other(QStringLiteral("Staged file could not be read"))));
        });
        return;
    }
    // A file of exactly the limit still goes as a single request; one byte more starts a session.
    if (job->size > options_.singleRequestLimit)
        sendChunk(job);
    else
        sendSingle(job);
}

// Sends the device when there is one, else bodyBytes. The caller must keep the device alive as
// long as the reply, which sendSingle() and sendChunk() do by parenting it to the reply.
QNetworkReply* DropboxHttpTransfer::post(const QUrl& url, const QByteArray& apiArg, QIODevice* body,
                                         const QByteArray& bodyBytes, const QByteArray& contentType) {
    QNetworkRequest request(url);
    // The token is fetched for each request, which is why a plain resend after a renewal carries
    // the new one.
    request.setRawHeader("Authorization", "Bearer " + accessToken_().toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // Content requests use their body for file bytes and carry their arguments in this header; the
    // others pass an empty apiArg and send JSON as the body.
    if (!apiArg.isEmpty()) request.setRawHeader("Dropbox-API-Arg", apiArg);
    // Uncompressed answers, so their length can be checked against the body.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(static_cast<int>(options_.transferTimeout.count()));
    // Redirects are not followed, so the token and the file go to no address that baseURL() has
    // not checked. A redirect answer ends the job in onReply() as a service error.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return body ? network_.post(request, body) : network_.post(request, bodyBytes);
}

// Sorts out what is common to the upload steps before the step itself is asked. resend must repeat
// the same request from the job's state; onAnswer sees status 200 or 409 only.
void DropboxHttpTransfer::onReply(const std::shared_ptr<Job>& job, QNetworkReply* reply, std::function<void()> resend,
                                  std::function<void(int, const QByteArray&)> onAnswer) {
    connect(reply, &QNetworkReply::finished, this, [this, job, reply, resend, onAnswer] {
        if (job->ended) return;
        const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QByteArray body = reply->readAll();
        // A status followed by a cut body is a lost connection, not an answer.
        const QNetworkReply::NetworkError error = reply->error();
        // Qt also reports HTTP statuses such as 409 as errors, but with higher values. Those below
        // ProxyConnectionRefusedError concern the connection itself, so a 409 with its JSON body
        // still counts as an answer.
        const bool connectionFailed =
            error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
        // Qt may finish a reply whose body was cut without an error: an
        // answer shorter than its Content-Length is a lost connection too.
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        // With a declared length of 120 and 80 bytes read, the answer was cut. An encoded body is
        // exempt, because its declared length describes the bytes before decoding.
        const bool truncated = declared.isValid() && reply->rawHeader("Content-Encoding").isEmpty() &&
                               declared.toLongLong() != body.size();
        if (!statusAttr.isValid() || connectionFailed || truncated) {
            // Qt reported no error in this case, so one is supplied; reply->error() would give
            // NoError.
            if (truncated && !connectionFailed) {
                end(job, failedWith(connectionError(QNetworkReply::RemoteHostClosedError)));
                return;
            }
            end(job, failedWith(connectionError(reply->error())));
            return;
        }
        const int status = statusAttr.toInt();
        // Once the allowance is used up, the same status falls through to the service error at the
        // end and the job fails.
        if ((status == 429 || status == 503) && job->retryAfterWaits < options_.maxRetryAfterWaits) {
            ++job->retryAfterWaits;
            bool ok = false;
            const int seconds = reply->rawHeader("Retry-After").trimmed().toInt(&ok);
            // "900" waits 300 seconds and "-5" waits none. A missing header, or one holding a
            // date, does not parse as a number and waits one second.
            const int wait = ok ? std::clamp(seconds, 0, 300) : 1;
            QTimer::singleShot(std::chrono::seconds(wait), this, [job, resend] {
                if (!job->ended) resend();
            });
            return;
        }
        // One renewal per job: if the new token is answered as expired too, the job ends with a
        // service error instead of renewing again and again.
        if (status == 401 && body.contains("expired_access_token") && !job->refreshed && refresher_) {
            job->refreshed = true;
            refresher_([this, job, resend](bool renewed) {
                // The renewal may take a while, so the job is checked again before anything is
                // sent for it.
                if (job->ended) return;
                if (renewed)
                    resend();
                else
                    end(job, failedWith(UploadError::service(401, QStringLiteral("expired_access_token/"))));
            });
            return;
        }
        // Dropbox uses 409 for errors particular to an endpoint, with details in the JSON body, so
        // the step has to interpret it.
        if (status == 200 || status == 409) {
            onAnswer(status, body);
            return;
        }
        const QJsonObject json = QJsonDocument::fromJson(body).object();
        QString summary = json.value(QStringLiteral("error_summary")).toString();
        // An answer without a Dropbox summary, such as a proxy's HTML page, is cut to 200 bytes
        // and its whitespace collapsed to make a readable message.
        if (summary.isEmpty()) summary = QString::fromUtf8(body.left(200)).simplified();
        if (status == 429) summary.prepend(QStringLiteral("rate limit: "));
        end(job, failedWith(UploadError::service(status, summary)));
    });
}

void DropboxHttpTransfer::sendSingle(const std::shared_ptr<Job>& job) {
    // Each request streams from its own handle, owned by its reply: the
    // network layer may touch the body until the reply is gone.
    auto* body = new QFile(job->record.localFilePath);
    if (!body->open(QIODevice::ReadOnly)) {
        delete body;
        end(job, failedWith(UploadError::other(QStringLiteral("Staged file could not be read"))));
        return;
    }
    const QByteArray arg = headerSafeJson(commitInfo(job->record.remotePath));
    QUrl url = job->content;
    url.setPath(url.path() + QStringLiteral("/2/files/upload"));
    QNetworkReply* reply = post(url, arg, body, {}, "application/octet-stream");
    // Possible only now, since the reply did not exist before post(). From here on the reply
    // deletes the handle.
    body->setParent(reply);
    connect(reply, &QNetworkReply::uploadProgress, this, [job](qint64 sent, qint64 total) {
        // Qt can report a total of 0 or -1 when it has no length to give; such signals would make
        // a meaningless fraction.
        if (!job->ended && total > 0) job->progress(sent, total);
    });
    onReply(
        job, reply, [this, job] { sendSingle(job); },
        [this, job](int status, const QByteArray& body) {
            const QJsonObject json = QJsonDocument::fromJson(body).object();
            if (status == 200) {
                end(job, {});
                return;
            }
            const QJsonObject error = json.value(QStringLiteral("error")).toObject();
            const QString summary = json.value(QStringLiteral("error_summary")).toString();
            const QJsonObject reason = error.value(QStringLiteral("reason")).toObject();
            // The kind of conflict sits two levels down: error is tagged "path", its reason
            // "conflict", and the reason's conflict member for instance "file", which becomes
            // conflictKind. Other path errors count as plain failures.
            if (tagOf(error) == QLatin1StringView("path") && tagOf(reason) == QLatin1StringView("conflict")) {
                TransferOutcome o;
                o.kind = TransferOutcome::Kind::conflict;
                o.conflictKind = tagOf(reason.value(QStringLiteral("conflict")));
                o.error = UploadError::service(409, summary);
                end(job, o);
                return;
            }
            end(job, failedWith(UploadError::service(409, summary)));
        });
}

void DropboxHttpTransfer::sendChunk(const std::shared_ptr<Job>& job) {
    // With size 10 and a chunk size of 4, the offsets 0, 4 and 8 give lengths 4, 4 and 2.
    const int64_t length = std::min(options_.chunkSize, job->size - job->offset);
    auto* chunk = new FileSlice(job->record.localFilePath, job->offset, length);
    if (length < 0 || !chunk->openSlice()) {
        delete chunk;
        end(job, failedWith(UploadError::other(QStringLiteral("Staged file could not be read"))));
        return;
    }
    // Marks the chunk that reaches the end, and closes the session with it. The batch finish in
    // finishSessions() expects a closed session.
    const bool last = job->offset + length >= job->size;
    QUrl url = job->content;
    QByteArray arg;
    if (job->sessionId.isEmpty()) {
        url.setPath(url.path() + QStringLiteral("/2/files/upload_session/start"));
        arg = headerSafeJson(QJsonObject{{"close", last}});
    } else {
        url.setPath(url.path() + QStringLiteral("/2/files/upload_session/append_v2"));
        arg = headerSafeJson(QJsonObject{
            {"cursor", QJsonObject{{"session_id", job->sessionId}, {"offset", static_cast<double>(job->offset)}}},
            {"close", last}});
    }
    QNetworkReply* reply = post(url, arg, chunk, {}, "application/octet-stream");
    chunk->setParent(reply);
    // Copied because job->offset moves on, while the signal counts this request's bytes only: base
    // 4 and 2 sent report 6 of the whole size.
    const int64_t base = job->offset;
    connect(reply, &QNetworkReply::uploadProgress, this, [job, base](qint64 sent, qint64) {
        if (!job->ended) job->progress(base + sent, job->size);
    });
    onReply(
        job, reply, [this, job] { sendChunk(job); },
        [this, job, length, last](int status, const QByteArray& body) {
            const QJsonObject json = QJsonDocument::fromJson(body).object();
            if (status == 409) {
                const QJsonObject error = json.value(QStringLiteral("error")).toObject();
                const QString summary = json.value(QStringLiteral("error_summary")).toString();
                const double correct = error.value(QStringLiteral("correct_offset")).toDouble(-1);
                // The server's own count wins, for example when a resent chunk had been stored the
                // first time: at offset 4 with a correct offset of 8, sending goes on from 8. A
                // missing value reads as -1 and, like one beyond the size, fails the job.
                if (tagOf(error) == QLatin1StringView("incorrect_offset") && correct >= 0 && correct <= job->size) {
                    job->offset = static_cast<int64_t>(correct);
                    // The server already has all the bytes, so there is no further chunk to send.
                    if (job->offset == job->size)
                        finishSessions(job);
                    else
                        sendChunk(job);
                    return;
                }
                end(job, failedWith(UploadError::service(409, summary)));
                return;
            }
            if (job->sessionId.isEmpty()) {
                job->sessionId = json.value(QStringLiteral("session_id")).toString();
                // Without an id no later chunk could name the session, so the job ends although
                // the status was 200.
                if (job->sessionId.isEmpty()) {
                    end(job, failedWith(UploadError::service(200, QStringLiteral("no session_id"))));
                    return;
                }
            }
            // Moves only after a 200. The resend in onReply() therefore repeats the same chunk,
            // since sendChunk() derives its range from this offset.
            job->offset += length;
            job->progress(job->offset, job->size);
            if (last)
                finishSessions(job);
            else
                sendChunk(job);
        });
}

// Commits the session under the remote path, as a batch with one entry. The cursor's offset is the
// full size, so it must run after all bytes are confirmed.
void DropboxHttpTransfer::finishSessions(const std::shared_ptr<Job>& job) {
    QUrl url = job->api;
    url.setPath(url.path() + QStringLiteral("/2/files/upload_session/finish_batch_v2"));
    const QJsonObject entry{
        {"cursor", QJsonObject{{"session_id", job->sessionId}, {"offset", static_cast<double>(job->size)}}},
        {"commit", commitInfo(job->record.remotePath)}};
    const QByteArray body = QJsonDocument(QJsonObject{{"entries", QJsonArray{entry}}}).toJson(QJsonDocument::Compact);
    QNetworkReply* reply = post(url, {}, nullptr, body, "application/json");
    onReply(
        job, reply, [this, job] { finishSessions(job); },
        [this, job](int status, const QByteArray& answer) {
            const QJsonObject json = QJsonDocument::fromJson(answer).object();
            const QJsonArray entries = json.value(QStringLiteral("entries")).toArray();
            // The status covers the batch as a whole, and the fate of the file stands in its
            // entry. An answer without exactly one entry says nothing certain about this file and
            // counts as a failure.
            if (status != 200 || entries.size() != 1) {
                end(job, failedWith(UploadError::service(
                             status, json.value(QStringLiteral("error_summary")).toString(QStringLiteral("finish")))));
                return;
            }
            const QJsonObject result = entries.at(0).toObject();
            if (tagOf(result) == QLatin1StringView("success")) {
                end(job, {});
                return;
            }
            const QJsonObject failure = result.value(QStringLiteral("failure")).toObject();
            TransferOutcome o;
            o.kind = TransferOutcome::Kind::finishFailed;
            // The three tags go from outer to inner: a taken path gives finishTag "path",
            // finishWriteTag "conflict" and, for instance, conflictKind "file". Levels that are
            // absent stay empty.
            o.finishTag = tagOf(failure);
            const QJsonObject write = failure.value(QStringLiteral("path")).toObject();
            o.finishWriteTag = tagOf(write);
            o.conflictKind = tagOf(write.value(QStringLiteral("conflict")));
            // The HTTP status was 200; 409 is set so that this failure looks like the conflict
            // that sendSingle() reports.
            o.error = UploadError::service(409, o.finishTag);
            end(job, o);
        });
}

// Bypasses onReply(), so there is no waiting, renewal or resend: a failed request gives no link.
// The completion runs before this method returns when the address or the token is missing,
// otherwise after the answer.
void DropboxHttpTransfer::requestSharingLink(const QString& remotePath, LinkCompletion completion) {
    const auto api = baseURL(defaults_, QStringLiteral("dropboxAPIBaseURL"), kDefaultAPI);
    if (!api || !isAuthorized()) {
        completion(std::nullopt);
        return;
    }
    QUrl url = *api;
    url.setPath(url.path() + QStringLiteral("/2/sharing/create_shared_link_with_settings"));
    const QByteArray body = QJsonDocument(QJsonObject{{"path", remotePath}}).toJson(QJsonDocument::Compact);
    QNetworkReply* reply = post(url, {}, nullptr, body, "application/json");
    connect(reply, &QNetworkReply::finished, this, [reply, completion] {
        // Without any HTTP answer the attribute is invalid and reads as 0, which takes the error
        // path below.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonObject json = QJsonDocument::fromJson(reply->readAll()).object();
        const QString summary = json.value(QStringLiteral("error_summary")).toString();
        if (status == 200 && !json.value(QStringLiteral("url")).toString().isEmpty()) {
            const QString url = json.value(QStringLiteral("url")).toString();
            // The log gets the form made by linkForLog(), while the completion receives the full
            // link.
            uploadLog(QStringLiteral("DropboxUploadManager: Got sharing URL: ") + linkForLog(url));
            completion(url);
            return;
        }
        uploadLog(QStringLiteral("DropboxUploadManager: Sharing URL error: HTTP %1 %2").arg(status).arg(summary));
        const QJsonObject error = json.value(QStringLiteral("error")).toObject();
        const QString existing = error.value(QStringLiteral("shared_link_already_exists"))
                                     .toObject()
                                     .value(QStringLiteral("metadata"))
                                     .toObject()
                                     .value(QStringLiteral("url"))
                                     .toString();
        // A link made earlier comes back as an error that carries its metadata. It serves the
        // caller just as well, so it is handed over as a success.
        if (tagOf(error) == QLatin1StringView("shared_link_already_exists") && !existing.isEmpty()) {
            uploadLog(QStringLiteral("DropboxUploadManager: Using existing sharing URL: ") + linkForLog(existing));
            completion(existing);
            return;
        }
        completion(std::nullopt);
    });
}

void DropboxHttpTransfer::end(const std::shared_ptr<Job>& job, const TransferOutcome& outcome) {
    if (job->ended) return;
    // Set before the completion runs, so anything the completion sets off for this job finds it
    // ended and cannot complete it twice.
    job->ended = true;
    if (job->file) job->file.release()->deleteLater();
    // Moved out of the job first, so whatever the completion captured is released on return, even
    // if a pending callback still holds the job.
    Completion completion = std::move(job->completion);
    if (completion) completion(outcome);
}

}  // namespace tolvek
