/*
 * Runs one gateway from start to stop around a state and a socket set that the publisher, agent
 * and session are given as well. A start resets the state, opens the UDP 5568 listener and joins
 * the passive groups, then tries the control plane and arms a one-shot timer for a second try.
 * Readable sockets are handed to the agent (SLP) or the session (both CSL listeners), while status
 * updates pass through a wrapper that remembers the last text. Stopping releases timers and
 * notifiers before the sockets, then clears the state.
 */
#include "timecode/ETCResponseGWEngine.h"

#include "timecode/ETCResponseGWLog.h"
#include "timecode/ETCResponseGWNetwork.h"
#include "timecode/ETCResponseGWSLPMessages.h"

#include <QSocketNotifier>

namespace tolvek {

// The list must not be empty: openSocketsAndStart takes its first entry as the state's multicast
// group.
QStringList ETCResponseGWEngine::passiveGroups(ETCResponseGatewayType type) {
    if (type == ETCResponseGatewayType::midi) return {QStringLiteral("239.193.151.163")};
    return {QStringLiteral("239.193.151.163"), QStringLiteral("239.195.103.49"), QStringLiteral("239.192.239.49"),
            QStringLiteral("239.193.151.49")};
}

// The helpers get the engine's own services_, not the argument. passiveBootstrapTimer_ is declared
// after session_, so the callback that cancels it must not run while session_ is being
// constructed.
ETCResponseGWEngine::ETCResponseGWEngine(const ETCResponseGWServices& services, ETCResponseGWLatestSample& latestSample,
                                         ETCResponseGWTimecodePublisher::StatusTimecodeSink statusTimecodeSink)
    : services_(services),
      latestSample_(latestSample),
      publisher_(state_, *services_.log, *services_.scheduler, latestSample, std::move(statusTimecodeSink)),
      agent_(state_, sockets_, services_),
      session_(state_, sockets_, services_, agent_, publisher_, [this] { passiveBootstrapTimer_.cancel(); }) {
    // Posting through this object keeps the run's last text.
    const auto postStatus = services.postStatus;
    // Calls the copy taken above, because calling services_.postStatus from here would recurse
    // into this same wrapper. The text is stored even when the caller supplied no function.
    services_.postStatus = [this, postStatus](const ETCResponseGWStatusUpdate& update) {
        lastStatusText_ = update.text;
        if (postStatus) postStatus(update);
    };
}

ETCResponseGWEngine::~ETCResponseGWEngine() { closeEverything(); }

void ETCResponseGWEngine::post(const ETCResponseGWStatusUpdate& update) { services_.postStatus(update); }

void ETCResponseGWEngine::configureAndStartIfNeeded(int rxID, ETCResponseGatewayType gatewayType) {
    services_.log->debug([&] {
        return QStringLiteral(
                   "configureAndStartIfNeeded rxID=%1 currentRxID=%2 gatewayType=%3 currentGatewayType=%4 "
                   "csl5568Socket=%5")
            .arg(rxID)
            .arg(state_.rxID)
            .arg(rawValue(gatewayType))
            .arg(rawValue(state_.gatewayType))
            .arg(sockets_.csl5568Socket());
    });
    // An open 5568 listener is what marks a run as going. If it failed to open last time, the same
    // settings lead to a full restart below.
    if (state_.rxID == rxID && state_.gatewayType == gatewayType && sockets_.csl5568) {
        if (!sockets_.isControlPlaneOpen() && !state_.passiveMode) {
            startControlPlane();
            // A failed retry has already posted its own failure text, so nothing is re-posted over
            // it.
            if (!sockets_.isControlPlaneOpen()) return;
        }
        post({lastStatusText_.isEmpty() ? etcResponseGWListeningText(state_.rxID) : lastStatusText_, std::nullopt});
        return;
    }
    // A first start takes this path too, so it also posts the restarting text with the listening
    // flag false before the new run opens anything.
    stopInternal(QStringLiteral("ETC Response Restarting"));
    buildInitialState(rxID, gatewayType);
    openSocketsAndStart();
}

// Notifiers go before the descriptors they watch, so none is left watching a closed or reused
// number. multicastSocket is a plain number borrowed from a listener, not an owner, so it is set
// to -1 rather than closed.
void ETCResponseGWEngine::closeEverything() {
    passiveBootstrapTimer_.cancel();
    session_.stopKeepaliveTimer();
    agent_.stopSLPRegistrationTimer();
    releaseNotifier(sockets_.slpSource);
    releaseNotifier(sockets_.cslSource);
    releaseNotifier(sockets_.csl5568Source);
    releaseNotifier(sockets_.multicastSource);
    sockets_.multicastSocket = -1;
    sockets_.dedicatedMulticast.reset();
    sockets_.slp.reset();
    sockets_.csl.reset();
    sockets_.csl5568.reset();
}

void ETCResponseGWEngine::stopInternal(const QString& reason) {
    services_.log->debug(QStringLiteral("stopInternal reason='") + reason + QStringLiteral("'"));
    closeEverything();
    // Assigned in place, so the helpers' state object stays the same one while its contents return
    // to defaults.
    state_ = ETCResponseGWRuntimeState();
    latestSample_.set(std::nullopt);
    post({reason, false});
    // Must follow the post, which has just stored the reason as the last text; otherwise the next
    // run could re-post it.
    lastStatusText_.clear();
}

// The order matters: the attribute list is built from the RX mask and local address set before it.
// serviceCID is not assigned here but comes from the fresh state.
void ETCResponseGWEngine::buildInitialState(int rxID, ETCResponseGatewayType gatewayType) {
    state_ = ETCResponseGWRuntimeState();
    state_.rxID = rxID;
    state_.attemptSLPACNDiscovery = true;
    state_.gatewayType = gatewayType;
    state_.rxMaskString = slp::rxMaskText(rxID);
    state_.localIP = services_.network->detectLocalIP();
    state_.serviceURL = slp::serviceURL(state_.serviceCID);
    state_.valuesServiceURL = slp::valuesServiceURL();
    state_.attributeList = slp::attributeList(state_.serviceCID, gatewayType, state_.rxMaskString, state_.localIP);
    services_.log->debug([&] {
        return QStringLiteral("buildInitialState rxID=%1 gatewayType=%2 rxMask=").arg(rxID).arg(rawValue(gatewayType)) +
               state_.rxMaskString + QStringLiteral(" localIP=") + state_.localIP + QStringLiteral(" serviceCID=") +
               slp::cidText(state_.serviceCID);
    });
}

void ETCResponseGWEngine::openSocketsAndStart() {
    const ETCResponseGWLog& log = *services_.log;
    log.debug(QStringLiteral("[ETCResponseGW] openSocketsAndStart begin"));
    FileDescriptor passive = services_.network->openUDPListenerSocket(kETCResponseGWPassivePort);
    if (!passive) {
        log.debug(QStringLiteral("failed to open passive timecode listener on port %1").arg(kETCResponseGWPassivePort));
        post({etcResponseGWListeningFailedText(state_.rxID), false});
        return;
    }
    sockets_.csl5568 = std::move(passive);
    sockets_.multicastSocket = sockets_.csl5568Socket();
    const QStringList groups = passiveGroups(state_.gatewayType);
    state_.multicastListenPort = kETCResponseGWPassivePort;
    state_.multicastGroup = groups.first();
    state_.multicastPort = kETCResponseGWPassivePort;

    bool joinedAny = false;
    // A group that cannot be parsed or joined is only logged. The run goes on even if no join
    // succeeds, with joinedMulticast left false.
    for (const QString& group : groups) {
        const auto address = parseIPv4Address(group);
        const bool joined =
            address && services_.network->joinMulticast(sockets_.csl5568Socket(), *address, state_.localIP);
        log.debug(
            (joined ? QStringLiteral("passive multicast joined ") : QStringLiteral("passive multicast join failed ")) +
            group + QStringLiteral(":%1").arg(kETCResponseGWPassivePort));
        joinedAny = joinedAny || joined;
    }
    state_.joinedMulticast = joinedAny;
    if (joinedAny) log.debug(QStringLiteral("[ETCResponseGW] passive bootstrap joined at least one multicast group"));
    // buildInitialState sets attemptSLPACNDiscovery, so a run starts with passiveMode false and
    // the detection window open.
    state_.passiveMode = !state_.attemptSLPACNDiscovery;
    state_.passiveDetectionWindowActive = state_.attemptSLPACNDiscovery;
    log.debug([&] {
        return QStringLiteral("listeners ready slpFD=%1 cslFD=%2 csl5568FD=%3 multicastFD=%4")
            .arg(sockets_.slpSocket())
            .arg(sockets_.cslSocket())
            .arg(sockets_.csl5568Socket())
            .arg(sockets_.multicastSocket);
    });
    // Only the 5568 listener is open at this point; startControlPlane calls this again for the SLP
    // and CSL sockets.
    startReadSources();
    if (state_.attemptSLPACNDiscovery) {
        startControlPlane();
        if (state_.attemptSLPACNDiscovery) startPassiveBootstrapTimer();
    }
    // Listening: the 5568 listener is open. A control-plane failure keeps its text.
    if (sockets_.isControlPlaneOpen())
        post({etcResponseGWListeningText(state_.rxID), true});
    else
        post({lastStatusText_, true});
}

void ETCResponseGWEngine::startReadSources() {
    if (!services_.watchReadable) return;
    const auto start = [this](const FileDescriptor& socket, QSocketNotifier*& source, std::function<void()> handler,
                              const char* name) {
        // Makes repeated calls harmless: a closed socket is skipped, and one that already has a
        // notifier does not get a second. The pointer is taken by reference so that
        // closeEverything can release what is stored here.
        if (!socket || source) return;
        source = services_.watchReadable(socket.get(), std::move(handler));
        services_.log->debug(QLatin1String(name) + QString::number(socket.get()));
    };
    start(
        sockets_.slp, sockets_.slpSource, [this] { agent_.handleSLPPacket(); }, "SLP read source started fd=");
    start(
        sockets_.csl, sockets_.cslSource,
        [this] { session_.handleSocketReadable(ETCResponseGWSession::Listener::csl); }, "CSL read source started fd=");
    start(
        sockets_.csl5568, sockets_.csl5568Source,
        [this] { session_.handleSocketReadable(ETCResponseGWSession::Listener::csl5568); },
        "CSL 5568 read source started fd=");
}

// Opens SLP and CSL together or not at all. Both stay in local variables until the second has
// opened, so a failed attempt leaves sockets_ untouched and a later retry still gets past the
// first check.
void ETCResponseGWEngine::startControlPlane() {
    const ETCResponseGWLog& log = *services_.log;
    if (!state_.attemptSLPACNDiscovery || sockets_.slp || sockets_.csl) return;
    FileDescriptor slpSocket = services_.network->openSLPListenerSocket();
    if (!slpSocket) {
        log.debug(QStringLiteral("[ETCResponseGW] failed to open SLP listener"));
        // Carries no listening flag, because the passive listener does not depend on the control
        // plane.
        post({QStringLiteral("ETC Response Failed (SLP)"), std::nullopt});
        return;
    }
    FileDescriptor cslSocket = services_.network->openUDPListenerSocket(kETCResponseGWSessionPort);
    if (!cslSocket) {
        log.debug(QStringLiteral("failed to open CSL listener on port %1").arg(kETCResponseGWSessionPort));
        post({QStringLiteral("ETC Response Failed (ACN)"), std::nullopt});
        return;  // the SLP socket closes here
    }
    sockets_.slp = std::move(slpSocket);
    sockets_.csl = std::move(cslSocket);
    if (!sockets_.csl5568) {
        sockets_.csl5568 = services_.network->openUDPListenerSocket(kETCResponseGWPassivePort);
        if (sockets_.csl5568)
            log.debug(QStringLiteral("opened auxiliary timecode listener on port %1 fd=%2")
                          .arg(kETCResponseGWPassivePort)
                          .arg(sockets_.csl5568Socket()));
    }
    if (sockets_.csl5568) {
        sockets_.multicastSocket = sockets_.csl5568Socket();
        state_.multicastListenPort = kETCResponseGWPassivePort;
    } else {
        // Without a 5568 listener, multicast falls back to the CSL socket, and the listen port in
        // the state has to change with it.
        sockets_.multicastSocket = sockets_.cslSocket();
        state_.multicastListenPort = kETCResponseGWSessionPort;
    }
    startReadSources();
    session_.startKeepaliveTimer();
    agent_.startSLPRegistrationTimer();
    log.debug(
        QStringLiteral("control plane ready slpFD=%1 cslFD=%2").arg(sockets_.slpSocket()).arg(sockets_.cslSocket()));
    post({etcResponseGWListeningText(state_.rxID), std::nullopt});
}

// Armed whether or not the first control-plane attempt succeeded; if it did, the later
// startControlPlane call returns at once because its sockets are open.
void ETCResponseGWEngine::startPassiveBootstrapTimer() {
    if (!state_.attemptSLPACNDiscovery) return;
    passiveBootstrapTimer_ = services_.scheduler->schedule(services_.timerContext,
                                                           Scheduler::delayFromSeconds(kPassiveDetectionWindowSeconds),
                                                           [this] { passiveBootstrapTimerFired(); });
    services_.log->debug(QStringLiteral("[ETCResponseGW] passive bootstrap timer started"));
}

void ETCResponseGWEngine::passiveBootstrapTimerFired() {
    passiveBootstrapTimer_.cancel();
    // Clearing the window flag below limits this retry to one per run. Further attempts come only
    // through configureAndStartIfNeeded.
    if (!state_.passiveDetectionWindowActive || state_.passiveMode) return;
    state_.passiveDetectionWindowActive = false;
    services_.log->debug(QStringLiteral("[ETCResponseGW] no passive stream detected, starting SLP/ACN negotiation"));
    startControlPlane();
}

}  // namespace tolvek
