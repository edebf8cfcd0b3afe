/*
 * Turns MIDI packets from local sources and one network session into stored timecode samples, and
 * decides which sources may be heard. start() sets up the client, port and session, then
 * connectSources() picks the sources; deliveries are queued to handleReceivedPackets(), which
 * checks the source before processPacket() parses, stores and publishes. Notifications, the
 * topology check and packets from unexpected sources lead back to connectSources(), which first
 * drops the previous subscriptions. stop() undoes all this and also clears the way for a new
 * configuration.
 */
#include "timecode/CoreMIDITimecodeManager.h"

#include "model/OSCStatus.h"
#include "timecode/AlsaMIDIBackend.h"
#include "timecode/AppleMIDISession.h"

#include <QStringList>

#include <algorithm>

namespace tolvek {
namespace {

const QString kPrefix = QStringLiteral("CoreMIDI Timecode: ");
const QString kNetworkPeerName = QStringLiteral("Tolvek Timecode");

}  // namespace

QString CoreMIDITimecodeManager::networkSessionSourceName() { return QStringLiteral("Network Session"); }

CoreMIDITimecodeManager::CoreMIDITimecodeManager(QObject* parent) : CoreMIDITimecodeManager(Environment{}, parent) {}

// Fills whatever the caller left empty, because the other methods use the backend, scheduler and
// printer without testing them.
CoreMIDITimecodeManager::CoreMIDITimecodeManager(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    if (!environment_.backend) environment_.backend = std::make_unique<AlsaMIDIBackend>();
    if (!environment_.scheduler) environment_.scheduler = &Scheduler::system();
    if (!environment_.printLine) environment_.printLine = printLineToStandardOutput;
}

// The backend and session handlers capture this, so they are shut down before the members go away.
CoreMIDITimecodeManager::~CoreMIDITimecodeManager() { stop(); }

void CoreMIDITimecodeManager::setOscStatus(OSCStatus* status) { oscStatus_ = status; }

void CoreMIDITimecodeManager::setOscSettings(TimecodeReceiverSettingsReader settings) {
    oscSettings_ = std::move(settings);
}

// Calls the reader afresh each time, so a changed setting is seen at the next packet or routing
// run. A missing reader and missing settings both count as not selected.
bool CoreMIDITimecodeManager::isMIDITimecodeSelected() const {
    const auto settings = oscSettings_ ? oscSettings_() : std::nullopt;
    return settings && settings->timecodeInputSource == TimecodeInputSource::coreMIDI;
}

void CoreMIDITimecodeManager::start(const QString& host, uint16_t port) {
    const auto configuration = normalizedNetworkConfiguration(host, port);
    if (!configuration) {
        stop();
        return;
    }
    // Repeating a start with unchanged settings must not drop the connection or the latest sample.
    // The host is compared after normalising, as that is the form stored below.
    if (isListening_ && configuration->host == lastConfiguredHost_ && lastConfiguredPort_ == configuration->port)
        return;
    stop();
    const bool localMIDI = createClientAndPort();
    if (!localMIDI) {
        print(kPrefix + QStringLiteral("Failed to create MIDI client/port"));
        if (!configuration->host) {
            stop();
            // Comes after stop(), which sets the flag back to true; in the other order the failure
            // would not be visible.
            setIsLocalMIDIAvailable(false);
            return;
        }
        // The network session is our own: it runs without the local system.
        if (hasClient_) environment_.backend->disposeClient();
        // A client may exist although its input port failed. It is given up here, and with
        // hasInputPort_ still false, routing sees only the network source.
        hasClient_ = false;
        print(kPrefix + QStringLiteral("Local MIDI unavailable; listening to the network MIDI session only"));
    }
    setIsLocalMIDIAvailable(localMIDI);
    if (!configuration->host) {
        setSourceEndpoint(QString());
    } else {
        // Setting networkHost_ is what makes allSources() include the network source, so it must
        // precede connectSources().
        networkHost_ = configuration;
        networkSession_ = std::make_unique<AppleMIDISession>(*environment_.scheduler);
        networkSession_->setMIDIHandler(
            [this](std::vector<QByteArray> packets) { deliverNetworkPackets(std::move(packets)); });
        if (!networkSession_->start(*configuration->host, configuration->port, kNetworkPeerName))
            print(kPrefix + QStringLiteral("Network MIDI session failed - ") + networkSession_->errorText());
        // Records that the session was asked to run, not that the peer answered; it is set even
        // when start() reports a failure. It must be true before connectSources(), or a routing
        // run that favours local sources would not pause the session.
        isNetworkConnectionEnabled_ = true;
        setSourceEndpoint(*configuration->host + u':' + QString::number(configuration->port));
    }
    lastConfiguredHost_ = configuration->host;
    lastConfiguredPort_ = configuration->port;
    // Packets queued from here on are handled only when control returns to the event loop, by
    // which time isListening_ is true and the filter lets them in.
    connectSources();
    resetDiagnostics();
    startSourceTopologyMonitor();
    setIsListening(true);
    print(kPrefix + QStringLiteral("Listening via ") +
          (sourceEndpoint_.isEmpty() ? QStringLiteral("USB/local CoreMIDI only") : sourceEndpoint_));
}

void CoreMIDITimecodeManager::stop() {
    // Must run while hasInputPort_ is still true, since the backend's sources are disconnected
    // only then.
    disconnectAllSources();
    // No backend handler runs once these return.
    if (hasInputPort_) environment_.backend->disposeInputPort();
    if (hasClient_) environment_.backend->disposeClient();
    hasInputPort_ = false;
    hasClient_ = false;
    if (networkSession_) networkSession_->stop();  // goodbye, paused or not
    networkSession_.reset();
    networkHost_.reset();
    sourceTopologyMonitorTimer_.cancel();
    lastSourceTopologySnapshot_.reset();
    resetDiagnostics();
    setSourceEndpoint(QString());
    setIsListening(false);
    setHasUSBMIDIInterface(false);
    // True is the resting value: with nothing started, no local failure is reported.
    setIsLocalMIDIAvailable(true);
    isNetworkConnectionEnabled_ = false;
    lastConfiguredHost_.reset();
    lastConfiguredPort_.reset();
    lastVerboseLogAt_.reset();
    parser_.reset();
    // Only the sample needs the lock, because latestSample() may be reading it on another thread;
    // the rest belongs to the main thread.
    std::lock_guard lock(latestSampleLock_);
    latestSample_.reset();
}

// Returns true only with both client and port in place. If the port fails, hasClient_ stays true
// so that the caller can dispose of the client.
bool CoreMIDITimecodeManager::createClientAndPort() {
    MIDIBackend& backend = *environment_.backend;
    const auto reportCause = [&] {
        const QString cause = backend.lastErrorText();
        if (!cause.isEmpty()) print(kPrefix + cause);
    };
    int32_t status = backend.createClient(QStringLiteral("Tolvek CoreMIDI Timecode"), [this](int32_t messageID) {
        // Passing this as context moves the work to the main thread and drops the call if the
        // manager is destroyed first. Message numbers outside the tested range cause no routing
        // run.
        QMetaObject::invokeMethod(
            this,
            [this, messageID] {
                if (messageID >= MIDINotificationMessageID::setupChanged &&
                    messageID <= MIDINotificationMessageID::serialPortOwnerChanged)
                    connectSources();
            },
            Qt::QueuedConnection);
    });
    if (status != 0) {
        reportCause();
        print(kPrefix + QStringLiteral("MIDIClientCreateWithBlock failed (%1)").arg(status));
        return false;
    }
    hasClient_ = true;
    status = backend.createInputPort(
        QStringLiteral("Tolvek CoreMIDI Input"),
        [this](std::optional<MIDIEndpointRef> source, std::vector<QByteArray> packets) {
            if (packets.empty()) return;
            // The packets move into the queued call, which owns them until the filter has
            // finished, whatever the backend does with its own buffers.
            QMetaObject::invokeMethod(
                this, [this, source, packets = std::move(packets)] { handleReceivedPackets(packets, source); },
                Qt::QueuedConnection);
        });
    if (status != 0) {
        reportCause();
        print(kPrefix + QStringLiteral("MIDIInputPortCreateWithBlock failed (%1)").arg(status));
        return false;
    }
    hasInputPort_ = true;
    return true;
}

// The network source is listed even while its session is paused, so pausing it does not look like
// a topology change.
std::vector<MIDIEndpointRef> CoreMIDITimecodeManager::allSources() {
    std::vector<MIDIEndpointRef> sources;
    if (hasInputPort_) sources = environment_.backend->sources();
    if (networkHost_) sources.push_back(kNetworkSessionSource);
    return sources;
}

// The network source is unknown to the backend, so its properties are made up here instead of
// being asked for.
MIDISourceProperties CoreMIDITimecodeManager::propertiesOf(MIDIEndpointRef source) {
    if (source == kNetworkSessionSource) {
        const QString name = networkSessionSourceName();
        return {name, name, QString()};
    }
    return environment_.backend->sourceProperties(source);
}

// Both lists are sorted, so the same devices reported in another order compare equal: sources 7
// and 3 give {3, 7}, just as 3 and 7 do.
CoreMIDISourceTopologySnapshot CoreMIDITimecodeManager::currentTopology() {
    CoreMIDISourceTopologySnapshot snapshot;
    for (const MIDIEndpointRef source : allSources()) {
        if (source == 0) continue;
        snapshot.allSources.push_back(source);
        if (!isNetworkMIDISource(propertiesOf(source))) snapshot.usbSources.push_back(source);
    }
    std::sort(snapshot.allSources.begin(), snapshot.allSources.end());
    std::sort(snapshot.usbSources.begin(), snapshot.usbSources.end());
    return snapshot;
}

void CoreMIDITimecodeManager::disconnectAllSources() {
    if (hasInputPort_) {
        for (const MIDIEndpointRef source : subscribedSources_) {
            if (source != kNetworkSessionSource) environment_.backend->disconnectSource(source);
        }
    }
    // Clearing this flag is how the network source is unsubscribed: deliverNetworkPackets() then
    // discards what the session hands over.
    isNetworkSourceSubscribed_ = false;
    subscribedSources_.clear();
    allowedInputSources_.clear();
}

// May be called at any time on the main thread; without an input port or a configured peer it does
// nothing. Each run rebuilds the subscriptions from scratch, so repeated calls do not subscribe a
// source twice.
void CoreMIDITimecodeManager::connectSources() {
    if (!hasInputPort_ && !networkHost_) return;
    disconnectAllSources();
    // Read once per run, so a changed timecode selection affects the routing only when the next
    // run takes place.
    const bool preferLocal = isMIDITimecodeSelected();

    const std::vector<MIDIEndpointRef> sources = allSources();
    const auto sourceCount = sources.size();
    if (sourceCount == 0) {
        setHasUSBMIDIInterface(false);
        updateNetworkConnection(false);
        // An empty snapshot, not an absent one: the topology check then finds no difference until
        // a source appears, and the message below is not printed every second.
        lastSourceTopologySnapshot_ = CoreMIDISourceTopologySnapshot{};
        print(kPrefix + QStringLiteral("No MIDI sources available yet"));
        return;
    }

    std::vector<MIDIEndpointRef> all;
    QSet<MIDIEndpointRef> usb;
    QHash<MIDIEndpointRef, MIDISourceProperties> properties;
    for (const MIDIEndpointRef source : sources) {
        if (source == 0) continue;
        all.push_back(source);
        properties.insert(source, propertiesOf(source));
        if (!isNetworkMIDISource(properties.value(source))) usb.insert(source);
    }
    const MIDIInputSelection selection = selectInputSources(all, usb, preferLocal);
    // The flag follows the priority the selection granted, not the mere presence of a local
    // device. The filter relies on this meaning when it turns network packets away.
    setHasUSBMIDIInterface(selection.localPriority);
    updateNetworkConnection(selection.localPriority);
    // Holds the whole selection, including sources whose connection fails below;
    // subscribedSources_ holds only those that succeeded.
    allowedInputSources_ = QSet<MIDIEndpointRef>(selection.sources.begin(), selection.sources.end());

    // The set yields its elements in no fixed order, so the lists are sorted exactly as in
    // currentTopology(); otherwise the check could see a change where there is none.
    CoreMIDISourceTopologySnapshot snapshot{all, std::vector<MIDIEndpointRef>(usb.begin(), usb.end())};
    std::sort(snapshot.allSources.begin(), snapshot.allSources.end());
    std::sort(snapshot.usbSources.begin(), snapshot.usbSources.end());
    lastSourceTopologySnapshot_ = snapshot;

    QStringList names;
    for (const MIDIEndpointRef source : selection.sources) {
        // A failing source is reported and skipped, and the others still connect. With three
        // sources listed and selected and one failure, the line below starts with "Connected 2/3
        // sources".
        const int32_t status = source == kNetworkSessionSource ? 0 : environment_.backend->connectSource(source);
        if (status != 0) {
            print(kPrefix + QStringLiteral("Failed to connect source %1 (%2)").arg(source).arg(status));
            continue;
        }
        if (source == kNetworkSessionSource) isNetworkSourceSubscribed_ = true;
        subscribedSources_.push_back(source);
        names << sourceDisplayName(source, properties.value(source));
    }
    QString line = kPrefix + QStringLiteral("Connected %1/%2 sources").arg(subscribedSources_.size()).arg(sourceCount);
    if (!subscribedSources_.empty()) line += QStringLiteral(" [") + names.join(QStringLiteral(", ")) + u']';
    print(line);
}

// Acts only when the wanted state differs from isNetworkConnectionEnabled_, so routing runs that
// change nothing leave a running session alone. The session object survives a pause and is started
// again with the same host and port.
void CoreMIDITimecodeManager::updateNetworkConnection(bool usbMIDIActive) {
    if (!networkSession_ || !networkHost_) return;
    if (usbMIDIActive) {
        if (!isNetworkConnectionEnabled_) return;
        networkSession_->stop();
        isNetworkConnectionEnabled_ = false;
        print(kPrefix + QStringLiteral("Network MIDI connection paused (USB MIDI active)"));
        return;
    }
    if (isNetworkConnectionEnabled_) return;
    if (!networkSession_->start(*networkHost_->host, networkHost_->port, kNetworkPeerName))
        print(kPrefix + QStringLiteral("Network MIDI session failed - ") + networkSession_->errorText());
    isNetworkConnectionEnabled_ = true;
    print(kPrefix + QStringLiteral("Network MIDI connection resumed"));
}

void CoreMIDITimecodeManager::startSourceTopologyMonitor() {
    sourceTopologyMonitorTimer_.cancel();
    // With no snapshot to match, the first check after a start always routes again; later checks
    // do so only after a change.
    lastSourceTopologySnapshot_.reset();
    sourceTopologyMonitorTimer_ = environment_.scheduler->schedule(
        this, std::chrono::seconds(1), [this] { checkSourceTopology(); }, Scheduler::Repeat::repeating);
}

// connectSources() stores the topology it saw, so one change leads to one new run rather than one
// every second.
void CoreMIDITimecodeManager::checkSourceTopology() {
    if (!isListening_) return;
    if (currentTopology() == lastSourceTopologySnapshot_) return;
    print(kPrefix + QStringLiteral("Source topology changed; refreshing source routing"));
    connectSources();
}

void CoreMIDITimecodeManager::deliverNetworkPackets(std::vector<QByteArray> packets) {
    // Like a backend delivery: only a subscribed network source is heard, and
    // the packets reach the filter through the main-thread queue.
    if (!isNetworkSourceSubscribed_ || packets.empty()) return;
    QMetaObject::invokeMethod(
        this, [this, packets = std::move(packets)] { handleReceivedPackets(packets, kNetworkSessionSource); },
        Qt::QueuedConnection);
}

// Works on the routing as it is when the queued call runs, which may differ from that at delivery.
// A packet that does not fit triggers a routing run before it is dropped, since the selection or
// the devices may have changed meanwhile.
void CoreMIDITimecodeManager::handleReceivedPackets(const std::vector<QByteArray>& packets,
                                                    std::optional<MIDIEndpointRef> source) {
    if (!isListening_) return;
    if (source) {
        if (hasUSBMIDIInterface_ && isNetworkMIDISource(propertiesOf(*source))) {
            connectSources();
            if (hasUSBMIDIInterface_) return;
        }
        // An empty set blocks nothing at first, but after a refresh the source must really be in
        // the set.
        if (!allowedInputSources_.isEmpty() && !allowedInputSources_.contains(*source)) {
            connectSources();
            if (!allowedInputSources_.contains(*source)) return;
        }
    } else if (hasUSBMIDIInterface_) {
        // A packet without a source cannot be shown to be local, so it is dropped as long as local
        // sources keep priority.
        connectSources();
        if (hasUSBMIDIInterface_) return;
    }
    for (const QByteArray& packet : packets) processPacket(packet);
}

// One wall time and one reading of the selection serve all values of the packet. Parsing and
// storing go on while another source is selected, so the parser state and latest sample stay
// current; only publishing stops.
void CoreMIDITimecodeManager::processPacket(QByteArrayView bytes) {
    const QDateTime now = environment_.scheduler->wallClockNow();
    const bool selected = isMIDITimecodeSelected();
    const auto values = parser_.decodePacket(bytes, environment_.scheduler->monotonicSeconds());
    for (const MIDIStreamTimecode& value : values) {
        // Only a value that was stored is published.
        if (!storeLatestSample(value.parsePath, value.fullFrameHex, now)) continue;
        if (!selected) continue;
        const QString text = value.timecode.stringValue();
        // The weak pointer turns null when the status object is destroyed, so it is tested before
        // each use.
        if (oscStatus_) oscStatus_->setEosNetTimeCode(text);
        if (oscStatus_) oscStatus_->setEosNetTimeCodeLastReceived(now);
    }
}

// Builds the sample completely before taking the lock, so a reader on another thread waits only
// for the assignment. A refused text leaves the previous sample in place.
bool CoreMIDITimecodeManager::storeLatestSample(CoreMIDIParsePath parsePath, const std::optional<QString>& fullFrameHex,
                                                const QDateTime& receivedAt) {
    if (!fullFrameHex) return false;
    const auto timecode = MIDITimecode::fromFullFrame(*fullFrameHex);
    if (!timecode) return false;
    TimecodeSample sample;
    sample.timecode = *timecode;
    sample.wallTimestamp = receivedAt;
    sample.monotonicReceipt = environment_.scheduler->monotonicSeconds();
    sample.transportCompensationFrames = transportCompensationFrames(parsePath);
    sample.source = TimecodeInputSource::coreMIDI;
    std::lock_guard lock(latestSampleLock_);
    latestSample_ = sample;
    return true;
}

// Returns a copy made under the lock, which stays valid whatever the main thread stores next.
std::optional<TimecodeSample> CoreMIDITimecodeManager::latestSample() const {
    std::lock_guard lock(latestSampleLock_);
    return latestSample_;
}

void CoreMIDITimecodeManager::resetDiagnostics() {
    diagnosticsState_ = CoreMIDITimecodeDiagnosticsState{};
    setDiagnostics(CoreMIDITimecodeDiagnosticsSnapshot{});
}

// Like the setters below, it stores the value before emitting, so a slot that reads the property
// sees the new state, and an unchanged value emits nothing.
void CoreMIDITimecodeManager::setIsListening(bool value) {
    if (isListening_ == value) return;
    isListening_ = value;
    emit isListeningChanged();
}

void CoreMIDITimecodeManager::setDiagnostics(const CoreMIDITimecodeDiagnosticsSnapshot& value) {
    if (diagnostics_ == value) return;
    diagnostics_ = value;
    emit diagnosticsChanged();
}

void CoreMIDITimecodeManager::setSourceEndpoint(const QString& value) {
    if (sourceEndpoint_ == value) return;
    sourceEndpoint_ = value;
    emit sourceEndpointChanged();
}

void CoreMIDITimecodeManager::setIsLocalMIDIAvailable(bool value) {
    if (isLocalMIDIAvailable_ == value) return;
    isLocalMIDIAvailable_ = value;
    emit isLocalMIDIAvailableChanged();
}

void CoreMIDITimecodeManager::setHasUSBMIDIInterface(bool value) {
    if (hasUSBMIDIInterface_ == value) return;
    hasUSBMIDIInterface_ = value;
    emit hasUSBMIDIInterfaceChanged();
}

}  // namespace tolvek
