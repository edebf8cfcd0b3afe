// The SMPTE text datagram framer and the UDP network timecode receiver, fed
// by datagrams sent on loopback (unicast, broadcast and multicast).

#include "model/OSCStatus.h"
#include "platform/Threads.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "timecode/SMPTEProtocolFramer.h"
#include "timecode/TimecodeUDPManager.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimeZone>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tolvek;
using namespace std::chrono_literals;
using tolvek::test::waitUntil;

namespace {

using R = MIDITimecodeFrameRate;

// 61 packs the rate code 3 above hour 1, 3b is 59 and 1d is 29. The text has no line ending, so
// tests append the one they need.
const QByteArray kFrame = "MIDI f0 7f 7f 1 1 61 3b 3b 1d f7";  // 01:59:59:29 at 30 fps non-drop

TEST(SMPTEProtocolFramer, DecodeTable) {
    const MIDITimecode expected{1, 59, 59, 29, R::mtc30};
    struct Row {
        QByteArray datagram;
        // Empty when the datagram must decode to the expected value above.
        std::optional<SMPTEFramerError> error;
    };
    // The rows also fix the order of the checks: prefix, then ending, then hex text. "MIDI \r\n"
    // passes the first two and fails as hex, while the upper-case F7 already fails as an ending.
    // 78 is rate code 3 with hour 24, one past the last. The row with a NUL inside gives its
    // length, 33, because a plain C string would stop at the NUL.
    const Row rows[] = {
        {kFrame, std::nullopt},
        {kFrame + "\r", std::nullopt},
        {kFrame + "\n", std::nullopt},
        {kFrame + "\r\n", std::nullopt},
        {kFrame + " ", SMPTEFramerError::unrecognisedTerminator},
        {"MIDI f0 7f 7f 1 1 61 3b 3b 1d F7", SMPTEFramerError::unrecognisedTerminator},
        {kFrame + "\n\r", SMPTEFramerError::unrecognisedTerminator},
        {"MIDI ", SMPTEFramerError::unrecognisedData},
        {"", SMPTEFramerError::unrecognisedData},
        {"midi f0 7f 7f 1 1 61 3b 3b 1d f7", SMPTEFramerError::unrecognisedData},
        {"MIDI:f0 7f 7f 1 1 61 3b 3b 1d f7", SMPTEFramerError::unrecognisedData},
        {"MIDI f7", SMPTEFramerError::invalidFullMessageHexString},
        {"MIDI \r\n", SMPTEFramerError::invalidFullMessageHexString},
        {"MIDI f0 7f 7f 1 1 78 0 0 0 f7", SMPTEFramerError::invalidFullMessageHexString},       // hour 24
        {"MIDI f0 7f 7f 01 01 61 3b 3b 1d f7", SMPTEFramerError::invalidFullMessageHexString},  // "01 01"
        {"MIDI f0 7f 7f 1 1 61 3b 3b 1d f6\r\n", SMPTEFramerError::invalidFullMessageHexString},
        {"MIDI f0 7f 7f 1 1 61 3b 3b 1d\xc3\xa9 f7", SMPTEFramerError::invalidFullMessageHexString},
        {QByteArray("MIDI f0 7f 7f 1 1 61\0 3b 3b 1d f7", 33), SMPTEFramerError::invalidFullMessageHexString},
    };
    for (const Row& row : rows) {
        const auto result = SMPTEProtocolFramer::decodeMessage(row.datagram);
        if (row.error) {
            ASSERT_FALSE(result) << row.datagram.toStdString();
            EXPECT_EQ(result.error(), *row.error) << row.datagram.toStdString();
        } else {
            ASSERT_TRUE(result) << row.datagram.toStdString();
            EXPECT_EQ(result.value(), expected);
        }
    }
    EXPECT_EQ(description(SMPTEFramerError::unrecognisedData), "Unrecognised SMPTE data");
    EXPECT_EQ(description(SMPTEFramerError::unrecognisedTerminator), "Unrecognised SMPTE terminator");
    EXPECT_EQ(description(SMPTEFramerError::invalidFullMessageHexString), "Invalid MIDI Full Frame hex string");
}

// Returns a descriptor that the caller must close. Port 0 skips the bind, and the system then
// assigns a port at the first send.
int udpSocket(bool reuseAddress, uint16_t bindPort = 0) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (reuseAddress) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    if (bindPort != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(bindPort);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't be
        // used in a function that returns int.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << std::strerror(errno);
    }
    return fd;
}

void send(const QByteArray& datagram, uint16_t port, const char* address = "127.0.0.1") {
    const int fd = udpSocket(false);
    // Sends multicast out through loopback, whatever the machine's default route is. It has no
    // effect on unicast or broadcast.
    const in_addr loopback{htonl(INADDR_LOOPBACK)};
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    EXPECT_EQ(
        ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        datagram.size())
        << std::strerror(errno);
    ::close(fd);
}

// A receiver with its surroundings: tests change settings or settingsGone and then look at lines,
// status and the manager.
struct Fixture {
    // The clocks of the receipt times.
    test::ManualScheduler clock;
    QStringList lines;
    OSCStatus status;
    TimecodeUDPSettingsValues settings{TimecodeInputSource::udp, std::nullopt, std::nullopt};
    bool settingsGone = false;
    // Declared last and so destroyed first, while the clock, lines and status it points to still
    // exist.
    std::unique_ptr<TimecodeUDPManager> manager;

    Fixture() {
        TimecodeUDPManager::Environment environment;
        clock.setWallClockSeconds(QDateTime(QDate(2026, 4, 2), QTime(19, 30), QTimeZone::utc()).toSecsSinceEpoch());
        environment.clock = &clock;
        environment.printLine = [this](const QString& line) { lines << line; };
        manager = std::make_unique<TimecodeUDPManager>(environment);
        manager->setOscStatus(&status);
        // Reads the fixture's fields at each call, so a change to the settings takes effect in a
        // running receiver.
        manager->setSettingsReader([this]() -> std::optional<TimecodeUDPSettingsValues> {
            if (settingsGone) return std::nullopt;
            return settings;
        });
    }
    // Polls, because datagrams are read on the listener's queue and not on the test's thread. The
    // sample is taken once per try, so the check and the comparison see the same one.
    bool hasValue(const QString& value) {
        return waitUntil([&] {
            const auto latest = manager->latestSample();
            return latest && latest->value == value;
        });
    }
};

TEST(TimecodeUDPManager, PortsOutsideTheRangeStayIdle) {
    Fixture f;
    // 1023 and 65535 are the neighbours of the allowed range, while 8554 lies inside it and is
    // refused all the same. No port at all is treated alike: idle, with no line printed.
    for (std::optional<uint16_t> port :
         {std::optional<uint16_t>(), std::optional<uint16_t>(0), std::optional<uint16_t>(80),
          std::optional<uint16_t>(1023), std::optional<uint16_t>(8554), std::optional<uint16_t>(65535)}) {
        f.manager->startListening(port, std::nullopt);
        EXPECT_FALSE(f.manager->isListening());
        EXPECT_FALSE(f.manager->listeningPort());
    }
    EXPECT_TRUE(f.lines.isEmpty());
    for (uint16_t port : {uint16_t(1024), uint16_t(65534)}) {
        f.manager->startListening(port, QStringLiteral("   "));  // blanks: unicast
        // Unicast binds within the call, so the state can be checked at once, unlike multicast.
        EXPECT_TRUE(f.manager->isListening());
        EXPECT_EQ(f.manager->listeningPort(), port);
        EXPECT_EQ(f.lines.last(), QStringLiteral("Timecode UDP: Listening on port %1").arg(port));
    }
    f.manager->stop();
    EXPECT_FALSE(f.manager->isListening());
    // Stopping puts the counters back to their defaults as well.
    EXPECT_EQ(f.manager->diagnostics(), TimecodeDiagnosticsSnapshot{});
}

TEST(TimecodeUDPManager, DecodedDatagramsBecomeTheLatestSampleAndStatus) {
    Fixture f;
    f.settings.eosNetTimeCodePort = 47001;
    f.manager->start();
    ASSERT_TRUE(f.manager->isListening());

    send(kFrame + "\r\n", 47001);
    ASSERT_TRUE(f.hasValue("01:59:59:29"));
    const auto latest = f.manager->latestSample();
    // The latest value has its text and its sample separately, so the sample is checked before it
    // is used.
    ASSERT_TRUE(latest->sample);
    EXPECT_EQ(latest->sample->timecode, (MIDITimecode{1, 59, 59, 29, R::mtc30}));
    EXPECT_EQ(latest->sample->source, TimecodeInputSource::udp);
    EXPECT_EQ(latest->sample->transportCompensationFrames, 0);
    // Exact comparison works because the manual clock stands still during the test.
    EXPECT_EQ(latest->sample->monotonicReceipt, f.clock.monotonicSeconds());
    EXPECT_EQ(latest->sample->wallTimestamp, f.clock.wallClockNow());
    EXPECT_EQ(latest->receivedAt, f.clock.wallClockNow());
    // The show state is written later than the latest sample, on the main thread, so it needs a
    // wait of its own.
    ASSERT_TRUE(waitUntil([&] { return f.status.eosNetTimeCode() == QStringLiteral("01:59:59:29"); }));
    EXPECT_EQ(f.status.eosNetTimeCodeLastReceived(), f.clock.wallClockNow());

    // Undecodable and over-long datagrams are dropped; the next one is taken.
    send("MIDI garbage", 47001);
    // 332 bytes are sent; the first 256 end in a blank, which is not an accepted ending.
    send(kFrame + QByteArray(300, ' '), 47001);  // cut to 256 bytes, no terminator
    // 41 is rate code 2, 29.97 drop-frame, with hour 1, and drop-frame values are written with a
    // semicolon before the frames.
    send("MIDI f0 7f 7f 1 1 41 0 0 1d f7", 47001);
    ASSERT_TRUE(f.hasValue("01:00:00;29"));
    ASSERT_TRUE(waitUntil([&] { return f.status.eosNetTimeCode() == QStringLiteral("01:00:00;29"); }));

    // Only while the timecode source is udp is the show state written.
    f.settings.timecodeInputSource = TimecodeInputSource::artNet;
    send("MIDI f0 7f 7f 1 1 21 2 3 4 f7", 47001);
    // The sample is still updated under another source; only the write to the show state is held
    // back.
    ASSERT_TRUE(f.hasValue("01:02:03:04"));
    QCoreApplication::processEvents();
    // Nothing signals that a write did not happen, so a wrong one gets 50 ms and two rounds of
    // events to show up before the check.
    std::this_thread::sleep_for(50ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.status.eosNetTimeCode(), QStringLiteral("01:00:00;29"));
    f.settingsGone = true;
    f.manager->start();  // settings gone: no port, so it stops
    EXPECT_FALSE(f.manager->isListening());
}

TEST(TimecodeUDPManager, RestartsOnlyOnChangeAndStopsCleanly) {
    Fixture f;
    QSignalSpy listening(f.manager.get(), &TimecodeUDPManager::isListeningChanged);
    f.manager->startListening(47002, std::nullopt);
    // A blank address counts as none, so this request equals the running one: one line, one signal
    // and an undisturbed socket.
    f.manager->startListening(47002, QStringLiteral(" "));  // same port, no address: kept
    EXPECT_EQ(f.lines.count(QStringLiteral("Timecode UDP: Listening on port 47002")), 1);
    EXPECT_EQ(listening.count(), 1);
    send(kFrame, 47002);
    ASSERT_TRUE(f.hasValue("01:59:59:29"));

    f.manager->startListening(47003, std::nullopt);  // another port: restarted
    // Checked before anything is sent to the new port, so a value here could only be left over
    // from the old one.
    EXPECT_FALSE(f.manager->latestSample()) << "a restart stops first";
    EXPECT_EQ(f.lines.last(), "Timecode UDP: Listening on port 47003");
    // Sending to a port without a listener still succeeds for UDP, so send() doesn't fail here.
    send(kFrame, 47002);  // the old port is closed
    send("MIDI f0 7f 7f 1 1 21 2 3 4 f7", 47003);
    ASSERT_TRUE(f.hasValue("01:02:03:04"));

    // After stop() nothing is stored or published; the show state keeps its value.
    ASSERT_TRUE(waitUntil([&] { return f.status.eosNetTimeCode() == QStringLiteral("01:02:03:04"); }));
    f.manager->stop();
    EXPECT_FALSE(f.manager->latestSample());
    EXPECT_FALSE(f.manager->isListening());
    send(kFrame, 47003);
    std::this_thread::sleep_for(50ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.manager->latestSample());
    // The receiver's own sample is gone after stop(), yet the show state keeps the last timecode
    // it was given.
    EXPECT_EQ(f.status.eosNetTimeCode(), QStringLiteral("01:02:03:04"));
}

TEST(TimecodeUDPManager, SharesThePortAndReceivesBroadcasts) {
    // Another program on the port (address reuse on) does not stop the
    // receiver, and a broadcast reaches both sockets.
    const int other = udpSocket(true, 47004);
    Fixture f;
    f.manager->startListening(47004, std::nullopt);
    ASSERT_TRUE(f.manager->isListening()) << f.lines.join('\n').toStdString();
    send(kFrame, 47004, "255.255.255.255");
    ASSERT_TRUE(f.hasValue("01:59:59:29"));
    // Limits the recv below to one second, so a lost broadcast fails the test and doesn't hang it.
    timeval wait{1, 0};
    ::setsockopt(other, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[64];
    EXPECT_EQ(::recv(other, buffer, sizeof buffer, 0), kFrame.size()) << "the other socket got the broadcast too";
    ::close(other);

    // A program that holds the port exclusively makes the bind fail.
    const int exclusive = udpSocket(false, 47005);
    f.manager->startListening(47005, std::nullopt);
    EXPECT_FALSE(f.manager->isListening());
    EXPECT_EQ(f.lines.last(), "Timecode UDP: Failed to bind port 47005 - Address already in use");
    ::close(exclusive);
}

TEST(TimecodeUDPManager, MulticastGroup) {
    Fixture f;
    // The blanks around the address are trimmed; the printed line and the request without blanks
    // below both match it.
    f.manager->startListening(47006, QStringLiteral(" 239.255.42.7 "));
    EXPECT_FALSE(f.manager->isListening()) << "listening once the group is ready";
    ASSERT_TRUE(waitUntil([&] { return f.manager->isListening(); }));
    EXPECT_EQ(f.manager->listeningPort(), 47006);
    EXPECT_EQ(f.lines.last(), "Timecode UDP: Multicast listening on 239.255.42.7:47006");
    // Unicast cuts a long datagram at 256 bytes and then fails to decode it; a multicast one isn't
    // decoded at all. Neither leaves a value, so the next datagram is the first to count.
    send(kFrame + QByteArray(300, ' '), 47006, "239.255.42.7");  // longer than 256: refused whole
    send(kFrame + "\n", 47006, "239.255.42.7");
    ASSERT_TRUE(f.hasValue("01:59:59:29"));
    ASSERT_TRUE(waitUntil([&] { return f.status.eosNetTimeCode() == QStringLiteral("01:59:59:29"); }));

    // The same group is kept; a plain address is no group.
    f.manager->startListening(47006, QStringLiteral("239.255.42.7"));
    EXPECT_EQ(f.lines.count("Timecode UDP: Multicast listening on 239.255.42.7:47006"), 1);
    // The first is an ordinary unicast address and the second a name, which is not looked up.
    // Either one also ends the group that was running, so a bad address doesn't leave the receiver
    // on the old group.
    for (const char* address : {"10.0.0.1", "console.local"}) {
        f.manager->startListening(47006, QString::fromLatin1(address));
        EXPECT_FALSE(f.manager->isListening());
        EXPECT_EQ(f.lines.last(), QStringLiteral("Timecode UDP: Failed to create multicast group for %1:47006")
                                      .arg(QString::fromLatin1(address)));
    }
}

// The fixture's manual clock behind a gate: the first reading off the main
// thread (the listener queue's, at the first datagram of a drain) waits until
// the test opens the gate, so that datagrams sent meanwhile wait in the socket
// and the same drain reads them all.
class GatedClock final : public Clock {
public:
    // Keeps a reference, so the inner clock must outlive this one.
    explicit GatedClock(const Clock& inner) : inner_(inner) {}
    double monotonicSeconds() const override { return inner_.monotonicSeconds(); }
    double wallClockSeconds() const override {
        // The main thread passes straight through; if it waited here, the test could not get as
        // far as opening the gate.
        if (!isMainThread()) {
            std::unique_lock lock(mutex_);
            held_ = true;
            changed_.notify_all();
            // Waiting releases the mutex, which lets waitUntilHeld() and open() take it. The
            // condition is checked first, so a reading after open() goes through without a stop.
            changed_.wait(lock, [this] { return open_; });
        }
        return inner_.wallClockSeconds();
    }
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        // Gives up after five seconds and returns false, so a datagram that does not arrive fails
        // the test.
        return changed_.wait_for(lock, 5s, [this] { return held_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        // The gate stays open from here on, so later drains run without a stop.
        open_ = true;
        changed_.notify_all();
    }

private:
    const Clock& inner_;
    // Mutable, as are the two members below, because the clock's readings are const and still have
    // to lock and record that they are held.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool held_ = false;
    bool open_ = false;
};

// One readiness event drains every datagram waiting and publishes only the
// last that decoded: the show state changes once per drain, not per datagram.
TEST(TimecodeUDPManager, OneDrainPublishesItsLastValueOnce) {
    test::ManualScheduler manual;
    GatedClock clock(manual);
    OSCStatus status;
    TimecodeUDPManager::Environment environment;
    environment.clock = &clock;
    environment.printLine = [](const QString&) {};
    TimecodeUDPManager manager(environment);
    manager.setOscStatus(&status);
    manager.setSettingsReader([] {
        return std::optional<TimecodeUDPSettingsValues>({TimecodeInputSource::udp, 47008, std::nullopt});
    });
    manager.start();
    ASSERT_TRUE(manager.isListening());
    // Created after start(), so it counts only the changes that datagrams cause.
    QSignalSpy changes(&status, &OSCStatus::eosNetTimeCodeChanged);

    const auto frame = [](int f) {
        // Frames are written in hex without a leading zero, the form the framer accepts; "01"
        // would be refused.
        return QByteArray("MIDI f0 7f 7f 1 1 21 0 0 ") + QByteArray::number(f, 16) + " f7";
    };
    send(frame(0), 47008);
    // The order is essential: once the listener is held at the first datagram, the next three pile
    // up in the socket. Sent earlier or later, they could fall into different drains and the count
    // below would vary.
    ASSERT_TRUE(clock.waitUntilHeld()) << "the listener read the first datagram";
    for (int f = 1; f <= 3; ++f) send(frame(f), 47008);
    clock.open();

    ASSERT_TRUE(waitUntil([&] { return status.eosNetTimeCode() == QStringLiteral("01:00:00:03"); }));
    // The right value is already there; the pause gives a second, unwanted change time to arrive
    // and be counted.
    std::this_thread::sleep_for(50ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.count(), 1) << "published once, with the last datagram of the drain";
    EXPECT_EQ(manager.latestSample()->value, QStringLiteral("01:00:00:03"));

    // The next datagram is a drain of its own.
    send(frame(4), 47008);
    ASSERT_TRUE(waitUntil([&] { return status.eosNetTimeCode() == QStringLiteral("01:00:00:04"); }));
    EXPECT_EQ(changes.count(), 2);
}

TEST(TimecodeUDPManager, ReleasedWhileDatagramsArrive) {
    // Whether the release falls before, during or after a read depends on thread timing, so it is
    // repeated to meet different moments.
    for (int round = 0; round < 20; ++round) {
        Fixture f;
        f.manager->startListening(47007, std::nullopt);
        for (int i = 0; i < 20; ++i) send(kFrame, 47007);
        f.manager.reset();  // queued reads and publishes find the listener gone
        // Publishes still queued for the main thread run now, with the manager gone but the
        // fixture's status and lines still alive.
        QCoreApplication::processEvents();
    }
}

}  // namespace
