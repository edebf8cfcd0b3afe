/*
 * Writes diagnostic lines to standard output, flushing each so that it is not left in the buffer,
 * and shortens links for them.
 */
#include "uploads/UploadLog.h"

#include <QUrl>

#include <cstdio>

namespace tolvek {

void uploadLog(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

QString linkForLog(const QString& url) {
    const QUrl parsed(url);
    // A text without a scheme, such as "host/x", parses as a path with no host and is hidden
    // whole.
    if (!parsed.isValid() || parsed.host().isEmpty()) return QStringLiteral("(link)");
    return parsed.scheme() + QStringLiteral("://") + parsed.host() + QStringLiteral("/...");
}

}  // namespace tolvek
