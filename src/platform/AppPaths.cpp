/*
 * Works out folder paths from environment variables, Qt's standard locations and the position of
 * the executable. The per-user paths fall back on HOME, and an empty string stands for "unknown":
 * under() passes it on, so a name is not appended to a missing base and turned into a path at the
 * file system root. The environment is read again at each call; nothing is cached.
 */
#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tolvek::AppPaths {
namespace {

QString home() {
    const QByteArray value = qgetenv("HOME");
    return value.isEmpty() ? QString() : QString::fromLocal8Bit(value);
}

// An XDG base folder: the variable when it holds an absolute path, else the
// fallback under HOME.
QString xdgBase(const char* variable, const char* fallbackUnderHome) {
    const QString value = QString::fromLocal8Bit(qgetenv(variable));
    // A relative value counts as unset, since it would change meaning with the working directory.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    const QString h = home();
    if (h.isEmpty()) return QString();
    return QDir::cleanPath(h + QLatin1Char('/') + QLatin1String(fallbackUnderHome));
}

QString under(const QString& base, const char* name) {
    return base.isEmpty() ? QString() : base + QLatin1Char('/') + QLatin1String(name);
}

}  // namespace

QString documents() {
    const QString value = QString::fromLocal8Bit(qgetenv("XDG_DOCUMENTS_DIR"));
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    const QString standard = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Without HOME Qt's answer is not used, and the fallback below then gives an empty string.
    if (!standard.isEmpty() && !home().isEmpty()) return QDir::cleanPath(standard);
    return under(home(), "Documents");
}

QString mediaBase() { return under(documents(), "Tolvek"); }
QString appData() { return under(xdgBase("XDG_DATA_HOME", ".local/share"), "Tolvek"); }
QString caches() { return under(xdgBase("XDG_CACHE_HOME", ".cache"), "Tolvek"); }
QString config() { return under(xdgBase("XDG_CONFIG_HOME", ".config"), "Tolvek"); }
QString state() { return under(xdgBase("XDG_STATE_HOME", ".local/state"), "Tolvek"); }

QString plugIns() {
    QString exeDir;
    if (QCoreApplication::instance()) {
        exeDir = QCoreApplication::applicationDirPath();
    } else {
        // applicationDirPath() needs an application object, so before one exists the link to the
        // running executable is resolved instead.
        exeDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        exeDir = QFileInfo(exeDir).absolutePath();
    }
    if (exeDir.isEmpty()) return QString();
    // cleanPath folds the ".." textually: /usr/bin gives /usr/lib/tolvek/plugins.
    return QDir::cleanPath(exeDir + QStringLiteral("/../lib/tolvek/plugins"));
}

bool ensureFolder(const QString& path) {
    if (path.isEmpty()) return false;
    return QDir().mkpath(path);
}

}  // namespace tolvek::AppPaths
