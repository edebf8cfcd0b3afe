#pragma once
// ArtNetTimecodeManager: the Art-Net timecode receiver. Listens on a UDP port
// for ArtTimeCode packets, keeps the newest valid one as its latest sample and,
// while Art-Net is the selected timecode source, writes its text and receive
// time into OSCStatus.
//
// Threads: created, started, stopped and destroyed on the main thread, where
// the observable properties are written. The socket is read on the listener
// queue; the newest update of each read reaches the main thread by a queued
// call that is dropped when the manager is gone. latestSample() may be called
// from any thread.
//
// The socket sets SO_REUSEADDR (not SO_REUSEPORT): other programs bound to the
// same port with SO_REUSEADDR still get every broadcast, while unicast is not
// split between the sockets.

#include "platform/Scheduler.h"
#include "timecode/ArtNetTimecodePacket.h"
#include "timecode/TimecodeReceiverEnvironment.h"
#include "timecode/TimecodeReceiverSettings.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class QSocketNotifier;

namespace tolvek {

class OSCStatus;
class TimecodeListenerQueue;

class ArtNetTimecodeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(std::optional<uint16_t> listeningPort READ listeningPort NOTIFY listeningPortChanged)

public:
    // One read drains at most this many datagrams; the notifier fires again
    // for the rest.
    static constexpr int kMaximumDatagramsPerRead = 1024;
    static constexpr qsizetype kReceiveBufferBytes = 512;

    struct Environment {
        const Clock* clock = &Clock::system();
        TimecodeLinePrinter printLine = printLineToStandardOutput;
        // The queue that reads the socket; none: the manager makes its own.
        TimecodeListenerQueue* listenerQueue = nullptr;
    };

    explicit ArtNetTimecodeManager(QObject* parent = nullptr);
    explicit ArtNetTimecodeManager(Environment environment, QObject* parent = nullptr);
    // Stops listening.
    ~ArtNetTimecodeManager() override;

    // The weak references wired by the main window.
    void setOscStatus(OSCStatus* status);
    void setOscSettings(TimecodeReceiverSettingsReader settings);

    // Listens on the configured port when it is 1024 to 65534 and not 8554;
    // stops otherwise or when the settings are gone. Leaves a socket already
    // bound to that port untouched.
    virtual void start();
    // Closes the socket and forgets the latest sample.
    virtual void stop();
    // Opens, binds and starts reading. Callers call stop() first. A failure is
    // printed and leaves the manager stopped.
    virtual void startListening(uint16_t port);

    bool isListening() const { return isListening_; }
    std::optional<uint16_t> listeningPort() const { return listeningPort_; }

    // The newest valid update since the last stop(). Any thread.
    std::optional<ArtNetTimecodeUpdate> latestSample() const;

signals:
    void isListeningChanged();
    void listeningPortChanged();

protected:
    // Drains the socket (on the listener queue): every valid datagram replaces
    // the latest sample, the newest one is handed to the main thread.
    virtual void handleReadable(int socketFD);

private:
    void publishOnMainThread(const ArtNetTimecodeUpdate& update);
    void setIsListening(bool value);
    void setListeningPort(std::optional<uint16_t> value);

    Environment environment_;
    std::unique_ptr<TimecodeListenerQueue> ownedQueue_;
    TimecodeListenerQueue* listenerQueue_ = nullptr;

    bool isListening_ = false;
    std::optional<uint16_t> listeningPort_;
    QPointer<OSCStatus> oscStatus_;
    TimecodeReceiverSettingsReader oscSettings_;
    int socketFD_ = -1;
    QSocketNotifier* receiveSource_ = nullptr;  // lives on the listener queue
    std::optional<uint16_t> currentPort_;

    mutable std::mutex latestSampleLock_;
    std::optional<ArtNetTimecodeUpdate> latestSample_;
};

}  // namespace tolvek
