#pragma once
// The two ways an RTP packet reaches a client: UDP datagrams from an
// ephemeral port of ours to the client's RTP port, or interleaved frames on
// the client's own RTSP connection.
//
// On the server's queue.

#include "platform/Socket.h"
#include "rtsp/RTPPacketiser.h"

#include <QSocketNotifier>

#include <functional>
#include <optional>

namespace tolvek {
class EventQueue;
}

namespace tolvek::rtsp {

// Where interleaved frames go: the RTSP connection's outgoing side.
class InterleavedWriter {
public:
    virtual ~InterleavedWriter() = default;
    virtual void writeFrame(QByteArrayView frame) = 0;
    // False while the client's backlog is too long to take another access unit.
    virtual bool hasRoomForAccessUnit() const = 0;
};

// The RTP socket leaves from an even-odd pair of ports: the next port
// receives the client's RTCP reports, which tell the session that the client
// is still there (a UDP client's RTSP connection may stay quiet).
class RTPSessionUDP final : public RTPSessionTransport {
public:
    // Opens the sockets towards the peer's address at the client's RTP port;
    // nothing (with its line printed) when that fails.
    static std::unique_ptr<RTPSessionUDP> create(const std::optional<IPv4Endpoint>& peer, uint16_t clientPortRTP,
                                                 uint16_t clientPortRTCP);
    ~RTPSessionUDP() override;

    // Watches the RTCP port on the queue; `onReport` runs for each datagram
    // from the client's address. On the queue.
    void watchReports(EventQueue& queue, std::function<void()> onReport);

    void sendPacket(QByteArrayView packet) override;
    void closeTransport() override;
    QString transportHeader() const override;

    uint16_t serverPortRTP() const { return serverPortRTP_; }
    IPv4Endpoint destination() const { return destination_; }

private:
    RTPSessionUDP() = default;
    void drainReports();

    FileDescriptor socket_;
    FileDescriptor rtcpSocket_;
    QSocketNotifier* rtcpNotifier_ = nullptr;
    std::function<void()> onReport_;
    IPv4Endpoint destination_;
    uint16_t serverPortRTP_ = 0;
    uint16_t clientPortRTP_ = 0;
    uint16_t clientPortRTCP_ = 0;
};

class RTPSessionInterleaved final : public RTPSessionTransport {
public:
    RTPSessionInterleaved(uint8_t channelRTP, uint8_t channelRTCP, InterleavedWriter& writer)
        : channelRTP_(channelRTP), channelRTCP_(channelRTCP), writer_(&writer) {}

    void sendPacket(QByteArrayView packet) override;
    bool canTakeAccessUnit() const override { return writer_ && writer_->hasRoomForAccessUnit(); }
    void closeTransport() override { writer_ = nullptr; }
    QString transportHeader() const override;

private:
    uint8_t channelRTP_;
    uint8_t channelRTCP_;
    InterleavedWriter* writer_;
};

}  // namespace tolvek::rtsp
