#pragma once
// PackageKitUpdater: the software-update side of the plug-in, over the
// distribution's package manager. PackageKit (org.freedesktop.PackageKit on
// the system bus) is asked, on request, whether the installed "tolvek"
// package has an update; the answer is printed ("Updater: ").
//
// canCheckForUpdates is true while the updater is started, PackageKit is on
// the bus and idle (no transaction of anyone's running) and no check of ours
// runs. Every D-Bus call is asynchronous, so the main thread never waits on
// the bus.
//
// Thread: main thread.

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusServiceWatcher;

namespace tolvek::plugin {

inline constexpr char kPackageName[] = "tolvek";

class PackageKitUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    // Not started: canCheckForUpdates stays false until start().
    explicit PackageKitUpdater(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~PackageKitUpdater() override;

    void start();
    void checkForUpdates();
    bool canCheckForUpdates() const { return canCheck_; }
    bool automaticallyChecksForUpdates() const { return automaticChecks_; }
    void setAutomaticallyChecksForUpdates(bool value) { automaticChecks_ = value; }

signals:
    void canCheckForUpdatesChanged(bool canCheck);

private slots:
    void onTransactionListChanged(const QStringList& transactions);
    void onPackage(uint info, const QString& packageId, const QString& summary);
    void onFinished(uint exit, uint runtime);
    void onErrorCode(uint code, const QString& details);

private:
    void refresh();
    void update();
    void endCheck();

    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_ = nullptr;
    bool started_ = false;
    bool reachable_ = false;
    bool idle_ = false;
    bool checking_ = false;
    bool canCheck_ = false;
    bool automaticChecks_ = false;
    QString transactionPath_;
    QStringList updates_;
};

}  // namespace tolvek::plugin
