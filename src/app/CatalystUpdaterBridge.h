#pragma once
// CatalystUpdaterBridge: loads the updater plug-in once, at creation, starts
// it and mirrors whether an update check can start now into
// canCheckForUpdates for the menu. Without a plug-in that loads and conforms
// it stays inert: no plug-in, canCheckForUpdates false for good, no message.
//
// Code is loaded only from the absolute plug-ins folder beside the
// executable (<exe dir>/../lib/tolvek/plugins, the executable read from
// /proc/self/exe), never from the working directory or the environment, and
// only when neither the file nor any folder from the plug-ins folder up to
// "/" is group- or world-writable or owned by someone other than root or
// this user.
//
// Thread: main thread only.

#include "app/TolvekUpdaterPlugIn.h"

#include <QObject>
#include <QString>

#include <memory>

class QLibrary;

namespace tolvek::app {

inline constexpr char kUpdaterPlugInFileName[] = "libtolvek-updater.so";

class CatalystUpdaterBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    // Loads from builtInPlugInsFolder().
    explicit CatalystUpdaterBridge(QObject* parent = nullptr);
    // Loads from the given absolute folder (tests).
    CatalystUpdaterBridge(const QString& plugInsFolder, QObject* parent);
    ~CatalystUpdaterBridge() override;

    // The folder beside the running executable, empty when it cannot be read.
    static QString builtInPlugInsFolder();
    // Empty when the file may be loaded, else why not.
    static QString refusalReason(const QString& filePath);

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    TolvekUpdaterPlugIn* plugIn() const { return plugIn_.get(); }
    // Runs a check when a plug-in is held.
    void checkForUpdates();

signals:
    void canCheckForUpdatesChanged(bool canCheckForUpdates);

private:
    void load(const QString& plugInsFolder);
    void setCanCheckForUpdates(bool value);

    bool canCheckForUpdates_ = false;
    std::unique_ptr<QLibrary> library_;
    std::unique_ptr<TolvekUpdaterPlugIn> plugIn_;
};

}  // namespace tolvek::app
