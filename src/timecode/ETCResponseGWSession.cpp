/*
 * Runs the console session over ACN sockets: each datagram is parsed, checked against the run's
 * server, used to update session state, and then searched for timecode that goes to the publisher.
 * A JOIN stores the channel, member and sequence values that the keepalive timer later sends back,
 * so receiving and sending meet in the shared state_ and sockets_. The timer must be started
 * before a cadence change has an effect, and a keepalive goes out once a peer is connected and its
 * CID and address are known. Sockets can be replaced while a packet is being handled, so
 * descriptors are checked against the current ones before they are used again.
 */
#include "timecode/ETCResponseGWSession.h"

#include "timecode/ETCResponseGWLog.h"
#include "timecode/ETCResponseGWNetwork.h"
#include "timecode/ETCResponseGWSLPAgent.h"
#include "timecode/ETCResponseGWSLPMessages.h"
#include "timecode/ETCResponseGWTimecodeDecoding.h"
#include "timecode/ETCResponseGWTimecodePublisher.h"

#include <QSocketNotifier>

namespace tolvek {
namespace {

QString flagText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString endpointText(const QString& address, uint16_t port) { return address + QStringLiteral(":%1").arg(port); }

// The first passive group of both gateway types.
constexpr char kFirstPassiveGroup[] = "239.193.151.163";

}  // namespace

// Keeps references to everything but the callback, so the state, sockets, services, agent and
// publisher must outlive the session. The callback may be empty; it is tested before it is called.
ETCResponseGWSession::ETCResponseGWSession(ETCResponseGWRuntimeState& state, ETCResponseGWSockets& sockets,
                                           const ETCResponseGWServices& services, ETCResponseGWSLPAgent& agent,
                                           ETCResponseGWTimecodePublisher& publisher,
                                           std::function<void()> passiveModeStarted)
    : state_(state),
      sockets_(sockets),
      services_(services),
      agent_(agent),
      publisher_(publisher),
      passiveModeStarted_(std::move(passiveModeStarted)) {}

void ETCResponseGWSession::handleSocketReadable(Listener listener) {
    switch (listener) {
        case Listener::csl:
            handleACNPacket(sockets_.cslSocket());
            break;
        case Listener::csl5568:
            handleACNPacket(sockets_.csl5568Socket());
            break;
        case Listener::multicast:
            handleACNPacket(sockets_.multicastSocket);
            break;
    }
}

// One stack buffer serves every datagram, so the view passed on is valid just until the next
// receive. The loop ends at a failed receive, an empty datagram or the count limit, which keeps a
// busy stream from holding the queue indefinitely.
void ETCResponseGWSession::handleACNPacket(int fd) {
    if (fd < 0) return;
    char buffer[kReceiveBufferBytes];
    for (int count = 0; count < kMaximumDatagramsPerRead; ++count) {
        const auto received = receiveIPv4Datagram(fd, buffer, sizeof buffer);
        if (!received || received->size < 1) break;
        handleACNDatagram(fd, QByteArrayView(buffer, received->size), received->sender);
        // A handler may have closed the socket (a JOIN that moved the group).
        if (!isOpenSocket(fd)) break;
    }
}

void ETCResponseGWSession::handleACNDatagram(int fd, QByteArrayView datagram, const IPv4Endpoint& sender) {
    const ETCResponseGWLog& log = *services_.log;
    // Worked out before anything in this packet changes the state. When true, server selection and
    // all JOIN and wrapper handling are skipped and the packet goes straight to timecode decoding.
    const bool passive = state_.passiveMode || (state_.passiveDetectionWindowActive && !sockets_.isControlPlaneOpen());
    const auto root = acn::parseRootLayer(datagram);
    if (!root) {
        log.verbose(QStringLiteral("[ETCResponseGW] ACN packet ignored: not valid ACN root"));
        return;
    }
    const QString senderIP = sender.addressText();
    if (!passive) {
        // Must precede the comparison below, so that the comparison sees the server address as it
        // stands after selection. An unset serverIP is unequal to any sender and the packet is
        // dropped.
        agent_.selectServer(senderIP);
        if (senderIP != state_.serverIP) {
            log.verbose([&] {
                return QStringLiteral("ACN packet ignored: source ") + endpointText(senderIP, sender.port) +
                       QStringLiteral(" is not the session's console");
            });
            return;
        }
        // The port and socket for keepalives change together. A packet on the CSL socket always
        // takes over both; one on another socket sets them just while no sending socket is known,
        // for example after the dedicated socket was closed.
        if (fd == sockets_.cslSocket() || !state_.acnTxSocket) {
            state_.serverACNPort = sender.port;
            state_.acnTxSocket = fd;
        }
        // Wrappers come before the JOIN so they are matched against the channel in force when the
        // datagram arrived. A JOIN in the same datagram then overwrites the channel and the
        // reliable sequence with its own values.
        updateWrapperSequences(root->pdus);
        handleACNJoin(root->senderCID, root->pdus, sender, fd);
    }

    // The quarter-frame assembler lives in the run state, so it carries over from one datagram to
    // the next.
    const auto timecode = decodeTimecode(root->pdus, state_.gatewayType, state_.rxID, state_.midiQuarterFrameAssembler,
                                         *services_.scheduler);
    if (!timecode) return;
    if (!state_.passiveMode) {
        // Two of three signs are needed: detection window active, no SLP socket, no CSL socket.
        // Window active with both sockets open gives 1 and stays in session mode; window active
        // with just the CSL socket missing gives 1 + 0 + 1 = 2 and switches.
        const int conditions =
            (state_.passiveDetectionWindowActive ? 1 : 0) + (sockets_.slp ? 0 : 1) + (sockets_.csl ? 0 : 1);
        if (conditions >= 2) {
            // Both flags are set before the callback runs, so it already sees passive mode on and
            // the window closed.
            state_.passiveMode = true;
            state_.passiveDetectionWindowActive = false;
            if (passiveModeStarted_) passiveModeStarted_();
            log.debug([&] {
                return QStringLiteral("passive stream detected on ") + QLatin1String(kFirstPassiveGroup) +
                       QStringLiteral(":%1 source=").arg(kETCResponseGWPassivePort) +
                       endpointText(senderIP, sender.port);
            });
            if (sockets_.slp || sockets_.csl)
                log.debug(QStringLiteral(
                    "[ETCResponseGW] passive mode active; preserving control plane for keepalive/lease maintenance"));
        }
    }
    if (!state_.hasSetReceivingStatus) {
        state_.hasSetReceivingStatus = true;
        services_.postStatus({etcResponseGWReceivingText(state_.rxID), std::nullopt});
    }
    publisher_.publishTimecode(*timecode);
}

// Makes two passes. The first answers the first JOIN that parses and then stops; the second looks
// at each JOIN_ACCEPT. Replies go to the datagram's source address and port on the socket it came
// in on, not to the stored keepalive destination.
void ETCResponseGWSession::handleACNJoin(const QUuid& senderCID, const std::vector<acn::PDU>& pdus,
                                         const IPv4Endpoint& source, int fd) {
    const ETCResponseGWLog& log = *services_.log;
    if (pdus.empty()) return;
    const QString sourceIP = source.addressText();
    for (const acn::PDU& pdu : pdus) {
        if (pdu.vector != static_cast<uint8_t>(acn::SDTVector::join)) continue;
        const auto join = acn::parseJoin(pdu.data);
        if (!join) continue;
        log.debug([&] {
            return QStringLiteral("ACN join sourceCID=") + slp::cidText(senderCID) +
                   QStringLiteral(" memberID=%1 channel=%2 reciprocalChannel=%3 mcast=")
                       .arg(join->memberID)
                       .arg(join->channel)
                       .arg(join->reciprocalChannel) +
                   join->multicastIP.value_or(QStringLiteral("nil")) + QStringLiteral(":") +
                   (join->multicastPort ? QString::number(*join->multicastPort) : QStringLiteral("nil"));
        });
        state_.serverCID = senderCID;
        state_.serverChannel = join->channel;
        state_.localMemberID = join->memberID;
        state_.serverReliableSequence = join->reliableSequence;

        // A JOIN may name a group, a port, both or neither; what it leaves out keeps its earlier
        // value. Clearing joinedMulticast is what makes refreshMulticastMembership join again when
        // the group changes but the port, and so the socket, stays the same.
        const auto oldGroup = state_.multicastGroup;
        const auto oldPort = state_.multicastPort;
        if (join->multicastIP) state_.multicastGroup = join->multicastIP;
        if (join->multicastPort) state_.multicastPort = join->multicastPort;
        if (state_.multicastGroup != oldGroup || state_.multicastPort != oldPort) {
            state_.joinedMulticast = false;
            log.debug(QStringLiteral("[ETCResponseGW] ACN multicast target changed; refreshing membership"));
        }

        const QByteArray accept = acn::buildRootLayer(
            state_.serviceCID, acn::SDTVector::joinAccept,
            acn::buildJoinAccept(senderCID, state_.serverChannel, join->memberID, state_.serverReliableSequence));
        services_.network->sendDatagram(fd, accept, sourceIP, source.port);
        log.debug([&] { return QStringLiteral("ACN join accept sent to ") + endpointText(sourceIP, source.port); });
        const QByteArray reciprocal =
            acn::buildRootLayer(state_.serviceCID, acn::SDTVector::join,
                                acn::buildReciprocalJoin(senderCID, state_.localMemberID, state_.serverChannel));
        services_.network->sendDatagram(fd, reciprocal, sourceIP, source.port);
        log.debug([&] { return QStringLiteral("ACN reciprocal join sent to ") + endpointText(sourceIP, source.port); });

        state_.connected = true;
        openFastWindow();
        // Makes the next keepalive that is sent add one connectAccept block, after which the flag
        // is cleared.
        state_.channelParamsPending = true;
        services_.postStatus({etcResponseGWConnectedText(state_.rxID), std::nullopt});
        // The next timecode says Receiving again after this JOIN's statuses.
        state_.hasSetReceivingStatus = false;
        // Must stay after the replies: it may close the dedicated multicast socket, which can be
        // the very fd they are sent on. It also puts the status for a new membership after the
        // Connected status.
        refreshMulticastMembership();
        break;
    }
    // An accepted reciprocal JOIN also marks the session connected and reopens the fast window.
    // Keepalives still need the serverCID that the first pass stores.
    for (const acn::PDU& pdu : pdus) {
        if (pdu.vector != static_cast<uint8_t>(acn::SDTVector::joinAccept) ||
            !acn::isJoinAcceptOfGatewayChannel(pdu.data))
            continue;
        state_.connected = true;
        openFastWindow();
        log.debug(QStringLiteral("[ETCResponseGW] ACN reciprocal join accepted by peer"));
    }
}

// Makes a keepalive due at once and keeps the fast rate for the window: at now = 100 the next tick
// may send and the fast rate holds until 106. The sending itself waits for the timer's next tick.
void ETCResponseGWSession::openFastWindow() {
    const double now = services_.scheduler->monotonicSeconds();
    state_.nextKeepaliveAt = now;
    state_.fastKeepaliveUntil = now + kFastWindowSeconds;
    setKeepaliveCadence(true);
}

// Wrappers for channels other than the server's are passed over. If several in one datagram match,
// the last one's numbers stay, and its reliable sequence is what later acknowledgements report.
void ETCResponseGWSession::updateWrapperSequences(const std::vector<acn::PDU>& pdus) {
    for (const acn::PDU& pdu : pdus) {
        if (pdu.vector != static_cast<uint8_t>(acn::SDTVector::reliableWrapper) &&
            pdu.vector != static_cast<uint8_t>(acn::SDTVector::unreliableWrapper))
            continue;
        const auto header = acn::parseWrapperHeader(pdu.data);
        if (!header || header->channel != state_.serverChannel) continue;
        state_.serverTotalSequence = header->totalSequence;
        state_.serverReliableSequence = header->reliableSequence;
        services_.log->verbose([&] {
            return QStringLiteral("ACN wrapper vector=%1 channel=%2 totalSeq=%3 reliableSeq=%4")
                .arg(pdu.vector)
                .arg(header->channel)
                .arg(header->totalSequence)
                .arg(header->reliableSequence);
        });
    }
}

void ETCResponseGWSession::startKeepaliveTimer() {
    if (keepaliveTimerExists_) return;
    // setKeepaliveCadence does nothing without this flag or when the cadence is unchanged. Hence
    // the flag is set first and the stored cadence forced to slow, so that the call for the fast
    // one really schedules the timer.
    keepaliveTimerExists_ = true;
    state_.keepaliveTimerUsesFastCadence = false;
    setKeepaliveCadence(true);
    services_.log->debug(QStringLiteral("[ETCResponseGW] keepalive timer started"));
}

void ETCResponseGWSession::stopKeepaliveTimer() {
    keepaliveTimer_.cancel();
    keepaliveTimerExists_ = false;
}

// A change replaces the repeating task and starts a new interval. sendKeepalive calls this from
// inside the timer's own callback, so the task may be replaced while it is running.
void ETCResponseGWSession::setKeepaliveCadence(bool fast) {
    if (!keepaliveTimerExists_ || state_.keepaliveTimerUsesFastCadence == fast) return;
    state_.keepaliveTimerUsesFastCadence = fast;
    const double interval = fast ? kFastIntervalSeconds : kNormalIntervalSeconds;
    keepaliveTimer_ = services_.scheduler->schedule(
        services_.timerContext, Scheduler::delayFromSeconds(interval), [this] { sendKeepalive(); },
        Scheduler::Repeat::repeating);
    services_.log->debug(QStringLiteral("keepalive timer cadence switched to ") +
                         (fast ? QStringLiteral("250ms") : QStringLiteral("500ms")));
}

// Compares with the descriptors held now, so a number kept from a closed socket no longer matches.
// The sign test matters because an absent socket's descriptor is negative too and would otherwise
// compare equal.
bool ETCResponseGWSession::isOpenSocket(int fd) const {
    return fd >= 0 &&
           (fd == sockets_.cslSocket() || fd == sockets_.csl5568Socket() || fd == sockets_.dedicatedMulticast.get());
}

// The caller must have checked that serverIP is set, since it is dereferenced here. The total
// sequence rises by one per wrapper whatever becomes of the send, while the reliable sequence
// stays, as these wrappers are unreliable. Two wrappers in one tick starting at 7 carry 7 and 8
// and leave 9.
void ETCResponseGWSession::sendWrapper(int fd, uint16_t memberToAck, const QByteArray& clientBlock) {
    const QByteArray wrapper = acn::buildWrapper(state_.ackTotalSequence, state_.ackReliableSequence,
                                                 state_.ackOldestSequence, memberToAck, clientBlock);
    services_.network->sendDatagram(fd,
                                    acn::buildRootLayer(state_.serviceCID, acn::SDTVector::unreliableWrapper, wrapper),
                                    *state_.serverIP, state_.serverACNPort);
    ++state_.ackTotalSequence;
}

void ETCResponseGWSession::sendKeepalive() {
    const ETCResponseGWLog& log = *services_.log;
    const double now = services_.scheduler->monotonicSeconds();
    if (!state_.connected || !state_.serverCID || !state_.serverIP) {
        setKeepaliveCadence(false);
        // Zero means not logged yet. At one tick every 0.5 s, the 2 s limit lets through about one
        // idle line in four ticks.
        if (state_.lastKeepaliveIdleLogAt == 0 || now - state_.lastKeepaliveIdleLogAt >= kKeepaliveLogIntervalSeconds) {
            log.debug([&] {
                return QStringLiteral("keepalive idle connected=") + flagText(state_.connected) +
                       QStringLiteral(" serverCID=") + flagText(state_.serverCID.has_value()) +
                       QStringLiteral(" serverIP=") + state_.serverIP.value_or(QStringLiteral("nil")) +
                       QStringLiteral(" joinedMcast=") + flagText(state_.joinedMulticast);
            });
            state_.lastKeepaliveIdleLogAt = now;
        }
        return;
    }
    const bool fast = now < state_.fastKeepaliveUntil;
    setKeepaliveCadence(fast);
    // The timer and this due time both pace sending; a tick that comes early sends nothing and
    // changes no counter.
    if (state_.nextKeepaliveAt > now) return;

    // Counts 0, 1, 3, 5 acknowledge and 2, 4, 6 ask for an acknowledgement, so the first two
    // keepalives both acknowledge before the alternation begins. A request has an empty client
    // block and names the local member as the one to answer.
    const bool acknowledges = state_.keepaliveCount == 0 || state_.keepaliveCount % 2 == 1;
    const int fd = state_.acnTxSocket.value_or(sockets_.cslSocket());
    // Leaves the count and due time alone, so the next tick tries again.
    if (!isOpenSocket(fd)) return;
    const QByteArray ackBlock = acknowledges ? acn::buildClientBlock(state_.localMemberID, state_.serverChannel,
                                                                     state_.serverReliableSequence, acn::SDTVector::ack)
                                             : QByteArray();
    sendWrapper(fd, acknowledges ? acn::kNoMemberToAck : state_.localMemberID, ackBlock);
    ++state_.keepaliveCount;
    if (state_.channelParamsPending) {
        sendWrapper(fd, acn::kNoMemberToAck,
                    acn::buildClientBlock(state_.localMemberID, state_.serverChannel, acn::kProtocolDMP,
                                          acn::SDTVector::connectAccept));
        state_.channelParamsPending = false;
        log.debug([&] {
            return QStringLiteral("startup channel params sent -> ") +
                   endpointText(*state_.serverIP, state_.serverACNPort);
        });
    }
    // Counted from the present time, not from the previous due time, so a late tick causes no
    // burst of catch-up keepalives.
    state_.nextKeepaliveAt = now + (fast ? kFastIntervalSeconds : kNormalIntervalSeconds);
    if (state_.lastKeepaliveLogAt == 0 || now - state_.lastKeepaliveLogAt >= kKeepaliveLogIntervalSeconds) {
        log.debug([&] {
            return QStringLiteral("keepalive #%1 -> ").arg(state_.keepaliveCount) +
                   endpointText(*state_.serverIP, state_.serverACNPort) +
                   QStringLiteral(" channel=%1 member=%2 ackSeq=%3")
                       .arg(state_.serverChannel)
                       .arg(state_.localMemberID)
                       .arg(state_.serverReliableSequence);
        });
        state_.lastKeepaliveLogAt = now;
    }
}

// Drops the other two references to the descriptor before closing it, so neither keeps a stale
// number. When multicastSocket merely borrows a session socket, there is no dedicated one and
// nothing is closed.
void ETCResponseGWSession::closeDedicatedMulticastSocket() {
    const int fd = sockets_.dedicatedMulticast.get();
    if (fd < 0) return;
    // Keepalives that went out on it fall back to the session socket.
    if (state_.acnTxSocket == fd) state_.acnTxSocket.reset();
    if (sockets_.multicastSocket == fd) sockets_.multicastSocket = -1;
    sockets_.dedicatedMulticast.reset();
}

void ETCResponseGWSession::refreshMulticastMembership() {
    const ETCResponseGWLog& log = *services_.log;
    if (!state_.multicastGroup) return;
    const QString group = *state_.multicastGroup;
    const uint16_t port = state_.multicastPort.value_or(kETCResponseGWPassivePort);
    log.verbose([&] {
        return QStringLiteral("multicast join check group=") + group +
               QStringLiteral(" port=%1 currentFD=%2").arg(port).arg(sockets_.multicastSocket);
    });
    // The current socket is kept if it already listens on the wanted port; a change of group alone
    // needs just a new join.
    if (!(sockets_.multicastSocket >= 0 && state_.multicastListenPort == port)) {
        // The notifier goes before its descriptor is closed, so it does not watch a closed one.
        // This can happen within that notifier's own handler, when a JOIN arrives on the dedicated
        // socket.
        releaseNotifier(sockets_.multicastSource);
        closeDedicatedMulticastSocket();
        // Also needed after the close above, which leaves a borrowed session socket's number in
        // place.
        sockets_.multicastSocket = -1;
        // Borrowing an open session socket leaves dedicatedMulticast empty, so a later move to
        // another port does not close the shared descriptor.
        if (port == kETCResponseGWPassivePort && sockets_.csl5568) {
            sockets_.multicastSocket = sockets_.csl5568Socket();
            log.debug(QStringLiteral("multicast reusing 5568 socket fd=%1").arg(sockets_.multicastSocket));
        } else if (port == kETCResponseGWSessionPort && sockets_.csl) {
            sockets_.multicastSocket = sockets_.cslSocket();
            log.debug(QStringLiteral("multicast reusing CSL socket fd=%1").arg(sockets_.multicastSocket));
        } else {
            FileDescriptor listener = services_.network->openUDPListenerSocket(port);
            if (!listener) {
                log.debug(QStringLiteral("multicast failed to open listener for port %1").arg(port));
                // multicastSocket is still -1 here, so the next refresh tries to open a listener
                // again.
                return;
            }
            sockets_.dedicatedMulticast = std::move(listener);
            sockets_.multicastSocket = sockets_.dedicatedMulticast.get();
            log.debug(QStringLiteral("multicast opened dedicated listener fd=%1 port=%2")
                          .arg(sockets_.multicastSocket)
                          .arg(port));
            if (services_.watchReadable)
                sockets_.multicastSource = services_.watchReadable(
                    sockets_.multicastSocket, [this] { handleSocketReadable(Listener::multicast); });
        }
        state_.multicastListenPort = port;
        // Membership belongs to a socket, so one chosen anew has to join even if the group is
        // unchanged.
        state_.joinedMulticast = false;
    }
    if (state_.joinedMulticast) return;
    const auto groupAddress = parseIPv4Address(group);
    if (!groupAddress) {
        state_.joinedMulticast = false;
        return;
    }
    // On failure the flag stays false while the socket and port are kept, so the next refresh
    // repeats just the join.
    state_.joinedMulticast = services_.network->joinMulticast(sockets_.multicastSocket, *groupAddress, state_.localIP);
    if (state_.joinedMulticast) {
        log.debug(QStringLiteral("multicast joined ") + endpointText(group, port));
        services_.postStatus({QStringLiteral("ETC Response Found, Waiting..."), std::nullopt});
    } else {
        log.debug(QStringLiteral("multicast join failed ") + endpointText(group, port) + QStringLiteral(" localIP=") +
                  state_.localIP);
    }
}

}  // namespace tolvek
