/*
 * Checks Art-Net timecode from the bytes of one packet up to the value shown in the status object.
 * The parser tests hand crafted packets straight to the parse functions. The manager tests send
 * real datagrams through local UDP sockets and wait until a sample or a published text appears.
 * The fixture supplies a manual clock, a recorder for printed lines and the settings, which the
 * manager reads through a callback; a test therefore changes the fields first and calls start()
 * afterwards. Sockets bound by the tests themselves show whether the manager holds, shares or has
 * released a port.
 */
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/ArtNetTimecodePacket.h"
#include "timecode/TimecodeListenerQueue.h"

#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "ReceiverTestSupport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tolvek;
using tolvek::test::waitUntil;

namespace {

using R = MIDITimecodeFrameRate;

// An ArtTimeCode packet, every field as given.
QByteArray artTimeCode(uint8_t frames, uint8_t seconds, uint8_t minutes, uint8_t hours, uint8_t type) {
    // The explicit length 8 takes in the literal's terminating zero. The fields then lie at fixed
    // offsets that the tests patch: OpCode 8 and 9, version 10 and 11, filler 12, StreamId 13,
    // frames 14, seconds 15, minutes 16, hours 17, type 18. That makes 19 bytes in all.
    QByteArray p("Art-Net", 8);               // ID with its zero byte
    p.append(char(0x00)).append(char(0x97));  // OpCode 0x9700, little-endian
    p.append(char(0)).append(char(14));       // ProtVerHi, ProtVerLo
    p.append(char(0));                        // Filler1
    p.append(char(0));                        // StreamId
    p.append(char(frames)).append(char(seconds)).append(char(minutes)).append(char(hours));
    p.append(char(type));
    return p;
}

// Works on its own copy, so one valid packet can serve as the base of many rows, and calls can be
// nested to change two bytes. The offset must lie inside the packet.
QByteArray withByte(QByteArray packet, int offset, uint8_t value) {
    packet[offset] = char(value);
    return packet;
}

TEST(ArtTimeCodePacket, AcceptsOnlyPacketsThatKeepEveryRule) {
    // The arguments follow the wire order, frames first: 4, 3, 2, 1 reads as 01:02:03:04, and type
    // 1 is expected as mtc25.
    const QByteArray valid = artTimeCode(4, 3, 2, 1, 1);
    struct Row {
        const char* name;
        QByteArray packet;
        std::optional<MIDITimecode> expected;
    };
    // Refused rows depart from a good packet in one field, so a failure points at one rule. The
    // version is compared as a 16-bit number: bytes 1 and 0 give 256, which passes the minimum of
    // 14 although the low byte alone would not. Frames are limited to 29 whatever the rate, so 29
    // is accepted even at 24 fps.
    const std::vector<Row> rows = {
        {"valid", valid, MIDITimecode{1, 2, 3, 4, R::mtc25}},
        {"18 bytes", valid.left(18), std::nullopt},
        {"wrong ID", withByte(valid, 0, 'a'), std::nullopt},
        {"ID with a non-zero eighth byte", withByte(valid, 7, '!'), std::nullopt},
        {"OpCode in big-endian order", withByte(withByte(valid, 8, 0x97), 9, 0x00), std::nullopt},
        {"protocol version 13", withByte(valid, 11, 13), std::nullopt},
        {"protocol version 1.0 (256)", withByte(withByte(valid, 10, 1), 11, 0), MIDITimecode{1, 2, 3, 4, R::mtc25}},
        {"StreamId 1", withByte(valid, 13, 1), std::nullopt},
        {"type 4", artTimeCode(4, 3, 2, 1, 4), std::nullopt},
        {"hours 24", artTimeCode(4, 3, 2, 24, 1), std::nullopt},
        {"minutes 60", artTimeCode(4, 3, 60, 1, 1), std::nullopt},
        {"seconds 60", artTimeCode(4, 60, 2, 1, 1), std::nullopt},
        {"frames 30", artTimeCode(30, 3, 2, 1, 3), std::nullopt},
        {"frames 29 at 24 fps", artTimeCode(29, 59, 59, 23, 0), MIDITimecode{23, 59, 59, 29, R::mtc24}},
        {"drop frame", artTimeCode(4, 3, 2, 1, 2), MIDITimecode{1, 2, 3, 4, R::mtc2997d}},
        {"SMPTE 30", artTimeCode(4, 3, 2, 1, 3), MIDITimecode{1, 2, 3, 4, R::mtc30}},
        {"trailing bytes", valid + QByteArray("\xff\xff\x01", 3), MIDITimecode{1, 2, 3, 4, R::mtc25}},
        {"filler set", withByte(valid, 12, 0xAA), MIDITimecode{1, 2, 3, 4, R::mtc25}},
    };
    // A non-fatal check with the row's name lets the remaining rows run after a mismatch.
    for (const Row& row : rows) EXPECT_EQ(parseArtTimeCode(row.packet), row.expected) << row.name;
}

TEST(ArtTimeCodePacket, UpdateCarriesTextAndArtNetSample) {
    // A fixed UTC time and an arbitrary receipt value make it visible that the parser passes both
    // through and reads no clock itself.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());
    const auto update = parseArtTimeCodePacket(artTimeCode(29, 3, 2, 1, 0), at, 42.5);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->value, "01:02:03:29");
    EXPECT_EQ(update->receivedAt, at);
    ASSERT_TRUE(update->sample);
    EXPECT_EQ(update->sample->timecode, (MIDITimecode{1, 2, 3, 29, R::mtc24}));
    EXPECT_EQ(update->sample->wallTimestamp, at);
    EXPECT_EQ(update->sample->monotonicReceipt, 42.5);
    EXPECT_EQ(update->sample->transportCompensationFrames, 0);
    EXPECT_EQ(update->sample->source, TimecodeInputSource::artNet);
    // Drop-frame timecode, type 2, is written with a semicolon before the frames; the loop below
    // pins the colon for the other three types.
    EXPECT_EQ(parseArtTimeCodePacket(artTimeCode(4, 3, 2, 1, 2), at, 0)->value, "01:02:03;04");
    for (uint8_t type : {0, 1, 3})
        EXPECT_EQ(parseArtTimeCodePacket(artTimeCode(4, 3, 2, 1, type), at, 0)->value, "01:02:03:04");
}

// A UDP port nothing is bound to right now.
uint16_t freePort() {
    // The zeroed address carries port 0, which makes the kernel choose a free port at bind;
    // getsockname then reads the choice back.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname takes the buffer size in and writes the address size out, so this cannot be a
    // constant.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // Converted to host byte order, the form in which the settings and the socket helpers here
    // take a port.
    return ntohs(address.sin_port);
}

void sendDatagram(const QByteArray& bytes, const char* address, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    // A fatal assertion leaves only this helper, not the calling test, which goes on and then
    // fails at its own wait.
    ASSERT_EQ(::sendto(fd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              bytes.size());
    ::close(fd);
}

enum class Reuse { none, address, port };

// A socket bound to the port with the given reuse option, closed at the end.
struct BoundSocket {
    BoundSocket(uint16_t port, Reuse reuse) {
        // The reuse option has to be set before bind, since the kernel decides there whether the
        // port may be shared.
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        if (reuse == Reuse::address) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (reuse == Reuse::port) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        // The result is stored instead of asserted because one test expects the bind to be
        // refused.
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // Two seconds bound the wait in receive(), so a datagram that does not arrive fails the
        // test instead of hanging it.
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~BoundSocket() { ::close(fd); }
    QByteArray receive() {
        char buffer[512];
        // A timeout or an error gives -1 and ends as an empty array, which differs from any packet
        // a test sends. A datagram over 512 bytes would be cut.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, n) : QByteArray();
    }
    int fd = -1;
    bool bound = false;
};

TEST(TimecodeReceiverSettings, ReadsOSCSettingsWeakly) {
    QTemporaryDir dir;
    DefaultsStore defaults(dir.filePath(QStringLiteral("Tolvek.json")));
    SecretStore secrets(QStringLiteral("TolvekTimecodeTest"), std::chrono::milliseconds(200));
    auto settings = std::make_unique<OSCSettings>(defaults, secrets, nullptr);
    // The reader is made once and called after each change, so it has to fetch current values on
    // every call.
    const TimecodeReceiverSettingsReader read = timecodeReceiverSettingsReader(settings.get());
    settings->setTimecodeInputSource(TimecodeInputSource::artNet);
    settings->setArtNetTimecodePort(7000);
    EXPECT_EQ(read(), (TimecodeReceiverSettingsValues{TimecodeInputSource::artNet, 7000}));
    settings->setTimecodeInputSource(TimecodeInputSource::coreMIDI);
    EXPECT_EQ(read()->timecodeInputSource, TimecodeInputSource::coreMIDI);
    // Once the settings object is gone the same reader must yield nothing instead of touching the
    // deleted object.
    settings.reset();
    EXPECT_EQ(read(), std::nullopt);
}

class ArtNetManagerTest : public ::testing::Test {
protected:
    // The manager keeps pointers to the fixture's clock and status. Tests hold it in a local
    // variable, so it is destroyed before those members.
    std::unique_ptr<ArtNetTimecodeManager> makeManager(TimecodeListenerQueue* queue = nullptr) {
        ArtNetTimecodeManager::Environment environment;
        environment.clock = &scheduler;
        environment.printLine = lines.printer();
        environment.listenerQueue = queue;
        auto manager = std::make_unique<ArtNetTimecodeManager>(std::move(environment));
        manager->setOscStatus(&status);
        manager->setOscSettings([this]() -> std::optional<TimecodeReceiverSettingsValues> {
            if (!settingsAlive) return std::nullopt;
            return settings;
        });
        return manager;
    }

    test::ManualScheduler scheduler;
    test::LineRecorder lines;
    OSCStatus status;
    // Set to false, the callback answers like the reader of a deleted settings object.
    bool settingsAlive = true;
    TimecodeReceiverSettingsValues settings{TimecodeInputSource::artNet, 6454};
};

TEST_F(ArtNetManagerTest, ListensOnlyOnAllowedPorts) {
    auto manager = makeManager();
    // 8554 lies inside the permitted range and is refused all the same; 80 and 1023 are below it
    // and 65535 is above it.
    for (uint16_t port : {8554, 80, 1023, 65535}) {
        settings.artNetTimecodePort = port;
        manager->start();
        EXPECT_FALSE(manager->isListening()) << port;
        EXPECT_EQ(manager->listeningPort(), std::nullopt) << port;
    }
    // A refused port is silent: no line is printed, unlike a failed bind.
    EXPECT_TRUE(lines.take().isEmpty());
    // The two ends of the range, 1024 and 65534, are both allowed. The second start also moves a
    // running listener from one port to the other.
    for (uint16_t port : {1024, 65534}) {
        settings.artNetTimecodePort = port;
        manager->start();
        EXPECT_TRUE(manager->isListening()) << port;
        EXPECT_EQ(manager->listeningPort(), port);
        EXPECT_EQ(lines.take(), QStringList{QStringLiteral("Art-Net Timecode: Listening on UDP port %1").arg(port)});
    }
    // When the settings are gone, start() has to end the listener left running by the loop.
    settingsAlive = false;
    manager->start();
    EXPECT_FALSE(manager->isListening());
}

TEST_F(ArtNetManagerTest, RestartWithSamePortKeepsSocketAndChangedPortRebinds) {
    auto manager = makeManager();
    const uint16_t first = freePort();
    settings.artNetTimecodePort = first;
    manager->start();
    manager->start();
    // Two starts but one line: the second found the port unchanged and did not bind again.
    EXPECT_EQ(lines.take().size(), 1);

    // The second port has to differ, or the next start would count as a repeat and leave the old
    // socket open.
    uint16_t second = freePort();
    while (second == first) second = freePort();
    settings.artNetTimecodePort = second;
    manager->start();
    EXPECT_EQ(manager->listeningPort(), second);
    // The old socket is closed: a socket without address reuse binds it.
    BoundSocket exclusive(first, Reuse::none);
    EXPECT_TRUE(exclusive.bound);
}

TEST_F(ArtNetManagerTest, BindFailureIsPrintedAndLeavesStopped) {
    const uint16_t port = freePort();
    // Linux lets UDP sockets share a port through SO_REUSEADDR only if both set it. This one does
    // not, so the manager's bind fails.
    BoundSocket exclusive(port, Reuse::none);
    ASSERT_TRUE(exclusive.bound);
    auto manager = makeManager();
    settings.artNetTimecodePort = port;
    manager->start();
    EXPECT_FALSE(manager->isListening());
    EXPECT_EQ(
        lines.take(),
        QStringList{QStringLiteral("Art-Net Timecode: Failed to bind port %1 - Address already in use").arg(port)});
}

TEST_F(ArtNetManagerTest, UnicastStoresSampleAndPublishesWhileArtNetIsSelected) {
    auto manager = makeManager();
    const uint16_t port = freePort();
    settings.artNetTimecodePort = port;
    manager->start();
    // It carries 01:01:01:01, a time different from the valid packet's, so an accepted one could
    // be told apart.
    sendDatagram(withByte(artTimeCode(1, 1, 1, 1, 1), 13, 1), "127.0.0.1", port);  // StreamId 1: ignored
    sendDatagram(artTimeCode(4, 3, 2, 1, 1), "127.0.0.1", port);
    ASSERT_TRUE(waitUntil([&] { return status.eosNetTimeCode().has_value(); }));
    EXPECT_EQ(status.eosNetTimeCode(), QStringLiteral("01:02:03:04"));
    // The manual clock stands still unless advanced, so the receipt times can be compared exactly.
    EXPECT_EQ(status.eosNetTimeCodeLastReceived(), scheduler.wallClockNow());
    const auto sample = manager->latestSample();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->value, "01:02:03:04");
    EXPECT_EQ(sample->sample->monotonicReceipt, scheduler.monotonicSeconds());

    // Another source selected: the sample moves on, the show state does not.
    settings.timecodeInputSource = TimecodeInputSource::coreMIDI;
    sendDatagram(artTimeCode(5, 3, 2, 1, 1), "127.0.0.1", port);
    ASSERT_TRUE(waitUntil([&] { return manager->latestSample()->value == "01:02:03:05"; }));
    // A wrongly queued publication would run here; without this step the next check could pass
    // merely because it came too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(status.eosNetTimeCode(), QStringLiteral("01:02:03:04"));

    manager->stop();
    EXPECT_EQ(manager->latestSample(), std::nullopt);
    EXPECT_FALSE(manager->isListening());
    EXPECT_EQ(manager->listeningPort(), std::nullopt);
}

TEST_F(ArtNetManagerTest, BroadcastIsSharedWithAnotherListenerOnThePort) {
    const uint16_t port = freePort();
    auto manager = makeManager();
    settings.artNetTimecodePort = port;
    manager->start();
    ASSERT_TRUE(manager->isListening());
    // A socket using SO_REUSEPORT could take a share of the unicast datagrams:
    // it cannot join, as the receiver does not set SO_REUSEPORT.
    EXPECT_FALSE(BoundSocket(port, Reuse::port).bound);
    // Binding succeeds because the receiver sets SO_REUSEADDR as well, and a broadcast datagram is
    // then copied to both sockets.
    BoundSocket other(port, Reuse::address);  // another Art-Net program on the same port
    ASSERT_TRUE(other.bound);

    const QByteArray packet = artTimeCode(10, 20, 30, 12, 3);
    sendDatagram(packet, "255.255.255.255", port);
    EXPECT_EQ(other.receive(), packet);
    ASSERT_TRUE(waitUntil([&] { return manager->latestSample().has_value(); }));
    // The packet was built as frames 10, seconds 20, minutes 30, hours 12, hence 12:30:20:10.
    EXPECT_EQ(manager->latestSample()->value, "12:30:20:10");
}

TEST_F(ArtNetManagerTest, OneReadKeepsEveryPacketButHandsOnlyTheNewestToTheMainThread) {
    // Declared before the manager so that it is destroyed after the manager that uses it.
    TimecodeListenerQueue queue(QStringLiteral("test.artnet"));
    auto manager = makeManager(&queue);
    const uint16_t port = freePort();
    settings.artNetTimecodePort = port;
    manager->start();

    int publications = 0;
    QObject::connect(&status, &OSCStatus::eosNetTimeCodeChanged, [&] { ++publications; });
    // Hold the listener queue while three packets queue up in the socket.
    std::promise<void> release;
    // A shared future can be copied into the posted task, which a plain future cannot.
    std::shared_future<void> released = release.get_future().share();
    queue.post([released] { released.wait(); });
    for (uint8_t frames : {1, 2, 3}) sendDatagram(artTimeCode(frames, 0, 0, 0, 1), "127.0.0.1", port);
    // By now the three datagrams wait in the socket, so the listener finds them together in one
    // read.
    release.set_value();

    ASSERT_TRUE(waitUntil([&] { return publications > 0; }));
    // Waits behind work still on the listener queue, then lets the main thread run what that work
    // posted. A surplus second publication would be counted before the check.
    queue.postSync([] {});
    QCoreApplication::processEvents();
    EXPECT_EQ(publications, 1);
    EXPECT_EQ(status.eosNetTimeCode(), QStringLiteral("00:00:00:03"));
    EXPECT_EQ(manager->latestSample()->value, "00:00:00:03");
}

}  // namespace
