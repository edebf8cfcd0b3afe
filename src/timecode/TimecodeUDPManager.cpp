/*
 * Listens for timecode datagrams on a unicast or multicast UDP socket and passes the newest
 * decoded value on. startListening() ends the old listener and opens a socket, and
 * attachReadSource() moves it to the listener queue, where a notifier triggers the drain. The
 * drain stores each decoded value in the shared state and sends the last one to the main thread,
 * where publish() updates the status object. Every listener has its own lease; once stop() ends
 * it, work still queued for that listener does nothing.
 */
#include "timecode/TimecodeUDPManager.h"

#include "model/OSCStatus.h"
#include "model/SourceSettingTypes.h"
#include "platform/Socket.h"
#include "timecode/SMPTEProtocolFramer.h"
#include "timecode/TimecodeListenerQueue.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace tolvek {

// Whether work queued for one listener may still act. Each start makes a new
// lease; stop() ends it.
struct TimecodeUDPManager::Lease {
    // Not recursive: code that holds it must read active directly, as isActive() would lock it
    // again. Where both are held, it is taken before latestSampleLock.
    mutable std::mutex lock;
    bool active = true;

    bool isActive() const {
        std::lock_guard guard(lock);
        return active;
    }
    void end() {
        std::lock_guard guard(lock);
        active = false;
    }
};

// The latest update, shared with the listener queue.
struct TimecodeUDPManager::Shared {
    // Guards latestSample, which the drain writes on the listener queue while stop() clears it and
    // latestSample() copies it from other threads.
    mutable std::mutex latestSampleLock;
    std::optional<TimecodeDatagramUpdate> latestSample;
};

// The socket and its notifier; lives on the listener queue, where it is
// created and cancelled (cancelling closes the socket).
struct TimecodeUDPManager::ReadSource {
    FileDescriptor socket;
    std::unique_ptr<QSocketNotifier> notifier;

    int fd() const { return socket.get(); }
    void cancel() {
        // The notifier goes first, so that it never watches a descriptor that is closed or whose
        // number has been reused.
        notifier.reset();
        socket.reset();
    }
};

namespace {

// Hops to the main thread; the task runs only while the guarded object exists.
template <typename Task>
void onMainThread(QPointer<TimecodeUDPManager> guard, Task task) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no main event loop to post to, and the task is
    // dropped.
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [guard, task = std::move(task)]() mutable {
            // The guard is tested when the task runs, not when it is posted, so a manager
            // destroyed in between is simply skipped.
            if (guard) task(guard.data());
        },
        Qt::QueuedConnection);
}

}  // namespace

TimecodeUDPManager::TimecodeUDPManager(QObject* parent) : TimecodeUDPManager(Environment{}, parent) {}

TimecodeUDPManager::TimecodeUDPManager(Environment environment, QObject* parent)
    : QObject(parent),
      clock_(environment.clock ? environment.clock : &Clock::system()),
      printLine_(environment.printLine ? std::move(environment.printLine)
                                       : TimecodeLinePrinter(&printLineToStandardOutput)),
      shared_(std::make_shared<Shared>()),
      listenerQueue_(std::make_unique<TimecodeListenerQueue>(QStringLiteral("com.tolvek.timecodeudp"))) {
    publishDiagnostics(TimecodeDiagnosticsSnapshot{});
}

// stop() posts to listenerQueue_, so it has to run here, before the members are destroyed.
TimecodeUDPManager::~TimecodeUDPManager() { stop(); }

void TimecodeUDPManager::setOscStatus(OSCStatus* status) { oscStatus_ = status; }

void TimecodeUDPManager::setSettingsReader(TimecodeUDPSettingsReader reader) { settingsReader_ = std::move(reader); }

void TimecodeUDPManager::print(const QString& line) const { printLine_(line); }

std::optional<TimecodeDatagramUpdate> TimecodeUDPManager::latestSample() const {
    std::lock_guard guard(shared_->latestSampleLock);
    return shared_->latestSample;
}

// Uses no manager state, because the drain calls it on the listener queue without a manager. A
// datagram that does not decode gives nothing. The value is kept as received, with a compensation
// of 0.
std::optional<TimecodeDatagramUpdate> TimecodeUDPManager::makeUpdate(QByteArrayView datagram,
                                                                     const QDateTime& receivedAt,
                                                                     double monotonicReceipt) {
    const auto decoded = SMPTEProtocolFramer::decodeMessage(datagram);
    if (!decoded) return std::nullopt;
    TimecodeSample sample;
    sample.timecode = decoded.value();
    sample.wallTimestamp = receivedAt;
    sample.monotonicReceipt = monotonicReceipt;
    sample.transportCompensationFrames = 0;
    sample.source = TimecodeInputSource::udp;
    TimecodeDatagramUpdate update;
    update.sample = sample;
    update.value = decoded.value().stringValue();
    update.receivedAt = receivedAt;
    return update;
}

// With no reader, or with the settings object gone, the port stays empty and startListening()
// stops any running listener.
void TimecodeUDPManager::start() {
    std::optional<uint16_t> port;
    std::optional<QString> address;
    if (settingsReader_) {
        if (const auto values = settingsReader_()) {
            port = values->eosNetTimeCodePort;
            address = values->eosNetTimeCodeMulticastAddr;
        }
    }
    startListening(port, address);
}

void TimecodeUDPManager::startListening(std::optional<uint16_t> port, std::optional<QString> multicastAddress) {
    if (multicastAddress) {
        multicastAddress = multicastAddress->trimmed();
        // An address of nothing but spaces counts as none and selects unicast. Trimming comes
        // before the comparison below, so stray spaces alone do not restart a listener.
        if (multicastAddress->isEmpty()) multicastAddress.reset();
    }
    if (!port || !isValidPort(*port)) {
        stop();
        return;
    }
    // A multicast listener is marked as listening only after its notifier exists. Until then its
    // read source shows that it is under way, and a repeated start with the same values leaves it
    // alone.
    const bool hasResource = receiveSource_ != nullptr || socketFD_ >= 0;
    if (currentPort_ == port && currentMulticastAddr_ == multicastAddress && (isListening_ || hasResource)) return;
    // This also clears the current port and address, so if the new start fails, a later call with
    // the same values tries again. The old socket closes later on the listener queue and may still
    // be open when the new one binds.
    stop();
    if (multicastAddress)
        startMulticastListener(*multicastAddress, *port);
    else
        startUnicastListener(*port);
}

void TimecodeUDPManager::startUnicastListener(uint16_t port) {
    UdpSocketOptions options;
    options.port = port;
    options.reuseAddress = true;
    auto socket = openUdpSocket(options);
    // Only a failure to create the socket gets this message; a failure at any other step is
    // reported as a bind failure.
    if (!socket && socket.error().step == SocketError::Step::create) {
        print(QStringLiteral("Timecode UDP: Failed to create socket - ") + socket.error().systemText());
        return;
    }
    if (!socket) {
        print(QStringLiteral("Timecode UDP: Failed to bind port ") + QString::number(port) + QStringLiteral(" - ") +
              socket.error().systemText());
        return;
    }
    // Just a copy of the number, taken before the socket is moved away. The read source owns the
    // descriptor and closes it.
    socketFD_ = socket->get();
    publishDiagnostics(TimecodeDiagnosticsSnapshot{});
    auto lease = std::make_shared<Lease>();
    listenerLease_ = lease;
    attachReadSource(std::move(socket).value(), lease, false, port, QString());
    // Set before setListening() emits, so a slot that calls startListening() with the same values
    // finds them current and does not restart the listener.
    currentPort_ = port;
    currentMulticastAddr_.reset();
    setListening(true, port);
    print(QStringLiteral("Timecode UDP: Listening on port ") + QString::number(port));
}

void TimecodeUDPManager::startMulticastListener(const QString& address, uint16_t port) {
    if (port == 0) {
        print(QStringLiteral("Timecode UDP: Invalid port ") + QString::number(port));
        return;
    }
    in_addr group{};
    const QByteArray addressBytes = address.toLatin1();
    // inet_pton takes only numeric dotted addresses, so a host name fails here. IN_MULTICAST
    // expects host byte order, hence ntohl; it accepts a first byte from 224 to 239.
    if (::inet_pton(AF_INET, addressBytes.constData(), &group) != 1 || !IN_MULTICAST(ntohl(group.s_addr))) {
        print(QStringLiteral("Timecode UDP: Failed to create multicast group for ") + address + QStringLiteral(":") +
              QString::number(port));
        return;
    }
    publishDiagnostics(TimecodeDiagnosticsSnapshot{});

    UdpSocketOptions options;
    options.port = port;
    options.reuseAddress = true;
    options.ipv4MulticastGroup = ntohl(group.s_addr);
    auto socket = openUdpSocket(options);
    if (!socket) {
        print(QStringLiteral("Timecode UDP: Multicast failed - ") + socket.error().systemText());
        stop();
        return;
    }
    auto lease = std::make_shared<Lease>();
    listenerLease_ = lease;
    attachReadSource(std::move(socket).value(), lease, true, port, address);
    // The listening state is not set yet; markMulticastReady() does that once the notifier is in
    // place.
    currentPort_ = port;
    currentMulticastAddr_ = address;
}

void TimecodeUDPManager::attachReadSource(FileDescriptor socket, const std::shared_ptr<Lease>& lease, bool multicast,
                                          uint16_t port, const QString& address) {
    auto source = std::make_shared<ReadSource>();
    source->socket = std::move(socket);
    // Shared with the tasks on the listener queue. After this the manager only hands it back to
    // that queue for cancelling.
    receiveSource_ = source;
    // The tasks hold the shared state and the manager weakly, so a late one keeps neither alive.
    // The clock is a plain pointer and must outlive the listener.
    const std::weak_ptr<Shared> weakShared = shared_;
    const QPointer<TimecodeUDPManager> guard(this);
    const Clock* clock = clock_;
    TimecodeListenerQueue* queue = listenerQueue_.get();

    // On the listener queue, once per readiness event: drain the socket and
    // publish the last value that decoded.
    auto drain = [source, lease, weakShared, guard, clock, multicast] {
        if (!source->socket.isValid() || !lease->isActive()) return;
        char buffer[kDatagramBytes];
        std::optional<TimecodeDatagramUpdate> pending;
        // The limit gives other tasks on the queue, such as a cancel, their turn under steady
        // traffic. Datagrams left in the socket make the notifier fire again.
        for (int i = 0; i < kMaximumDatagramsPerDrain; ++i) {
            // A multicast datagram longer than the buffer is refused whole;
            // a unicast one is read cut to the buffer.
            const ssize_t received = ::recv(source->fd(), buffer, sizeof buffer, multicast ? MSG_TRUNC : 0);
            // Ends on an error or when nothing is left to read. An empty datagram ends the pass
            // too; those behind it wait for the next readiness event.
            if (received <= 0) break;
            // With MSG_TRUNC, recv returns the datagram's full length even when only part of it
            // fitted, which is how an oversized one is noticed.
            if (multicast && received > kDatagramBytes) continue;
            const QDateTime receivedAt = clock->wallClockNow();
            const double uptime = clock->monotonicSeconds();
            if (!lease->isActive()) return;
            const auto update =
                makeUpdate(QByteArrayView(buffer, std::min<ssize_t>(received, kDatagramBytes)), receivedAt, uptime);
            if (!update) {
                if (!lease->isActive()) return;
                continue;
            }
            // The lease stays locked while the value is stored. stop() needs the same lock to end
            // the lease and clears the sample afterwards, so an old listener cannot put a value
            // back after the clearing.
            std::lock_guard leaseGuard(lease->lock);
            if (!lease->active) return;
            const auto shared = weakShared.lock();
            if (!shared) return;
            {
                std::lock_guard sampleGuard(shared->latestSampleLock);
                shared->latestSample = update;
            }
            pending = update;
        }
        // One hop for each pass: if five datagrams decode, latestSample is replaced five times but
        // the main thread gets only the fifth. A pass cut short by an ended lease sends nothing.
        if (pending) {
            onMainThread(guard,
                         [update = *pending, lease](TimecodeUDPManager* manager) { manager->publish(update, lease); });
        }
    };

    // The notifier has to be created on the thread whose event loop serves it. If stop() has
    // already run, the ended lease makes this task return without creating one.
    queue->post([source, lease, drain, guard, multicast, port, address, queue] {
        if (!source->socket.isValid() || !lease->isActive()) return;
        source->notifier = std::make_unique<QSocketNotifier>(source->fd(), QSocketNotifier::Read);
        // The context object makes the drain run on the listener queue. The connection holds the
        // drain, which holds the source, which owns the notifier; cancel() breaks that circle by
        // deleting the notifier.
        QObject::connect(source->notifier.get(), &QSocketNotifier::activated, queue->context(), drain);
        if (multicast) {
            onMainThread(guard, [lease, address, port](TimecodeUDPManager* manager) {
                manager->markMulticastReady(lease, address, port);
            });
        }
    });
}

void TimecodeUDPManager::markMulticastReady(const std::shared_ptr<Lease>& lease, const QString& address,
                                            uint16_t port) {
    // The listener may have been stopped or replaced while this call waited in the main event
    // loop; only the current lease may change the listening state.
    if (!lease->isActive() || lease != listenerLease_) return;
    setListening(true, port);
    print(QStringLiteral("Timecode UDP: Multicast listening on ") + address + QStringLiteral(":") +
          QString::number(port));
}

void TimecodeUDPManager::publish(const TimecodeDatagramUpdate& update, const std::shared_ptr<Lease>& lease) {
    if (!lease->isActive()) return;
    if (!settingsReader_) return;
    const auto values = settingsReader_();
    // The setting is read for each update. While another source is selected, datagrams still
    // refresh latestSample but leave the status object untouched.
    if (!values || values->timecodeInputSource != TimecodeInputSource::udp) return;
    if (oscStatus_) oscStatus_->setEosNetTimeCode(update.value);
    if (oscStatus_) oscStatus_->setEosNetTimeCodeLastReceived(update.receivedAt);
}

// Can be called with nothing running: the state is already clear and no signal is emitted. The
// lease ends first, because everything after it relies on no more values being stored.
void TimecodeUDPManager::stop() {
    if (listenerLease_) {
        listenerLease_->end();
        listenerLease_.reset();
    }
    if (receiveSource_) {
        auto source = std::move(receiveSource_);
        // Closing happens on the listener queue, where the notifier lives, so stop() returns
        // without waiting for it. Tasks run in order, so this comes after the one that creates the
        // notifier.
        listenerQueue_->post([source] { source->cancel(); });
    }
    socketFD_ = -1;
    currentPort_.reset();
    currentMulticastAddr_.reset();
    setListening(false, std::nullopt);
    {
        std::lock_guard guard(shared_->latestSampleLock);
        shared_->latestSample.reset();
    }
    publishDiagnostics(TimecodeDiagnosticsSnapshot{});
}

// Each signal is emitted only on a real change. The port is set first, so a slot on
// isListeningChanged already sees the new port, while one on listeningPortChanged still sees the
// old listening state.
void TimecodeUDPManager::setListening(bool listening, std::optional<quint16> port) {
    if (listeningPort_ != port) {
        listeningPort_ = port;
        emit listeningPortChanged(port);
    }
    if (isListening_ != listening) {
        isListening_ = listening;
        emit isListeningChanged(listening);
    }
}

void TimecodeUDPManager::publishDiagnostics(const TimecodeDiagnosticsSnapshot& snapshot) {
    // An equal snapshot emits nothing, so repeated resets do not disturb observers.
    if (diagnostics_ == snapshot) return;
    diagnostics_ = snapshot;
    emit diagnosticsChanged();
}

}  // namespace tolvek
