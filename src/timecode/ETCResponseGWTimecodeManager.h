#pragma once
// ETCResponseGWTimecodeManager: the ETC Response gateway timecode receiver.
// The program poses as an ETC Response timecode gateway (a SMPTE or a MIDI
// interface with an RX ID from 1 to 32): an Eos console finds it by SLP,
// joins it in an ACN SDT session and sends it timecode, which becomes the
// latest sample and, while the gateway is the selected timecode source, the
// OSCStatus timecode text. A gateway stream heard on the passive multicast
// groups is taken as well.
//
// Threads: created, configured, stopped and destroyed on the main thread,
// where the observable properties change. Sockets, timers and the run's state
// live on the listener queue; status changes come back as queued calls, in
// order, and timecode texts through one pending call (the newest text wins).
// latestSample() may be called from any thread; its lock is held only while
// the value is copied.
//
// Port 427 is privileged: without CAP_NET_BIND_SERVICE the SLP listener
// cannot open and "ETC Response Failed (SLP)" stands while passive reception
// goes on.

#include "platform/NetworkInterfaces.h"
#include "platform/Scheduler.h"
#include "timecode/ETCResponseGWLog.h"
#include "timecode/ETCResponseGWTimecodePublisher.h"
#include "timecode/TimecodeReceiverEnvironment.h"
#include "timecode/TimecodeReceiverSettings.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include "timecode/ETCResponseGWRun.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvek {

class ETCResponseGWEngine;
class ETCResponseGWNetwork;
class EventQueue;
class OSCStatus;

class ETCResponseGWTimecodeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

public:
    struct Environment {
        Scheduler* scheduler = &Scheduler::system();
        TimecodeLinePrinter printLine = printLineToStandardOutput;
        // None: the process's switches.
        std::optional<ETCResponseGWDebugSwitches> debugSwitches;
        // None: the system's list.
        std::function<QList<InterfaceAddress>()> interfaces;
        // The queue of the sockets and timers; none: the manager makes its own.
        EventQueue* listenerQueue = nullptr;
    };

    explicit ETCResponseGWTimecodeManager(QObject* parent = nullptr);
    explicit ETCResponseGWTimecodeManager(Environment environment, QObject* parent = nullptr);
    // Closes every socket on the listener queue; posts nothing more.
    ~ETCResponseGWTimecodeManager() override;

    // The weak references wired by the main window.
    void setOscStatus(OSCStatus* status);
    void setOscSettings(TimecodeReceiverSettingsReader settings);

    // Configures and starts the gateway with the settings' RX ID and gateway
    // type (1 and SMPTE once the settings are gone).
    void setupIfNeeded();
    // Clamps the RX ID to 1...32 and, on the listener queue, starts the
    // gateway, restarts it when the RX ID or type changed, or leaves a run
    // with the same settings going (its status is posted again and a failed
    // control plane is retried). Returns at once.
    void updateConfiguration(int rxID, ETCResponseGatewayType gatewayType);
    // Ends the run on the listener queue: sockets closed, timers cancelled,
    // state reset, latest sample cleared; "ETC Response GW" and not listening.
    // Harmless when stopped. Returns at once.
    void stop();

    bool isListening() const { return isListening_; }
    const QString& statusText() const { return statusText_; }

    // The last decoded timecode of the current run. Any thread.
    std::optional<ETCResponseGWTimecodeSample> latestSample() const { return latestSample_.get(); }

    const ETCResponseGWLog& log() const { return *log_; }

signals:
    void isListeningChanged();
    void statusTextChanged();

private:
    void postToEngine(std::function<void(ETCResponseGWEngine&)> task);
    void handOverStatus(const ETCResponseGWStatusUpdate& update);
    void applyPendingStatus();
    void handOverTimecode(const QString& text, const QDateTime& receivedAt);
    void applyPendingTimecode();
    void setIsListening(bool value);
    void setStatusText(const QString& value);

    Environment environment_;
    std::unique_ptr<ETCResponseGWLog> log_;
    std::unique_ptr<ETCResponseGWNetwork> network_;
    std::unique_ptr<EventQueue> ownedQueue_;
    EventQueue* listenerQueue_ = nullptr;
    // Created and destroyed on the listener queue; tasks hold it weakly.
    std::shared_ptr<ETCResponseGWEngine> engine_;

    bool isListening_ = false;
    QString statusText_ = QStringLiteral("ETC Response GW");
    QPointer<OSCStatus> oscStatus_;
    TimecodeReceiverSettingsReader oscSettings_;

    ETCResponseGWLatestSample latestSample_;

    // What waits for the main thread: status changes in order (repeats
    // dropped, at most kMaximumPendingStatusUpdates) and the newest timecode
    // text. One queued call drains each.
    static constexpr size_t kMaximumPendingStatusUpdates = 32;
    std::mutex pendingLock_;
    std::deque<ETCResponseGWStatusUpdate> pendingStatus_;
    std::optional<std::pair<QString, QDateTime>> pendingTimecode_;
};

}  // namespace tolvek
