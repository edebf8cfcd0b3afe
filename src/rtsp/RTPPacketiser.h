#pragma once
// RTP for one playing client: the session (SSRC, sequence numbering, the
// 90 kHz timestamp clock), the H.264 payload format of RFC 6184 in
// packetization mode 1 (single NAL unit packets and FU-A fragments) in RTP
// packets of RFC 3550, and the transports a packet leaves by.
//
// A session and its packetiser are used on the server's queue only.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace tolvek::rtsp {

class RTPSessionTransport {
public:
    virtual ~RTPSessionTransport() = default;
    // Writes one RTP packet to the client; the transport decides what to do
    // when the client cannot take it.
    virtual void sendPacket(QByteArrayView packet) = 0;
    // Whether the next access unit would be taken whole (false: a slow
    // reader whose backlog is full; the unit is skipped).
    virtual bool canTakeAccessUnit() const { return true; }
    virtual void closeTransport() = 0;
    virtual QString transportHeader() const = 0;
};

class RTPSession {
public:
    static constexpr int kPacketBufferSize = 1200;
    static constexpr int kHeaderSize = 12;
    static constexpr int kMaxSingleNALSize = kPacketBufferSize - kHeaderSize - 1;  // 1187
    static constexpr int kMaxFragmentSize = kPacketBufferSize - kHeaderSize - 2;   // 1186
    static constexpr uint8_t kPayloadType = 96;
    static constexpr int kClockRate = 90000;

    explicit RTPSession(std::unique_ptr<RTPSessionTransport> transport);
    // Fixed values for tests.
    RTPSession(std::unique_ptr<RTPSessionTransport> transport, uint32_t ssrc, uint16_t sequenceNumber,
               uint32_t rtpBase);

    // Writes the 12 header bytes. The first call fixes the timestamp base.
    // Presentation times before the base count as the base (the tick offset
    // is never negative) and offsets too large for 32 bits are held at the
    // largest one, so a bad time never makes the timestamp jump around.
    void writeHeader(uint8_t* packet, bool marker, uint8_t payloadType, int clockRate, double presentationTime);

    // Packetises one access unit (NAL units without start codes). While
    // `waitingForIDR` is set, units before the first IDR slice are dropped;
    // the first IDR slice clears it. Returns the packets sent.
    int sendAccessUnit(const QList<QByteArray>& nalUnits, double presentationTime, bool& waitingForIDR);

    RTPSessionTransport& transport() { return *transport_; }
    uint32_t ssrc() const { return ssrc_; }
    int64_t packets() const { return packets_; }

private:
    void send(const uint8_t* packet, int size);

    uint32_t ssrc_;
    int64_t packets_ = 0;
    uint16_t sequenceNumber_;
    uint64_t rtpBase_ = 0;
    double ptsBase_ = 0;
    uint32_t fixedRtpBase_ = 0;  // 0: random
    std::unique_ptr<RTPSessionTransport> transport_;
};

// "$", the channel, the 16-bit big-endian length, then the packet; empty for
// a packet too long for the length field.
QByteArray makeInterleavedFrame(QByteArrayView packet, uint8_t channel);

}  // namespace tolvek::rtsp
