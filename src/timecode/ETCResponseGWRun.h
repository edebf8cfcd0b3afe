#pragma once
// What one run of the emulated ETC Response gateway keeps, shared by the
// pieces that serve it (the engine, the SLP agent, the SDT session and the
// timecode publisher): the runtime state, the sockets with their read
// sources, and the services the pieces call.
//
// Listener queue only, like everything of a run.

#include "model/SourceSettingTypes.h"
#include "platform/Socket.h"
#include "timecode/MIDIQuarterFrameAssembler.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>

class QObject;
class QSocketNotifier;

namespace tolvek {

class ETCResponseGWLog;
class ETCResponseGWNetwork;
class Scheduler;

// The fixed ports of the emulated gateway.
inline constexpr uint16_t kETCResponseGWPassivePort = 5568;
inline constexpr uint16_t kETCResponseGWSessionPort = 63284;

// Everything of one run. The default value is a stopped gateway with a new
// random service CID and first SLP transaction identifier.
struct ETCResponseGWRuntimeState {
    QString localIP = QStringLiteral("127.0.0.1");
    int rxID = 1;
    bool attemptSLPACNDiscovery = true;
    ETCResponseGatewayType gatewayType = ETCResponseGatewayType::smpte;
    QString rxMaskString = QStringLiteral("1");
    QUuid serviceCID = QUuid::createUuid();
    QString serviceURL;
    QString valuesServiceURL;
    QString attributeList;
    std::optional<QString> serverIP;
    uint16_t serverACNPort = 49154;
    std::optional<QUuid> serverCID;
    uint16_t serverChannel = 1;
    uint16_t localMemberID = 1;
    uint32_t serverTotalSequence = 0;
    uint32_t serverReliableSequence = 0;
    bool connected = false;
    double nextKeepaliveAt = 0;
    std::optional<int> acnTxSocket;
    uint32_t ackTotalSequence = 4418;
    uint32_t ackReliableSequence = 4417;
    uint32_t ackOldestSequence = 4417;
    std::optional<QString> multicastGroup;
    std::optional<uint16_t> multicastPort;
    std::optional<uint16_t> multicastListenPort;
    bool joinedMulticast = false;
    uint64_t keepaliveCount = 0;
    double lastKeepaliveLogAt = 0;
    double lastKeepaliveIdleLogAt = 0;
    std::optional<QString> lastPublishedTimecode;
    std::optional<QString> lastStatusPublishedTimecode;
    double lastStatusPublishAt = 0;
    bool hasSetReceivingStatus = false;
    uint64_t slpPacketCount = 0;
    double lastSLPActivityLogAt = 0;
    uint16_t nextSLPXID = randomSLPXID();
    std::optional<QString> lastKnownDAIP;
    bool passiveMode = false;
    bool passiveDetectionWindowActive = false;
    MIDIQuarterFrameAssembler midiQuarterFrameAssembler;
    bool channelParamsPending = false;
    double fastKeepaliveUntil = 0;
    bool keepaliveTimerUsesFastCadence = true;

    // Uniform in 1 to 65535.
    static uint16_t randomSLPXID();
};

// The sockets of a run and their read sources. The three listeners and a
// dedicated multicast listener are owned here; `multicastSocket` names one of
// them (or none), so nothing is closed twice.
struct ETCResponseGWSockets {
    FileDescriptor slp;                 // UDP 427
    FileDescriptor csl;                 // UDP 63284
    FileDescriptor csl5568;             // UDP 5568
    FileDescriptor dedicatedMulticast;  // a listener of its own on the session's multicast port
    int multicastSocket = -1;

    QSocketNotifier* slpSource = nullptr;
    QSocketNotifier* cslSource = nullptr;
    QSocketNotifier* csl5568Source = nullptr;
    QSocketNotifier* multicastSource = nullptr;

    int slpSocket() const { return slp.get(); }
    int cslSocket() const { return csl.get(); }
    int csl5568Socket() const { return csl5568.get(); }
    bool isControlPlaneOpen() const { return slp.isValid() && csl.isValid(); }
};

// A status change for the main thread: the text, and the listening flag when
// it changes with it.
struct ETCResponseGWStatusUpdate {
    QString text;
    std::optional<bool> isListening;
    friend bool operator==(const ETCResponseGWStatusUpdate&, const ETCResponseGWStatusUpdate&) = default;
};

// The services a run's pieces call.
struct ETCResponseGWServices {
    const ETCResponseGWLog* log = nullptr;
    const ETCResponseGWNetwork* network = nullptr;
    // Clocks and timers; timers run on the thread of `timerContext`.
    Scheduler* scheduler = nullptr;
    QObject* timerContext = nullptr;
    // Hands a status change to the main thread.
    std::function<void(const ETCResponseGWStatusUpdate&)> postStatus;
    // Watches a socket for reading on the listener queue; the notifier is
    // released with releaseNotifier(). May give null (nothing watched).
    std::function<QSocketNotifier*(int fd, std::function<void()> onReadable)> watchReadable;
};

// "ETC Response Listening (RX ID n)" and the other texts that carry the RX ID.
QString etcResponseGWListeningText(int rxID);
QString etcResponseGWListeningFailedText(int rxID);
QString etcResponseGWConnectedText(int rxID);
QString etcResponseGWReceivingText(int rxID);

}  // namespace tolvek
