#pragma once
// A fake PackageKit on a private bus, behaving as the daemon does for the
// calls the updater makes: GetTransactionList, TransactionListChanged,
// CreateTransaction, and a transaction whose GetUpdates reports Package
// lines and then Finished.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>

namespace tolvek::test {

class FakePackageKitTransaction : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit.Transaction")

public:
    QStringList updates;  // package ids reported by GetUpdates
    int getUpdatesCalls = 0;
    std::function<void()> onFinished;

public slots:
    void GetUpdates(qulonglong filter);

signals:
    void Package(uint info, const QString& packageId, const QString& summary);
    void Finished(uint exit, uint runtime);
};

class FakePackageKit : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit")

public:
    explicit FakePackageKit(QDBusConnection bus);
    ~FakePackageKit() override;
    bool registerOnBus();
    // Announces a running transaction of someone else (or none).
    void setBusy(bool busy);

    QStringList updates;
    int createTransactionCalls = 0;

public slots:
    QList<QDBusObjectPath> GetTransactionList();
    QDBusObjectPath CreateTransaction();

signals:
    void TransactionListChanged(const QStringList& transactions);

private:
    QDBusConnection bus_;
    QStringList running_;
    int nextTransaction_ = 1;
};

}  // namespace tolvek::test
