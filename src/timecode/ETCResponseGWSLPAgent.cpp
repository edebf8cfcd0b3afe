/*
 * Serves the SLP side of a run: datagrams from the SLP socket are parsed, filtered by sender and
 * passed on by function. A matching service or attribute request goes through selectServer(),
 * which on first use fixes the run's server and rebuilds the address-dependent attribute list, and
 * is answered after that. A directory agent's advert just records its address, to which the timer
 * and selectServer() send the registrations. Matching and replies read the service URLs from the
 * shared state, so these must be set before the first request is handled.
 */
#include "timecode/ETCResponseGWSLPAgent.h"

#include "timecode/ETCResponseGWLog.h"
#include "timecode/ETCResponseGWNetwork.h"
#include "timecode/ETCResponseGWSLPMessages.h"

#include <chrono>

namespace tolvek {
namespace {

QString endpointText(const IPv4Endpoint& endpoint) {
    return endpoint.addressText() + QStringLiteral(":") + QString::number(endpoint.port);
}

}  // namespace

ETCResponseGWSLPAgent::ETCResponseGWSLPAgent(ETCResponseGWRuntimeState& state, ETCResponseGWSockets& sockets,
                                             const ETCResponseGWServices& services)
    : state_(state), sockets_(sockets), services_(services) {}

void ETCResponseGWSLPAgent::handleSLPPacket() {
    char buffer[kReceiveBufferBytes];
    // The socket is checked again before each read, so the loop ends if handling a datagram has
    // closed it. The cap keeps a burst from holding the queue.
    for (int count = 0; count < kMaximumDatagramsPerRead && sockets_.slp; ++count) {
        const auto received = receiveIPv4Datagram(sockets_.slpSocket(), buffer, sizeof buffer);
        // Ends the pass when nothing is waiting or the read fails, and also on an empty datagram.
        if (!received || received->size < 1) break;
        handleSLPDatagram(QByteArrayView(buffer, received->size), received->sender);
    }
}

void ETCResponseGWSLPAgent::handleSLPDatagram(QByteArrayView datagram, const IPv4Endpoint& sender) {
    const ETCResponseGWLog& log = *services_.log;
    const double now = services_.scheduler->monotonicSeconds();
    const QString senderIP = sender.addressText();
    ++state_.slpPacketCount;
    // 0 stands for no line yet; after the first, lines come at least a second apart. Packets at
    // 5.0, 5.4 and 6.1 s give lines at 5.0 and 6.1, the second with the count 3. Malformed packets
    // count too, since parsing comes later.
    if (state_.lastSLPActivityLogAt == 0 || now - state_.lastSLPActivityLogAt >= 1.0) {
        log.debug([&] {
            return QStringLiteral("SLP activity packets=%1 last=").arg(state_.slpPacketCount) + endpointText(sender) +
                   QStringLiteral(" bytes=%1").arg(datagram.size());
        });
        state_.lastSLPActivityLogAt = now;
    }
    const auto header = slp::parseSLPHeader(datagram);
    if (!header) {
        log.debug([&] {
            return QStringLiteral("SLP parse header failed source=") + endpointText(sender) +
                   QStringLiteral(" bytes=%1").arg(datagram.size());
        });
        return;
    }
    log.debug([&] {
        return QStringLiteral("SLP <- ") + endpointText(sender) +
               QStringLiteral(" bytes=%1 function=%2 xid=%3")
                   .arg(datagram.size())
                   .arg(header->functionID)
                   .arg(header->xid);
    });
    const auto function = static_cast<slp::Function>(header->functionID);
    // An empty lastKnownDAIP compares unequal to the sender, so until an advert is seen the server
    // alone passes. Adverts are exempt because a directory agent may appear or change its address
    // after the server was chosen.
    if (state_.serverIP && senderIP != *state_.serverIP && senderIP != state_.lastKnownDAIP &&
        function != slp::Function::directoryAgentAdvertisement) {
        log.verbose([&] {
            return QStringLiteral("SLP ignoring packet from non-session source ") + endpointText(sender) +
                   QStringLiteral(" function=%1").arg(header->functionID);
        });
        return;
    }
    switch (function) {
        case slp::Function::directoryAgentAdvertisement:
            // No registration is sent from here; the next timer run or selectServer() uses the
            // address. A later advert replaces it.
            state_.lastKnownDAIP = senderIP;
            log.debug(QStringLiteral("SLP DA advert seen from ") + senderIP);
            break;
        case slp::Function::attributeRequest:
            handleAttributeRequest(datagram, header->headerLength, header->xid, sender);
            break;
        case slp::Function::serviceRequest:
            handleServiceRequest(datagram, header->headerLength, header->xid, sender);
            break;
        // The acknowledge is logged and nothing waits for it: a lost registration is made good by
        // the next timed one.
        case slp::Function::serviceAcknowledge:
            log.debug(QStringLiteral("SLP service acknowledge received xid=%1 from ").arg(header->xid) + senderIP);
            break;
        default:
            log.debug(QStringLiteral("SLP unhandled function=%1 from ").arg(header->functionID) + endpointText(sender));
            break;
    }
}

void ETCResponseGWSLPAgent::handleAttributeRequest(QByteArrayView datagram, qsizetype headerLength, uint16_t xid,
                                                   const IPv4Endpoint& sender) {
    const ETCResponseGWLog& log = *services_.log;
    const auto request = slp::parseAttributeRequest(datagram, headerLength);
    if (!request) {
        log.debug(QStringLiteral("[ETCResponseGW] SLP attribute request parse failed"));
        return;
    }
    // A substring match: the requested URL may carry more text around either service URL.
    if (!request->url.contains(state_.serviceURL) && !request->url.contains(state_.valuesServiceURL)) {
        log.debug(QStringLiteral("[ETCResponseGW] SLP attribute request URL did not match service URL"));
        return;
    }
    // Must come before the reply is built: for the first server it replaces localIP and
    // attributeList, which the next statement sends. In the other order that server would get the
    // values from before the detection.
    selectServer(sender.addressText());
    services_.network->sendEphemeral(state_.localIP, slp::buildAttributeReply(xid, state_.attributeList),
                                     sender.addressText(), sender.port);
    log.debug([&] {
        return QStringLiteral("SLP attribute reply sent to ") + endpointText(sender) +
               QStringLiteral(" xid=%1").arg(xid);
    });
}

void ETCResponseGWSLPAgent::handleServiceRequest(QByteArrayView datagram, qsizetype headerLength, uint16_t xid,
                                                 const IPv4Endpoint& sender) {
    const ETCResponseGWLog& log = *services_.log;
    const auto request = slp::parseServiceRequest(datagram, headerLength);
    if (!request) {
        log.debug(QStringLiteral("[ETCResponseGW] SLP service request parse failed"));
        return;
    }
    if (request->serviceType != QLatin1String(slp::kServiceType)) {
        log.debug(QStringLiteral("SLP service type mismatch '") + request->serviceType + QStringLiteral("'"));
        return;
    }
    const QString deviceClass = slp::deviceClass(state_.gatewayType);
    // The predicate is not evaluated as a filter expression. It is enough that it holds the device
    // class of the configured gateway type, in the same upper case.
    if (!request->predicate.contains(deviceClass)) {
        log.debug(QStringLiteral("SLP service predicate did not contain match DMP CD ") + deviceClass);
        return;
    }
    // For the first matching request this sets the localIP that the reply is sent from, and with
    // the SLP socket open and a directory agent known it also registers ahead of the reply.
    selectServer(sender.addressText());
    services_.network->sendEphemeral(state_.localIP,
                                     slp::buildServiceReply(xid, {state_.serviceURL, state_.valuesServiceURL}),
                                     sender.addressText(), sender.port);
    log.debug([&] {
        return QStringLiteral("SLP service reply sent to ") + endpointText(sender) + QStringLiteral(" xid=%1").arg(xid);
    });
}

void ETCResponseGWSLPAgent::startSLPRegistrationTimer() {
    if (!state_.attemptSLPACNDiscovery || registrationTimer_.isPending()) return;
    // A repeating task's first run comes one interval after it is scheduled,
    // so the first registration is a single-shot task that starts the
    // repeating one.
    registrationTimer_ = services_.scheduler->schedule(
        services_.timerContext, Scheduler::delayFromSeconds(kFirstRegistrationSeconds), [this] {
            sendSLPRegistration();
            // The repeating task takes the place of the single-shot one in the same member, so
            // stopSLPRegistrationTimer() cancels whichever is current. Registrations fall due 10,
            // 100 and 190 s after the start, and so on.
            registrationTimer_ = services_.scheduler->schedule(
                services_.timerContext, Scheduler::delayFromSeconds(kRegistrationIntervalSeconds),
                [this] { sendSLPRegistration(); }, Scheduler::Repeat::repeating);
        });
    services_.log->debug(QStringLiteral("[ETCResponseGW] SLP registration timer started"));
}

void ETCResponseGWSLPAgent::stopSLPRegistrationTimer() { registrationTimer_.cancel(); }

void ETCResponseGWSLPAgent::sendSLPRegistration() {
    const ETCResponseGWLog& log = *services_.log;
    // Checked before the identifiers are drawn, so a skipped run uses up none.
    if (!state_.lastKnownDAIP) {
        log.debug(QStringLiteral("[ETCResponseGW] SLP service registration skipped (no DA IP)"));
        return;
    }
    // The two messages carry successive identifiers, so their acknowledges, which are logged by
    // xid, can be told apart. The state keeps the following one for the next round.
    const uint16_t firstXID = state_.nextSLPXID;
    state_.nextSLPXID = slp::nextXID(state_.nextSLPXID);
    const uint16_t secondXID = state_.nextSLPXID;
    state_.nextSLPXID = slp::nextXID(state_.nextSLPXID);
    const QByteArray first = slp::buildServiceRegistration(firstXID, state_.serviceURL, state_.attributeList);
    const QByteArray second = slp::buildServiceRegistration(secondXID, state_.valuesServiceURL, state_.attributeList);
    const QString directoryAgent = *state_.lastKnownDAIP;
    for (const QByteArray& message : {first, second}) {
        // The listener is preferred because an acknowledge returns to the sending port, where
        // handleSLPPacket() reads it. From a temporary socket the registration still goes out, but
        // its acknowledge has no reader.
        if (sockets_.slp)
            services_.network->sendDatagram(sockets_.slpSocket(), message, directoryAgent, slp::kPort);
        else
            services_.network->sendEphemeral(std::nullopt, message, directoryAgent, slp::kPort);
    }
    log.debug([&] {
        return QStringLiteral("SLP service registration sent xid=%1 url=").arg(firstXID) + state_.serviceURL +
               QStringLiteral(" and valuesURL=") + state_.valuesServiceURL + QStringLiteral(" -> ") + directoryAgent +
               QStringLiteral(":%1").arg(slp::kPort);
    });
}

void ETCResponseGWSLPAgent::selectServer(const QString& address) {
    // Also returns when the chosen server asks again, so repeated requests neither detect the
    // local address anew nor register again.
    if (state_.serverIP) return;
    state_.serverIP = address;
    // The attribute list embeds localIP, so the detection has to come first.
    state_.localIP = services_.network->detectLocalIP(address);
    state_.attributeList =
        slp::attributeList(state_.serviceCID, state_.gatewayType, state_.rxMaskString, state_.localIP);
    services_.log->debug([&] {
        return QStringLiteral("server selected serverIP=") + address + QStringLiteral(" localIP=") + state_.localIP +
               QStringLiteral(" serverACNPort=%1").arg(state_.serverACNPort);
    });
    // While no directory agent is known, this ends in the skipped line and the registration is
    // left to a later timer run.
    if (sockets_.slp) sendSLPRegistration();
}

}  // namespace tolvek
