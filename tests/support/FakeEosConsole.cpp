/*
 * Turns one TCP byte stream per client into decoded OSC messages and sends SLIP-framed answers
 * back on the same socket. Bytes collect in pending_ until an END byte completes a frame; the
 * message is then recorded, signalled and passed to repliesTo, whose results are written at once
 * or queued in heldReplies_. Socket signals drive all of this, so nothing arrives until the event
 * loop runs. The UDP discovery responder has its own socket and request log and uses bare OSC
 * datagrams without SLIP.
 */
#include "support/FakeEosConsole.h"

#include "platform/osc/OscCodec.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

namespace tolvek::test {
namespace {

// The casts keep comparisons with QByteArray elements, which are plain char, correct where char is
// signed.
constexpr char kEnd = char(0xC0);
constexpr char kEsc = char(0xDB);

// The fake's own SLIP, kept apart from the code under test.
QByteArray slip(const QByteArray& packet) {
    // An END goes on both sides of the packet. The bytes 41 C0 become C0 41 DB DC C0, so an END
    // within the data can't be taken for a frame boundary.
    QByteArray out(1, kEnd);
    for (char c : packet) {
        if (c == kEnd) {
            out.append(kEsc).append(char(0xDC));
        } else if (c == kEsc) {
            out.append(kEsc).append(char(0xDD));
        } else {
            out.append(c);
        }
    }
    out.append(kEnd);
    return out;
}

// Expects one frame with its END bytes already cut off. An escape at the very end, or one followed
// by anything but DC or DD, makes the whole frame invalid.
std::optional<QByteArray> unslip(const QByteArray& chunk) {
    QByteArray out;
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        if (chunk[i] != kEsc) {
            out.append(chunk[i]);
            continue;
        }
        if (++i >= chunk.size()) return std::nullopt;
        if (chunk[i] == char(0xDC)) {
            out.append(kEnd);
        } else if (chunk[i] == char(0xDD)) {
            out.append(kEsc);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

FakeEosConsole::FakeEosConsole(QObject* parent) : QObject(parent) {}

FakeEosConsole::~FakeEosConsole() {
    stop();
    stopDiscovery();
}

bool FakeEosConsole::listen(uint16_t port) {
    stop();
    server_ = new QTcpServer(this);
    if (!server_->listen(QHostAddress::LocalHost, port)) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    // Stored only on success, so a failed listen() keeps the earlier port for restart(). With port
    // 0 this is the port the system picked.
    port_ = server_->serverPort();
    connect(server_, &QTcpServer::newConnection, this, &FakeEosConsole::onNewConnection);
    return true;
}

bool FakeEosConsole::isListening() const { return server_ && server_->isListening(); }

void FakeEosConsole::stop() {
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    closeConnections();
}

bool FakeEosConsole::restart() { return listen(port_); }

void FakeEosConsole::closeConnections() {
    // The list is copied and emptied first, so openConnectionCount() is already 0 while the
    // sockets close.
    const QList<QTcpSocket*> sockets = connections_;
    connections_.clear();
    for (QTcpSocket* socket : sockets) {
        pending_.remove(socket);
        // Cuts the disconnected handler before close() can trigger it; this loop does that cleanup
        // itself.
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
}

void FakeEosConsole::onNewConnection() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        ++acceptedCount_;
        // Such a connection counts in acceptedCount_ but never enters connections_, so nothing is
        // read from it or sent to it.
        if (acceptMode_ == AcceptMode::acceptAndClose) {
            socket->close();
            socket->deleteLater();
            continue;
        }
        connections_.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            connections_.removeAll(socket);
            pending_.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeEosConsole::onReadyRead(QTcpSocket* socket) {
    const QByteArray bytes = socket->readAll();
    receivedBytes_.append(bytes);
    // Each socket has its own buffer, so a frame split over several reads is joined without mixing
    // clients. After C0 41 the 41 waits here; a later 42 C0 completes the frame 41 42.
    QByteArray& buffer = pending_[socket];
    buffer.append(bytes);
    qsizetype end;
    while ((end = buffer.indexOf(kEnd)) >= 0) {
        const QByteArray chunk = buffer.left(end);
        buffer.remove(0, end + 1);
        // The END that opens a frame yields an empty chunk, which is not counted as undecodable.
        if (chunk.isEmpty()) continue;
        const std::optional<QByteArray> packet = unslip(chunk);
        // A failed unslip becomes an error result, so bad framing and bad OSC share the one
        // counter below.
        const Result<osc::OscMessage, osc::OscError> message =
            packet ? osc::decodeMessage(*packet) : Result<osc::OscMessage, osc::OscError>(osc::OscError{});
        if (!message) {
            ++undecodableFrames_;
            continue;
        }
        received_.append(message.value());
        // Directly connected slots run before repliesTo, so they can still change the answer to
        // this very message.
        emit messageReceived(message.value());
        for (const osc::OscMessage& reply : repliesTo(message.value())) {
            const Result<QByteArray, osc::OscError> encoded = osc::encodeMessage(reply);
            if (!encoded) continue;
            if (holdReplies_) {
                // Framed now, so later script or cue list changes don't alter it. Turning holding
                // off doesn't send what is queued.
                heldReplies_.append({QPointer<QTcpSocket>(socket), slip(encoded.value())});
            } else {
                socket->write(slip(encoded.value()));
            }
        }
    }
}

QList<osc::OscMessage> FakeEosConsole::repliesTo(const osc::OscMessage& request) const {
    // A script that returns an empty list silences its address, since the cue lists are then not
    // consulted.
    if (auto script = replies_.value(request.address)) return script(request);
    // Lists never set give no answer at all, while an empty list that was set answers the count
    // request with 0.
    if (!cueLists_) return {};
    const auto count = static_cast<int32_t>(cueLists_->size());
    if (request.address == QLatin1String("/eos/get/cuelist/count")) {
        return {{QStringLiteral("/eos/out/get/cuelist/count"), {osc::OscArgument(count)}}};
    }
    const QString indexPrefix = QStringLiteral("/eos/get/cuelist/index/");
    if (!request.address.startsWith(indexPrefix)) return {};
    bool ok = false;
    const int index = request.address.mid(indexPrefix.size()).toInt(&ok);
    if (!ok || index < 0 || index >= count) return {};
    const CueList& list = cueLists_->at(index);
    // With lists numbered 1 and 5, index 1 is answered at "/eos/out/get/cuelist/5/list/1/2" with
    // 1, "uid-5" and the label.
    return {{QStringLiteral("/eos/out/get/cuelist/%1/list/%2/%3").arg(list.number).arg(index).arg(count),
             {osc::OscArgument(int32_t(index)), osc::OscArgument(QStringLiteral("uid-%1").arg(list.number)),
              osc::OscArgument(list.label)}}};
}

void FakeEosConsole::changeCueLists(QList<CueList> lists) {
    // Stored before the notify goes out, so requests it provokes see the new lists.
    cueLists_ = std::move(lists);
    send({QStringLiteral("/eos/out/notify/cuelist/list/0/%1").arg(cueLists_->size()), {}});
}

bool FakeEosConsole::releaseHeldReply() {
    if (heldReplies_.isEmpty()) return false;
    const auto [socket, bytes] = heldReplies_.takeFirst();
    // The QPointer is null once the socket is destroyed; the list check also rejects one that is
    // closed but awaiting deletion. The reply is then dropped, yet the call returns true because
    // it left the queue.
    if (socket && connections_.contains(socket.data())) {
        socket->write(bytes);
        socket->flush();
    }
    return true;
}

QStringList FakeEosConsole::receivedAddresses() const {
    QStringList addresses;
    for (const osc::OscMessage& message : received_) addresses.append(message.address);
    return addresses;
}

// Connection counts, half-received frames, held replies and the discovery log are left alone.
void FakeEosConsole::clearReceived() {
    received_.clear();
    receivedBytes_.clear();
    undecodableFrames_ = 0;
}

void FakeEosConsole::send(const osc::OscMessage& message) {
    const Result<QByteArray, osc::OscError> encoded = osc::encodeMessage(message);
    if (encoded) sendRaw(slip(encoded.value()));
}

// Bytes go out exactly as given, with no framing added, so a test can send broken or partial
// frames.
void FakeEosConsole::sendRaw(const QByteArray& bytes) {
    for (QTcpSocket* socket : std::as_const(connections_)) {
        socket->write(bytes);
        socket->flush();
    }
}

void FakeEosConsole::setReply(const QString& address, ReplyScript script) {
    replies_.insert(address, std::move(script));
}

osc::OscMessage FakeEosConsole::sessionReply(const QString& role) {
    return osc::OscMessage{QStringLiteral("/eos/out/get/session"),
                           {osc::OscArgument(int32_t(1)), osc::OscArgument("Show"), osc::OscArgument(int32_t(0)),
                            osc::OscArgument("Eos"), osc::OscArgument(role)}};
}

bool FakeEosConsole::listenForDiscovery(uint16_t udpPort, const QString& name, uint16_t announcedPort,
                                        std::optional<QString> version) {
    stopDiscovery();
    discovery_ = new QUdpSocket(this);
    // Address sharing lets other sockets bind the same UDP port at the same time.
    if (!discovery_->bind(QHostAddress::AnyIPv4, udpPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        delete discovery_;
        discovery_ = nullptr;
        return false;
    }
    discoveryName_ = name;
    announcedPort_ = announcedPort;
    version_ = std::move(version);
    connect(discovery_, &QUdpSocket::readyRead, this, &FakeEosConsole::onDiscoveryDatagram);
    return true;
}

void FakeEosConsole::stopDiscovery() {
    delete discovery_;
    discovery_ = nullptr;
}

void FakeEosConsole::onDiscoveryDatagram() {
    while (discovery_ && discovery_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = discovery_->receiveDatagram();
        const Result<osc::OscMessage, osc::OscError> request = osc::decodeMessage(datagram.data());
        // Undecodable or differently addressed datagrams are skipped without being counted.
        if (!request || request->address != QLatin1String("/etc/discovery/request")) continue;
        ++discoveryRequests_;
        discoveryRequestMessages_.append(request.value());
        osc::OscMessage reply{
            QStringLiteral("/etc/discovery/reply"),
            {osc::OscArgument(int32_t(announcedPort_)), osc::OscArgument(discoveryName_), osc::OscArgument(QString())}};
        // Without a version the reply has three arguments, not an empty fourth.
        if (version_) reply.arguments.emplace_back(*version_);
        if (auto encoded = osc::encodeMessage(reply)) {
            discovery_->writeDatagram(encoded.value(), datagram.senderAddress(), uint16_t(datagram.senderPort()));
        }
    }
}

}  // namespace tolvek::test
