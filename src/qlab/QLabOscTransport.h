#pragma once
// A UDP socket of the QLab link. The conversation binds it to the reply port
// (the QLab port + 1): it receives QLab's replies and update notifications
// and sends every message to QLab from that same port, so QLab's answers
// reach it whether QLab replies to the sending port or to its fixed reply
// port. Discovery binds its reply port and queries any host from it.
//
// Threads: created, opened, used and destroyed on the owner's thread (the
// main thread). The socket lives on the owner's receive queue (an
// EventQueue); sending, name resolution and decoding happen there. Each
// received message, each send failure and the resolved address hop back to
// the owner's thread, where the handlers run; none runs after destruction.
//
// Bounds: at most kMaxPendingMessages received messages and kMaxPendingSends
// sends wait at once; more are dropped (counted). Datagrams are read up to
// osc::kMaxOscDatagramBytes.

#include "platform/Result.h"
#include "platform/osc/OscTypes.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace tolvek {
class EventQueue;
}

namespace tolvek::qlab {

class QLabOscTransport {
public:
    static constexpr int kMaxPendingMessages = 1024;
    static constexpr int kMaxPendingSends = 256;

    struct Handlers {
        std::function<void(const QString& senderHost, const osc::OscMessage& message)> messageReceived;
        // A failed send (resolution included): the destination, the message's
        // address and the system's error text.
        std::function<void(const QString& host, quint16 port, const QString& address, const QString& error)> sendFailed;
        // The numeric address the remote host resolved to.
        std::function<void(const QString& address)> remoteResolved;
    };

    QLabOscTransport(EventQueue& queue, QObject* ownerContext, Handlers handlers);
    ~QLabOscTransport();
    QLabOscTransport(const QLabOscTransport&) = delete;
    QLabOscTransport& operator=(const QLabOscTransport&) = delete;

    // Binds the port on every address (exclusively: a port in use fails) and
    // starts receiving. send() sends to remoteHost:remotePort, resolved once
    // (a failed resolution is tried again at the next send). Fails with the
    // system's error text.
    Result<quint16, osc::OscError> open(quint16 localPort, const QString& remoteHost = {}, quint16 remotePort = 0);
    bool isOpen() const { return open_; }

    // Queue the message for sending and return at once. Nothing is sent
    // while the transport is not open.
    void send(const osc::OscMessage& message);
    void sendTo(const QString& host, quint16 port, const osc::OscMessage& message);

    quint64 droppedMessageCount() const;
    quint64 droppedSendCount() const;
    // Datagrams handed to the system, and sends still waiting on the queue.
    quint64 sentCount() const;
    int pendingSendCount() const;

private:
    struct Shared;
    struct Destination {
        QString host;
        quint16 port = 0;
    };
    void post(std::optional<Destination> destination, const osc::OscMessage& message);

    EventQueue& queue_;
    QObject* ownerContext_;
    std::shared_ptr<Shared> shared_;
    bool open_ = false;
};

}  // namespace tolvek::qlab
