#pragma once
// A fake PackageKit on a private bus, behaving as the daemon does for the
// calls the updater makes: GetTransactionList, TransactionListChanged,
// CreateTransaction, and a transaction whose GetUpdates reports Package
// lines and then Finished, and whose UpdatePackages installs, or refuses the
// authorisation as the daemon does when polkit says no (an ErrorCode
// "not-authorized" and a failed Finished, or a D-Bus error of the call).

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>

namespace tolvek::test {

enum class FakeAuthorisation { granted, refusedByErrorCode, refusedByCall };

struct FakeInstallCall {
    qulonglong flags = 0;
    QStringList packageIds;
};

class FakePackageKitTransaction : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit.Transaction")

public:
    QStringList updates;  // package ids reported by GetUpdates
    int getUpdatesCalls = 0;
    FakeAuthorisation authorisation = FakeAuthorisation::granted;
    QList<FakeInstallCall>* installCalls = nullptr;
    std::function<void()> onFinished;

public slots:
    void GetUpdates(qulonglong filter);
    void UpdatePackages(qulonglong transactionFlags, const QStringList& packageIds);

signals:
    void Package(uint info, const QString& packageId, const QString& summary);
    void Finished(uint exit, uint runtime);
    void ErrorCode(uint code, const QString& details);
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
    FakeAuthorisation authorisation = FakeAuthorisation::granted;
    QList<FakeInstallCall> installCalls;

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
