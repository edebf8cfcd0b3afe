/*
 * Sends and receives OSC packets over UDP. The free functions send one datagram through a socket
 * opened for that call, while OscUdpSocket keeps one bound socket for both directions. Incoming
 * datagrams pass from readyRead through the size check and the decoder to messageReceived, one
 * signal per message. Send, bind and resolve failures come back as an OscError, whereas a dropped
 * datagram only raises a counter.
 */
#include "OscUdp.h"

#include "platform/Socket.h"
#include "platform/osc/OscCodec.h"

#include <QPointer>
#include <QUdpSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tolvek::osc {
namespace {

// Upper bound for one readyRead: 200 waiting datagrams are read as 64, 64, 64 and 8.
constexpr int kDatagramsPerNotification = 64;

// The offset is -1 and the tag 0 because these errors concern no byte of a packet.
OscError udpError(OscErrorCode code, QString message) { return OscError{code, std::move(message), -1, 0}; }

QString endpointText(const QHostAddress& address, quint16 port) {
    const QString host = oscSenderHostText(address);
    return host.contains(u':') ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                               : QStringLiteral("%1:%2").arg(host).arg(port);
}

// The address as IPv4 when it is IPv4 or IPv4-mapped IPv6.
std::optional<quint32> asIPv4(const QHostAddress& address) {
    // The flag is needed because 0 is also a valid result, the address 0.0.0.0.
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (ok) return v4;
    return std::nullopt;
}

}  // namespace

QString oscSenderHostText(const QHostAddress& address) {
    if (const auto v4 = asIPv4(address)) return QHostAddress(*v4).toString();
    return address.toString();
}

// Numeric addresses return at once; a name goes to getaddrinfo, which blocks the calling thread
// until the lookup ends.
Result<QHostAddress, OscError> resolveOscHost(const QString& host) {
    if (host.isEmpty()) return udpError(OscErrorCode::hostNotFound, QStringLiteral("no host given"));
    QHostAddress numeric;
    if (numeric.setAddress(host)) return numeric;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    const int rc = getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &results);
    if (rc != 0 || !results)
        return udpError(
            OscErrorCode::hostNotFound,
            QStringLiteral("cannot resolve host \"%1\": %2").arg(host, QString::fromLocal8Bit(gai_strerror(rc))));
    std::optional<QHostAddress> found;
    // Takes the first IPv4 or IPv6 entry, in the resolver's order of preference.
    for (const addrinfo* ai = results; ai && !found; ai = ai->ai_next)
        if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) found = QHostAddress(ai->ai_addr);
    freeaddrinfo(results);
    if (!found)
        return udpError(OscErrorCode::hostNotFound,
                        QStringLiteral("host \"%1\" has no IPv4 or IPv6 address").arg(host));
    return *found;
}

Result<qint64, OscError> sendOscDatagram(const QString& host, quint16 port, const OscPacket& packet) {
    auto address = resolveOscHost(host);
    if (!address) return address.error();
    return sendOscDatagram(*address, port, packet);
}

// Encodes before touching the network, so a packet that cannot be encoded opens no socket.
Result<qint64, OscError> sendOscDatagram(const QHostAddress& address, quint16 port, const OscPacket& packet) {
    auto bytes = encodePacket(packet);
    if (!bytes) return bytes.error();

    // Large enough and aligned for either address family. Zeroed, so the IPv6 scope stays 0 unless
    // it is set below.
    sockaddr_storage storage{};
    socklen_t length = 0;
    // Tested before IPv6 so that a mapped address goes out through a plain IPv4 socket.
    if (const auto v4 = asIPv4(address)) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&storage);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        sin->sin_addr.s_addr = htonl(*v4);
        length = sizeof(sockaddr_in);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&storage);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        // These 16 bytes are already in network order, so they are copied without swapping.
        const Q_IPV6ADDR raw = address.toIPv6Address();
        std::memcpy(&sin6->sin6_addr, raw.c, sizeof raw.c);
        // A link-local address needs its interface. The scope may be an index such as "4" or a
        // name such as "en0"; if_nametoindex gives 0 for an unknown name.
        if (!address.scopeId().isEmpty()) {
            bool numericScope = false;
            const uint index = address.scopeId().toUInt(&numericScope);
            sin6->sin6_scope_id = numericScope ? index : if_nametoindex(address.scopeId().toUtf8().constData());
        }
        length = sizeof(sockaddr_in6);
    } else {
        return udpError(OscErrorCode::hostNotFound, QStringLiteral("not an IPv4 or IPv6 address"));
    }

    const auto socket = openSocket(storage.ss_family, SocketType::udp, SocketBlocking::blocking);
    if (!socket)
        return udpError(OscErrorCode::socketError,
                        QStringLiteral("cannot open a UDP socket: %1").arg(socket.error().systemText()));
    const ssize_t sent = ::sendto(socket->get(), bytes->constData(), static_cast<size_t>(bytes->size()), 0,
                                  reinterpret_cast<const sockaddr*>(&storage), length);
    if (sent < 0)
        return udpError(
            OscErrorCode::socketError,
            QStringLiteral("cannot send to %1: %2").arg(endpointText(address, port), systemErrorText(errno)));
    return static_cast<qint64>(sent);
}

// nullopt means the codec refused the bytes; an empty list, as from a bundle without messages,
// still counts as decoded. A message outside a bundle gets kImmediateTimeTag.
std::optional<std::vector<OscTimedMessage>> decodeStrictDatagram(QByteArrayView datagram) {
    auto packet = decodePacket(datagram);
    if (!packet) return std::nullopt;
    return flattenPacket(*packet);
}

OscUdpSocket::OscUdpSocket(QObject* parent) : QObject(parent) {}

OscUdpSocket::~OscUdpSocket() = default;

Result<quint16, OscError> OscUdpSocket::bind(quint16 port, OscUdpBindMode mode) {
    return bind(QHostAddress(QHostAddress::Any), port, mode);
}

// The old socket is closed first, so a failed bind leaves the object unbound instead of on its
// former port. With port 0 the system picks one, and the result is the port actually bound.
Result<quint16, OscError> OscUdpSocket::bind(const QHostAddress& address, quint16 port, OscUdpBindMode mode) {
    close();
    auto* socket = new QUdpSocket(this);
    const QAbstractSocket::BindMode bindMode = mode == OscUdpBindMode::shareAddress
                                                   ? (QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)
                                                   : QAbstractSocket::DontShareAddress;
    if (!socket->bind(address, port, bindMode)) {
        OscError error =
            udpError(OscErrorCode::socketError,
                     QStringLiteral("cannot bind UDP %1: %2").arg(endpointText(address, port), socket->errorString()));
        // Direct deletion is fine here because nothing is connected to this socket yet; the error
        // text was taken from it beforehand.
        delete socket;
        return error;
    }
    socket_ = socket;
    connect(socket_, &QUdpSocket::readyRead, this, &OscUdpSocket::readPendingDatagrams);
    return socket_->localPort();
}

void OscUdpSocket::close() {
    if (!socket_) return;
    QUdpSocket* socket = socket_;
    // Cleared before the rest so that the object already counts as unbound, and a read loop
    // further up the stack sees the change and stops.
    socket_ = nullptr;
    socket->disconnect(this);
    socket->close();
    // Deferred: close() may run inside a slot of this socket's readyRead.
    socket->deleteLater();
}

bool OscUdpSocket::isBound() const { return socket_ != nullptr; }

quint16 OscUdpSocket::localPort() const { return socket_ ? socket_->localPort() : 0; }

Result<qint64, OscError> OscUdpSocket::sendTo(const QString& host, quint16 port, const OscPacket& packet) {
    auto address = resolveOscHost(host);
    if (!address) return address.error();
    return sendTo(*address, port, packet);
}

// The first send on an unbound object binds a system-chosen port and keeps it, so later sends
// share that source port and replies to it arrive through messageReceived.
Result<qint64, OscError> OscUdpSocket::sendTo(const QHostAddress& address, quint16 port, const OscPacket& packet) {
    auto bytes = encodePacket(packet);
    if (!bytes) return bytes.error();
    if (!socket_) {
        auto bound = bind(0);
        if (!bound) return bound.error();
    }
    const qint64 sent = socket_->writeDatagram(*bytes, address, port);
    if (sent < 0)
        return udpError(
            OscErrorCode::socketError,
            QStringLiteral("cannot send to %1: %2").arg(endpointText(address, port), socket_->errorString()));
    return sent;
}

// An empty decoder brings back strict decoding.
void OscUdpSocket::setDatagramDecoder(OscDatagramDecoder decoder) { decoder_ = std::move(decoder); }

// The lower bound of 1 keeps the limit positive: 0 becomes 1. A change applies from the next
// datagram read, since the buffer is resized for each one.
void OscUdpSocket::setMaxDatagramBytes(qsizetype bytes) {
    maxDatagramBytes_ = std::clamp<qsizetype>(bytes, 1, kMaxOscDatagramBytes);
}

void OscUdpSocket::readPendingDatagrams() {
    // A handler of messageReceived may close the socket or destroy this object.
    const QPointer<OscUdpSocket> self(this);
    QPointer<QUdpSocket> socket(socket_);
    // Reads only in answer to readyRead. QUdpSocket emits readyRead once per
    // notification and notifies again only after a readDatagram() that follows
    // it; a read made elsewhere (say from a queued call) can leave a stale
    // notification whose readyRead finds nothing to read, after which the
    // socket never notifies again and every later datagram waits unread in the
    // system's queue. The notification is level-triggered: datagrams left after
    // a bounded batch (which keeps a flood from starving the event loop) bring
    // the next readyRead once control is back in the event loop.
    for (int batch = 0;
         batch < kDatagramsPerNotification && self && socket && socket == socket_ && socket->hasPendingDatagrams();
         ++batch) {
        // One byte more than the limit tells an oversized datagram (the system
        // truncates it to the buffer) from one of exactly the limit.
        buffer_.resize(maxDatagramBytes_ + 1);
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 length = socket->readDatagram(buffer_.data(), buffer_.size(), &sender, &senderPort);
        if (length < 0) return;  // a socket error: wait for the next notification
        // Counted before the checks, so the dropped datagrams are included in this total.
        ++receivedDatagrams_;
        // With a limit of 1000 the buffer holds 1001 bytes: a length of 1000 passes, 1001 means
        // too large.
        if (length > maxDatagramBytes_) {
            ++droppedOversized_;
            continue;
        }
        // A view into buffer_, which the next pass overwrites, so a decoder must not keep it.
        const QByteArrayView datagram(buffer_.constData(), static_cast<qsizetype>(length));
        auto messages = decoder_ ? decoder_(datagram) : decodeStrictDatagram(datagram);
        if (!messages) {
            ++droppedUndecodable_;
            continue;
        }
        const QString host = oscSenderHostText(sender);
        for (const OscTimedMessage& timed : *messages) {
            emit messageReceived(host, senderPort, timed.message, timed.timeTag);
            // self is tested first because socket_ is a member and may be gone with the object.
            // After a close or a rebind in the handler, the remaining messages of this datagram
            // are not delivered.
            if (!self || socket != socket_) return;
        }
    }
}

}  // namespace tolvek::osc
