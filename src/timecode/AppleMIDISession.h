#pragma once
// AppleMIDISession: our participant in a network MIDI session (RTP-MIDI,
// RFC 6295, with the AppleMIDI session protocol) with one configured peer.
// It invites the peer on its control port and then on its data port (the
// next port), keeps the clocks in step, sends receiver feedback for the MIDI
// it gets and says goodbye at stop(). The MIDI commands of each RTP-MIDI
// packet reach the handler as the byte stream of a local MIDI source.
//
// Only the configured host is answered: its invitations are accepted, an
// invitation from any other address is refused (NO) and every other datagram
// from elsewhere is ignored.
//
// Threads: main thread only (Qt sockets and the scheduler's timers).

#include "platform/Scheduler.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QUdpSocket;

namespace tolvek {

class AppleMIDISession : public QObject {
    Q_OBJECT

public:
    enum class State {
        stopped,          // no sockets
        resolving,        // looking up the host name
        invitingControl,  // IN sent on the control port
        invitingData,     // control accepted, IN sent on the data port
        acceptingData,    // the peer's control invitation accepted, its data invitation awaited
        connected,        // both ports accepted
        idle,             // refused, ended by the peer or no answer: waits for the peer's invitation
    };
    Q_ENUM(State)

    // Invitations are repeated every kInvitationIntervalMs, at most
    // kMaximumInvitations times per port.
    static constexpr int kInvitationIntervalMs = 1500;
    static constexpr int kMaximumInvitations = 12;
    // Clock synchronisation is started at connection and then every this often.
    static constexpr int kClockSyncIntervalMs = 10000;
    // Receiver feedback follows received MIDI at most this late.
    static constexpr int kReceiverFeedbackDelayMs = 1000;
    static constexpr qsizetype kMaximumDatagramBytes = 4096;

    using MIDIHandler = std::function<void(std::vector<QByteArray> packets)>;

    explicit AppleMIDISession(Scheduler& scheduler, QObject* parent = nullptr);
    // Says goodbye when a session is up.
    ~AppleMIDISession() override;

    // Binds a pair of local UDP ports (control, control + 1) and invites
    // host:port. False, with errorText() set and nothing open, when no port
    // pair can be bound. A running session is stopped first.
    bool start(const QString& host, uint16_t port, const QString& localName);
    // Sends BY to the peer when it was invited or connected, closes both
    // sockets. Nothing when stopped.
    void stop();

    State state() const { return state_; }
    QString errorText() const { return errorText_; }
    uint16_t localControlPort() const;
    uint32_t ssrc() const { return ssrc_; }

    // Receives the MIDI of each RTP-MIDI packet from the peer.
    void setMIDIHandler(MIDIHandler handler) { midiHandler_ = std::move(handler); }

signals:
    void stateChanged();

private:
    enum class Channel { control, data };

    void setState(State state);
    void beginInvitations(QHostAddress address);
    void sendInvitation();
    void readDatagrams(Channel channel);
    void handleDatagram(Channel channel, const QByteArray& datagram, const QHostAddress& sender, uint16_t senderPort);
    void handleSessionPacket(Channel channel, const QByteArray& datagram, const QHostAddress& sender,
                             uint16_t senderPort);
    void handleMIDI(const QByteArray& datagram);
    void sendTo(Channel channel, const QByteArray& bytes);
    void sendClockSync();
    void sendReceiverFeedback();
    void endSession();
    uint64_t timestamp100us() const;
    uint16_t peerPort(Channel channel) const;
    bool isPeer(const QHostAddress& sender, uint16_t senderPort, Channel channel) const;

    Scheduler& scheduler_;
    State state_ = State::stopped;
    QString errorText_;
    QString host_;
    uint16_t port_ = 0;
    QString localName_;
    std::optional<QHostAddress> peerAddress_;
    int lookupId_ = -1;
    QUdpSocket* controlSocket_ = nullptr;
    QUdpSocket* dataSocket_ = nullptr;
    uint32_t ssrc_ = 0;
    uint32_t initiatorToken_ = 0;  // ours, or the peer's when it invited us
    bool weInitiated_ = true;
    uint32_t peerSSRC_ = 0;
    int invitationsSent_ = 0;
    double startedAt_ = 0;
    std::optional<uint16_t> lastReceivedSequence_;
    ScheduledTask invitationTimer_;
    ScheduledTask clockSyncTimer_;
    ScheduledTask feedbackTimer_;
    MIDIHandler midiHandler_;
};

}  // namespace tolvek
