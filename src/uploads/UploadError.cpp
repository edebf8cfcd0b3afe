/*
 * Builds upload errors from four sources and turns them into a retry decision, a user text and a
 * waiting time. The factories keep the numeric code next to its domain, since the same number
 * means different things in each. isNetworkError() tries the code first and then the text, and
 * uploadErrorMessage() asks it before looking for service keywords, so both agree on what a lost
 * connection is.
 */
#include "uploads/UploadError.h"

#include <cerrno>
#include <cstring>

namespace tolvek {

UploadError UploadError::url(UrlErrorCode code, const QString& description) {
    UploadError e;
    e.domain = Domain::urlLoading;
    e.code = static_cast<int>(code);
    e.localizedDescription = description;
    // The free text is inserted last, so a "%1" inside it is not taken for a placeholder.
    e.fullDescription = QStringLiteral("URLError(code: %1, \"%2\")").arg(e.code).arg(description);
    return e;
}

UploadError UploadError::posix(int errnoValue) {
    UploadError e;
    e.domain = Domain::posix;
    e.code = errnoValue;
    e.localizedDescription = QString::fromLocal8Bit(std::strerror(errnoValue));
    e.fullDescription = QStringLiteral("POSIXError(%1, \"%2\")").arg(errnoValue).arg(e.localizedDescription);
    return e;
}

UploadError UploadError::service(int httpStatus, const QString& errorSummary) {
    UploadError e;
    e.domain = Domain::service;
    e.code = httpStatus;
    e.localizedDescription = QStringLiteral("The service answered %1").arg(httpStatus);
    e.fullDescription = QStringLiteral("HTTP %1: %2").arg(httpStatus).arg(errorSummary);
    return e;
}

// The domain stays other and the code 0, so isNetworkError() can judge such an error by its text
// alone.
UploadError UploadError::other(const QString& description) {
    UploadError e;
    e.localizedDescription = description;
    e.fullDescription = description;
    return e;
}

UrlErrorCode urlErrorCode(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
            return UrlErrorCode::cannotConnectToHost;
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::TemporaryNetworkFailureError:
            return UrlErrorCode::networkConnectionLost;
        case QNetworkReply::HostNotFoundError:
            return UrlErrorCode::cannotFindHost;
        case QNetworkReply::TimeoutError:
        // An aborted QNetworkReply reports this error, so an aborted request counts as a timeout
        // and thus as a connection failure.
        case QNetworkReply::OperationCanceledError:
            return UrlErrorCode::timedOut;
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::BackgroundRequestNotAllowedError:
            return UrlErrorCode::notConnectedToInternet;
        case QNetworkReply::UnknownNetworkError:
            return UrlErrorCode::cannotConnectToHost;
        case QNetworkReply::SslHandshakeFailedError:
            return UrlErrorCode::secureConnectionFailed;
        // Not one of the connection codes, so the description decides in isNetworkError().
        default:
            return UrlErrorCode::unknown;
    }
}

bool isNetworkError(const UploadError& error) {
    if (error.domain == UploadError::Domain::urlLoading) {
        switch (static_cast<UrlErrorCode>(error.code)) {
            case UrlErrorCode::notConnectedToInternet:
            case UrlErrorCode::networkConnectionLost:
            case UrlErrorCode::timedOut:
            case UrlErrorCode::cannotFindHost:
            case UrlErrorCode::cannotConnectToHost:
            case UrlErrorCode::dnsLookupFailed:
            case UrlErrorCode::internationalRoamingOff:
            case UrlErrorCode::callIsActive:
            case UrlErrorCode::dataNotAllowed:
                return true;
            default:
                // A code outside the list does not settle the matter: the text below is still
                // searched, as it is for errno values. EHOSTUNREACH, for example, is recognised by
                // its English text "No route to host".
                break;
        }
    }
    if (error.domain == UploadError::Domain::posix) {
        switch (error.code) {
            case ENETDOWN:
            case ENETUNREACH:
            case ENETRESET:
            case ECONNABORTED:
            case ECONNRESET:
            case ETIMEDOUT:
                return true;
            default:
                break;
        }
    }
    // Lower case, because the phrases are and contains() compares case by case. The space keeps
    // the last word of one description apart from the first word of the other.
    const QString text = (error.localizedDescription + u' ' + error.fullDescription).toLower();
    static const char* const phrases[] = {
        "network", "offline",          "not connected",    "connection lost", "timed out",        "timeout",
        "dns",     "host unreachable", "no route to host", "cannot connect",  "could not connect"};
    for (const char* phrase : phrases) {
        if (text.contains(QLatin1StringView(phrase))) return true;
    }
    return false;
}

QString uploadErrorMessage(const UploadError& error) {
    // Must come first: a timeout whose text also mentions a token is reported as a lost
    // connection, not as failed authorization.
    if (isNetworkError(error)) return kConnectionFailedText;
    const QString d = error.fullDescription.toLower();
    if (d.contains(u"auth") || d.contains(u"token")) return QStringLiteral("Dropbox authorization failed");
    if (d.contains(u"rate") && d.contains(u"limit"))
        return QStringLiteral("Dropbox is temporarily busy, please try again");
    // Tested before the path, since a summary such as "path/insufficient_space" holds both words
    // and should name the space.
    if (d.contains(u"insufficient_space") || d.contains(u"quota"))
        return QStringLiteral("Dropbox does not have enough space");
    if (d.contains(u"path") || d.contains(u"not_found")) return QStringLiteral("Invalid Dropbox destination path");
    return QStringLiteral("Upload failed");
}

std::chrono::seconds networkRetryDelay(int attempt) {
    // Also keeps the shift count below from going negative for 0 or less.
    if (attempt <= 1) return std::chrono::seconds(1);
    // Attempts 1 to 6 wait 1, 2, 4, 8, 16 and 32 seconds; the 7th gives 64, cut to 60. Returning
    // early above 7 keeps the shift from overflowing.
    if (attempt > 7) return std::chrono::seconds(60);
    return std::chrono::seconds(std::min(1 << (attempt - 1), 60));
}

}  // namespace tolvek
