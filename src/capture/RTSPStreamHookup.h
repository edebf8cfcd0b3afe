#pragma once
// The recording engine's side of the RTSP status stream: the user's switch,
// the one streaming manager (made at the first switch-on and kept for the
// engine's life), the live state it draws (the status provider), the console
// address that decides which local address is advertised, activation and
// resignation, and the streaming state reported back to the owner.
//
// Threads: a main-thread object; every call into the manager runs in a
// main-thread task that does nothing once the hook-up is gone. The switch and
// the address context are kept under their own locks (the server asks for
// the advertised address on its own thread).

#include "model/CaptureRTSPStatusProvider.h"
#include "platform/LanAddress.h"
#include "platform/Scheduler.h"
#include "rtsp/RTSPStreamingManager.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvek::capture {

class RTSPStreamHookup : public QObject {
public:
    using StateReport = std::function<void(bool isStreaming, const std::optional<QString>& error)>;
    using AddressProvider = rtsp::RTSPStreamingManager::AddressProvider;
    // Makes the manager's dependencies from the advertised-address closure;
    // empty: the production ones (servers on port 8554, the system's addresses).
    using DependencyFactory = std::function<rtsp::RTSPStreamingManager::Dependencies(AddressProvider display)>;

    RTSPStreamHookup(Scheduler& scheduler, StateReport report, DependencyFactory dependencies = {},
                     QObject* parent = nullptr);
    ~RTSPStreamHookup() override;

    void setRTSPStreamingEnabled(bool enabled);
    // Accepted and without effect: the status stream has no camera picture.
    void setRTSPOverlayEnabled(bool) {}
    void setRTSPStatusProvider(CaptureRTSPStatusProvider provider);
    void setRTSPAddressSelectionContext(const RTSPAddressSelectionContext& context);
    void handleAppDidBecomeActive();
    void handleAppWillResignActive();

    QString rtspStreamURL() const;
    int64_t rtspConnectionCount() const;
    bool isRTSPStreaming() const;
    rtsp::RTSPStreamingManager* manager() const { return manager_.get(); }

    // The status frame interval, 1/15 s to the millisecond.
    static constexpr std::chrono::milliseconds kStatusFrameInterval{67};

private:
    struct AddressContext {
        std::mutex lock;
        RTSPAddressSelectionContext context;
    };

    void startRTSPStreaming();
    void stopRTSPStreaming(bool notify);
    void setStreaming(bool on);
    template <typename F>
    void onMainThread(F&& f);

    Scheduler& scheduler_;
    StateReport report_;
    DependencyFactory dependencies_;
    mutable std::mutex streamingLock_;
    bool isRTSPStreaming_ = false;  // guarded by streamingLock_
    std::optional<CaptureRTSPStatusProvider> statusProvider_;
    std::shared_ptr<AddressContext> addressContext_ = std::make_shared<AddressContext>();
    std::unique_ptr<rtsp::RTSPStreamingManager> manager_;
};

}  // namespace tolvek::capture
