/*
 * Runs the status stream from the main thread. Each rendered frame goes to the encoder, whose
 * handlers come back on its own thread with a configuration record and access units for the
 * server. The record opens the way: until isStatusConfigured_ is set, units are dropped and frames
 * are drawn even without a client. Health check, network updates and application activation all
 * lead to one debounced restart, which replaces the server first and the encoder after it. Server
 * and encoder pointers are swapped or copied under encoderStoreLock_, but stopped, torn down and
 * called outside it.
 */
#include "rtsp/RTSPStreamingManager.h"

#include "diagnostics/UserDebugLog.h"
#include "platform/HostClock.h"
#include "platform/LanAddress.h"
#include "media/VideoFrame.h"
#include "rtsp/H264StatusEncoder.h"
#include "rtsp/RTSPLog.h"
#include "rtsp/StatusMimicView.h"

#include <QMetaObject>
#include <QPointer>

#include <cmath>

namespace tolvek::rtsp {
namespace {

const QString kPortInUse =
    QStringLiteral("Failed to start RTSP server. Check network permissions and whether port 8554 is already in use.");
// 11323 days of 86400 seconds. Subtracted from the wall clock, it gives the panel seconds counted
// from 2001: 978307260 becomes 60.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

}  // namespace

// Both values are stored before any return, so each call is judged against the one before it. The
// first call only sets the baseline.
std::optional<QString> RTSPNetworkRecoveryState::update(bool isReachable,
                                                        const std::optional<QString>& resolvedLANIPv4) {
    const std::optional<bool> previous = lastReachability;
    const std::optional<QString> previousAddress = lastResolvedLANIPv4;
    lastReachability = isReachable;
    lastResolvedLANIPv4 = resolvedLANIPv4;
    if (!previous) return std::nullopt;
    if (!*previous)
        return isReachable ? std::optional<QString>(QStringLiteral("network became reachable")) : std::nullopt;
    // Both addresses must be known to count as a change; gaining or losing an address gives no
    // reason by itself.
    if (isReachable && previousAddress && resolvedLANIPv4 && *previousAddress != *resolvedLANIPv4)
        return QStringLiteral("RTSP host IP changed");
    return std::nullopt;
}

RTSPBatteryStatus makeBatteryStatus(double level, BatteryState state) {
    RTSPBatteryStatus status;
    status.isCharging = state == BatteryState::charging || state == BatteryState::full;
    if (level >= 0 && std::isfinite(level))
        status.levelPercent = std::clamp(static_cast<int>(std::round(level * 100)), 0, 100);
    return status;
}

// Each request starts the interval anew: with 1000 ms, requests at 0 and 600 ms lead to one run at
// 1600 ms. This relies on the assignment ending the task held before.
void RTSPHardRecoveryDebouncer::schedule(std::function<void()> action) {
    pending_ = scheduler_.schedule(context_, interval_, std::move(action));
}

// Scheduler, network monitor factory and battery reader stay null and so take their defaults. The
// server factory keeps its own copy of the display provider because it is called again at every
// hard restart.
RTSPStreamingManager::Dependencies RTSPStreamingManager::systemDependencies(AddressProvider displayProvider) {
    Dependencies deps;
    deps.displayLANIPv4Provider = displayProvider;
    deps.resolvedLANIPv4Provider = [] { return lan::systemFallbackLANIPv4Address(); };
    deps.serverFactory = [displayProvider]() -> std::shared_ptr<RTSPServer> {
        RTSPServer::Options options;
        options.isVideoStreamEnabled = false;
        options.isStatusStreamEnabled = true;
        return RTSPServer::create(options, displayProvider);
    };
    return deps;
}

// Members are initialised in the order the header declares them, so deps_ must stay ahead of
// scheduler_, and scheduler_ ahead of the debouncer that refers to it. The network monitor runs
// from here on, whether or not streaming does.
RTSPStreamingManager::RTSPStreamingManager(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      deps_(std::move(dependencies)),
      scheduler_(deps_.scheduler ? *deps_.scheduler : Scheduler::system()),
      hardRecoveryDebouncer_(scheduler_, this, std::chrono::milliseconds(1000)) {
    startNetworkPathMonitor();
}

// The pointers are taken out under the lock and shut down after it is released: teardown waits for
// the encoder's output, and the handlers delivering that output need the same lock. Units still
// arriving find no server and are dropped. The setters are not used, so no change signals go out
// from here.
RTSPStreamingManager::~RTSPStreamingManager() {
    if (networkPathMonitor_) networkPathMonitor_->cancel();
    statusRenderTimer_.cancel();
    connectionUpdateTimer_.cancel();
    hardRecoveryDebouncer_.cancel();
    std::shared_ptr<H264Encoder> encoder;
    std::shared_ptr<RTSPServer> server;
    {
        std::lock_guard lock(encoderStoreLock_);
        encoder = std::move(statusEncoder_);
        server = std::move(server_);
    }
    if (encoder) encoder->teardown();
    if (server) server->stop();
}

// As in the two setters below, an unchanged value is not announced, and the new value is stored
// before the signal so that a slot reads it.
void RTSPStreamingManager::setStreaming(bool on) {
    if (isStreaming_ == on) return;
    isStreaming_ = on;
    emit isStreamingChanged(on);
}

void RTSPStreamingManager::setStreamURL(const QString& url) {
    if (streamURL_ == url) return;
    streamURL_ = url;
    emit streamURLChanged(url);
}

void RTSPStreamingManager::setConnectionCount(int count) {
    if (connectionCount_ == count) return;
    connectionCount_ = count;
    emit connectionCountChanged(count);
}

// The returned copy keeps the server alive for the caller even when the other thread's view of
// server_ changes meanwhile.
std::shared_ptr<RTSPServer> RTSPStreamingManager::rtspServer() const {
    std::lock_guard lock(encoderStoreLock_);
    return server_;
}

// Both callers come here with server_ already empty, so no earlier server is destroyed while the
// lock is held.
void RTSPStreamingManager::setServer(std::shared_ptr<RTSPServer> server) {
    std::lock_guard lock(encoderStoreLock_);
    server_ = std::move(server);
}

bool RTSPStreamingManager::hasStatusEncoder() const {
    std::lock_guard lock(encoderStoreLock_);
    return statusEncoder_ != nullptr;
}

std::shared_ptr<H264Encoder> RTSPStreamingManager::statusEncoderForTesting() const {
    std::lock_guard lock(encoderStoreLock_);
    return statusEncoder_;
}

// The encoder is started but not yet stored. Frames reach it only after replaceStatusEncoder has
// put it where renderStatusFrame looks.
std::shared_ptr<H264Encoder> RTSPStreamingManager::makeStatusEncoder() {
    auto encoder = std::make_shared<H264Encoder>(deps_.encoderSettings);
    // The handlers run on the encoder's thread while the manager exists: the
    // manager tears every encoder down (waiting for its output) before it goes.
    encoder->start([this](const QList<QByteArray>& units, double t) { handleStatusNALUnits(units, t); },
                   [this](const QByteArray& record) { handleStatusConfig(record); });
    return encoder;
}

// Null removes the encoder without a successor. The old one is torn down only after the lock is
// released, because teardown waits for handlers that take this lock; holding it would deadlock.
void RTSPStreamingManager::replaceStatusEncoder(std::shared_ptr<H264Encoder> encoder) {
    std::shared_ptr<H264Encoder> old;
    {
        std::lock_guard lock(encoderStoreLock_);
        old = std::exchange(statusEncoder_, std::move(encoder));
    }
    if (old) old->teardown();
}

// A call while already streaming changes nothing and also returns no error text, so the caller
// cannot tell it from a fresh start.
std::optional<QString> RTSPStreamingManager::startStreaming(int videoWidth, int videoHeight) {
    if (isStreaming_) {
        printLine(QStringLiteral("[RTSPStreaming] Already streaming, ignoring start request"));
        return std::nullopt;
    }
    printLine(QStringLiteral("[RTSPStreaming] Starting RTSP server..."));
    videoWidth_ = videoWidth;
    videoHeight_ = videoHeight;
    replaceStatusEncoder(makeStatusEncoder());
    std::shared_ptr<RTSPServer> server = deps_.serverFactory ? deps_.serverFactory() : nullptr;
    // isStreaming_ is still false here, so the teardown removes the new encoder without announcing
    // a streaming change.
    if (!server) {
        printLine(QStringLiteral("[RTSPStreaming] ") + kPortInUse);
        tearDownStreaming();
        return kPortInUse;
    }
    // Stored before the signals below, so that a slot reacting to them already finds the server
    // through rtspServer().
    setServer(server);
    setStreaming(true);
    setStreamURL(server->baseURLString());
    isStatusConfigured_ = false;
    // The address at start becomes the baseline, so the next network update reports only a change
    // that came after it.
    networkRecoveryState_.lastResolvedLANIPv4 =
        deps_.resolvedLANIPv4Provider ? deps_.resolvedLANIPv4Provider() : std::nullopt;
    printLine(QStringLiteral("[RTSPStreaming] RTSP server started at ") + streamURL_);
    printLine(QStringLiteral("[RTSPStreaming] Video stream disabled"));
    printLine(QStringLiteral("[RTSPStreaming] Status stream: rtsp://IP:8554/status"));
    startConnectionUpdateTimer();
    return std::nullopt;
}

void RTSPStreamingManager::stopStreaming() {
    if (!isStreaming_) return;
    printLine(QStringLiteral("[RTSPStreaming] Stopping RTSP server..."));
    tearDownStreaming();
    printLine(QStringLiteral("[RTSPStreaming] RTSP server stopped"));
}

// Shared by a normal stop, a failed start and a runtime failure, hence no test of isStreaming_.
// The timers go first so that neither a health check nor a pending restart acts on a stream being
// taken down. The server leaves the store before the encoder is torn down, so the last units have
// nowhere to go. The render timer is left alone; without a server its frames end early.
void RTSPStreamingManager::tearDownStreaming() {
    connectionUpdateTimer_.cancel();
    hardRecoveryDebouncer_.cancel();
    std::shared_ptr<RTSPServer> server;
    {
        std::lock_guard lock(encoderStoreLock_);
        server = std::move(server_);
    }
    if (server) server->stop();
    replaceStatusEncoder(nullptr);
    setStreaming(false);
    setStreamURL(QString());
    setConnectionCount(0);
    isStatusConfigured_ = false;
    networkRecoveryState_.lastResolvedLANIPv4 =
        deps_.resolvedLANIPv4Provider ? deps_.resolvedLANIPv4Provider() : std::nullopt;
}

// renderStatusFrame draws nothing until this has run, nor after stopStatusRendering has dropped
// the pool.
void RTSPStreamingManager::makePixelBufferPool() {
    pixelBufferPool_ =
        media::VideoFramePool::create(StatusMimicView::kWidth, StatusMimicView::kHeight, media::PixelFormat::bgra, 3);
}

void RTSPStreamingManager::setStatusRenderTimer(ScheduledTask timer) { statusRenderTimer_ = std::move(timer); }

// Any provider callback may be unset; its field then becomes false, zero or empty.
void RTSPStreamingManager::renderStatusFrame(const CaptureRTSPStatusProvider& provider) {
    StatusMimicView view;
    view.recordingDuration = provider.recordingDuration ? provider.recordingDuration() : QString();
    view.isRecording = provider.isRecording && provider.isRecording();
    view.isOSCRecording = provider.isOSCRecording && provider.isOSCRecording();
    view.stopwatchVisible = provider.stopwatchVisible && provider.stopwatchVisible();
    view.stopwatchTime = provider.stopwatchTime ? provider.stopwatchTime() : 0;
    if (!std::isfinite(view.stopwatchTime)) view.stopwatchTime = 0;
    view.recordCleanVideo = provider.recordCleanVideo && provider.recordCleanVideo();
    view.uploadsEnabled = provider.uploadsEnabled && provider.uploadsEnabled();
    view.uploadsInProgress = provider.uploadsInProgress && provider.uploadsInProgress();
    view.eosCueSnaps = provider.eosCueSnaps && provider.eosCueSnaps();
    view.isLocalControlLocked = provider.isLocalControlLocked && provider.isLocalControlLocked();
    view.markers = provider.markers ? provider.markers() : QList<Marker>();
    view.appVersion = provider.appVersion ? provider.appVersion() : QString();
    view.showNumber = provider.showNumber ? provider.showNumber() : QString();

    const std::shared_ptr<RTSPServer> server = rtspServer();
    if (!server) return;
    // Before the record arrives, frames are drawn with no client present, to keep the encoder fed
    // until it delivers one. Once configured, an idle stream costs no rendering.
    if (!((!isStatusConfigured_.load() || server->hasStatusClient()) && pixelBufferPool_)) return;
    media::VideoFrame frame = pixelBufferPool_->acquire();
    if (frame.isNull()) {
        printLine(QStringLiteral("[RTSPStreaming] Failed to create pixel buffer: -1"));
        return;
    }
    view.batteryLevelPercent = batteryStatus_.levelPercent;
    view.isBatteryCharging = batteryStatus_.isCharging;
    view.useLowBatteryBackground = batteryStatus_.useLowBatteryBackground;
    view.applyStandardPalette();
    QImage image = frame.asImage();
    view.render(image, scheduler_.wallClockSeconds() - kSecondsFrom1970To2001);

    // Host-clock time at 90 kHz; never repeating, so the encoder takes every frame.
    double now = hostTimeSeconds();
    // A clock that stands still or steps back is moved one tick, about 11 microseconds, past the
    // last frame. lastFrameTime_ is not reset at a restart, so the order also holds from one
    // encoder to the next.
    if (now <= lastFrameTime_) now = lastFrameTime_ + 1.0 / 90000;
    lastFrameTime_ = now;
    frame.pts = MediaTime::fromSeconds(now, 90000);
    // 6000 / 90000 is one fifteenth of a second, the frame spacing at 15 frames a second.
    frame.duration = MediaTime(6000, 90000);
    std::shared_ptr<H264Encoder> encoder;
    {
        std::lock_guard lock(encoderStoreLock_);
        encoder = statusEncoder_;
    }
    ++renderedFrames_;
    // Called outside the lock on a copied pointer. While the application is inactive there may be
    // no encoder, and the frame is then only counted.
    if (encoder) encoder->encode(frame, false);
}

// Runs on the encoder's thread. Units ahead of the record are dropped, since a client could not
// yet be told how to decode them. Server and encoder are copied under one lock, so they are a pair
// that was in the store together.
void RTSPStreamingManager::handleStatusNALUnits(const QList<QByteArray>& units, double presentationTime) {
    if (!isStatusConfigured_.load()) return;
    std::shared_ptr<RTSPServer> server;
    std::shared_ptr<H264Encoder> encoder;
    {
        std::lock_guard lock(encoderStoreLock_);
        server = server_;
        encoder = statusEncoder_;
    }
    if (!server) return;
    server->broadcast(units, QStringLiteral("status"), presentationTime);
    if (encoder) server->setStatusBitrate(encoder->estimatedBitrate());
}

void RTSPStreamingManager::handleStatusConfig(const QByteArray& record) {
    const std::shared_ptr<RTSPServer> server = rtspServer();
    if (!server) return;
    // The record must be with the server before the flag is set: the flag lets units through and
    // stops rendering for absent clients. With no server the flag stays false, so frames keep
    // coming.
    server->setStatusConfigData(record);
    isStatusConfigured_ = true;
    printLine(QStringLiteral("[RTSPStreaming] Status encoder configured, ready for connections"));
}

void RTSPStreamingManager::startConnectionUpdateTimer() {
    connectionUpdateTimer_ = scheduler_.schedule(
        this, std::chrono::milliseconds(1000), [this] { updateConnectionCount(); }, Scheduler::Repeat::repeating);
}

// Runs every second while streaming and doubles as the listener's health check. A dead listener
// shows as zero clients until the restart has run.
void RTSPStreamingManager::updateConnectionCount() {
    const std::shared_ptr<RTSPServer> server = rtspServer();
    if (isStreaming_ && (!server || !server->isListenerValid())) {
        setConnectionCount(0);
        // A check every second must not keep pushing a pending restart (due a
        // second after the last request) further away: it would never run.
        if (!hardRecoveryDebouncer_.isPending())
            requestHardRecovery(QStringLiteral("listener invalid during periodic health check"));
        return;
    }
    setConnectionCount(server ? server->currentConnectionCount() : 0);
}

void RTSPStreamingManager::startNetworkPathMonitor() {
    if (networkPathMonitor_) return;
    networkPathMonitor_ = deps_.networkPathMonitorFactory
                              ? deps_.networkPathMonitorFactory()
                              : NetworkPathMonitor::createSystem(QStringLiteral("tolvek.rtsp.networkPath"));
    if (!networkPathMonitor_) return;
    QPointer<RTSPStreamingManager> self(this);
    // The update is queued to the manager's own thread, as handleNetworkChange touches main-thread
    // state without a lock.
    networkPathMonitor_->start([self](const NetworkPath& path) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, path] {
                if (!self) return;
                userDebugLog(QStringLiteral("RTSP NWPath update ignored (status=%1, treating as reachable). iface=%2")
                                 .arg(toString(path.status), path.interfaceNames.join(u',')),
                             __FILE__, __LINE__);
                // Every update is passed on as reachable whatever its status, so a lost path alone
                // never stops the stream; the address and the listener decide.
                self->handleNetworkChange(true);
            },
            Qt::QueuedConnection);
    });
}

// The recovery state is updated even when not streaming, so that later comparisons have a recent
// baseline. With a good listener and no reason, only the URL is refreshed, as its display address
// comes from a different provider. Unlike the health check, a request from here does postpone a
// pending restart.
void RTSPStreamingManager::handleNetworkChange(bool isReachable) {
    const std::optional<QString> address =
        deps_.resolvedLANIPv4Provider ? deps_.resolvedLANIPv4Provider() : std::nullopt;
    const std::optional<QString> reason = networkRecoveryState_.update(isReachable, address);
    if (!isStreaming_) return;
    const std::shared_ptr<RTSPServer> server = rtspServer();
    if (server && server->isListenerValid()) {
        if (reason)
            requestHardRecovery(*reason);
        else
            setStreamURL(server->baseURLString());
        return;
    }
    requestHardRecovery(QStringLiteral("listener invalid during network update"));
}

void RTSPStreamingManager::requestHardRecovery(const QString& reason) {
    if (!isStreaming_) return;
    QPointer<RTSPStreamingManager> self(this);
    // Streaming is tested again when the task runs, since it may have been stopped during the
    // delay.
    hardRecoveryDebouncer_.schedule([self, reason] {
        if (self && self->isStreaming_) self->performHardRestart(reason);
    });
}

// isStreaming_ stays true throughout a successful restart, so observers see a new URL and a count
// of zero but no stop.
void RTSPStreamingManager::performHardRestart(const QString& reason) {
    if (!isStreaming_) return;
    printLine(QStringLiteral("[RTSPStreaming] Performing hard RTSP restart: ") + reason);
    std::shared_ptr<RTSPServer> old;
    {
        std::lock_guard lock(encoderStoreLock_);
        old = std::move(server_);
    }
    // The old server is stopped and its reference dropped before the factory runs, because the new
    // one has to bind the same port.
    if (old) old->stop();
    old.reset();
    std::shared_ptr<RTSPServer> server = deps_.serverFactory ? deps_.serverFactory() : nullptr;
    if (!server) {
        handleRuntimeFailure(QStringLiteral("Failed to restart RTSP server after ") + reason +
                             QStringLiteral(". Check network permissions and whether port 8554 is already in use."));
        return;
    }
    setServer(server);
    setStreamURL(server->baseURLString());
    setConnectionCount(0);
    isStatusConfigured_ = false;
    networkRecoveryState_.lastResolvedLANIPv4 =
        deps_.resolvedLANIPv4Provider ? deps_.resolvedLANIPv4Provider() : std::nullopt;
    // The new server holds no configuration record; a fresh encoder supplies one, and the cleared
    // flag makes rendering resume for it even without clients.
    recreateStatusEncoder();
    printLine(QStringLiteral("[RTSPStreaming] Hard RTSP restart completed"));
}

// The callback comes last and so sees a fully stopped manager, from which startStreaming would be
// accepted again.
void RTSPStreamingManager::handleRuntimeFailure(const QString& message) {
    printLine(QStringLiteral("[RTSPStreaming] ") + message);
    stopStatusRendering();
    tearDownStreaming();
    if (onRuntimeStreamingFailure) onRuntimeStreamingFailure(message);
}

void RTSPStreamingManager::recreateStatusEncoder() {
    if (!isStreaming_) return;
    printLine(QStringLiteral("[RTSPStreaming] Recreating status encoder..."));
    // The old encoder must be gone before the flag is cleared. A record it delivered late would
    // otherwise set the flag again and let the new encoder's units pass ahead of their own record.
    replaceStatusEncoder(nullptr);
    isStatusConfigured_ = false;
    replaceStatusEncoder(makeStatusEncoder());
    printLine(QStringLiteral("[RTSPStreaming] Status encoder recreated"));
}

// With a good listener the server and its sessions are kept and only the encoder is replaced.
// Otherwise the restart goes through the debouncer like any other.
void RTSPStreamingManager::handleAppDidBecomeActive() {
    if (!isStreaming_) return;
    const std::shared_ptr<RTSPServer> server = rtspServer();
    if (server && server->isListenerValid()) {
        printLine(QStringLiteral("[RTSPStreaming] App became active, running soft RTSP recovery"));
        setStreamURL(server->baseURLString());
        recreateStatusEncoder();
        return;
    }
    const QString reason = QStringLiteral("listener invalid after app became active");
    printLine(QStringLiteral("[RTSPStreaming] App became active, scheduling hard RTSP recovery: ") + reason);
    requestHardRecovery(reason);
}

// Only the encoder goes; the server keeps listening and its clients stay connected until the
// application returns.
void RTSPStreamingManager::handleAppWillResignActive() {
    if (!isStreaming_ || !hasStatusEncoder()) return;
    printLine(QStringLiteral("[RTSPStreaming] App resigning active, shutting down encoders until resume"));
    shutDownEncoders();
}

void RTSPStreamingManager::shutDownEncoders() {
    replaceStatusEncoder(nullptr);
    isStatusConfigured_ = false;
}

// Stopping first prevents two polls side by side. The immediate read fills the status before the
// first minute has passed, and a missing reading resets it to the defaults.
void RTSPStreamingManager::startBatteryMonitoring() {
    stopBatteryMonitoring();
    const auto read = [this] {
        const std::optional<BatteryReading> reading = deps_.batteryReader ? deps_.batteryReader() : std::nullopt;
        batteryStatus_ = reading ? makeBatteryStatus(reading->level, reading->state) : RTSPBatteryStatus{};
    };
    read();
    // A desktop has no battery to follow; where a reader exists it is asked once a minute.
    if (deps_.batteryReader)
        batteryPoll_ = scheduler_.schedule(this, std::chrono::seconds(60), read, Scheduler::Repeat::repeating);
}

void RTSPStreamingManager::stopBatteryMonitoring() {
    batteryPoll_.cancel();
    batteryStatus_ = RTSPBatteryStatus{};
}

// Ends the drawing side only. Without the pool renderStatusFrame returns early even if called
// again, while server and encoder are untouched.
void RTSPStreamingManager::stopStatusRendering() {
    statusRenderTimer_.cancel();
    pixelBufferPool_.reset();
    stopBatteryMonitoring();
}

}  // namespace tolvek::rtsp
