// The SLP agent, the SDT session and the timecode publisher of the ETC
// Response gateway, each driven directly over loopback sockets with the
// manual scheduler: 127.0.0.2 is the console, 127.0.0.3 another host.

#include "timecode/ETCResponseGWACNPackets.h"
#include "timecode/ETCResponseGWLog.h"
#include "timecode/ETCResponseGWNetwork.h"
#include "timecode/ETCResponseGWSLPAgent.h"
#include "timecode/ETCResponseGWSLPMessages.h"
#include "timecode/ETCResponseGWSession.h"
#include "timecode/ETCResponseGWTimecodePublisher.h"

#include "ETCResponseGWTestSupport.h"
#include "support/ETCConsolePackets.h"
#include "support/ManualScheduler.h"

#include <QObject>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;
namespace console = tolvek::test::console;

namespace {

// The fixture wires agent, session and publisher around one shared runtime state and one set of
// sockets, without the manager. Tests mostly pass datagrams straight into the handlers together
// with a sender endpoint, and read the answers from the peers' real sockets. Checks then go to the
// shared state, the collected log lines, the status texts and the texts handed over. Timers run
// only inside scheduler.advance(), so keepalive and registration times are exact. A chosen server
// limits who is served afterwards, so the order of packets within a test matters.
const QUuid kConsoleCID = QUuid::fromString(QStringLiteral("{11223344-5566-7788-99AA-BBCCDDEEFF00}"));
const QUuid kOtherCID = QUuid::fromString(QStringLiteral("{99999999-5566-7788-99AA-BBCCDDEEFF00}"));
constexpr uint16_t kConsoleChannel = 0x0102;

// Members are constructed in the order they are declared: the log needs the line collector, the
// network needs the log, and the session needs the agent and the publisher. Keep dependencies
// above their users when adding a member.
class GatewayRun : public ::testing::Test {
protected:
    GatewayRun() {
        // Runs after the agent and the session were constructed with services and sockets still
        // unfilled, so neither can use them in its own constructor.
        services.log = &log;
        services.network = &network;
        services.scheduler = &scheduler;
        services.timerContext = &timerContext;
        services.postStatus = [this](const ETCResponseGWStatusUpdate& update) { statuses.push_back(update.text); };
        state.serviceURL = slp::serviceURL(state.serviceCID);
        state.valuesServiceURL = slp::valuesServiceURL();
        state.attributeList =
            slp::attributeList(state.serviceCID, state.gatewayType, state.rxMaskString, state.localIP);
        // Port 0 lets the system pick a free port, so most tests here need neither the privilege
        // for 427 nor the fixed ports.
        sockets.csl = network.openUDPListenerSocket(0);
        sockets.slp = network.openUDPListenerSocket(0);
    }

    // The console's JOIN of channel 0x0102 giving the gateway member ID 7.
    QByteArray joinPacket(std::optional<std::pair<QByteArray, uint16_t>> multicast = std::nullopt,
                          const QUuid& cid = kConsoleCID) {
        // The JOIN starts at total sequence 100 and reliable sequence 0x2A, so a test continues
        // the channel with 101 and 0x2B. The CID given is that of the sender; the gateway's own
        // goes into the JOIN data.
        return console::rootLayer(
            cid, console::vectorPDU(4, console::joinData(state.serviceCID, 7, kConsoleChannel, 100, 0x2A, multicast)));
    }
    // An fd of -1 stands for the session socket. The sender is the console's endpoint even when
    // the packet carries another CID.
    void fromConsole(const QByteArray& bytes, int fd = -1) {
        session.handleACNDatagram(fd < 0 ? sockets.cslSocket() : fd, bytes, consolePeer.endpoint());
    }
    // The root-layer SDT PDUs of what the peer received.
    static std::vector<std::pair<uint8_t, QByteArray>> pdusOf(const std::vector<ReceivedPacket>& packets) {
        std::vector<std::pair<uint8_t, QByteArray>> pdus;
        for (const ReceivedPacket& packet : packets) {
            const auto root = console::readRootLayer(packet.bytes);
            EXPECT_TRUE(root) << "not a well-formed root layer";
            if (root) pdus.insert(pdus.end(), root->pdus.begin(), root->pdus.end());
        }
        return pdus;
    }

    LineCollector lines;
    ETCResponseGWLog log{{true, true}, lines.printer()};
    ETCResponseGWNetwork network{log, [] { return QList<InterfaceAddress>{}; }};
    ManualScheduler scheduler;
    QObject timerContext;
    QStringList statuses;
    ETCResponseGWServices services;
    ETCResponseGWRuntimeState state;
    ETCResponseGWSockets sockets;
    ETCResponseGWLatestSample latest;
    QStringList handedOver;
    // Keeps only the text of each hand-over and drops its time; tests count these entries to
    // measure the throttling.
    ETCResponseGWTimecodePublisher publisher{
        state, log, scheduler, latest, [this](const QString& text, const QDateTime&) { handedOver.append(text); }};
    ETCResponseGWSLPAgent agent{state, sockets, services};
    // Counts the calls of the session's passive-mode callback.
    int passiveStarts = 0;
    ETCResponseGWSession session{state, sockets, services, agent, publisher, [this] { ++passiveStarts; }};
    UdpPeer consolePeer{kConsoleAddress};
    UdpPeer otherPeer{kOtherAddress};
};

// --- SLP agent ---------------------------------------------------------------

TEST_F(GatewayRun, AnswersMatchingRequestsOnlyAndChoosesTheFirstRequester) {
    const QByteArray smpteClass = slp::deviceClass(ETCResponseGatewayType::smpte).toLatin1();
    const QByteArray midiClass = slp::deviceClass(ETCResponseGatewayType::midi).toLatin1();
    struct Row {
        const char* name;
        QByteArray request;
        bool answered;
    };
    // None of these may be answered or choose a server. The last one is cut to 25 bytes, which
    // leaves an incomplete message.
    const Row rows[] = {
        {"other device class", console::serviceRequest(1, "service:acn.esta", "(csl-esta.dmp=*" + midiClass + "*)"),
         false},
        {"type differs in case", console::serviceRequest(2, "service:ACN.esta", "(x=" + smpteClass + ")"), false},
        {"the bare prefix URL", console::attributeRequest(3, "service:acn.esta:///"), false},
        {"unreadable", console::serviceRequest(4, "service:acn.esta", "x").left(25), false},
    };
    for (const Row& row : rows) {
        agent.handleSLPDatagram(row.request, consolePeer.endpoint());
        EXPECT_TRUE(consolePeer.receive().empty()) << row.name;
        EXPECT_FALSE(state.serverIP) << row.name;
    }

    // The console asks in another language: the reply carries its XID and "en".
    QByteArray request = console::serviceRequest(0xBEEF, "service:acn.esta", "(csl-esta.dmp=*" + smpteClass + "*)");
    // Cuts off the first 16 bytes, the 14-byte SLP header and the two letters of its language tag,
    // and puts the same body behind a header that says "de".
    request = console::slpMessage(1, 0xBEEF, request.mid(16), "de");
    agent.handleSLPDatagram(request, consolePeer.endpoint());
    auto replies = consolePeer.receive();
    ASSERT_EQ(replies.size(), 1u);
    const auto header = console::readSLPHeader(replies[0].bytes);
    ASSERT_TRUE(header);
    // Function 2 is the service reply to the function 1 request.
    EXPECT_EQ(header->function, 2);
    EXPECT_EQ(header->xid, 0xBEEF);
    EXPECT_EQ(header->languageTag, QByteArray("en"));
    const auto urls = console::readServiceReplyURLs(replies[0].bytes);
    ASSERT_EQ(urls.size(), 2u);
    // The order counts: the gateway's own URL comes first, the values URL second.
    EXPECT_EQ(urls[0].url, state.serviceURL);
    EXPECT_EQ(urls[1].url, slp::valuesServiceURL());
    EXPECT_EQ(urls[0].lifetime, 120);
    EXPECT_EQ(state.serverIP, QStringLiteral("127.0.0.2"));

    // The attribute list for either URL, whatever else the request asks.
    agent.handleSLPDatagram(console::attributeRequest(5, ("x " + slp::valuesServiceURL() + " y").toLatin1()),
                            consolePeer.endpoint());
    replies = consolePeer.receive();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(console::readAttributeReply(replies[0].bytes), state.attributeList);

    // Another host is not served once the server is chosen; a DAAdvert from it
    // still counts, and from then on the directory agent is served too.
    const QByteArray again = console::attributeRequest(6, state.serviceURL.toLatin1());
    // The same request is sent twice from this host, so the advert between the two is the only
    // difference.
    agent.handleSLPDatagram(again, otherPeer.endpoint());
    EXPECT_TRUE(otherPeer.receive().empty());
    EXPECT_EQ(lines.count(QStringLiteral("SLP ignoring packet from non-session source 127.0.0.3:")), 1);
    agent.handleSLPDatagram(console::directoryAgentAdvert(7, "service:directory-agent://127.0.0.3"),
                            otherPeer.endpoint());
    EXPECT_EQ(state.lastKnownDAIP, QStringLiteral("127.0.0.3"));
    agent.handleSLPDatagram(again, otherPeer.endpoint());
    EXPECT_EQ(otherPeer.receive().size(), 1u);
    EXPECT_EQ(state.serverIP, QStringLiteral("127.0.0.2"));  // never replaced
    // Counts every datagram, answered or not: four rejected rows, the service request, the
    // attribute request, and three from the other host, 4 + 1 + 1 + 3 = 9.
    EXPECT_EQ(state.slpPacketCount, 9u);
}

// Steps the clock to 10, 100 and 190 seconds. The first two rounds find no directory agent and
// only log; the third sends one registration for each URL.
TEST_F(GatewayRun, RegistersTenSecondsAfterStartThenEveryNinetyAndAtServerChoice) {
    UdpPeer directoryAgent(kOtherAddress, slp::kPort);  // a DA hears registrations on 427
    agent.startSLPRegistrationTimer();
    // A second timer would log the skipped registration twice at 10 seconds, but the count below
    // is 1.
    agent.startSLPRegistrationTimer();  // once per run
    scheduler.advance(9.9);
    EXPECT_EQ(lines.count(QStringLiteral("registration skipped")), 0);
    scheduler.advance(0.1);
    EXPECT_EQ(lines.count(QStringLiteral("[ETCResponseGW] SLP service registration skipped (no DA IP)")), 1);
    scheduler.advance(90);
    EXPECT_EQ(lines.count(QStringLiteral("registration skipped")), 2);

    agent.handleSLPDatagram(console::directoryAgentAdvert(1, "service:directory-agent://127.0.0.3"),
                            directoryAgent.endpoint());
    // Set to the top of the 16-bit range so that the round crosses the wrap: 65535, then 1, which
    // leaves 2 as the next ID.
    state.nextSLPXID = 65535;
    scheduler.advance(90);
    auto registrations = directoryAgent.receive();
    // Exactly two, so the advert alone did not trigger a registration; only the timer did.
    ASSERT_EQ(registrations.size(), 2u);
    // From the SLP socket, so the DA sees its source port.
    EXPECT_EQ(registrations[0].sender.port, boundPort(sockets.slpSocket()).value());
    const auto first = console::readServiceRegistration(registrations[0].bytes);
    const auto second = console::readServiceRegistration(registrations[1].bytes);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(console::readSLPHeader(registrations[0].bytes)->xid, 65535);
    EXPECT_EQ(console::readSLPHeader(registrations[1].bytes)->xid, 1);  // 0 is skipped
    EXPECT_EQ(console::readSLPHeader(registrations[0].bytes)->flags, slp::kFreshFlag);
    EXPECT_EQ(first->entry.url, state.serviceURL);
    EXPECT_EQ(second->entry.url, slp::valuesServiceURL());
    EXPECT_EQ(first->entry.lifetime, 120);
    EXPECT_EQ(first->serviceType, QStringLiteral("service:acn.esta"));
    EXPECT_EQ(first->scopes, QStringLiteral("ACN-DEFAULT"));
    EXPECT_EQ(first->attributes, state.attributeList);
    EXPECT_EQ(state.nextSLPXID, 2);

    // Choosing the server registers at once.
    agent.selectServer(QStringLiteral("127.0.0.2"));
    registrations = directoryAgent.receive();
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(console::readSLPHeader(registrations[0].bytes)->xid, 2);
    agent.selectServer(QStringLiteral("127.0.0.3"));  // the first choice stands
    EXPECT_TRUE(directoryAgent.receive().empty());
    EXPECT_EQ(state.serverIP, QStringLiteral("127.0.0.2"));
}

// --- SDT session ---------------------------------------------------------------

TEST_F(GatewayRun, AnswersAJoinAndKeepsTheSessionAlive) {
    session.startKeepaliveTimer();
    scheduler.advance(0.25);  // no session yet: an idle tick, the cadence drops to 500 ms
    EXPECT_EQ(lines.count(QStringLiteral("keepalive idle connected=false serverCID=false serverIP=nil")), 1);
    EXPECT_FALSE(state.keepaliveTimerUsesFastCadence);

    // The JOIN has to bring back the fast cadence that the idle tick has just given up.
    fromConsole(joinPacket());
    EXPECT_EQ(state.serverIP, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(state.serverACNPort, consolePeer.endpoint().port);
    EXPECT_TRUE(state.connected);
    EXPECT_TRUE(state.keepaliveTimerUsesFastCadence);
    EXPECT_EQ(statuses, QStringList{QStringLiteral("ETC Response Connected (RX ID 1)")});
    const auto answers = pdusOf(consolePeer.receive());
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].first, 6);  // JOIN_ACCEPT
    EXPECT_EQ(answers[0].second, acn::buildJoinAccept(kConsoleCID, kConsoleChannel, 7, 0x2A));
    EXPECT_EQ(answers[1].first, 4);  // reciprocal JOIN
    EXPECT_EQ(answers[1].second, acn::buildReciprocalJoin(kConsoleCID, 7, kConsoleChannel));

    // Wrappers of the console's channel move the acknowledged sequence.
    fromConsole(
        console::rootLayer(kConsoleCID, console::vectorPDU(1, console::wrapperData(kConsoleChannel, 101, 0x2B, {}))));
    fromConsole(console::rootLayer(kConsoleCID, console::vectorPDU(1, console::wrapperData(0x0999, 500, 500, {}))));
    EXPECT_EQ(state.serverTotalSequence, 101u);
    EXPECT_EQ(state.serverReliableSequence, 0x2Bu);

    struct Keepalive {
        uint32_t totalSequence;
        uint16_t memberToAck;
        std::optional<uint8_t> blockVector;
    };
    std::vector<Keepalive> sent;
    std::vector<double> sentAt;
    const double start = scheduler.monotonicSeconds();
    // 40 steps of 0.25 s make 10 s, enough to pass the 6-second fast window and see several slow
    // keepalives. The sockets are read after each step so that every packet gets the time of its
    // own tick.
    for (int tick = 0; tick < 40; ++tick) {
        scheduler.advance(0.25);
        for (const auto& [vector, data] : pdusOf(consolePeer.receive(std::chrono::milliseconds(5)))) {
            EXPECT_EQ(vector, 2);  // UNREL_WRAP
            const auto header = acn::parseWrapperHeader(data);
            ASSERT_TRUE(header);
            EXPECT_EQ(header->channel, acn::kGatewayChannel);
            // Total sequences grow with each wrapper, while the reliable one stays at 4417 because
            // only unreliable wrappers are sent.
            EXPECT_EQ(header->reliableSequence, 4417u);
            EXPECT_EQ(header->oldestAvailable, 4417u);
            EXPECT_EQ(header->firstMemberToAck, header->lastMemberToAck);
            std::optional<uint8_t> block;
            // The wrapper header takes 20 bytes; anything beyond it is one client block of 17
            // bytes, 37 in total. Its vector is at offset 32, followed by a 4-byte value.
            if (data.size() > 20) {
                EXPECT_EQ(data.size(), 37);
                block = static_cast<uint8_t>(data[32]);
                EXPECT_EQ(console::bigEndian(data, 22, 2), 7u);               // member ID
                EXPECT_EQ(console::bigEndian(data, 28, 2), kConsoleChannel);  // association
                // Block 14 acknowledges the console's reliable sequence, 0x2B since the wrapper
                // above, not the 0x2A of the JOIN.
                EXPECT_EQ(console::bigEndian(data, 33, 4), *block == 14 ? 0x2Bu : 2u);
            }
            sent.push_back({header->totalSequence, header->firstMemberToAck, block});
            sentAt.push_back(scheduler.monotonicSeconds() - start);
        }
    }
    // Stops the test here if too few were sent, since the checks below index the list directly.
    ASSERT_GE(sent.size(), 6u);
    // The first keepalive acknowledges and the CONNECT_ACCEPT follows it with
    // the next total sequence; then acknowledgements (odd counts) alternate
    // with requests for one (even counts, member 7, no block).
    EXPECT_EQ(sent[0].totalSequence, 4418u);
    EXPECT_EQ(sent[0].memberToAck, 0xFFFF);
    EXPECT_EQ(sent[0].blockVector, 14);
    EXPECT_EQ(sent[1].totalSequence, 4419u);
    EXPECT_EQ(sent[1].blockVector, 10);
    EXPECT_EQ(sent[2].memberToAck, 0xFFFF);  // count 1
    EXPECT_EQ(sent[2].blockVector, 14);
    EXPECT_EQ(sent[3].memberToAck, 7);  // count 2
    EXPECT_EQ(sent[3].blockVector, std::nullopt);
    EXPECT_EQ(sent[4].blockVector, 14);  // count 3
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].totalSequence, sent[i - 1].totalSequence + 1);
    // 250 ms inside the 6-second window, 500 ms after it.
    EXPECT_DOUBLE_EQ(sentAt[0], 0.25);
    // Entries 0 and 1 share the tick at 0.25 s, so entry 2 belongs to the second tick and entry 3
    // to the third.
    EXPECT_DOUBLE_EQ(sentAt[2], 0.5);
    EXPECT_DOUBLE_EQ(sentAt[3], 0.75);
    // With the window over, the last two entries lie one slow interval apart.
    EXPECT_FALSE(state.keepaliveTimerUsesFastCadence);
    EXPECT_DOUBLE_EQ(sentAt.back() - sentAt[sentAt.size() - 2], 0.5);
    EXPECT_EQ(state.keepaliveCount, sent.size() - 1);  // the CONNECT_ACCEPT is no keepalive

    // A second JOIN is answered again in full and opens a new fast window.
    fromConsole(joinPacket());
    EXPECT_EQ(pdusOf(consolePeer.receive()).size(), 2u);
    EXPECT_TRUE(state.channelParamsPending);
    EXPECT_TRUE(state.keepaliveTimerUsesFastCadence);
}

// Sends stray traffic, then a second console's packets, then the server's own, and checks that
// only the last kind has an effect.
TEST_F(GatewayRun, OnlyAValidRootFromTheServerSteersTheSession) {
    UdpPeer consoleB(kOtherAddress);
    // Stray traffic first: a probe and sACN choose nothing.
    fromConsole("probe");
    session.handleACNDatagram(sockets.cslSocket(), console::sacnDataPacket(kOtherCID, 1, 0), otherPeer.endpoint());
    EXPECT_FALSE(state.serverIP);
    // Stray packets must not set the socket that keepalives go out on either.
    EXPECT_FALSE(state.acnTxSocket);

    fromConsole(joinPacket());
    // Empties the console's socket of the JOIN answers, so that the count after the keepalive
    // holds nothing older.
    consolePeer.receive();
    const uint16_t consolePort = consolePeer.endpoint().port;
    // Console B's JOIN, wrappers and timecode on the session socket: ignored,
    // and the keepalives stay on console A's port.
    session.handleACNDatagram(sockets.cslSocket(), joinPacket(std::make_pair("239.192.1.1", 5568), kOtherCID),
                              consoleB.endpoint());
    session.handleACNDatagram(
        sockets.cslSocket(),
        console::timecodePacket(kOtherCID, kConsoleChannel, 9, console::smptePayload(0, 1, 1, 2, 3, 4)),
        consoleB.endpoint());
    EXPECT_TRUE(consoleB.receive().empty());
    EXPECT_EQ(state.serverACNPort, consolePort);
    EXPECT_EQ(state.serverCID, kConsoleCID);
    EXPECT_FALSE(latest.get());
    EXPECT_NE(state.multicastGroup, QStringLiteral("239.192.1.1"));

    // Makes the next keepalive due at once without moving the clock.
    state.nextKeepaliveAt = 0;
    session.sendKeepalive();
    EXPECT_EQ(pdusOf(consolePeer.receive()).size(), 2u);  // keepalive and CONNECT_ACCEPT, at A
    EXPECT_TRUE(consoleB.receive().empty());

    // The server's timecode is published.
    fromConsole(console::timecodePacket(kConsoleCID, kConsoleChannel, 9, console::smptePayload(0, 1, 1, 2, 3, 4)));
    ASSERT_TRUE(latest.get());
    EXPECT_EQ(latest.get()->value, QStringLiteral("01:02:03:04"));
    EXPECT_EQ(statuses.last(), QStringLiteral("ETC Response Receiving (RX ID 1)"));
}

// Follows the multicast group through four JOINs: without a group, with a group on a port of its
// own, the same again, and a group on the session port.
TEST_F(GatewayRun, JoinDetailsAndTheMulticastMembership) {
    // Two JOINs in one packet: only the first valid one is answered; one that
    // does not parse is skipped.
    const QByteArray joins = console::vectorPDU(4, "short") +
                             console::vectorPDU(4, console::joinData(state.serviceCID, 7, 0x0102, 1, 1, std::nullopt)) +
                             console::vectorPDU(4, console::joinData(state.serviceCID, 8, 0x0103, 1, 1, std::nullopt));
    // Preset so that a JOIN without an address can be seen to leave the group alone.
    state.multicastGroup = QStringLiteral("239.193.151.163");
    state.multicastPort = 5568;
    fromConsole(console::rootLayer(kConsoleCID, joins));
    EXPECT_EQ(pdusOf(consolePeer.receive()).size(), 2u);
    EXPECT_EQ(state.localMemberID, 7);
    // No destination address: the group stays.
    EXPECT_EQ(state.multicastGroup, QStringLiteral("239.193.151.163"));

    // A group on a port of its own gets a dedicated, joined listener.
    UdpPeer probe(kLoopback);
    const uint16_t port = probe.endpoint().port;
    // The new peer is created before the old one closes, so it gets a different port and the noted
    // one becomes free for the gateway.
    probe = UdpPeer(kLoopback, 0);  // frees the port
    statuses.clear();
    fromConsole(joinPacket(std::make_pair("239.192.44.1", port)));
    ASSERT_TRUE(sockets.dedicatedMulticast);
    // The plain descriptor only refers to the socket; the dedicated member owns it and closes it.
    EXPECT_EQ(sockets.multicastSocket, sockets.dedicatedMulticast.get());
    EXPECT_EQ(state.multicastListenPort, port);
    EXPECT_TRUE(state.joinedMulticast);
    EXPECT_EQ(statuses, (QStringList{"ETC Response Connected (RX ID 1)", "ETC Response Found, Waiting..."}));
    // The same group and port again: no new join.
    statuses.clear();
    lines.clear();
    fromConsole(joinPacket(std::make_pair("239.192.44.1", port)));
    EXPECT_EQ(lines.count(QStringLiteral("joinMulticast")), 0);
    // The JOIN itself is still answered with a status, but "Found, Waiting..." appears only when a
    // group is newly joined.
    EXPECT_EQ(statuses, QStringList{"ETC Response Connected (RX ID 1)"});
    // Keepalives that went out on the dedicated socket fall back to the
    // session socket once it closes.
    state.acnTxSocket = sockets.dedicatedMulticast.get();
    fromConsole(joinPacket(std::make_pair("239.192.44.1", kETCResponseGWSessionPort)));
    EXPECT_FALSE(sockets.dedicatedMulticast);
    EXPECT_EQ(sockets.multicastSocket, sockets.cslSocket());
    EXPECT_EQ(state.acnTxSocket, sockets.cslSocket());  // this JOIN came in on it
    EXPECT_EQ(lines.count(QStringLiteral("multicast reusing CSL socket fd=")), 1);
}

// The state looks like a running session, but there is no socket to send on. The call must return
// before it counts or uses up a sequence number, so 4418 remains for the first keepalive that
// really goes out.
TEST_F(GatewayRun, NoKeepaliveWithoutAnOpenSocket) {
    state.connected = true;
    state.serverCID = kConsoleCID;
    state.serverIP = QStringLiteral("127.0.0.2");
    sockets.csl.reset();
    session.sendKeepalive();
    EXPECT_EQ(state.keepaliveCount, 0u);
    EXPECT_EQ(state.ackTotalSequence, 4418u);
}

// Timecode on the passive listener is accepted from any host and ends the detection window, while
// a JOIN on the same socket has no effect before or after the switch.
TEST_F(GatewayRun, APassiveStreamNeedsNoSessionAndSwitchesToPassiveMode) {
    // The control plane is closed and the detection window open.
    sockets.slp.reset();
    sockets.csl.reset();
    state.passiveDetectionWindowActive = true;
    // A socket other than the session socket, which is closed here; its descriptor is what the
    // handler gets as the source of the packet.
    FileDescriptor passive = network.openUDPListenerSocket(0);
    const QByteArray timecode = console::timecodePacket(kOtherCID, 0x0999, 9, console::smptePayload(0, 1, 1, 2, 3, 4));
    session.handleACNDatagram(passive.get(), joinPacket(), consolePeer.endpoint());
    EXPECT_TRUE(consolePeer.receive().empty());  // not answered
    EXPECT_FALSE(state.serverIP);
    session.handleACNDatagram(passive.get(), timecode, otherPeer.endpoint());
    EXPECT_TRUE(state.passiveMode);
    EXPECT_FALSE(state.passiveDetectionWindowActive);
    // The callback ran once, for the timecode and not for the JOIN before it.
    EXPECT_EQ(passiveStarts, 1);
    // The log names the multicast group and port 5568, although the socket in this test sits on a
    // port picked by the system.
    EXPECT_EQ(lines.count(QStringLiteral("passive stream detected on 239.193.151.163:5568 source=127.0.0.3:")), 1);
    EXPECT_EQ(latest.get()->value, QStringLiteral("01:02:03:04"));
    EXPECT_EQ(latest.get()->sample->source, TimecodeInputSource::etcResponseGW);
    // SMPTE samples get no compensation; the publisher test below shows 2 frames for MIDI.
    EXPECT_EQ(latest.get()->sample->transportCompensationFrames, 0);
    // Passive mode stays: wrapper sequences are not tracked, JOINs not answered.
    session.handleACNDatagram(passive.get(), joinPacket(), consolePeer.endpoint());
    EXPECT_TRUE(consolePeer.receive().empty());
    EXPECT_FALSE(state.connected);
}

// The one test here that reads through the socket: both datagrams go through the kernel, and a
// single call of handleACNPacket() has to take them all.
TEST_F(GatewayRun, DrainsTheSocketAndIgnoresWhatIsNotACN) {
    // Despite its name this is the port the system assigned, as the fixture opens its sockets with
    // port 0.
    const IPv4Endpoint session63284{kLoopback, boundPort(sockets.cslSocket()).value()};
    consolePeer.send("not acn", session63284);
    consolePeer.send(joinPacket(), session63284);
    pollfd readable{sockets.cslSocket(), POLLIN, 0};
    // Waits up to a second until a datagram is there, so the read below does not find an empty
    // socket.
    ASSERT_EQ(::poll(&readable, 1, 1000), 1);
    session.handleACNPacket(sockets.cslSocket());
    EXPECT_EQ(lines.count(QStringLiteral("[ETCResponseGW] ACN packet ignored: not valid ACN root")), 1);
    EXPECT_TRUE(state.connected);
    session.handleACNPacket(-1);  // nothing
}

// --- Publisher -----------------------------------------------------------------

TEST_F(GatewayRun, ThrottlesAnUnchangedTextToThirtyAHundredfold) {
    const MIDITimecode a{1, 2, 3, 4, MIDITimecodeFrameRate::mtc25};
    const MIDITimecode b{1, 2, 3, 5, MIDITimecodeFrameRate::mtc25};
    std::optional<ETCResponseGWTimecodeSample> previous;
    int replaced = 0;
    for (int i = 0; i < 100; ++i) {
        publisher.publishTimecode(a);
        if (latest.get() != previous) ++replaced;
        previous = latest.get();
        scheduler.advance(0.01);
    }
    EXPECT_EQ(replaced, 100);  // every value replaces the sample
    EXPECT_LE(handedOver.size(), 30);
    // A gap of 33.3 ms is reached only at the fourth 10 ms step, so hand-overs come every 40 ms
    // and 100 / 4 = 25 of them fit.
    EXPECT_GE(handedOver.size(), 25);
    const auto before = handedOver.size();
    // One frame more makes a different text, which skips the throttle even right after a
    // hand-over.
    publisher.publishTimecode(b);  // a new text goes at once
    EXPECT_EQ(handedOver.size(), before + 1);
    // The log line follows changes of the text, so 100 equal values give one line.
    EXPECT_EQ(lines.count(QStringLiteral("[ETCResponseGW] timecode decoded 01:02:03:04")), 1);
    EXPECT_EQ(lines.count(QStringLiteral("[ETCResponseGW] timecode decoded 01:02:03:05")), 1);
    EXPECT_EQ(latest.get()->sample->wallTimestamp, latest.get()->receivedAt);
    state.gatewayType = ETCResponseGatewayType::midi;
    // The text is unchanged, yet the sample is built anew and picks up the compensation of the
    // MIDI type.
    publisher.publishTimecode(b);
    EXPECT_EQ(latest.get()->sample->transportCompensationFrames, 2);
}

}  // namespace
