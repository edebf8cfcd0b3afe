/*
 * Turns the user's streaming switch into calls on a single streaming manager and reports the
 * outcome to the owner. The switch flag changes at once, while starting, stopping and activation
 * are queued to the main thread and run there in the order they were posted. The manager is built
 * at the first start and reused afterwards. The advertised address is worked out through a
 * separately shared context, so the server can ask for it without touching this object.
 */
#include "capture/RTSPStreamHookup.h"

#include <QMetaObject>
#include <QPointer>

namespace tolvek::capture {

RTSPStreamHookup::RTSPStreamHookup(Scheduler& scheduler, StateReport report, DependencyFactory dependencies,
                                   QObject* parent)
    : QObject(parent), scheduler_(scheduler), report_(std::move(report)), dependencies_(std::move(dependencies)) {}

// Calls the manager directly, because a task queued from here would no longer run. Status
// rendering stops first, so that no frame is drawn for a stream that is being shut down.
RTSPStreamHookup::~RTSPStreamHookup() {
    if (!manager_) return;
    manager_->stopStatusRendering();
    manager_->stopStreaming();
}

template <typename F>
void RTSPStreamHookup::onMainThread(F&& f) {
    // The call is queued even when made from the main thread, so f runs after the caller has
    // returned. The guarded pointer turns null when the hook-up is destroyed.
    QPointer<RTSPStreamHookup> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, f = std::forward<F>(f)]() mutable {
            if (self) f();
        },
        Qt::QueuedConnection);
}

void RTSPStreamHookup::setStreaming(bool on) {
    std::lock_guard lock(streamingLock_);
    isRTSPStreaming_ = on;
}

bool RTSPStreamHookup::isRTSPStreaming() const {
    std::lock_guard lock(streamingLock_);
    return isRTSPStreaming_;
}

void RTSPStreamHookup::setRTSPStreamingEnabled(bool enabled) {
    // Readers see the new state before the queued work has run; a failed start sets it back to
    // false.
    setStreaming(enabled);
    if (enabled)
        startRTSPStreaming();
    else
        stopRTSPStreaming(true);
}

void RTSPStreamHookup::setRTSPStatusProvider(CaptureRTSPStatusProvider provider) {
    // Read when a start task runs, so a running status timer keeps the provider it was started
    // with.
    statusProvider_ = std::move(provider);
}

void RTSPStreamHookup::startRTSPStreaming() {
    if (!manager_) {
        // The closure holds only a weak reference to the context box. Once the hook-up is gone it
        // gives no address instead of reaching into freed memory.
        const std::weak_ptr<AddressContext> weak = addressContext_;
        AddressProvider display = [weak]() -> std::optional<QString> {
            const std::shared_ptr<AddressContext> box = weak.lock();
            if (!box) return std::nullopt;
            RTSPAddressSelectionContext context;
            {
                // Only the copy is made under the lock, so that looking up the system's addresses
                // does not hold up a change of context.
                std::lock_guard lock(box->lock);
                context = box->context;
            }
            return lan::systemPreferredLANIPv4Address(context);
        };
        manager_ = std::make_unique<rtsp::RTSPStreamingManager>(
            dependencies_ ? dependencies_(display) : rtsp::RTSPStreamingManager::systemDependencies(display));
        manager_->startNetworkPathMonitor();
    }
    QPointer<RTSPStreamHookup> self(this);
    // Handles a failure after the start has succeeded; a failure to start comes back as the return
    // value below.
    manager_->onRuntimeStreamingFailure = [self](const QString& message) {
        if (!self) return;
        self->setStreaming(false);
        if (self->report_) self->report_(false, message);
    };
    onMainThread([this] {
        // A returned text is the error, no value means success.
        const std::optional<QString> error = manager_
                                                 ? manager_->startStreaming(1920, 1080)
                                                 : std::optional<QString>(QStringLiteral("RTSP manager unavailable."));
        if (error) {
            setStreaming(false);
            if (report_) report_(false, error);
            return;
        }
        // Without a provider the stream still starts, but no status frames are scheduled.
        if (statusProvider_) {
            manager_->startBatteryMonitoring();
            manager_->makePixelBufferPool();
            // The timer task holds this plain pointer, so the timer must not outlive the manager,
            // which is also where it is kept.
            rtsp::RTSPStreamingManager* manager = manager_.get();
            const CaptureRTSPStatusProvider provider = *statusProvider_;
            // Replaces (and so cancels) a timer already held there: one timer runs.
            manager_->setStatusRenderTimer(scheduler_.schedule(
                manager, kStatusFrameInterval, [manager, provider] { manager->renderStatusFrame(provider); },
                Scheduler::Repeat::repeating));
        }
        setStreaming(true);
        if (report_) report_(true, std::nullopt);
    });
}

void RTSPStreamHookup::stopRTSPStreaming(bool notify) {
    setStreaming(false);
    onMainThread([this] {
        if (!manager_) return;
        manager_->stopStatusRendering();
        manager_->stopStreaming();
    });
    // Queued after the stop task, so the owner hears of the stop once it has been carried out. The
    // report is also sent when no manager was ever made.
    if (notify)
        onMainThread([this] {
            if (report_) report_(false, std::nullopt);
        });
}

void RTSPStreamHookup::setRTSPAddressSelectionContext(const RTSPAddressSelectionContext& context) {
    {
        std::lock_guard lock(addressContext_->lock);
        addressContext_->context = context;
    }
    // The new context is already stored when this task asks the server for its URL again. Without
    // a server the URL is cleared.
    onMainThread([this] {
        if (!manager_) return;
        const auto server = manager_->rtspServer();
        manager_->setStreamURL(server ? server->baseURLString() : QString());
    });
}

void RTSPStreamHookup::handleAppDidBecomeActive() {
    onMainThread([this] {
        if (manager_) manager_->handleAppDidBecomeActive();
    });
}

void RTSPStreamHookup::handleAppWillResignActive() {
    onMainThread([this] {
        if (manager_) manager_->handleAppWillResignActive();
    });
}

// Empty until the first switch-on has made the manager.
QString RTSPStreamHookup::rtspStreamURL() const { return manager_ ? manager_->streamURL() : QString(); }

int64_t RTSPStreamHookup::rtspConnectionCount() const { return manager_ ? manager_->connectionCount() : 0; }

}  // namespace tolvek::capture
