#include "FakePackageKit.h"

#include <QDBusConnectionInterface>
#include <QTimer>

namespace tolvek::test {

void FakePackageKitTransaction::GetUpdates(qulonglong) {
    ++getUpdatesCalls;
    // The daemon answers the call first and reports afterwards.
    QTimer::singleShot(20, this, [this] {
        for (const auto& id : updates) emit Package(1, id, QStringLiteral("summary"));
        emit Finished(1, 5);
        if (onFinished) onFinished();
    });
}

FakePackageKit::FakePackageKit(QDBusConnection bus) : bus_(std::move(bus)) {}

FakePackageKit::~FakePackageKit() {
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/PackageKit"));
    bus_.unregisterService(QStringLiteral("org.freedesktop.PackageKit"));
}

bool FakePackageKit::registerOnBus() {
    return bus_.registerObject(QStringLiteral("/org/freedesktop/PackageKit"), this,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
           bus_.registerService(QStringLiteral("org.freedesktop.PackageKit"));
}

void FakePackageKit::setBusy(bool busy) {
    running_ = busy ? QStringList{QStringLiteral("/999_other")} : QStringList{};
    emit TransactionListChanged(running_);
}

QList<QDBusObjectPath> FakePackageKit::GetTransactionList() {
    QList<QDBusObjectPath> paths;
    for (const auto& path : running_) paths << QDBusObjectPath(path);
    return paths;
}

QDBusObjectPath FakePackageKit::CreateTransaction() {
    ++createTransactionCalls;
    const QString path = QStringLiteral("/%1_tolvek").arg(nextTransaction_++);
    auto* transaction = new FakePackageKitTransaction;
    transaction->setParent(this);
    transaction->updates = updates;
    running_ << path;
    emit TransactionListChanged(running_);
    transaction->onFinished = [this, path] {
        running_.removeAll(path);
        emit TransactionListChanged(running_);
    };
    bus_.registerObject(path, transaction, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    return QDBusObjectPath(path);
}

}  // namespace tolvek::test
