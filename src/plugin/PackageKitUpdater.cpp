/*
 * Runs one PackageKit transaction at a time, either a search for updates or the install of one
 * package, and reports how it ended. step_ guards the sequence: check() or install() leaves idle,
 * withTransaction() creates the transaction and subscribes to its signals, onPackage() and
 * onErrorCode() collect what arrives, and onFinished() picks the closing method. endTransaction()
 * brings the state back to idle after success and failure alike, and the outcome is reported after
 * it. An accepted offer links the two halves, because its callback calls install().
 */
#include "plugin/PackageKitUpdater.h"

#include "plugin/UpdatePrompts.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>

namespace tolvek::plugin {

namespace {
const QString kService = QStringLiteral("org.freedesktop.PackageKit");
const QString kPath = QStringLiteral("/org/freedesktop/PackageKit");
const QString kInterface = QStringLiteral("org.freedesktop.PackageKit");
const QString kTransactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");
const QString kTitle = QStringLiteral("Software Update");
constexpr uint kExitSuccess = 1;
// Transaction flag: install only packages from trusted (signed) sources.
constexpr qulonglong kOnlyTrusted = 1u << 1;

void printLine(const QString& line) {
    std::printf("Updater: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// "name;version;arch;data"
QString packageName(const QString& packageId) { return packageId.section(QLatin1Char(';'), 0, 0); }
// For "tolvek;1.4.0;amd64;stable" field 0 is the name tolvek and field 1 the version 1.4.0. An id
// without semicolons gives an empty version.
QString packageVersion(const QString& packageId) { return packageId.section(QLatin1Char(';'), 1, 1); }

// Builds a new object for each call, returned in place because QSettings cannot be copied; reads
// and writes meet through the shared file path.
QSettings updaterSettings() {
    return QSettings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/Tolvek/updater.conf"),
                     QSettings::IniFormat);
}

// The first two names are matched by their ending, so the interface name in front of them does not
// matter. The bus's own AccessDenied is compared whole.
bool refusedAuthorisation(const QString& dbusError) {
    return dbusError.endsWith(QLatin1String(".RefusedByPolicy")) ||
           dbusError.endsWith(QLatin1String(".NotAuthorized")) ||
           dbusError == QLatin1String("org.freedesktop.DBus.Error.AccessDenied");
}

const QString kRefused = QStringLiteral(
    "The update was not installed: the system refused the authorisation to install software. Ask the "
    "computer's administrator, or install it with: sudo apt install tolvek");
}  // namespace

PackageKitUpdater::PackageKitUpdater(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

PackageKitUpdater::~PackageKitUpdater() = default;

bool PackageKitUpdater::automaticallyChecksForUpdates() const {
    return updaterSettings().value(QStringLiteral("automaticallyChecksForUpdates"), false).toBool();
}

void PackageKitUpdater::setAutomaticallyChecksForUpdates(bool value) {
    QSettings settings = updaterSettings();
    settings.setValue(QStringLiteral("automaticallyChecksForUpdates"), value);
    // Writes the value out now instead of leaving it to a later event loop pass.
    settings.sync();
}

void PackageKitUpdater::start() {
    if (started_) return;
    // Set even when there is no bus: check() does nothing until this is true, and a user's check
    // must still get the answer that the bus is absent.
    started_ = true;
    if (!bus_.isConnected()) {
        printLine(QStringLiteral("no system bus; update checks are unavailable"));
        return;
    }
    // PackageKit can appear, leave or restart while the program runs, so a new owner of its bus
    // name leads to a fresh query.
    watcher_ = new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { refresh(); });
    // The slot is named by text, so its signature must match the declaration in the header; a
    // mismatch shows up at run time, not when compiling.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("TransactionListChanged"), this,
                 SLOT(onTransactionListChanged(QStringList)));
    refresh();
    if (automaticallyChecksForUpdates()) check(false);
}

// Asks for the running transactions. An error reply makes both flags false, and an empty list
// means that nobody's transaction is running. canCheck_ follows when the reply arrives, not when
// this returns.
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
    // A signal from the service proves that it is there, so no query is needed.
    reachable_ = true;
    idle_ = transactions.isEmpty();
    update();
}

// The one place that writes canCheck_. A change to one of the four inputs reaches observers only
// once this runs, and an unchanged result emits nothing.
void PackageKitUpdater::update() {
    const bool value = started_ && reachable_ && idle_ && step_ == Step::idle;
    if (value == canCheck_) return;
    canCheck_ = value;
    emit canCheckForUpdatesChanged(value);
}

void PackageKitUpdater::answer(const QString& text, bool warning) {
    printLine(text);
    // The result of an automatic check is printed but opens no message box, because interactive_
    // is false and the step is not installing.
    if (interactive_ || step_ == Step::installing) showUpdaterMessage(kTitle, text, warning);
}

void PackageKitUpdater::checkForUpdates() { check(true); }

void PackageKitUpdater::check(bool interactive) {
    if (!started_ || step_ != Step::idle) return;
    interactive_ = interactive;
    if (!bus_.isConnected()) {
        answer(QStringLiteral("Updates cannot be checked: there is no system bus."), true);
        return;
    }
    // Leaving idle before the first asynchronous call keeps a second check or install from
    // starting meanwhile, and update() tells observers at once.
    step_ = Step::checking;
    update();
    updates_.clear();
    withTransaction([this](const QString& path) {
        auto getUpdates =
            QDBusMessage::createMethodCall(kService, path, kTransactionInterface, QStringLiteral("GetUpdates"));
        getUpdates << QVariant::fromValue(qulonglong(0));  // no filter
        auto* started = new QDBusPendingCallWatcher(bus_.asyncCall(getUpdates), this);
        connect(started, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            // A good reply means only that the search has begun; its packages and its end arrive
            // as signals.
            if (call->isError()) {
                const QString text = QStringLiteral("The update check could not start: ") + call->error().message();
                endTransaction();
                answer(text, true);
            }
        });
    });
}

void PackageKitUpdater::install(const QString& packageId) {
    // Starts from idle only, since transactionPath_ and the error fields have room for one
    // transaction.
    if (step_ != Step::idle) return;
    step_ = Step::installing;
    installing_ = packageId;
    update();
    printLine(QStringLiteral("installing ") + packageId);
    withTransaction([this, packageId](const QString& path) {
        auto call =
            QDBusMessage::createMethodCall(kService, path, kTransactionInterface, QStringLiteral("UpdatePackages"));
        // Both arguments are given their exact types, a 64-bit unsigned flag set and a string
        // list, because D-Bus methods are matched by signature. The shift makes the flag value 2.
        call << QVariant::fromValue(kOnlyTrusted) << QVariant::fromValue(QStringList{packageId});
        auto* started = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        connect(started, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* pending) {
            pending->deleteLater();
            if (!pending->isError()) return;
            const QDBusError error = pending->error();
            endTransaction();
            // A refusal can come as a D-Bus error name here or as an error code in
            // installFinished(); both give the user the same text.
            answer(refusedAuthorisation(error.name())
                       ? kRefused
                       : QStringLiteral("The update was not installed: ") + error.message(),
                   true);
        });
    });
}

void PackageKitUpdater::withTransaction(std::function<void(const QString&)> run) {
    // Clears what the previous transaction left, or its error would be reported as the outcome of
    // this one.
    errorText_.clear();
    errorCode_ = 0;
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CreateTransaction"));
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, run](QDBusPendingCallWatcher* self) {
        QDBusPendingReply<QDBusObjectPath> reply = *self;
        self->deleteLater();
        if (!reply.isValid()) {
            const QString text =
                QStringLiteral("PackageKit is not available (is the packagekit package installed?): ") +
                reply.error().message();
            // transactionPath_ is still empty here, so endTransaction() has no signals to
            // disconnect and only resets the state.
            endTransaction();
            answer(text, true);
            return;
        }
        transactionPath_ = reply.value().path();
        // The three subscriptions come before run() starts the work, so that signals of a quick
        // transaction are not missed.
        bus_.connect(kService, transactionPath_, kTransactionInterface, QStringLiteral("Package"), this,
                     SLOT(onPackage(uint, QString, QString)));
        bus_.connect(kService, transactionPath_, kTransactionInterface, QStringLiteral("Finished"), this,
                     SLOT(onFinished(uint, uint)));
        bus_.connect(kService, transactionPath_, kTransactionInterface, QStringLiteral("ErrorCode"), this,
                     SLOT(onErrorCode(uint, QString)));
        run(transactionPath_);
    });
}

void PackageKitUpdater::onPackage(uint, const QString& packageId, const QString&) {
    // An install reports packages too, and a search lists updates of other software; neither may
    // enter updates_.
    if (step_ == Step::checking && packageName(packageId) == QLatin1String(kPackageName)) updates_ << packageId;
}

void PackageKitUpdater::onErrorCode(uint code, const QString& details) {
    errorCode_ = code;
    errorText_ = details;
}

// Once endTransaction() has set the step to idle, a late signal matches neither branch and is
// ignored.
void PackageKitUpdater::onFinished(uint exit, uint) {
    if (step_ == Step::checking)
        checkFinished();
    else if (step_ == Step::installing)
        installFinished(exit);
}

void PackageKitUpdater::checkFinished() {
    const QStringList updates = updates_;
    const QString error = errorText_;
    endTransaction();
    // Tested before the empty list, since a failed search that found nothing would otherwise be
    // announced as up to date.
    if (!error.isEmpty()) {
        answer(QStringLiteral("The update check failed: ") + error, true);
        return;
    }
    if (updates.isEmpty()) {
        answer(QStringLiteral("Tolvek is up to date."), false);
        return;
    }
    const QString packageId = updates.first();
    printLine(QStringLiteral("an update is available: ") + packageId);
    // The dialog can outlive this object, so its callback holds a guarded pointer that turns null
    // on destruction.
    QPointer<PackageKitUpdater> self(this);
    offerUpdate(packageVersion(packageId), automaticallyChecksForUpdates(),
                [self, packageId](bool accepted, bool checkAtStart) {
                    if (!self) return;
                    // The check box setting is stored whether or not the offer was accepted.
                    self->setAutomaticallyChecksForUpdates(checkAtStart);
                    if (accepted) self->install(packageId);
                });
}

void PackageKitUpdater::installFinished(uint exit) {
    // Read before endTransaction(), which clears installing_.
    const QString version = packageVersion(installing_);
    const QString error = errorText_;
    const uint code = errorCode_;
    endTransaction();
    // Tested first because a refusal may also carry details and a failing exit, which would lead
    // to the general message. Exit 1 without error text counts as installed; exit 2 without text
    // gives "the package manager gave up".
    if (code == kErrorNotAuthorized)
        answer(kRefused, true);
    else if (exit != kExitSuccess || !error.isEmpty())
        answer(QStringLiteral("The update was not installed: ") +
                   (error.isEmpty() ? QStringLiteral("the package manager gave up") : error),
               true);
    else
        answer(QStringLiteral("Tolvek %1 is installed. Quit Tolvek and start it again to use it.").arg(version),
               false);
}

void PackageKitUpdater::endTransaction() {
    if (!transactionPath_.isEmpty()) {
        bus_.disconnect(kService, transactionPath_, kTransactionInterface, QStringLiteral("Package"), this,
                        SLOT(onPackage(uint, QString, QString)));
        bus_.disconnect(kService, transactionPath_, kTransactionInterface, QStringLiteral("Finished"), this,
                        SLOT(onFinished(uint, uint)));
        bus_.disconnect(kService, transactionPath_, kTransactionInterface, QStringLiteral("ErrorCode"), this,
                        SLOT(onErrorCode(uint, QString)));
        transactionPath_.clear();
    }
    // An install's outcome is shown even after an automatic check.
    if (step_ == Step::installing) interactive_ = true;
    // Comes after the test above, which still needs the old step. From here answer() decides by
    // interactive_ alone.
    step_ = Step::idle;
    installing_.clear();
    // canCheck_ stays false until this reply, or a list signal before it, shows that no
    // transaction is left.
    refresh();
}

}  // namespace tolvek::plugin
