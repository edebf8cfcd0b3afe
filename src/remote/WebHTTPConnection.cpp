/*
 * Carries one client's socket from its first byte to its close. Incoming bytes collect in buffer_,
 * from which complete requests are cut and passed to the request callback one after another, while
 * replies go straight to the socket. The idle timer is rearmed by each request and cancelled once
 * the connection becomes an event stream. The timer, socket errors, failed writes and the server
 * all end in close(), which hands the socket over to finish alone and sets socket_ to null, so
 * isClosed_ must be checked before the socket is used.
 */
#include "remote/WebHTTPConnection.h"

#include <QTcpSocket>
#include <QTimer>

namespace tolvek::remote {

namespace {
// A closing socket whose client never takes the last bytes is dropped after this.
constexpr int kCloseFlushMilliseconds = 5000;
}  // namespace

WebHTTPConnection::WebHTTPConnection(QTcpSocket* socket, Scheduler& scheduler, QObject* parent)
    : QObject(parent), id_(QUuid::createUuid()), socket_(socket), scheduler_(scheduler) {
    // A socket from QTcpServer is a child of that server and would be deleted with it; from here
    // on it belongs to the connection.
    socket_->setParent(this);
    localAddress_ = socket_->localAddress();
}

WebHTTPConnection::~WebHTTPConnection() {
    // After close() socket_ is null, so a socket still flushing its last bytes is not aborted
    // here.
    if (socket_ && socket_->parent() == this) socket_->abort();
}

void WebHTTPConnection::startConnection(RequestHandler onRequest, CloseHandler onClose) {
    onRequest_ = std::move(onRequest);
    onClose_ = std::move(onClose);
    connect(socket_, &QTcpSocket::readyRead, this, &WebHTTPConnection::readAvailable);
    connect(socket_, &QTcpSocket::disconnected, this, &WebHTTPConnection::close);
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) { close(); });
    armIdleTimer();
    if (socket_->state() != QAbstractSocket::ConnectedState) {
        close();
        return;
    }
    // Bytes that arrived before readyRead was connected may raise no further signal, so they are
    // read now.
    readAvailable();
}

void WebHTTPConnection::armIdleTimer() {
    idleTimer_ = scheduler_.schedule(this, std::chrono::duration_cast<std::chrono::milliseconds>(kIdleTimeout),
                                     [this] { close(); });
}

void WebHTTPConnection::readAvailable() {
    while (!isClosed_ && socket_->bytesAvailable() > 0) {
        const QByteArray bytes = socket_->read(kMaxReadBytes);
        if (bytes.isEmpty()) break;
        appendAndParse(bytes);
    }
}

void WebHTTPConnection::appendAndParse(const QByteArray& bytes) {
    buffer_ += bytes;
    if (isEventStream_) {
        buffer_.clear();
        return;
    }
    while (!isClosed_) {
        HTTPParseResult result = parseRequest(buffer_);
        if (std::holds_alternative<HTTPParseIncomplete>(result)) return;
        if (const auto* failure = std::get_if<HTTPParseFailure>(&result)) {
            send(errorResponse(failure->status));
            close();
            return;
        }
        const ParsedHTTPRequest request = std::get<ParsedHTTPRequest>(std::move(result));
        // Removed before the callback runs, so that isIdle() and the next pass see only what
        // follows this request.
        buffer_.remove(0, request.byteCount);
        if (!isEventStream_) armIdleTimer();
        ++requestCount_;
        if (onRequest_) onRequest_(request, *this);
        if (isEventStream_) {
            idleTimer_.cancel();
            buffer_.clear();
            return;
        }
    }
}

bool WebHTTPConnection::isIdle() const {
    return !isClosed_ && !isEventStream_ && requestCount_ > 0 && buffer_.isEmpty() && socket_->bytesAvailable() == 0;
}

void WebHTTPConnection::send(const QByteArray& bytes) {
    if (isClosed_) return;
    if (socket_->write(bytes) != bytes.size()) close();
}

void WebHTTPConnection::beginEventStream() {
    if (isEventStream_) return;
    isEventStream_ = true;
    buffer_.clear();
    idleTimer_.cancel();
    send(eventStreamHeader());
}

void WebHTTPConnection::close() {
    if (isClosed_) return;
    // Set first, so that a nested call, for example from a socket signal, returns at once.
    isClosed_ = true;
    idleTimer_.cancel();
    onRequest_ = nullptr;
    // The socket flushes what is queued and then deletes itself.
    QTcpSocket* socket = socket_;
    socket->disconnect(this);
    socket->setParent(nullptr);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kCloseFlushMilliseconds, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
    // A socket that is already disconnected sends no further signal, so the deletion connected
    // above would not happen.
    if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
    socket_ = nullptr;
    // Comes last because the callback may take this connection out of the server's table and
    // schedule its deletion.
    if (CloseHandler onClose = std::exchange(onClose_, nullptr)) onClose(*this);
}

}  // namespace tolvek::remote
