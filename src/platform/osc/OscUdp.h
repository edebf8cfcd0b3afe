#pragma once
// OSC over UDP: a one-shot sender and a bound socket that receives, decodes
// and sends OSC datagrams. Used by the QLab link, QLab discovery and the
// remote-control server.

#include "platform/Result.h"
#include "platform/osc/OscTypes.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QUdpSocket;

namespace tolvek::osc {

// Largest datagram the receiving socket accepts; longer ones are dropped.
inline constexpr qsizetype kMaxOscDatagramBytes = 65536;

// A numeric IPv4 or IPv6 address at once; any other text through the system
// resolver (getaddrinfo), which may block. Fails with hostNotFound. Any thread.
Result<QHostAddress, OscError> resolveOscHost(const QString& host);

// Encodes the packet and sends it as one datagram to host:port from a fresh
// socket on an ephemeral port, then closes that socket. Returns the bytes
// sent; fails with the encoder's error, hostNotFound, or socketError (with
// the system's error text). May block on name resolution (see
// resolveOscHost). Any thread; needs no event loop.
Result<qint64, OscError> sendOscDatagram(const QString& host, quint16 port, const OscPacket& packet);
Result<qint64, OscError> sendOscDatagram(const QHostAddress& address, quint16 port, const OscPacket& packet);

enum class OscUdpBindMode {
    exclusive,     // no SO_REUSEADDR: a port bound by another socket fails with "in use"
    shareAddress,  // SO_REUSEADDR: other sockets may bind the same port
};

// Turns one datagram into the messages to deliver; nothing means undecodable.
using OscDatagramDecoder = std::function<std::optional<std::vector<OscTimedMessage>>(QByteArrayView)>;

// The default decoder: the strict decoder, bundles flattened (flattenPacket).
std::optional<std::vector<OscTimedMessage>> decodeStrictDatagram(QByteArrayView datagram);

// One UDP socket for OSC. Bound, it reads every datagram, decodes it and
// emits messageReceived once per message, in order; it also sends from its
// own port, so replies to what it sends come back to it.
//
// Thread: lives on the thread that created it (or was moved to), which must
// run a Qt event loop; all calls and signals happen there. A handler of
// messageReceived may call close(); to destroy the socket from a handler use
// deleteLater().
// Datagrams longer than maxDatagramBytes() and undecodable ones (empty ones
// included) are dropped and counted; nothing is logged.
class OscUdpSocket : public QObject {
    Q_OBJECT

public:
    explicit OscUdpSocket(QObject* parent = nullptr);
    ~OscUdpSocket() override;

    // Binds to port (0 picks an ephemeral one) on every IPv4 and IPv6
    // address (dual stack: IPv4 senders are received too). Returns the bound
    // port. Fails with socketError, the socket staying closed. Closes a
    // previous binding first.
    Result<quint16, OscError> bind(quint16 port, OscUdpBindMode mode = OscUdpBindMode::exclusive);
    Result<quint16, OscError> bind(const QHostAddress& address, quint16 port,
                                   OscUdpBindMode mode = OscUdpBindMode::exclusive);

    // Stops receiving and closes the socket; harmless when closed.
    void close();
    bool isBound() const;
    // The bound port, 0 when closed.
    quint16 localPort() const;

    // Encodes the packet and sends it from this socket. An unbound socket is
    // bound to an ephemeral port on every address first. Returns the bytes
    // sent; fails with the encoder's error, hostNotFound or socketError.
    // The text form may block on name resolution (see resolveOscHost).
    Result<qint64, OscError> sendTo(const QString& host, quint16 port, const OscPacket& packet);
    Result<qint64, OscError> sendTo(const QHostAddress& address, quint16 port, const OscPacket& packet);

    // Replaces the decoder (for instance with a lenient one); an empty
    // function restores decodeStrictDatagram.
    void setDatagramDecoder(OscDatagramDecoder decoder);

    // Lowers the size limit (1 to kMaxOscDatagramBytes; other values clamp).
    void setMaxDatagramBytes(qsizetype bytes);
    qsizetype maxDatagramBytes() const { return maxDatagramBytes_; }

    quint64 receivedDatagramCount() const { return receivedDatagrams_; }
    quint64 droppedOversizedCount() const { return droppedOversized_; }
    quint64 droppedUndecodableCount() const { return droppedUndecodable_; }

signals:
    // senderHost: dotted IPv4 text for IPv4 senders (also when they reach
    // the dual-stack socket as IPv4-mapped IPv6), else the IPv6 text.
    // timeTag: the enclosing bundle's time tag, or kImmediateTimeTag.
    void messageReceived(const QString& senderHost, quint16 senderPort, const tolvek::osc::OscMessage& message,
                         quint64 timeTag);

private:
    void readPendingDatagrams();

    QUdpSocket* socket_ = nullptr;  // owned (child)
    OscDatagramDecoder decoder_;
    QByteArray buffer_;
    qsizetype maxDatagramBytes_ = kMaxOscDatagramBytes;
    quint64 receivedDatagrams_ = 0;
    quint64 droppedOversized_ = 0;
    quint64 droppedUndecodable_ = 0;
};

// Host text of a datagram sender: IPv4-mapped IPv6 addresses become dotted IPv4.
QString oscSenderHostText(const QHostAddress& address);

}  // namespace tolvek::osc
