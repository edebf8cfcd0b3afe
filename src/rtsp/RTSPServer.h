#pragma once
// The listening end of the status stream: one IPv4 TCP socket on port 8554,
// the client sessions it accepted, the per-stream state those sessions read
// (H.264 configuration record, bit rate, switch) and the hand-out of encoded
// access units to every session.
//
// Limits: at most `maxSessions` client sessions; a client beyond them is
// answered "503 Service Unavailable" and closed (at most `maxRefusals` such
// connections wait for their request; more are closed at once). Sessions
// that send nothing for `sessionTimeout` are closed.
//
// Threads: the sockets and sessions live on the server's own event queue.
// Every public operation may be called from any thread other than that
// queue; broadcast() only queues the unit, so the encoder never waits on a
// client.

#include "platform/EventQueue.h"
#include "platform/Scheduler.h"
#include "platform/Socket.h"
#include "rtsp/RTSPClientSession.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvek::rtsp {

class RTSPServer final : private RTSPServerContext {
public:
    static constexpr uint16_t kDefaultPort = 8554;
    static constexpr int kMaxQueuedUnits = 15;  // a second of status frames

    struct Options {
        bool isVideoStreamEnabled = false;
        bool isStatusStreamEnabled = true;
        uint16_t port = kDefaultPort;
        int maxSessions = 32;
        int maxRefusals = 8;
        std::chrono::seconds sessionTimeout{60};
        Scheduler* scheduler = nullptr;  // null: Scheduler::system()
    };
    using AddressProvider = std::function<std::optional<QString>()>;

    // A listening server, or null when the socket cannot be made, bound or
    // listen (the bind error is printed).
    static std::unique_ptr<RTSPServer> create(const Options& options, AddressProvider preferredLANIPv4Provider);
    ~RTSPServer() override;

    // "rtsp://" + the advertised address (or "0.0.0.0") + ":8554/".
    QString baseURLString() const;
    bool isListenerValid() const;
    int currentConnectionCount() const { return connectionCount_.load(); }
    bool hasStatusClient() const { return statusClientCount_.load() > 0; }
    uint16_t port() const { return options_.port; }

    void setStatusConfigData(QByteArray record);
    QByteArray statusConfigDataSnapshot() const override;
    QByteArray videoConfigDataSnapshot() const override { return {}; }
    void setStatusBitrate(int64_t bitrate) { statusBitrate_.store(bitrate); }
    int64_t statusBitrate() const override { return statusBitrate_.load(); }
    int64_t videoBitrate() const override { return 0; }
    bool isVideoStreamEnabled() const override { return options_.isVideoStreamEnabled; }
    bool isStatusStreamEnabled() const override { return options_.isStatusStreamEnabled; }

    // Queues one access unit for every session playing the path.
    void broadcast(QList<QByteArray> nalUnits, const QString& streamPath, double presentationTime);

    // Shuts every session down and closes the listener; final.
    void stop();

    // Runs a task on the server's queue and waits (tests and diagnostics).
    void runOnQueue(const std::function<void()>& task) { queue_->postSync(task); }

private:
    RTSPServer(const Options& options, AddressProvider provider);
    void removeConnection(RTSPClientConnection* connection) override;
    void connectionStateChanged() override;
    void acceptPending();
    void sweep();

    Options options_;
    AddressProvider preferredLANIPv4Provider_;
    std::unique_ptr<EventQueue> queue_;
    Scheduler* scheduler_;
    FileDescriptor listener_;
    QSocketNotifier* listenNotifier_ = nullptr;
    std::vector<std::unique_ptr<RTSPClientConnection>> connections_;  // queue only
    std::vector<std::unique_ptr<RTSPClientConnection>> refusing_;     // queue only
    bool sweepPending_ = false;
    std::atomic<bool> listening_{false};
    std::atomic<int> connectionCount_{0};
    std::atomic<int> statusClientCount_{0};
    std::atomic<int64_t> statusBitrate_{0};
    std::atomic<int> queuedUnits_{0};
    std::atomic<bool> resyncAtKeyFrame_{false};
    mutable std::mutex configMutex_;
    QByteArray statusConfigData_;
};

}  // namespace tolvek::rtsp
