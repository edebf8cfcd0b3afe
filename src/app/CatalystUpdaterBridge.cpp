/*
 * Loads the updater plug-in during construction, passes update requests to it and publishes
 * whether it can check for updates. The file is loaded only when the checks of its path, owner and
 * mode give no reason to refuse it, and used only when both entry points resolve and the interface
 * string matches. A failure at one of these steps is silent and leaves plugIn_ empty, so
 * checkForUpdates does nothing. The plug-in reports back through a handler, possibly while load()
 * is still running.
 */
#include "app/CatalystUpdaterBridge.h"

#include "platform/AppPaths.h"
#include "platform/ObservableValue.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QPointer>

#include <sys/stat.h>
#include <unistd.h>

namespace tolvek::app {

namespace {

// Returns an empty string when the path passes, otherwise the reason. The owner must be root or
// the current user. Mode 0755 passes and 0775 is refused for its group write bit; a root-owned
// folder with 1777 passes only with allowSticky.
QString checkOwnerAndMode(const QString& path, bool mustBeFile, bool allowSticky) {
    struct stat info {};
    // lstat does not follow links, so a missing entry and a dangling link get different reasons.
    // For a link, the later checks then see the target's owner and mode.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return QStringLiteral("missing: ") + path;
    if (S_ISLNK(info.st_mode)) {
        // Follow the link, then check what it points at as well.
        if (::stat(QFile::encodeName(path).constData(), &info) != 0) return QStringLiteral("dangling link: ") + path;
    }
    if (mustBeFile && !S_ISREG(info.st_mode)) return QStringLiteral("not a regular file: ") + path;
    if (!mustBeFile && !S_ISDIR(info.st_mode)) return QStringLiteral("not a folder: ") + path;
    if (info.st_uid != 0 && info.st_uid != ::getuid()) return QStringLiteral("foreign owner: ") + path;
    const bool sticky = allowSticky && (info.st_mode & S_ISVTX) && info.st_uid == 0;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !sticky) return QStringLiteral("group- or world-writable: ") + path;
    return {};
}

}  // namespace

CatalystUpdaterBridge::CatalystUpdaterBridge(QObject* parent) : CatalystUpdaterBridge(builtInPlugInsFolder(), parent) {}

CatalystUpdaterBridge::CatalystUpdaterBridge(const QString& plugInsFolder, QObject* parent) : QObject(parent) {
    load(plugInsFolder);
}

CatalystUpdaterBridge::~CatalystUpdaterBridge() {
    // The instance goes before the code it runs.
    plugIn_.reset();
    // Deleting the QLibrary object leaves the library mapped (only unload()
    // unmaps it, and Qt unmaps what is left at exit): handler calls may still
    // sit in the event queue.
    library_.reset();
}

QString CatalystUpdaterBridge::builtInPlugInsFolder() { return AppPaths::plugIns(); }

QString CatalystUpdaterBridge::refusalReason(const QString& filePath) {
    const QFileInfo file(filePath);
    if (!file.isAbsolute()) return QStringLiteral("not an absolute path: ") + filePath;
    if (auto reason = checkOwnerAndMode(filePath, true, false); !reason.isEmpty()) return reason;
    // The plug-ins folder itself must be closed to others; a folder above it
    // may be a sticky shared one (such as /tmp), whose entries others cannot
    // replace.
    QDir dir = QFileInfo(file.canonicalFilePath()).absoluteDir();
    if (auto reason = checkOwnerAndMode(dir.absolutePath(), false, false); !reason.isEmpty()) return reason;
    // Goes up to and including the root: for a file in /opt/app/plugins the loop checks /opt/app,
    // /opt and /.
    while (!dir.isRoot() && dir.cdUp()) {
        if (auto reason = checkOwnerAndMode(dir.absolutePath(), false, true); !reason.isEmpty()) return reason;
    }
    return {};
}

void CatalystUpdaterBridge::load(const QString& plugInsFolder) {
    // A relative folder would depend on the current working directory, so it is not used.
    if (plugInsFolder.isEmpty() || !QFileInfo(plugInsFolder).isAbsolute()) return;
    const QString path = QDir(plugInsFolder).filePath(QString::fromLatin1(kUpdaterPlugInFileName));
    if (!QFileInfo::exists(path)) return;
    if (!refusalReason(path).isEmpty()) return;

    auto library = std::make_unique<QLibrary>(path);
    if (!library->load()) return;
    using InterfaceFunction = const char* (*)();
    using CreateFunction = TolvekUpdaterPlugIn* (*)();
    auto interface = reinterpret_cast<InterfaceFunction>(library->resolve(kTolvekPlugInInterfaceSymbol));
    auto create = reinterpret_cast<CreateFunction>(library->resolve(kTolvekCreatePlugInSymbol));
    if (!interface || !create) {
        library->unload();
        return;
    }
    const char* identifier = interface();
    // Compared before create() runs, because calling virtual methods of an object built for
    // another interface would be undefined behaviour.
    if (!identifier || qstrcmp(identifier, kTolvekUpdaterPlugInInterface) != 0) {
        library->unload();
        return;
    }
    std::unique_ptr<TolvekUpdaterPlugIn> instance(create());
    if (!instance) {
        library->unload();
        return;
    }
    // The handler can be called after the bridge is gone, so it holds a guarded pointer. It is set
    // before startUpdater so that a report made during the start is not lost.
    QPointer<CatalystUpdaterBridge> self(this);
    instance->setCanCheckForUpdatesHandler([self](bool canCheck) {
        if (self) self->setCanCheckForUpdates(canCheck);
    });
    instance->startUpdater();
    library_ = std::move(library);
    plugIn_ = std::move(instance);
}

void CatalystUpdaterBridge::checkForUpdates() {
    if (plugIn_) plugIn_->checkForUpdates();
}

void CatalystUpdaterBridge::setCanCheckForUpdates(bool value) {
    assignAndNotify(this, canCheckForUpdates_, value, &CatalystUpdaterBridge::canCheckForUpdatesChanged);
}

}  // namespace tolvek::app
