// The whole ETC Response gateway on loopback with the manual scheduler: the
// status and listening sequences of its starts and stops (also with a fixed
// port taken), re-applied settings, passive reception, the hand-over to the
// show state and the sockets it leaves behind.

#include "timecode/ETCResponseGWSLPMessages.h"
#include "timecode/ETCResponseGWTimecodeManager.h"

#include "ETCResponseGWTestSupport.h"
#include "model/OSCStatus.h"
#include "platform/EventQueue.h"
#include "support/ETCConsolePackets.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;
namespace console = tolvek::test::console;

namespace {

// Each test builds a Gateway, starts it and plays the console or a timecode source with real UDP
// sockets. The manager reports through two signals, and both feed the same list of text and
// listening snapshots, so a test can compare the exact order of changes. Timers move only when the
// manual clock is advanced, while datagrams arrive in real time; that is why some checks poll and
// others only settle the queues. The gateway binds the fixed ports 427, 5568 and 63284, so two of
// these tests cannot run at the same time on one machine.
const QUuid kConsoleCID = QUuid::fromString(QStringLiteral("{11223344-5566-7788-99AA-BBCCDDEEFF00}"));
const IPv4Endpoint kSLP{kLoopback, 427};
const IPv4Endpoint kSession{kLoopback, 63284};
const IPv4Endpoint kPassiveGroup{0xEFC197A3 /* 239.193.151.163 */, 5568};

using Snapshot = std::pair<QString, bool>;

// Owns a manager and everything it was given. The queue, scheduler, line collector, status and
// settings are declared before the manager, so they are destroyed after it; the manager was handed
// pointers and callbacks to them, so keep that order.
class Gateway {
public:
    Gateway() {
        ETCResponseGWTimecodeManager::Environment environment;
        environment.scheduler = &scheduler;
        environment.printLine = lines.printer();
        environment.debugSwitches = ETCResponseGWDebugSwitches{true, true};
        environment.interfaces = [] { return QList<InterfaceAddress>{}; };
        environment.listenerQueue = &queue;
        manager = std::make_unique<ETCResponseGWTimecodeManager>(environment);
        // Both signals run this one lambda, which reads both getters at the moment of the signal.
        // A change of text and flag therefore gives two snapshots, the first of them half changed.
        const auto record = [this] { seen.emplace_back(manager->statusText(), manager->isListening()); };
        QObject::connect(manager.get(), &ETCResponseGWTimecodeManager::statusTextChanged, record);
        QObject::connect(manager.get(), &ETCResponseGWTimecodeManager::isListeningChanged, record);
        manager->setOscStatus(&status);
        // The settings are read through a callback, so a test can edit the settings member in
        // place and the manager sees the new value without a further call.
        manager->setOscSettings([this] { return std::optional(settings); });
    }
    // Lets the listener queue and then the main thread finish what is queued.
    void settle() {
        // The empty task returns once the work queued before it is done; processEvents then
        // delivers what that work posted to the main thread, which may queue more work. Three
        // rounds cover such short chains. Packets still on their way are not covered, so tests
        // that wait for one use waitUntil.
        for (int i = 0; i < 3; ++i) {
            queue.postSync([] {});
            QCoreApplication::processEvents();
        }
    }
    void advance(double seconds) {
        scheduler.advance(seconds);
        settle();
    }
    void start(int rxID = 1, ETCResponseGatewayType type = ETCResponseGatewayType::smpte) {
        manager->updateConfiguration(rxID, type);
        settle();
    }
    Snapshot now() const { return {manager->statusText(), manager->isListening()}; }
    // The service URL the gateway answers a console's service request with;
    // empty when no answer comes (waited for briefly unless one is expected).
    QString askServiceURL(const UdpPeer& console, bool answerExpected = true) {
        console.send(console::serviceRequest(1, "service:acn.esta",
                                             "(x=" + slp::deviceClass(ETCResponseGatewayType::smpte).toLatin1() + ")"),
                     kSLP);
        const auto replies = answerExpected ? console.receive(std::chrono::milliseconds(30), 1)
                                            : console.receive(std::chrono::milliseconds(200));
        if (replies.empty()) return {};
        const auto urls = console::readServiceReplyURLs(replies[0].bytes);
        return urls.empty() ? QString() : urls[0].url;
    }

    EventQueue queue{QStringLiteral("test.etcresponsegw")};
    ManualScheduler scheduler;
    LineCollector lines;
    OSCStatus status;
    TimecodeReceiverSettingsValues settings{TimecodeInputSource::etcResponseGW};
    std::unique_ptr<ETCResponseGWTimecodeManager> manager;
    std::vector<Snapshot> seen;
};

Snapshot S(const char* text, bool listening) { return {QString::fromLatin1(text), listening}; }

// Runs each row with a fresh gateway: start, compare every snapshot, let the detection window end,
// then stop. The listening flag follows port 5568 alone, so it becomes true even when 427 or 63284
// is taken, and stays false only in the row where 5568 is held.
TEST(ETCResponseGWLifecycle, StatusAndListeningSequences) {
    struct Row {
        const char* name;
        std::optional<uint16_t> heldPort;
        std::vector<Snapshot> expected;
    };
    const Row rows[] = {
        {"normal start",
         std::nullopt,
         {S("ETC Response Restarting", false), S("ETC Response Listening (RX ID 1)", false),
          S("ETC Response Listening (RX ID 1)", true)}},
        {"5568 taken",
         5568,
         {S("ETC Response Restarting", false), S("ETC Response Listening Failed (RX ID 1)", false)}},
        {"427 taken",
         427,
         {S("ETC Response Restarting", false), S("ETC Response Failed (SLP)", false),
          S("ETC Response Failed (SLP)", true)}},
        {"63284 taken",
         63284,
         {S("ETC Response Restarting", false), S("ETC Response Failed (ACN)", false),
          S("ETC Response Failed (ACN)", true)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared before the gateway so that the port is occupied before the first bind and stays
        // so through the retry.
        std::optional<UdpPeer> holder;
        if (row.heldPort) holder.emplace(0, *row.heldPort);  // any-address, no address reuse
        Gateway gateway;
        gateway.start();
        // The whole list is compared, so a repeated or additional signal fails the row as well as
        // a missing one.
        EXPECT_EQ(gateway.seen, row.expected);
        // The detection window closes; a failed control plane is retried once
        // and its failure stays visible while 5568 goes on listening.
        gateway.advance(2.0);
        EXPECT_EQ(gateway.now(), row.expected.back());
        // One failure comes from the start and one from the single retry at the end of the window.
        if (row.heldPort == 427) EXPECT_EQ(gateway.lines.count(QStringLiteral("failed to open SLP listener")), 2);
        if (row.heldPort == 427)
            EXPECT_EQ(gateway.lines.count(
                          QStringLiteral("openSLPListenerSocket bind failed errno=98 Address already in use")),
                      2);
        // When the bind of 5568 fails, the start ends before any socket is read.
        if (row.heldPort == 5568) EXPECT_EQ(gateway.lines.count(QStringLiteral("read source started")), 0);
        if (row.heldPort == 63284) {
            // The SLP socket opened during the attempt is closed again.
            holder.reset();
            // The gateway is still running here, so a plain bind of 427 works only if the failed
            // attempt gave its SLP socket back.
            UdpPeer slpAgain(0, 427);
            EXPECT_GT(slpAgain.endpoint().port, 0);
        }
        gateway.manager->stop();
        gateway.settle();
        EXPECT_EQ(gateway.now(), S("ETC Response GW", false));
    }
}

// Compares the effective settings, after clamping, with those of the run: equal ones send no
// signal and keep the service URL, while a changed RX ID or type starts a new run.
TEST(ETCResponseGWLifecycle, SameSettingsLeaveTheRunChangedOnesRestartIt) {
    Gateway gateway;
    UdpPeer console;
    gateway.start();
    const QString firstURL = gateway.askServiceURL(console);
    ASSERT_TRUE(firstURL.startsWith(QLatin1String("service:acn.esta:///"))) << firstURL.toStdString();
    // Drops the snapshots of the first start, so what follows holds only reactions to the
    // re-applied settings.
    gateway.seen.clear();
    gateway.manager->setupIfNeeded();  // the settings' RX ID 1 and SMPTE
    gateway.settle();
    EXPECT_TRUE(gateway.seen.empty());
    EXPECT_EQ(gateway.askServiceURL(console), firstURL);  // same run, same CID

    // RX IDs are clamped.
    gateway.manager->updateConfiguration(0, ETCResponseGatewayType::smpte);
    // Both 0 and -5 become 1, the RX ID already running, so neither call restarts anything.
    gateway.manager->updateConfiguration(-5, ETCResponseGatewayType::smpte);
    gateway.settle();
    EXPECT_TRUE(gateway.seen.empty());
    // 40 becomes 32, which differs from 1, so this restarts. Unlike a first start, the flag was
    // true before, which adds a snapshot with the old text and a false flag at the front.
    gateway.manager->updateConfiguration(40, ETCResponseGatewayType::smpte);
    gateway.settle();
    // The flag changes before the text does.
    EXPECT_EQ(gateway.seen,
              (std::vector<Snapshot>{S("ETC Response Listening (RX ID 1)", false), S("ETC Response Restarting", false),
                                     S("ETC Response Listening (RX ID 32)", false),
                                     S("ETC Response Listening (RX ID 32)", true)}));
    EXPECT_EQ(
        gateway.lines.count(QStringLiteral("updateConfiguration requestedRxID=40 sanitizedRxID=32 gatewayType=0")), 1);

    // A MIDI gateway answers only for its device class, with a new CID.
    gateway.start(32, ETCResponseGatewayType::midi);
    EXPECT_EQ(gateway.askServiceURL(console, false), QString());
    console.send(console::serviceRequest(2, "service:acn.esta",
                                         "(x=" + slp::deviceClass(ETCResponseGatewayType::midi).toLatin1() + ")"),
                 kSLP);
    const auto replies = console.receive(std::chrono::milliseconds(30), 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(console::readServiceReplyURLs(replies[0].bytes).at(0).url, firstURL);
    // SMPTE runs join four groups, a MIDI run one.
    EXPECT_EQ(gateway.lines.count(QStringLiteral("passive multicast joined ")), 4 + 4 + 1);

    // Stopping a stopped gateway changes nothing.
    gateway.manager->stop();
    gateway.manager->stop();
    gateway.settle();
    EXPECT_EQ(gateway.now(), S("ETC Response GW", false));
    // The line is written once for each call of stop(), also when nothing runs, and the two
    // restarts above do not write it.
    EXPECT_EQ(gateway.lines.count(QStringLiteral("[ETCResponseGW] stop requested")), 2);
}

// Follows one timecode from the socket to the sample and on to the show state, then checks which
// later events touch each of them. No JOIN is sent first: the session port accepts timecode
// without one.
TEST(ETCResponseGWLifecycle, ReceivingSurvivesAReapplyAndTheTextReachesTheShowState) {
    Gateway gateway;
    UdpPeer console;
    gateway.start();
    const QByteArray packet = console::timecodePacket(kConsoleCID, 0x0102, 1, console::smptePayload(1, 1, 1, 2, 3, 4));
    console.send(packet, kSession);
    // The packet travels through a real socket, which the manual clock does not control, so the
    // check settles and looks again until the sample is there.
    ASSERT_TRUE(waitUntil([&] {
        gateway.settle();
        return gateway.manager->latestSample().has_value();
    }));
    EXPECT_EQ(gateway.now(), S("ETC Response Receiving (RX ID 1)", true));
    EXPECT_EQ(gateway.manager->latestSample()->value, QStringLiteral("01:02:03:04"));
    EXPECT_EQ(gateway.status.eosNetTimeCode(), QStringLiteral("01:02:03:04"));
    // Sample and show state carry the same receive time, not two separate clock readings.
    EXPECT_EQ(gateway.status.eosNetTimeCodeLastReceived(), gateway.manager->latestSample()->receivedAt);

    // Another source is selected: the sample still changes, the show state not.
    gateway.settings.timecodeInputSource = TimecodeInputSource::artNet;
    console.send(console::timecodePacket(kConsoleCID, 0x0102, 2, console::smptePayload(1, 1, 1, 2, 3, 5)), kSession);
    // Waiting for the new sample first gives the next check its meaning: the second packet has
    // been processed by then, and the show state still holds frame 04.
    ASSERT_TRUE(waitUntil([&] {
        gateway.settle();
        return gateway.manager->latestSample()->value == QStringLiteral("01:02:03:05");
    }));
    EXPECT_EQ(gateway.status.eosNetTimeCode(), QStringLiteral("01:02:03:04"));

    // The window becomes active again: the run's state is not hidden.
    gateway.manager->setupIfNeeded();
    gateway.settle();
    EXPECT_EQ(gateway.now(), S("ETC Response Receiving (RX ID 1)", true));

    // A restart clears the sample.
    gateway.start(2);
    EXPECT_FALSE(gateway.manager->latestSample());
}

// The settings are unchanged here, yet setupIfNeeded() does work because the control plane is
// closed. The clock is not advanced, so the recovery comes from this call and not from the timed
// retry.
TEST(ETCResponseGWLifecycle, AReapplyRetriesAClosedControlPlane) {
    std::optional<UdpPeer> holder;
    holder.emplace(0, 427);
    Gateway gateway;
    gateway.start();
    EXPECT_EQ(gateway.now(), S("ETC Response Failed (SLP)", true));
    holder.reset();
    gateway.manager->setupIfNeeded();
    gateway.settle();
    EXPECT_EQ(gateway.now(), S("ETC Response Listening (RX ID 1)", true));
    UdpPeer console;
    EXPECT_FALSE(gateway.askServiceURL(console).isEmpty());
}

TEST(ETCResponseGWLifecycle, APassiveStreamWhileTheControlPlaneIsClosed) {
    // Held until the test ends, so a retry of the control plane would fail and log a second line;
    // the count of 1 at the end shows that there was none.
    UdpPeer slpHolder(0, 427);
    Gateway gateway;
    gateway.start();
    UdpPeer stream(kOtherAddress);
    stream.send(console::timecodePacket(kConsoleCID, 0x0999, 1, console::smptePayload(0, 3, 10, 20, 30, 29)),
                kPassiveGroup);
    ASSERT_TRUE(waitUntil([&] {
        gateway.settle();
        return gateway.manager->latestSample().has_value();
    }));
    EXPECT_EQ(gateway.manager->latestSample()->value, QStringLiteral("10:20:30:29"));
    EXPECT_EQ(gateway.now(), S("ETC Response Receiving (RX ID 1)", true));
    EXPECT_EQ(gateway.lines.count(QStringLiteral("passive stream detected on 239.193.151.163:5568 source=127.0.0.3:")),
              1);
    // Passive mode: no retry of the control plane when the window would close.
    gateway.advance(3.0);
    EXPECT_EQ(gateway.lines.count(QStringLiteral("no passive stream detected")), 0);
    EXPECT_EQ(gateway.lines.count(QStringLiteral("failed to open SLP listener")), 1);
}

// Leaves the scope without calling stop(), so destruction alone has to release the three ports
// before they are bound again.
TEST(ETCResponseGWLifecycle, TheGatewayClosesEverySocketWhenItGoes) {
    {
        Gateway gateway;
        gateway.start();
        EXPECT_EQ(gateway.now(), S("ETC Response Listening (RX ID 1)", true));
    }
    for (uint16_t port : {5568, 427, 63284}) {
        UdpPeer again(0, port);
        EXPECT_GT(again.endpoint().port, 0) << port;
    }
}

// Run by CTest under `capsh --drop=cap_net_bind_service`; skipped where
// port 427 can be bound.
TEST(ETCResponseGWWithoutBindCapability, SLPFailsWhilePassiveTimecodeArrives) {
    {
        // The probe closes with this scope; left open, it would itself occupy 427 and change the
        // error the gateway meets.
        auto probe = openSocket(AF_INET, SocketType::udp);
        ASSERT_TRUE(probe);
        if (bindToIPv4Address(probe->get(), 0, 427))
            GTEST_SKIP() << "port 427 can be bound (run without the capability)";
    }
    Gateway gateway;
    gateway.start();
    EXPECT_EQ(gateway.now(), S("ETC Response Failed (SLP)", true));
    // Error 13 tells a missing privilege from a port in use, which gives 98 in the sequences test.
    EXPECT_EQ(gateway.lines.count(QStringLiteral("openSLPListenerSocket bind failed errno=13 Permission denied")), 1);
    UdpPeer stream(kOtherAddress);
    stream.send(console::timecodePacket(kConsoleCID, 0x0999, 1, console::smptePayload(0, 1, 1, 2, 3, 4)),
                kPassiveGroup);
    ASSERT_TRUE(waitUntil([&] {
        gateway.settle();
        return gateway.manager->latestSample().has_value();
    }));
    EXPECT_EQ(gateway.manager->latestSample()->value, QStringLiteral("01:02:03:04"));
    // The flag stays true because 5568 needs no privilege and keeps listening without SLP.
    EXPECT_TRUE(gateway.manager->isListening());
}

}  // namespace
