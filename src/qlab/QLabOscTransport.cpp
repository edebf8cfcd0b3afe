/*
 * Moves OSC messages between an owner's thread and a UDP socket that is created, used and deleted
 * on an event queue. Both sides work on one state block held by shared_ptr, so a lambda that is
 * still waiting when the transport is destroyed finds valid memory. Received messages and send
 * results return as queued calls that check the alive flag before running a handler. Outgoing
 * messages pass through post(), which needs a successful open() first and limits the waiting sends
 * with an atomic counter.
 */
#include "qlab/QLabOscTransport.h"

#include "platform/EventQueue.h"
#include "platform/osc/OscUdp.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>

namespace tolvek::qlab {

// The counters are atomic because the queue and the owner's thread both use them; the handlers are
// called only on the owner's thread.
struct QLabOscTransport::Shared {
    Handlers handlers;
    // Owner's thread: false once the transport is gone; hops check it there.
    bool alive = true;
    std::atomic<int> pendingMessages{0};
    std::atomic<int> pendingSends{0};
    std::atomic<quint64> droppedMessages{0};
    std::atomic<quint64> droppedSends{0};
    std::atomic<quint64> sent{0};
    // Queue only:
    osc::OscUdpSocket* socket = nullptr;
    QString remoteHost;
    quint16 remotePort = 0;
    std::optional<QHostAddress> remoteAddress;
};

QLabOscTransport::QLabOscTransport(EventQueue& queue, QObject* ownerContext, Handlers handlers)
    : queue_(queue), ownerContext_(ownerContext), shared_(std::make_shared<Shared>()) {
    shared_->handlers = std::move(handlers);
}

// Clearing alive first makes handler calls already queued for the owner's thread do nothing. The
// synchronous post then deletes the socket on its own thread before the destructor returns, so
// queue_ must outlive the transport.
QLabOscTransport::~QLabOscTransport() {
    shared_->alive = false;
    std::shared_ptr<Shared> shared = shared_;
    queue_.postSync([shared] {
        delete shared->socket;
        shared->socket = nullptr;
    });
}

Result<quint16, osc::OscError> QLabOscTransport::open(quint16 localPort, const QString& remoteHost, quint16 remotePort) {
    std::shared_ptr<Shared> shared = shared_;
    QPointer<QObject> owner(ownerContext_);
    std::optional<Result<quint16, osc::OscError>> result;
    queue_.postSync([&] {
        // On a repeated open() the old socket goes before the new one binds; otherwise an
        // exclusive bind of the same port would clash with it.
        delete shared->socket;
        shared->remoteHost = remoteHost;
        shared->remotePort = remotePort;
        // The cached address belongs to the previous remote host, so the next send() resolves
        // again.
        shared->remoteAddress.reset();
        auto* socket = new osc::OscUdpSocket(queue_.context());
        result = socket->bind(localPort, osc::OscUdpBindMode::exclusive);
        if (!*result) {
            delete socket;
            shared->socket = nullptr;
            return;
        }
        shared->socket = socket;
        // The socket is also the connection's context object, so the connection ends when the
        // socket is deleted.
        QObject::connect(socket, &osc::OscUdpSocket::messageReceived, socket,
                         [shared, owner](const QString& host, quint16, const osc::OscMessage& message, quint64) {
                             // fetch_add returns the count before this message: at 1023 the
                             // message is queued as the 1024th, at 1024 the add is undone and the
                             // message is dropped.
                             if (shared->pendingMessages.fetch_add(1) >= kMaxPendingMessages) {
                                 shared->pendingMessages.fetch_sub(1);
                                 shared->droppedMessages.fetch_add(1);
                                 return;
                             }
                             QMetaObject::invokeMethod(
                                 owner.data(),
                                 [shared, owner, host, message] {
                                     shared->pendingMessages.fetch_sub(1);
                                     if (!owner || !shared->alive) return;
                                     if (shared->handlers.messageReceived) {
                                         shared->handlers.messageReceived(host, message);
                                     }
                                 },
                                 Qt::QueuedConnection);
                         });
    });
    open_ = result->ok();
    return *result;
}

void QLabOscTransport::send(const osc::OscMessage& message) { post(std::nullopt, message); }

void QLabOscTransport::sendTo(const QString& host, quint16 port, const osc::OscMessage& message) {
    post(Destination{host, port}, message);
}

void QLabOscTransport::post(std::optional<Destination> destination, const osc::OscMessage& message) {
    // Messages sent before a successful open() end here and do not count as dropped.
    if (!open_) return;
    if (shared_->pendingSends.fetch_add(1) >= kMaxPendingSends) {
        shared_->pendingSends.fetch_sub(1);
        shared_->droppedSends.fetch_add(1);
        return;
    }
    std::shared_ptr<Shared> shared = shared_;
    QPointer<QObject> owner(ownerContext_);
    // Runs a handler on the owner's thread while the transport lives.
    const auto report = [shared, owner](std::function<void(const Handlers&)> call) {
        if (!owner) return;
        QMetaObject::invokeMethod(
            owner.data(),
            [shared, owner, call = std::move(call)] {
                if (owner && shared->alive) call(shared->handlers);
            },
            Qt::QueuedConnection);
    };
    queue_.post([shared, destination, message, report] {
        // Counted down when this send is done, whatever its outcome.
        const std::shared_ptr<void> done(nullptr, [shared](void*) { shared->pendingSends.fetch_sub(1); });
        if (!shared->socket) return;
        const QString host = destination ? destination->host : shared->remoteHost;
        const quint16 port = destination ? destination->port : shared->remotePort;
        const auto failed = [&](const QString& error) {
            report([host, port, address = message.address, error](const Handlers& handlers) {
                if (handlers.sendFailed) handlers.sendFailed(host, port, address, error);
            });
        };
        // Only the configured remote has a cached address; a sendTo() destination is resolved for
        // each message.
        std::optional<QHostAddress> address = destination ? std::nullopt : shared->remoteAddress;
        if (!address) {
            auto resolved = osc::resolveOscHost(host);
            if (!resolved) {
                failed(resolved.error().message);
                return;
            }
            address = *resolved;
            if (!destination) {
                // The cache is filled only after a successful resolution, so a failure leaves it
                // empty for the next send, and later sends skip both the lookup and the
                // remoteResolved report.
                shared->remoteAddress = address;
                report([text = osc::oscSenderHostText(*address)](const Handlers& handlers) {
                    if (handlers.remoteResolved) handlers.remoteResolved(text);
                });
            }
        }
        auto sent = shared->socket->sendTo(*address, port, osc::OscPacket(message));
        if (!sent) {
            failed(sent.error().message);
            return;
        }
        shared->sent.fetch_add(1);
    });
}

quint64 QLabOscTransport::droppedMessageCount() const { return shared_->droppedMessages.load(); }
quint64 QLabOscTransport::droppedSendCount() const { return shared_->droppedSends.load(); }
quint64 QLabOscTransport::sentCount() const { return shared_->sent.load(); }
int QLabOscTransport::pendingSendCount() const { return shared_->pendingSends.load(); }

}  // namespace tolvek::qlab
