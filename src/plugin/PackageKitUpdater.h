#pragma once
// PackageKitUpdater: the software-update side of the plug-in, over the
// distribution's package manager. PackageKit (org.freedesktop.PackageKit on
// the system bus) is asked whether the installed "tolvek" package has an
// update, and installs it when the user accepts.
//
// A check asked for by the user always ends in a dialog: up to date, the
// offer to install (Install / Not Now), or why the check failed. An
// automatic check (at start, while automatic checks are on) shows only an
// offer. An accepted offer runs UpdatePackages (trusted packages only);
// PackageKit asks the system for the authorisation, and the outcome is shown:
// installed, refused authorisation, or the package manager's error. Each
// answer is also printed ("Updater: ").
//
// The automatic-check setting is kept in "<XDG config>/Tolvek/updater.conf".
//
// canCheckForUpdates is true while the updater is started, PackageKit is on
// the bus and idle (no transaction of anyone's running) and no check or
// install of ours runs. Every D-Bus call is asynchronous, so the main thread
// never waits on the bus.
//
// Thread: main thread.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

class QDBusServiceWatcher;

namespace tolvek::plugin {

inline constexpr char kPackageName[] = "tolvek";
// PackageKit's error code for a refused authorisation.
inline constexpr uint kErrorNotAuthorized = 48;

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
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool value);

signals:
    void canCheckForUpdatesChanged(bool canCheck);

private slots:
    void onTransactionListChanged(const QStringList& transactions);
    void onPackage(uint info, const QString& packageId, const QString& summary);
    void onFinished(uint exit, uint runtime);
    void onErrorCode(uint code, const QString& details);

private:
    enum class Step { idle, checking, installing };
    void refresh();
    void update();
    void check(bool interactive);
    void install(const QString& packageId);
    // A new transaction whose signals reach this object; then `run` with its path.
    void withTransaction(std::function<void(const QString& path)> run);
    void checkFinished();
    void installFinished(uint exit);
    void endTransaction();
    void answer(const QString& text, bool warning);

    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_ = nullptr;
    bool started_ = false;
    bool reachable_ = false;
    bool idle_ = false;
    bool canCheck_ = false;
    Step step_ = Step::idle;
    bool interactive_ = false;
    QString transactionPath_;
    QStringList updates_;
    QString installing_;
    QString errorText_;
    uint errorCode_ = 0;
};

}  // namespace tolvek::plugin
