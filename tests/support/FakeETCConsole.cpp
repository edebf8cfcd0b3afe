// A fake Eos console for the ETC Response gateway: run in a network namespace
// of its own, it finds the gateway by SLP, joins it in an SDT session, sends
// timecode on the session's multicast group and checks every keepalive. What
// the Parts of the console do, in order; one "key value..." line per finding
// on standard output, "done" at the end. Debian has no SLP/SDT console.
//
//   fake-etc-console session <gatewayIP> <localIP> <secondLocalIP> <rxMask>
//   fake-etc-console passive <localIP> <rxMask>
//
// On "need-registration" the driving test moves the gateway's clock.

#include "support/ETCConsolePackets.h"

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace tolvek::test::console;
using Clock = std::chrono::steady_clock;
// How long the console waits for an answer of the gateway, whose clock the
// test moves while it reads these lines: long enough for a loaded machine.
constexpr std::chrono::seconds kPatience{30};

namespace {

const QUuid kConsoleCID = QUuid::fromString(QStringLiteral("{C0C0C0C0-1111-2222-3333-444455556666}"));
constexpr uint16_t kChannel = 0x0203;
constexpr uint16_t kMemberID = 5;

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void fail(const char* what) {
    say(QByteArray("error ") + what + " " + strerror(errno));
    std::exit(1);
}

sockaddr_in address(const QByteArray& ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, ip.constData(), &a.sin_addr) != 1) fail("address");
    return a;
}

int udpSocket(const QByteArray& localIP, uint16_t port, const QByteArray& multicastInterface = {}) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in local = address(localIP, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) fail("bind");
    if (!multicastInterface.isEmpty()) {
        in_addr interface = address(multicastInterface, 0).sin_addr;
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
    }
    return fd;
}

void joinGroup(int fd, const QByteArray& group, const QByteArray& interface) {
    ip_mreq request{};
    request.imr_multiaddr = address(group, 0).sin_addr;
    request.imr_interface = address(interface, 0).sin_addr;
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) fail("join");
}

void sendTo(int fd, const QByteArray& bytes, const QByteArray& ip, uint16_t port) {
    const sockaddr_in to = address(ip, port);
    if (::sendto(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0)
        fail("sendto");
}

struct Datagram {
    QByteArray bytes;
    QByteArray senderIP;
};

std::optional<Datagram> receive(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buffer[4096];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return Datagram{QByteArray(buffer, n), QByteArray(text)};
}

// Waits for an SLP message of the function.
std::optional<Datagram> receiveSLP(int fd, uint8_t function, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        auto datagram = receive(fd, left);
        if (!datagram) return std::nullopt;
        const auto header = readSLPHeader(datagram->bytes);
        if (header && header->function == function) return datagram;
    }
    return std::nullopt;
}

// Checks one keepalive wrapper of the gateway; counts what it saw.
struct KeepaliveCheck {
    uint32_t lastTotal = 0;
    int keepalives = 0;
    int connectAccepts = 0;
    int acknowledgements = 0;
    int requests = 0;
    int errors = 0;
    uint32_t lastAcknowledged = 0;
    // The console's reliable sequence: what its JOIN gave, up to what it sent last.
    uint32_t minimumAck = 0;
    uint32_t expectedAck = 0;

    void check(const Datagram& datagram) {
        const auto root = readRootLayer(datagram.bytes);
        if (!root || root->pdus.size() != 1) return error("not one SDT PDU");
        const auto& [vector, data] = root->pdus[0];
        if (vector == 6 || vector == 4) return;  // JOIN_ACCEPT, reciprocal JOIN
        if (vector != 2 || data.size() < 20) return error("not an UNREL_WRAP");
        if (bigEndian(data, 0, 2) != 4417) return error("channel");
        const uint32_t total = bigEndian(data, 2, 4);
        if (lastTotal && total != lastTotal + 1) return error("total sequence");
        lastTotal = total;
        const uint32_t first = bigEndian(data, 14, 2), last = bigEndian(data, 16, 2);
        if (first != last) return error("member range");
        if (data.size() == 20) {
            if (first != kMemberID) return error("request without member");
            ++requests;
            ++keepalives;
            return;
        }
        if (data.size() != 37 || first != 0xFFFF) return error("block");
        if (bigEndian(data, 22, 2) != kMemberID || bigEndian(data, 24, 4) != 1 || bigEndian(data, 28, 2) != kChannel)
            return error("block header");
        const auto blockVector = static_cast<uint8_t>(data[32]);
        if (blockVector == 10) {
            if (bigEndian(data, 33, 4) != 2) return error("connect accept");
            ++connectAccepts;
        } else if (blockVector == 14) {
            const uint32_t acknowledged = bigEndian(data, 33, 4);
            if (acknowledged < minimumAck || acknowledged > expectedAck) return error("ack sequence");
            ++acknowledgements;
            ++keepalives;
            lastAcknowledged = acknowledged;
        } else {
            return error("block vector");
        }
    }
    void error(const char* what) {
        ++errors;
        say(QByteArray("keepalive-error ") + what);
    }
};

QByteArray join(const QUuid& gatewayCID, uint32_t reliable, const QByteArray& group) {
    return rootLayer(kConsoleCID, vectorPDU(4, joinData(gatewayCID, kMemberID, kChannel, reliable, reliable,
                                                        std::make_pair(group, uint16_t(5568)))));
}

// Sends timecode on the group for at least `duration` and until the gateway
// has acknowledged one of these packets and `enough` holds (a loaded machine
// answers late; kPatience bounds the wait), checking what arrives meanwhile.
void streamAndCheck(int acn, int multicast, const QByteArray& group, uint32_t& sequence, uint32_t rxMask,
                    uint8_t frames, KeepaliveCheck& check, std::chrono::milliseconds duration,
                    const std::function<bool()>& enough) {
    const uint32_t first = sequence + 1;
    const auto start = Clock::now();
    const auto done = [&] {
        return Clock::now() - start >= duration && check.lastAcknowledged >= first && enough();
    };
    auto nextSend = Clock::now();
    while (!done() && Clock::now() - start < kPatience) {
        if (Clock::now() >= nextSend) {
            ++sequence;
            check.expectedAck = sequence;
            sendTo(multicast, timecodePacket(kConsoleCID, kChannel, sequence, smptePayload(rxMask, 1, 1, 2, 3, frames)),
                   group, 5568);
            nextSend += std::chrono::milliseconds(100);
        }
        if (auto datagram = receive(acn, std::chrono::milliseconds(20))) check.check(*datagram);
    }
}

int session(const QByteArray& gatewayIP, const QByteArray& localIP, const QByteArray& secondIP, uint32_t rxMask) {
    const int slp = udpSocket("0.0.0.0", 427, localIP);
    joinGroup(slp, "239.255.255.253", localIP);
    const int acn = udpSocket(localIP, 49154, localIP);

    // Stray traffic first: a probe and an sACN packet to both ACN ports.
    for (uint16_t port : {uint16_t(5568), uint16_t(63284)}) {
        sendTo(acn, "probe", gatewayIP, port);
        sendTo(acn, sacnDataPacket(kConsoleCID, 1, 7), gatewayIP, port);
    }
    say("strays-sent");

    // The console is the directory agent; then it looks for gateways.
    sendTo(slp, directoryAgentAdvert(1, "service:directory-agent://" + localIP), "239.255.255.253", 427);
    const QByteArray predicate = "(csl-esta.dmp=*6D00FEE5-4E35-8899-F0C5-B0ADA0222F65*)";
    sendTo(slp, serviceRequest(100, "service:acn.esta", predicate), "239.255.255.253", 427);
    QString serviceURL;
    // Replies and the registration made at the server's choice arrive in
    // either order on the SLP socket.
    int registrations = 0;
    const auto end = Clock::now() + kPatience;
    while ((serviceURL.isEmpty() || registrations < 2) && Clock::now() < end) {
        const auto datagram = receive(slp, std::chrono::milliseconds(200));
        if (!datagram) continue;
        const auto header = readSLPHeader(datagram->bytes);
        if (!header) continue;
        if (header->function == 2) {
            const auto urls = readServiceReplyURLs(datagram->bytes);
            if (urls.size() != 2) continue;
            serviceURL = urls[0].url;
            say("srvrply from=" + datagram->senderIP + " xid=" + QByteArray::number(header->xid) +
                " url=" + serviceURL.toUtf8() + " values=" + urls[1].url.toUtf8());
        } else if (header->function == 3) {
            const auto registration = readServiceRegistration(datagram->bytes);
            if (!registration) continue;
            ++registrations;
            say("srvreg at=choice fresh=" + QByteArray::number(header->flags == 0x4000) + " url=" +
                registration->entry.url.toUtf8() + " lifetime=" + QByteArray::number(registration->entry.lifetime));
        }
    }
    if (serviceURL.isEmpty()) fail("no service reply");

    sendTo(slp, attributeRequest(101, serviceURL.toUtf8()), gatewayIP, 427);
    const auto attributes = receiveSLP(slp, 7, kPatience);
    if (!attributes) fail("no attribute reply");
    say("attrs " + readAttributeReply(attributes->bytes).value_or(QString()).toUtf8());

    say("need-registration");
    // Shorter: the program's own run (no test moving its clock) may not
    // register again this soon, and only the two-host test looks.
    const auto timed = receiveSLP(slp, 3, std::chrono::seconds(15));
    say(QByteArray("srvreg at=timer ") + (timed ? "yes" : "no"));

    const QUuid gatewayCID = QUuid::fromString(serviceURL.mid(QStringLiteral("service:acn.esta:///").size()));
    uint32_t sequence = 1000;
    sendTo(acn, join(gatewayCID, sequence, "239.192.1.23"), gatewayIP, 63284);
    bool accepted = false, reciprocal = false;
    const auto joinEnd = Clock::now() + kPatience;
    while (!(accepted && reciprocal) && Clock::now() < joinEnd) {
        const auto datagram = receive(acn, std::chrono::milliseconds(200));
        if (!datagram) continue;
        const auto root = readRootLayer(datagram->bytes);
        if (!root || root->pdus.empty()) continue;
        const auto& [vector, data] = root->pdus[0];
        if (vector == 6 && data.size() == 26 && bigEndian(data, 16, 2) == kChannel &&
            bigEndian(data, 18, 2) == kMemberID)
            accepted = true;
        if (vector == 4 && data.size() == 40 && bigEndian(data, 18, 2) == 4417) reciprocal = true;
    }
    say(QByteArray("joined accept=") + (accepted ? "yes" : "no") + " reciprocal=" + (reciprocal ? "yes" : "no"));
    // Accept the gateway's channel.
    QByteArray acceptData = gatewayCID.toRfc4122();
    acceptData += QByteArray::fromHex("1141") + QByteArray::fromHex("0005") + QByteArray::fromHex("00001141") +
                  QByteArray::fromHex("0203");
    sendTo(acn, rootLayer(kConsoleCID, vectorPDU(6, acceptData)), gatewayIP, 63284);

    const int multicast = udpSocket(localIP, 0, localIP);
    KeepaliveCheck check;
    check.minimumAck = check.expectedAck = sequence;
    streamAndCheck(acn, multicast, "239.192.1.23", sequence, rxMask, 4, check, std::chrono::milliseconds(1500),
                   [&] { return check.connectAccepts > 0; });
    say("keepalives=" + QByteArray::number(check.keepalives) + " acks=" + QByteArray::number(check.acknowledgements) +
        " requests=" + QByteArray::number(check.requests) +
        " connectAccepts=" + QByteArray::number(check.connectAccepts) + " errors=" + QByteArray::number(check.errors));

    // A second console's JOIN is not answered.
    const int second = udpSocket(secondIP, 49154, secondIP);
    sendTo(second, rootLayer(QUuid::createUuid(), vectorPDU(4, joinData(gatewayCID, 9, 0x0999, 1, 1, std::nullopt))),
           gatewayIP, 63284);
    int answered = 0;
    while (receive(second, std::chrono::milliseconds(300))) ++answered;
    say("second answered=" + QByteArray::number(answered));

    // A JOIN that moves the group; timecode follows there.
    sendTo(acn, join(gatewayCID, sequence, "239.192.1.24"), gatewayIP, 63284);
    KeepaliveCheck after;
    after.minimumAck = after.expectedAck = sequence;
    streamAndCheck(acn, multicast, "239.192.1.24", sequence, rxMask, 5, after, std::chrono::milliseconds(1000),
                   [] { return true; });
    say("moved keepalives=" + QByteArray::number(after.keepalives) + " errors=" + QByteArray::number(after.errors));
    say("done");
    return 0;
}

int passive(const QByteArray& localIP, uint32_t rxMask) {
    const int multicast = udpSocket(localIP, 0, localIP);
    const QUuid gatewayCID = QUuid::createUuid();
    for (int i = 0; i < 10; ++i) {
        sendTo(multicast, timecodePacket(gatewayCID, 1, i + 1, smptePayload(rxMask, 1, 1, 2, 3, 6)), "239.193.151.163",
               5568);
        ::usleep(50'000);
    }
    say("done");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const QByteArray scenario = argc > 1 ? argv[1] : "";
    if (scenario == "session" && argc == 6)
        return session(argv[2], argv[3], argv[4], static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)));
    if (scenario == "passive" && argc == 4)
        return passive(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    std::fprintf(stderr, "usage: fake-etc-console session GATEWAY LOCAL SECOND RXMASK | passive LOCAL RXMASK\n");
    return 2;
}
