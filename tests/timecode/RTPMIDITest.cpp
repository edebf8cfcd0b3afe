/*
 * Checks the AppleMIDI packet codec and the RTP-MIDI parser on byte tables, then drives a live
 * session over loopback UDP against a scripted peer. Expected bytes are written out by hand, so an
 * encoder and parser that share a mistake still fail. In the session tests, socket traffic is real
 * and is awaited with waitUntil, while the session's timers and clock move only when the test
 * advances the ManualScheduler. A peer answers the control invitation first and the data
 * invitation second, and only then can MIDI flow. The last test runs the same exchange through
 * CoreMIDITimecodeManager as far as the show state.
 */
#include "timecode/AppleMIDIPackets.h"
#include "timecode/AppleMIDISession.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/RTPMIDIPayload.h"

#include "model/OSCStatus.h"
#include "MIDITestBytes.h"
#include "ReceiverTestSupport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::applemidi;
using tolvek::test::bytes;
using tolvek::test::waitUntil;

namespace {

TEST(AppleMIDIPackets, EncodesEveryFieldBigEndian) {
    EXPECT_EQ(encode(SessionExchange{ExchangeCommand::invitation, 2, 0x01020304, 0xA1B2C3D4, "Tolvek"}),
              bytes({0xFF, 0xFF, 'I',  'N',                      // signature, command
                     0x00, 0x00, 0x00, 0x02,                     // protocol version
                     0x01, 0x02, 0x03, 0x04,                     // initiator token
                     0xA1, 0xB2, 0xC3, 0xD4,                     // SSRC
                     'T',  'o',  'l',  'v',  'e', 'k', 0x00}));  // name, NUL-terminated
    // A goodbye ends after its 16 fixed bytes: the name passed in is dropped, not even leaving a
    // NUL. That is why a parsed goodbye compares equal to one with an empty name.
    EXPECT_EQ(encode(SessionExchange{ExchangeCommand::endSession, 2, 7, 9, "ignored"}),
              bytes({0xFF, 0xFF, 'B', 'Y', 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 9}));  // no name
    EXPECT_EQ(encode(ClockSync{0x11223344, 1, {0x0102030405060708, 2, 3}}),
              bytes({0xFF, 0xFF, 'C',  'K',  0x11, 0x22, 0x33, 0x44,  // SSRC
                     0x01, 0x00, 0x00, 0x00,                          // count, padding
                     1,    2,    3,    4,    5,    6,    7,    8,     // timestamp 1
                     0,    0,    0,    0,    0,    0,    0,    2,     // timestamp 2
                     0,    0,    0,    0,    0,    0,    0,    3}));  // timestamp 3
    EXPECT_EQ(encode(ReceiverFeedback{0x11223344, 0xBEEF}),
              bytes({0xFF, 0xFF, 'R', 'S', 0x11, 0x22, 0x33, 0x44,  // SSRC
                     0xBE, 0xEF, 0x00, 0x00}));                     // sequence number, padding
}

TEST(AppleMIDIPackets, ParsesWhatItEncodesAndRefusesShortOrUnknownPackets) {
    // One value for each shape the parser returns, with small distinct numbers so that two swapped
    // fields would not compare equal. 65535 covers the top of the 16-bit sequence number.
    const std::vector<Packet> packets = {
        SessionExchange{ExchangeCommand::invitationAccepted, 2, 5, 6, "Peer"},
        SessionExchange{ExchangeCommand::invitationRejected, 2, 5, 6, {}},
        SessionExchange{ExchangeCommand::endSession, 2, 5, 6, {}},
        ClockSync{1, 2, {3, 4, 5}},
        ReceiverFeedback{1, 65535},
    };
    for (const Packet& packet : packets) {
        const QByteArray encoded = std::visit([](const auto& p) { return encode(p); }, packet);
        EXPECT_EQ(parsePacket(encoded), packet);
        // Cuts a session exchange to 15 bytes, one short of its fixed part, and the other kinds by
        // one byte. Dropping just the last byte of the "Peer" packet would remove only the NUL,
        // and a name without its NUL is still accepted.
        EXPECT_EQ(parsePacket(encoded.left(
                      encoded.size() - (std::holds_alternative<SessionExchange>(packet) ? encoded.size() - 15 : 1))),
                  std::nullopt);
    }
    // The 16 bytes are enough for a session exchange, so the unknown command is the one reason for
    // the refusal.
    EXPECT_EQ(parsePacket(bytes({0xFF, 0xFF, 'X', 'X', 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1})), std::nullopt);
    // A name without its NUL runs to the end of the datagram.
    const auto named = parsePacket(bytes({0xFF, 0xFF, 'O', 'K', 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 'A', 'B'}));
    ASSERT_TRUE(named);
    EXPECT_EQ(std::get<SessionExchange>(*named).name, "AB");
}

// An RTP header: version 2, payload type 97, the given sequence number,
// timestamp 0x10, the given SSRC.
QByteArray rtpHeader(uint16_t sequence, uint32_t ssrc) {
    // Sequence 41 becomes 00 29 and SSRC 0x5EE5 becomes 00 00 5E E5. A shifted uint16_t is already
    // an int by promotion, while the uint32_t parts stay unsigned and are cast. The first byte,
    // 0x80, leaves the padding, extension and CSRC bits clear, so the command section starts right
    // at byte 12.
    return bytes({0x80, 0x61, sequence >> 8, sequence & 0xFF, 0, 0, 0, 0x10, int(ssrc >> 24), int((ssrc >> 16) & 0xFF),
                  int((ssrc >> 8) & 0xFF), int(ssrc & 0xFF)});
}

TEST(RTPMIDIPayload, CommandListsBecomeMIDIStreamBytes) {
    struct Row {
        const char* name;
        QByteArray commandSection;  // after the RTP header
        // The stream bytes grouped by time: commands with a delta of 0 share an entry, and a
        // non-zero delta opens the next one.
        std::vector<QByteArray> packets;
    };
    // The first byte of a section holds the flags B, J, Z and P above a four-bit list length. 0x23
    // is Z plus length 3, so 05 is read as a delta before F1 20; without Z the first command has
    // no delta. With B the length takes a second byte: 80 02 gives 2. The parser writes running
    // status out in full, so after B0 07 64 and F8 the bytes 0A 20 come back as B0 0A 20. SysEx
    // segments lose their joining F0 or F7, and a closing delta with no command adds nothing.
    const std::vector<Row> rows = {
        {"running status, delta 0 keeps one packet",
         bytes({0x06, 0x90, 0x40, 0x7F, 0x00, 0x41, 0x7F}),
         {bytes({0x90, 0x40, 0x7F, 0x90, 0x41, 0x7F})}},
        {"non-zero delta starts a packet; two-byte delta",
         bytes({0x08, 0xF1, 0x00, 0x81, 0x00, 0xF1, 0x10, 0x00, 0xF8}),
         {bytes({0xF1, 0x00}), bytes({0xF1, 0x10, 0xF8})}},
        {"Z: delta before the first command", bytes({0x23, 0x05, 0xF1, 0x20}), {bytes({0xF1, 0x20})}},
        {"quarter frames under running status are not channel messages",
         bytes({0x06, 0xF1, 0x00, 0x00, 0xF1, 0x10, 0x00}),
         {bytes({0xF1, 0x00, 0xF1, 0x10})}},
        {"real time inside a list keeps running status",
         bytes({0x08, 0xB0, 0x07, 0x64, 0x00, 0xF8, 0x00, 0x0A, 0x20}),
         {bytes({0xB0, 0x07, 0x64, 0xF8, 0xB0, 0x0A, 0x20})}},
        {"whole SysEx",
         bytes({0x0A, 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7}),
         {bytes({0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7})}},
        {"first SysEx segment", bytes({0x04, 0xF0, 0x7F, 0x7F, 0xF0}), {bytes({0xF0, 0x7F, 0x7F})}},
        {"last SysEx segment", bytes({0x04, 0xF7, 0x04, 0xF7, 0x00}), {bytes({0x04, 0xF7})}},
        {"cancelled SysEx segment", bytes({0x03, 0xF7, 0x04, 0xF4}), {}},
        {"B: twelve-bit length", bytes({0x80, 0x02, 0xC0, 0x05}), {bytes({0xC0, 0x05})}},
        {"J: the journal after the list is ignored", bytes({0x42, 0xC0, 0x05, 0x12, 0x34}), {bytes({0xC0, 0x05})}},
        {"empty list", bytes({0x00}), {}},
    };
    for (const Row& row : rows) {
        const auto parsed = parseRTPMIDIPacket(rtpHeader(7, 0xCAFE) + row.commandSection);
        const auto* packet = std::get_if<RTPMIDIPacket>(&parsed);
        // The message is read only when the assertion fails, which is when the variant does hold
        // the error; std::get would throw on a parsed packet.
        ASSERT_TRUE(packet) << row.name << ": " << std::get<RTPMIDIParseError>(parsed).message.toStdString();
        EXPECT_EQ(packet->midiPackets, row.packets) << row.name;
        EXPECT_EQ(packet->sequenceNumber, 7);
        EXPECT_EQ(packet->ssrc, 0xCAFEu);
        // The second header byte equals the payload type here because its top bit, the marker, is
        // clear.
        EXPECT_EQ(packet->payloadType, 0x61);
    }
}

TEST(RTPMIDIPayload, MalformedPacketsAreRefused) {
    // Each row breaks one rule. A bare header lacks even the length byte. 0x40 puts 1 in the two
    // version bits. The long delta has four bytes with the continuation bit set, so it would need
    // a fifth. 0xA0 sets the padding bit, and the last byte then claims 255 bytes of padding in a
    // datagram of 14.
    const std::vector<std::pair<const char*, QByteArray>> rows = {
        {"header only", rtpHeader(1, 1)},
        {"version 1", bytes({0x40, 0x61, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x00})},
        {"list longer than the datagram", rtpHeader(1, 1) + bytes({0x05, 0x90, 0x40})},
        {"data byte without running status", rtpHeader(1, 1) + bytes({0x02, 0x40, 0x7F})},
        {"command without its data", rtpHeader(1, 1) + bytes({0x02, 0x90, 0x40})},
        {"delta time over four bytes", rtpHeader(1, 1) + bytes({0x08, 0xF8, 0x81, 0x81, 0x81, 0x81, 0x00, 0xF8, 0xF8})},
        {"SysEx without its end", rtpHeader(1, 1) + bytes({0x03, 0xF0, 0x01, 0x02})},
        {"status inside SysEx", rtpHeader(1, 1) + bytes({0x04, 0xF0, 0x01, 0x90, 0xF7})},
        {"padding longer than the datagram", bytes({0xA0, 0x61, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0xFF})},
    };
    for (const auto& [name, datagram] : rows)
        EXPECT_TRUE(std::holds_alternative<RTPMIDIParseError>(parseRTPMIDIPacket(datagram))) << name;
}

// The peer of the tests: control and data sockets on a port pair of one
// loopback address.
class TestPeer {
public:
    explicit TestPeer(const QHostAddress& address = QHostAddress(QStringLiteral("127.0.0.1"))) {
        // The system picks the control port, and the port after it may already be taken, so the
        // pair is tried again with new sockets, as a bound socket can't be bound a second time.
        // The data socket is tried only once the control socket is bound.
        for (int attempt = 0; attempt < 32; ++attempt) {
            control = std::make_unique<QUdpSocket>();
            data = std::make_unique<QUdpSocket>();
            if (control->bind(address, 0) && data->bind(address, control->localPort() + 1)) break;
        }
    }
    // Only the control port is handed out; the session derives the data port as this plus one.
    uint16_t port() const { return control->localPort(); }

    // The next datagram on a socket, within the time limit.
    static std::optional<QNetworkDatagram> next(QUdpSocket& socket) {
        if (!waitUntil([&] { return socket.hasPendingDatagrams(); })) return std::nullopt;
        return socket.receiveDatagram();
    }
    // Empty both when nothing arrives in time and when the datagram doesn't parse. The sender is
    // stored before parsing, so it is known in the second case too.
    static std::optional<Packet> nextPacket(QUdpSocket& socket, QNetworkDatagram* from = nullptr) {
        const auto datagram = next(socket);
        if (!datagram) return std::nullopt;
        if (from) *from = *datagram;
        return parsePacket(datagram->data());
    }
    // Accepts the invitation on each port; returns the session's SSRC.
    std::optional<uint32_t> acceptInvitations() {
        // The order matters: the session invites the data port only after the control port has
        // accepted, so waiting on data first would time out.
        for (QUdpSocket* socket : {control.get(), data.get()}) {
            QNetworkDatagram from;
            const auto packet = nextPacket(*socket, &from);
            const auto* invitation = packet ? std::get_if<SessionExchange>(&*packet) : nullptr;
            if (!invitation || invitation->command != ExchangeCommand::invitation) return std::nullopt;
            sessionAddress = from.senderAddress();
            (socket == control.get() ? sessionControlPort : sessionDataPort) = uint16_t(from.senderPort());
            token = invitation->initiatorToken;
            sessionSSRC = invitation->ssrc;
            // The reply goes to the port the invitation came from and announces kSSRC, the SSRC
            // under which the session then takes MIDI from this peer.
            socket->writeDatagram(encode(SessionExchange{ExchangeCommand::invitationAccepted, 2, token, kSSRC, "Peer"}),
                                  from.senderAddress(), from.senderPort());
        }
        return sessionSSRC;
    }
    // Needs sessionAddress and sessionDataPort, set by acceptInvitations() or by a test that does
    // the handshake itself.
    void sendData(const QByteArray& datagram) { data->writeDatagram(datagram, sessionAddress, sessionDataPort); }

    static constexpr uint32_t kSSRC = 0x5EE5;
    std::unique_ptr<QUdpSocket> control;
    std::unique_ptr<QUdpSocket> data;
    QHostAddress sessionAddress;
    uint16_t sessionControlPort = 0;
    uint16_t sessionDataPort = 0;
    // Token of the last invitation answered; a goodbye for this session has to carry it.
    uint32_t token = 0;
    uint32_t sessionSSRC = 0;
};

class AppleMIDISessionTest : public ::testing::Test {
protected:
    // Declared before the session, which is built on it; members are destroyed in reverse order,
    // so the session goes first.
    test::ManualScheduler scheduler;
    TestPeer peer;
    AppleMIDISession session{scheduler};
};

TEST_F(AppleMIDISessionTest, InvitesSyncsReceivesFeedsBackAndSaysGoodbye) {
    std::vector<QByteArray> received;
    session.setMIDIHandler([&](std::vector<QByteArray> packets) {
        for (QByteArray& p : packets) received.push_back(std::move(p));
    });
    ASSERT_TRUE(session.start(QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("Tolvek Timecode")));
    QNetworkDatagram from;
    auto invitation = TestPeer::nextPacket(*peer.control, &from);
    ASSERT_TRUE(invitation);
    EXPECT_EQ(std::get<SessionExchange>(*invitation).name, "Tolvek Timecode");
    // Invitations leave from the session's own control socket, so a peer can answer to the
    // sender's port.
    EXPECT_EQ(from.senderPort(), session.localControlPort());
    // Accept the control invitation by hand; the data invitation follows at once.
    const uint32_t token = std::get<SessionExchange>(*invitation).initiatorToken;
    // Done without acceptInvitations() so that the sender port of both invitations can be checked.
    peer.control->writeDatagram(
        encode(SessionExchange{ExchangeCommand::invitationAccepted, 2, token, TestPeer::kSSRC, "Peer"}),
        from.senderAddress(), from.senderPort());
    QNetworkDatagram dataFrom;
    invitation = TestPeer::nextPacket(*peer.data, &dataFrom);
    ASSERT_TRUE(invitation);
    EXPECT_EQ(std::get<SessionExchange>(*invitation).command, ExchangeCommand::invitation);
    EXPECT_EQ(dataFrom.senderPort(), session.localControlPort() + 1);
    peer.data->writeDatagram(
        encode(SessionExchange{ExchangeCommand::invitationAccepted, 2, token, TestPeer::kSSRC, "Peer"}),
        dataFrom.senderAddress(), dataFrom.senderPort());
    // The acceptance on the data port is still in the socket when this line is reached, so the
    // state is polled.
    ASSERT_TRUE(waitUntil([&] { return session.state() == AppleMIDISession::State::connected; }));

    // Clock sync: CK0 from the session, CK1 from the peer, CK2 back.
    auto sync = TestPeer::nextPacket(*peer.data);
    ASSERT_TRUE(sync);
    const ClockSync ck0 = std::get<ClockSync>(*sync);
    EXPECT_EQ(ck0.count, 0);
    EXPECT_EQ(ck0.ssrc, session.ssrc());
    // Time moves before the peer answers, so the third timestamp of CK2 must lie 50 ms after the
    // first.
    scheduler.advance(0.05);
    // The answer repeats the session's first timestamp and puts the peer's own clock second. 777
    // has no relation to the session's time, which shows that it is copied back and not computed.
    peer.data->writeDatagram(encode(ClockSync{TestPeer::kSSRC, 1, {ck0.timestamps[0], 777, 0}}),
                             dataFrom.senderAddress(), dataFrom.senderPort());
    sync = TestPeer::nextPacket(*peer.data);
    ASSERT_TRUE(sync);
    const ClockSync ck2 = std::get<ClockSync>(*sync);
    EXPECT_EQ(ck2.count, 2);
    EXPECT_EQ(ck2.timestamps[0], ck0.timestamps[0]);
    EXPECT_EQ(ck2.timestamps[1], 777u);
    EXPECT_EQ(ck2.timestamps[2], ck0.timestamps[0] + 500);  // 50 ms in units of 100 µs

    // MIDI with running status and delta times.
    peer.sessionAddress = dataFrom.senderAddress();
    peer.sessionDataPort = uint16_t(dataFrom.senderPort());
    // Delta 0x10 splits the list after the first note. The second note, 41 00, takes its status 90
    // from the first, and delta 0 keeps F8 beside it, which makes two packets.
    peer.sendData(rtpHeader(41, TestPeer::kSSRC) + bytes({0x08, 0x90, 0x40, 0x7F, 0x10, 0x41, 0x00, 0x00, 0xF8}));
    peer.sendData(rtpHeader(42, 0xBAD) + bytes({0x02, 0xF1, 0x00}));  // another SSRC: ignored
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], bytes({0x90, 0x40, 0x7F}));
    EXPECT_EQ(received[1], bytes({0x90, 0x41, 0x00, 0xF8}));

    // Receiver feedback a second later, on the control port.
    scheduler.advance(1.0);
    const auto feedback = TestPeer::nextPacket(*peer.control);
    ASSERT_TRUE(feedback);
    // The sequence number is 41 and not 42: the datagram from the other SSRC doesn't count as
    // received.
    EXPECT_EQ(std::get<ReceiverFeedback>(*feedback), (ReceiverFeedback{session.ssrc(), 41}));

    // The peer's own clock sync is answered.
    peer.data->writeDatagram(encode(ClockSync{TestPeer::kSSRC, 0, {99, 0, 0}}), dataFrom.senderAddress(),
                             dataFrom.senderPort());
    // This takes the very next datagram on the data port, so the test also fails if the session
    // sent another sync of its own in the 1.05 seconds advanced so far.
    sync = TestPeer::nextPacket(*peer.data);
    ASSERT_TRUE(sync);
    EXPECT_EQ(std::get<ClockSync>(*sync).count, 1);
    EXPECT_EQ(std::get<ClockSync>(*sync).timestamps[0], 99u);

    session.stop();
    const auto goodbye = TestPeer::nextPacket(*peer.control);
    ASSERT_TRUE(goodbye);
    EXPECT_EQ(std::get<SessionExchange>(*goodbye),
              (SessionExchange{ExchangeCommand::endSession, 2, token, session.ssrc(), {}}));
    // A local stop ends in stopped; a session that the peer ends, or that gives up inviting, goes
    // to idle.
    EXPECT_EQ(session.state(), AppleMIDISession::State::stopped);
}

TEST_F(AppleMIDISessionTest, AnotherHostIsRefusedAndIgnored) {
    std::vector<QByteArray> received;
    session.setMIDIHandler(
        [&](std::vector<QByteArray> packets) { received.insert(received.end(), packets.begin(), packets.end()); });
    ASSERT_TRUE(session.start(QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("Tolvek Timecode")));
    ASSERT_TRUE(peer.acceptInvitations());
    ASSERT_TRUE(waitUntil([&] { return session.state() == AppleMIDISession::State::connected; }));

    // A second loopback address stands in for another host, as the session tells hosts apart by
    // sender address.
    TestPeer stranger(QHostAddress(QStringLiteral("127.0.0.2")));
    stranger.control->writeDatagram(encode(SessionExchange{ExchangeCommand::invitation, 2, 0x1234, 0x99, "Stranger"}),
                                    QHostAddress(QStringLiteral("127.0.0.1")), session.localControlPort());
    const auto refusal = TestPeer::nextPacket(*stranger.control);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(std::get<SessionExchange>(*refusal).command, ExchangeCommand::invitationRejected);
    // The refusal repeats the inviter's token, so the inviter can match it to its request.
    EXPECT_EQ(std::get<SessionExchange>(*refusal).initiatorToken, 0x1234u);

    // Its MIDI (even with the peer's SSRC) and its goodbye change nothing.
    const QHostAddress local(QStringLiteral("127.0.0.1"));
    // SSRC here and token below are the right ones; the sender's address is all that gives these
    // datagrams away.
    stranger.data->writeDatagram(rtpHeader(1, TestPeer::kSSRC) + bytes({0x02, 0xF1, 0x00}), local,
                                 session.localControlPort() + 1);
    stranger.control->writeDatagram(
        encode(SessionExchange{ExchangeCommand::endSession, 2, peer.token, TestPeer::kSSRC, {}}), local,
        session.localControlPort());
    // The peer's own MIDI arrives after them and is the only one heard.
    peer.sendData(rtpHeader(2, TestPeer::kSSRC) + bytes({0x02, 0xF1, 0x10}));
    ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
    // Comparing the whole list catches the stranger's F1 00 as well: it went to the same data
    // socket earlier and would stand before F1 10.
    EXPECT_EQ(received, std::vector<QByteArray>{bytes({0xF1, 0x10})});
    EXPECT_EQ(session.state(), AppleMIDISession::State::connected);
}

TEST_F(AppleMIDISessionTest, UnansweredInvitationsStopAfterTwelveTries) {
    ASSERT_TRUE(session.start(QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("Tolvek Timecode")));
    // start() sends the first invitation at once, so eleven intervals bring the total to twelve.
    for (int i = 0; i < 11; ++i) scheduler.advance(AppleMIDISession::kInvitationIntervalMs / 1000.0);
    int invitations = 0;
    // Counts what has arrived so far and serves as the waitUntil condition; the total lives
    // outside the lambda and adds up across calls.
    const auto drain = [&] {
        while (peer.control->hasPendingDatagrams()) {
            peer.control->receiveDatagram();
            ++invitations;
        }
        return invitations >= AppleMIDISession::kMaximumInvitations;
    };
    EXPECT_TRUE(waitUntil(drain));
    scheduler.advance(10.0);
    QCoreApplication::processEvents();
    drain();
    // Exact equality is needed here, since drain() is also content with more than the maximum.
    EXPECT_EQ(invitations, AppleMIDISession::kMaximumInvitations);
    scheduler.advance(AppleMIDISession::kInvitationIntervalMs / 1000.0);
    EXPECT_EQ(session.state(), AppleMIDISession::State::idle);
    // Giving up leaves no timer behind, so an idle session does not begin to invite again by
    // itself.
    EXPECT_EQ(scheduler.pendingCount(), 0);
    session.stop();
    EXPECT_FALSE(peer.control->hasPendingDatagrams());  // no goodbye for a session never made
}

TEST_F(AppleMIDISessionTest, ThePeersOwnInvitationIsAccepted) {
    ASSERT_TRUE(session.start(QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("Tolvek Timecode")));
    // Taken off the socket first; otherwise the loop below would read it in place of the answer.
    ASSERT_TRUE(TestPeer::next(*peer.control));  // our invitation, left unanswered
    const QHostAddress local(QStringLiteral("127.0.0.1"));
    for (QUdpSocket* socket : {peer.control.get(), peer.data.get()}) {
        // Each socket invites its counterpart, control to control and data to the port above it.
        // The session counts as connected once both have been accepted.
        const uint16_t port = session.localControlPort() + (socket == peer.data.get() ? 1 : 0);
        socket->writeDatagram(encode(SessionExchange{ExchangeCommand::invitation, 2, 0xABCD, TestPeer::kSSRC, "Peer"}),
                              local, port);
        const auto answer = TestPeer::nextPacket(*socket);
        ASSERT_TRUE(answer);
        EXPECT_EQ(std::get<SessionExchange>(*answer).command, ExchangeCommand::invitationAccepted);
        EXPECT_EQ(std::get<SessionExchange>(*answer).initiatorToken, 0xABCDu);
    }
    EXPECT_EQ(session.state(), AppleMIDISession::State::connected);
    // A goodbye from the peer ends it; ours is not sent afterwards.
    peer.control->writeDatagram(encode(SessionExchange{ExchangeCommand::endSession, 2, 0xABCD, TestPeer::kSSRC, {}}),
                                local, session.localControlPort());
    ASSERT_TRUE(waitUntil([&] { return session.state() == AppleMIDISession::State::idle; }));
}

TEST(CoreMIDINetworkSession, NetworkPeerTimecodeReachesTheReceiverAndStopEndsTheSession) {
    test::ManualScheduler scheduler;
    test::LineRecorder lines;
    OSCStatus status;
    CoreMIDITimecodeManager::Environment environment;
    // With the backend empty, the one source in the "1/1" line below is the network session
    // itself.
    environment.backend = std::make_unique<test::FakeMIDIBackend>();  // no local sources
    environment.scheduler = &scheduler;
    environment.printLine = lines.printer();
    CoreMIDITimecodeManager manager(std::move(environment));
    manager.setOscStatus(&status);
    manager.setOscSettings([] {
        return std::optional(TimecodeReceiverSettingsValues{TimecodeInputSource::coreMIDI, 6454});
    });

    TestPeer peer;
    manager.start(QStringLiteral("127.0.0.1"), peer.port());
    // Both lines are printed by start() itself, before the peer has accepted, so they announce the
    // attempt and not a finished handshake.
    EXPECT_EQ(lines.take(),
              (QStringList{"CoreMIDI Timecode: Connected 1/1 sources [Network Session]",
                           QStringLiteral("CoreMIDI Timecode: Listening via 127.0.0.1:%1").arg(peer.port())}));
    ASSERT_TRUE(peer.acceptInvitations());
    ASSERT_TRUE(waitUntil([&] { return manager.networkSession()->state() == AppleMIDISession::State::connected; }));

    // A Full Frame message, then quarter frames under one running F1 list.
    peer.sendData(rtpHeader(1, TestPeer::kSSRC) +
                  bytes({0x0A, 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04, 0xF7}));
    // In 0x61 the low five bits are hour 1 and the two bits above them are 3, for 30 fps; 02 03 04
    // are minutes, seconds and frames.
    ASSERT_TRUE(waitUntil([&] { return status.eosNetTimeCode() == QStringLiteral("01:02:03:04"); }));
    EXPECT_EQ(manager.latestSample()->transportCompensationFrames, 0);
    // The length 0x1F is 31: eight quarter frames of two bytes, each followed by a delta, make 24,
    // and four F8 with three deltas make 7. The high nibble of each data byte numbers the piece:
    // 05 gives frame 5, 62 gives hour 2, and 76 carries the 30 fps rate with the hour's top bit
    // clear, which together read 02:00:00:05.
    peer.sendData(
        rtpHeader(2, TestPeer::kSSRC) +
        bytes({0x80, 0x1F, 0xF1, 0x05, 0x00, 0xF1, 0x10, 0x00, 0xF1, 0x20, 0x00, 0xF1, 0x30, 0x00, 0xF1, 0x40, 0x00,
               0xF1, 0x50, 0x00, 0xF1, 0x62, 0x00, 0xF1, 0x76, 0x00, 0xF8, 0x00, 0xF8, 0x00, 0xF8, 0x00, 0xF8}));
    ASSERT_TRUE(waitUntil([&] { return status.eosNetTimeCode() == QStringLiteral("02:00:00:05"); }));
    // Eight quarter frames take two frames to send, so the assembled value is two frames old. A
    // Full Frame arrives whole and needs no compensation.
    EXPECT_EQ(manager.latestSample()->transportCompensationFrames, 2);

    manager.stop();
    const auto goodbye = TestPeer::nextPacket(*peer.control);
    ASSERT_TRUE(goodbye);
    // The feedback for the received packets may come first when it is due.
    const auto* exchange = std::get_if<SessionExchange>(&*goodbye);
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->command, ExchangeCommand::endSession);
    // Stopping also clears the sample, so the last network value doesn't outlive its session.
    EXPECT_EQ(manager.latestSample(), std::nullopt);
}

}  // namespace
