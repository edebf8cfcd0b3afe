#include "rtsp/RTPTransports.h"

#include "rtsp/RTSPLog.h"

namespace tolvek::rtsp {

std::unique_ptr<RTPSessionUDP> RTPSessionUDP::create(const std::optional<IPv4Endpoint>& peer, uint16_t clientPortRTP,
                                                     uint16_t clientPortRTCP) {
    if (!peer) {
        printLine(QStringLiteral("[RTSP] No peer address for socket"));
        return nullptr;
    }
    SocketResult<FileDescriptor> socket = openSocket(AF_INET, SocketType::udp);
    if (!socket) {
        printLine(QStringLiteral("[RTSP] Failed to create RTP UDP socket"));
        return nullptr;
    }
    if (!bindToAnyAddress(socket->get(), AF_INET, 0)) {
        printLine(QStringLiteral("[RTSP] Failed to bind RTP UDP socket"));
        return nullptr;
    }
    const SocketResult<uint16_t> port = boundPort(socket->get());
    if (!port) {
        printLine(QStringLiteral("[RTSP] Failed to get bound address"));
        return nullptr;
    }
    std::unique_ptr<RTPSessionUDP> transport(new RTPSessionUDP());
    transport->socket_ = std::move(socket).value();
    transport->serverPortRTP_ = *port;
    transport->clientPortRTP_ = clientPortRTP;
    transport->clientPortRTCP_ = clientPortRTCP;
    transport->destination_ = IPv4Endpoint{peer->address, clientPortRTP};
    return transport;
}

void RTPSessionUDP::sendPacket(QByteArrayView packet) {
    if (socket_) (void)sendDatagramTo(socket_.get(), packet, destination_);
}

QString RTPSessionUDP::transportHeader() const {
    // The RTCP port is announced only; a bound port of 65535 announces 65535 twice.
    const uint16_t serverRTCP = serverPortRTP_ == 65535 ? serverPortRTP_ : serverPortRTP_ + 1;
    return QStringLiteral("RTP/AVP;unicast;client_port=%1-%2;server_port=%3-%4")
        .arg(clientPortRTP_)
        .arg(clientPortRTCP_)
        .arg(serverPortRTP_)
        .arg(serverRTCP);
}

void RTPSessionInterleaved::sendPacket(QByteArrayView packet) {
    if (!writer_) return;
    const QByteArray frame = makeInterleavedFrame(packet, channelRTP_);
    if (!frame.isEmpty()) writer_->writeFrame(frame);
}

QString RTPSessionInterleaved::transportHeader() const {
    return QStringLiteral("RTP/AVP/TCP;unicast;interleaved=%1-%2").arg(channelRTP_).arg(channelRTCP_);
}

}  // namespace tolvek::rtsp
