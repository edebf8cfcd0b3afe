#pragma once
// EosConnectionEngine: the common base of the two OSC-over-TCP links to an
// Eos console, the primary link (OSCManager) and the second link
// (OSCThirdPartyManager).
//
// The base owns the TCP client and its queue, the per-message path from the
// client to the OSC message dispatcher, the handshake sent after every
// connection, the forced reconnect, the network-path monitor, the
// scene-index requests and the binding to the camera view model. It composes
// four parts of its own: the liveness loop (EosLinkLiveness, "/eos/ping"
// probes), the lock safeguard's countdown (EosLockSafeguard), cue-list
// discovery with the output proxies (EosCueListDiscovery) and the cue
// parameter requests (EosCueParameterRequests); each reaches the link only
// through the hooks the engine gives it. The subclasses supply the steps
// that differ through the virtual operations: port and host, the reconnect
// scheme, sending, the status texts on a lost link, logging, and the
// recording hooks.
//
// The feedback gate: the primary link's console feedback is dropped by the
// dispatcher while the second link carries an active stream, except a reply
// to one of the link's own cue parameter requests, which only this link
// receives.
//
// A connection proves itself with its first message. A connection that ends
// before it delivered any message counts as a failed attempt for the
// reconnect delay, so a console that accepts and closes at once is retried
// with growing delays. Once a connection has been reported down (or closed by
// the link), nothing it still delivers revives the link; the next connection
// does.
//
// Thread: main thread only. The client works on the engine's client queue;
// its reports and messages hop to the main thread and are dropped when they
// come from a replaced client. Delayed work runs on the main thread as
// ScheduledTasks of the environment's Scheduler. The engine holds the model objects and the
// camera view model weakly.

#include "commands/OSCDispatchContext.h"
#include "commands/OSCMessageSource.h"
#include "eos/EosCueListDiscovery.h"
#include "eos/EosCueParameterRequests.h"
#include "eos/EosLinkCameraViewModel.h"
#include "eos/EosLinkLiveness.h"
#include "eos/EosLinkRequests.h"
#include "eos/EosLockSafeguard.h"
#include "eos/LenientOSCTCPClient.h"
#include "eos/OSCLivenessState.h"
#include "model/EosCueListOption.h"
#include "platform/EventQueue.h"
#include "platform/LanAddress.h"
#include "platform/NetworkPathMonitor.h"
#include "platform/osc/OscTypes.h"
#include "platform/Scheduler.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvek {
class OSCSettings;
class OSCStatus;
class ShowSettings;
}  // namespace tolvek

namespace tolvek::eos {

class OSCMessageDispatcher;

using OSCDispatchFunction = std::function<void(const osc::OscMessage&, const commands::OSCDispatchContext&)>;

// The services a link uses from its surroundings; empty members take the
// system's. Tests pass fakes.
struct EosLinkEnvironment {
    // Times every delayed task of the link and of its client. Must outlive the link.
    Scheduler* scheduler = nullptr;
    // Builds the network-path monitor; the argument is the monitor's label.
    std::function<std::unique_ptr<NetworkPathMonitor>(const QString& label)> makePathMonitor;
    // The host's IPv4 interfaces and the interface treated as primary (the
    // RTSP address choice of the second link).
    std::function<QList<RTSPInterfaceAddress>()> interfaceAddresses;
    std::function<std::optional<QString>()> primaryInterfaceName;
    // Lines the links write to standard output.
    std::function<void(const QString&)> printLine;
    // Sees every line the link writes to the user debug log, as written.
    std::function<void(const QString&)> logObserver;
};

// The console's fixed OSC port for outside clients, and the one used from
// console software 3.3.9 on.
inline constexpr uint16_t kEosDefaultPort = 3037;
inline constexpr uint16_t kEosPortFrom3_3_9 = 3038;
inline constexpr char kAppQueueLabelPrefix[] = "com.tolvek.";

class EosConnectionEngine : public QObject, public EosLinkRequests {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(int lockSafeguardSecondsRemaining READ lockSafeguardSecondsRemaining NOTIFY
                   lockSafeguardSecondsRemainingChanged)

public:
    static constexpr double kBootstrapRearmSeconds = EosCueListDiscovery::kRearmSeconds;
    static constexpr int kLockSafeguardSeconds = EosLockSafeguard::kSeconds;
    // Index requests sent for one cue-list count or cue count reply at most.
    static constexpr int64_t kMaxIndexRequests = EosCueListDiscovery::kMaxIndexRequests;

    ~EosConnectionEngine() override;

    // --- Wiring by the main window (each held weakly).
    void setOscSettings(OSCSettings* settings) { oscSettings_ = settings; }
    void setOscStatus(OSCStatus* status) { oscStatus_ = status; }
    void setShowSettings(ShowSettings* settings) { showSettings_ = settings; }
    // Stores the view model and binds to it (bindCameraViewModel).
    void setCameraViewModel(EosLinkCameraViewModel* viewModel);
    // The dispatcher every message not consumed by cue-list discovery goes
    // to; it must outlive the link. setDispatchFunction replaces it (tests).
    void setDispatcher(OSCMessageDispatcher* dispatcher);
    void setDispatchFunction(OSCDispatchFunction dispatch) { dispatch_ = std::move(dispatch); }

    OSCSettings* oscSettings() const { return oscSettings_.data(); }
    OSCStatus* oscStatus() const { return oscStatus_.data(); }
    EosLinkCameraViewModel* cameraViewModel() const { return cameraViewModelGuard_ ? cameraViewModel_ : nullptr; }

    // --- Observable state.
    bool isConnected() const { return isConnected_; }
    int lockSafeguardSecondsRemaining() const { return lockSafeguard_.secondsRemaining(); }

    // --- State for the settings pages, diagnostics and tests.
    bool isConnectInFlight() const { return isConnectInFlight_; }
    bool isManualDisconnect() const { return isManualDisconnect_; }
    bool isNetworkReachable() const { return isNetworkReachable_; }
    int consecutiveReconnectFailures() const { return consecutiveReconnectFailures_; }
    const OSCLivenessState& livenessState() const { return liveness_.state(); }
    std::optional<QString> configuredHost() const { return configuredHost_; }
    std::optional<uint16_t> configuredPort() const { return configuredPort_; }
    bool hasClient() const { return client_ != nullptr; }
    bool isReconnectPending() const { return reconnectTask_.isPending(); }
    bool isLockSafeguardRunning() const { return lockSafeguard_.isRunning(); }
    bool isStagedDiscovery() const { return cueListDiscovery_.isStaged(); }
    // Cue parameter requests of this link still waiting for their reply.
    int unansweredCueRequestCount() const { return cueParameterRequests_.unansweredCount(); }
    bool isRecordingActive() const { return isRecordingActive_; }
    bool isRecordingFinalizing() const { return isRecordingFinalizing_; }
    bool hasAnyOSCConnectionSinceRecordingStart() const { return hasAnyOSCConnectionSinceRecordingStart_; }
    int64_t highestObservedMarkerNumber() const { return highestObservedMarkerNumber_; }
    // Returns once the work handed to the client's queue so far has run.
    void flushClientQueue() const {
        clientQueue_->postSync([] {});
    }

    // One OSC message to the console; the subclasses send through their client.
    virtual void send(const osc::OscMessage& message);

    // --- Console requests (also bound to the dispatcher's callbacks).
    void performHandshake(bool resetDiscoveredCueLists) override;
    void requestCue(const QString& list, const QString& cue) override;
    void requestCueIndexes(const QString& list, int64_t count) override;
    void localControlLockChanged(bool locked) override;
    virtual void requestCueListCount();
    void requestSceneIndex();
    void configureCueListProxies();

    // --- Lock safeguard (the countdown of both links lives on one owner).
    void startLockSafeguardIfNeeded();
    void cancelLockSafeguard();

    // --- Liveness.
    void forceReconnect(const QString& reason);

signals:
    void isConnectedChanged(bool isConnected);
    void lockSafeguardSecondsRemainingChanged(int lockSafeguardSecondsRemaining);

protected:
    explicit EosConnectionEngine(EosLinkEnvironment environment, QObject* parent = nullptr);

    // --- Overridable steps (base behaviour in the comment).
    virtual QString connectionName() const;                    // "OSC"
    virtual QString networkPathQueueLabel() const;             // prefix + "osc.networkPath"
    virtual OSCLivenessParameters livenessParameters() const;  // 5 s, 15 s, 2
    virtual void log(const QString& message);                  // nothing
    virtual void scheduleReconnect(const QString& reason);     // nothing
    virtual void updateDisconnectedStatus() {}
    virtual void resetInboundActivity() {}
    virtual bool isPeerConnected() const { return false; }
    virtual EosConnectionEngine* peer() const { return nullptr; }
    virtual bool isThirdPartyConnection() const { return false; }
    virtual commands::OSCMessageSource messageSource() const { return commands::OSCMessageSource::primaryLink; }
    virtual bool logsInboundMessages() const { return false; }
    virtual bool isPeerActive() const { return false; }
    virtual void noteInboundMessage(double /*at*/) {}
    virtual void handleClientNotification(const LenientOSCTCPClient::Notification& /*notification*/) {}
    virtual void handleGateReleased() {}
    virtual void recordingDidStart() {}
    virtual void recordingDidStop() {}
    virtual void markerPlaced() {}
    virtual QString cueListConfigAddress() const;  // "/eos/cuelist/8000/config/0/0/0"
    virtual void prepareForHandshake() {}
    virtual void handshakeDidSend() {}
    virtual QList<EosCueListOption> cueLists(const OSCSettings& settings) const;  // all discovered lists

    // --- Client.
    // Builds the client for host and port unless one exists for exactly them.
    void setupOSCClient(const QString& host, uint16_t port);
    void teardownClient();
    // Cancels the current connection on the client's queue; the client stays.
    void cancelClientConnection();
    // Sends through the client on its queue; the error when it refused.
    std::optional<LenientOSCTCPClientError> sendThroughClient(const osc::OscMessage& message);
    // Starts a connect on the client's queue; `done` runs on the main thread
    // with the refusal of connect() (none: started, the outcome follows as a
    // report), unless the engine is gone or the client was replaced.
    void connectClientOffMain(const std::shared_ptr<LenientOSCTCPClient>& client, double timeoutSeconds,
                              std::function<void(std::optional<LenientOSCTCPClientError>)> done);

    // Replaces the pending reconnect attempt by one that runs `attempt` after
    // the delay.
    void replaceReconnectTask(double delaySeconds, std::function<void()> attempt);
    void cancelReconnectTask() { reconnectTask_.cancel(); }
    // The delay of the reconnect scheme with the recording throttle: while a
    // recording runs with no connection since its start, attempts come at
    // most once every 10 s.
    double throttledDelay(double delaySeconds) const;
    // Notes an attempt for the throttle (while recording without connection).
    void noteReconnectAttempt();

    // --- Connection bookkeeping shared by the subclasses' reports.
    void setConnected(bool connected);
    void resetLivenessState() { liveness_.reset(); }
    // The connected report of the current connection: liveness restarts with
    // lastInboundAt = now, the link counts as up again.
    void noteConnectionReady();
    // The current connection is over (reported down or closed by the link):
    // nothing it still delivers revives the link.
    void noteConnectionDown() { connectionReportedDown_ = true; }
    // A new attempt begins: its connection has not proved itself yet.
    void noteAttemptStarted() { connectionEstablished_ = false; }
    // A disconnected report adds a failure when it carries an error or the
    // connection never delivered a message.
    void countDisconnect(bool hadError);

    // The shared body of updateDisconnectedStatus(): the console texts once
    // neither link shows the console.
    void applyDisconnectedStatus();

    // --- Environment.
    double now() const { return scheduler_->monotonicSeconds(); }
    Scheduler& scheduler() const { return *scheduler_; }
    // A main-thread task after the delay, timed by the scheduler.
    ScheduledTask scheduleTask(double delaySeconds, std::function<void()> task);
    // One line to the user debug log as given (no tag).
    void writeDebugLog(const QString& line, const char* file, int lineNumber);
    void printLine(const QString& line);
    QList<RTSPInterfaceAddress> interfaceAddresses() const;
    std::optional<QString> primaryInterfaceName() const;
    // The first entries of the current call stack joined by " | ".
    static QString callStackText(int entries);

    // Starts once per link, right after the subclass is built.
    void startLivenessMonitoring() { liveness_.start(); }
    void startNetworkPathMonitoring();

    // --- Recording binding.
    void bindCameraViewModel(EosLinkCameraViewModel* viewModel);
    void handleRecordingStateChanged(bool isRecording);

    // --- Cue-list discovery.
    void scheduleBootstrapRearm() { cueListDiscovery_.scheduleRearm(); }
    void cancelBootstrapRearm() { cueListDiscovery_.cancelRearm(); }
    void leaveStagedDiscovery() { cueListDiscovery_.leaveStaged(); }
    // The discovered lists changed: proxies on both links, the scene index,
    // the user's cue-list selection.
    void cueListsDidChange();

    // --- Fields the subclasses read and write.
    QPointer<OSCSettings> oscSettings_;
    QPointer<OSCStatus> oscStatus_;
    QPointer<ShowSettings> showSettings_;
    std::shared_ptr<LenientOSCTCPClient> client_;
    std::optional<QString> configuredHost_;
    std::optional<uint16_t> configuredPort_;
    bool isConnectInFlight_ = false;
    bool isNetworkReachable_ = true;
    bool isManualDisconnect_ = false;
    OSCLivenessState livenessState_;
    int consecutiveReconnectFailures_ = 0;
    bool isRecordingActive_ = false;
    bool isRecordingFinalizing_ = false;
    std::optional<bool> wasPrimaryConnectedAtRecordingStart_;
    bool hasAnyOSCConnectionSinceRecordingStart_ = false;
    std::optional<double> lastNoOSCRecordingReconnectAttemptAt_;
    bool isRecordingConfirmed_ = false;
    int64_t highestObservedMarkerNumber_ = 0;

private:
    // `receivedAt`: when the client read the message from the socket (on the
    // scheduler's monotonic clock), however long it waited for the main thread.
    void handleInboundMessage(const osc::OscMessage& message, double receivedAt);
    void handleNetworkPathUpdate(const NetworkPath& path);
    // `answersOwnRequest`: the message replies to a request of this link and
    // passes the feedback gate.
    void dispatch(const osc::OscMessage& message, bool answersOwnRequest, std::optional<double> receivedAt);
    bool cueAwaitsParameters(const QString& list, const QString& cue) const;
    EosConnectionEngine* lockSafeguardOwner();
    void lockSafeguardExpired();

    EosLinkEnvironment environment_;
    Scheduler* scheduler_;
    // The client's queue. The destructor releases the client before it goes.
    std::unique_ptr<EventQueue> clientQueue_;

    bool isConnected_ = false;
    bool connectionReportedDown_ = false;
    bool connectionEstablished_ = false;

    QPointer<QObject> cameraViewModelGuard_;
    EosLinkCameraViewModel* cameraViewModel_ = nullptr;
    std::vector<Observation> cameraViewModelObservations_;
    OSCDispatchFunction dispatch_;

    ScheduledTask reconnectTask_;
    std::unique_ptr<NetworkPathMonitor> networkPathMonitor_;

    EosLinkLiveness liveness_;
    EosLockSafeguard lockSafeguard_;
    EosCueListDiscovery cueListDiscovery_;
    EosCueParameterRequests cueParameterRequests_;
};

}  // namespace tolvek::eos
