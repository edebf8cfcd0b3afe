#include "plugin/PackageKitUpdater.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

#include <cstdio>

namespace tolvek::plugin {

namespace {
const QString kService = QStringLiteral("org.freedesktop.PackageKit");
const QString kPath = QStringLiteral("/org/freedesktop/PackageKit");
const QString kInterface = QStringLiteral("org.freedesktop.PackageKit");
const QString kTransactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");

void printLine(const QString& line) {
    std::printf("Updater: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// "name;version;arch;data"
QString packageName(const QString& packageId) { return packageId.section(QLatin1Char(';'), 0, 0); }
}  // namespace

PackageKitUpdater::PackageKitUpdater(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

PackageKitUpdater::~PackageKitUpdater() = default;

void PackageKitUpdater::start() {
    if (started_) return;
    started_ = true;
    if (!bus_.isConnected()) {
        printLine(QStringLiteral("no system bus; update checks are unavailable"));
        return;
    }
    watcher_ = new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { refresh(); });
    bus_.connect(kService, kPath, kInterface, QStringLiteral("TransactionListChanged"), this,
                 SLOT(onTransactionListChanged(QStringList)));
    refresh();
    if (automaticChecks_) checkForUpdates();
}

void PackageKitUpdater::refresh() {
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetTransactionList"));
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* self) {
        QDBusPendingReply<QList<QDBusObjectPath>> reply = *self;
        self->deleteLater();
        reachable_ = reply.isValid();
        idle_ = reachable_ && reply.value().isEmpty();
        update();
    });
}

void PackageKitUpdater::onTransactionListChanged(const QStringList& transactions) {
    reachable_ = true;
    idle_ = transactions.isEmpty();
    update();
}

void PackageKitUpdater::update() {
    const bool value = started_ && reachable_ && idle_ && !checking_;
    if (value == canCheck_) return;
    canCheck_ = value;
    emit canCheckForUpdatesChanged(value);
}

void PackageKitUpdater::checkForUpdates() {
    if (!started_ || checking_ || !bus_.isConnected()) return;
    checking_ = true;
    update();
    updates_.clear();
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CreateTransaction"));
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* self) {
        QDBusPendingReply<QDBusObjectPath> reply = *self;
        self->deleteLater();
        if (!reply.isValid()) {
            printLine(QStringLiteral("PackageKit is not available: ") + reply.error().message());
            endCheck();
            return;
        }
        transactionPath_ = reply.value().path();
        bus_.connect(kService, transactionPath_, kTransactionInterface, QStringLiteral("Package"), this,
                     SLOT(onPackage(uint, QString, QString)));
        bus_.connect(kService, transactionPath_, kTransactionInterface, QStringLiteral("Finished"), this,
                     SLOT(onFinished(uint, uint)));
        bus_.connect(kService, transactionPath_, kTransactionInterface, QStringLiteral("ErrorCode"), this,
                     SLOT(onErrorCode(uint, QString)));
        auto getUpdates = QDBusMessage::createMethodCall(kService, transactionPath_, kTransactionInterface,
                                                         QStringLiteral("GetUpdates"));
        getUpdates << QVariant::fromValue(qulonglong(0));  // no filter
        auto* started = new QDBusPendingCallWatcher(bus_.asyncCall(getUpdates), this);
        connect(started, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            if (call->isError()) {
                printLine(QStringLiteral("the update check could not start: ") + call->error().message());
                endCheck();
            }
        });
    });
}

void PackageKitUpdater::onPackage(uint, const QString& packageId, const QString&) {
    if (packageName(packageId) == QLatin1String(kPackageName)) updates_ << packageId;
}

void PackageKitUpdater::onErrorCode(uint, const QString& details) {
    printLine(QStringLiteral("the update check failed: ") + details);
}

void PackageKitUpdater::onFinished(uint, uint) {
    if (updates_.isEmpty()) {
        printLine(QStringLiteral("Tolvek is up to date"));
    } else {
        printLine(QStringLiteral("an update is available: ") + updates_.first());
    }
    endCheck();
}

void PackageKitUpdater::endCheck() {
    if (!transactionPath_.isEmpty()) {
        bus_.disconnect(kService, transactionPath_, kTransactionInterface, QStringLiteral("Package"), this,
                        SLOT(onPackage(uint, QString, QString)));
        bus_.disconnect(kService, transactionPath_, kTransactionInterface, QStringLiteral("Finished"), this,
                        SLOT(onFinished(uint, uint)));
        bus_.disconnect(kService, transactionPath_, kTransactionInterface, QStringLiteral("ErrorCode"), this,
                        SLOT(onErrorCode(uint, QString)));
        transactionPath_.clear();
    }
    checking_ = false;
    refresh();
}

}  // namespace tolvek::plugin
