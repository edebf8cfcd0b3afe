#pragma once
// TimecodeUDPManager: network timecode as UDP text datagrams ("MIDI " and the
// MTC Full Frame message in hexadecimal, see SMPTEProtocolFramer.h), received
// on a unicast port or from a multicast group on that port. Each datagram
// that decodes becomes the latest update, kept behind a lock for the display
// link, and is published into OSCStatus (eosNetTimeCode and its receipt time)
// while the timecode source setting is udp. Only the last value of a burst is
// published. Nothing in the program starts the receiver (the settings never
// keep udp as the timecode source); it is complete but idle.
//
// Sockets: the port is shared with other listeners through SO_REUSEADDR, so
// every socket on the port receives broadcast and multicast datagrams (on
// Linux a unicast datagram reaches one of them). SO_REUSEPORT is not set: on
// Linux it would split unicast datagrams between the sockets instead.
//
// Threads: every operation and the observable properties belong to the main
// thread. Socket reads run on the manager's listener queue. Work queued for
// a listener that has been stopped finds its lease inactive and neither
// stores nor publishes. latestSample() may be called from any thread.

#include "model/MIDITimecode.h"
#include "model/TimecodeInputSource.h"
#include "platform/Scheduler.h"
#include "platform/Socket.h"
#include "timecode/TimecodeReceiverEnvironment.h"
#include "timecode/TimecodeSample.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvek {

class OSCStatus;
class TimecodeListenerQueue;

// One decoded datagram.
struct TimecodeDatagramUpdate {
    std::optional<TimecodeSample> sample;  // always set for a decoded datagram
    QString value;                         // the timecode's stringValue
    QDateTime receivedAt;
    friend bool operator==(const TimecodeDatagramUpdate&, const TimecodeDatagramUpdate&) = default;
};

// Per-second counters and totals of the receiver; it counts nothing and
// publishes the all-zero snapshot at construction, start and stop.
struct TimecodeDiagnosticsSnapshot {
    int64_t datagramsPerSecond = 0, parsedPerSecond = 0, parsedValueChangesPerSecond = 0, parseFailuresPerSecond = 0,
            statusPublishesPerSecond = 0, statusValueChangesPerSecond = 0, latestSampleWritesPerSecond = 0,
            drainCallsPerSecond = 0;
    int64_t datagramsTotal = 0, parsedTotal = 0, parsedValueChangesTotal = 0, parseFailuresTotal = 0,
            statusPublishesTotal = 0, statusValueChangesTotal = 0, latestSampleWritesTotal = 0, drainCallsTotal = 0;
    std::optional<QDateTime> lastDatagramAt, lastParsedAt, lastStatusPublishAt;
    QString lastParsedValue, lastStatusValue;
    friend bool operator==(const TimecodeDiagnosticsSnapshot&, const TimecodeDiagnosticsSnapshot&) = default;
};

// The settings the receiver reads.
struct TimecodeUDPSettingsValues {
    TimecodeInputSource timecodeInputSource = TimecodeInputSource::off;
    std::optional<uint16_t> eosNetTimeCodePort;
    std::optional<QString> eosNetTimeCodeMulticastAddr;
};
// The current values, or nothing once the settings object is gone. Main
// thread only.
using TimecodeUDPSettingsReader = std::function<std::optional<TimecodeUDPSettingsValues>()>;

class TimecodeUDPManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(std::optional<quint16> listeningPort READ listeningPort NOTIFY listeningPortChanged)

public:
    // The longest datagram read; the rest of a longer one is lost.
    static constexpr int kDatagramBytes = 256;
    // The most datagrams one readiness event drains before it yields.
    static constexpr int kMaximumDatagramsPerDrain = 256;

    struct Environment {
        // The monotonic and wall clocks of each receipt (read on the listener
        // queue); the system clock when null. Must outlive the manager.
        const Clock* clock = nullptr;
        // Receives every printed line; standard output when empty.
        TimecodeLinePrinter printLine;
    };

    explicit TimecodeUDPManager(QObject* parent = nullptr);
    explicit TimecodeUDPManager(Environment environment, QObject* parent = nullptr);
    // Stops listening.
    ~TimecodeUDPManager() override;

    // Where values are published, held weakly.
    void setOscStatus(OSCStatus* status);
    // Where the port, the group address and the timecode source are read.
    void setSettingsReader(TimecodeUDPSettingsReader reader);

    // Reads eosNetTimeCodePort and eosNetTimeCodeMulticastAddr (both absent
    // without settings) and calls startListening().
    void start();
    // The address is trimmed (empty counts as absent). A port that is absent,
    // below 1024, 8554 or 65535 stops the receiver. The same port and address
    // while listening keep the listener; anything else restarts it: on the
    // group when there is an address, else unicast on the port.
    void startListening(std::optional<uint16_t> port, std::optional<QString> multicastAddress);
    // Stops everything and clears the latest update; OSCStatus keeps its
    // last value.
    void stop();

    bool isListening() const { return isListening_; }
    std::optional<quint16> listeningPort() const { return listeningPort_; }
    TimecodeDiagnosticsSnapshot diagnostics() const { return diagnostics_; }
    // The last decoded datagram of the running listener. Any thread.
    std::optional<TimecodeDatagramUpdate> latestSample() const;

    // The update one datagram gives, or nothing when it does not decode.
    static std::optional<TimecodeDatagramUpdate> makeUpdate(QByteArrayView datagram, const QDateTime& receivedAt,
                                                            double monotonicReceipt);

signals:
    void isListeningChanged(bool isListening);
    void listeningPortChanged(std::optional<quint16> listeningPort);
    void diagnosticsChanged();

private:
    struct Lease;
    struct Shared;
    struct ReadSource;

    void startUnicastListener(uint16_t port);
    void startMulticastListener(const QString& address, uint16_t port);
    void attachReadSource(FileDescriptor socket, const std::shared_ptr<Lease>& lease, bool multicast, uint16_t port,
                          const QString& address);
    void publish(const TimecodeDatagramUpdate& update, const std::shared_ptr<Lease>& lease);
    void markMulticastReady(const std::shared_ptr<Lease>& lease, const QString& address, uint16_t port);
    void setListening(bool listening, std::optional<quint16> port);
    void publishDiagnostics(const TimecodeDiagnosticsSnapshot& snapshot);
    void print(const QString& line) const;

    const Clock* clock_;
    TimecodeLinePrinter printLine_;
    QPointer<OSCStatus> oscStatus_;
    TimecodeUDPSettingsReader settingsReader_;

    bool isListening_ = false;
    std::optional<quint16> listeningPort_;
    TimecodeDiagnosticsSnapshot diagnostics_;

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Lease> listenerLease_;
    std::shared_ptr<ReadSource> receiveSource_;
    int socketFD_ = -1;
    std::optional<uint16_t> currentPort_;
    std::optional<QString> currentMulticastAddr_;
    std::unique_ptr<TimecodeListenerQueue> listenerQueue_;
};

}  // namespace tolvek
