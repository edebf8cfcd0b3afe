#pragma once
// The server side of one RTSP client: its TCP connection, the conversation
// (OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER as keep-alive),
// the RTP session SETUP makes, and the gate through which the server's
// access units reach it.
//
// Limits: one RTP session per connection (so at most two UDP sockets, RTP
// and its RTCP neighbour); a connection that sends nothing (no request, no
// interleaved data, no RTCP report) for the announced session time-out is
// closed; a client that does not read what is sent to it keeps at most
// kMaxBacklogBytes waiting (later access units are skipped until it has
// caught up, and a backlog of replies beyond it ends the connection), so it
// never holds up the others. A connection made beyond the server's session
// limit answers every request "503 Service Unavailable" and closes.
//
// Thread: everything runs on the server's event queue.

#include "platform/Scheduler.h"
#include "platform/Socket.h"
#include "rtsp/RTPTransports.h"
#include "rtsp/RTSPMessage.h"

#include <QByteArray>
#include <QList>
#include <QSocketNotifier>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace tolvek {
class EventQueue;
}

namespace tolvek::rtsp {

class RTSPClientConnection;

// What a connection reads from and tells its server.
class RTSPServerContext {
public:
    virtual ~RTSPServerContext() = default;
    virtual bool isVideoStreamEnabled() const = 0;
    virtual bool isStatusStreamEnabled() const = 0;
    virtual int64_t videoBitrate() const = 0;
    virtual int64_t statusBitrate() const = 0;
    virtual QByteArray videoConfigDataSnapshot() const = 0;
    virtual QByteArray statusConfigDataSnapshot() const = 0;
    // The connection has ended (peer closed, TEARDOWN, time-out, bad request).
    virtual void removeConnection(RTSPClientConnection* connection) = 0;
    // Its stream path or playing state changed.
    virtual void connectionStateChanged() = 0;
};

enum class RTSPSessionState { setup, playing };

class RTSPClientConnection final : private InterleavedWriter {
public:
    static constexpr qsizetype kMaxBacklogBytes = 512 * 1024;
    static constexpr qsizetype kAccessUnitRoomBytes = 128 * 1024;
    inline static const QString kVideoStreamId = QStringLiteral("streamid=1");
    inline static const QString kStatusStreamId = QStringLiteral("streamid=2");

    struct Options {
        std::chrono::seconds sessionTimeout{60};  // announced in the SETUP reply
        bool refuse = false;                      // beyond the session limit: 503 to everything
    };

    // Takes the accepted, non-blocking socket. On the queue.
    RTSPClientConnection(FileDescriptor socket, std::optional<IPv4Endpoint> peer, RTSPServerContext& server,
                         EventQueue& queue, Scheduler& scheduler, Options options);
    ~RTSPClientConnection() override;

    // "a.b.c.d:port", or "unknown:0".
    QString description() const;

    // Feeds received bytes as the socket does (an empty chunk: the peer closed).
    void handleIncomingData(QByteArrayView chunk);
    // One access unit of a stream: sent when this connection plays it.
    void send(const QList<QByteArray>& nalUnits, const QString& streamPath, double presentationTime);
    // Sends nothing more until the next IDR slice (units were lost before it).
    void waitForKeyFrame() { bFirst_ = true; }
    // Closes the RTP session and the socket; idempotent.
    void shutdown();

    const std::optional<QString>& streamPath() const { return streamPath_; }
    RTSPSessionState sessionState() const { return sessionState_; }
    bool isShutDown() const { return !socket_.isValid(); }
    bool isRefusing() const { return options_.refuse; }
    const RTPSession* rtpSession() const { return rtpSession_.get(); }
    qsizetype backlogBytes() const { return backlog_.size(); }

private:
    void writeFrame(QByteArrayView frame) override;
    bool hasRoomForAccessUnit() const override { return backlog_.size() < kAccessUnitRoomBytes; }

    void onReadable();
    void onWritable();
    void write(QByteArrayView bytes);
    void end();
    void restartIdleTimer();
    RTSPRequestFramer::Next processRequest(const RTSPMessage& message);
    void answerInvalid(std::optional<int64_t> sequence);
    QStringList describe(const RTSPMessage& message);
    QStringList setup(const RTSPMessage& message);
    std::unique_ptr<RTPSession> makeRTPSession(const RTSPMessage& message);
    std::optional<QString> localAddress() const;

    FileDescriptor socket_;
    std::optional<IPv4Endpoint> peer_;
    RTSPServerContext& server_;
    EventQueue& queue_;
    Scheduler& scheduler_;
    Options options_;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    ScheduledTask idleTimer_;
    bool ending_ = false;

    bool bFirst_ = true;
    RTSPSessionState sessionState_ = RTSPSessionState::setup;
    std::unique_ptr<RTPSession> rtpSession_;
    std::optional<QString> rtspSessionId_;
    std::optional<QString> streamPath_;
    RTSPRequestFramer framer_;
    QByteArray backlog_;
};

// The stream a DESCRIBE path names, if it is switched on: "status" or "video".
std::optional<QString> resolveStream(const QString& path, bool videoEnabled, bool statusEnabled);

}  // namespace tolvek::rtsp
