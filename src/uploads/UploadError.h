#pragma once
// The error of a failed transfer, and the rules that read it: whether it is a
// connection failure (retried with back-off) and the text the user sees.
//
// Descriptions hold the HTTP status and the service's error summary, never a
// file path: a show named "Network" must not look like a lost connection.
// Plain values; any thread.

#include <QNetworkReply>
#include <QString>

#include <chrono>

namespace tolvek {

// Codes of URL loading, as the retry rules name them.
enum class UrlErrorCode : int {
    timedOut = -1001,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    notConnectedToInternet = -1009,
    internationalRoamingOff = -1018,
    callIsActive = -1019,
    dataNotAllowed = -1020,
    badServerResponse = -1011,
    secureConnectionFailed = -1200,
    unknown = -1,
};

struct UploadError {
    enum class Domain { urlLoading, posix, service, other };

    Domain domain = Domain::other;
    int code = 0;  // UrlErrorCode for urlLoading, errno for posix, HTTP status for service
    QString localizedDescription;
    QString fullDescription;

    static UploadError url(UrlErrorCode code, const QString& description);
    static UploadError posix(int errnoValue);
    // An answer of the service: its HTTP status and error summary.
    static UploadError service(int httpStatus, const QString& errorSummary);
    static UploadError other(const QString& description);
};

// The URL-loading code of a Qt network error (unknown for errors that are not
// about reaching the peer).
UrlErrorCode urlErrorCode(QNetworkReply::NetworkError error);

// A connection failure: URL-loading codes of a missing or lost connection,
// the errno values of a down, unreachable or reset network, or a description
// that speaks of the network, a timeout, DNS or an unreachable host.
bool isNetworkError(const UploadError& error);

inline const QString kConnectionFailedText = QStringLiteral("Connection failed while uploading");

// The text left in the record: the connection text, else the first of
// authorization, busy, space, path, or "Upload failed".
QString uploadErrorMessage(const UploadError& error);

// The wait before the n-th network retry of a record (n from 1):
// min(2^(n-1), 60) seconds.
std::chrono::seconds networkRetryDelay(int attempt);

}  // namespace tolvek
