/*
 * Runs the session as a state machine driven by datagrams from two UDP sockets and by three
 * scheduler timers. start() binds the sockets and finds an IPv4 address, then invitations go out
 * on the control channel and, once accepted there, on the data channel. Incoming datagrams pass
 * through readDatagrams() and handleDatagram(), which split them into session packets, which move
 * the state, and MIDI, which goes to the handler only while connected. Both channels share one
 * token and one pair of SSRCs, and these decide which replies still count. In idle the sockets
 * stay open, so the peer can begin a session itself.
 */
#include "timecode/AppleMIDISession.h"

#include "timecode/AppleMIDIPackets.h"
#include "timecode/RTPMIDIPayload.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>

#include <cmath>

namespace tolvek {

using namespace applemidi;

namespace {

constexpr int kBindAttempts = 32;

uint32_t randomNonZero() {
    uint32_t value = 0;
    while (value == 0) value = QRandomGenerator::global()->generate();
    return value;
}

}  // namespace

AppleMIDISession::AppleMIDISession(Scheduler& scheduler, QObject* parent) : QObject(parent), scheduler_(scheduler) {}

AppleMIDISession::~AppleMIDISession() { stop(); }

uint16_t AppleMIDISession::localControlPort() const { return controlSocket_ ? controlSocket_->localPort() : 0; }

// Emits only on a real change, and after state_ is updated, so a directly connected slot reads the
// new state.
void AppleMIDISession::setState(State state) {
    if (state_ == state) return;
    state_ = state;
    emit stateChanged();
}

bool AppleMIDISession::start(const QString& host, uint16_t port, const QString& localName) {
    stop();
    errorText_.clear();
    // The data port of the pair is the control port + 1, on both sides.
    for (int attempt = 0; attempt < kBindAttempts && !dataSocket_; ++attempt) {
        auto* control = new QUdpSocket(this);
        if (!control->bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress) ||
            control->localPort() == 65535) {
            errorText_ = control->errorString();
            delete control;
            continue;
        }
        auto* data = new QUdpSocket(this);
        if (!data->bind(QHostAddress::AnyIPv4, static_cast<uint16_t>(control->localPort() + 1),
                        QAbstractSocket::DontShareAddress)) {
            errorText_ = data->errorString();
            delete data;
            delete control;
            continue;
        }
        controlSocket_ = control;
        dataSocket_ = data;
    }
    if (!dataSocket_) {
        errorText_ = QStringLiteral("no local UDP port pair could be bound: ") + errorText_;
        return false;
    }
    connect(controlSocket_, &QUdpSocket::readyRead, this, [this] { readDatagrams(Channel::control); });
    connect(dataSocket_, &QUdpSocket::readyRead, this, [this] { readDatagrams(Channel::data); });

    host_ = host;
    port_ = port;
    localName_ = localName;
    ssrc_ = randomNonZero();
    initiatorToken_ = randomNonZero();
    weInitiated_ = true;
    // Origin of the clock timestamps, which therefore count from the start of this session.
    startedAt_ = scheduler_.monotonicSeconds();

    QHostAddress literal;
    // A literal IPv4 address needs no lookup, so the first invitation is sent before start()
    // returns. For a host name, start() returns true while the lookup is still running, and a
    // failed lookup shows only as the idle state.
    if (literal.setAddress(host) && literal.protocol() == QAbstractSocket::IPv4Protocol) {
        beginInvitations(literal);
        return true;
    }
    setState(State::resolving);
    lookupId_ = QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) {
        lookupId_ = -1;
        if (state_ != State::resolving) return;
        // The sockets are bound to IPv4, so the first IPv4 address is taken and others are passed
        // over.
        for (const QHostAddress& address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                beginInvitations(address);
                return;
            }
        }
        setState(State::idle);
    });
    return true;
}

void AppleMIDISession::stop() {
    if (state_ == State::stopped) return;
    if (lookupId_ >= 0) QHostInfo::abortHostLookup(lookupId_);
    lookupId_ = -1;
    // The goodbye has to go out before the sockets are deleted and peerAddress_ is reset, because
    // sendTo() needs both. While resolving or idle there is no session to end, so nothing is sent.
    if (peerAddress_ && (state_ == State::invitingControl || state_ == State::invitingData ||
                         state_ == State::acceptingData || state_ == State::connected)) {
        sendTo(Channel::control,
               encode(SessionExchange{ExchangeCommand::endSession, kProtocolVersion, initiatorToken_, ssrc_, {}}));
    }
    invitationTimer_.cancel();
    clockSyncTimer_.cancel();
    feedbackTimer_.cancel();
    delete controlSocket_;
    delete dataSocket_;
    controlSocket_ = nullptr;
    dataSocket_ = nullptr;
    peerAddress_.reset();
    peerSSRC_ = 0;
    lastReceivedSequence_.reset();
    setState(State::stopped);
}

// Sends the first invitation at once and lets the timer repeat it. With 12 sends 1500 ms apart,
// the last leaves after 16.5 s, and the tick at 18 s finds the limit reached and turns the session
// idle.
void AppleMIDISession::beginInvitations(QHostAddress address) {
    peerAddress_ = address;
    weInitiated_ = true;
    setState(State::invitingControl);
    invitationsSent_ = 0;
    sendInvitation();
    invitationTimer_ = scheduler_.schedule(
        this, std::chrono::milliseconds(kInvitationIntervalMs), [this] { sendInvitation(); },
        Scheduler::Repeat::repeating);
}

// Serves both inviting states and picks the channel from the state, so the same repeating timer
// carries on when the control port has accepted. In any other state it cancels that timer.
void AppleMIDISession::sendInvitation() {
    if (state_ != State::invitingControl && state_ != State::invitingData) {
        invitationTimer_.cancel();
        return;
    }
    if (invitationsSent_ >= kMaximumInvitations) {
        invitationTimer_.cancel();
        setState(State::idle);
        return;
    }
    ++invitationsSent_;
    const Channel channel = state_ == State::invitingControl ? Channel::control : Channel::data;
    sendTo(channel,
           encode(SessionExchange{ExchangeCommand::invitation, kProtocolVersion, initiatorToken_, ssrc_, localName_}));
}

void AppleMIDISession::readDatagrams(Channel channel) {
    QUdpSocket* socket = channel == Channel::control ? controlSocket_ : dataSocket_;
    // Reads until nothing is pending, because Qt does not emit readyRead again for new datagrams
    // while an earlier one is left unread.
    while (socket && socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram(kMaximumDatagramBytes);
        handleDatagram(channel, datagram.data(), datagram.senderAddress(),
                       static_cast<uint16_t>(datagram.senderPort()));
        // A handler may have stopped the session.
        socket = channel == Channel::control ? controlSocket_ : dataSocket_;
    }
}

uint16_t AppleMIDISession::peerPort(Channel channel) const {
    return channel == Channel::control ? port_ : static_cast<uint16_t>(port_ + 1);
}

// Address and port must both match: the peer's data port is not accepted on the control channel,
// nor the reverse. The conversion mode lets an IPv4-mapped IPv6 sender equal the plain IPv4
// address. Without a resolved peer the answer is false.
bool AppleMIDISession::isPeer(const QHostAddress& sender, uint16_t senderPort, Channel channel) const {
    return peerAddress_ && sender.isEqual(*peerAddress_, QHostAddress::ConvertV4MappedToIPv4) &&
           senderPort == peerPort(channel);
}

void AppleMIDISession::handleDatagram(Channel channel, const QByteArray& datagram, const QHostAddress& sender,
                                      uint16_t senderPort) {
    // The two kinds cannot be confused: an RTP packet carries version 2 in its top two bits, so
    // its first byte lies between 0x80 and 0xBF and is never 0xFF.
    if (isSessionPacket(datagram)) {
        handleSessionPacket(channel, datagram, sender, senderPort);
        return;
    }
    if (channel == Channel::data && isPeer(sender, senderPort, channel)) handleMIDI(datagram);
}

void AppleMIDISession::handleSessionPacket(Channel channel, const QByteArray& datagram, const QHostAddress& sender,
                                           uint16_t senderPort) {
    const auto packet = parsePacket(datagram);
    if (!packet) return;
    QUdpSocket* socket = channel == Channel::control ? controlSocket_ : dataSocket_;

    if (const auto* exchange = std::get_if<SessionExchange>(&*packet)) {
        const bool fromPeer = isPeer(sender, senderPort, channel);
        switch (exchange->command) {
            case ExchangeCommand::invitation: {
                if (!fromPeer) {
                    // Refused: this session talks to its configured host only.
                    socket->writeDatagram(encode(SessionExchange{ExchangeCommand::invitationRejected,
                                                                 kProtocolVersion,
                                                                 exchange->initiatorToken,
                                                                 ssrc_,
                                                                 {}}),
                                          sender, senderPort);
                    return;
                }
                // An invitation from the peer on the control port is accepted in whatever state
                // the session is, even when connected, and starts the handshake anew. Taking over
                // the peer's token also makes late answers to our own invitations fail the token
                // check below.
                if (channel == Channel::control) {
                    invitationTimer_.cancel();
                    clockSyncTimer_.cancel();
                    weInitiated_ = false;
                    initiatorToken_ = exchange->initiatorToken;
                    peerSSRC_ = exchange->ssrc;
                    sendTo(channel, encode(SessionExchange{ExchangeCommand::invitationAccepted, kProtocolVersion,
                                                           initiatorToken_, ssrc_, localName_}));
                    setState(State::acceptingData);
                    return;
                }
                // The data invitation counts only after the control one and with the same token.
                // No clock timer is started on this path: the side that invited opens the clock
                // exchange, and we only answer it.
                if (state_ != State::acceptingData || exchange->initiatorToken != initiatorToken_) return;
                sendTo(channel, encode(SessionExchange{ExchangeCommand::invitationAccepted, kProtocolVersion,
                                                       initiatorToken_, ssrc_, localName_}));
                setState(State::connected);
                return;
            }
            case ExchangeCommand::invitationAccepted:
                if (!fromPeer || exchange->initiatorToken != initiatorToken_) return;
                if (state_ == State::invitingControl && channel == Channel::control) {
                    // This SSRC is kept because handleMIDI() and the goodbye check compare later
                    // packets with it.
                    peerSSRC_ = exchange->ssrc;
                    setState(State::invitingData);
                    // The limit applies to each port, so the count starts again. The first data
                    // invitation goes out now, without waiting for the timer, which is still
                    // running from the control phase.
                    invitationsSent_ = 0;
                    sendInvitation();
                } else if (state_ == State::invitingData && channel == Channel::data) {
                    invitationTimer_.cancel();
                    setState(State::connected);
                    sendClockSync();
                    clockSyncTimer_ = scheduler_.schedule(
                        this, std::chrono::milliseconds(kClockSyncIntervalMs), [this] { sendClockSync(); },
                        Scheduler::Repeat::repeating);
                }
                return;
            case ExchangeCommand::invitationRejected:
                if (!fromPeer || exchange->initiatorToken != initiatorToken_) return;
                // A refusal matters only while inviting; a late one cannot end a connected
                // session.
                if (state_ == State::invitingControl || state_ == State::invitingData) {
                    invitationTimer_.cancel();
                    setState(State::idle);
                }
                return;
            case ExchangeCommand::endSession:
                // Until the peer's SSRC is known, any goodbye from its address and port is taken;
                // after that the SSRC must match.
                if (!fromPeer || (peerSSRC_ != 0 && exchange->ssrc != peerSSRC_)) return;
                endSession();
                return;
        }
        return;
    }
    if (const auto* sync = std::get_if<ClockSync>(&*packet)) {
        if (!isPeer(sender, senderPort, channel) || state_ != State::connected) return;
        // The exchange has three steps, each adding one timestamp to those already there. If the
        // peer opens with {500, 0, 0} and our clock reads 720, we answer count 1 with {500, 720,
        // 0}. If we opened, its count 1 reply gets count 2 with our current time in third place.
        // Count 2 closes the exchange and needs no answer. No offset is computed from these values
        // here.
        if (sync->count == 0) {
            sendTo(channel, encode(ClockSync{ssrc_, 1, {sync->timestamps[0], timestamp100us(), 0}}));
        } else if (sync->count == 1) {
            sendTo(channel, encode(ClockSync{ssrc_, 2, {sync->timestamps[0], sync->timestamps[1], timestamp100us()}}));
        }
        return;
    }
    // Receiver feedback from the peer concerns MIDI we send; we send none.
}

// Drops anything that does not parse as RTP-MIDI or carries another SSRC than the one learned in
// the handshake.
void AppleMIDISession::handleMIDI(const QByteArray& datagram) {
    if (state_ != State::connected) return;
    auto parsed = parseRTPMIDIPacket(datagram);
    auto* packet = std::get_if<RTPMIDIPacket>(&parsed);
    if (!packet || packet->ssrc != peerSSRC_) return;
    lastReceivedSequence_ = packet->sequenceNumber;
    // A pending timer is left alone rather than restarted, so steady MIDI cannot keep pushing the
    // feedback back. If packets 10, 11 and 12 arrive within the second, one feedback goes out,
    // naming 12.
    if (!feedbackTimer_.isPending()) {
        feedbackTimer_ = scheduler_.schedule(
            this, std::chrono::milliseconds(kReceiverFeedbackDelayMs), [this] { sendReceiverFeedback(); },
            Scheduler::Repeat::once);
    }
    // The handler comes last, when the sequence number and timer are already up to date, and it
    // takes the packets by move. Packets without MIDI commands count for feedback but do not reach
    // it.
    if (!packet->midiPackets.empty() && midiHandler_) midiHandler_(std::move(packet->midiPackets));
}

void AppleMIDISession::sendReceiverFeedback() {
    feedbackTimer_.cancel();
    if (state_ == State::connected && lastReceivedSequence_)
        sendTo(Channel::control, encode(ReceiverFeedback{ssrc_, *lastReceivedSequence_}));
}

void AppleMIDISession::sendClockSync() {
    if (state_ != State::connected) return;
    sendTo(Channel::data, encode(ClockSync{ssrc_, 0, {timestamp100us(), 0, 0}}));
}

// Ends the session without closing anything: the sockets, peerAddress_ and the token remain,
// unlike in stop(). Clearing peerSSRC_ means the next handshake has to supply it again.
void AppleMIDISession::endSession() {
    invitationTimer_.cancel();
    clockSyncTimer_.cancel();
    feedbackTimer_.cancel();
    peerSSRC_ = 0;
    lastReceivedSequence_.reset();
    setState(State::idle);
}

// Does nothing without a socket or a resolved peer. The result of the write is not checked; lost
// invitations are covered by the repeats.
void AppleMIDISession::sendTo(Channel channel, const QByteArray& bytes) {
    QUdpSocket* socket = channel == Channel::control ? controlSocket_ : dataSocket_;
    if (!socket || !peerAddress_) return;
    socket->writeDatagram(bytes, *peerAddress_, peerPort(channel));
}

// One second is 10000 units, so 1.25 s after start() gives 12500. A clock reading at or before the
// start gives 0.
uint64_t AppleMIDISession::timestamp100us() const {
    const double elapsed = scheduler_.monotonicSeconds() - startedAt_;
    return elapsed > 0 ? static_cast<uint64_t>(std::llround(elapsed * 10000.0)) : 0;
}

}  // namespace tolvek
