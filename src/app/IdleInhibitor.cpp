/*
 * Holds two separate inhibitions over D-Bus: one for the screen saver, taken in the constructor
 * and given back in the destructor by its cookie, and one for system sleep, held as a file
 * descriptor while uploads run. Every call blocks for at most two seconds, and a failure just
 * leaves the matching member empty. inhibitIdleWhileUploading ties the second one to the upload
 * coordinator.
 */
#include "app/IdleInhibitor.h"

#include "uploads/StorageUploadCoordinator.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace tolvek::app {

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
constexpr int kCallTimeoutMs = 2000;
const QString kLogin = QStringLiteral("org.freedesktop.login1");
}  // namespace

IdleInhibitor::IdleInhibitor(QObject* parent) : IdleInhibitor(QDBusConnection::sessionBus(), parent) {}

IdleInhibitor::IdleInhibitor(QDBusConnection connection, QObject* parent)
    : QObject(parent), bus_(std::move(connection)) {
    auto& bus = bus_;
    if (!bus.isConnected() || !bus.interface()) return;
    // Only a service already on the bus counts. A failed query gives false here and ends the
    // attempt too.
    if (!bus.interface()->isServiceRegistered(kService).value()) return;
    auto call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
    call << QStringLiteral("Tolvek") << QStringLiteral("Filming a performance");
    QDBusReply<quint32> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // Without a valid reply the cookie stays empty, and the destructor then has nothing to give
    // back.
    if (reply.isValid()) cookie_ = reply.value();
}

IdleInhibitor::IdleInhibitor(QDBusConnection bus, QDBusConnection systemBus, QObject* parent)
    : IdleInhibitor(std::move(bus), parent) {
    systemBus_ = std::move(systemBus);
}

void IdleInhibitor::setUploadInProgress(bool inProgress) {
    if (!inProgress) {
        uploadLock_ = QDBusUnixFileDescriptor();  // closing our descriptor releases the lock
        return;
    }
    // One lock serves however often true is reported. After a refused request the descriptor is
    // still invalid, so the next true asks again.
    if (uploadLock_.isValid()) return;
    if (!systemBus_) systemBus_ = QDBusConnection::systemBus();
    QDBusConnection& bus = *systemBus_;
    if (!bus.isConnected()) return;
    auto call =
        QDBusMessage::createMethodCall(kLogin, QStringLiteral("/org/freedesktop/login1"),
                                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Tolvek") << QStringLiteral("Uploading recordings")
         << QStringLiteral("block");
    QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.isValid()) uploadLock_ = reply.value();
}

void inhibitIdleWhileUploading(IdleInhibitor& inhibitor, StorageUploadCoordinator& uploads) {
    // The inhibitor is the context object, so the connection ends with it and the captured
    // reference is not used after its destruction.
    QObject::connect(&uploads, &StorageUploadCoordinator::transferringChanged, &inhibitor,
                     [&inhibitor](bool transferring) { inhibitor.setUploadInProgress(transferring); });
    // Picks up transfers that were already running before the connection was made.
    inhibitor.setUploadInProgress(uploads.isTransferring());
}

IdleInhibitor::~IdleInhibitor() {
    // Only the screen saver needs a call here; the upload lock is released when its descriptor
    // member is destroyed.
    if (!cookie_) return;
    auto& bus = bus_;
    if (!bus.isConnected()) return;
    auto call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
    call << *cookie_;
    bus.call(call, QDBus::Block, kCallTimeoutMs);
}

}  // namespace tolvek::app
