#pragma once
// CoreMIDITimecodeManager: the MIDI timecode receiver. Takes MIDI Time Code
// from every local MIDI source of the MIDI backend (the ALSA sequencer) and,
// when a host is configured, from one network MIDI peer through our own
// AppleMIDI/RTP-MIDI session. It keeps the routing current while devices come
// and go (set-up notifications and a 1-second topology check), gives local
// sources priority while MIDI timecode is the selected source (the network
// peer is then paused), filters packets by source and parses them
// (MIDITimecodeStreamParser). Each stored value becomes the latest sample
// and, while MIDI timecode is selected, the OSCStatus timecode text.
//
// The network session talks to the configured host only, and stop() ends it
// with a goodbye. It does not need the local MIDI system: where the backend
// cannot be opened (no sequencer device, as on a machine without a sound
// card), a configured peer is still heard and isLocalMIDIAvailable() says
// that local MIDI is missing.
//
// Threads: main thread only, except latestSample(), which any thread may
// call. Backend handlers copy what they get and queue it to the main thread;
// a queued call is dropped once the manager is gone.

#include "platform/Scheduler.h"
#include "timecode/CoreMIDITimecodeDiagnostics.h"
#include "timecode/MIDIBackend.h"
#include "timecode/MIDISourceRouting.h"
#include "timecode/MIDITimecodeStreamParser.h"
#include "timecode/TimecodeReceiverEnvironment.h"
#include "timecode/TimecodeReceiverSettings.h"
#include "timecode/TimecodeSample.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvek {

class AppleMIDISession;
class OSCStatus;

class CoreMIDITimecodeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(tolvek::CoreMIDITimecodeDiagnosticsSnapshot diagnostics READ diagnostics NOTIFY diagnosticsChanged)
    Q_PROPERTY(QString sourceEndpoint READ sourceEndpoint NOTIFY sourceEndpointChanged)
    Q_PROPERTY(bool hasUSBMIDIInterface READ hasUSBMIDIInterface NOTIFY hasUSBMIDIInterfaceChanged)
    Q_PROPERTY(bool isLocalMIDIAvailable READ isLocalMIDIAvailable NOTIFY isLocalMIDIAvailableChanged)

public:
    // The source that stands for the network session (outside the backend's
    // numbering), present among the sources while a peer is configured.
    static constexpr MIDIEndpointRef kNetworkSessionSource = 0x01000000;
    // Its display name; a network source by isNetworkMIDISource().
    static QString networkSessionSourceName();

    struct Environment {
        // None: the ALSA sequencer.
        std::unique_ptr<MIDIBackend> backend;
        Scheduler* scheduler = &Scheduler::system();
        TimecodeLinePrinter printLine = printLineToStandardOutput;
    };

    explicit CoreMIDITimecodeManager(QObject* parent = nullptr);
    explicit CoreMIDITimecodeManager(Environment environment, QObject* parent = nullptr);
    // Stops (the network peer gets its goodbye).
    ~CoreMIDITimecodeManager() override;

    // The weak references wired by the main window.
    void setOscStatus(OSCStatus* status);
    void setOscSettings(TimecodeReceiverSettingsReader settings);

    // Listens on every local source and, with a non-blank host, on the network
    // peer host:port. A port below 1024, 8554 or 65535 stops the receiver. The
    // running configuration (same trimmed host and port) is left untouched.
    // When the local MIDI system cannot be opened, the receiver listens to the
    // network peer alone, or (without a host) does not listen.
    void start(const QString& host, uint16_t port);
    // Drops every subscription, the client, the network session (goodbye sent),
    // the parser state and the latest sample.
    void stop();

    bool isListening() const { return isListening_; }
    const CoreMIDITimecodeDiagnosticsSnapshot& diagnostics() const { return diagnostics_; }
    const QString& sourceEndpoint() const { return sourceEndpoint_; }
    bool hasUSBMIDIInterface() const { return hasUSBMIDIInterface_; }
    // False after a start that could not open the local MIDI system; true
    // again at stop and at a start that opens it.
    bool isLocalMIDIAvailable() const { return isLocalMIDIAvailable_; }

    // The newest stored value since the last stop(). Any thread.
    std::optional<TimecodeSample> latestSample() const;

    // One delivered packet through the parser: each value the full-frame parser
    // accepts is stored and, while MIDI timecode is selected, published.
    void processPacket(QByteArrayView bytes);
    // Parses the full-frame hex text and stores it as the latest sample with
    // the path's compensation; false (nothing stored) when the text is absent
    // or refused.
    bool storeLatestSample(CoreMIDIParsePath parsePath, const std::optional<QString>& fullFrameHex,
                           const QDateTime& receivedAt);
    // The source filter: drops everything while not listening, refreshes the
    // routing for a network source while local ones have priority and for a
    // source outside the current selection, and delivers what the routing
    // allows.
    void handleReceivedPackets(const std::vector<QByteArray>& packets, std::optional<MIDIEndpointRef> source);

    // The routing run: subscribes the selected sources and pauses or resumes
    // the network peer.
    void connectSources();
    // Compares the current topology with the one the last routing saw and
    // routes again when it changed.
    void checkSourceTopology();

    // The network session while a peer is configured (paused or not), else null.
    AppleMIDISession* networkSession() const { return networkSession_.get(); }
    const std::vector<MIDIEndpointRef>& subscribedSources() const { return subscribedSources_; }

signals:
    void isListeningChanged();
    void diagnosticsChanged();
    void sourceEndpointChanged();
    void hasUSBMIDIInterfaceChanged();
    void isLocalMIDIAvailableChanged();

private:
    bool createClientAndPort();
    void disconnectAllSources();
    void updateNetworkConnection(bool usbMIDIActive);
    void startSourceTopologyMonitor();
    void resetDiagnostics();
    void deliverNetworkPackets(std::vector<QByteArray> packets);
    std::vector<MIDIEndpointRef> allSources();
    MIDISourceProperties propertiesOf(MIDIEndpointRef source);
    CoreMIDISourceTopologySnapshot currentTopology();
    bool isMIDITimecodeSelected() const;
    void print(const QString& line) const { environment_.printLine(line); }

    void setIsListening(bool value);
    void setDiagnostics(const CoreMIDITimecodeDiagnosticsSnapshot& value);
    void setSourceEndpoint(const QString& value);
    void setHasUSBMIDIInterface(bool value);
    void setIsLocalMIDIAvailable(bool value);

    Environment environment_;

    bool isListening_ = false;
    CoreMIDITimecodeDiagnosticsSnapshot diagnostics_;
    QString sourceEndpoint_;
    bool hasUSBMIDIInterface_ = false;
    bool isLocalMIDIAvailable_ = true;
    QPointer<OSCStatus> oscStatus_;
    TimecodeReceiverSettingsReader oscSettings_;

    bool hasClient_ = false;
    bool hasInputPort_ = false;
    std::vector<MIDIEndpointRef> subscribedSources_;
    QSet<MIDIEndpointRef> allowedInputSources_;
    bool isNetworkSourceSubscribed_ = false;

    std::optional<MIDINetworkConfiguration> networkHost_;
    std::unique_ptr<AppleMIDISession> networkSession_;
    bool isNetworkConnectionEnabled_ = false;
    std::optional<QString> lastConfiguredHost_;
    std::optional<uint16_t> lastConfiguredPort_;

    ScheduledTask sourceTopologyMonitorTimer_;
    std::optional<CoreMIDISourceTopologySnapshot> lastSourceTopologySnapshot_;
    CoreMIDITimecodeDiagnosticsState diagnosticsState_;
    std::optional<QDateTime> lastVerboseLogAt_;

    MIDITimecodeStreamParser parser_;

    mutable std::mutex latestSampleLock_;
    std::optional<TimecodeSample> latestSample_;
};

}  // namespace tolvek
