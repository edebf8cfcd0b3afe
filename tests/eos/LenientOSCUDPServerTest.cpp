// The OSC UDP listener, fed by oscsend and by raw sockets.
#include "eos/LenientOSCUDPServer.h"
#include "eos/OSCDiscoveryUDPTransport.h"
#include "platform/EventQueue.h"
#include "support/TestSupport.h"

#include "platform/osc/OscCodec.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

using namespace tolvek;
using namespace tolvek::eos;
using tolvek::test::waitUntil;

namespace {

// One callback invocation, copied whole so that the test thread can inspect it after the callback
// has returned.
struct Received {
    osc::OscMessage message;
    uint64_t timeTag;
    QString host;
    uint16_t port;
};

// Runs a listener on port 0, so the system picks a free port, and collects what its callback
// delivers. The member order matters: server_ is declared last, so it is built after the queue,
// mutex and list that its callback uses, and destroyed before them.
class ListenerHarness {
public:
    ListenerHarness()
        : server_(0, queue_, [this](const osc::OscMessage& m, uint64_t tag, const QString& host, uint16_t port) {
              // The callback has to run on the queue handed to the server. An EXPECT records a
              // breach without leaving the callback, so the datagram is still collected.
              EXPECT_TRUE(queue_.isCurrent());
              std::lock_guard lock(mutex_);
              received_.append({m, tag, host, port});
          }) {}

    LenientOSCUDPServer& server() { return server_; }
    // Returns a copy taken under the lock, so callers can index it while the callback keeps
    // appending. Two calls may give lists of different length.
    QList<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Gives unwanted datagrams time to show up. The predicate cannot become true, so the wait runs
    // out its 100 ms, and the empty task then queues behind callbacks already posted.
    void settle() {
        waitUntil([] { return false; }, std::chrono::milliseconds(100));
        queue_.postSync([] {});
    }

private:
    tolvek::EventQueue queue_{QStringLiteral("test.osc.udp")};
    std::mutex mutex_;
    QList<Received> received_;
    LenientOSCUDPServer server_;
};

}  // namespace

TEST(LenientOSCUDPServer, ReceivesFromOscsendWithThePlainIPv4Sender) {
    if (!test::haveProgram(QStringLiteral("oscsend"))) GTEST_SKIP() << "oscsend (liblo-tools) is not installed";
    ListenerHarness harness;
    // start() returns a std::error_code, which converts to false when there is no error, so
    // ASSERT_FALSE here means that the start succeeded.
    ASSERT_FALSE(harness.server().start());
    ASSERT_TRUE(harness.server().isListening());
    // The real port is known once the socket is bound, so it has to be read after start().
    const uint16_t port = harness.server().localPort();
    ASSERT_EQ(
        test::runCommand(QStringLiteral("oscsend osc.udp://127.0.0.1:%1 /qlab/reply/cue sif ok -7 2.5").arg(port)), 0);
    ASSERT_TRUE(waitUntil([&] { return harness.received().size() == 1; }));
    const Received r = harness.received()[0];
    // The type letters "sif" make oscsend send a string, an int32 and a float. 2.5 has an exact
    // binary form, so comparing floats for equality is sound here.
    EXPECT_EQ(r.message, (osc::OscMessage{"/qlab/reply/cue", {"ok", int32_t(-7), 2.5f}}));
    EXPECT_EQ(r.host, "127.0.0.1");  // no "::ffff:" prefix
    EXPECT_NE(r.port, 0);
    // A message outside a bundle carries no time tag of its own, and the callback then gets the
    // immediate tag.
    EXPECT_EQ(r.timeTag, osc::kImmediateTimeTag);
}

TEST(LenientOSCUDPServer, SenderAddressesBundlesAndGarbage) {
    ListenerHarness harness;
    ASSERT_FALSE(harness.server().start());
    const uint16_t port = harness.server().localPort();

    QUdpSocket v4;
    // Binding the sender up front fixes its port, which is compared below with the port the
    // callback reports.
    ASSERT_TRUE(v4.bind(QHostAddress::LocalHost, 0));
    // A bundle with two messages: two calls in order with the bundle's tag.
    const uint64_t tag = 0x0000000500000006ull;
    const QByteArray bundle =
        osc::encodeBundle(
            {tag, {osc::OscPacket(osc::OscMessage{"/one", {}}), osc::OscPacket(osc::OscMessage{"/two", {}})}})
            .value();
    v4.writeDatagram(bundle, QHostAddress::LocalHost, port);
    // Neither OSC message nor bundle, and an empty datagram: no call.
    v4.writeDatagram(QByteArray("garbage!"), QHostAddress::LocalHost, port);
    v4.writeDatagram(QByteArray(), QHostAddress::LocalHost, port);
    // Invalid UTF-8 in the address: the lenient decoder takes it.
    v4.writeDatagram(QByteArray::fromHex("2fc328002c000000"), QHostAddress::LocalHost, port);
    // Two messages from the bundle plus the one with the malformed address make three. The wait
    // could end before a surplus callback arrives, so settle() runs before the count is checked
    // again.
    ASSERT_TRUE(waitUntil([&] { return harness.received().size() == 3; }));
    harness.settle();
    const QList<Received> got = harness.received();
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0].message.address, "/one");
    EXPECT_EQ(got[1].message.address, "/two");
    // The halves of the tag differ, 5 and 6, so swapping its two 32-bit words would be noticed.
    EXPECT_EQ(got[0].timeTag, tag);
    EXPECT_EQ(got[1].timeTag, tag);
    EXPECT_EQ(got[0].port, v4.localPort());
    // In the bytes 2f c3 28, c3 opens a two-byte sequence but 28 cannot continue it. So c3 becomes
    // U+FFFD and 28 stays as "(".
    EXPECT_EQ(got[2].message.address, QStringLiteral("/\uFFFD("));

    QUdpSocket v6;
    // GTEST_SKIP returns from the test, so this stands after the IPv4 checks, which have run by
    // then.
    if (!v6.bind(QHostAddress::LocalHostIPv6, 0)) GTEST_SKIP() << "no IPv6 loopback";
    v6.writeDatagram(osc::encodeMessage({"/six", {}}).value(), QHostAddress::LocalHostIPv6, port);
    ASSERT_TRUE(waitUntil([&] { return harness.received().size() == 4; }));
    EXPECT_EQ(harness.received()[3].host, "::1");
}

TEST(LenientOSCUDPServer, FailedBindAndStop) {
    // A port held without SO_REUSEADDR cannot be bound again.
    const int holder = ::socket(AF_INET6, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    // With V6ONLY off the holder claims the port for IPv4 too, matching the dual-stack socket that
    // the listener opens.
    const int off = 0;
    ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    // The zeroed address has port 0, so the kernel chooses one. getsockname() then writes the
    // choice back into the same structure, in network byte order.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t taken = ntohs(address.sin6_port);

    tolvek::EventQueue queue(QStringLiteral("test.osc.udp"));
    // A plain int is enough because the test reads it after stop() and after postSync() has passed
    // through the queue that runs the callback.
    int calls = 0;
    LenientOSCUDPServer server(taken, queue,
                               [&](const osc::OscMessage&, uint64_t, const QString&, uint16_t) { ++calls; });
    const std::error_code error = server.start();
    // Comparing with std::errc goes through the portable error condition, so a system error code
    // for EADDRINUSE matches.
    EXPECT_EQ(error, std::errc::address_in_use);
    EXPECT_FALSE(server.isListening());
    EXPECT_EQ(server.socketFD(), -1);
    ::close(holder);

    server.stop();  // stopping a stopped listener changes nothing
    // The same object can start again after a failed start, now that the holder has released the
    // port.
    ASSERT_FALSE(server.start());
    server.stop();
    EXPECT_EQ(server.socketFD(), -1);
    QUdpSocket sender;
    sender.writeDatagram(osc::encodeMessage({"/late", {}}).value(), QHostAddress::LocalHost, taken);
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    queue.postSync([] {});
    EXPECT_EQ(calls, 0);  // after stop() no callback starts
}

namespace {

// Starting from -1 keeps a failed getsockopt() from looking like an option that is 0 or 1.
int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
    return value;
}

}  // namespace

TEST(EosSockets, OptionsOfTheListenerAndTheDiscoveryTransportReadBack) {
    ListenerHarness harness;
    ASSERT_FALSE(harness.server().start());
    const int listener = harness.server().socketFD();
    EXPECT_EQ(intOption(listener, SOL_SOCKET, SO_DOMAIN), AF_INET6);
    EXPECT_EQ(intOption(listener, IPPROTO_IPV6, IPV6_V6ONLY), 0);  // dual stack
    // Linux lets UDP sockets share a port through SO_REUSEADDR when each of them sets it. That is
    // why the holders in these tests leave it unset.
    EXPECT_EQ(intOption(listener, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(intOption(listener, SOL_SOCKET, SO_REUSEPORT), 0);
    // Non-blocking mode is a file status flag and close-on-exec a descriptor flag, so they need
    // F_GETFL and F_GETFD respectively. Each result is a bit mask, tested with &.
    EXPECT_TRUE(::fcntl(listener, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(listener, F_GETFD) & FD_CLOEXEC);
    harness.server().stop();

    EventQueue queue(QStringLiteral("test.discovery"));
    auto transport = OSCDiscoveryUDPTransport::create(0, queue);
    // Unlike the listener's start(), open() returns an optional error, and an empty one means
    // success.
    ASSERT_EQ(transport->open(), std::nullopt);
    const int discovery = transport->socketFD();
    // Discovery sends to broadcast addresses, which IPv6 does not have, so this socket is plain
    // IPv4.
    EXPECT_EQ(intOption(discovery, SOL_SOCKET, SO_DOMAIN), AF_INET);
    EXPECT_EQ(intOption(discovery, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(intOption(discovery, SOL_SOCKET, SO_BROADCAST), 1);
    EXPECT_EQ(intOption(discovery, SOL_SOCKET, SO_REUSEPORT), 0);
    EXPECT_TRUE(::fcntl(discovery, F_GETFL) & O_NONBLOCK);

    // A port held by a socket that does not share it: bindFailed with its text.
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t taken = ntohs(address.sin_port);
    auto refused = OSCDiscoveryUDPTransport::create(taken, queue);
    const auto error = refused->open();
    // The assertion has to come first, since the lines below dereference the optional.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, OSCDiscoveryUDPTransport::TransportError::Kind::bindFailed);
    EXPECT_EQ(error->description(), QStringLiteral("Failed to bind UDP socket to local port %1.").arg(taken));
    EXPECT_EQ(refused->socketFD(), -1);
    ::close(holder);
    // The transport is closed while its queue still exists, and the empty task lets work already
    // queued finish before the locals are destroyed.
    transport->close();
    queue.postSync([] {});
}
