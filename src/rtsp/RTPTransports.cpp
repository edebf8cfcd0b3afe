/*
 * Carries RTP packets to a client, either as UDP datagrams or as frames inside its RTSP
 * connection. The UDP transport is made by create(), which binds a pair of neighbouring ports;
 * watchReports() then listens on the second one, and drainReports() tells the owner that the
 * client is alive. The interleaved transport borrows its writer and drops packets once it is
 * closed. closeTransport() ends both kinds.
 */
#include "rtsp/RTPTransports.h"

#include "platform/EventQueue.h"
#include "rtsp/RTSPLog.h"

namespace tolvek::rtsp {

std::unique_ptr<RTPSessionUDP> RTPSessionUDP::create(const std::optional<IPv4Endpoint>& peer, uint16_t clientPortRTP,
                                                     uint16_t clientPortRTCP) {
    if (!peer) {
        printLine(QStringLiteral("[RTSP] No peer address for socket"));
        return nullptr;
    }
    // The system's ephemeral port for RTP, the next one for RTCP; a taken
    // neighbour (or a port of 65535) tries again with a new pair.
    for (int attempt = 0; attempt < 8; ++attempt) {
        SocketResult<FileDescriptor> socket = openSocket(AF_INET, SocketType::udp);
        if (!socket) {
            printLine(QStringLiteral("[RTSP] Failed to create RTP UDP socket"));
            return nullptr;
        }
        // Port 0 lets the system choose, so the number has to be read back with boundPort() before
        // the neighbour can be tried.
        if (!bindToAnyAddress(socket->get(), AF_INET, 0)) {
            printLine(QStringLiteral("[RTSP] Failed to bind RTP UDP socket"));
            return nullptr;
        }
        const SocketResult<uint16_t> port = boundPort(socket->get());
        if (!port) {
            printLine(QStringLiteral("[RTSP] Failed to get bound address"));
            return nullptr;
        }
        if (*port == 65535) continue;
        SocketResult<FileDescriptor> rtcp = openSocket(AF_INET, SocketType::udp);
        if (!rtcp) {
            printLine(QStringLiteral("[RTSP] Failed to create RTP UDP socket"));
            return nullptr;
        }
        // With RTP on 50000 this asks for 50001. A failed bind here starts over with a new pair,
        // while the other failures give up at once.
        if (!bindToAnyAddress(rtcp->get(), AF_INET, static_cast<uint16_t>(*port + 1))) continue;
        // The constructor is private, which std::make_unique could not reach.
        std::unique_ptr<RTPSessionUDP> transport(new RTPSessionUDP());
        transport->socket_ = std::move(socket).value();
        transport->rtcpSocket_ = std::move(rtcp).value();
        transport->serverPortRTP_ = *port;
        transport->clientPortRTP_ = clientPortRTP;
        transport->clientPortRTCP_ = clientPortRTCP;
        // The peer's own port is that of its RTSP connection; only the address is kept, joined
        // with the RTP port the client asked for.
        transport->destination_ = IPv4Endpoint{peer->address, clientPortRTP};
        return transport;
    }
    printLine(QStringLiteral("[RTSP] Failed to bind RTP UDP socket"));
    return nullptr;
}

RTPSessionUDP::~RTPSessionUDP() { closeTransport(); }

void RTPSessionUDP::watchReports(EventQueue& queue, std::function<void()> onReport) {
    // Does nothing after closeTransport() or when a watch is already running, so the first
    // callback stays in place.
    if (!rtcpSocket_ || rtcpNotifier_) return;
    onReport_ = std::move(onReport);
    rtcpNotifier_ = watchSocket(queue, rtcpSocket_.get(), QSocketNotifier::Read, [this] { drainReports(); });
}

// Reads at most 64 datagrams a call, so a flood cannot hold up the queue. Their content is not
// looked at, and the callback runs at most once per call, however many arrived.
void RTPSessionUDP::drainReports() {
    char buffer[1500];
    bool fromClient = false;
    for (int i = 0; i < 64 && rtcpSocket_; ++i) {
        const std::optional<ReceivedDatagram> datagram = receiveIPv4Datagram(rtcpSocket_.get(), buffer, sizeof buffer);
        if (!datagram) break;
        // Compares the address alone, so a report may come from a port other than the announced
        // one.
        fromClient = fromClient || datagram->sender.address == destination_.address;
    }
    if (fromClient && onReport_) onReport_();
}

void RTPSessionUDP::closeTransport() {
    // The notifier goes before the socket it watches, as it must not outlive the descriptor. The
    // destructor calls this again after an explicit close, so it has to stay repeatable.
    releaseNotifier(rtcpNotifier_);
    onReport_ = nullptr;
    rtcpSocket_.reset();
    socket_.reset();
}

void RTPSessionUDP::sendPacket(QByteArrayView packet) {
    // The result is dropped on purpose: a datagram that cannot be sent counts as lost, as it might
    // be on the network.
    if (socket_) (void)sendDatagramTo(socket_.get(), packet, destination_);
}

QString RTPSessionUDP::transportHeader() const {
    const uint16_t serverRTCP = serverPortRTP_ + 1;  // never 65535 + 1: such a port is not used
    return QStringLiteral("RTP/AVP;unicast;client_port=%1-%2;server_port=%3-%4")
        .arg(clientPortRTP_)
        .arg(clientPortRTCP_)
        .arg(serverPortRTP_)
        .arg(serverRTCP);
}

void RTPSessionInterleaved::sendPacket(QByteArrayView packet) {
    if (!writer_) return;
    const QByteArray frame = makeInterleavedFrame(packet, channelRTP_);
    // An empty frame means that the packet was too long for the 16-bit length field; nothing is
    // written then.
    if (!frame.isEmpty()) writer_->writeFrame(frame);
}

QString RTPSessionInterleaved::transportHeader() const {
    return QStringLiteral("RTP/AVP/TCP;unicast;interleaved=%1-%2").arg(channelRTP_).arg(channelRTCP_);
}

}  // namespace tolvek::rtsp
