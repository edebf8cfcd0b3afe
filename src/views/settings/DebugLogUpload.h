#pragma once
// Sending the user debug log to the maker's web service: the installation's
// debug user identifier, the upload address, the confirmation rule and the
// upload itself.
//
// The upload POSTs the whole log (text/plain; charset=utf-8) to
// "<service>/debug/rx?id=<identifier>" over https with TLS verified, waits at
// most the time-out (30 s), reads at most kMaxReplyBytes of the reply and
// counts only status 200 with the body "OK" (white space around it allowed)
// as confirmed. A confirmed upload removes exactly the bytes it sent from the
// log, so lines written while it was in flight stay for the next one.
//
// The service's base address is the setting "tolvekWebServiceHost" (a host
// name or an https:// address); empty or not https means there is no service.
//
// Thread: main thread.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

#include <QNetworkReply>

class QNetworkAccessManager;

namespace tolvek {
class DefaultsStore;
}

namespace tolvek::views::settings {

inline constexpr char kUserDebugUIDKey[] = "TolvekUserDebugUID";
inline constexpr char kWebServiceHostSettingKey[] = "tolvekWebServiceHost";

// The stored identifier, or a new upper-case UUID stored for next time (a
// stored empty text counts as absent).
QString userDebugUserID(DefaultsStore& defaults);

// The maker's web service as an https base address; none when the setting is
// empty or names anything but an https host.
std::optional<QUrl> makerWebServiceBase(DefaultsStore& defaults);
// The upload address for an identifier; none without a service.
std::optional<QUrl> debugLogUploadUrl(const QUrl& base, const QString& userID);

// Status 200 and a UTF-8 body that is "OK" once trimmed.
bool isUploadConfirmed(int status, const QByteArray& body);

class DebugLogUploader : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kMaxReplyBytes = 64 * 1024;

    struct Environment {
        DefaultsStore* defaults = nullptr;  // none: DefaultsStore::standard()
        std::chrono::milliseconds timeout = std::chrono::seconds(30);
        // Trusted in addition to the system's (tests: their own CA).
        QList<QSslCertificate> extraCaCertificates;
    };

    // Absent on success, otherwise the failure's description (never shown).
    using Completion = std::function<void(std::optional<QString> error)>;

    explicit DebugLogUploader(Environment environment, QObject* parent = nullptr);
    ~DebugLogUploader() override;

    // Starts one upload; `done` runs on the main thread once it ends. A call
    // while one runs fails at once.
    void send(Completion done);
    bool isSending() const { return reply_ != nullptr; }

private:
    void finish(QNetworkReply* reply);

    DefaultsStore& defaults_;
    Environment environment_;
    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    QByteArray sent_;
    QByteArray body_;
    bool overflow_ = false;
    Completion done_;
};

}  // namespace tolvek::views::settings
