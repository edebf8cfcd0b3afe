#pragma once
// A scriptable fake Eos console for tests: OSC 1.1 (SLIP-framed OSC) over TCP
// on 127.0.0.1, and optionally a discovery responder on UDP.
//
// TCP: records every message it receives, sends given messages (or raw
// bytes) to every open connection, answers addresses with scripted replies,
// accepts normally or accepts and closes at once, closes its connections,
// stops (a connect is then refused) and restarts on the same port.
//
// Like a console it answers only what it is asked: a reply goes out for a
// request that arrived, never on its own. The only unasked messages are the
// ones a test sends, such as the notify a console sends when its cue lists
// change (changeCueLists). Replies can be held back and released one at a
// time, so a test can look at the link between two answers.
//
// Discovery: answers "/etc/discovery/request" datagrams on its UDP port
// with "/etc/discovery/reply" (announced port, "name (type)", "", version)
// sent to the datagram's sender.
//
// Thread: the thread that creates it (the test's main thread); it works
// while that thread runs the Qt event loop (test::waitUntil).

#include "platform/osc/OscTypes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

namespace tolvek::test {

class FakeEosConsole : public QObject {
    Q_OBJECT

public:
    enum class AcceptMode { accept, acceptAndClose };
    using ReplyScript = std::function<QList<osc::OscMessage>(const osc::OscMessage& request)>;

    explicit FakeEosConsole(QObject* parent = nullptr);
    ~FakeEosConsole() override;

    // Listens on 127.0.0.1 (port 0: an ephemeral port). False when the port is taken.
    bool listen(uint16_t port = 0);
    uint16_t port() const { return port_; }
    bool isListening() const;
    // Stops listening and closes every connection.
    void stop();
    // Listens again on the port of the last listen().
    bool restart();

    void setAcceptMode(AcceptMode mode) { acceptMode_ = mode; }
    int acceptedCount() const { return acceptedCount_; }
    int openConnectionCount() const { return static_cast<int>(connections_.size()); }

    // Decoded messages in arrival order (strict decoder, SLIP cut here).
    const QList<osc::OscMessage>& received() const { return received_; }
    QStringList receivedAddresses() const;
    // Every byte received, across connections.
    const QByteArray& receivedBytes() const { return receivedBytes_; }
    // SLIP frames that did not decode as OSC.
    int undecodableFrameCount() const { return undecodableFrames_; }
    void clearReceived();

    // To every open connection.
    void send(const osc::OscMessage& message);
    void sendRaw(const QByteArray& bytes);
    void closeConnections();

    // Replies sent back on the same connection whenever the address arrives.
    // A script wins over the cue lists below.
    void setReply(const QString& address, ReplyScript script);
    void clearReplies() { replies_.clear(); }

    // The show's cue lists, as the console reports them: "/eos/get/cuelist/count"
    // is answered with their number, "/eos/get/cuelist/index/<i>" with
    // "/eos/out/get/cuelist/<number>/list/<i>/<count>" (index, uid, label).
    // An index past the end gets no answer.
    struct CueList {
        int number = 0;
        QString label;
    };
    void setCueLists(QList<CueList> lists) { cueLists_ = std::move(lists); }
    // Replaces the cue lists and tells every connection they changed
    // ("/eos/out/notify/cuelist/list/0/<count>").
    void changeCueLists(QList<CueList> lists);

    // While held, replies wait in arrival order instead of going out.
    void holdReplies(bool held) { holdReplies_ = held; }
    int heldReplyCount() const { return static_cast<int>(heldReplies_.size()); }
    // Sends the oldest held reply; false when none waits.
    bool releaseHeldReply();

    // "/eos/out/get/session" with the role in its fifth argument.
    static osc::OscMessage sessionReply(const QString& role);

    // The discovery responder on 127.0.0.1:udpPort (any address, so
    // broadcasts arrive too).
    bool listenForDiscovery(uint16_t udpPort, const QString& name, uint16_t announcedPort,
                            std::optional<QString> version = std::nullopt);
    void stopDiscovery();
    int discoveryRequestCount() const { return discoveryRequests_; }
    // The decoded requests, in arrival order.
    const QList<osc::OscMessage>& discoveryRequests() const { return discoveryRequestMessages_; }

signals:
    void messageReceived(const tolvek::osc::OscMessage& message);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void onDiscoveryDatagram();
    QList<osc::OscMessage> repliesTo(const osc::OscMessage& request) const;

    QTcpServer* server_ = nullptr;
    QUdpSocket* discovery_ = nullptr;
    uint16_t port_ = 0;
    AcceptMode acceptMode_ = AcceptMode::accept;
    int acceptedCount_ = 0;
    QList<QTcpSocket*> connections_;
    QHash<QTcpSocket*, QByteArray> pending_;
    QList<osc::OscMessage> received_;
    QByteArray receivedBytes_;
    int undecodableFrames_ = 0;
    QHash<QString, ReplyScript> replies_;
    std::optional<QList<CueList>> cueLists_;
    bool holdReplies_ = false;
    QList<QPair<QPointer<QTcpSocket>, QByteArray>> heldReplies_;

    QString discoveryName_;
    uint16_t announcedPort_ = 0;
    std::optional<QString> version_;
    int discoveryRequests_ = 0;
    QList<osc::OscMessage> discoveryRequestMessages_;
};

}  // namespace tolvek::test
