/*
 * Receives Art-Net timecode over UDP on a listener queue and passes the newest value to the OSC
 * status on the manager's own thread. start() reads the port from the settings and opens the
 * socket, and a notifier on the queue then calls handleReadable() when data arrives. Each parsed
 * sample is stored under latestSample_'s lock, while only the last of a batch is queued for
 * publishing. stop() takes down the notifier and the socket on the queue, so the two threads never
 * work on the descriptor at once.
 */
#include "timecode/ArtNetTimecodeManager.h"

#include "model/OSCStatus.h"
#include "model/SourceSettingTypes.h"
#include "platform/Socket.h"
#include "timecode/TimecodeListenerQueue.h"

#include <QSocketNotifier>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvek {
ArtNetTimecodeManager::ArtNetTimecodeManager(QObject* parent) : ArtNetTimecodeManager(Environment{}, parent) {}

ArtNetTimecodeManager::ArtNetTimecodeManager(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    // Fills in whatever the environment left out. A queue passed in is used but not owned;
    // otherwise the manager creates its own, and listenerQueue_ points to whichever applies.
    if (!environment_.clock) environment_.clock = &Clock::system();
    if (!environment_.printLine) environment_.printLine = printLineToStandardOutput;
    listenerQueue_ = environment_.listenerQueue;
    if (!listenerQueue_) {
        ownedQueue_ = std::make_unique<TimecodeListenerQueue>(QStringLiteral("com.tolvek.artnettimecode"));
        listenerQueue_ = ownedQueue_.get();
    }
}

// The listener has to stop here, while the members its read handler uses, and an owned queue,
// still exist.
ArtNetTimecodeManager::~ArtNetTimecodeManager() { ArtNetTimecodeManager::stop(); }

void ArtNetTimecodeManager::setOscStatus(OSCStatus* status) { oscStatus_ = status; }

void ArtNetTimecodeManager::setOscSettings(TimecodeReceiverSettingsReader settings) {
    oscSettings_ = std::move(settings);
}

// Can be called again after every settings change. The same port while listening changes nothing,
// a new port replaces the socket, and missing settings or an invalid port stop the listener.
void ArtNetTimecodeManager::start() {
    const auto settings = oscSettings_ ? oscSettings_() : std::nullopt;
    if (!settings) {
        stop();
        return;
    }
    const uint16_t port = settings->artNetTimecodePort;
    if (!isValidPort(port)) {
        stop();
        return;
    }
    if (currentPort_ == port && isListening_) return;
    stop();
    startListening(port);
}

void ArtNetTimecodeManager::stop() {
    QSocketNotifier* source = receiveSource_;
    const int fd = socketFD_;
    receiveSource_ = nullptr;
    socketFD_ = -1;
    if (source || fd >= 0) {
        // The notifier goes away on its own thread before the descriptor is
        // closed, so no read queued behind it can touch a closed descriptor.
        listenerQueue_->postSync([source, fd] {
            delete source;
            if (fd >= 0) ::close(fd);
        });
    }
    currentPort_.reset();
    setListeningPort(std::nullopt);
    setIsListening(false);
    // Cleared only after the notifier is gone; earlier, a read still running on the queue could
    // store a sample again after the reset.
    std::lock_guard lock(latestSampleLock_);
    latestSample_.reset();
}

void ArtNetTimecodeManager::startListening(uint16_t port) {
    if (socketFD_ >= 0) stop();  // never two sockets
    UdpSocketOptions options;
    options.port = port;
    options.reuseAddress = true;
    auto socket = openUdpSocket(options);
    if (!socket && socket.error().step == SocketError::Step::create) {
        environment_.printLine(QStringLiteral("Art-Net Timecode: Failed to create socket - ") +
                               socket.error().systemText());
        return;
    }
    if (!socket) {
        environment_.printLine(
            QStringLiteral("Art-Net Timecode: Failed to bind port %1 - %2").arg(port).arg(socket.error().systemText()));
        return;
    }
    // From here the descriptor belongs to the manager and is closed in stop().
    const int fd = socket->release();
    socketFD_ = fd;

    QSocketNotifier* source = nullptr;
    // The lambda writes to the local variable source by reference, so this relies on postSync()
    // returning only after the lambda has run. The notifier is created on the queue so that its
    // reads happen there.
    listenerQueue_->postSync([this, fd, &source] {
        // The notifier is deleted (by stop()) before the manager goes away.
        source = watchSocket(*listenerQueue_, fd, QSocketNotifier::Read, [this, fd] { handleReadable(fd); });
    });
    receiveSource_ = source;

    // The port is set before the listening flag, so a slot on isListeningChanged already sees the
    // right port.
    currentPort_ = port;
    setListeningPort(port);
    setIsListening(true);
    environment_.printLine(QStringLiteral("Art-Net Timecode: Listening on UDP port %1").arg(port));
}

// Runs on the listener queue. The limit per call keeps a flood of datagrams from holding the
// queue; what is left keeps the descriptor readable, so the notifier fires again.
void ArtNetTimecodeManager::handleReadable(int socketFD) {
    char buffer[kReceiveBufferBytes];
    std::optional<ArtNetTimecodeUpdate> newest;
    for (int count = 0; count < kMaximumDatagramsPerRead; ++count) {
        // A longer datagram is cut to the buffer (the rest is discarded).
        const ssize_t received = ::recv(socketFD, buffer, sizeof buffer, MSG_DONTWAIT);
        // Ends the batch when nothing is waiting, on an error and on an empty datagram.
        if (received <= 0) break;
        const QDateTime receivedAt = environment_.clock->wallClockNow();
        auto update = parseArtTimeCodePacket(QByteArrayView(buffer, received), receivedAt,
                                             environment_.clock->monotonicSeconds());
        // Datagrams that are not timecode are skipped without ending the batch. If the last of
        // three fails to parse, the second is the one published.
        if (!update) continue;
        {
            std::lock_guard lock(latestSampleLock_);
            latestSample_ = update;
        }
        newest = std::move(update);
    }
    if (newest) publishOnMainThread(*newest);
}

void ArtNetTimecodeManager::publishOnMainThread(const ArtNetTimecodeUpdate& update) {
    // Queued to the manager's thread; dropped by Qt when the manager is gone.
    QMetaObject::invokeMethod(
        this,
        [this, update] {
            // The settings are read at delivery, not on receipt, so a change of input source in
            // between takes effect. With another source selected the status stays untouched,
            // though latestSample() still follows the network.
            const auto settings = oscSettings_ ? oscSettings_() : std::nullopt;
            if (!settings || settings->timecodeInputSource != TimecodeInputSource::artNet) return;
            if (oscStatus_) oscStatus_->setEosNetTimeCode(update.value);
            if (oscStatus_) oscStatus_->setEosNetTimeCodeLastReceived(update.receivedAt);
        },
        Qt::QueuedConnection);
}

// Returns a copy made under the lock, because the listener queue may replace the sample at any
// moment.
std::optional<ArtNetTimecodeUpdate> ArtNetTimecodeManager::latestSample() const {
    std::lock_guard lock(latestSampleLock_);
    return latestSample_;
}

// Signals only a real change, so stop() on a manager that is not listening emits nothing.
void ArtNetTimecodeManager::setIsListening(bool value) {
    if (isListening_ == value) return;
    isListening_ = value;
    emit isListeningChanged();
}

void ArtNetTimecodeManager::setListeningPort(std::optional<uint16_t> value) {
    if (listeningPort_ == value) return;
    listeningPort_ = value;
    emit listeningPortChanged();
}

}  // namespace tolvek
