/*
 * Picks a base folder and builds the kind, title and date path below it, creating folders on the
 * way. mediaOutputDirectory() calls mediaBaseDirectory(), which tries the preferred base and then
 * the fallback. A failed step is logged and answered with the next broader choice, so callers get
 * a path, not an error.
 */
#include "MediaFolders.h"

#include "CaptureLog.h"
#include "RecordingFileNames.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUuid>

#include <filesystem>
#include <system_error>

namespace tolvek::capture {
namespace {

// Creates the folder and its parents; the error's description on failure.
std::optional<QString> createFolder(const QString& path) {
    // An empty path gets its message here, before the file system is asked.
    if (path.isEmpty()) return QStringLiteral("No such file or directory");
    std::error_code error;
    const std::filesystem::path native(QFile::encodeName(path).toStdString());
    std::filesystem::create_directories(native, error);
    // create_directories gives no error for a folder that exists already, so the result is judged
    // by what is at the path afterwards.
    if (!error && std::filesystem::is_directory(native, error)) return std::nullopt;
    // Something other than a folder can be there without an error code being set; this keeps the
    // message from reading like a success.
    if (!error) error = std::make_error_code(std::errc::not_a_directory);
    return QString::fromLocal8Bit(error.message().c_str());
}

void warn(const QString& text) { printCaptureLine(QStringLiteral("[CaptureCoordinator][Catalyst] Warning: ") + text); }

}  // namespace

QString mediaKindFolderName(MediaKind kind) {
    return kind == MediaKind::photo ? QStringLiteral("CueSnaps") : QStringLiteral("Videos");
}

QString mediaTitleFolderName(const QString& title) {
    // The cut counts UTF-8 bytes, not characters, and comes before trimmed() because it can end
    // right after a space.
    return truncatedToUtf8Bytes(sanitizedFileName(title), kMaximumFileNameBytes).trimmed();
}

QString preferredMediaBaseDirectory() { return AppPaths::mediaBase(); }

QString fallbackMediaBaseDirectory() {
    const QString appData = AppPaths::appData();
    return appData.isEmpty() ? QString() : appData + QStringLiteral("/Documents/Tolvek");
}

QString mediaBaseDirectory() {
    const QString fallback = fallbackMediaBaseDirectory();
    const QString preferred = preferredMediaBaseDirectory();
    // Creation comes before the probe, which needs an existing folder.
    if (const auto error = createFolder(preferred)) {
        warn(QStringLiteral("failed to use ~/Documents/Tolvek (") + *error +
             QStringLiteral("); falling back to app documents."));
    } else if (isDirectoryWritable(preferred)) {
        return preferred;
    } else {
        warn(QStringLiteral("~/Documents/Tolvek is not writable; falling back to app documents."));
    }
    // The fallback is not probed, and a failure here is only logged: the path is returned either
    // way.
    if (const auto error = createFolder(fallback))
        warn(QStringLiteral("failed to prepare fallback directory (") + *error + QStringLiteral(")."));
    return fallback;
}

bool isDirectoryWritable(const QString& folder) {
    const QString probe =
        folder + QStringLiteral("/.tolvek-write-probe-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QSaveFile file(probe);
    // Without the fallback, a folder that refuses the temporary file makes open() fail instead of
    // the probe being written directly.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || !file.commit()) return false;
    // commit() has renamed the temporary file to the probe's name; a folder that does not let it
    // be removed counts as not writable.
    return QFile::remove(probe);
}

QString mediaOutputDirectory(MediaKind kind, const QString& title, const QDateTime& date) {
    const QString base = mediaBaseDirectory();
    // Going on with an empty base would give a path from the root, such as "/Videos/...".
    if (base.isEmpty()) return base;
    const QString folder = base + QLatin1Char('/') + mediaKindFolderName(kind) + QLatin1Char('/') +
                           mediaTitleFolderName(title) + QLatin1Char('/') + dateStamp(date);
    if (const auto error = createFolder(folder)) {
        warn(QStringLiteral("failed to prepare media output directory (") + *error +
             QStringLiteral("); using base directory."));
        return base;
    }
    return folder;
}

}  // namespace tolvek::capture
