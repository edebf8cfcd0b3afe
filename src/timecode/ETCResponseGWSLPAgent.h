#pragma once
// The SLP service agent of the emulated ETC Response gateway: answers the
// console's service and attribute requests for the emulated device, records
// the directory agent it hears, registers the device's two service URLs with
// it (10 s after the control plane opens, then every 90 s, and at once when
// the run's server is chosen), and chooses the run's server.
//
// Once a server is chosen only the server and the directory agent are
// served (a DAAdvert from any address still counts). No SLP error reply is
// ever sent.
//
// Listener queue only; the registration timer runs there too.

#include "platform/Scheduler.h"
#include "platform/Socket.h"
#include "timecode/ETCResponseGWRun.h"

#include <QByteArrayView>
#include <QString>

namespace tolvek {

class ETCResponseGWSLPAgent {
public:
    static constexpr qsizetype kReceiveBufferBytes = 4096;
    static constexpr int kMaximumDatagramsPerRead = 1024;
    static constexpr double kFirstRegistrationSeconds = 10.0;
    static constexpr double kRegistrationIntervalSeconds = 90.0;

    ETCResponseGWSLPAgent(ETCResponseGWRuntimeState& state, ETCResponseGWSockets& sockets,
                          const ETCResponseGWServices& services);

    // The read handler of the SLP socket: handles what is waiting on it (at
    // most kMaximumDatagramsPerRead datagrams; the notifier fires again).
    void handleSLPPacket();
    // One datagram from the sender.
    void handleSLPDatagram(QByteArrayView datagram, const IPv4Endpoint& sender);

    // Starts the registration timer once per run (while SLP/ACN discovery is
    // wanted); nothing when it runs already.
    void startSLPRegistrationTimer();
    void stopSLPRegistrationTimer();
    bool hasRegistrationTimer() const { return registrationTimer_.isPending(); }
    // Both registrations to the directory agent, or the skipped line.
    void sendSLPRegistration();

    // Makes the address the run's server when none is chosen yet; the first
    // caller wins. Detects the local address toward it anew, rebuilds the
    // attribute list and registers at once while the SLP socket is open.
    void selectServer(const QString& address);

private:
    void handleAttributeRequest(QByteArrayView datagram, qsizetype headerLength, uint16_t xid,
                                const IPv4Endpoint& sender);
    void handleServiceRequest(QByteArrayView datagram, qsizetype headerLength, uint16_t xid,
                              const IPv4Endpoint& sender);

    ETCResponseGWRuntimeState& state_;
    ETCResponseGWSockets& sockets_;
    const ETCResponseGWServices& services_;
    ScheduledTask registrationTimer_;
};

}  // namespace tolvek
