/*
 * Runs one TCP connection to an OSC peer at a time, with its connect timeout, its waiting grace
 * period and the framing of the byte stream. Received bytes go through the receive buffer into
 * frames, each frame through decodeDatagram, and the messages to the receive handler, at once or
 * when their time tag falls due. Connection changes reach the owner through the notification
 * handler, with repeated disconnect reports suppressed by a shared flag. Every asynchronous
 * callback holds weak pointers, and those tied to a connection act on the client only while that
 * connection is still the current one. A connection is replaced by calling connect again, which
 * first cancels the old one.
 */
#include "eos/LenientOSCTCPClient.h"

#include "diagnostics/UserDebugLog.h"
#include "platform/NetworkInterfaces.h"
#include "platform/NumberParse.h"
#include "platform/osc/OscCodec.h"

#include <QStringList>

#include <cerrno>
#include <execinfo.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdlib>

namespace tolvek::eos {
namespace {

// NTP time counts from 1900 and Unix time from 1970: 70 years with 17 leap days are 25567 days of
// 86400 seconds.
constexpr double kSecondsFrom1900To1970 = 2208988800.0;

// The upper 32 bits are whole seconds, the lower 32 a fraction of 2^32: a lower half of 0x80000000
// adds 0.5 seconds.
double ntpToUnixSeconds(uint64_t timeTag) {
    const double seconds = static_cast<double>(timeTag >> 32);
    const double fraction = static_cast<double>(timeTag & 0xFFFFFFFFu) / 4294967296.0;
    return seconds + fraction - kSecondsFrom1900To1970;
}

QString callStackText(int entries) {
    void* frames[16];
    const int count = backtrace(frames, std::min(entries, 16));
    char** symbols = backtrace_symbols(frames, count);
    QStringList lines;
    for (int i = 0; symbols && i < count; ++i) lines.append(QString::fromLocal8Bit(symbols[i]));
    // backtrace_symbols returns a single allocated block, so the strings are not freed one by one.
    // When it returns null the loop does not run and freeing null does nothing.
    std::free(symbols);
    return lines.join(QStringLiteral(" | "));
}

QString errorText(const std::optional<NetworkError>& error) {
    return error ? error->description : QStringLiteral("none");
}

}  // namespace

// Instances have to be owned by a shared_ptr: timers and connection handlers take weak_from_this,
// which would be empty otherwise, and their callbacks would then do nothing.
std::shared_ptr<LenientOSCTCPClient> LenientOSCTCPClient::create(EventQueue& queue, QString remoteHost,
                                                                 uint16_t remotePort, OSCFramingMode framingMode,
                                                                 OSCTimeTagPolicy timeTagMode, Scheduler& scheduler) {
    return std::shared_ptr<LenientOSCTCPClient>(
        new LenientOSCTCPClient(queue, std::move(remoteHost), remotePort, framingMode, timeTagMode, scheduler));
}

LenientOSCTCPClient::LenientOSCTCPClient(EventQueue& queue, QString remoteHost, uint16_t remotePort,
                                         OSCFramingMode framingMode, OSCTimeTagPolicy timeTagMode, Scheduler& scheduler)
    : queue_(queue),
      scheduler_(scheduler),
      remoteHost_(std::move(remoteHost)),
      remotePort_(remotePort),
      framingMode_(framingMode),
      timeTagMode_(timeTagMode),
      receiveBuffer_(framingMode, kMaxReceiveBufferBytes) {}

LenientOSCTCPClient::~LenientOSCTCPClient() {
    // The lambda holds a plain this, so it has to finish before the destructor returns. The weak
    // pointers no longer lock by now, so a late callback cannot reach the half-destroyed object.
    queue_.postSync([this] { cancel(); });
}

QString LenientOSCTCPClient::endpointText() const {
    return QStringLiteral("host=%1:%2").arg(remoteHost_).arg(remotePort_);
}

// The returned error covers only a port of 0. No error means that the attempt has begun; how it
// ends is told by the notification handler.
std::optional<LenientOSCTCPClientError> LenientOSCTCPClient::connect(double timeoutSeconds) {
    if (remotePort_ == 0) return LenientOSCTCPClientError::invalidRemotePort(remotePort_);
    // The old connection goes first. The flags and the buffer are reset after that, so that
    // nothing done while cancelling leaks into the new attempt.
    cancel();
    didNotifyDisconnected_ = false;
    didLogWaiting_ = false;
    receiveBuffer_.reset();

    auto connection =
        TcpStreamConnection::create(queue_, scheduler_, remoteHost_, remotePort_, TcpKeepalive{30, 10, 3});
    connection_ = connection;
    std::weak_ptr<LenientOSCTCPClient> weakSelf = weak_from_this();
    std::weak_ptr<TcpStreamConnection> weakConnection = connection;
    // The client owns the connection and the connection owns this handler, so strong pointers here
    // would form a cycle that keeps both alive.
    connection->setStateUpdateHandler(
        [weakSelf, weakConnection](TcpConnectionState state, const std::optional<NetworkError>& error) {
            auto self = weakSelf.lock();
            auto current = weakConnection.lock();
            // An event from a connection that has since been replaced must not change the state of
            // its successor.
            if (!self || !current || current != self->connection_) return;
            self->handleStateUpdate(state, error);
        });
    logPathUpdate();
    connection->start();
    armConnectTimeout(connection, timeoutSeconds);
    return std::nullopt;
}

void LenientOSCTCPClient::logPathUpdate() {
    // The path of a new connection: the interfaces that are up and the
    // address families they carry (Linux has no per-connection path events).
    QStringList names;
    bool v4 = false, v6 = false;
    for (const InterfaceAddress& entry : interfaceAddresses()) {
        if (!entry.isUp || entry.family == 0) continue;
        if (!names.contains(entry.name)) names.append(entry.name);
        v4 = v4 || entry.isIPv4();
        v6 = v6 || entry.isIPv6();
    }
    // Tells only that some interface that is up has an address, not that the host can be reached.
    // The value goes into the log and decides nothing.
    const bool satisfied = v4 || v6;
    TOLVEK_USER_DEBUG_LOG(QStringLiteral("NWConnection path update %1 status=%2 iface=%3 v4=%4 v6=%5")
                              .arg(endpointText(),
                                   satisfied ? QStringLiteral("satisfied") : QStringLiteral("unsatisfied"),
                                   names.join(QLatin1Char(',')), v4 ? QStringLiteral("true") : QStringLiteral("false"),
                                   v6 ? QStringLiteral("true") : QStringLiteral("false")));
}

void LenientOSCTCPClient::armConnectTimeout(const ConnectionPtr& connection, double timeoutSeconds) {
    if (connectTimeoutTask_) connectTimeoutTask_->cancel();
    connectTimeoutTask_.reset();
    // Written as a negation so that NaN is caught along with zero and negative values. Without a
    // timeout task, a waiting connection is bounded by the grace period instead.
    if (!(timeoutSeconds > 0)) return;
    // Rounded up, so that a very short timeout does not become zero: 0.0004 seconds gives 1 ms.
    const std::optional<int64_t> milliseconds = checkedInt64(std::ceil(timeoutSeconds * 1000.0));
    if (!milliseconds) return;  // an infinite timeout never fires
    std::weak_ptr<LenientOSCTCPClient> weakSelf = weak_from_this();
    std::weak_ptr<TcpStreamConnection> weakConnection = connection;
    connectTimeoutTask_ =
        scheduler_.schedule(queue_, std::chrono::milliseconds(*milliseconds), [weakSelf, weakConnection] {
            auto self = weakSelf.lock();
            auto current = weakConnection.lock();
            if (!self || !current || current != self->connection_) return;
            // The task that is running has done its work. Dropping the handle also tells the
            // waiting state that no connect timeout is armed any more.
            self->connectTimeoutTask_.reset();
            if (self->didNotifyDisconnected_) return;
            TOLVEK_USER_DEBUG_LOG(QStringLiteral("NWConnection connect timeout %1").arg(self->endpointText()));
            // Notified before cancelling, so that the owner gets the timeout error and not the
            // empty error of the cancelled state. The handler may start a new connection; the
            // cancel below still hits the old one through the local pointer.
            self->notifyDisconnected(NetworkError::timedOut());
            current->cancel();
        });
}

void LenientOSCTCPClient::cancelTimerTasks() {
    if (connectTimeoutTask_) connectTimeoutTask_->cancel();
    if (waitingGraceTask_) waitingGraceTask_->cancel();
    connectTimeoutTask_.reset();
    waitingGraceTask_.reset();
}

void LenientOSCTCPClient::handleStateUpdate(TcpConnectionState state, const std::optional<NetworkError>& error) {
    switch (state) {
        case TcpConnectionState::setup:
        case TcpConnectionState::preparing:
            return;
        case TcpConnectionState::ready: {
            TOLVEK_USER_DEBUG_LOG(QStringLiteral("NWConnection.ready %1").arg(endpointText()));
            didLogWaiting_ = false;
            cancelTimerTasks();
            // Cleared again so that a loss after this point is reported.
            didNotifyDisconnected_ = false;
            // Kept in a local because the handler may change the member; reading goes on only if
            // both still agree.
            ConnectionPtr connection = connection_;
            if (notificationHandler_) notificationHandler_(Notification::connected());
            // The handler may have cancelled or replaced the connection.
            if (connection && connection == connection_) receiveNext(connection);
            return;
        }
        case TcpConnectionState::waiting:
            if (!didLogWaiting_) {
                didLogWaiting_ = true;
                TOLVEK_USER_DEBUG_LOG(QStringLiteral("NWConnection.waiting %1 err=%2 %3")
                                          .arg(endpointText(), errorText(error),
                                               connectTimeoutTask_
                                                   ? QStringLiteral("— still connecting, connect timeout stays armed")
                                                   : QStringLiteral("— holding for grace period")));
            }
            // While the connect timeout is armed it alone limits the wait. Without one, as when an
            // established connection falls back to waiting, the grace period takes over.
            if (!connectTimeoutTask_ && connection_) startWaitingGrace(connection_);
            return;
        case TcpConnectionState::failed: {
            TOLVEK_USER_DEBUG_LOG(
                QStringLiteral("NWConnection.failed %1 err=%2").arg(endpointText(), errorText(error)));
            cancelTimerTasks();
            // The local copy makes sure that the failed connection is cancelled, even if the
            // handler has put a new one in its place.
            ConnectionPtr connection = connection_;
            notifyDisconnected(error);
            if (connection) connection->cancel();
            return;
        }
        case TcpConnectionState::cancelled:
            TOLVEK_USER_DEBUG_LOG(QStringLiteral("NWConnection.cancelled %1").arg(endpointText()));
            cancelTimerTasks();
            // No error marks an orderly end. After a failure or a timeout the flag is already set,
            // and this call has no effect.
            notifyDisconnected(std::nullopt);
            return;
    }
}

void LenientOSCTCPClient::startWaitingGrace(const ConnectionPtr& connection) {
    // Repeated waiting reports do not extend a grace period that is already running.
    if (waitingGraceTask_) return;
    std::weak_ptr<LenientOSCTCPClient> weakSelf = weak_from_this();
    std::weak_ptr<TcpStreamConnection> weakConnection = connection;
    const auto grace = std::chrono::milliseconds(static_cast<int64_t>(kWaitingGraceSeconds * 1000));
    waitingGraceTask_ = scheduler_.schedule(queue_, grace, [weakSelf, weakConnection] {
        auto self = weakSelf.lock();
        auto current = weakConnection.lock();
        if (!self || !current || current != self->connection_) return;
        self->waitingGraceTask_.reset();
        // The connection may have moved on since the timer was set; only one that is waiting at
        // this moment is given up.
        if (current->state() != TcpConnectionState::waiting) return;
        const std::optional<NetworkError> error = current->stateError();
        TOLVEK_USER_DEBUG_LOG(
            QStringLiteral("NWConnection.waiting exceeded grace (%1s) %2 err=%3 — giving up on socket")
                .arg(formatFixedQ(kWaitingGraceSeconds, 1), self->endpointText(), errorText(error)));
        self->notifyDisconnected(error);
        current->cancel();
    });
}

void LenientOSCTCPClient::notifyDisconnected(std::optional<NetworkError> error) {
    if (didNotifyDisconnected_) return;
    // Set before the handler is called, so a disconnect raised from inside it does not notify a
    // second time. A new connect or the ready state clears the flag.
    didNotifyDisconnected_ = true;
    if (notificationHandler_) notificationHandler_(Notification::disconnected(std::move(error)));
}

// Asks for one chunk only. The next read is requested after the chunk has been handled, so the
// stream is processed in order and reads do not overlap.
void LenientOSCTCPClient::receiveNext(const ConnectionPtr& connection) {
    std::weak_ptr<LenientOSCTCPClient> weakSelf = weak_from_this();
    std::weak_ptr<TcpStreamConnection> weakConnection = connection;
    connection->receive(
        kMaxReadBytes, [weakSelf, weakConnection](QByteArray data, bool isComplete, std::optional<NetworkError> error) {
            auto self = weakSelf.lock();
            auto current = weakConnection.lock();
            if (!self || !current || current != self->connection_) return;
            self->handleReceive(std::move(data), isComplete, std::move(error));
        });
}

void LenientOSCTCPClient::handleReceive(QByteArray data, bool isComplete, std::optional<NetworkError> error) {
    ConnectionPtr connection = connection_;
    // Data comes before the error and the end of stream, so the last messages of a peer that
    // closes right after sending are still delivered. False means that the connection was closed
    // or replaced meanwhile.
    if (!data.isEmpty() && !processReceivedData(data)) return;
    if (connection != connection_) return;  // a handler replaced or cancelled the connection
    if (error) {
        TOLVEK_USER_DEBUG_LOG(
            QStringLiteral("NWConnection.receive error %1 err=%2").arg(endpointText(), error->description));
        notifyDisconnected(error);
        connection->cancel();
        return;
    }
    if (isComplete) {
        TOLVEK_USER_DEBUG_LOG(QStringLiteral("NWConnection.receive isComplete (remote closed) %1").arg(endpointText()));
        notifyDisconnected(std::nullopt);
        connection->cancel();
        return;
    }
    receiveNext(connection);
}

bool LenientOSCTCPClient::processReceivedData(const QByteArray& data) {
    ConnectionPtr connection = connection_;
    // Complete frames are handled even when the same push also reports an error; the error is
    // looked at after the loop.
    FramerOutput output = receiveBuffer_.push(data);
    for (const QByteArray& frame : output.frames) {
        // Frames the strict and the lenient decoder both refuse are dropped.
        Result<TimedOSCMessages, LenientOSCTCPClientError> decoded = decodeDatagram(frame);
        if (decoded) deliver(decoded.value());
        // A message handler may have cancelled or replaced the connection. The remaining frames
        // belong to the old stream and are dropped.
        if (connection != connection_) return false;
    }
    if (output.error) {
        // The peer exceeded the frame bound: an orderly close with an error.
        const NetworkError error = NetworkError::withText(EMSGSIZE, output.error->description());
        TOLVEK_USER_DEBUG_LOG(
            QStringLiteral("NWConnection.receive error %1 err=%2").arg(endpointText(), error.description));
        notifyDisconnected(error);
        connection->cancel();
        return false;
    }
    return true;
}

void LenientOSCTCPClient::deliver(const TimedOSCMessages& pairs) {
    for (const TimedOSCMessage& pair : pairs) {
        // Checked for each message, because handling one may remove the handler.
        if (!receiveHandler_) return;
        // Once kMaxScheduledDeliveries messages are waiting, further ones are not lost but
        // delivered at once, ahead of their time.
        if (timeTagMode_ == OSCTimeTagPolicy::schedule && pair.timeTag != osc::kImmediateTimeTag &&
            scheduled_.size() < static_cast<size_t>(kMaxScheduledDeliveries)) {
            // The tag is an absolute time, so it is compared with the wall clock: a tag a quarter
            // of a second ahead gives a delay of 250 ms. A tag already past, or too far ahead for
            // the millisecond count, falls through to immediate delivery.
            const double delaySeconds = ntpToUnixSeconds(pair.timeTag) - scheduler_.wallClockSeconds();
            const std::optional<int64_t> delayMs = checkedInt64(std::ceil(delaySeconds * 1000.0));
            if (delaySeconds > 0 && delayMs) {
                // Each message waits in time-tag order (arrival order within
                // one tag); its timer delivers every message due by its tag,
                // so timers that fire in another order (the time read for each
                // falls across a millisecond) cannot reorder them.
                scheduled_.emplace(pair.timeTag, pair);
                scheduler_
                    .schedule(queue_, std::chrono::milliseconds(*delayMs),
                              [weakSelf = weak_from_this(), tag = pair.timeTag] {
                                  if (auto self = weakSelf.lock()) self->deliverScheduledUpTo(tag);
                              })
                    .detach();
                continue;
            }
        }
        receiveHandler_(pair.message, pair.timeTag, remoteHost_, remotePort_);
    }
}

void LenientOSCTCPClient::deliverScheduledUpTo(uint64_t timeTag) {
    // With tags 10 and 20 waiting, a timer for 20 that fires first delivers 10 and then 20; the
    // timer for 10 later finds nothing left to do.
    while (!scheduled_.empty() && scheduled_.begin()->first <= timeTag) {
        // Taken out of the map before the handler runs, so the handler may cause further
        // scheduling or delivery without this entry being seen twice.
        const TimedOSCMessage pair = std::move(scheduled_.begin()->second);
        scheduled_.erase(scheduled_.begin());
        if (receiveHandler_) receiveHandler_(pair.message, pair.timeTag, remoteHost_, remotePort_);
    }
}

// Returns only what is known at once: no connection, or a message that cannot be encoded. A failed
// write comes later, as a disconnect notification.
std::optional<LenientOSCTCPClientError> LenientOSCTCPClient::send(const osc::OscMessage& message) {
    if (!connection_) return LenientOSCTCPClientError::notConnected();
    Result<QByteArray, osc::OscError> encoded = osc::encodeMessage(message);
    if (!encoded) return LenientOSCTCPClientError::encodingFailed(encoded.error().message);
    std::weak_ptr<LenientOSCTCPClient> weakSelf = weak_from_this();
    std::weak_ptr<TcpStreamConnection> weakConnection = connection_;
    // Copied for the log line, which is written even when the client no longer exists.
    const QString endpoint = endpointText();
    connection_->send(framePacket(encoded.value(), framingMode_), [weakSelf, weakConnection,
                                                                   endpoint](std::optional<NetworkError> error) {
        if (!error) return;
        TOLVEK_USER_DEBUG_LOG(QStringLiteral("NWConnection.send error %1 err=%2").arg(endpoint, error->description));
        auto self = weakSelf.lock();
        auto current = weakConnection.lock();
        // A write that fails on a replaced connection is logged but says nothing about the current
        // one.
        if (!self || !current || current != self->connection_) return;
        self->notifyDisconnected(error);
    });
    return std::nullopt;
}

// May be called without a connection: the timers and the buffer are cleared all the same, and only
// the log line and the close are left out.
void LenientOSCTCPClient::cancel() {
    if (connection_) {
        TOLVEK_USER_DEBUG_LOG(QStringLiteral("NWConnection.cancel %1 stack=%2").arg(endpointText(), callStackText(8)));
    }
    cancelTimerTasks();
    if (connection_) connection_->cancel();
    // From here on, callbacks still pending for the old connection fail their comparison with this
    // member.
    connection_.reset();
    // Drops a half-received frame, which would otherwise be joined to the first bytes of the next
    // stream.
    receiveBuffer_.reset();
}

}  // namespace tolvek::eos
