/*
 * Runs the OSC listener from binding to reply. Datagrams are decoded on a receive queue, hop to
 * the main thread, and there are either answered as status queries, if the rate limiter admits the
 * host, or passed on as remote commands. Starting on a new port, or stopping, first withdraws the
 * advertisement, then closes the socket, then updates the announced state. The main thread alone
 * sets and clears the socket pointer, but the socket itself is created, used and deleted on the
 * queue, with the main thread waiting for each such step.
 */
#include "remote/OSCUdpManager.h"

#include "commands/OSCArgumentReaders.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "platform/EventQueue.h"
#include "platform/Scheduler.h"
#include "platform/osc/OscUdp.h"
#include "qlab/QLabManager.h"
#include "remote/RemoteCameraViewModel.h"
#include "remote/RemoteCommand.h"

#include <QHostAddress>

#include <cmath>
#include <limits>

namespace tolvek::remote {

namespace {

const QString kStatusQuery = QStringLiteral("/tolvek/status");
const QString kStatusJsonQuery = QStringLiteral("/tolvek/status/json");
const QString kOwnPrefix = QStringLiteral("/tolvek/");

// Whole seconds as a 32-bit OSC integer: halves away from zero, negative and
// not-a-number as 0, larger values held at the integer's maximum.
int32_t oscSeconds(double seconds) {
    // Catches not-a-number and negative infinity; positive infinity goes on and ends at the
    // maximum below.
    if (!std::isfinite(seconds) && !(seconds > 0)) return 0;
    const double whole = std::round(seconds);
    if (!(whole > 0)) return 0;
    // Tested before the cast, because converting a double outside the integer's range is
    // undefined. For example 2.5 becomes 3, 0.4 becomes 0 and 1e12 is held at 2147483647.
    if (whole >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(whole);
}

}  // namespace

// The printer is initialised before the advertiser, which takes it as an argument; the member
// order in the class keeps this so. The limiter gets the same figure as rate and burst: a quiet
// host may have 20 queries answered at once, then one more every 50 ms.
OSCUdpManager::OSCUdpManager(Environment environment, QObject* parent)
    : QObject(parent),
      clock_(environment.clock ? *environment.clock : Clock::system()),
      printLine_(environment.printLine ? std::move(environment.printLine) : printLineToStandardOutput),
      receiveQueue_(std::make_unique<EventQueue>(QStringLiteral("com.tolvek.oscudp.receive"))),
      bonjour_(environment.discovery ? *environment.discovery : dnssd::ServiceDiscoveryBackend::system(), printLine_),
      limiter_(clock_, kMaxRepliesPerSecond, kMaxRepliesPerSecond) {}

// The subscription goes first so that a settings change can't reopen the listener during teardown.
// The socket is a raw pointer that must be deleted on the receive queue, so it is closed here,
// while that queue still exists.
OSCUdpManager::~OSCUdpManager() {
    QObject::disconnect(controlSubscription_);
    stopListening();
}

void OSCUdpManager::setOscSettings(OSCSettings* settings) {
    QObject::disconnect(controlSubscription_);
    oscSettings_ = settings;
    if (!settings) return;
    // The signal's value is ignored because startListening reads the switch itself. The port is
    // read at the moment of the change, so a port edited while control was off is picked up when
    // it comes back on.
    controlSubscription_ = connect(settings, &OSCSettings::oscControlEnabledChanged, this, [this](bool) {
        startListening(oscSettings_ ? oscSettings_->oscUdpPort() : std::nullopt);
    });
    // The subscription delivers the current value at once.
    startListening(settings->oscUdpPort());
}

void OSCUdpManager::setEngines(const EngineContext& engines) {
    showSettings_ = engines.showSettings;
    oscStatus_ = engines.oscStatus;
    cameraViewModel_ = engines.remoteViewModel;
    // The view model interface is not a QObject, so its companion object is tracked instead to
    // learn when the raw pointer has gone stale.
    cameraViewModelObject_ = engines.remoteViewModel ? engines.remoteViewModel->viewModelObject() : nullptr;
    qlabManager_ = engines.qlabManager;
    setOscSettings(engines.oscSettings);
}

RemoteCameraViewModel* OSCUdpManager::cameraViewModel() const {
    return cameraViewModelObject_ ? cameraViewModel_ : nullptr;
}

// Signals are sent only for real changes, the port before the flag, so a handler of
// isListeningChanged already sees the matching port.
void OSCUdpManager::setState(bool listening, std::optional<quint16> port) {
    if (listeningPort_ != port) {
        listeningPort_ = port;
        emit listeningPortChanged(port);
    }
    if (isListening_ != listening) {
        isListening_ = listening;
        emit isListeningChanged(listening);
    }
}

// Disconnecting first stops further messages from being forwarded. Those already queued for the
// main thread are still handled; a status query among them then finds no socket in sendReply.
void OSCUdpManager::closeSocket() {
    QObject::disconnect(socketConnection_);
    if (!socket_) return;
    osc::OscUdpSocket* socket = std::exchange(socket_, nullptr);
    // The socket lives on the queue's thread, so it is closed and deleted there; waiting ensures
    // the port is released before a caller binds again.
    receiveQueue_->postSync([socket] {
        socket->close();
        delete socket;
    });
}

void OSCUdpManager::startListening(std::optional<quint16> requestedPort) {
    if (!oscSettings_) {
        stopListening();
        return;
    }
    const quint16 port = requestedPort.value_or(kDefaultPort);
    if (!oscSettings_->oscControlEnabled() || port < kLowestPort || port == kRtspPort || port > kHighestPort) {
        stopListening();
        return;
    }
    if (listeningPort_ == port && socket_) {
        bonjour_.publish(port);
        return;
    }
    // The old listener goes down before the new bind, so a failed bind leaves no listener at all
    // instead of the previous one. Moving from 3087 to 4000 therefore announces "not listening" in
    // between.
    bonjour_.stop();
    closeSocket();
    setState(false, std::nullopt);

    // Starts as an error only to have a value until the queued step assigns the real outcome.
    Result<quint16, osc::OscError> bound = osc::OscError{};
    osc::OscUdpSocket* socket = nullptr;
    // Capturing locals by reference is sound only because postSync returns after the step has run.
    receiveQueue_->postSync([&] {
        socket = new osc::OscUdpSocket(receiveQueue_->context());
        bound = socket->bind(port, osc::OscUdpBindMode::exclusive);
        if (!bound) {
            delete socket;
            socket = nullptr;
        }
    });
    if (!socket) {
        setState(false, std::nullopt);
        printLine_(
            QStringLiteral("OSC UDP: Failed to start listener on port %1 - %2").arg(port).arg(bound.error().message));
        return;
    }
    socket_ = socket;
    // Decoded on the receive queue; acted on on the main thread, and dropped
    // once the server is gone.
    QPointer<OSCUdpManager> guard(this);
    // The direct connection runs this on the emitting thread, the receive queue. Host, port and
    // message are captured by value so that they outlive the signal's arguments until the main
    // thread gets to them.
    socketConnection_ = connect(
        socket, &osc::OscUdpSocket::messageReceived, socket,
        [guard](const QString& host, quint16 senderPort, const osc::OscMessage& message, quint64) {
            if (!guard) return;
            QMetaObject::invokeMethod(
                guard.data(),
                [guard, host, senderPort, message] {
                    if (guard) guard->handleReceivedMessage(message, host, senderPort);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    setState(true, port);
    bonjour_.publish(port);
    printLine_(QStringLiteral("OSC UDP: Listening on UDP port %1").arg(port));
}

void OSCUdpManager::stopListening() {
    bonjour_.stop();
    closeSocket();
    setState(false, std::nullopt);
}

// Objects that have been destroyed arrive as null, and their part of the response keeps its
// defaults.
TolvekStatusResponse OSCUdpManager::makeStatusResponse() const {
    const bool qlabConnected = qlabManager_ && qlabManager_->isConnected();
    return TolvekStatusResponse::make(oscSettings_.data(), oscStatus_.data(), showSettings_.data(), cameraViewModel(),
                                      qlabConnected);
}

// With a sender at port 51000, a first argument of 9000 sends the reply to 9000, while 0, 70000 or
// an unreadable argument falls back to 51000.
quint16 OSCUdpManager::replyPort(const osc::OscMessage& message, quint16 sourcePort) {
    if (message.arguments.empty()) return sourcePort;
    const auto value = commands::intValue(message.arguments.front());
    if (value && *value >= 1 && *value <= 65535) return static_cast<quint16>(*value);
    return sourcePort;
}

// Only the two status queries ignore letter case: the prefix test below uses the address as sent,
// so "/Tolvek/status" is answered but another message starting "/Tolvek/" is dropped. A refused
// query also returns here and is not run as a command.
void OSCUdpManager::handleReceivedMessage(const osc::OscMessage& message, const QString& host, quint16 port) {
    const QString lowered = message.address.toLower();
    if (lowered == kStatusJsonQuery) {
        if (admitQuery(host)) replyStatusJSON(message, host, port);
        return;
    }
    if (lowered == kStatusQuery) {
        if (admitQuery(host)) replyStatus(message, host, port);
        return;
    }
    if (!message.address.startsWith(kOwnPrefix)) return;
    runRemoteCommand(message, oscSettings_.data(), showSettings_.data(), oscStatus_.data(), cameraViewModel());
}

// One token covers one query, even though a plain status query is answered with two messages.
bool OSCUdpManager::admitQuery(const QString& host) {
    if (limiter_.allow(host)) return true;
    const double now = clock_.monotonicSeconds();
    const auto last = lastRefusalLine_.constFind(host);
    if (last == lastRefusalLine_.cend() || now - *last >= 1.0) {
        // Keeps the table bounded by emptying it whole; the cost is that a host may be reported
        // again within its second.
        if (lastRefusalLine_.size() >= ReplyRateLimiter::kMaxHosts) lastRefusalLine_.clear();
        lastRefusalLine_.insert(host, now);
        printLine_(QStringLiteral("OSC UDP: Too many status queries from %1; replies dropped").arg(host));
    }
    return false;
}

void OSCUdpManager::replyStatusJSON(const osc::OscMessage& query, const QString& host, quint16 port) {
    const quint16 target = replyPort(query, port);
    const auto json = makeStatusResponse().encoded();
    // Encoding fails when the stopwatch or opacity is not finite; the query then gets no reply,
    // though its token is spent.
    if (!json) return;
    const osc::OscMessage reply{QStringLiteral("/tolvek/out/status/json"), {QString::fromUtf8(*json)}};
    if (sendReply(reply, host, target)) {
        printLine_(QStringLiteral("OSC UDP: Sent status/json reply to %1:%2").arg(host).arg(target));
    }
}

void OSCUdpManager::replyStatus(const osc::OscMessage& query, const QString& host, quint16 port) {
    const quint16 target = replyPort(query, port);
    const TolvekStatusResponse status = makeStatusResponse();
    // Clamped in 64 bits before narrowing, so a huge recording time stays at the 32-bit maximum
    // instead of wrapping negative.
    const auto recordingSeconds = static_cast<int32_t>(
        std::min<int64_t>(std::max<int64_t>(status.rec.rec_sec, 0), std::numeric_limits<int32_t>::max()));
    // The receiver tells these values apart by position alone, so their order and types are part
    // of the protocol.
    const osc::OscMessage summary{QStringLiteral("/tolvek/out/status"),
                                  {status.v, status.rec.recording, recordingSeconds, status.clean, status.upload,
                                   status.cuesnaps, oscSeconds(status.stopwatch.sec)}};
    // A flat list of colour and text pairs: two markers give four arguments. It is sent even
    // without markers, which tells the receiver that there are none.
    osc::OscMessage markers{QStringLiteral("/tolvek/out/status/markers"), {}};
    for (const QStringList& entry : status.markers) {
        // An incomplete entry is skipped whole, since a lone value would shift every later pair.
        if (entry.size() < 2) continue;
        markers.arguments.emplace_back(entry[0]);
        markers.arguments.emplace_back(entry[1]);
    }
    // Both results are stored before they are combined, so the markers are still tried when the
    // summary fails.
    const bool summarySent = sendReply(summary, host, target);
    const bool markersSent = sendReply(markers, host, target);
    if (summarySent && markersSent) {
        printLine_(QStringLiteral("OSC UDP: Sent status reply to %1:%2").arg(host).arg(target));
    }
}

bool OSCUdpManager::sendReply(const osc::OscMessage& message, const QString& host, quint16 port) {
    if (!socket_) {
        printLine_(QStringLiteral("OSC UDP: Cannot send reply; UDP listener socket is not running"));
        return false;
    }
    Result<qint64, osc::OscError> sent = osc::OscError{};
    osc::OscUdpSocket* socket = socket_;
    // Null when the host text is not a numeric address; the text itself is then given to the
    // socket.
    const QHostAddress address(host);
    receiveQueue_->postSync([&] {
        sent = address.isNull() ? socket->sendTo(host, port, osc::OscPacket(message))
                                : socket->sendTo(address, port, osc::OscPacket(message));
    });
    if (!sent) {
        printLine_(QStringLiteral("OSC UDP: Failed to send reply to %1:%2 - %3")
                       .arg(host)
                       .arg(port)
                       .arg(sent.error().message));
        return false;
    }
    return true;
}

}  // namespace tolvek::remote
