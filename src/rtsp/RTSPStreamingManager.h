#pragma once
// The spine of the RTSP status stream: owns the server and the status
// encoder, renders the status panel into frames (up to 15 a second, only
// while a "/status" client exists or the first configuration is still
// outstanding), publishes whether streaming runs, the stream URL and the
// number of clients, restarts the server (debounced) when its listener goes
// bad or the host's address changes, and shuts its encoder down while the
// application is not active.
//
// Thread: a main-thread object. The encoder's handlers run on the encoder's
// worker thread and reach the server only through its own queue and the
// encoder store only under its lock.

#include "model/CaptureRTSPStatusProvider.h"
#include "platform/NetworkPathMonitor.h"
#include "platform/Scheduler.h"
#include "rtsp/H264EncoderSettings.h"
#include "rtsp/RTSPServer.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvek::media {
class VideoFramePool;
}

namespace tolvek::rtsp {

class H264Encoder;

struct RTSPNetworkRecoveryState {
    std::optional<bool> lastReachability;
    std::optional<QString> lastResolvedLANIPv4;

    // Stores both values; the reason for a hard restart, or none.
    std::optional<QString> update(bool isReachable, const std::optional<QString>& resolvedLANIPv4);
    friend bool operator==(const RTSPNetworkRecoveryState&, const RTSPNetworkRecoveryState&) = default;
};

struct RTSPBatteryStatus {
    std::optional<int> levelPercent;
    bool isCharging = false;
    bool useLowBatteryBackground = false;
    friend bool operator==(const RTSPBatteryStatus&, const RTSPBatteryStatus&) = default;
};

enum class BatteryState { unknown, unplugged, charging, full };
// Level 0 ... 1 (negative: no reading).
RTSPBatteryStatus makeBatteryStatus(double level, BatteryState state);

// Collapses bursts of requests: only the last runs, `interval` after it was made.
class RTSPHardRecoveryDebouncer {
public:
    RTSPHardRecoveryDebouncer(Scheduler& scheduler, QObject* context, std::chrono::milliseconds interval)
        : scheduler_(scheduler), context_(context), interval_(interval) {}
    void schedule(std::function<void()> action);
    void cancel() { pending_.cancel(); }
    bool isPending() const { return pending_.isPending(); }

private:
    Scheduler& scheduler_;
    QObject* context_;
    std::chrono::milliseconds interval_;
    ScheduledTask pending_;
};

class RTSPStreamingManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(QString streamURL READ streamURL NOTIFY streamURLChanged)
    Q_PROPERTY(int connectionCount READ connectionCount NOTIFY connectionCountChanged)

public:
    using AddressProvider = std::function<std::optional<QString>()>;
    using ServerFactory = std::function<std::shared_ptr<RTSPServer>()>;
    // The device's battery: level 0 ... 1 and state; none on a machine without one.
    struct BatteryReading {
        double level = -1;
        BatteryState state = BatteryState::unknown;
    };

    struct Dependencies {
        ServerFactory serverFactory;
        AddressProvider resolvedLANIPv4Provider;
        AddressProvider displayLANIPv4Provider;
        Scheduler* scheduler = nullptr;  // null: Scheduler::system()
        // Null: the system monitor.
        std::function<std::unique_ptr<NetworkPathMonitor>()> networkPathMonitorFactory;
        // Null: no battery (a desktop).
        std::function<std::optional<BatteryReading>()> batteryReader;
        H264EncoderSettings encoderSettings;
    };

    // The production dependencies: the display address from `displayProvider`,
    // the system's fallback address, servers on port 8554.
    static Dependencies systemDependencies(AddressProvider displayProvider);

    explicit RTSPStreamingManager(Dependencies dependencies, QObject* parent = nullptr);
    ~RTSPStreamingManager() override;

    bool isStreaming() const { return isStreaming_; }
    QString streamURL() const { return streamURL_; }
    int connectionCount() const { return connectionCount_; }
    // The capture side republishes the URL when its address context changes.
    void setStreamURL(const QString& url);

    // Nothing on success, else the error text.
    std::optional<QString> startStreaming(int videoWidth, int videoHeight);
    void stopStreaming();
    void startBatteryMonitoring();
    void stopBatteryMonitoring();
    void makePixelBufferPool();
    void renderStatusFrame(const CaptureRTSPStatusProvider& provider);
    // Takes the frame timer the capture side made (replacing any earlier one).
    void setStatusRenderTimer(ScheduledTask timer);
    bool hasStatusRenderTimer() const { return statusRenderTimer_.isPending(); }
    void stopStatusRendering();
    void handleAppDidBecomeActive();
    void handleAppWillResignActive();
    void startNetworkPathMonitor();
    void handleNetworkChange(bool isReachable);
    void updateConnectionCount();
    void requestHardRecovery(const QString& reason);

    std::function<void(const QString&)> onRuntimeStreamingFailure;

    std::shared_ptr<RTSPServer> rtspServer() const;
    bool isStatusConfigured() const { return isStatusConfigured_.load(); }
    bool hasStatusEncoder() const;
    const RTSPBatteryStatus& batteryStatus() const { return batteryStatus_; }
    const RTSPNetworkRecoveryState& networkRecoveryState() const { return networkRecoveryState_; }
    bool hasPixelBufferPool() const { return pixelBufferPool_ != nullptr; }
    bool isHardRecoveryPending() const { return hardRecoveryDebouncer_.isPending(); }
    int renderedFrameCount() const { return renderedFrames_; }
    // The encoder in use, for tests that force a session failure.
    std::shared_ptr<H264Encoder> statusEncoderForTesting() const;

signals:
    void isStreamingChanged(bool);
    void streamURLChanged(const QString&);
    void connectionCountChanged(int);

private:
    void setStreaming(bool on);
    void setConnectionCount(int count);
    std::shared_ptr<H264Encoder> makeStatusEncoder();
    void replaceStatusEncoder(std::shared_ptr<H264Encoder> encoder);
    void shutDownEncoders();
    void tearDownStreaming();
    void startConnectionUpdateTimer();
    void performHardRestart(const QString& reason);
    void handleRuntimeFailure(const QString& message);
    void recreateStatusEncoder();
    void setServer(std::shared_ptr<RTSPServer> server);
    void handleStatusNALUnits(const QList<QByteArray>& units, double presentationTime);
    void handleStatusConfig(const QByteArray& record);

    Dependencies deps_;
    Scheduler& scheduler_;
    bool isStreaming_ = false;
    QString streamURL_;
    int connectionCount_ = 0;

    mutable std::mutex encoderStoreLock_;  // guards statusEncoder_ and server_
    std::shared_ptr<H264Encoder> statusEncoder_;
    std::shared_ptr<RTSPServer> server_;

    RTSPHardRecoveryDebouncer hardRecoveryDebouncer_;
    std::unique_ptr<NetworkPathMonitor> networkPathMonitor_;
    RTSPNetworkRecoveryState networkRecoveryState_;
    ScheduledTask statusRenderTimer_;
    ScheduledTask connectionUpdateTimer_;
    std::shared_ptr<media::VideoFramePool> pixelBufferPool_;
    RTSPBatteryStatus batteryStatus_;
    ScheduledTask batteryPoll_;
    std::atomic<bool> isStatusConfigured_{false};
    int videoWidth_ = 0, videoHeight_ = 0;
    int renderedFrames_ = 0;
    double lastFrameTime_ = -1;
};

}  // namespace tolvek::rtsp
