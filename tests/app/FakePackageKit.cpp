/*
 * Plays the daemon's side of an update over D-Bus, with answers set by the test. CreateTransaction
 * copies updates and authorisation into a new transaction, so they must be set before the call.
 * The transaction reports from timers, which need a running event loop, and then calls onFinished,
 * which takes its path off the running list and announces the change.
 */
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

void FakePackageKitTransaction::UpdatePackages(qulonglong transactionFlags, const QStringList& packageIds) {
    // Recorded before the authorisation is looked at, so refused calls are listed too.
    if (installCalls) installCalls->append({transactionFlags, packageIds});
    if (authorisation == FakeAuthorisation::refusedByCall) {
        sendErrorReply(QStringLiteral("org.freedesktop.PackageKit.Transaction.RefusedByPolicy"),
                       QStringLiteral("org.freedesktop.packagekit.package-install not granted"));
        // Deferred to the event loop, so the list change follows the error reply.
        if (onFinished) QTimer::singleShot(0, this, onFinished);
        return;
    }
    QTimer::singleShot(20, this, [this] {
        if (authorisation == FakeAuthorisation::refusedByErrorCode) {
            emit ErrorCode(48, QStringLiteral("Failed to obtain authentication."));
            emit Finished(2, 5);
        } else {
            emit Finished(1, 5);
        }
        if (onFinished) onFinished();
    });
}

FakePackageKit::FakePackageKit(QDBusConnection bus) : bus_(std::move(bus)) {}

FakePackageKit::~FakePackageKit() {
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/PackageKit"));
    bus_.unregisterService(QStringLiteral("org.freedesktop.PackageKit"));
}

bool FakePackageKit::registerOnBus() {
    // The object is registered before the name, so a client that sees the service appear finds the
    // object there.
    return bus_.registerObject(QStringLiteral("/org/freedesktop/PackageKit"), this,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
           bus_.registerService(QStringLiteral("org.freedesktop.PackageKit"));
}

void FakePackageKit::setBusy(bool busy) {
    // Replaces the whole list, including paths added by CreateTransaction.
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
    transaction->authorisation = authorisation;
    // Shared by pointer, so the calls of all transactions gather in one list.
    transaction->installCalls = &installCalls;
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
