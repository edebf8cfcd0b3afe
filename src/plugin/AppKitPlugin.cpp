/*
 * Forwards the program's updater operations to one PackageKitUpdater and hands its can-check value
 * back through queued calls. The C functions at the end give the interface identifier and create
 * the plug-in. Handler calls travel through the application object's event queue, so
 * QCoreApplication has to exist before an instance is created.
 */
#include "plugin/AppKitPlugin.h"

#include <QCoreApplication>

namespace tolvek::plugin {

namespace {
// Calls the handler later on the main thread with the value.
void deliverOnMainThread(const std::function<void(bool)>& handler, bool value) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handler, value] { handler(value); }, Qt::QueuedConnection);
}
}  // namespace

AppKitPlugin::AppKitPlugin() : updaterController_(std::make_unique<PackageKitUpdater>()) {}

AppKitPlugin::~AppKitPlugin() { QObject::disconnect(canCheckObservation_); }

void AppKitPlugin::startUpdater() { updaterController_->start(); }

void AppKitPlugin::checkForUpdates() { updaterController_->checkForUpdates(); }

bool AppKitPlugin::automaticallyChecksForUpdates() const {
    return updaterController_->automaticallyChecksForUpdates() ? 1 : 0;
}

void AppKitPlugin::setAutomaticallyChecksForUpdates(bool value) {
    updaterController_->setAutomaticallyChecksForUpdates(value);
}

void AppKitPlugin::setCanCheckForUpdatesHandler(std::function<void(bool)> handler) {
    // An empty handler returns before the disconnect, so a relay that is already installed stays
    // in place.
    if (!handler) return;
    QObject::disconnect(canCheckObservation_);
    PackageKitUpdater* updater = updaterController_.get();
    // The relay holds the handler only, never this instance.
    canCheckObservation_ =
        QObject::connect(updater, &PackageKitUpdater::canCheckForUpdatesChanged, updater,
                         [handler, updater] { deliverOnMainThread(handler, updater->canCheckForUpdates()); });
    // The signal reports changes only, so the present value is sent here; without it the program
    // would know nothing until the first change.
    deliverOnMainThread(handler, updater->canCheckForUpdates());
}

}  // namespace tolvek::plugin

extern "C" __attribute__((visibility("default"))) const char* tolvekPlugInInterface() {
    return tolvek::kTolvekUpdaterPlugInInterface;
}

extern "C" __attribute__((visibility("default"))) tolvek::TolvekUpdaterPlugIn* tolvekCreatePlugIn() {
    if (!QCoreApplication::instance()) return nullptr;
    return new tolvek::plugin::AppKitPlugin();
}
