#pragma once
// QLabManager: the program's conversation with one QLab workspace over OSC
// on UDP. It sends to the QLab host on the configured port, listens on the
// port above it, chooses and joins the workspace (with the passcode), asks
// for update notifications, answers each cue update with a request for that
// cue's values, polls the active cue's elapsed times and keeps a 10 Hz
// heartbeat that prunes stale cues, sends the 10 s "/thump" (joining the
// workspace again each time, see QLabWorkspaceSession) and re-derives the
// connection status. While QLab is silent (nothing heard within the silence
// limit), not connected and no cue is tracked, no tick has work but the
// thump: the heartbeat then sleeps until the next thump's tick, and the
// first message from QLab wakes it on the ticks' old beat (the ticks slept
// through are counted).
//
// Every change of the tracked cues is published at once: the cues that are
// not light cues as QLab cue markers into the camera view model, the light
// cues into cue list "1" of OSCStatus while QLab is the lighting-cue source.
// The connection status is published on the manager (isConnected,
// statusText) and, while QLab is the lighting-cue source, mirrored into the
// connection line and cue-text colour of OSCStatus; all three are derived
// from one description of the link (QLabConnectionStatus.h) and reach
// observers through a 0.5 s debounce, except stop(), which applies "Not
// connected to QLab" at once.
//
// Workspace lists from the configured host are reported to QLab discovery;
// lists from any other sender reach discovery only for a host it resolved
// itself, so no other machine can plant a workspace card (to which the
// passcode would then be sent). The passcode is sent only to the configured
// host, in the connect, and never printed.
//
// Threads: created, used and destroyed on the main thread, where every
// handler, timer and property change runs. The socket lives on the
// manager's receive queue ("com.tolvek.qlab.receive"); received messages hop
// to the main thread, dropped once the manager is gone.

#include "platform/Scheduler.h"
#include "qlab/QLabCameraViewModel.h"
#include "qlab/QLabConnectionStatus.h"
#include "qlab/QLabCueTracking.h"
#include "qlab/QLabLightingCueBridge.h"
#include "qlab/QLabLog.h"
#include "qlab/QLabWorkspaceSession.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tolvek {
class EventQueue;
class OSCSettings;
class OSCStatus;
}  // namespace tolvek

namespace tolvek::qlab {

class QLabDiscoveryManager;
class QLabOscTransport;

class QLabManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(std::optional<QString> workspaceName READ workspaceName NOTIFY workspaceNameChanged)

public:
    static constexpr double kHeartbeatIntervalSeconds = 0.1;
    // "/thump" on every 100th tick (every 10 s).
    static constexpr int64_t kTicksPerThump = 100;
    // The elapsed polls go on while an answer came within this many ticks.
    static constexpr int64_t kElapsedPollTicks = 5;
    // A listening socket that failed to open is tried again after this delay.
    static constexpr double kListenRetrySeconds = 5.0;
    // The one string argument of "/valuesForKeys": a JSON array of 18 keys.
    static const QString kValuesForKeysArgument;

    struct Environment {
        Scheduler* scheduler = nullptr;             // none: Scheduler::system()
        QLabLinePrinter printLine;                  // none: standard output
        QLabDiscoveryManager* discovery = nullptr;  // none: QLabDiscoveryManager::shared()
    };

    explicit QLabManager(QObject* parent = nullptr);
    explicit QLabManager(Environment environment, QObject* parent = nullptr);
    ~QLabManager() override;

    // The weak references wired by the main window.
    void setCameraViewModel(QLabCameraViewModel* viewModel);
    void setOscStatus(OSCStatus* status);
    void setOscSettings(OSCSettings* settings);

    // Stores the target. The passcode is kept when, trimmed, it is exactly
    // four numeric characters, else the empty text is kept. Restarts a
    // running link when the host, the port or the kept passcode changed.
    void updateConnection(const QString& host, quint16 port, const QString& passcode);
    // Opens the socket on the port above the QLab port, sends "/version",
    // "/workspaces" and "/forgetMeNot" and starts the heartbeat; once. A
    // port of 65535 (no port above it) is refused with a status text. A
    // socket that cannot open is tried again every kListenRetrySeconds, the
    // failure shown in the status, until it opens or stop().
    void start();
    // Closes everything and forgets the workspace and the cues; the status
    // reads "Not connected to QLab" at once.
    void stop();
    // Re-derives the status, starts the link when it is not running (with
    // settings), and republishes the tracked cues while QLab is the
    // lighting-cue source or clears the bridged light cues otherwise.
    void refreshConnectionStatus();

    bool isConnected() const { return applied_.isConnected; }
    const QString& statusText() const { return applied_.statusText; }
    const std::optional<QString>& workspaceName() const { return session_.workspaceName(); }
    const std::optional<QString>& workspaceID() const { return session_.workspaceID(); }
    const std::optional<QString>& qlabVersion() const { return session_.qlabVersion(); }
    const QString& remoteHost() const { return remoteHost_; }
    quint16 remotePort() const { return remotePort_; }
    // The kept passcode (memory only; never printed).
    const QString& connectPasscode() const { return connectPasscode_; }
    bool isJoined() const { return session_.isJoined(); }
    bool isListening() const { return condition_.phase == QLabLinkCondition::Phase::started; }
    // QLab refused a request ("denied"); cleared by a later reply with data
    // and by stop(). Not published: read with the status.
    bool isAccessDenied() const { return condition_.isAccessDenied; }
    int64_t tickCount() const { return tickCount_; }
    const QLabCueTracker& cueTracker() const { return tracker_; }
    const QLabLightingCueSync& lightingCueSync() const { return lighting_; }

    // Datagrams sent since the start, sends still queued, and messages
    // received from any sender since creation.
    struct Traffic {
        quint64 sent = 0;
        int pendingSends = 0;
        quint64 received = 0;
    };
    Traffic traffic() const;

    // The passcode as kept: trimmed, exactly four numeric user-perceived
    // characters, else empty.
    static QString normalizedPasscode(const QString& passcode);

signals:
    void isConnectedChanged(bool isConnected);
    void statusTextChanged(const QString& statusText);
    void workspaceNameChanged(const std::optional<QString>& workspaceName);

private:
    bool isRunning() const;
    void openListener();
    void heartbeatTick();
    // Nothing for a tick to do but the thump.
    bool heartbeatCanSleep() const;
    void wakeHeartbeat();
    void resumeHeartbeat();
    void send(const QString& address, std::vector<osc::OscArgument> arguments = {});
    bool isConfiguredHost(const QString& host) const;

    void handleMessage(const osc::OscMessage& message, const QString& senderHost);
    void handleWorkspacesReply(const QJsonObject& reply);
    void handleCueValuesReply(const QJsonObject& reply);
    void handleElapsedReply(const QJsonObject& reply);
    void requestCueValues(const QString& updateAddress);

    void publishTrackedCues();
    void publishMarkers(const QList<QLabCueMarker>& markers);

    QLabLinkCondition condition() const;
    void refreshStatus();
    void applyStatus(const QLabConnectionStatus& status);
    void mirrorConnectionStatus();
    void noteWorkspaceName();
    double now() const;

    Scheduler& scheduler_;
    QLabLinePrinter printLine_;
    QLabDiscoveryManager* discovery_;
    std::unique_ptr<EventQueue> receiveQueue_;
    std::unique_ptr<QLabOscTransport> transport_;

    QString remoteHost_ = QStringLiteral("127.0.0.1");
    quint16 remotePort_ = 53000;
    QString connectPasscode_;
    std::optional<QString> resolvedRemoteAddress_;

    QLabCameraViewModel* cameraViewModel_ = nullptr;
    QPointer<QObject> cameraViewModelObject_;
    QPointer<OSCStatus> oscStatus_;
    QPointer<OSCSettings> oscSettings_;

    QLabLinkCondition condition_;
    QLabConnectionStatus applied_;
    QLabStatusDebouncer debouncer_;
    QLabWorkspaceSession session_;
    QLabCueTracker tracker_;
    QLabLightingCueSync lighting_;
    std::optional<QString> publishedWorkspaceName_;
    std::optional<QString> lastListenError_;

    ScheduledTask heartbeat_;
    bool heartbeatAsleep_ = false;
    double lastTickAt_ = 0;  // monotonic seconds of the last tick (or the start)
    ScheduledTask listenRetry_;
    quint64 receivedMessages_ = 0;
    int64_t tickCount_ = 0;
    int64_t lastElapsedTick_ = 0;
};

}  // namespace tolvek::qlab
