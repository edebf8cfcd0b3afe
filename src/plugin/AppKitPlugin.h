#pragma once
// AppKitPlugin: the plug-in's one class. It owns the updater
// (updaterController) and relays its can-check state to the handler the
// program installs: one value at once, then one per change, each delivered
// later on the main thread. A new handler ends the relay to the previous one.

#include "plugin/PackageKitUpdater.h"
#include "plugin/TolvekUpdaterPlugIn.h"

#include <QMetaObject>

#include <memory>

namespace tolvek::plugin {

class AppKitPlugin final : public TolvekUpdaterPlugIn {
public:
    AppKitPlugin();
    ~AppKitPlugin() override;

    void startUpdater() override;
    void checkForUpdates() override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool value) override;
    void setCanCheckForUpdatesHandler(std::function<void(bool)> handler) override;

private:
    std::unique_ptr<PackageKitUpdater> updaterController_;
    QMetaObject::Connection canCheckObservation_;
};

}  // namespace tolvek::plugin
