#pragma once
// NTPTimeManager: the offset between the local clock and the Eos console's
// clock, and the adjusted wall clock. While SNTP is on in the settings and
// the console address (eosHost) is a dotted IPv4 address, it queries the
// console on UDP 123 at once and then every 64 s; while the last query
// succeeded, currentDate() is the local time plus that offset.
//
// Thread: main thread only (created, used and released there). Query results
// arrive on the SNTP client's threads and hop to the main thread before any
// field changes; a result that arrives after the manager is gone is dropped.
//
// Lines go to standard output with the prefix "NTP: ".

#include "platform/Scheduler.h"
#include "timecode/RawNTPClient.h"
#include "timecode/TimecodeReceiverEnvironment.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace tolvek {

class OSCSettings;

class NTPTimeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isUsingNTPTime READ isUsingNTPTime NOTIFY isUsingNTPTimeChanged)
    Q_PROPERTY(std::optional<QDateTime> lastSyncTime READ lastSyncTime NOTIFY lastSyncTimeChanged)

public:
    static constexpr std::chrono::seconds kSyncInterval{64};
    static constexpr uint16_t kNTPPort = 123;
    static constexpr double kQueryTimeoutSeconds = 5.0;

    struct Environment {
        // The SNTP client; a RawNTPClient when empty.
        std::shared_ptr<SNTPQuerying> client;
        // The local wall clock and the periodic timer; the system scheduler
        // when null. Must outlive the manager.
        Scheduler* scheduler = nullptr;
        // Receives every printed line; standard output when empty.
        TimecodeLinePrinter printLine;
    };

    explicit NTPTimeManager(QObject* parent = nullptr);
    explicit NTPTimeManager(Environment environment, QObject* parent = nullptr);
    ~NTPTimeManager() override;

    // The settings read for eosSNTP and eosHost, held weakly (set by the main
    // window).
    void setOscSettings(OSCSettings* settings);

    // Checks the settings; when SNTP can run, syncs now and (re)starts the
    // periodic sync; otherwise stops it.
    virtual void setupClient();
    // The adjusted clock: local time + offset while the last query succeeded,
    // else the local time.
    virtual QDateTime currentDate() const;
    // One query against the console (the settings are checked first).
    virtual void syncNow();
    // (Re)starts the 64 s loop; its first query comes one period from now.
    virtual void startPeriodicSync();
    // Restarts with the new address when it is a dotted IPv4 address (the
    // address itself is read from the settings again), else stops.
    virtual void hostDidChange(const QString& host);

    // Stops: cancels the periodic sync and clears isUsingNTPTime; the offset
    // is kept. The Eos settings page calls it when SNTP is switched off.
    void stopSync();

    bool isUsingNTPTime() const { return isUsingNTPTime_; }
    std::optional<QDateTime> lastSyncTime() const { return lastSyncTime_; }
    double timeOffsetSeconds() const { return timeOffsetSeconds_; }
    std::optional<QDateTime> lastOffsetUpdate() const { return lastOffsetUpdate_; }
    bool isPeriodicSyncRunning() const { return syncTimer_.isPending(); }

signals:
    void isUsingNTPTimeChanged(bool isUsingNTPTime);
    void lastSyncTimeChanged(const std::optional<QDateTime>& lastSyncTime);

private:
    // The trimmed eosHost when it is a usable address, else nothing.
    std::optional<QString> usableHost() const;
    void setIsUsingNTPTime(bool value);
    void setLastSyncTime(const QDateTime& value);
    void handleQueryResult(const QString& host, const NTPQueryResult& result);
    void print(const QString& line) const;

    std::shared_ptr<SNTPQuerying> client_;
    Scheduler* scheduler_;
    TimecodeLinePrinter printLine_;
    QPointer<OSCSettings> oscSettings_;

    bool isUsingNTPTime_ = false;
    std::optional<QDateTime> lastSyncTime_;
    double timeOffsetSeconds_ = 0;
    std::optional<QDateTime> lastOffsetUpdate_;

    // The 64 s loop; it may be cancelled or replaced from inside its own tick.
    ScheduledTask syncTimer_;
};

}  // namespace tolvek
