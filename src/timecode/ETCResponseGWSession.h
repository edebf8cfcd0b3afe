#pragma once
// The ACN SDT session of the emulated ETC Response gateway: reads the ACN
// sockets, answers the console's JOIN (JOIN_ACCEPT and a reciprocal JOIN),
// tracks the console's wrapper sequence numbers, sends the keepalive wrappers
// (every 250 ms for 6 s after a JOIN, then every 500 ms; acknowledgements
// alternating with requests for one), moves the multicast membership to the
// group and port a JOIN names, switches to passive mode when a passive stream
// is heard while the control plane is closed, and hands decoded timecode to
// the publisher.
//
// Only a valid SDT root layer chooses the run's server and where keepalives
// go; outside passive mode only the server's packets touch the session or
// carry timecode, and only they move the keepalive destination. A passive
// stream has no session and is taken from any sender. Receiving is posted at
// the first timecode of a run and again after each JOIN's Connected status.
//
// Listener queue only; the keepalive timer runs there too.

#include "platform/Scheduler.h"
#include "platform/Socket.h"
#include "timecode/ETCResponseGWACNPackets.h"
#include "timecode/ETCResponseGWRun.h"

#include <QByteArrayView>
#include <QUuid>

#include <functional>
#include <vector>

namespace tolvek {

class ETCResponseGWSLPAgent;
class ETCResponseGWTimecodePublisher;

class ETCResponseGWSession {
public:
    static constexpr qsizetype kReceiveBufferBytes = 4096;
    static constexpr int kMaximumDatagramsPerRead = 1024;
    static constexpr double kFastWindowSeconds = 6.0;
    static constexpr double kFastIntervalSeconds = 0.25;
    static constexpr double kNormalIntervalSeconds = 0.5;
    static constexpr double kKeepaliveLogIntervalSeconds = 2.0;

    // Which socket field a read source was made for.
    enum class Listener { csl, csl5568, multicast };

    ETCResponseGWSession(ETCResponseGWRuntimeState& state, ETCResponseGWSockets& sockets,
                         const ETCResponseGWServices& services, ETCResponseGWSLPAgent& agent,
                         ETCResponseGWTimecodePublisher& publisher, std::function<void()> passiveModeStarted);

    // The read handler of a listener: reads the field's current descriptor.
    void handleSocketReadable(Listener listener);
    // Handles what is waiting on the socket (at most kMaximumDatagramsPerRead
    // datagrams); nothing for a negative descriptor.
    void handleACNPacket(int fd);
    // One datagram that came in on the socket from the sender.
    void handleACNDatagram(int fd, QByteArrayView datagram, const IPv4Endpoint& sender);

    // Creates the keepalive timer once per run, at the fast cadence.
    void startKeepaliveTimer();
    void stopKeepaliveTimer();
    bool hasKeepaliveTimer() const { return keepaliveTimerExists_; }
    // Reschedules the keepalive timer when the cadence changes.
    void setKeepaliveCadence(bool fast);
    // One keepalive tick.
    void sendKeepalive();

    // Makes the multicast socket listen on the session's port and join its group.
    void refreshMulticastMembership();

private:
    void handleACNJoin(const QUuid& senderCID, const std::vector<acn::PDU>& pdus, const IPv4Endpoint& source, int fd);
    void updateWrapperSequences(const std::vector<acn::PDU>& pdus);
    void openFastWindow();
    bool isOpenSocket(int fd) const;
    void sendWrapper(int fd, uint16_t memberToAck, const QByteArray& clientBlock);
    void closeDedicatedMulticastSocket();

    ETCResponseGWRuntimeState& state_;
    ETCResponseGWSockets& sockets_;
    const ETCResponseGWServices& services_;
    ETCResponseGWSLPAgent& agent_;
    ETCResponseGWTimecodePublisher& publisher_;
    std::function<void()> passiveModeStarted_;
    ScheduledTask keepaliveTimer_;
    bool keepaliveTimerExists_ = false;
};

}  // namespace tolvek
