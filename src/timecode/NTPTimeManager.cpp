/*
 * Keeps a server-minus-local clock offset up to date and applies it whenever the adjusted time is
 * asked for. setupClient and the repeating timer both lead to syncNow, which checks the settings
 * and hands one query to the SNTP client. The outcome travels from the client's thread through the
 * application's event queue to handleQueryResult, which stores the offset and the usage flag.
 * currentDate then combines these with a fresh reading of the local clock. The settings object
 * must be set before a sync can start.
 */
#include "timecode/NTPTimeManager.h"

#include "model/OSCSettings.h"
#include "model/SourceSettingTypes.h"
#include "platform/NumberParse.h"

#include <QCoreApplication>
#include <QTimeZone>

namespace tolvek {

namespace {

// The date in UTC, "yyyy-MM-dd HH:mm:ss +0000".
QString dateDescription(const QDateTime& date) {
    // The fixed " +0000" suffix is true only because the date is converted to UTC first.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// Works in whole milliseconds: an offset of 0.25 moves the date by 250 ms. When the product gives
// no 64-bit integer, the date comes back unchanged.
QDateTime addSeconds(const QDateTime& date, double seconds) {
    const auto milliseconds = checkedInt64(seconds * 1000.0);
    return milliseconds ? date.addMSecs(*milliseconds) : date;
}

}  // namespace

NTPTimeManager::NTPTimeManager(QObject* parent) : NTPTimeManager(Environment{}, parent) {}

// Each empty member of the environment is replaced by its default here, so the other methods use
// client_, scheduler_ and printLine_ without checking them.
NTPTimeManager::NTPTimeManager(Environment environment, QObject* parent)
    : QObject(parent),
      client_(environment.client ? std::move(environment.client) : std::make_shared<RawNTPClient>()),
      scheduler_(environment.scheduler ? environment.scheduler : &Scheduler::system()),
      printLine_(environment.printLine ? std::move(environment.printLine)
                                       : TimecodeLinePrinter(&printLineToStandardOutput)) {}

NTPTimeManager::~NTPTimeManager() = default;

void NTPTimeManager::setOscSettings(OSCSettings* settings) { oscSettings_ = settings; }

void NTPTimeManager::print(const QString& line) const { printLine_(line); }

// Gives nothing while no settings object is set, and also after it is destroyed, because the
// QPointer then reads as null.
std::optional<QString> NTPTimeManager::usableHost() const {
    if (!oscSettings_) return std::nullopt;
    const QString host = oscSettings_->eosHost().trimmed();
    if (host.isEmpty() || !isValidIPv4Address(host)) return std::nullopt;
    return host;
}

// Signals only a real change, so repeated successful syncs do not emit again. setLastSyncTime, by
// contrast, emits on every call.
void NTPTimeManager::setIsUsingNTPTime(bool value) {
    if (isUsingNTPTime_ == value) return;
    isUsingNTPTime_ = value;
    emit isUsingNTPTimeChanged(value);
}

void NTPTimeManager::setLastSyncTime(const QDateTime& value) {
    lastSyncTime_ = value;
    emit lastSyncTimeChanged(lastSyncTime_);
}

// Clearing the flag is what sends currentDate back to the plain local time; the stored offset
// stays but is no longer applied.
void NTPTimeManager::stopSync() {
    syncTimer_.cancel();
    setIsUsingNTPTime(false);
}

void NTPTimeManager::setupClient() {
    if (!oscSettings_) {
        print(QStringLiteral("NTP: Cannot setup client - oscSettings not initialized"));
        return;
    }
    if (!oscSettings_->eosSNTP()) {
        print(QStringLiteral("NTP: SNTP feature is disabled in settings"));
        stopSync();
        return;
    }
    if (const auto host = usableHost()) {
        print(QStringLiteral("NTP: Setting up NTP client for custom server at ") + *host);
        // The immediate query is needed because the repeating timer first fires a full interval
        // later.
        syncNow();
        startPeriodicSync();
        return;
    }
    print(QStringLiteral("NTP: Invalid or empty host address, skipping NTP setup"));
    stopSync();
}

// Also runs as the timer's tick, so the settings are read anew for each query. Switching SNTP off
// or entering an unusable address therefore ends the loop at the next tick at the latest.
void NTPTimeManager::syncNow() {
    if (!oscSettings_) {
        print(QStringLiteral("NTP: Cannot sync - oscSettings not initialized"));
        return;
    }
    if (!oscSettings_->eosSNTP()) {
        print(QStringLiteral("NTP: Cannot sync - SNTP feature is disabled in settings"));
        stopSync();
        return;
    }
    const auto host = usableHost();
    if (!host) {
        print(QStringLiteral("NTP: Cannot sync - invalid or empty host address"));
        stopSync();
        return;
    }
    print(QStringLiteral("NTP: Attempting sync with custom NTP server at ") + *host);
    // The completion runs on another thread, so it only carries the guard along. The guard is
    // tested inside the queued call on the main thread, where the manager is also destroyed, so it
    // cannot vanish between test and use. The call is queued on the application object because the
    // manager itself may be gone by then.
    QPointer<NTPTimeManager> guard(this);
    const QString address = *host;
    client_->query(address, kNTPPort, kQueryTimeoutSeconds, [guard, address](const NTPQueryResult& result) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [guard, address, result] {
                if (guard) guard->handleQueryResult(address, result);
            },
            Qt::QueuedConnection);
    });
}

void NTPTimeManager::handleQueryResult(const QString& host, const NTPQueryResult& result) {
    // A failure leaves the timer running and the old offset stored. currentDate falls back to
    // local time until a later query succeeds.
    if (!result) {
        print(QStringLiteral("NTP: Sync failed - ") + result.error().localizedDescription);
        setIsUsingNTPTime(false);
        return;
    }
    const double offset = result.value();
    const QDateTime now = scheduler_->wallClockNow();
    // The offset and its time are stored before the flag is raised, so a slot connected to
    // isUsingNTPTimeChanged that calls currentDate already gets the new offset.
    timeOffsetSeconds_ = offset;
    lastOffsetUpdate_ = now;
    setIsUsingNTPTime(true);
    setLastSyncTime(now);
    print(QStringLiteral("NTP: ✅ Sync successful with ") + host);
    print(QStringLiteral("NTP: Time offset: ") + formatFixedQ(offset, 3) + QStringLiteral(" seconds"));
    print(QStringLiteral("NTP: NTP time: ") + dateDescription(addSeconds(now, offset)));
    print(QStringLiteral("NTP: isUsingNTPTime: ") +
          (isUsingNTPTime_ ? QStringLiteral("true") : QStringLiteral("false")));
}

void NTPTimeManager::startPeriodicSync() {
    syncTimer_.cancel();
    syncTimer_ = scheduler_->schedule(
        this, std::chrono::duration_cast<std::chrono::milliseconds>(kSyncInterval), [this] { syncNow(); },
        Scheduler::Repeat::repeating);
}

QDateTime NTPTimeManager::currentDate() const {
    const QDateTime now = scheduler_->wallClockNow();
    // The offset is added to a new clock reading on each call, so the result keeps advancing
    // between syncs. With an offset of −1.5 and a local time of 12:00:10, the result is
    // 12:00:08.5.
    if (isUsingNTPTime_ && lastOffsetUpdate_) return addSeconds(now, timeOffsetSeconds_);
    return now;
}

// The argument only decides between restart and stop. setupClient reads the address from the
// settings, so they must hold the new one before this call.
void NTPTimeManager::hostDidChange(const QString& host) {
    const QString trimmed = host.trimmed();
    if (!trimmed.isEmpty() && oscSettings_ && isValidIPv4Address(trimmed)) {
        print(QStringLiteral("NTP: Host updated to ") + trimmed +
              QStringLiteral(" - restarting NTP sync with custom server"));
        syncTimer_.cancel();
        setupClient();
        return;
    }
    print(QStringLiteral("NTP: Invalid host address, stopping NTP sync"));
    stopSync();
}

}  // namespace tolvek
