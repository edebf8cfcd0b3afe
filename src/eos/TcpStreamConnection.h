#pragma once
// One outgoing TCP connection on a non-blocking socket, watched by socket
// notifiers on an EventQueue. It reports these states:
//
//   setup → preparing → ready                      (connected)
//                    ↘ waiting(error) → … → ready  (refused or unreachable:
//                                                   retried every second)
//                    ↘ failed(error)               (any other connect error)
//   cancel() from any state → cancelled
//
// Refused, network-unreachable and host-unreachable connects (also
// network/host down) wait and are retried; other connect errors fail. Once
// ready, errors arrive through receive and send completions.
//
// Keepalive is on with the given idle time, interval and probe count.
//
// Thread: every call, every handler and every completion on the queue.
// Handlers are called asynchronously (posted), never from inside a call.

#include "platform/EventQueue.h"
#include "platform/Scheduler.h"
#include "platform/Socket.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace tolvek::eos {

struct NetworkError {
    int code = 0;  // an errno value; ETIMEDOUT for a connect timeout
    QString description;

    static NetworkError fromErrno(int code);
    // The connect timeout's error.
    static NetworkError timedOut();
    static NetworkError withText(int code, QString description) { return {code, std::move(description)}; }
    friend bool operator==(const NetworkError&, const NetworkError&) = default;
};

enum class TcpConnectionState { setup, preparing, waiting, ready, failed, cancelled };

const char* toString(TcpConnectionState state);

using TcpKeepalive = tolvek::TcpKeepaliveOptions;

class TcpStreamConnection : public std::enable_shared_from_this<TcpStreamConnection> {
public:
    using StateHandler = std::function<void(TcpConnectionState, const std::optional<NetworkError>&)>;
    using ReceiveCompletion = std::function<void(QByteArray data, bool isComplete, std::optional<NetworkError>)>;
    using SendCompletion = std::function<void(std::optional<NetworkError>)>;

    // The delay between connect attempts while waiting.
    static constexpr std::chrono::milliseconds kWaitingRetryInterval{1000};
    // Bytes accepted by send() and not yet written to the socket; beyond it a
    // send completes at once with ENOBUFS.
    static constexpr qsizetype kMaxPendingSendBytes = 1024 * 1024;

    // host: a numeric IPv4 or IPv6 address (a name fails the connection).
    static std::shared_ptr<TcpStreamConnection> create(EventQueue& queue, Scheduler& scheduler, QString host,
                                                       uint16_t port, TcpKeepalive keepalive = {});
    ~TcpStreamConnection();

    void setStateUpdateHandler(StateHandler handler) { stateHandler_ = std::move(handler); }

    // Starts connecting; states follow through the handler.
    void start();
    // Closes the socket; the cancelled state follows. Pending sends and a
    // pending receive complete nothing.
    void cancel();

    TcpConnectionState state() const { return state_; }
    // The error of the current waiting or failed state.
    const std::optional<NetworkError>& stateError() const { return stateError_; }

    // One read of 1 to maximumLength bytes once data, the end of the stream
    // or an error is there. One receive at a time.
    void receive(qsizetype maximumLength, ReceiveCompletion completion);

    // Queues the bytes; written once the connection is ready. The completion
    // runs when they are written or the write fails.
    void send(QByteArray bytes, SendCompletion completion);

private:
    TcpStreamConnection(EventQueue& queue, Scheduler& scheduler, QString host, uint16_t port, TcpKeepalive keepalive);

    void attemptConnect();
    void onWritable();
    void onReadable();
    void finishConnect(int error);
    void enterState(TcpConnectionState state, std::optional<NetworkError> error);
    void flushSends();
    void closeSocket();
    void updateNotifiers();

    EventQueue& queue_;
    Scheduler& scheduler_;
    QString host_;
    uint16_t port_;
    TcpKeepalive keepalive_;
    StateHandler stateHandler_;

    FileDescriptor fd_;
    bool connecting_ = false;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    TcpConnectionState state_ = TcpConnectionState::setup;
    std::optional<NetworkError> stateError_;
    ScheduledTask retryTask_;

    qsizetype receiveMaximum_ = 0;
    ReceiveCompletion receiveCompletion_;

    struct PendingSend {
        QByteArray bytes;
        qsizetype written = 0;
        SendCompletion completion;
    };
    std::deque<PendingSend> sends_;
    qsizetype pendingSendBytes_ = 0;
};

}  // namespace tolvek::eos
