/*
 * Checks how the MIDI timecode manager chooses its sources, follows changes to them and turns
 * received bytes into samples and published text. The fixture gives the manager a fake backend, a
 * manual scheduler and a line recorder. A test adds sources, calls start() and compares the
 * subscriptions and printed lines. Bytes played through the fake are queued, so settle() must run
 * before their effect is checked, while topology checks run when the scheduler is advanced. The
 * last two tests use the ALSA backend itself, once with a device path that does not exist and once
 * with the system's sequencer if there is one.
 */
#include "timecode/AlsaMIDIBackend.h"
#include "timecode/AppleMIDISession.h"
#include "timecode/CoreMIDITimecodeManager.h"

#include "model/OSCStatus.h"
#include "MIDITestBytes.h"
#include "ReceiverTestSupport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tolvek;

namespace {

using R = MIDITimecodeFrameRate;
using test::bytes;
using test::kFullFrame;
using test::quarterFrames;

// In decimal this is 6144, the number that messages show for a source without a name or one that
// failed to connect.
constexpr MIDIEndpointRef kUSB = 0x1800;
constexpr MIDIEndpointRef kOther = 0x1900;
constexpr MIDIEndpointRef kNetwork = CoreMIDITimecodeManager::kNetworkSessionSource;

// An unused loopback port pair: the session's invitations go nowhere.
constexpr uint16_t kSilentPeerPort = 5004;

class CoreMIDIManagerTest : public ::testing::Test {
protected:
    CoreMIDIManagerTest() {
        auto fake = std::make_unique<test::FakeMIDIBackend>();
        // The raw pointer has to be taken before the move below. The manager's environment then
        // owns the fake, and the tests steer it through this pointer.
        backend = fake.get();
        CoreMIDITimecodeManager::Environment environment;
        environment.backend = std::move(fake);
        environment.scheduler = &scheduler;
        environment.printLine = lines.printer();
        manager = std::make_unique<CoreMIDITimecodeManager>(std::move(environment));
        manager->setOscStatus(&status);
        // The callback reads the source field at each call, so a test can switch the selected
        // input while the manager runs. The port in the second field plays no part here, as
        // start() is given its port directly.
        manager->setOscSettings([this]() -> std::optional<TimecodeReceiverSettingsValues> {
            return TimecodeReceiverSettingsValues{source, 6454};
        });
    }

    // Delivers queued backend calls.
    static void settle() {
        // Several rounds also deliver calls that were queued while an earlier round was running.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    test::ManualScheduler scheduler;
    test::LineRecorder lines;
    OSCStatus status;
    TimecodeInputSource source = TimecodeInputSource::coreMIDI;
    test::FakeMIDIBackend* backend = nullptr;
    // Declared last and so destroyed first, while the scheduler, recorder and status it refers to
    // still exist.
    std::unique_ptr<CoreMIDITimecodeManager> manager;
};

TEST_F(CoreMIDIManagerTest, PortRuleAndLocalOnlyStart) {
    // The port rule holds even without a network peer, and a refused port prints nothing.
    for (uint16_t port : {1023, 8554, 65535}) {
        manager->start(QString(), port);
        EXPECT_FALSE(manager->isListening()) << port;
    }
    EXPECT_TRUE(lines.take().isEmpty());

    backend->addSource(kUSB, "USB MIDI 1");
    // A host of nothing but white space counts as no host, so no network session is created.
    manager->start(QStringLiteral("  \t\n"), 5004);
    EXPECT_TRUE(manager->isListening());
    EXPECT_EQ(manager->sourceEndpoint(), QString());
    EXPECT_EQ(manager->networkSession(), nullptr);
    EXPECT_EQ(lines.take(), (QStringList{"CoreMIDI Timecode: Connected 1/1 sources [USB MIDI 1]",
                                         "CoreMIDI Timecode: Listening via USB/local CoreMIDI only"}));

    // The same configuration again: nothing printed, subscriptions kept.
    const int calls = backend->connectCalls;
    // The empty host equals the blank one from before once trimmed, so this start changes nothing.
    // The call counter would reveal a reconnection that the set of connected sources hides.
    manager->start(QString(), 5004);
    EXPECT_TRUE(lines.take().isEmpty());
    EXPECT_EQ(backend->connectCalls, calls);
    EXPECT_EQ(backend->connected, std::set<MIDIEndpointRef>{kUSB});
}

TEST_F(CoreMIDIManagerTest, ClientAndPortFailuresNameTheirCause) {
    backend->clientStatus = -2;
    backend->errorText = "ALSA sequencer unavailable - /dev/snd/seq: No such file or directory";
    manager->start(QString(), 5004);
    EXPECT_FALSE(manager->isListening());
    // The order runs from cause to consequence: the backend's own text, the call that failed with
    // its status, then the summary.
    EXPECT_EQ(lines.take(),
              (QStringList{"CoreMIDI Timecode: ALSA sequencer unavailable - /dev/snd/seq: No such file or directory",
                           "CoreMIDI Timecode: MIDIClientCreateWithBlock failed (-2)",
                           "CoreMIDI Timecode: Failed to create MIDI client/port"}));

    // Now the client opens and the port fails. With the error text empty its line is left out, so
    // two lines remain instead of three.
    backend->clientStatus = 0;
    backend->portStatus = -12;
    backend->errorText.clear();
    manager->start(QString(), 5004);
    EXPECT_FALSE(manager->isListening());
    EXPECT_FALSE(backend->hasClient);  // disposed again by the stop
    EXPECT_EQ(lines.take(), (QStringList{"CoreMIDI Timecode: MIDIInputPortCreateWithBlock failed (-12)",
                                         "CoreMIDI Timecode: Failed to create MIDI client/port"}));
}

// A machine without a sequencer device (a VM, no sound card): the network
// peer is still invited and heard, and the receiver says local MIDI is missing.
TEST_F(CoreMIDIManagerTest, NetworkSessionRunsWithoutTheLocalSequencer) {
    // The first round fails at the client, the second at the input port after the client was
    // opened. Both must end in the same network-only state.
    for (const bool portFails : {false, true}) {
        backend->clientStatus = portFails ? 0 : -2;
        backend->portStatus = portFails ? -12 : 0;
        backend->errorText = portFails ? QString() : QStringLiteral("ALSA sequencer unavailable");
        manager->start(QStringLiteral("127.0.0.1"), kSilentPeerPort);
        ASSERT_TRUE(manager->isListening()) << portFails;
        EXPECT_FALSE(manager->isLocalMIDIAvailable());
        EXPECT_FALSE(backend->hasClient) << "a half-made client is disposed";
        ASSERT_NE(manager->networkSession(), nullptr);
        EXPECT_EQ(manager->networkSession()->state(), AppleMIDISession::State::invitingControl);
        EXPECT_EQ(manager->subscribedSources(), std::vector<MIDIEndpointRef>{kNetwork});
        EXPECT_EQ(manager->sourceEndpoint(), "127.0.0.1:5004");
        // Single lines are looked up instead of the whole list, because the lines naming the
        // failed call differ between the rounds.
        const QStringList printed = lines.take();
        EXPECT_TRUE(printed.contains("CoreMIDI Timecode: Failed to create MIDI client/port")) << portFails;
        EXPECT_TRUE(printed.contains(
            "CoreMIDI Timecode: Local MIDI unavailable; listening to the network MIDI session only"));
        EXPECT_TRUE(printed.contains("CoreMIDI Timecode: Listening via 127.0.0.1:5004"));

        // What the session delivers passes the source filter.
        manager->handleReceivedPackets({kFullFrame}, kNetwork);
        ASSERT_TRUE(manager->latestSample()) << portFails;
        EXPECT_EQ(manager->latestSample()->timecode, (MIDITimecode{1, 2, 3, 4, R::mtc25}));
        // The topology checks route again without a client too.
        scheduler.advance(2.0);
        // Two seconds are enough for the repeated topology check to run, and it must not drop the
        // network source for lack of a client.
        EXPECT_EQ(manager->subscribedSources(), std::vector<MIDIEndpointRef>{kNetwork});
        lines.take();
        manager->stop();
        // stop() resets the flag, so the false value in the second round comes from that round's
        // own start.
        EXPECT_TRUE(manager->isLocalMIDIAvailable());
    }

    // Without a peer there is nothing to hear: not listening, and still said.
    backend->clientStatus = -2;
    // With neither a sequencer nor a peer no input is left, so start() ends without listening, yet
    // the flag still tells the reason.
    manager->start(QString(), 5004);
    EXPECT_FALSE(manager->isListening());
    EXPECT_FALSE(manager->isLocalMIDIAvailable());
    // A start that opens the sequencer clears it.
    backend->clientStatus = 0;
    backend->portStatus = 0;
    manager->start(QString(), 5004);
    EXPECT_TRUE(manager->isListening());
    EXPECT_TRUE(manager->isLocalMIDIAvailable());
}

TEST_F(CoreMIDIManagerTest, LocalSourcesWinWhileMIDITimecodeIsSelected) {
    backend->addSource(kUSB, "USB MIDI 1");
    // The spaces around the host are trimmed, as the endpoint text below shows.
    manager->start(QStringLiteral(" 127.0.0.1 "), kSilentPeerPort);
    EXPECT_EQ(manager->sourceEndpoint(), "127.0.0.1:5004");
    EXPECT_TRUE(manager->hasUSBMIDIInterface());
    EXPECT_EQ(manager->subscribedSources(), std::vector<MIDIEndpointRef>{kUSB});
    EXPECT_EQ(manager->networkSession()->state(), AppleMIDISession::State::stopped);  // paused
    // The count 1/2 covers the USB source and the network session's source; the latter is known
    // but not connected while USB is active.
    EXPECT_EQ(lines.take(), (QStringList{"CoreMIDI Timecode: Network MIDI connection paused (USB MIDI active)",
                                         "CoreMIDI Timecode: Connected 1/2 sources [USB MIDI 1]",
                                         "CoreMIDI Timecode: Listening via 127.0.0.1:5004"}));

    // Unplugged: the next topology check resumes the network peer.
    backend->removeSource(kUSB);
    // No notification is sent for the removal, so it is the timed check alone that finds the
    // source gone.
    scheduler.advance(1.0);
    EXPECT_FALSE(manager->hasUSBMIDIInterface());
    EXPECT_EQ(manager->subscribedSources(), std::vector<MIDIEndpointRef>{kNetwork});
    EXPECT_EQ(manager->networkSession()->state(), AppleMIDISession::State::invitingControl);
    EXPECT_EQ(lines.take(), (QStringList{"CoreMIDI Timecode: Source topology changed; refreshing source routing",
                                         "CoreMIDI Timecode: Network MIDI connection resumed",
                                         "CoreMIDI Timecode: Connected 1/1 sources [Network Session]"}));

    // Plugged in again and announced: paused at once.
    backend->addSource(kUSB, "USB MIDI 1");
    // The scheduler is not advanced here, so the switch back to USB must come from the
    // notification and not from the timed check.
    backend->notify(MIDINotificationMessageID::objectAdded);
    settle();
    EXPECT_TRUE(manager->hasUSBMIDIInterface());
    EXPECT_EQ(manager->subscribedSources(), std::vector<MIDIEndpointRef>{kUSB});
    lines.take();
    // An I/O error says nothing about which sources exist, so it must not start a new routing run.
    backend->notify(MIDINotificationMessageID::ioError);  // ignored
    settle();
    EXPECT_TRUE(lines.take().isEmpty());

    manager->stop();
    EXPECT_EQ(manager->sourceEndpoint(), QString());
    EXPECT_EQ(manager->networkSession(), nullptr);
    EXPECT_FALSE(manager->hasUSBMIDIInterface());
    EXPECT_FALSE(backend->hasClient);
}

TEST_F(CoreMIDIManagerTest, EverySourceWhileAnotherTimecodeSourceIsSelected) {
    // While Art-Net is selected, local sources get no precedence over network ones, so both stay
    // subscribed.
    source = TimecodeInputSource::artNet;
    backend->addSource(kUSB, "USB MIDI 1");
    backend->addSource(kOther, "rtpmidid", "rtpmidid network");  // a network bridge of the sequencer
    manager->start(QString(), 5004);
    // False although a USB source is connected: the flag is not raised while another timecode
    // input is selected.
    EXPECT_FALSE(manager->hasUSBMIDIInterface());
    EXPECT_EQ(manager->subscribedSources(), (std::vector<MIDIEndpointRef>{kUSB, kOther}));

    source = TimecodeInputSource::coreMIDI;
    // Routing is run by hand because changing the field alone informs nobody. With MIDI selected,
    // the local source displaces the network bridge.
    manager->connectSources();
    EXPECT_EQ(manager->subscribedSources(), std::vector<MIDIEndpointRef>{kUSB});
    // A packet from the network source that slipped through is dropped after one routing run.
    lines.take();
    // A packet from an unsubscribed source triggers one routing run in case the source is new.
    // Here the source stays excluded, so the packet gives no sample.
    manager->handleReceivedPackets({kFullFrame}, kOther);
    EXPECT_EQ(manager->latestSample(), std::nullopt);
    EXPECT_EQ(lines.take().size(), 1);  // the routing line
}

TEST_F(CoreMIDIManagerTest, NoSourcesThenTopologyMonitor) {
    manager->start(QString(), 5004);
    EXPECT_EQ(lines.take(), (QStringList{"CoreMIDI Timecode: No MIDI sources available yet",
                                         "CoreMIDI Timecode: Listening via USB/local CoreMIDI only"}));
    // The first check therefore reports a change although there is still no source, and routes
    // once more.
    scheduler.advance(1.0);  // the monitor starts without a remembered topology
    EXPECT_EQ(lines.take(), (QStringList{"CoreMIDI Timecode: Source topology changed; refreshing source routing",
                                         "CoreMIDI Timecode: No MIDI sources available yet"}));
    // The empty topology is now remembered, so five further seconds pass without a line.
    scheduler.advance(5.0);
    EXPECT_TRUE(lines.take().isEmpty());
    // Without a name the source is listed by its number: 0x1800 appears as Source 6144.
    backend->addSource(kUSB, QString());
    scheduler.advance(1.0);
    EXPECT_EQ(lines.take(), (QStringList{"CoreMIDI Timecode: Source topology changed; refreshing source routing",
                                         "CoreMIDI Timecode: Connected 1/1 sources [Source 6144]"}));
}

TEST_F(CoreMIDIManagerTest, FailedConnectionLeavesOtherSourcesConnected) {
    backend->addSource(kUSB, "USB MIDI 1");
    backend->addSource(kOther, "Keyboard");
    // Just this source is made to fail, so the manager has to go on to the next one and count 1 of
    // 2.
    backend->connectStatus[kUSB] = -16;
    manager->start(QString(), 5004);
    EXPECT_EQ(manager->subscribedSources(), std::vector<MIDIEndpointRef>{kOther});
    // The first two lines are compared; the listening line that follows is not the subject here.
    EXPECT_EQ(lines.take().mid(0, 2), (QStringList{"CoreMIDI Timecode: Failed to connect source 6144 (-16)",
                                                   "CoreMIDI Timecode: Connected 1/2 sources [Keyboard]"}));
}

TEST_F(CoreMIDIManagerTest, PacketsFromASourceThatAppearedBetweenRoutingsAreDeliveredAfterRouting) {
    backend->addSource(kUSB, "USB MIDI 1");
    manager->start(QString(), 5004);
    backend->addSource(kOther, "Keyboard");
    // Entered straight into the fake's set, so it can deliver although the manager has not yet
    // routed this source.
    backend->connected.insert(kOther);  // delivered before any notification
    ASSERT_TRUE(backend->play(kOther, {kFullFrame}));
    settle();
    // The unknown sender caused a routing run that added it, and the packet was kept and parsed
    // afterwards instead of being lost.
    EXPECT_EQ(manager->subscribedSources(), (std::vector<MIDIEndpointRef>{kUSB, kOther}));
    ASSERT_TRUE(manager->latestSample());
    EXPECT_EQ(manager->latestSample()->timecode, (MIDITimecode{1, 2, 3, 4, R::mtc25}));

    // Packets that arrive after stop() are dropped.
    manager->stop();
    // Called directly, past the backend, as a delivery already under way when stop() ran would be.
    manager->handleReceivedPackets({kFullFrame}, kUSB);
    EXPECT_EQ(manager->latestSample(), std::nullopt);
}

TEST_F(CoreMIDIManagerTest, StoresEveryValueAndPublishesOnlyStoredOnesWhileSelected) {
    backend->addSource(kUSB, "USB MIDI 1");
    manager->start(QString(), 5004);
    int publications = 0;
    QObject::connect(&status, &OSCStatus::eosNetTimeCodeChanged, [&] { ++publications; });

    ASSERT_TRUE(backend->play(kUSB, {kFullFrame}));
    settle();
    auto sample = manager->latestSample();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->timecode, (MIDITimecode{1, 2, 3, 4, R::mtc25}));
    EXPECT_EQ(sample->transportCompensationFrames, 0);
    EXPECT_EQ(sample->source, TimecodeInputSource::coreMIDI);
    EXPECT_EQ(sample->wallTimestamp, scheduler.wallClockNow());
    EXPECT_EQ(status.eosNetTimeCode(), QStringLiteral("01:02:03:04"));
    EXPECT_EQ(status.eosNetTimeCodeLastReceived(), scheduler.wallClockNow());

    // Quarter frames (one piece per packet, 1/120 s apart) with compensation 2.
    const QByteArray pieces = quarterFrames(10, 20, 30, 12, 3);
    // Each step takes one two-byte message: 16 bytes make eight pieces. At 30 fps a quarter of a
    // frame lasts 1/120 s, the distance the clock is moved.
    for (int i = 0; i < 16; i += 2) {
        scheduler.advance(1.0 / 120);
        ASSERT_TRUE(backend->play(kUSB, {pieces.mid(i, 2)}));
        settle();
    }
    sample = manager->latestSample();
    EXPECT_EQ(sample->timecode, (MIDITimecode{10, 20, 30, 12, R::mtc30}));
    // Eight quarter frames span two whole frames, so the time they spell is two frames old once
    // the last piece arrives. A full-frame message arrives complete and has 0.
    EXPECT_EQ(sample->transportCompensationFrames, 2);
    EXPECT_EQ(status.eosNetTimeCode(), QStringLiteral("10:20:30:12"));
    // One publication came from the full frame and one from the finished set of eight; the seven
    // incomplete steps published nothing.
    EXPECT_EQ(publications, 2);

    // Hours 25: refused by the full-frame parser, neither stored nor published.
    ASSERT_TRUE(backend->play(kUSB, {quarterFrames(25, 0, 0, 0, 3)}));
    settle();
    // The previous value 10:20:30:12 must stay in place, since a refused message does not clear
    // the sample.
    EXPECT_EQ(manager->latestSample()->timecode.hours, 10);
    EXPECT_EQ(status.eosNetTimeCode(), QStringLiteral("10:20:30:12"));
    EXPECT_EQ(publications, 2);

    // Another timecode source selected: stored, not published.
    source = TimecodeInputSource::etcResponseGW;
    ASSERT_TRUE(backend->play(kUSB, {quarterFrames(11, 0, 0, 0, 1)}));
    settle();
    // Storing does not depend on the selected input, so the sample moves on while the publication
    // count stays at 2.
    EXPECT_EQ(manager->latestSample()->timecode, (MIDITimecode{11, 0, 0, 0, R::mtc25}));
    EXPECT_EQ(publications, 2);
}

TEST_F(CoreMIDIManagerTest, StopEmptiesParserState) {
    backend->addSource(kUSB, "USB MIDI 1");
    manager->start(QString(), 5004);
    // The message is cut after six bytes. Had the parser kept them across the stop, the rest sent
    // below would complete it to 01:02:03:04.
    ASSERT_TRUE(backend->play(kUSB, {kFullFrame.left(6)}));
    settle();
    manager->stop();
    manager->start(QString(), 5004);
    // The rest of the message alone is no message after the restart.
    ASSERT_TRUE(backend->play(kUSB, {kFullFrame.mid(6)}));
    settle();
    EXPECT_EQ(manager->latestSample(), std::nullopt);
}

TEST(AlsaMIDIBackend, MissingSequencerDeviceFailsWithAClearMessage) {
    // The device path is passed in, so the failure can be tested on machines that do have a
    // sequencer.
    AlsaMIDIBackend backend(QStringLiteral("/nonexistent/snd/seq"));
    const int32_t status = backend.createClient(QStringLiteral("test"), [](int32_t) {});
    EXPECT_EQ(status, -ENOENT);
    EXPECT_EQ(backend.lastErrorText(),
              "ALSA sequencer unavailable - /nonexistent/snd/seq: No such file or directory "
              "(is the snd-seq kernel module loaded?)");
    // Without a client the port must fail too, and the source list must be empty. The two dispose
    // calls below have to cope with nothing having been opened.
    EXPECT_NE(backend.createInputPort(QStringLiteral("in"), nullptr), 0);
    EXPECT_TRUE(backend.sources().empty());
    backend.disposeInputPort();
    backend.disposeClient();
}

TEST(AlsaMIDIBackend, OpensTheSystemSequencerWhenThereIsOne) {
    // Skipped instead of failed where the device is absent, as the result depends on the machine.
    if (!QFileInfo::exists(QStringLiteral("/dev/snd/seq"))) GTEST_SKIP() << "no /dev/snd/seq on this machine";
    AlsaMIDIBackend backend;
    ASSERT_EQ(backend.createClient(QStringLiteral("Tolvek test"), [](int32_t) {}), 0)
        << backend.lastErrorText().toStdString();
    EXPECT_EQ(backend.createInputPort(QStringLiteral("Tolvek test input"), [](auto, auto) {}), 0);
    // The upper part of a source number must not be zero: 0x1800 shifted by 8 gives 24, while a
    // value below 256 would give 0. With no sources the loop checks nothing.
    for (const MIDIEndpointRef source : backend.sources()) EXPECT_NE(source >> 8, 0u);
    backend.disposeClient();
}

}  // namespace
