// The EOS Console page against the fake console on loopback: typed address
// and port reach the primary link 1.2 s after the last edit and the status
// line follows it, a discovered console fills the fields and connects, the
// cue-list picker's draft is stored at Done, the lighting-source notice, the
// user-ID field, and "Use Console Time" against chronyd.
#include "viewmodel/OverlaySnapshotWriter.h"
#include "views/settings/CueListMultiSelectionPicker.h"
#include "views/settings/DiscoveryCard.h"
#include "views/settings/EosConsolePage.h"
#include "views/settings/EosDiscoverySettingsSection.h"
#include "views/settings/SourceFieldBox.h"
#include "views/settings/SourcePageParts.h"
#include "views/settings/SourceSettingsController.h"

#include "SourcePagesTestSupport.h"
#include "eos/EosLinkTestSupport.h"
#include "eos/OSCDiscoveryManager.h"
#include "eos/OSCMessageDispatcher.h"
#include "model/OverlayCueRows.h"
#include "timecode/NTPTimeManager.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/ViewModelParts.h"
#include "viewmodel/ViewModelTestSupport.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tolvek::views::settings {
namespace {

// A lone no-break space is what the status line holds when it has nothing to say, so a blank line
// is checked against this and not against an empty string.
const QString kBlank = QString(QChar(0x00A0));

// Members are declared in the order they depend on each other: page uses controller and discovery,
// and all three use the settings, links or scheduler held by links. Destruction runs the other way
// round, so each user goes before what it uses.
class EosPage : public ::testing::Test {
protected:
    // Discovery uses these two fixed ports, while the console's own port is read back from it
    // after listen(). A fake console must answer on kServerPort to be discovered.
    static constexpr uint16_t kClientPort = 26035;
    static constexpr uint16_t kServerPort = 26034;

    // The console has to listen first, because its port is copied into the discovery configuration
    // below. The host is emptied before the window opens, so the page starts with no address and
    // no test inherits a connection.
    void SetUp() override {
        ASSERT_TRUE(console.listen());
        links.build();
        links.settings->setEosHost("");
        eos::OSCDiscoveryConfig config;
        config.discoveryClientPort = kClientPort;
        config.discoveryServerPort = kServerPort;
        config.eosProbePort = console.port();
        discovery = std::make_unique<eos::OSCDiscoveryManager>(config, links.scheduler);
        openWindow();
    }
    // Users are released before what they use: the page, then its controller, then discovery. A
    // derived fixture calls this before its own members are destroyed, so the controller never
    // outlives a view model it was given.
    void TearDown() override {
        page.reset();
        controller.reset();
        discovery.reset();
    }

    // Builds a controller and a page on top of it. To open a second window, reset page and then
    // controller first; otherwise assigning the new controller would destroy the old one while the
    // old page still refers to it. A null ntp means the harness's own time manager, and
    // cameraViewModel is read here, so it must be set beforehand.
    void openWindow(NTPTimeManager* ntp = nullptr) {
        SourceSettingsController::Engines engines;
        engines.oscSettings = links.settings.get();
        engines.oscManager = links.primary.get();
        engines.oscThirdPartyManager = links.thirdParty.get();
        engines.ntpTimeManager = ntp ? ntp : links.ntp.get();
        engines.cameraViewModel = cameraViewModel;
        SourceSettingsController::Options options;
        // Lines the controller prints are collected in printed, where a test can look for them.
        options.printLine = [this](const QString& line) { printed.append(line); };
        controller = std::make_unique<SourceSettingsController>(engines, links.scheduler, nullptr, options);
        controller->initializeConnectionFields();
        links.advance(0.05);
        page = std::make_unique<EosConsolePage>(*controller, *links.settings, *links.primary, *links.thirdParty,
                                                *discovery);
        page->resize(720, 1100);
        page->show();
        // A failed assertion here leaves this helper, not the test that called it: gtest's ASSERT
        // macros just return from the current function.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    // Selecting everything first makes the typed text replace what the field held. Real key events
    // are sent, so the field sees an edit by the user and not a programmatic setText.
    void type(SourceFieldBox* field, const QString& text) {
        field->lineEdit()->setFocus();
        field->lineEdit()->selectAll();
        QTest::keyClicks(field->lineEdit(), text);
    }

    // Its scheduler also drives discovery and the controller, so links.advance() moves the time of
    // all of them together.
    test::LinkHarness links;
    test::FakeEosConsole console;
    std::unique_ptr<eos::OSCDiscoveryManager> discovery;
    std::unique_ptr<SourceSettingsController> controller;
    std::unique_ptr<EosConsolePage> page;
    QStringList printed;
    // Not owned. It takes effect at the next openWindow(), not on a controller that already
    // exists.
    viewmodel::ViewModelParts* cameraViewModel = nullptr;  // the controller's, when set
};

TEST_F(EosPage, TypedAddressAndPortConnectThePrimaryLinkAndTheStatusFollows) {
    links.advance(0.5);
    EXPECT_EQ(page->statusLine()->text(), "Please enter IP or select a console");
    type(page->hostField(), "127.0.0.1");
    type(page->portField(), QString::number(console.port()));
    EXPECT_EQ(page->statusLine()->text(), kBlank);  // blanked while editing
    // Still 0.1 s short of the delay, so neither the settings nor the console may have seen the
    // address. The 0.15 s below brings the total to 1.25 s, just past it.
    links.advance(1.1);
    EXPECT_EQ(console.acceptedCount(), 0);
    EXPECT_EQ(links.settings->eosHost(), "");
    links.advance(0.15);
    EXPECT_EQ(links.settings->eosHost(), "127.0.0.1");
    EXPECT_EQ(links.settings->eosPort(), console.port());
    // The delay runs on the harness's clock, but the connection goes over a real socket, so it is
    // waited for instead of assumed after the advance.
    ASSERT_TRUE(links.waitFor([&] { return links.primary->isConnected(); }));
    EXPECT_GE(console.acceptedCount(), 1);
    EXPECT_EQ(page->statusLine()->text(), kBlank);
    // Being connected does not change the text at once: the line is still blank right after the
    // link comes up and reads "Connected to Eos" half a second later.
    links.advance(0.5);
    EXPECT_EQ(page->statusLine()->text(), "Connected to Eos");
    EXPECT_EQ(page->statusLine()->tone(), views::SettingsSourceStatusTone::positive);
    EXPECT_EQ(page->connectionSection()->dot()->colour(), sourceToneColour(views::SettingsSourceStatusTone::positive));
    EXPECT_TRUE(page->autoConfigureButton()->isHidden());
}

TEST_F(EosPage, AnInvalidAddressShowsItsMessageAndConnectsNothing) {
    // Three parts instead of four. The message appears with the typing, before any time is
    // advanced.
    type(page->hostField(), "127.0.1");
    EXPECT_EQ(page->hostError()->text(), "Invalid IP address format");
    EXPECT_FALSE(page->hostError()->isHidden());
    type(page->portField(), "70000");
    EXPECT_EQ(page->portError()->text(), "Port must be between 1024-65535");
    // Longer than the edit delay, so the empty host and the zero count show that the address was
    // refused and not merely still waiting.
    links.advance(1.5);
    EXPECT_EQ(links.settings->eosHost(), "");
    EXPECT_EQ(console.acceptedCount(), 0);
    // The clear buttons empty the fields and their messages.
    QTest::mouseClick(page->hostField()->clearButton(), Qt::LeftButton);
    EXPECT_EQ(page->hostField()->text(), "");
    EXPECT_TRUE(page->hostError()->isHidden());
    EXPECT_TRUE(page->hostField()->clearButton()->isHidden());
}

TEST_F(EosPage, ADiscoveredConsoleFillsTheFieldsAndConnects) {
    ASSERT_TRUE(console.listenForDiscovery(kServerPort, "Stage Left (Eos)", console.port()));
    // Each pass flushes discovery, then counts the cards. Waiting for exactly one also catches the
    // same console being listed twice.
    ASSERT_TRUE(links.waitFor([&] {
        discovery->flush();
        return page->discoverySection()->cardRow()->cards().size() == 1;
    }));
    QTest::mouseClick(page->discoverySection()->cardRow()->cards()[0], Qt::LeftButton);
    EXPECT_EQ(page->hostField()->text(), "127.0.0.1");
    EXPECT_EQ(page->portField()->text(), QString::number(console.port()));
    // A click on a card goes through the same delay as typing, so the clock has to pass 1.2 s
    // before the link connects.
    links.advance(1.25);
    ASSERT_TRUE(links.waitFor([&] { return links.primary->isConnected(); }));
    EXPECT_EQ(links.settings->eosPort(), console.port());
}

TEST_F(EosPage, ThePickedCueListsAreStoredAtDone) {
    // A row holds back a single click until the double-click interval has passed. Cutting that to
    // 60 ms keeps the wait below short.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(60);
    links.settings->setDiscoveredEosCueLists({{1, "Main", 0, {}}, {2, "Side", 1, {}}});
    // Two lists give three rows: index 0 comes before the lists, 1 is Main and 2 is Side.
    ASSERT_EQ(page->cueListPicker()->rows().size(), 3);
    // Guarded, because the row may be deleted when the selection changes; the wait below accepts a
    // vanished row as finished.
    QPointer<CueListPickerRow> side = page->cueListPicker()->rows()[2];
    EXPECT_EQ(side->nameText(), "Side");
    QTest::mouseClick(side, Qt::LeftButton);
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return !side || !side->isSingleTapPending(); }));
    EXPECT_EQ(controller->eosConsole().selectedCueListSelection(), (QSet<int>{1, 2}));
    EXPECT_EQ(links.settings->eosCueListSelection(), (QSet<int>{1}));  // a draft until Done
    controller->commitAndDismiss();
    EXPECT_EQ(links.settings->eosCueListSelection(), (QSet<int>{1, 2}));
    // With two lists chosen, the single-list setting holds 0 and the set alone says which lists
    // are followed.
    EXPECT_EQ(links.settings->eosCueList(), 0);

    links.settings->setEosFollowMasterPlayback(true);
    EXPECT_TRUE(page->cueListPicker()->isPickerDisabled());
}

TEST_F(EosPage, QLabAsLightingSourceShowsOnlyTheNoticeUntilEosIsChosenAgain) {
    EXPECT_FALSE(page->isShowingQLabNotice());
    links.settings->setLxConsoleType(LXConsoleType::qlab);
    EXPECT_TRUE(page->isShowingQLabNotice());
    page->useEosButton()->click();
    EXPECT_EQ(links.settings->lxConsoleType(), LXConsoleType::eos);
    EXPECT_FALSE(page->isShowingQLabNotice());
}

TEST_F(EosPage, TheUserIDTakesOnlyOneTo99AndTheSwitchesWriteTheSettings) {
    EXPECT_FALSE(page->userIDField()->isEnabled());
    page->commandLineSwitch()->click();
    EXPECT_TRUE(links.settings->eosCommandLineShow());
    EXPECT_TRUE(page->userIDField()->isEnabled());
    // The cases run in order and share one setting. 7 is stored, then 0, 100, a letter and an
    // empty field each leave 7 in the setting and put it back in the field; 42 at the end shows
    // that a good value still gets through.
    const struct {
        QString text;
        int stored;
    } cases[] = {{"7", 7}, {"0", 7}, {"100", 7}, {"x", 7}, {"", 7}, {"42", 42}};
    for (const auto& c : cases) {
        page->userIDField()->setFocus();
        page->userIDField()->selectAll();
        if (c.text.isEmpty()) {
            // An empty text would send no keys at all and leave the old number standing, so the
            // selected text is deleted instead.
            QTest::keyClick(page->userIDField(), Qt::Key_Backspace);
        } else {
            QTest::keyClicks(page->userIDField(), c.text);
        }
        // Emitted by hand in place of Return or a loss of focus, so that the refused texts reach
        // the page's handler as well.
        emit page->userIDField()->editingFinished();
        EXPECT_EQ(links.settings->eosCommandLineUser(), c.stored) << c.text.toStdString();
        EXPECT_EQ(page->userIDField()->text(), QString::number(c.stored));
    }
    // The starting value is read first, so the check holds whichever way the scene switch is set
    // by default.
    const bool scene = links.settings->eosSceneEnabled();
    page->sceneSwitch()->click();
    EXPECT_EQ(links.settings->eosSceneEnabled(), !scene);
    page->cueElapsedSwitch()->click();
    EXPECT_TRUE(links.settings->eosCueElapsedEnabled());
}

TEST_F(EosPage, Screenshot) {
    // The third list has a four-digit number and no name, and the address typed next is
    // incomplete, so the picture shows a wide number, a nameless row and the error message.
    // Nothing is compared here; the images are only saved.
    links.settings->setDiscoveredEosCueLists({{1, "Main", 0, {}}, {2, "Side", 1, {}}, {1000, "", 2, {}}});
    type(page->hostField(), "10.0.1");
    testing::saveSettingsArtifact(testing::renderOnDarkBackground(*page, {720, 1100}), "eos-console-page");
    links.settings->setLxConsoleType(LXConsoleType::qlab);
    testing::saveSettingsArtifact(testing::renderOnDarkBackground(*page, {720, 300}), "eos-console-page-qlab");
}

// --- The followed cue lists reach the overlay: the console's active cues of
// two lists go through the real dispatcher into the live show state, a relay
// of its cue fields (as the main window mirrors them) carries it to the view
// model, and the overlay's cue rows follow the lists the picker chose once
// Done stores them.

std::vector<osc::OscArgument> activeCue(const char* cue, const char* label, int32_t totalMs, int32_t remainingMs) {
    // Positions matter: cue number second, label third, total and remaining time in milliseconds
    // last. The zeros fill places these tests do not look at.
    return {int32_t(0), cue, label, int32_t(0), int32_t(0), int32_t(0), totalMs, remainingMs};
}

class EosPageOverlay : public EosPage {
protected:
    // The base opens a window without a view model. Once the view model exists and the status
    // signals are relayed to it, that window is closed and a new one opened whose controller knows
    // the view model.
    void SetUp() override {
        EosPage::SetUp();
        test::answerVersion(console);
        console.setCueLists({{1, "Main"}, {2, "Side"}});
        for (eos::EosConnectionEngine* link : links.links()) link->setDispatcher(&dispatcher);
        viewModel = test::ViewModelHolder(
            [](OverlaySnapshotStore&) { return std::make_unique<test::FakeCaptureCoordinator>(); }, links.scheduler,
            viewModelStore);
        viewModel.setOscSettings(links.settings.get());
        viewModel.setOscStatus(links.status.get());
        OSCStatus& status = *links.status;
        viewmodel::ViewModelParts& vm = *viewModel;
        // The view model is the context object, so these connections end with it. The lambdas
        // refer to the status and view model objects themselves, which outlive this function.
        QObject::connect(&status, &OSCStatus::currentCueStatesByListChanged, &vm,
                         [&] { vm.consoleDisplay().setCurrentCueStatesByList(status.currentCueStatesByList()); });
        QObject::connect(&status, &OSCStatus::eosCueTextChanged, &vm,
                         [&] { vm.consoleDisplay().setCueText(status.eosCueText()); });
        QObject::connect(&status, &OSCStatus::eosCueNumberChanged, &vm,
                         [&] { vm.consoleDisplay().setCueNumber(status.eosCueNumber()); });
        QObject::connect(&status, &OSCStatus::eosCueTextRemainderChanged, &vm,
                         [&] { vm.consoleDisplay().setCueTextRemainder(status.eosCueTextRemainder()); });
        page.reset();
        controller.reset();
        cameraViewModel = viewModel.get();
        openWindow();
    }
    void TearDown() override {
        EosPage::TearDown();
        // The links belong to the base and outlive dispatcher, a member of this class, so they
        // must let go of it before it is destroyed.
        for (eos::EosConnectionEngine* link : links.links()) link->setDispatchFunction({});
    }
    // The cue rows the overlay draws for the view model's next snapshot.
    QList<OverlayCueRow> overlayRows() {
        // The snapshot is written on request here, so the rows reflect the state at the moment of
        // the call. Without a snapshot the list is empty.
        viewModel->snapshotWriter().updateOverlaySnapshot();
        const auto snapshot = viewModel->overlaySnapshotStore().latestSnapshot();
        return snapshot ? makeOverlayRows(*snapshot) : QList<OverlayCueRow>();
    }
    // Sends an active cue for a list and waits until the show state holds it. The list's key is
    // the proxy less 8000, so 8002 fills the entry "2". The wait looks for the cue number, so
    // firing the number a list already has returns without proving that the new message arrived.
    void fire(int proxy, const char* cue, const char* label) {
        // Lets the wait also check that an update to one list does not drop the entries of the
        // others.
        const int before = int(links.status->currentCueStatesByList().size());
        console.send({QStringLiteral("/eos/out/cuelist/%1/1").arg(proxy), activeCue(cue, label, 10000, 5000)});
        ASSERT_TRUE(links.waitFor([&] {
            const CueStatesByList& states = links.status->currentCueStatesByList();
            const auto found = states.constFind(QString::number(proxy - 8000));
            return int(states.size()) >= before && found != states.constEnd() && found->cueNumber == cue;
        }));
    }
    // Index 1 is Main and 2 is Side. A test should shorten the double-click interval first, since
    // the click takes effect only after it.
    void clickPickerRow(int index) {
        QPointer<CueListPickerRow> row = page->cueListPicker()->rows()[index];
        QTest::mouseClick(row, Qt::LeftButton);
        // Past the double-click interval: the single action ran.
        ASSERT_TRUE(tolvek::test::waitUntil([&] { return !row || !row->isSingleTapPending(); }));
    }

    eos::OSCMessageDispatcher dispatcher;
    QTemporaryDir viewModelDir;
    // Needs the directory above it and is needed by the view model below, so the order of these
    // three members matters.
    DefaultsStore viewModelStore{viewModelDir.filePath("vm.json")};
    test::ViewModelHolder viewModel;
};

TEST_F(EosPageOverlay, TheCueRowsSwitchToTheListsStoredAtDone) {
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(60);
    type(page->hostField(), "127.0.0.1");
    type(page->portField(), QString::number(console.port()));
    links.advance(1.25);
    ASSERT_TRUE(links.waitFor([&] { return links.primary->isConnected(); }));
    // The handshake finds the console's two lists; the picker offers them.
    ASSERT_TRUE(links.waitFor([&] { return links.settings->discoveredEosCueLists().size() == 2; }));
    ASSERT_EQ(page->cueListPicker()->rows().size(), 3);
    fire(8001, "5", "Preset");
    fire(8002, "12", "Storm");
    QList<OverlayCueRow> rows = overlayRows();
    // Both lists have an active cue by now, but list 1 alone is selected, so there is one row.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].cueListNumber, "1");
    EXPECT_EQ(rows[0].cueNumber, "5");

    // Side on, then Main off: list 2 alone, a draft until Done.
    clickPickerRow(2);
    // The draft goes from {1} to {1, 2} and then to {2}, so it is never empty on the way.
    clickPickerRow(1);
    EXPECT_EQ(controller->eosConsole().selectedCueListSelection(), (QSet<int>{2}));
    // The overlay reads the stored selection, still {1}, and so is untouched by the draft.
    rows = overlayRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].cueListNumber, "1");

    controller->commitAndDismiss();
    EXPECT_EQ(links.settings->eosCueListSelection(), (QSet<int>{2}));
    rows = overlayRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].cueListNumber, "2");
    EXPECT_EQ(rows[0].cueNumber, "12");
    EXPECT_TRUE(rows[0].showListBadge);
    EXPECT_TRUE(viewModel->consoleDisplay().cueText().contains("Storm"))
        << viewModel->consoleDisplay().cueText().toStdString();

    // From now on list 2's cues drive the row and list 1's do not.
    fire(8001, "6", "Blackout");
    fire(8002, "13", "Calm");
    rows = overlayRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].cueNumber, "13");
    EXPECT_TRUE(viewModel->consoleDisplay().cueText().contains("Calm"))
        << viewModel->consoleDisplay().cueText().toStdString();

    // Both lists: one row each, in the console's order.
    clickPickerRow(1);
    controller->commitAndDismiss();
    rows = overlayRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].cueListNumber, "1");
    // Cue 6 arrived while list 1 was not followed. The show state keeps the cues of unselected
    // lists too, so the row is current as soon as the list is chosen again.
    EXPECT_EQ(rows[0].cueNumber, "6");
    EXPECT_EQ(rows[1].cueListNumber, "2");
    EXPECT_EQ(rows[1].cueNumber, "13");
}

// --- "Use Console Time" against chronyd as the console's SNTP server.

class Chronyd {
public:
    // Any early return leaves started_ false, which the test turns into a skip. The server has no
    // time source of its own to follow; "local stratum 8" makes it answer clients all the same,
    // and "cmdport 0" closes its command port.
    Chronyd() {
        const QString program = QStandardPaths::findExecutable("chronyd", {"/usr/sbin", "/sbin", "/usr/bin"});
        if (program.isEmpty()) return;
        const QString conf = dir_.filePath("chrony.conf");
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(QStringLiteral("port %1\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\ncmdport 0\n"
                                  "pidfile %2\ndriftfile %3\n")
                       .arg(NTPTimeManager::kNTPPort)
                       .arg(dir_.filePath("chronyd.pid"), dir_.filePath("chrony.drift"))
                       .toUtf8());
        file.close();
        // -d keeps chronyd in the foreground, so process_ is the daemon itself and the destructor
        // can stop it.
        process_.start(program, {"-f", conf, "-d", "-x", "-u", "root"});  // -x: never set the clock
        started_ = process_.waitForStarted(3000);
    }
    // Asks politely for up to 3 s, then kills. The process has to be gone before dir_ removes the
    // files it uses.
    ~Chronyd() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(1000);
    }
    // A successful start only means the program ran. It may exit soon after, for instance if it
    // cannot bind its port, so the present state is checked too.
    bool started() const { return started_ && process_.state() == QProcess::Running; }

private:
    QTemporaryDir dir_;
    QProcess process_;
    bool started_ = false;
};

TEST_F(EosPage, ConsoleTimeOnSyncsWithTheConsoleAndOffGoesBackToLocalTime) {
    Chronyd chronyd;
    if (!chronyd.started()) GTEST_SKIP() << "chronyd is not available";
    NTPTimeManager ntp;
    ntp.setOscSettings(links.settings.get());
    // The first window was built with the harness's time manager, so it is replaced by one that
    // uses ntp.
    page.reset();
    controller.reset();
    links.settings->setEosHost("127.0.0.1");
    openWindow(&ntp);

    // chronyd answers once it is up; each switch-on syncs at once.
    bool synced = false;
    for (int attempt = 0; attempt < 20 && !synced; ++attempt) {
        // After a failed attempt the switch is still on. This click turns it off so that the next
        // one is a switch-on again; on the first pass it is skipped. Twenty attempts of 500 ms
        // give chronyd about 10 s to come up.
        if (links.settings->eosSNTP()) page->consoleTimeSwitch()->click();
        page->consoleTimeSwitch()->click();
        synced = test::waitUntil([&] { return ntp.isUsingNTPTime(); }, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(synced);
    EXPECT_TRUE(printed.contains("Settings: SNTP enabled, starting NTP sync"));
    // The loop ends with the switch on, so this click turns it off.
    page->consoleTimeSwitch()->click();
    EXPECT_FALSE(links.settings->eosSNTP());
    EXPECT_TRUE(printed.contains("Settings: SNTP disabled, stopping NTP sync"));
    EXPECT_FALSE(ntp.isUsingNTPTime());  // the last console offset is no longer in use
}

}  // namespace
}  // namespace tolvek::views::settings
