// The source settings against real peers on loopback: the console address
// and port typed on the EOS page reach the fake console through the primary
// link after the debounce, with the status line's wait; "Set Port" reaches
// it through the second link; an Art-Net port commit binds the socket that
// `ss` lists and its timecode reaches the live text; console time syncs with
// chronyd and stops.

#include "eos/EosLinkTestSupport.h"
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/ETCResponseGWTimecodeManager.h"
#include "timecode/NTPTimeManager.h"
#include "timecode/ReceiverTestSupport.h"
#include "timecode/TimecodeReceiverSettings.h"
#include "viewmodel/SnapshotTicker.h"
#include "viewmodel/TimecodeFeed.h"
#include "viewmodel/ViewModelParts.h"
#include "viewmodel/ViewModelTestSupport.h"
#include "views/settings/SourceSettingsController.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <iostream>

namespace tolvek::test {
namespace {

using namespace std::chrono_literals;
using views::EosConsolePageController;
using views::SettingsSourceStatusTone;
using views::SourceDraft;
using views::SourceSettingsController;

// Runs the settings controller against real sockets while much of the timing comes from a clock
// the tests advance by hand. The EOS and Art-Net tests drive such a scheduler, so debounces and
// status delays are stepped through exactly, whereas socket traffic is awaited with waitFor or
// waitUntil. In each test an EngineContext of raw pointers joins the settings and receivers to a
// SourceSettingsController, so those objects are declared first and outlive it. A test then edits
// drafts, picks a source or changes a setting, and checks both ends: the status text shown and
// what the peer, the socket list or the stored settings report.
class TestHome : public ::testing::Environment {
public:
    // The scoped home is created here and not in a constructor, because the environment object
    // itself is built during static initialisation, before GoogleTest starts running.
    void SetUp() override { home_ = std::make_unique<ScopedHome>(); }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<ScopedHome> home_;
};
// Initialising this constant is what registers the environment before the tests run. GoogleTest
// takes ownership of the pointer and deletes it, so it must not be deleted here.
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new TestHome);

class EosApplyTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
    // listening console. Clearing host and port gives each test the same start: nothing configured
    // until the test sets it.
    void SetUp() override {
        ASSERT_TRUE(console.listen());
        h.settings->setEosHost(QString());
        h.settings->setEosPort(std::nullopt);
    }
    // The transcript is printed before the controller goes, while the log and the harness are
    // intact. The controller is then dropped while the settings and links it was given pointers to
    // still exist.
    void TearDown() override {
        if (HasFailure()) std::cout << h.transcript();
        controller.reset();
    }

    // Builds the controller and opens the EOS page. h.build() must have run with a primary link,
    // because a handler is connected to h.primary here. The two handlers are attached before the
    // fields are initialised, so the first status change is already in the transcript that
    // TearDown prints after a failure.
    SourceSettingsController& appear() {
        remote::EngineContext engines;
        engines.oscSettings = h.settings.get();
        engines.oscManager = h.primary.get();
        engines.oscThirdPartyManager = h.thirdParty.get();
        controller = std::make_unique<SourceSettingsController>(engines, h.scheduler);
        QObject::connect(&controller->eosConsole(), &EosConsolePageController::displayedStatusChanged,
                         [this](const QString& m) {
                             h.logged.push_back({h.now(), QStringLiteral("STATUS ") + m});
                         });
        QObject::connect(h.primary.get(), &eos::EosConnectionEngine::isConnectedChanged, [this](bool v) {
            h.logged.push_back({h.now(), QStringLiteral("CONNECTED %1").arg(v)});
        });
        controller->initializeConnectionFields();
        h.settle();
        controller->eosConsole().eosPageAppeared();
        return *controller;
    }
    // Valid only after appear(), since the controller pointer is null until then.
    QString status() const { return controller->eosConsole().displayedStatusMessage(); }

    FakeEosConsole console;
    LinkHarness h;
    // Declared after the harness, so that even without the reset in TearDown it would be destroyed
    // before the settings and links it points to.
    std::unique_ptr<SourceSettingsController> controller;
};

TEST_F(EosApplyTest, TypedAddressConnectsAfterTheDebounceAndTheLineWaitsForTheLink) {
    h.build(true, false);
    SourceSettingsController& c = appear();
    // Steps the clock past the short delay with which the line is filled, so the hint for an empty
    // address can be expected.
    h.advance(0.6);
    EXPECT_EQ(status(), QStringLiteral("Please enter IP or select a console"));

    // Both fields are set at the same clock time, so one pause covers them. The line goes blank as
    // soon as a draft changes, before anything is applied.
    c.drafts().setDraft(SourceDraft::hostIP, QStringLiteral("127.0.0.1"));
    c.drafts().setDraft(SourceDraft::portText, QString::number(console.port()));
    EXPECT_EQ(status(), views::blankStatusMessage());
    // The two advances bracket the debounce: at 1.15 s nothing may be connected or stored, and at
    // 1.25 s the values must be in the settings. A change to the debounce length has to keep
    // within that window or move both numbers.
    h.advance(1.15);
    EXPECT_EQ(console.acceptedCount(), 0) << "no connection before the pause";
    EXPECT_TRUE(h.settings->eosHost().isEmpty());

    // Holds the clock time of the first connect; the check on connectedAt keeps a later reconnect
    // from moving it. It is hooked up before the advance that applies the address, so the signal
    // cannot be missed.
    std::optional<double> connectedAt;
    QObject::connect(h.primary.get(), &eos::EosConnectionEngine::isConnectedChanged, [&](bool connected) {
        if (connected && !connectedAt) connectedAt = h.now();
    });
    h.advance(0.1);
    EXPECT_EQ(h.settings->eosHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(h.settings->eosPort(), console.port());
    // The TCP connect happens on a real socket, so it has to be waited for; stepping the clock
    // once would not guarantee that the link is up.
    ASSERT_TRUE(h.waitFor([&] { return h.primary->isConnected(); }));
    EXPECT_GE(console.acceptedCount(), 1);
    // The link came up within the 1 s wait: the wait ends, the line stays
    // blank and is filled 0.5 s after the link connected.
    EXPECT_FALSE(c.eosConsole().isAwaitingPrimaryOSCConnection());
    EXPECT_EQ(status(), views::blankStatusMessage());
    ASSERT_TRUE(connectedAt);
    // Measured from the connect and not from now, because waitFor may have moved the clock on. If
    // the link came up at 1.90 and the clock reads 1.95, this advances 0.40 to reach 2.35; the
    // next 0.1 ends at 2.45, past the fill at 2.40.
    h.advance(*connectedAt + 0.45 - h.now());
    EXPECT_EQ(status(), views::blankStatusMessage());
    h.advance(0.1);
    EXPECT_EQ(status(), QStringLiteral("Connected to Eos"));
    EXPECT_EQ(c.eosConsole().displayedStatusTone(), SettingsSourceStatusTone::positive);
    EXPECT_EQ(c.eosConsole().eosSourceStatus().message, QStringLiteral("Connected to Eos"));

    // Applying the same values with spaces around the host reconnects nothing.
    const int accepted = console.acceptedCount();
    c.drafts().setDraft(SourceDraft::hostIP, QStringLiteral(" 127.0.0.1 "));
    // 1.3 s is longer than the debounce, so the apply has had its chance to run by the time the
    // accept count is compared with the one taken before the edit.
    h.advance(1.3);
    EXPECT_EQ(console.acceptedCount(), accepted);
    EXPECT_TRUE(h.primary->isConnected());
}

TEST_F(EosApplyTest, WaitRunsOutWhenNothingAnswersAndErrorsBlockTheApply) {
    h.build(true, false);
    // Stored before appear(), so the host field is filled from the settings and the test needs to
    // type just the port.
    h.settings->setEosHost(QStringLiteral("127.0.0.1"));
    SourceSettingsController& c = appear();
    // Stopped before the port is typed, so the apply at the end of the debounce finds no listener
    // and the wait has to run its full length.
    console.stop();

    c.drafts().setDraft(SourceDraft::portText, QString::number(console.port()));
    // Past the debounce but inside the wait for the link, which is why the line is still blank and
    // no failure is shown yet.
    h.advance(1.25);
    EXPECT_TRUE(c.eosConsole().isAwaitingPrimaryOSCConnection());
    EXPECT_EQ(status(), views::blankStatusMessage());
    // Together with the next step this brackets the end of the wait. The clock is 2.15 s after the
    // edit here and 2.30 s after the second step, so a debounce of about 1.2 s plus the 1 s wait
    // has to end between the two.
    h.advance(0.9);
    EXPECT_EQ(status(), views::blankStatusMessage());
    h.advance(0.15);
    EXPECT_FALSE(c.eosConsole().isAwaitingPrimaryOSCConnection());
    EXPECT_EQ(status(), QStringLiteral("Cannot connect to Eos at 127.0.0.1"));
    EXPECT_EQ(c.eosConsole().displayedStatusTone(), SettingsSourceStatusTone::negative);

    // Back to 3037: no wait, the primary link is asked to use the default.
    c.drafts().setDraft(SourceDraft::portText, QString());
    // An empty port field is stored as no port at all, not as the number 3037; the default is left
    // to the link.
    h.advance(1.25);
    EXPECT_FALSE(c.eosConsole().isAwaitingPrimaryOSCConnection());
    EXPECT_EQ(h.settings->eosPort(), std::nullopt);

    // An address that fails its check is never applied; the timecode drafts
    // of the same debounce are still committed.
    c.drafts().setDraft(SourceDraft::hostIP, QStringLiteral("127.0.1"));
    c.drafts().setDraft(SourceDraft::midiTimecodeHost, QStringLiteral("127.0.0.5"));
    // The address has three parts instead of four, so the error appears at once, without waiting
    // for the debounce.
    EXPECT_EQ(c.drafts().error(SourceDraft::hostIP), QStringLiteral("Invalid IP address format"));
    h.advance(1.3);
    // The host stays at the value stored at the start of the test, while the MIDI host typed
    // alongside it goes through. The error holds back the EOS apply and not the whole commit.
    EXPECT_EQ(h.settings->eosHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(h.settings->midiTimecodeHost(), QStringLiteral("127.0.0.5"));
}

TEST_F(EosApplyTest, DiscoveredConsolePicksFillTheFields) {
    h.build(true, false);
    SourceSettingsController& c = appear();
    // Gives the first row a typed port to keep.
    c.drafts().setDraft(SourceDraft::portText, QStringLiteral("9000"));
    // The rows run on one controller and the port field carries over from row to row, so their
    // order matters: 9000 is kept by the first, the second replaces it with 8000, and the third
    // still expects that 8000 because its console announces no port.
    struct Row {
        const char* name;
        QString id;
        std::optional<EosVersion> version;
        std::optional<quint16> announcedPort;
        QString expectedHost;
        QString expectedPort;
        bool clearsPort;
    };
    const Row rows[] = {
        {"3.3.9 keeps the typed port", QStringLiteral("osc:192.168.1.20:3037"), EosVersion{3, 3, 9}, 8000,
         QStringLiteral("192.168.1.20"), QStringLiteral("9000"), true},
        {"3.3.8 takes the announced port", QStringLiteral("osc:192.168.1.21:3037"), EosVersion{3, 3, 8}, 8000,
         QStringLiteral("192.168.1.21"), QStringLiteral("8000"), false},
        {"no version, no port", QStringLiteral("console-7"), std::nullopt, std::nullopt, QStringLiteral("10.9.8.7"),
         QStringLiteral("8000"), false},
    };
    for (const Row& row : rows) {
        // Port and console type are set again for each row to values that the pick must visibly
        // change or leave alone. Otherwise a row could pass on what the row before it left behind.
        h.settings->setEosPort(4444);
        h.settings->setLxConsoleType(LXConsoleType::qlab);
        eos::EosDiscoveredHost host;
        host.id = row.id;
        host.ip = QStringLiteral("10.9.8.7");
        host.name = QStringLiteral("Stage");
        host.eosVersion = row.version;
        host.oscTCPPort = row.announcedPort;
        c.eosConsole().selectDiscoveredEosHost(host);
        EXPECT_EQ(c.drafts().draft(SourceDraft::hostIP), row.expectedHost) << row.name;
        EXPECT_EQ(c.drafts().draft(SourceDraft::portText), row.expectedPort) << row.name;
        EXPECT_EQ(h.settings->eosVersion(), row.version) << row.name;
        // The clock is not advanced in this loop, so the debounced apply has not run and the
        // stored port shows the pick's direct effect. It is cleared for 3.3.9 and stays 4444 for
        // the others, even where the field already shows 8000.
        EXPECT_EQ(h.settings->eosPort(), row.clearsPort ? std::nullopt : std::optional<quint16>(4444)) << row.name;
        EXPECT_EQ(h.settings->lxConsoleType(), LXConsoleType::eos) << row.name;
        EXPECT_EQ(status(), views::blankStatusMessage()) << row.name;
        EXPECT_TRUE(c.drafts().isNetworkSettingsApplyPending()) << row.name;
    }
    EXPECT_EQ(c.eosConsole().eosPortPlaceholder(), QStringLiteral("3037"));
}

// The second link on the console's fixed port 3037; the primary link's port
// 8000 is not served, so the status offers the automatic configuration.
TEST(EosAutoConfigure, SetPortSendsTheTwoServerCommandsOnTheSecondLink) {
    FakeEosConsole console;
    // The second link connects to the fixed default port, so this test cannot use a free port
    // chosen by the system and fails if something else on the machine holds 3037.
    ASSERT_TRUE(console.listen(eos::kEosDefaultPort)) << "127.0.0.1:3037 is taken";
    LinkHarness h;
    h.settings->setEosHost(QStringLiteral("127.0.0.1"));
    h.settings->setEosPort(8000);
    // The arguments are the reverse of the other tests' build(true, false): here it is the second
    // link that exists, and the context below is given no primary one.
    h.build(false, true);
    remote::EngineContext engines;
    engines.oscSettings = h.settings.get();
    engines.oscThirdPartyManager = h.thirdParty.get();
    SourceSettingsController c(engines, h.scheduler);
    c.initializeConnectionFields();
    h.thirdParty->setupClient(QStringLiteral("127.0.0.1"));
    h.thirdParty->connect(QStringLiteral("127.0.0.1"));
    // The status offers the automatic configuration while the second link is up and the custom
    // port is not, so the link must be connected before the line is read.
    ASSERT_TRUE(h.waitFor([&] { return h.thirdParty->isConnected(); }));
    h.advance(0.6);
    EXPECT_EQ(c.eosConsole().displayedStatusMessage(), views::cannotConnectOSCMessage(8000));
    EXPECT_TRUE(c.eosConsole().isShowingCannotConnectOSCStatus());
    EXPECT_EQ(c.eosConsole().eosPortChangeConfirmationMessage(),
              QStringLiteral("This will change the configured port on Eos to 8000. If you're just using Tolvek this "
                             "is fine, but it may interrupt other OSC connections if they rely on another port"));

    c.eosConsole().requestAutoSetEosPort();
    EXPECT_TRUE(c.eosConsole().isAutoSetEosPortConfirmationPresented());
    c.eosConsole().cancelAutoSetEosPort();
    // Request and cancel come first, then the record is emptied. What the console holds afterwards
    // was received after this point, so the commands checked below cannot be left over from
    // connecting or from the cancelled request.
    console.clearReceived();
    c.eosConsole().requestAutoSetEosPort();
    c.eosConsole().confirmAutoSetEosPort();
    EXPECT_FALSE(c.eosConsole().isAutoSetEosPortConfirmationPresented());
    ASSERT_TRUE(h.waitFor([&] { return countOf(console, "/eos/user/993/cmd") >= 1; }));
    const QStringList addresses = console.receivedAddresses();
    // The two commands are shaped differently. The port list is written into the address itself,
    // ending in 8000/Enter, while the mode command goes to the bare cmd address and carries its
    // text as a string argument.
    EXPECT_TRUE(addresses.contains(QStringLiteral("/eos/user/993/cmd/OSC_TCP_Server_Ports/8000/Enter")));
    for (const osc::OscMessage& message : console.received()) {
        if (message.address == QStringLiteral("/eos/user/993/cmd")) {
            EXPECT_EQ(message.arguments,
                      (std::vector<osc::OscArgument>{QStringLiteral("OSC_TCP_Mode SLIP_(v1.1) Enter Enter")}));
        }
    }
}

// --- Art-Net and the live timecode

QByteArray artTimeCode(uint8_t frames, uint8_t seconds, uint8_t minutes, uint8_t hours, uint8_t type) {
    // The explicit length of 8 takes in the terminating zero, which belongs to the Art-Net packet
    // id. With the seven letters alone, each later field would sit one byte too early.
    QByteArray p("Art-Net", 8);
    // The opcode 0x9700 goes low byte first, whereas the protocol version 14 on the next line goes
    // high byte first.
    p.append(char(0x00)).append(char(0x97));
    p.append(char(0)).append(char(14));
    p.append(char(0)).append(char(0));
    // Time fields run from the smallest unit to the largest, the reverse of how timecode is
    // displayed. With the type byte the packet comes to 19 bytes.
    p.append(char(frames)).append(char(seconds)).append(char(minutes)).append(char(hours));
    p.append(char(type));
    return p;
}

// Asks the system and not the receiver which UDP ports are bound. If ss is missing or takes longer
// than 5 s the result is empty, and a search for a bound port fails.
QString udpListeners() {
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-uln")});
    if (!ss.waitForFinished(5000)) return {};
    return QString::fromUtf8(ss.readAllStandardOutput());
}

TEST(ArtNetPortCommit, BindsThePortAndItsTimecodeReachesTheLiveText) {
    QTemporaryDir dir;
    DefaultsStore defaults(dir.filePath(QStringLiteral("Tolvek.json")));
    SecretStore secrets(QStringLiteral("TolvekSourcePeersTest"), 200ms);
    OSCSettings settings(defaults, secrets, nullptr);
    ManualScheduler scheduler;
    OSCStatus status;
    ViewModelHolder built([](OverlaySnapshotStore&) { return std::make_unique<FakeCaptureCoordinator>(); }, scheduler,
                          defaults);
    viewmodel::ViewModelParts& viewModel = *built;
    ArtNetTimecodeManager artNet;
    built.setOscStatus(&status);
    built.setOscSettings(&settings);
    // Connects the receiver to the feed of the view model. The controller is given that same view
    // model below, which is how received timecode gets to the text on the page.
    viewModel.timecodeFeed().setArtNetTimecodeManager(&artNet);
    artNet.setOscStatus(&status);
    artNet.setOscSettings(timecodeReceiverSettingsReader(&settings));
    settings.setTimecodeInputSource(TimecodeInputSource::artNet);

    remote::EngineContext engines;
    engines.oscSettings = &settings;
    engines.artNetTimecodeManager = &artNet;
    engines.cameraViewModel = &viewModel;
    SourceSettingsController c(engines, scheduler);
    c.initializeConnectionFields();
    c.timecode().timecodePageAppeared();
    c.drafts().setDraft(SourceDraft::artNetTimecodePortText, QStringLiteral("6455"));
    EXPECT_FALSE(c.drafts().error(SourceDraft::artNetTimecodePortText));
    // Commits the field directly, so unlike the EOS fields no clock step is needed before the
    // setting and the socket are checked.
    c.timecode().commit(SourceDraft::artNetTimecodePortText);
    EXPECT_EQ(settings.artNetTimecodePort(), 6455);
    ASSERT_TRUE(artNet.isListening());
    // The space after the number ends the match, so a port such as 64550 is not mistaken for 6455.
    EXPECT_TRUE(udpListeners().contains(QStringLiteral(":6455 "))) << udpListeners().toStdString();
    EXPECT_EQ(c.timecode().timecodeSourceStatus().message,
              QStringLiteral("Listening for Art-Net Timecode on UDP Port 6455"));
    EXPECT_EQ(c.timecode().liveTimecode(), QStringLiteral("--:--:--:--"));

    // Live text is refreshed by ticks on the manual scheduler, so without the ticker started and
    // the clock advanced, a received packet would not show.
    viewModel.snapshotTicker().start();
    QUdpSocket sender;
    // Each pass sends a fresh packet, moves the clock by one thirtieth of a second and lets Qt
    // deliver socket events, until the text follows. The arguments 5, 4, 3, 2 are frames, seconds,
    // minutes and hours, hence 02:03:04; the frame digits are left out of the match.
    ASSERT_TRUE(waitUntil([&] {
        sender.writeDatagram(artTimeCode(5, 4, 3, 2, 1), QHostAddress::LocalHost, 6455);
        scheduler.advance(1.0 / 30);
        QCoreApplication::processEvents();
        return c.timecode().liveTimecode().startsWith(QStringLiteral("02:03:04"));
    })) << c.timecode().liveTimecode().toStdString();

    // Leaving the page with the source off stops every receiver and clears the text.
    c.timecode().selectTimecodeSource(TimecodeInputSource::off);
    EXPECT_FALSE(artNet.isListening());
    // Checks with the system that the socket was really released, not just that the receiver
    // reports itself stopped.
    EXPECT_FALSE(udpListeners().contains(QStringLiteral(":6455 ")));
    EXPECT_EQ(c.timecode().liveTimecode(), QStringLiteral("--:--:--:--"));
    c.timecode().timecodePageDisappeared();
}

// The gateway emulation starts with the stored RX ID and type when it is
// chosen, and "Off" stops it with every other receiver.
TEST(TimecodeSource, ETCResponseStartsTheGatewayAndOffStopsEveryReceiver) {
    QTemporaryDir dir;
    DefaultsStore defaults(dir.filePath(QStringLiteral("Tolvek.json")));
    SecretStore secrets(QStringLiteral("TolvekSourcePeersTest"), 200ms);
    OSCSettings settings(defaults, secrets, nullptr);
    settings.setTimecodeRxID(5);
    ETCResponseGWTimecodeManager::Environment etcEnvironment;
    etcEnvironment.printLine = [](const QString&) {};
    ETCResponseGWTimecodeManager gateway(etcEnvironment);
    CoreMIDITimecodeManager::Environment midiEnvironment;
    // A fake backend keeps the test independent of the MIDI devices and drivers of the machine.
    midiEnvironment.backend = std::make_unique<FakeMIDIBackend>();
    midiEnvironment.printLine = [](const QString&) {};
    // The environment has to be moved because it owns the backend through a unique_ptr and cannot
    // be copied. It must not be used after this line.
    CoreMIDITimecodeManager midi(std::move(midiEnvironment));
    ArtNetTimecodeManager artNet;
    remote::EngineContext engines;
    engines.oscSettings = &settings;
    engines.etcResponseGWTimecodeManager = &gateway;
    engines.coreMIDITimecodeManager = &midi;
    engines.artNetTimecodeManager = &artNet;
    SourceSettingsController c(engines, Scheduler::system());
    c.initializeConnectionFields();

    c.timecode().selectTimecodeSource(TimecodeInputSource::etcResponseGW);
    // This test runs on the system scheduler, so the gateway's start is awaited in real time.
    ASSERT_TRUE(waitUntil([&] { return gateway.isListening(); })) << gateway.statusText().toStdString();
    EXPECT_EQ(c.timecode().timecodeSourceStatus().tone, SettingsSourceStatusTone::positive);
    EXPECT_EQ(c.timecode().timecodeSourceStatus().message, gateway.statusText());
    EXPECT_FALSE(midi.isListening());
    EXPECT_FALSE(artNet.isListening());

    c.timecode().selectTimecodeSource(TimecodeInputSource::coreMIDI);
    // Going straight from one source to another must stop the old receiver without passing through
    // Off. The gateway's stop is awaited, and MIDI has to be listening by then.
    ASSERT_TRUE(waitUntil([&] { return !gateway.isListening(); }));
    EXPECT_TRUE(midi.isListening());
    c.timecode().selectTimecodeSource(TimecodeInputSource::off);
    // No wait here: MIDI must have stopped by the time the selection returns.
    EXPECT_FALSE(midi.isListening());
    EXPECT_FALSE(artNet.isListening());
    EXPECT_FALSE(gateway.isListening());
    EXPECT_EQ(c.timecode().timecodeSourceStatus().message, QStringLiteral("Off"));
}

// --- Console time against chronyd on 127.0.0.1:123

class Chronyd {
public:
    // Does not throw when chronyd is unusable. running() then stays false and the test skips
    // itself, so a machine without chronyd or without the rights to bind port 123 does not report
    // a failure.
    Chronyd() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("chronyd"), {"/usr/sbin", "/sbin"});
        if (program.isEmpty()) {
            why_ = "chronyd is not installed";
            return;
        }
        QFile conf(dir_.filePath(QStringLiteral("chrony.conf")));
        if (!conf.open(QIODevice::WriteOnly)) return;
        // The local stratum line lets chronyd answer clients although it has no time source of its
        // own, and cmdport 0 closes its command port. The pid and drift files go to the temporary
        // directory, away from those of a system-wide chronyd.
        conf.write(QStringLiteral("bindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\ncmdport 0\n"
                                  "pidfile %1\ndriftfile %2\n")
                       .arg(dir_.filePath(QStringLiteral("chronyd.pid")), dir_.filePath(QStringLiteral("drift")))
                       .toUtf8());
        conf.close();
        // With -d the daemon stays in the foreground, so the QProcess is the daemon itself and can
        // be terminated later. The -x option keeps it from adjusting the system clock.
        process_.start(program, {"-f", conf.fileName(), "-d", "-x", "-u", "root"});
        if (!process_.waitForStarted(3000)) {
            why_ = "chronyd did not start";
            return;
        }
        // Ready once UDP 123 is bound.
        running_ = waitUntil([] { return udpListeners().contains(QStringLiteral("127.0.0.1:123 ")); }, 5s);
        if (!running_) why_ = "chronyd did not bind 127.0.0.1:123 (it needs root in the private namespace)";
    }
    // Asks chronyd to exit and kills it if it is still there after 3 s, so that port 123 is not
    // left occupied.
    ~Chronyd() {
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
    }
    bool running() const { return running_; }
    const char* why() const { return why_; }

private:
    // Declared before the process, so the directory with the configuration and pid file is removed
    // after the process object is gone.
    QTemporaryDir dir_;
    QProcess process_;
    bool running_ = false;
    const char* why_ = "";
};

TEST(ConsoleTime, SyncsWithTheConsoleAndOffReturnsToLocalTime) {
    Chronyd chronyd;
    if (!chronyd.running()) GTEST_SKIP() << chronyd.why();
    QTemporaryDir dir;
    DefaultsStore defaults(dir.filePath(QStringLiteral("Tolvek.json")));
    SecretStore secrets(QStringLiteral("TolvekSourcePeersTest"), 200ms);
    OSCSettings settings(defaults, secrets, nullptr);
    settings.setEosHost(QStringLiteral("127.0.0.1"));
    // Collects lines from both the time manager and the controller. It is declared before them
    // because their callbacks hold a reference to it.
    std::vector<QString> printed;
    NTPTimeManager::Environment environment;
    environment.printLine = [&](const QString& line) { printed.push_back(line); };
    NTPTimeManager ntp(environment);
    ntp.setOscSettings(&settings);
    remote::EngineContext engines;
    engines.oscSettings = &settings;
    engines.ntpTimeManager = &ntp;
    SourceSettingsController c(
        engines, Scheduler::system(), nullptr,
        views::SourceSettingsOptions{.printLine = [&](const QString& line) { printed.push_back(line); }});
    c.initializeConnectionFields();
    c.eosConsole().eosPageAppeared();

    // Changing the setting is the whole trigger; the test makes no call to start the sync, so the
    // change itself has to reach the time manager.
    settings.setEosSNTP(true);
    ASSERT_TRUE(waitUntil([&] { return ntp.isUsingNTPTime(); }));
    EXPECT_TRUE(ntp.lastSyncTime().has_value());
    settings.setEosSNTP(false);
    // Switching off is checked without waiting, so the return to local time and the end of the
    // periodic sync must happen within the setter call.
    EXPECT_FALSE(ntp.isUsingNTPTime());
    EXPECT_FALSE(ntp.isPeriodicSyncRunning());
    // Searches the whole list, since lines from the sync itself may come before or after this one.
    EXPECT_NE(std::find(printed.begin(), printed.end(), QStringLiteral("Settings: SNTP disabled, stopping NTP sync")),
              printed.end());
}

}  // namespace
}  // namespace tolvek::test
