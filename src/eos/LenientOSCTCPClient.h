#pragma once
// LenientOSCTCPClient: OSC packets over one TCP connection to an Eos console.
//
// Opens and watches the connection, cuts packets out of the stream
// (OSCStreamFramer), decodes them (strict decoder, then the lenient one),
// hands every message to its owner, frames and sends messages, and reports
// when the connection comes up or goes away. It never reconnects by itself.
//
// Reports: `connected` once per successful connection; `disconnected` at most
// once per connection, whichever of failure, connect timeout, waiting grace,
// receive error, remote close, send error or an oversized frame comes first.
// cancel() never reports.
//
// Thread: every call on queue() (owners elsewhere hop there, synchronously
// when they need the result); every handler is called on queue(). Timers run
// on the queue through the scheduler. Releasing the client cancels it on the
// queue (synchronously when released elsewhere); the queue must outlive it.
//
// Logging: untagged "NWConnection…" lines to the user debug log.

#include "eos/LenientOSCDecoder.h"
#include "eos/LenientOSCTCPClientError.h"
#include "eos/OSCStreamFramer.h"
#include "eos/TcpStreamConnection.h"
#include "platform/EventQueue.h"
#include "platform/osc/OscTypes.h"
#include "platform/Scheduler.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tolvek::eos {

enum class OSCTimeTagPolicy {
    schedule,  // a message whose time tag lies in the future is delivered when that time comes
    ignore,    // every message is delivered at once
};

class LenientOSCTCPClient : public std::enable_shared_from_this<LenientOSCTCPClient> {
public:
    struct Notification {
        enum class Kind { connected, disconnected };
        Kind kind = Kind::connected;
        std::optional<NetworkError> error;  // disconnected only; none for an orderly end

        static Notification connected() { return {Kind::connected, std::nullopt}; }
        static Notification disconnected(std::optional<NetworkError> error) {
            return {Kind::disconnected, std::move(error)};
        }
        friend bool operator==(const Notification&, const Notification&) = default;
    };

    using ReceiveHandler =
        std::function<void(const osc::OscMessage& message, uint64_t timeTag, const QString& host, uint16_t port)>;
    using NotificationHandler = std::function<void(const Notification&)>;

    static constexpr qsizetype kMaxReadBytes = 65535;
    static constexpr double kWaitingGraceSeconds = 30.0;
    // The receive buffer and every frame are bounded by this.
    static constexpr qsizetype kMaxReceiveBufferBytes = kDefaultMaxFrameBytes;
    // Messages held for a future time tag beyond this many are delivered at once.
    static constexpr int kMaxScheduledDeliveries = 1024;

    static std::shared_ptr<LenientOSCTCPClient> create(EventQueue& queue, QString remoteHost, uint16_t remotePort,
                                                       OSCFramingMode framingMode, OSCTimeTagPolicy timeTagMode,
                                                       Scheduler& scheduler = Scheduler::system());
    ~LenientOSCTCPClient();
    LenientOSCTCPClient(const LenientOSCTCPClient&) = delete;
    LenientOSCTCPClient& operator=(const LenientOSCTCPClient&) = delete;

    EventQueue& queue() const { return queue_; }
    const QString& remoteHost() const { return remoteHost_; }
    uint16_t remotePort() const { return remotePort_; }
    OSCFramingMode framingMode() const { return framingMode_; }
    OSCTimeTagPolicy timeTagMode() const { return timeTagMode_; }

    void setReceiveHandler(ReceiveHandler handler) { receiveHandler_ = std::move(handler); }
    void setNotificationHandler(NotificationHandler handler) { notificationHandler_ = std::move(handler); }

    // Drops any current connection silently and starts a new one; the outcome
    // arrives through the notification handler. A timeout of 0 or less arms
    // no connect timeout. invalidRemotePort (port 0) changes nothing.
    std::optional<LenientOSCTCPClientError> connect(double timeoutSeconds);

    // Closes the current connection, if any, without a report.
    void cancel();

    // Frames and queues one message. notConnected without a connection,
    // encodingFailed when the OSC encoder refuses the message. A later write
    // failure arrives as a disconnected report.
    std::optional<LenientOSCTCPClientError> send(const osc::OscMessage& message);

    // A connection exists (connecting, ready or closing after a report).
    bool hasConnection() const { return connection_ != nullptr; }

private:
    LenientOSCTCPClient(EventQueue& queue, QString remoteHost, uint16_t remotePort, OSCFramingMode framingMode,
                        OSCTimeTagPolicy timeTagMode, Scheduler& scheduler);

    using ConnectionPtr = std::shared_ptr<TcpStreamConnection>;

    QString endpointText() const;
    void armConnectTimeout(const ConnectionPtr& connection, double timeoutSeconds);
    void handleStateUpdate(TcpConnectionState state, const std::optional<NetworkError>& error);
    void startWaitingGrace(const ConnectionPtr& connection);
    void notifyDisconnected(std::optional<NetworkError> error);
    void cancelTimerTasks();
    void receiveNext(const ConnectionPtr& connection);
    void handleReceive(QByteArray data, bool isComplete, std::optional<NetworkError> error);
    // False when the stream cannot go on (the connection was closed).
    bool processReceivedData(const QByteArray& data);
    void deliver(const TimedOSCMessages& pairs);
    // The scheduled messages due by `timeTag`, in order.
    void deliverScheduledUpTo(uint64_t timeTag);
    void logPathUpdate();

    EventQueue& queue_;
    Scheduler& scheduler_;
    QString remoteHost_;
    uint16_t remotePort_;
    OSCFramingMode framingMode_;
    OSCTimeTagPolicy timeTagMode_;
    ReceiveHandler receiveHandler_;
    NotificationHandler notificationHandler_;
    ConnectionPtr connection_;
    OSCStreamFramer receiveBuffer_;
    bool didNotifyDisconnected_ = false;
    bool didLogWaiting_ = false;
    std::optional<ScheduledTask> connectTimeoutTask_;
    std::optional<ScheduledTask> waitingGraceTask_;
    // Messages waiting for their time tag, in delivery order (multimap keeps
    // the arrival order of equal tags). At most kMaxScheduledDeliveries.
    std::multimap<uint64_t, TimedOSCMessage> scheduled_;
};

}  // namespace tolvek::eos
