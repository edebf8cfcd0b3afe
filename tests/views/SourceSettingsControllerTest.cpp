// The source settings controller on the manual scheduler: the loads at
// appearance, the commits and their decisions (empty text, defaults,
// refilled drafts), the timecode receivers each source starts and stops,
// the cue-list commit, Done and closing, the automatic-configuration binding
// and console time.

#include "views/settings/SourceSettingsController.h"

#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "timecode/AppleMIDIPackets.h"
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/NTPTimeManager.h"
#include "timecode/ReceiverTestSupport.h"
#include "timecode/TimecodeUDPManager.h"
#include "viewmodel/StreamingControl.h"
#include "viewmodel/ViewModelParts.h"
#include "viewmodel/ViewModelTestSupport.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tolvek::test {
namespace {

using namespace std::chrono_literals;
using views::EosConsolePageController;
using views::SourceDraft;
using views::SourceSettingsController;

// Answers every SNTP query at once with the same offset.
class FixedOffsetSNTP final : public SNTPQuerying {
public:
    // The completion runs before query returns, so the caller has its offset of 2.5 without any
    // network or waiting. The hosts are kept in the order they were asked for, so that a test can
    // check where the query would have gone.
    void query(const QString& host, uint16_t, double, NTPQueryCompletion completion) override {
        hosts.push_back(host);
        completion(NTPQueryResult(2.5));
    }
    std::vector<QString> hosts;
};

// One secret store for the binary: finding no Secret Service takes a while.
SecretStore& sharedSecrets() {
    // Built on first use and then shared by every Harness, so anything a test stored in it would
    // still be there for the next one.
    static SecretStore store(QStringLiteral("TolvekSourceSettingsTest"), std::chrono::milliseconds(200));
    return store;
}

// GoogleTest sets an environment up before the first test and tears it down after the last, so one
// scoped home covers the whole run.
class TestHome : public ::testing::Environment {
public:
    void SetUp() override { home_ = std::make_unique<ScopedHome>(); }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<ScopedHome> home_;
};
// GoogleTest takes ownership of the object, so it must not be deleted here. The initializer of
// this constant runs before main, which registers the environment without a main function in this
// file.
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new TestHome);

// The settings, view model and receivers a controller works on, with fakes for capture, the MIDI
// backend and SNTP. The order of the members matters: later ones hold references or pointers to
// earlier ones and are destroyed before them. So dir precedes defaults, defaults precedes settings
// and show, and the scheduler precedes the receivers that run on it.
struct Harness {
    QTemporaryDir dir;
    DefaultsStore defaults{dir.filePath(QStringLiteral("Tolvek.json"))};
    SecretStore& secrets = sharedSecrets();
    ManualScheduler scheduler;
    std::unique_ptr<OSCSettings> settings = std::make_unique<OSCSettings>(defaults, secrets, nullptr);
    ShowSettings show{defaults};
    OSCStatus status;
    FakeCaptureCoordinator* capture = nullptr;
    ViewModelHolder viewModel;
    std::vector<QString> printed;
    std::unique_ptr<ArtNetTimecodeManager> artNet;
    // Not owned: the constructor moves the backend into midi, and this pointer is good only as
    // long as midi lives.
    FakeMIDIBackend* midiBackend = nullptr;
    std::unique_ptr<CoreMIDITimecodeManager> midi;
    std::unique_ptr<TimecodeUDPManager> udpTimecode = std::make_unique<TimecodeUDPManager>();
    std::shared_ptr<FixedOffsetSNTP> sntp = std::make_shared<FixedOffsetSNTP>();
    std::unique_ptr<NTPTimeManager> ntp;
    std::unique_ptr<SourceSettingsController> controller;
    int endEditingCalls = 0;

    Harness() {
        // The factory here and the print callbacks below keep this, so they are tied to the
        // address of the Harness. It can be neither copied nor moved, because of its unique_ptr
        // members and its declared destructor.
        viewModel = ViewModelHolder(
            [this](OverlaySnapshotStore&) {
                auto fake = std::make_unique<FakeCaptureCoordinator>();
                capture = fake.get();
                return fake;
            },
            scheduler, defaults);
        viewModel.setOscStatus(&status);
        ArtNetTimecodeManager::Environment artNetEnvironment;
        artNetEnvironment.printLine = [this](const QString& line) { printed.push_back(line); };
        artNet = std::make_unique<ArtNetTimecodeManager>(artNetEnvironment);
        CoreMIDITimecodeManager::Environment midiEnvironment;
        auto backend = std::make_unique<FakeMIDIBackend>();
        midiBackend = backend.get();
        midiEnvironment.backend = std::move(backend);
        midiEnvironment.scheduler = &scheduler;
        midiEnvironment.printLine = [this](const QString& line) { printed.push_back(line); };
        midi = std::make_unique<CoreMIDITimecodeManager>(std::move(midiEnvironment));
        NTPTimeManager::Environment ntpEnvironment;
        ntpEnvironment.client = sntp;
        ntpEnvironment.scheduler = &scheduler;
        ntpEnvironment.printLine = [this](const QString& line) { printed.push_back(line); };
        ntp = std::make_unique<NTPTimeManager>(ntpEnvironment);
        ntp->setOscSettings(settings.get());
    }
    // The controller goes first, while everything it points to is still alive. The member order
    // gives the same result today; the explicit reset keeps it so if members are rearranged.
    ~Harness() { controller.reset(); }

    // Builds a controller without loading it, so that a test can attach spies first. With
    // withEngines false the view model and receivers are left out, and a test of drafts and stored
    // values starts no receiver. Each call replaces the controller, which leaves a reference from
    // an earlier call dangling.
    SourceSettingsController& make(bool withEngines = true) {
        remote::EngineContext engines;
        engines.oscSettings = settings.get();
        engines.showSettings = &show;
        if (withEngines) {
            engines.cameraViewModel = viewModel.get();
            engines.artNetTimecodeManager = artNet.get();
            engines.coreMIDITimecodeManager = midi.get();
            engines.timecodeUDPManager = udpTimecode.get();
            engines.ntpTimeManager = ntp.get();
        }
        views::SourceSettingsOptions options;
        options.endEditing = [this] { ++endEditingCalls; };
        options.printLine = [this](const QString& line) { printed.push_back(line); };
        controller = std::make_unique<SourceSettingsController>(engines, scheduler, nullptr, options);
        return *controller;
    }
    // Appearance and the next turn of the main queue.
    SourceSettingsController& appear(bool withEngines = true) {
        SourceSettingsController& c = make(withEngines);
        c.initializeConnectionFields();
        // Runs only what is due now: the load is finished after it, while the status line, filled
        // 0.5 s after appearance, is still blank.
        scheduler.runDue();
        return c;
    }
    // Looks for a whole line that is equal to the text; a line that only contains it does not
    // count.
    bool printedLine(const QString& text) const {
        return std::find(printed.begin(), printed.end(), text) != printed.end();
    }
};

TEST(SourceSettingsController, LoadsDraftsAtAppearanceAndKeepsTimecodeEditsOnReload) {
    Harness h;
    // The stored values are chosen to show in the drafts. The three-part address proves that
    // loading also runs the field checks, and the missing timecode port must turn into an empty
    // text and not into a number.
    h.settings->setEosHost(QStringLiteral("10.0.1"));
    h.settings->setEosPort(8000);
    h.settings->setOscUdpPort(4000);
    h.settings->setEosNetTimeCodePort(std::nullopt);
    h.settings->setTimecodeRxID(7);
    h.settings->setMidiTimecodeHost(QStringLiteral("10.0.0.9"));
    h.settings->setArtNetTimecodePort(6455);
    h.settings->setEosCueListSelection({2, 3});
    h.settings->setQlabPort(53001);
    // The letter must be gone once the load has run: 1a23 has to read back as 123.
    h.show.setShowNumber(QStringLiteral("1a23"));

    SourceSettingsController& c = h.make(false);
    // The spy is attached between building and loading; attached later, it would miss a signal
    // sent during the load.
    QSignalSpy blanks(&c.eosConsole(), &EosConsolePageController::displayedStatusChanged);
    c.initializeConnectionFields();
    EXPECT_TRUE(c.isInitializingConnectionFields());
    EXPECT_EQ(c.drafts().draft(SourceDraft::hostIP), QStringLiteral("10.0.1"));
    EXPECT_EQ(c.drafts().draft(SourceDraft::portText), QStringLiteral("8000"));
    EXPECT_EQ(c.drafts().draft(SourceDraft::udpPortText), QStringLiteral("4000"));
    EXPECT_EQ(c.drafts().draft(SourceDraft::timecodePortText), QString());
    EXPECT_EQ(c.drafts().draft(SourceDraft::timecodeRxIDText), QStringLiteral("7"));
    EXPECT_EQ(c.drafts().draft(SourceDraft::midiTimecodeHost), QStringLiteral("10.0.0.9"));
    // No MIDI port was stored above, so 5004 is the default of the setting arriving in the draft.
    EXPECT_EQ(c.drafts().draft(SourceDraft::midiTimecodePortText), QStringLiteral("5004"));
    EXPECT_EQ(c.drafts().draft(SourceDraft::artNetTimecodePortText), QStringLiteral("6455"));
    EXPECT_EQ(c.eosConsole().selectedCueListSelection(), (QSet<int>{2, 3}));
    EXPECT_EQ(c.drafts().draft(SourceDraft::qlabPortText), QStringLiteral("53001"));
    EXPECT_EQ(c.drafts().error(SourceDraft::hostIP), QStringLiteral("Invalid IP address format"));
    EXPECT_EQ(h.show.showNumber(), QStringLiteral("123"));
    // Loading did not blank the line; it is filled 0.5 s after appearance.
    EXPECT_EQ(blanks.count(), 0);
    // The loading flag drops on this queued turn and not when initializeConnectionFields returns,
    // which is why it was still true above.
    h.scheduler.runDue();
    EXPECT_FALSE(c.isInitializingConnectionFields());
    // 0.49 s is just short of the delay and 0.49 + 0.02 = 0.51 s just past it, so the two checks
    // enclose the 0.5 s without relying on an exact floating-point sum.
    h.scheduler.advance(0.49);
    EXPECT_EQ(c.eosConsole().displayedStatusMessage(), views::blankStatusMessage());
    h.scheduler.advance(0.02);
    EXPECT_EQ(c.eosConsole().displayedStatusTone(), views::SettingsSourceStatusTone::negative);  // the host error

    // A second appearance reloads the Eos drafts, not the timecode drafts.
    c.drafts().setDraft(SourceDraft::hostIP, QStringLiteral("1.2.3.4"));
    c.drafts().setDraft(SourceDraft::midiTimecodeHost, QStringLiteral("10.0.0.10"));
    // The picked cue list is an uncommitted choice too and must outlive the reload: {5} stays,
    // although the settings still hold {2, 3}.
    c.eosConsole().setSelectedCueListSelection({5});
    c.initializeConnectionFields();
    EXPECT_EQ(c.drafts().draft(SourceDraft::hostIP), QStringLiteral("10.0.1"));
    EXPECT_EQ(c.drafts().draft(SourceDraft::midiTimecodeHost), QStringLiteral("10.0.0.10"));
    EXPECT_EQ(c.eosConsole().selectedCueListSelection(), (QSet<int>{5}));
}

TEST(SourceSettingsController, CommitsStoreOnlyValidChangedValues) {
    // A row runs in this order: stored prepares the settings, the controller loads them, typed
    // replaces the draft and commit runs. The settings and the draft are then checked separately
    // because they may differ: a refused value stays in the field as typed, while the settings
    // keep the old one.
    struct Row {
        const char* name;
        std::function<void(OSCSettings&)> stored;
        SourceDraft field;
        const char* typed;
        std::function<void(SourceSettingsController&)> commit;
        std::function<bool(const OSCSettings&)> expectStored;
        const char* draftAfter;
    };
    // The OSC port has a commit method of its own on the controller; the timecode fields share one
    // method that is told which draft to commit.
    const auto udp = [](SourceSettingsController& c) { c.commitOSCUdpPort(); };
    const auto tcPort = [](SourceSettingsController& c) { c.timecode().commit(SourceDraft::timecodePortText); };
    const auto multicast = [](SourceSettingsController& c) { c.timecode().commit(SourceDraft::timecodeMulticastAddr); };
    const auto rxID = [](SourceSettingsController& c) { c.timecode().commit(SourceDraft::timecodeRxIDText); };
    const auto midiHost = [](SourceSettingsController& c) { c.timecode().commit(SourceDraft::midiTimecodeHost); };
    const auto midiPort = [](SourceSettingsController& c) { c.timecode().commit(SourceDraft::midiTimecodePortText); };
    const auto artNetPort = [](SourceSettingsController& c) {
        c.timecode().commit(SourceDraft::artNetTimecodePortText);
    };
    // Empty text means something different for each field. The OSC port goes back to 3087 with its
    // draft left empty, the timecode port and multicast address are removed, the receiver ID keeps
    // its old value, and the MIDI host becomes empty. The MIDI port goes back to 5004, and its
    // draft is refilled only if the stored value changed, as from 6000. The Art-Net port goes back
    // to 6454 and its draft is refilled even if 6454 was stored already.
    const Row rows[] = {
        {"empty udp port puts 3087 back", [](OSCSettings& s) { s.setOscUdpPort(4000); }, SourceDraft::udpPortText, "",
         udp, [](const OSCSettings& s) { return s.oscUdpPort() == 3087; }, ""},
        {"udp port 8554 is refused", [](OSCSettings& s) { s.setOscUdpPort(4000); }, SourceDraft::udpPortText, "8554",
         udp, [](const OSCSettings& s) { return s.oscUdpPort() == 4000; }, "8554"},
        {"udp port typed", [](OSCSettings&) {}, SourceDraft::udpPortText, "4001", udp,
         [](const OSCSettings& s) { return s.oscUdpPort() == 4001; }, "4001"},
        {"udp port with spaces fails its check", [](OSCSettings&) {}, SourceDraft::udpPortText, " 4001", udp,
         [](const OSCSettings& s) { return s.oscUdpPort() == 3087; }, " 4001"},
        {"empty timecode port clears it", [](OSCSettings& s) { s.setEosNetTimeCodePort(7000); },
         SourceDraft::timecodePortText, "", tcPort, [](const OSCSettings& s) { return !s.eosNetTimeCodePort(); }, ""},
        {"leading zeros vanish through the sync", [](OSCSettings&) {}, SourceDraft::timecodePortText, "07001", tcPort,
         [](const OSCSettings& s) { return s.eosNetTimeCodePort() == 7001; }, "7001"},
        {"timecode port 65535 is refused", [](OSCSettings& s) { s.setEosNetTimeCodePort(7000); },
         SourceDraft::timecodePortText, "65535", tcPort,
         [](const OSCSettings& s) { return s.eosNetTimeCodePort() == 7000; }, "65535"},
        {"multicast with a leading space is refused", [](OSCSettings&) {}, SourceDraft::timecodeMulticastAddr,
         " 239.1.1.1", multicast, [](const OSCSettings& s) { return !s.eosNetTimeCodeMulticastAddr(); }, " 239.1.1.1"},
        {"multicast stored", [](OSCSettings&) {}, SourceDraft::timecodeMulticastAddr, "239.1.1.1", multicast,
         [](const OSCSettings& s) { return s.eosNetTimeCodeMulticastAddr() == QStringLiteral("239.1.1.1"); },
         "239.1.1.1"},
        {"empty multicast removes it",
         [](OSCSettings& s) { s.setEosNetTimeCodeMulticastAddr(QStringLiteral("239.1.1.1")); },
         SourceDraft::timecodeMulticastAddr, "", multicast,
         [](const OSCSettings& s) { return !s.eosNetTimeCodeMulticastAddr(); }, ""},
        {"empty rx id commits nothing", [](OSCSettings& s) { s.setTimecodeRxID(4); }, SourceDraft::timecodeRxIDText, "",
         rxID, [](const OSCSettings& s) { return s.timecodeRxID() == 4; }, ""},
        {"rx id 40 is refused", [](OSCSettings& s) { s.setTimecodeRxID(4); }, SourceDraft::timecodeRxIDText, "40", rxID,
         [](const OSCSettings& s) { return s.timecodeRxID() == 4; }, "40"},
        {"rx id stored", [](OSCSettings& s) { s.setTimecodeRxID(4); }, SourceDraft::timecodeRxIDText, " 12 ", rxID,
         [](const OSCSettings& s) { return s.timecodeRxID() == 12; }, "12"},
        {"midi host stored trimmed", [](OSCSettings&) {}, SourceDraft::midiTimecodeHost, " 10.0.0.9 ", midiHost,
         [](const OSCSettings& s) { return s.midiTimecodeHost() == QStringLiteral("10.0.0.9"); }, "10.0.0.9"},
        {"invalid midi host kept out", [](OSCSettings& s) { s.setMidiTimecodeHost(QStringLiteral("10.0.0.9")); },
         SourceDraft::midiTimecodeHost, "10.0.0", midiHost,
         [](const OSCSettings& s) { return s.midiTimecodeHost() == QStringLiteral("10.0.0.9"); }, "10.0.0"},
        {"empty midi host empties it", [](OSCSettings& s) { s.setMidiTimecodeHost(QStringLiteral("10.0.0.9")); },
         SourceDraft::midiTimecodeHost, " ", midiHost,
         [](const OSCSettings& s) { return s.midiTimecodeHost().isEmpty(); }, ""},
        {"empty midi port stores 5004 and refills", [](OSCSettings& s) { s.setMidiTimecodePort(6000); },
         SourceDraft::midiTimecodePortText, "", midiPort,
         [](const OSCSettings& s) { return s.midiTimecodePort() == 5004; }, "5004"},
        {"empty midi port with 5004 stays empty", [](OSCSettings&) {}, SourceDraft::midiTimecodePortText, "", midiPort,
         [](const OSCSettings& s) { return s.midiTimecodePort() == 5004; }, ""},
        {"midi port 8554 is refused", [](OSCSettings&) {}, SourceDraft::midiTimecodePortText, "8554", midiPort,
         [](const OSCSettings& s) { return s.midiTimecodePort() == 5004; }, "8554"},
        {"empty art-net port with 6454 refills", [](OSCSettings&) {}, SourceDraft::artNetTimecodePortText, "",
         artNetPort, [](const OSCSettings& s) { return s.artNetTimecodePort() == 6454; }, "6454"},
        {"empty art-net port stores 6454", [](OSCSettings& s) { s.setArtNetTimecodePort(7000); },
         SourceDraft::artNetTimecodePortText, "", artNetPort,
         [](const OSCSettings& s) { return s.artNetTimecodePort() == 6454; }, "6454"},
        {"art-net port stored", [](OSCSettings&) {}, SourceDraft::artNetTimecodePortText, "6455", artNetPort,
         [](const OSCSettings& s) { return s.artNetTimecodePort() == 6455; }, "6455"},
    };
    for (const Row& row : rows) {
        // A new harness for each row starts again from the default settings, so rows that depend
        // on a default can leave the preparing step empty.
        Harness h;
        // This has to happen before appear, which loads the drafts from the settings.
        row.stored(*h.settings);
        SourceSettingsController& c = h.appear(false);
        // The text goes in untrimmed because spaces are part of the test. The OSC port and the
        // multicast address with a leading space are refused and stay as typed, while the receiver
        // ID " 12 " and the padded MIDI host are stored and shown trimmed.
        c.drafts().setDraft(row.field, QString::fromUtf8(row.typed));
        // The field's check, as the page runs it on every edit.
        c.drafts().validate(row.field);
        row.commit(c);
        EXPECT_TRUE(row.expectStored(*h.settings)) << row.name;
        // A commit can change the draft as well: "07001" is stored as the number 7001, and the
        // field then reads "7001".
        EXPECT_EQ(c.drafts().draft(row.field), QString::fromUtf8(row.draftAfter)) << row.name;
    }
}

TEST(SourceSettingsController, TimecodeSourceDrivesTheReceivers) {
    Harness h;
    // The port differs from the default 6454, so the listening port and the status text below
    // prove that the stored value is used.
    const uint16_t port = 6457;
    h.settings->setArtNetTimecodePort(port);
    h.settings->setMidiTimecodeHost(QString());
    // Stands for a timecode left over from an earlier source, so that the switch to Art-Net has
    // something to clear.
    h.status.setEosNetTimeCode(QStringLiteral("01:00:00:00"));
    SourceSettingsController& c = h.appear();
    c.timecode().timecodePageAppeared();

    c.timecode().selectTimecodeSource(TimecodeInputSource::artNet);
    EXPECT_TRUE(h.artNet->isListening());
    EXPECT_EQ(h.artNet->listeningPort(), port);
    EXPECT_EQ(h.status.eosNetTimeCode(), std::nullopt) << "the old source's timecode is cleared";
    EXPECT_EQ(c.timecode().timecodeSourceStatus().message,
              QStringLiteral("Listening for Art-Net Timecode on UDP Port 6457"));

    // The receiver already listening on the port is left alone.
    QSignalSpy artNetChanges(h.artNet.get(), &ArtNetTimecodeManager::isListeningChanged);
    c.timecode().restartTimecodeListener();
    c.timecode().commit(SourceDraft::artNetTimecodePortText);
    EXPECT_EQ(artNetChanges.count(), 0);

    // The switch has to do both halves: the Art-Net receiver stops and the MIDI receiver starts.
    c.timecode().selectTimecodeSource(TimecodeInputSource::coreMIDI);
    EXPECT_FALSE(h.artNet->isListening());
    EXPECT_TRUE(h.midi->isListening());
    // Listening with no USB interface, endpoint or host: no input, not green.
    EXPECT_EQ(
        c.timecode().timecodeSourceStatus(),
        (views::SettingsSourceStatus{QStringLiteral("MIDI Disconnected"), views::SettingsSourceStatusTone::neutral}));
    EXPECT_EQ(c.timecode().timecodePageTone(), views::SettingsSourceStatusTone::neutral);

    // A port typed on the Art-Net page while MIDI runs is stored but starts nothing.
    c.drafts().setDraft(SourceDraft::artNetTimecodePortText, QStringLiteral("6458"));
    c.timecode().commit(SourceDraft::artNetTimecodePortText);
    EXPECT_EQ(h.settings->artNetTimecodePort(), 6458);
    EXPECT_FALSE(h.artNet->isListening());

    // Off has to leave all three receivers stopped, including the UDP one, which this test never
    // selects.
    c.timecode().selectTimecodeSource(TimecodeInputSource::off);
    EXPECT_FALSE(h.midi->isListening());
    EXPECT_FALSE(h.artNet->isListening());
    EXPECT_FALSE(h.udpTimecode->isListening());
    EXPECT_EQ(c.timecode().timecodeSourceStatus().message, QStringLiteral("Off"));

    // A source changed elsewhere while the window is open restarts them too.
    h.settings->setTimecodeInputSource(TimecodeInputSource::artNet);
    // 6458 was stored while Art-Net was not running; this start is the first to use it, in place
    // of 6457.
    EXPECT_EQ(h.artNet->listeningPort(), 6458);
    c.commitOnDisappear();
}

TEST(SourceSettingsController, NetworkDebounceCommitsOnceAfterTheLastEdit) {
    Harness h;
    h.settings->setEosHost(QStringLiteral("10.0.0.1"));
    SourceSettingsController& c = h.appear(false);
    c.eosConsole().eosPageAppeared();
    QSignalSpy hosts(h.settings.get(), &OSCSettings::eosHostChanged);
    // The pause is 1.2 s and each edit starts it afresh. The first edit is 1.0 s old when the
    // second one replaces it, and 1.0 + 1.19 = 2.19 s after the first nothing is stored yet. The
    // commit comes between 1.19 and 1.21 s after the second edit.
    c.drafts().setDraft(SourceDraft::hostIP, QStringLiteral("10.0.0.2"));
    h.scheduler.advance(1.0);
    c.drafts().setDraft(SourceDraft::hostIP, QStringLiteral("10.0.0.3"));
    // The status line is blank while an edit is waiting to be committed.
    EXPECT_EQ(c.eosConsole().displayedStatusMessage(), views::blankStatusMessage());
    h.scheduler.advance(1.19);
    EXPECT_EQ(hosts.count(), 0);
    h.scheduler.advance(0.02);
    // Exactly one signal means that the address typed in between was never stored, only the last
    // one.
    ASSERT_EQ(hosts.count(), 1);
    EXPECT_EQ(h.settings->eosHost(), QStringLiteral("10.0.0.3"));

    // An invalid host blocks the console apply but not the timecode commits.
    c.drafts().setDraft(SourceDraft::hostIP, QStringLiteral("10.0.4"));
    EXPECT_EQ(c.drafts().error(SourceDraft::hostIP), QStringLiteral("Invalid IP address format"));
    // Both edits share one pause. When it ends after 1.2 s, each value is judged by itself: the
    // console keeps its last valid address and the MIDI host is stored.
    c.drafts().setDraft(SourceDraft::midiTimecodeHost, QStringLiteral("10.0.0.50"));
    h.scheduler.advance(1.3);
    EXPECT_EQ(h.settings->eosHost(), QStringLiteral("10.0.0.3"));
    EXPECT_EQ(h.settings->midiTimecodeHost(), QStringLiteral("10.0.0.50"));

    // Return in the MIDI host field commits at once and drops the debounce.
    c.drafts().setDraft(SourceDraft::midiTimecodeHost, QStringLiteral("10.0.0.51"));
    c.timecode().midiHostReturnPressed();
    EXPECT_EQ(h.settings->midiTimecodeHost(), QStringLiteral("10.0.0.51"));
    EXPECT_FALSE(c.drafts().isNetworkSettingsApplyPending());

    // Leaving the Timecode page with an edit pending commits host and port at
    // once; the debounce does not fire after it.
    c.timecode().timecodePageAppeared();
    c.drafts().setDraft(SourceDraft::midiTimecodeHost, QStringLiteral("10.0.0.52"));
    c.drafts().setDraft(SourceDraft::midiTimecodePortText, QStringLiteral("5008"));
    c.timecode().timecodePageDisappeared();
    EXPECT_EQ(h.settings->midiTimecodeHost(), QStringLiteral("10.0.0.52"));
    EXPECT_EQ(h.settings->midiTimecodePort(), 5008);
    EXPECT_FALSE(c.drafts().isNetworkSettingsApplyPending());
    QSignalSpy midiHosts(h.settings.get(), &OSCSettings::midiTimecodeHostChanged);
    // 2.0 s is longer than the pause of 1.2 s, so a commit still waiting would fall within it.
    h.scheduler.advance(2.0);
    EXPECT_EQ(midiHosts.count(), 0);
}

// The pause after typing commits every network field of the Timecode page,
// whichever field started it, but not the receiver ID (Done and closing
// commit that one).
TEST(SourceSettingsController, ThePauseCommitsTheTypedNetworkFieldsButNotTheReceiverID) {
    // The committed member tells whether the pause alone is expected to store the typed value;
    // only the row for the receiver ID has false.
    struct Row {
        SourceDraft field;
        const char* typed;
        std::function<bool(const OSCSettings&)> stored;
        bool committed;
    };
    const Row rows[] = {
        {SourceDraft::timecodePortText, "7002", [](const OSCSettings& s) { return s.eosNetTimeCodePort() == 7002; },
         true},
        {SourceDraft::timecodeMulticastAddr, "239.1.1.2",
         [](const OSCSettings& s) { return s.eosNetTimeCodeMulticastAddr() == QStringLiteral("239.1.1.2"); }, true},
        {SourceDraft::midiTimecodePortText, "5010", [](const OSCSettings& s) { return s.midiTimecodePort() == 5010; },
         true},
        {SourceDraft::artNetTimecodePortText, "6460",
         [](const OSCSettings& s) { return s.artNetTimecodePort() == 6460; }, true},
        {SourceDraft::timecodeRxIDText, "9", [](const OSCSettings& s) { return s.timecodeRxID() == 9; }, false},
    };
    for (const Row& row : rows) {
        // The settings start from their defaults in each row, none of which equals the typed
        // value, so a match can only come from a commit.
        Harness h;
        SourceSettingsController& c = h.appear(false);
        c.timecode().timecodePageAppeared();
        // The field of the row is edited first and the MIDI host second, so the pause that runs
        // out below has to carry the other field along with the host.
        c.drafts().setDraft(row.field, QString::fromUtf8(row.typed));
        c.drafts().setDraft(SourceDraft::midiTimecodeHost, QStringLiteral("10.0.0.60"));  // starts the pause
        h.scheduler.advance(1.3);
        EXPECT_EQ(h.settings->midiTimecodeHost(), QStringLiteral("10.0.0.60"));
        // Compares two booleans, so the receiver ID row fails if 9 is stored too early, just as
        // the other rows fail if their value is not stored by now.
        EXPECT_EQ(row.stored(*h.settings), row.committed) << row.typed;
        // Closing commits what the pause left out: the receiver ID 9 is stored only here, and the
        // values already stored must stay as they are.
        c.commitOnDisappear();
        EXPECT_TRUE(row.stored(*h.settings)) << row.typed << " is committed on closing";
    }
}

TEST(SourceSettingsController, CueListCommitSwitchesTheLiveListOnlyForANewSingleList) {
    // followed is the value expected from eosCueList(): the number of a single list, or 0 for
    // several lists and for the selection {0}. reloads tells whether the live cue must afterwards
    // be the one known for that list.
    struct Row {
        QSet<int> before;
        QSet<int> picked;
        QSet<int> stored;
        int followed;
        bool reloads;
    };
    // Picks are normalized before they are stored: {0, 4} becomes {0}, an empty pick becomes {1},
    // and 20000 is limited to 9999. A reload is expected only if the result is one list that
    // differs from the one before. So {1} to {3} reloads, while {3} to {3} and {1} to {1, 2} do
    // not.
    const Row rows[] = {
        {{1}, {3}, {3}, 3, true},  {{1}, {0, 4}, {0}, 0, false}, {{1}, {1, 2}, {1, 2}, 0, false},
        {{3}, {3}, {3}, 3, false}, {{2}, {}, {1}, 1, true},      {{1}, {20000}, {9999}, 9999, true},
    };
    for (const Row& row : rows) {
        Harness h;
        h.settings->setEosCueListSelection(row.before);
        CurrentCueParameters parameters;
        // Each list that a reloading row can end on gets a cue named after it, so the live cue
        // number reveals which list was loaded: C3 belongs to list 3.
        for (int list : {1, 3, 9999})
            h.status.mergeCueState(QString::number(list), QStringLiteral("C%1").arg(list), parameters);
        // The engines are needed here, because the live status reaches the controller through the
        // view model.
        SourceSettingsController& c = h.appear();
        c.eosConsole().setSelectedCueListSelection(row.picked);
        c.eosConsole().commitCueListSelection();
        EXPECT_EQ(h.settings->eosCueListSelection(), row.stored);
        EXPECT_EQ(h.settings->eosCueList(), row.followed);
        EXPECT_EQ(c.eosConsole().selectedCueListSelection(), row.stored);
        // With followed at 0 the text looked for is C0, which no cue has, so those rows can only
        // expect false. The row from {3} to {3} looks for C3 and shows that committing the same
        // list again loads nothing.
        EXPECT_EQ(h.status.eosCueNumber().endsWith(QStringLiteral("C%1").arg(row.followed)), row.reloads)
            << "picked " << row.picked.size();
    }

    // Without the live status the selection is still stored.
    Harness h;
    // Taken away before the controller is built, so the commit finds no live status at any point.
    h.viewModel.setOscStatus(nullptr);
    SourceSettingsController& c = h.appear();
    c.eosConsole().setSelectedCueListSelection({3});
    c.eosConsole().commitCueListSelection();
    EXPECT_EQ(h.settings->eosCueList(), 3);
}

TEST(SourceSettingsController, DoneCommitsEverythingClosingKeepsConsoleEditsAndCueLists) {
    // Both ways out start from the same four edits. Done stores all of them. Closing alone stores
    // the receiver ID and the OSC port, but drops the typed console address and the picked cue
    // list, so the settings keep the old address and {1}.
    for (const bool done : {true, false}) {
        Harness h;
        h.settings->setEosHost(QStringLiteral("10.0.0.1"));
        SourceSettingsController& c = h.appear(false);
        QSignalSpy dismissed(&c, &SourceSettingsController::dismissRequested);
        c.drafts().setDraft(SourceDraft::hostIP, QStringLiteral("10.0.0.2"));
        c.eosConsole().setSelectedCueListSelection({4});
        c.drafts().setDraft(SourceDraft::timecodeRxIDText, QStringLiteral("9"));
        c.drafts().setDraft(SourceDraft::udpPortText, QStringLiteral("4002"));
        // commitOnDisappear follows in both rounds, so after Done it must not undo what was just
        // stored.
        if (done) {
            c.commitAndDismiss();
            EXPECT_EQ(h.endEditingCalls, 1);
            EXPECT_EQ(dismissed.count(), 1);
        }
        c.commitOnDisappear();
        EXPECT_EQ(h.settings->timecodeRxID(), 9);
        EXPECT_EQ(h.settings->oscUdpPort(), 4002);
        EXPECT_EQ(h.settings->eosHost(), done ? QStringLiteral("10.0.0.2") : QStringLiteral("10.0.0.1"));
        // {1} is the selection that fresh settings start with, since nothing in this test stores
        // another.
        EXPECT_EQ(h.settings->eosCueListSelection(), done ? QSet<int>{4} : QSet<int>{1});
        EXPECT_FALSE(c.drafts().isNetworkSettingsApplyPending());
        EXPECT_FALSE(c.eosConsole().isStatusUpdatePending());
        // Nothing pending writes after closing.
        h.scheduler.advance(5.0);
        EXPECT_EQ(h.settings->eosHost(), done ? QStringLiteral("10.0.0.2") : QStringLiteral("10.0.0.1"));
    }
}

TEST(SourceSettingsController, AutomaticStreamsNeedConfirmationAndRTSPOffClosesIt) {
    Harness h;
    SourceSettingsController& c = h.appear();
    // Switching on only raises the question; the setting itself stays false while the confirmation
    // is open.
    c.setAutoConfigureEosRTSP(true);
    EXPECT_TRUE(c.isAutoConfigureEosRTSPConfirmationPresented());
    EXPECT_FALSE(h.settings->autoConfigureEosRTSP());
    // RTSP is switched on first so that the next line is a real change from on to off, which is
    // what closes the confirmation.
    h.viewModel->streaming().setRtspEnabled(true);
    h.viewModel->streaming().setRtspEnabled(false);
    EXPECT_FALSE(c.isAutoConfigureEosRTSPConfirmationPresented());
    // Written to the settings directly, past the confirmation, to give the off path something to
    // clear. Switching off takes effect at once and asks nothing.
    h.settings->setAutoConfigureEosRTSP(true);
    c.setAutoConfigureEosRTSP(false);
    EXPECT_FALSE(h.settings->autoConfigureEosRTSP());
}

// The MIDI host typed on the Timecode page is committed after the pause and
// the receiver invites that peer to a network session.
TEST(SourceSettingsController, MIDIHostCommitInvitesTheNetworkPeer) {
    Harness h;
    QUdpSocket peer;
    // Port 0 lets the system pick a free one, which is read back with localPort() below. The peer
    // is bound before anything is sent, so the invitation has a socket to arrive at.
    ASSERT_TRUE(peer.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    h.settings->setTimecodeInputSource(TimecodeInputSource::coreMIDI);
    SourceSettingsController& c = h.appear();
    c.timecode().timecodePageAppeared();
    c.drafts().setDraft(SourceDraft::midiTimecodePortText, QString::number(peer.localPort()));
    // The port is committed at once and before the host is typed. Only the host is then left for
    // the pause, and the invitation goes to the port of the peer.
    c.timecode().commit(SourceDraft::midiTimecodePortText);
    EXPECT_EQ(h.settings->midiTimecodePort(), peer.localPort());

    c.drafts().setDraft(SourceDraft::midiTimecodeHost, QStringLiteral("127.0.0.1"));
    // 1.1 s is inside the pause of 1.2 s and 1.1 + 0.15 = 1.25 s is past it, so the commit has to
    // fall between the two advances.
    h.scheduler.advance(1.1);
    // The scheduler is manual but the peer is a real socket, so events are processed to let a
    // datagram sent too early show up before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(peer.hasPendingDatagrams()) << "nothing before the pause";
    EXPECT_TRUE(h.settings->midiTimecodeHost().isEmpty());
    h.scheduler.advance(0.15);
    EXPECT_EQ(h.settings->midiTimecodeHost(), QStringLiteral("127.0.0.1"));
    // Delivery takes real time, which the manual scheduler does not control, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return peer.hasPendingDatagrams(); }));
    const auto packet = applemidi::parsePacket(peer.receiveDatagram().data());
    ASSERT_TRUE(packet);
    // get_if gives null for a packet of another kind, so a wrong packet ends the test at the
    // assertion instead of throwing.
    const auto* invitation = std::get_if<applemidi::SessionExchange>(&*packet);
    ASSERT_NE(invitation, nullptr);
    EXPECT_EQ(invitation->command, applemidi::ExchangeCommand::invitation);
    EXPECT_TRUE(h.midi->isListening());
    c.timecode().timecodePageDisappeared();
}

// Switching console time off must put the clock back on local time: the
// last offset is no longer kept up to date.
TEST(SourceSettingsController, ConsoleTimeOffStopsTheSyncAndDropsTheOffset) {
    Harness h;
    // The address of the console is also the host asked for the time; the fake records it and the
    // test compares it below.
    h.settings->setEosHost(QStringLiteral("127.0.0.1"));
    SourceSettingsController& c = h.appear();
    c.eosConsole().eosPageAppeared();
    // Changed in the settings and not through the controller, which has to notice the change and
    // start the sync itself.
    h.settings->setEosSNTP(true);
    QCoreApplication::processEvents();
    // The fake answers at once, but the manager may take up the offset on a later turn of the
    // event loop, so the condition keeps processing events.
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return h.ntp->isUsingNTPTime();
    }));
    EXPECT_TRUE(h.printedLine(QStringLiteral("Settings: SNTP enabled, starting NTP sync")));
    EXPECT_TRUE(h.ntp->isPeriodicSyncRunning());
    EXPECT_EQ(h.sntp->hosts.front(), QStringLiteral("127.0.0.1"));

    h.settings->setEosSNTP(false);
    EXPECT_TRUE(h.printedLine(QStringLiteral("Settings: SNTP disabled, stopping NTP sync")));
    // Both have to end: the repeated queries and the use of the offset already received.
    EXPECT_FALSE(h.ntp->isPeriodicSyncRunning());
    EXPECT_FALSE(h.ntp->isUsingNTPTime());

    // With QLab as the lighting source nothing syncs, whatever the switch says.
    h.settings->setLxConsoleType(LXConsoleType::qlab);
    h.settings->setEosSNTP(true);
    EXPECT_FALSE(h.ntp->isPeriodicSyncRunning());
    EXPECT_FALSE(h.ntp->isUsingNTPTime());
}

}  // namespace
}  // namespace tolvek::test
