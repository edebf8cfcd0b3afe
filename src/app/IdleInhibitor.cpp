#include "app/IdleInhibitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace tolvek::app {

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
constexpr int kCallTimeoutMs = 2000;
}  // namespace

IdleInhibitor::IdleInhibitor(QObject* parent) : IdleInhibitor(QDBusConnection::sessionBus(), parent) {}

IdleInhibitor::IdleInhibitor(QDBusConnection connection, QObject* parent)
    : QObject(parent), bus_(std::move(connection)) {
    auto& bus = bus_;
    if (!bus.isConnected() || !bus.interface()) return;
    if (!bus.interface()->isServiceRegistered(kService).value()) return;
    auto call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
    call << QStringLiteral("Tolvek") << QStringLiteral("Filming a performance");
    QDBusReply<quint32> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.isValid()) cookie_ = reply.value();
}

IdleInhibitor::~IdleInhibitor() {
    if (!cookie_) return;
    auto& bus = bus_;
    if (!bus.isConnected()) return;
    auto call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
    call << *cookie_;
    bus.call(call, QDBus::Block, kCallTimeoutMs);
}

}  // namespace tolvek::app
