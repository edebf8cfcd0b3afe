/*
 * Drives one non-blocking TCP socket through connecting, retrying, reading and writing, with a
 * read and a write notifier on the event queue. start() leads to attemptConnect(), whose outcome
 * reaches finishConnect() either directly or through the first writable event, and ends in ready,
 * failed, or waiting with a retry scheduled. Bytes sent before ready are queued and written in
 * order by flushSends(), while a receive is armed once and used up by one read. updateNotifiers()
 * derives both notifiers from the state, so it has to follow a change of the state, the send queue
 * or the pending receive.
 */
#include "eos/TcpStreamConnection.h"

#include "platform/Socket.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvek::eos {
namespace {

// Errors that can clear up without a change of address, such as a peer that is not listening yet.
// ETIMEDOUT is not among them, so a connect that the system itself times out ends in failed.
bool isWaitingError(int error) {
    switch (error) {
        case ECONNREFUSED:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN:
            return true;
        default:
            return false;
    }
}

}  // namespace

NetworkError NetworkError::fromErrno(int code) {
    char buffer[256];
    // This strerror_r returns the text, which may lie outside the buffer, so the return value is
    // used and not the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return {code, QStringLiteral("%1 (errno %2)").arg(QString::fromLocal8Bit(text)).arg(code)};
}

NetworkError NetworkError::timedOut() { return {ETIMEDOUT, QStringLiteral("The request timed out.")}; }

const char* toString(TcpConnectionState state) {
    switch (state) {
        case TcpConnectionState::setup:
            return "setup";
        case TcpConnectionState::preparing:
            return "preparing";
        case TcpConnectionState::waiting:
            return "waiting";
        case TcpConnectionState::ready:
            return "ready";
        case TcpConnectionState::failed:
            return "failed";
        case TcpConnectionState::cancelled:
            return "cancelled";
    }
    return "unknown";
}

std::shared_ptr<TcpStreamConnection> TcpStreamConnection::create(EventQueue& queue, Scheduler& scheduler, QString host,
                                                                 uint16_t port, TcpKeepalive keepalive) {
    // Shared ownership is a precondition: without it weak_from_this() is empty, and the notifier,
    // retry and state callbacks would do nothing.
    return std::shared_ptr<TcpStreamConnection>(
        new TcpStreamConnection(queue, scheduler, std::move(host), port, keepalive));
}

TcpStreamConnection::TcpStreamConnection(EventQueue& queue, Scheduler& scheduler, QString host, uint16_t port,
                                         TcpKeepalive keepalive)
    : queue_(queue), scheduler_(scheduler), host_(std::move(host)), port_(port), keepalive_(keepalive) {}

// The last owner may let go on another thread. On the queue the socket is closed at once;
// elsewhere the notifiers and the descriptor are moved into a posted task, which must not touch
// this object because it is gone by then.
TcpStreamConnection::~TcpStreamConnection() {
    retryTask_.cancel();
    if (queue_.isCurrent()) {
        closeSocket();
        return;
    }
    // Notifiers are released on the thread they live on.
    QSocketNotifier* read = std::exchange(readNotifier_, nullptr);
    QSocketNotifier* write = std::exchange(writeNotifier_, nullptr);
    if (read || write || fd_.isValid()) {
        // The notifiers are disabled and deleted before the descriptor closes, so neither is left
        // watching a closed or reused descriptor number.
        queue_.post([read, write, fd = std::make_shared<FileDescriptor>(std::move(fd_))] {
            for (QSocketNotifier* n : {read, write}) {
                if (!n) continue;
                n->setEnabled(false);
                delete n;
            }
            fd->reset();
        });
    }
}

void TcpStreamConnection::start() {
    // Only the first call has an effect. A failed or cancelled connection cannot be started again;
    // a new one has to be created.
    if (state_ != TcpConnectionState::setup) return;
    enterState(TcpConnectionState::preparing, std::nullopt);
    attemptConnect();
}

void TcpStreamConnection::attemptConnect() {
    closeSocket();
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    const QByteArray hostBytes = host_.toLatin1();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, hostBytes.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port_);
        addressLength = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, hostBytes.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port_);
        addressLength = sizeof(sockaddr_in6);
    } else {
        enterState(TcpConnectionState::failed,
                   NetworkError::withText(EINVAL, QStringLiteral("host is not a numeric IP address")));
        return;
    }

    auto socket = openSocket(address.ss_family, SocketType::tcp);
    if (!socket) {
        enterState(TcpConnectionState::failed, NetworkError::fromErrno(socket.error().code));
        return;
    }
    fd_ = std::move(socket).value();
    // A keepalive option the system refuses leaves the connection without it.
    (void)enableKeepalive(fd_.get(), keepalive_);

    // The weak pointer lets the connection die while its notifiers exist, and the locked copy
    // keeps it alive until the handler returns, even if a completion drops the last owner.
    readNotifier_ = watchSocket(queue_, fd_.get(), QSocketNotifier::Read, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->onReadable();
    });
    writeNotifier_ = watchSocket(queue_, fd_.get(), QSocketNotifier::Write, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->onWritable();
    });
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);

    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), addressLength) == 0) {
        finishConnect(0);
        return;
    }
    const int error = errno;
    // After EINTR the connect goes on in the background, so it is awaited like EINPROGRESS and not
    // called again.
    if (error == EINPROGRESS || error == EINTR) {
        connecting_ = true;
        updateNotifiers();
        return;
    }
    finishConnect(error);
}

// Takes 0 or the errno of the connect attempt. On success the notifiers are armed for sends and a
// receive requested before ready; on a waiting error the socket is closed, but queued sends stay
// for the next attempt.
void TcpStreamConnection::finishConnect(int error) {
    connecting_ = false;
    if (error == 0) {
        enterState(TcpConnectionState::ready, std::nullopt);
        updateNotifiers();
        return;
    }
    closeSocket();
    if (isWaitingError(error)) {
        enterState(TcpConnectionState::waiting, NetworkError::fromErrno(error));
        retryTask_.cancel();
        // The state stays waiting during the retry and preparing is not entered again, so a peer
        // that refuses repeatedly produces one waiting report per attempt.
        retryTask_ = scheduler_.schedule(queue_, kWaitingRetryInterval, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (self && self->state_ == TcpConnectionState::waiting) self->attemptConnect();
        });
    } else {
        enterState(TcpConnectionState::failed, NetworkError::fromErrno(error));
    }
}

// state_ changes at once, but the handler hears of it in a later turn of the queue. The posted
// task therefore carries its own copies of state and error: state() may already have moved on when
// the handler runs.
void TcpStreamConnection::enterState(TcpConnectionState state, std::optional<NetworkError> error) {
    state_ = state;
    stateError_ = error;
    queue_.post([weak = weak_from_this(), state, error = std::move(error)] {
        auto self = weak.lock();
        if (self && self->stateHandler_) self->stateHandler_(state, error);
    });
}

void TcpStreamConnection::cancel() {
    if (state_ == TcpConnectionState::cancelled) return;
    retryTask_.cancel();
    closeSocket();
    // Dropping the completions unrun also releases whatever they capture.
    receiveCompletion_ = {};
    sends_.clear();
    pendingSendBytes_ = 0;
    enterState(TcpConnectionState::cancelled, std::nullopt);
}

void TcpStreamConnection::closeSocket() {
    connecting_ = false;
    // May run inside a notifier's own signal: they are deleted later.
    releaseNotifier(readNotifier_);
    releaseNotifier(writeNotifier_);
    fd_.reset();
}

// Reading is watched only while a receive is pending, so unread data stays in the kernel and TCP
// flow control slows the sender. Writing is watched only while connecting or with bytes queued,
// because an idle socket is nearly always writable and would fire endlessly.
void TcpStreamConnection::updateNotifiers() {
    if (readNotifier_) {
        readNotifier_->setEnabled(state_ == TcpConnectionState::ready && receiveCompletion_ != nullptr);
    }
    if (writeNotifier_) {
        writeNotifier_->setEnabled(connecting_ || (state_ == TcpConnectionState::ready && !sends_.empty()));
    }
}

// A receive requested before ready waits for the connection. Calling again before the first one
// completes replaces it, and the replaced completion never runs. A maximum of 0 or less becomes 1,
// since a zero-length read would look like the end of the stream.
void TcpStreamConnection::receive(qsizetype maximumLength, ReceiveCompletion completion) {
    if (state_ == TcpConnectionState::cancelled || state_ == TcpConnectionState::failed) return;
    receiveMaximum_ = std::max<qsizetype>(1, maximumLength);
    receiveCompletion_ = std::move(completion);
    updateNotifiers();
}

void TcpStreamConnection::onReadable() {
    if (!fd_.isValid() || !receiveCompletion_) {
        updateNotifiers();
        return;
    }
    QByteArray data(receiveMaximum_, Qt::Uninitialized);
    const ssize_t n = ::recv(fd_.get(), data.data(), static_cast<size_t>(data.size()), 0);
    // A wake-up without data leaves the receive pending for the next readable event.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    const int error = n < 0 ? errno : 0;
    // Taken out before it is called, so the completion can request the next receive; clearing it
    // afterwards would wipe out that new request.
    ReceiveCompletion completion = std::exchange(receiveCompletion_, nullptr);
    updateNotifiers();
    if (n > 0) {
        data.truncate(static_cast<qsizetype>(n));
        completion(std::move(data), false, std::nullopt);
    } else if (n == 0) {
        // A read of 0 bytes means the peer has finished sending. The state stays ready.
        completion({}, true, std::nullopt);
    } else {
        completion({}, false, NetworkError::fromErrno(error));
    }
}

void TcpStreamConnection::send(QByteArray bytes, SendCompletion completion) {
    if (state_ == TcpConnectionState::cancelled || state_ == TcpConnectionState::failed) {
        queue_.post([completion = std::move(completion)] {
            if (completion) completion(NetworkError::fromErrno(ENOTCONN));
        });
        return;
    }
    // A message is accepted or refused whole. With 1,000,000 bytes pending, another 50,000 would
    // make 1,050,000, above the limit of 1,048,576, so it is refused. A partly written message
    // counts with its full size until its last byte is written.
    if (pendingSendBytes_ + bytes.size() > kMaxPendingSendBytes) {
        queue_.post([completion = std::move(completion)] {
            if (completion) completion(NetworkError::fromErrno(ENOBUFS));
        });
        return;
    }
    pendingSendBytes_ += bytes.size();
    sends_.push_back({std::move(bytes), 0, std::move(completion)});
    if (state_ == TcpConnectionState::ready) flushSends();
}

void TcpStreamConnection::onWritable() {
    // Writability only tells that the pending connect has ended; SO_ERROR tells how, with 0
    // meaning connected.
    if (connecting_) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        finishConnect(error);
        return;
    }
    flushSends();
}

void TcpStreamConnection::flushSends() {
    auto self = shared_from_this();  // completions may drop the last owner
    while (state_ == TcpConnectionState::ready && fd_.isValid() && !sends_.empty()) {
        PendingSend& front = sends_.front();
        // MSG_NOSIGNAL makes a write to a closed connection return EPIPE instead of raising
        // SIGPIPE, which would by default end the process.
        const ssize_t n = ::send(fd_.get(), front.bytes.constData() + front.written,
                                 static_cast<size_t>(front.bytes.size() - front.written), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        if (n < 0) {
            // The errno and the completion are saved first, because clearing the queue destroys
            // the entry that front refers to.
            const int error = errno;
            SendCompletion completion = std::move(front.completion);
            // The stream is broken: later queued bytes can never be written.
            sends_.clear();
            pendingSendBytes_ = 0;
            updateNotifiers();
            if (completion) completion(NetworkError::fromErrno(error));
            return;
        }
        front.written += n;
        // A short write means the kernel buffer is full. If 600 of 1000 bytes were taken, written
        // is 600 and the next writable event continues from that offset.
        if (front.written < front.bytes.size()) break;
        pendingSendBytes_ -= front.bytes.size();
        // The entry is removed before its completion runs, so the completion may call send() or
        // cancel(); the loop then checks the state and the queue afresh.
        SendCompletion completion = std::move(front.completion);
        sends_.pop_front();
        if (completion) completion(std::nullopt);
    }
    updateNotifiers();
}

}  // namespace tolvek::eos
