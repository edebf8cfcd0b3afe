// The socket helper: options read back from the kernel, bind errors, dual
// stack, multicast membership and the notifier on an EventQueue.

#include "platform/EventQueue.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <QByteArray>

#include <atomic>
#include <optional>
#include <chrono>
#include <thread>

namespace tolvek {
namespace {

// The tests open real sockets through the helper and then ask the kernel, with getsockopt, fcntl
// or loopback traffic, whether each one ended up as requested. Where a port is needed, a socket
// binds port 0 and boundPort reads back the kernel's choice, so no fixed port has to be free.
// Failures are checked by the step that failed and the errno, sometimes with the option name as
// well. This function starts its value at -1, so a failed read cannot pass for an option that is
// off.
int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0) << std::strerror(errno);
    return value;
}

// Non-blocking is a file status flag (F_GETFL) while close-on-exec is a descriptor flag (F_GETFD),
// so each check needs its own fcntl command.
bool isNonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }
bool isCloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Sends one datagram from a throwaway socket; it is never bound, so the kernel picks the source
// port at sendto. The length comes from strlen, so the terminating zero is not sent.
void sendIPv4(uint16_t port, const char* bytes) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // ASSERT_GT needs a function returning void, and a failure leaves this function only, not the
    // test that called it.
    ASSERT_GT(::sendto(fd, bytes, std::strlen(bytes), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    ::close(fd);
}

TEST(FileDescriptor, ClosesOnResetAndDestructionButNotAfterRelease) {
    int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
    {
        FileDescriptor owner(raw);
        EXPECT_TRUE(owner.isValid());
        // The source has to give up the number on a move: both objects are destroyed at the end of
        // this block, and the descriptor may be closed only once.
        FileDescriptor moved(std::move(owner));
        EXPECT_FALSE(owner.isValid());
        EXPECT_EQ(moved.get(), raw);
    }
    // Asking for the flags of a closed number fails with EBADF. The check must come before
    // anything else opens a descriptor, because the kernel hands out the lowest free number again.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed by the moved-to owner
    EXPECT_EQ(errno, EBADF);

    raw = ::socket(AF_INET, SOCK_DGRAM, 0);
    {
        FileDescriptor owner(raw);
        EXPECT_EQ(owner.release(), raw);
    }
    EXPECT_NE(::fcntl(raw, F_GETFD), -1);  // released: still open
    // After release nobody owns the number, so a new owner takes it over, which also shows that
    // reset closes without waiting for destruction.
    FileDescriptor later(raw);
    later.reset();
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

TEST(Socket, OpensCloseOnExecSocketsOfTheKindAskedFor) {
    struct Row {
        int family;
        SocketType type;
        SocketBlocking blocking;
        int expectedType;
        int expectedProtocol;
    };
    // The last two columns are what the kernel should report. SO_TYPE comes back without the
    // creation flags, so a non-blocking TCP socket still reads as plain SOCK_STREAM.
    const Row rows[] = {
        {AF_INET, SocketType::udp, SocketBlocking::nonBlocking, SOCK_DGRAM, IPPROTO_UDP},
        {AF_INET6, SocketType::udp, SocketBlocking::blocking, SOCK_DGRAM, IPPROTO_UDP},
        {AF_INET, SocketType::tcp, SocketBlocking::nonBlocking, SOCK_STREAM, IPPROTO_TCP},
        {AF_INET6, SocketType::tcp, SocketBlocking::nonBlocking, SOCK_STREAM, IPPROTO_TCP},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.family == AF_INET ? "IPv4" : "IPv6");
        auto socket = openSocket(row.family, row.type, row.blocking);
        ASSERT_TRUE(socket) << socket.error().systemText().toStdString();
        EXPECT_EQ(intOption(socket->get(), SOL_SOCKET, SO_DOMAIN), row.family);
        EXPECT_EQ(intOption(socket->get(), SOL_SOCKET, SO_TYPE), row.expectedType);
        EXPECT_EQ(intOption(socket->get(), SOL_SOCKET, SO_PROTOCOL), row.expectedProtocol);
        EXPECT_EQ(isNonBlocking(socket->get()), row.blocking == SocketBlocking::nonBlocking);
        EXPECT_TRUE(isCloseOnExec(socket->get()));
    }

    // A Unix-domain family cannot carry TCP. The failure must be placed at the create step, while
    // the exact errno is left open.
    auto refused = openSocket(AF_UNIX, SocketType::tcp);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().step, SocketError::Step::create);
    EXPECT_NE(refused.error().code, 0);
}

TEST(Socket, OptionsReadBackFromTheKernel) {
    // The braces fill the options by position: family, port, address reuse, broadcast, dual stack,
    // multicast group. Three neighbouring fields are bools, so reordering them would still compile
    // but change what these tests ask for.
    auto udp = openUdpSocket({AF_INET6, 0, true, true, true, std::nullopt});
    ASSERT_TRUE(udp) << udp.error().systemText().toStdString();
    const int fd = udp->get();
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_REUSEPORT), 0);  // never set
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_BROADCAST), 1);
    EXPECT_EQ(intOption(fd, IPPROTO_IPV6, IPV6_V6ONLY), 0);
    EXPECT_TRUE(isNonBlocking(fd));
    auto port = boundPort(fd);
    ASSERT_TRUE(port);
    EXPECT_NE(*port, 0);

    // With the switches off the same options must read 0, which shows that the 1s above came from
    // the request and not from a default.
    auto plain = openUdpSocket({AF_INET, 0, false, false, false, std::nullopt});
    ASSERT_TRUE(plain);
    EXPECT_EQ(intOption(plain->get(), SOL_SOCKET, SO_REUSEADDR), 0);
    EXPECT_EQ(intOption(plain->get(), SOL_SOCKET, SO_BROADCAST), 0);

    auto tcp = openSocket(AF_INET, SocketType::tcp);
    ASSERT_TRUE(tcp);
    // Idle time, probe interval and probe count get three different values so that a mix-up would
    // show. With these, a silent peer is given up after about 45 + 5 * 7 = 80 seconds.
    ASSERT_TRUE(enableKeepalive(tcp->get(), {45, 7, 5}));
    EXPECT_EQ(intOption(tcp->get(), SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(intOption(tcp->get(), IPPROTO_TCP, TCP_KEEPIDLE), 45);
    EXPECT_EQ(intOption(tcp->get(), IPPROTO_TCP, TCP_KEEPINTVL), 7);
    EXPECT_EQ(intOption(tcp->get(), IPPROTO_TCP, TCP_KEEPCNT), 5);

    // A value the kernel refuses names the option that failed.
    const SocketStatus refused = enableKeepalive(tcp->get(), {0, 7, 5});
    ASSERT_FALSE(refused);
    // An idle time of 0 is out of range for the kernel. Comparing the whole error checks step,
    // errno and option name together.
    EXPECT_EQ(refused.error(), (SocketError{SocketError::Step::option, EINVAL, QStringLiteral("TCP_KEEPIDLE")}));
    EXPECT_EQ(refused.error().systemText(), QStringLiteral("Invalid argument"));
}

TEST(Socket, BindReportsAPortInUseUnlessBothSocketsShareIt) {
    auto holder = openUdpSocket({AF_INET, 0, false, false, false, std::nullopt});
    ASSERT_TRUE(holder);
    const uint16_t port = boundPort(holder->get()).value();

    // The second socket asks for address reuse but the holder did not, and one side alone is not
    // enough. The refusal has to come from bind, not from setting the option.
    auto second = openUdpSocket({AF_INET, port, true, false, false, std::nullopt});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().step, SocketError::Step::bind);
    EXPECT_EQ(second.error().code, EADDRINUSE);
    EXPECT_EQ(second.error().systemText(), QStringLiteral("Address already in use"));

    // The dual-stack any-address covers IPv4 too.
    auto dual = openUdpSocket({AF_INET6, port, false, false, true, std::nullopt});
    ASSERT_FALSE(dual);
    EXPECT_EQ(dual.error().code, EADDRINUSE);

    // Now both sockets set address reuse before binding, so the second may take the port the
    // kernel chose for the first.
    auto sharedA = openUdpSocket({AF_INET, 0, true, false, false, std::nullopt});
    ASSERT_TRUE(sharedA);
    const uint16_t sharedPort = boundPort(sharedA->get()).value();
    auto sharedB = openUdpSocket({AF_INET, sharedPort, true, false, false, std::nullopt});
    EXPECT_TRUE(sharedB) << sharedB.error().systemText().toStdString();
}

TEST(Socket, MulticastMembershipNeedsAGroupAddress) {
    // Addresses are numbers in host byte order, first part highest: 0xEF, 01, 02, FE is
    // 239.1.2.254. Multicast covers first parts 224 to 239, so 127 below is refused, and the
    // caller gets an error instead of a socket without its membership.
    auto joined = openUdpSocket({AF_INET, 0, true, false, false, 0xEF0102FE /* 239.1.2.254 */});
    EXPECT_TRUE(joined) << joined.error().systemText().toStdString();

    auto refused = openUdpSocket({AF_INET, 0, true, false, false, 0x7F000001 /* 127.0.0.1 */});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().step, SocketError::Step::membership);
    EXPECT_EQ(refused.error().code, EINVAL);
}

TEST(Socket, NotifierOnTheQueueSeesADualStackSocketReceiveIPv4) {
    EventQueue queue(QStringLiteral("test.socket"));
    auto socket = openUdpSocket({AF_INET6, 0, false, false, true, std::nullopt});
    ASSERT_TRUE(socket);
    const uint16_t port = boundPort(socket->get()).value();

    // The callback writes these on the queue while the test reads them on its own thread, hence
    // the atomics. onQueue is set before the count goes up, so once the test sees a count of 1,
    // onQueue is already valid.
    std::atomic<int> datagrams{0};
    std::atomic<bool> onQueue{false};
    QSocketNotifier* notifier = nullptr;
    const int fd = socket->get();
    // A Qt socket notifier belongs to the thread it is created on, so it is both created and
    // released in work posted to the queue.
    queue.postSync([&] {
        notifier = watchSocket(queue, fd, QSocketNotifier::Read, [&] {
            onQueue = queue.isCurrent();
            // The loop below drains the socket until recv finds nothing. It ends only because
            // openUdpSocket makes the socket non-blocking; otherwise the last recv would hold up
            // the queue.
            char buffer[64];
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) ++datagrams;
        });
    });
    sendIPv4(port, "one");
    // The deadline turns a notification that never comes into a failed check instead of a hanging
    // test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (datagrams.load() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(datagrams.load(), 1);
    EXPECT_TRUE(onQueue.load());

    queue.postSync([&] {
        // releaseNotifier also sets the caller's pointer to null, which is what makes the second
        // call harmless.
        releaseNotifier(notifier);
        EXPECT_EQ(notifier, nullptr);
        releaseNotifier(notifier);  // null: nothing
    });
    sendIPv4(port, "two");
    // The empty task lets the queue work through what was posted before it, and the pause gives a
    // stray notification time to show up. The second datagram stays unread in the socket.
    queue.postSync([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(datagrams.load(), 1);  // released: no more reads
}

TEST(Socket, IPv4TextReadsOnlyDottedAddresses) {
    struct Row {
        const char* text;
        std::optional<uint32_t> address;
    };
    const Row rows[] = {
        {"192.168.1.20", 0xC0A80114},
        {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFF},
        {"239.255.255.253", 0xEFFFFFFD},
        {"256.1.1.1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"localhost", std::nullopt},
        {"", std::nullopt},
        {"1.2.3.4.5.6.7.8.9.10.11.12", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(parseIPv4Address(QString::fromLatin1(row.text)), row.address) << row.text;
    EXPECT_EQ(ipv4AddressText(0xC0A80114), QStringLiteral("192.168.1.20"));
    EXPECT_EQ(ipv4AddressText(0), QStringLiteral("0.0.0.0"));
}

TEST(Socket, MulticastAllOffAndMembershipPerInterface) {
    UdpSocketOptions options;
    options.reuseAddress = true;
    // With IP_MULTICAST_ALL off, a socket receives only the groups it joined itself; with it on,
    // it also gets groups joined by other sockets on the machine.
    options.receiveAllMulticast = false;
    auto socket = openUdpSocket(options);
    ASSERT_TRUE(socket) << socket.error().systemText().toStdString();
    EXPECT_EQ(intOption(socket->get(), IPPROTO_IP, IP_MULTICAST_ALL), 0);
    auto plain = openUdpSocket({});
    ASSERT_TRUE(plain);
    EXPECT_EQ(intOption(plain->get(), IPPROTO_IP, IP_MULTICAST_ALL), 1);  // the system's default

    const uint32_t group = 0xEF0102FD;  // 239.1.2.253
    EXPECT_TRUE(joinIPv4MulticastGroup(socket->get(), group, INADDR_LOOPBACK));
    // Joining the same group on the same interface twice is an error, not a silent success, so
    // callers that join again must expect EADDRINUSE.
    const SocketStatus again = joinIPv4MulticastGroup(socket->get(), group, INADDR_LOOPBACK);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), (SocketError{SocketError::Step::membership, EADDRINUSE, {}}));
    // An address no interface has.
    const SocketStatus nowhere = joinIPv4MulticastGroup(socket->get(), group, 0xC0000201 /* 192.0.2.1 */);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().step, SocketError::Step::membership);
}

TEST(Socket, DatagramsCarryTheirSenderBothWays) {
    auto receiver = openUdpSocket({});
    ASSERT_TRUE(receiver);
    const uint16_t port = boundPort(receiver->get()).value();
    auto sender = openSocket(AF_INET, SocketType::udp);
    ASSERT_TRUE(sender);
    ASSERT_TRUE(bindToIPv4Address(sender->get(), 0x7F000002 /* 127.0.0.2 */, 0));
    const uint16_t senderPort = boundPort(sender->get()).value();

    // One byte shorter than "hello", to force a cut.
    char buffer[4];
    EXPECT_FALSE(receiveIPv4Datagram(receiver->get(), buffer, sizeof buffer));  // nothing waiting
    ASSERT_TRUE(sendDatagramTo(sender->get(), QByteArrayView("hello"), {INADDR_LOOPBACK, port}));
    ASSERT_TRUE(sendDatagramTo(sender->get(), QByteArrayView(), {INADDR_LOOPBACK, port}));
    std::optional<ReceivedDatagram> first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!first && std::chrono::steady_clock::now() < deadline)
        first = receiveIPv4Datagram(receiver->get(), buffer, 4);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 4);  // cut to the buffer
    // The cut-off "o" is gone: the next receive starts with the next datagram, not with the rest
    // of this one.
    EXPECT_EQ(QByteArray(buffer, 4), QByteArray("hell"));
    EXPECT_EQ(first->sender, (IPv4Endpoint{0x7F000002, senderPort}));
    EXPECT_EQ(first->sender.addressText(), QStringLiteral("127.0.0.2"));
    // Both datagrams were sent before the first was read, so no second wait is needed. An empty
    // optional would mean nothing was waiting; here there is a result whose size is 0.
    const auto empty = receiveIPv4Datagram(receiver->get(), buffer, sizeof buffer);
    ASSERT_TRUE(empty);  // a datagram of no bytes is still a datagram
    EXPECT_EQ(empty->size, 0);

    const SocketStatus refused = sendDatagramTo(-1, QByteArrayView("x"), {INADDR_LOOPBACK, port});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (SocketError{SocketError::Step::send, EBADF, {}}));
}

TEST(Socket, LocalAddressTowardATargetFollowsTheRoute) {
    auto local = localIPv4AddressToward({0x7F000005 /* 127.0.0.5 */, 9});
    ASSERT_TRUE(local) << local.error().systemText().toStdString();
    EXPECT_EQ(*local, static_cast<uint32_t>(INADDR_LOOPBACK));
}

}  // namespace
}  // namespace tolvek
