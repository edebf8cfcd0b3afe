#pragma once
// WebHTTPConnection: one accepted TCP connection of the web remote. It reads
// at most kMaxReadBytes at a time, cuts the bytes into requests with
// parseRequest and hands each to onRequest in arrival order, writes what the
// server sends, turns into a server-sent-event stream when asked (bytes the
// client sends afterwards are discarded), and closes exactly once, calling
// onClose.
//
// A parse failure is answered with its error response and closes the
// connection. A connection that completes no request within kIdleTimeout
// (from its start or its last request) is closed, so idle clients cannot hold
// the server's few connection slots; event streams do not time out. A full
// server makes room by closing the oldest idle connection or stream.
//
// Thread: main thread only (the socket lives there). The server owns the
// object; it is deleted with deleteLater(), so callbacks may drop it.

#include "platform/Scheduler.h"
#include "remote/WebHTTP.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QUuid>

#include <chrono>
#include <functional>

class QTcpSocket;

namespace tolvek::remote {

class WebHTTPConnection : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kIdleTimeout{30};

    using RequestHandler = std::function<void(const ParsedHTTPRequest& request, WebHTTPConnection& connection)>;
    using CloseHandler = std::function<void(WebHTTPConnection& connection)>;

    // Takes ownership of the connected socket.
    WebHTTPConnection(QTcpSocket* socket, Scheduler& scheduler, QObject* parent = nullptr);
    ~WebHTTPConnection() override;

    const QUuid& id() const { return id_; }
    bool isEventStream() const { return isEventStream_; }
    bool isClosed() const { return isClosed_; }
    // Open, not a stream, every request it sent answered and none under way
    // (nothing buffered or waiting to be read): a browser's kept-alive
    // connection, whose closing loses nothing. A connection that has not sent
    // its first request yet is not idle: it is about to.
    bool isIdle() const;
    // The address the client reached this machine on.
    QHostAddress localAddress() const { return localAddress_; }

    // Stores the callbacks and starts reading; once.
    void startConnection(RequestHandler onRequest, CloseHandler onClose);
    // Queues the bytes; nothing once closed. A failed write closes.
    void send(const QByteArray& bytes);
    // Sends the event-stream header and becomes a stream; once.
    void beginEventStream();
    // Flushes what is queued, then closes the socket; calls onClose once.
    void close();

private:
    void readAvailable();
    void appendAndParse(const QByteArray& bytes);
    void armIdleTimer();

    QUuid id_;
    QTcpSocket* socket_;
    Scheduler& scheduler_;
    QHostAddress localAddress_;
    QByteArray buffer_;
    bool isEventStream_ = false;
    bool isClosed_ = false;
    int64_t requestCount_ = 0;
    RequestHandler onRequest_;
    CloseHandler onClose_;
    ScheduledTask idleTimer_;
};

}  // namespace tolvek::remote
