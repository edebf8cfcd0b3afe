// The QLab page against the fake QLab workspace on loopback: typed drafts
// are checked and committed 0.5 s after the last edit (also when the window
// closed first), the passcode reaches the workspace and the secret store but
// never the defaults file, a picked workspace restarts the link at once, and
// the options write the settings. Runs under with-secret-service.sh.
#include "views/settings/QLabConnectionFields.h"
#include "views/settings/QLabDiscoverySettingsSection.h"
#include "views/settings/QLabPage.h"
#include "views/settings/QLabSettingsCommitter.h"
#include "views/settings/SourceFieldBox.h"
#include "views/settings/SourcePageParts.h"
#include "views/settings/SourceSettingsController.h"

#include "qlab/QLabLinkHarness.h"
#include "SourcePagesTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tolvek::views::settings {
namespace {

// A host passes when it is empty or splits into exactly four non-empty parts that parse as
// integers from 0 to 255. Empty parts are skipped, so "1..2.3.4" passes, while "1.2.3" has too
// few. Signs are parsed as well: "-0" is 0 and passes, "-1" is out of range. A leading space is
// rejected. Ports follow the same parsing, with both ends of 1024 to 65535 included.
TEST(QLabFields, HostAndPortChecks) {
    const QString badHost = "Invalid IP address";
    const struct {
        QString text;
        std::optional<QString> message;
    } hosts[] = {
        {"", std::nullopt},          {"192.168.1.10", std::nullopt},
        {"1..2.3.4", std::nullopt},  {".10.0.0.1", std::nullopt},
        {"10.0.0.1.", std::nullopt}, {"+1.2.3.4", std::nullopt},
        {"-0.0.0.0", std::nullopt},  {"256.1.1.1", badHost},
        {"1.2.3", badHost},          {"1.2.3.4.5", badHost},
        {"a.b.c.d", badHost},        {"localhost", badHost},
        {" 1.2.3.4", badHost},       {"::1", badHost},
        {"-1.2.3.4", badHost},
    };
    for (const auto& c : hosts) EXPECT_EQ(validateQLabHostIP(c.text), c.message) << c.text.toStdString();

    // The message has an en dash between the numbers, so a plain hyphen in the code would fail the
    // comparison.
    const QString badPort = QString::fromUtf8("Port must be 1024\u201365535");
    const struct {
        QString text;
        std::optional<QString> message;
    } ports[] = {
        {"", std::nullopt},       {"1024", std::nullopt}, {"65535", std::nullopt},
        {"+53000", std::nullopt}, {"1023", badPort},      {"0", badPort},
        {"65536", badPort},       {"53a00", badPort},     {" 53000", badPort},
    };
    for (const auto& c : ports) EXPECT_EQ(validateQLabPort(c.text), c.message) << c.text.toStdString();

    // Empty or unparsable text falls back to 53000, so a cleared port field still commits a usable
    // value.
    EXPECT_EQ(qlabCommitPort(""), 53000);
    EXPECT_EQ(qlabCommitPort("x"), 53000);
    EXPECT_EQ(qlabCommitPort("+53100"), 53100);
}

// Drives the page with real key events while the debounce runs on the harness's manual scheduler.
// Network traffic to the fake workspace is real, so tests step the scheduler for the delay and
// then use waitFor for what arrives.
class QLabPageTest : public ::testing::Test {
protected:
    // The same passcode the connecting tests type or store.
    QLabPageTest() : h(QStringLiteral("1234")) {}

    void SetUp() override {
        // The settings must hold the fake workspace's address before the window opens, because the
        // drafts are loaded from them.
        h.settings->setQlabHost("127.0.0.1");
        h.settings->setQlabPort(h.qlab.port());
        openWindow();
    }

    // One showing of the settings window with the QLab page on screen.
    void openWindow() {
        SourceSettingsController::Engines engines;
        engines.oscSettings = h.settings.get();
        engines.qlabManager = h.manager.get();
        controller = std::make_unique<SourceSettingsController>(engines, h.scheduler);
        controller->initializeConnectionFields();
        // Without this, the loading of the drafts could still be pending when a test starts
        // typing, and the commit counts would no longer reflect the edits alone.
        h.scheduler.advance(0);  // the loaded drafts settle
        page = std::make_unique<QLabPage>(*controller, *h.settings, *h.manager, *h.discovery, committer());
        page->resize(720, 760);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    void closeWindow() {
        // The page holds a reference to the controller, so it has to go first.
        page.reset();
        controller.reset();
    }
    // Asks for the committer belonging to this manager rather than keeping one in the page.
    // Repeated calls see the same commit count, even after the window has closed.
    QLabSettingsCommitter& committer() {
        return QLabSettingsCommitter::forManager(*h.settings, *h.manager, h.scheduler);
    }
    // Types key by key, so the draft and its check run for each intermediate text as they would
    // for a user.
    void type(SourceFieldBox* field, const QString& text) {
        field->lineEdit()->setFocus();
        field->lineEdit()->selectAll();  // the first keystroke replaces the text
        QTest::keyClicks(field->lineEdit(), text);
    }
    // Reads the file afresh on each call. A file that cannot be opened reads as empty text.
    QString defaultsFileText() {
        QFile file(h.file.path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Declared first so that it is destroyed last: the controller and page below refer to its
    // settings, manager and scheduler.
    qlab::test::LinkHarness h;
    std::unique_ptr<SourceSettingsController> controller;
    std::unique_ptr<QLabPage> page;
};

TEST_F(QLabPageTest, TypedFieldsCommitHalfASecondAfterTheLastEditAndConnectWithThePasscode) {
    type(page->portField(), QString::number(h.qlab.port()));
    type(page->passcodeField(), "1234");
    // 0.49 s and then 0.01 s place the checks on both sides of the 0.5 s delay. Up to then neither
    // a commit nor a query to the workspace may have happened.
    h.scheduler.advance(0.49);
    EXPECT_EQ(committer().commitCount(), 0);
    EXPECT_EQ(h.qlab.receivedCount("/workspaces"), 0);
    h.scheduler.advance(0.01);
    EXPECT_EQ(committer().commitCount(), 1);
    EXPECT_EQ(h.settings->qlabPasscode(), "1234");
    // The connection runs over real sockets, so advancing the scheduler is not enough and the test
    // has to wait for the message.
    ASSERT_TRUE(h.waitFor([&] { return h.qlab.receivedCount("/workspace/W1/connect") == 1; }));
    for (const auto& received : h.qlab.received()) {
        if (received.message.address == "/workspace/W1/connect")
            EXPECT_EQ(received.message.arguments.front().asString(), QString("1234"));
    }
    // The passcode is in no line the link printed, nor in the defaults file.
    for (const QString& line : h.lines) EXPECT_FALSE(line.contains("1234")) << line.toStdString();
    EXPECT_FALSE(defaultsFileText().contains("qlabPasscode"));
    EXPECT_FALSE(defaultsFileText().contains("1234"));
    // The field shows dots in place of the digits, whatever the draft holds.
    EXPECT_EQ(page->passcodeField()->lineEdit()->echoMode(), QLineEdit::Password);
}

TEST_F(QLabPageTest, TheCommitStillRunsWhenTheWindowClosedFirst) {
    type(page->passcodeField(), "1234");
    // Page and controller are gone before the delay ends. The pending commit survives because the
    // committer holds it, along with the values it will write.
    closeWindow();
    h.scheduler.advance(0.5);
    EXPECT_EQ(committer().commitCount(), 1);
    ASSERT_TRUE(h.waitFor([&] { return h.qlab.receivedCount("/workspace/W1/connect") == 1; }));
    EXPECT_EQ(h.settings->qlabPasscode(), "1234");
}

TEST_F(QLabPageTest, AnyFieldInErrorBlocksTheCommitAndABurstCommitsOnce) {
    // Three parts instead of four, so the host is in error from here on.
    type(page->hostField(), "127.0.0");  // incomplete
    EXPECT_EQ(page->hostError()->text(), "Invalid IP address");
    EXPECT_FALSE(page->hostError()->isHidden());
    type(page->portField(), "53100");
    // Twice the delay passes, yet the valid port is not written either: the fields commit together
    // or not at all.
    h.scheduler.advance(1.0);
    EXPECT_EQ(committer().commitCount(), 0);
    EXPECT_EQ(h.settings->qlabPort(), h.qlab.port());

    // Keystrokes 0.3 s apart restart the wait: one commit, after the last.
    QTest::keyClicks(page->hostField()->lineEdit(), ".");
    h.scheduler.advance(0.3);
    QTest::keyClicks(page->hostField()->lineEdit(), "1");
    h.scheduler.advance(0.3);
    EXPECT_EQ(committer().commitCount(), 0);
    // 0.3 s and 0.2 s after the "1" make 0.5 s. Counted from the "." it would be 0.8 s, so a wait
    // that did not restart would have committed at the check above.
    h.scheduler.advance(0.2);
    EXPECT_EQ(committer().commitCount(), 1);
    EXPECT_EQ(h.settings->qlabHost(), "127.0.0.1");
    // The port typed earlier, held back by the host's error, goes out with this one commit.
    EXPECT_EQ(h.settings->qlabPort(), 53100);
}

TEST_F(QLabPageTest, PasscodeKeepsFourDigitsAndEmptyFieldsCommitTheirDefaults) {
    // The letter is dropped from draft and field alike, leaving two digits, which is an error but
    // keeps what was typed.
    type(page->passcodeField(), "12a");
    EXPECT_EQ(controller->drafts().draft(SourceDraft::qlabPasscodeText), "12");
    EXPECT_EQ(page->passcodeField()->text(), "12");
    EXPECT_EQ(page->passcodeError()->text(), "Passcode must be exactly 4 digits");
    // "12" plus "345" would be five digits. The fifth is cut off, which leaves "1234" and clears
    // the error.
    QTest::keyClicks(page->passcodeField()->lineEdit(), "345");
    EXPECT_EQ(controller->drafts().draft(SourceDraft::qlabPasscodeText), "1234");
    EXPECT_TRUE(page->passcodeError()->isHidden());

    // The clear buttons: an empty host and port commit "" and 53000.
    QTest::mouseClick(page->hostField()->clearButton(), Qt::LeftButton);
    QTest::mouseClick(page->portField()->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(page->hostError()->isHidden());
    h.scheduler.advance(0.5);
    // The passcode and both cleared fields changed within one delay, so they share a single
    // commit.
    EXPECT_EQ(committer().commitCount(), 1);
    EXPECT_EQ(h.settings->qlabHost(), "");
    EXPECT_EQ(h.settings->qlabPort(), 53000);
}

TEST_F(QLabPageTest, APickedWorkspaceRestartsTheLinkAtOnceAndTheDraftsFollow) {
    // Stored directly in the settings, so the link restarted by the card can already join with it.
    h.settings->setQlabPasscode("1234");
    qlab::QLabDiscoveredEndpointCard card;
    card.id = "host:W1";
    card.hostName = "Stage Mac";
    card.hostIP = "127.0.0.1";
    card.hostPort = h.qlab.port();
    card.workspaceID = QString("W1");
    card.workspaceName = "Main";
    // The drafts differ from the card (the port was edited and is in error).
    type(page->portField(), "12");
    page->selectDiscoveredQLabWorkspace(card);
    EXPECT_EQ(h.settings->preferredQLabWorkspaceID(), QString("W1"));
    EXPECT_EQ(page->portField()->text(), QString::number(h.qlab.port()));
    EXPECT_TRUE(page->portError()->isHidden());
    ASSERT_TRUE(h.waitFor([&] { return h.qlab.receivedCount("/workspace/W1/connect") == 1; }));
    // The connection above came about with no commit, so picking a card restarts the link without
    // going through the debounce.
    EXPECT_EQ(committer().commitCount(), 0);
    // The port draft changed, so the debounced commit follows.
    h.scheduler.advance(0.5);
    EXPECT_EQ(committer().commitCount(), 1);

    // A card without a workspace ID must clear the stored preference, or the link would go on
    // looking for W1.
    card.workspaceID.reset();
    page->selectDiscoveredQLabWorkspace(card);
    EXPECT_FALSE(h.settings->preferredQLabWorkspaceID().has_value());
    h.scheduler.advance(0.5);
    EXPECT_EQ(committer().commitCount(), 1);  // the drafts equalled the card: no second commit
}

TEST_F(QLabPageTest, OptionsWriteTheSettingsAndFollowThem) {
    page->useQLabForLightingSwitch()->click();
    EXPECT_EQ(h.settings->lxConsoleType(), LXConsoleType::qlab);
    // Changed from outside the page this time: the switch has to follow the setting as well as
    // write it.
    h.settings->setLxConsoleType(LXConsoleType::eos);
    EXPECT_FALSE(page->useQLabForLightingSwitch()->isChecked());
    page->suppressChildrenSwitch()->click();
    EXPECT_TRUE(h.settings->qLabSuppressGroupChildren());
    page->suppressUnnumberedSwitch()->click();
    EXPECT_TRUE(h.settings->qLabSuppressUnnumbered());
    page->timerMenu()->setCurrentIndex(1);
    // Qt emits activated only for a user's choice and not for setCurrentIndex, so the test emits
    // it to stand in for one.
    emit page->timerMenu()->activated(1);
    EXPECT_EQ(h.settings->qlabTimerMode(), QLabTimerMode::qlabTimerShowElapsed);
}

TEST_F(QLabPageTest, StatusLineFollowsTheLinkAndLeavingThePageStopsDiscovery) {
    EXPECT_EQ(page->statusLine()->text(), "Not connected to QLab");
    EXPECT_EQ(page->statusLine()->tone(), views::SettingsSourceStatusTone::negative);
    // Joins the link through the harness and not through the page, so the status line has to pick
    // up the change from the manager.
    h.startJoined("1234");
    ASSERT_TRUE(h.waitFor([&] { return page->statusLine()->tone() == views::SettingsSourceStatusTone::positive; }));
    EXPECT_EQ(page->statusLine()->text(), "Connected to QLab Workspace: Main");
    EXPECT_EQ(page->connectionSection()->dot()->colour(), sourceToneColour(views::SettingsSourceStatusTone::positive));

    // Discovery does not have to be running the moment the page is shown, so its start is waited
    // for. Stopping is checked straight after hide() and has to be immediate.
    ASSERT_TRUE(h.waitFor([&] { return h.discovery->isDiscovering(); }));
    EXPECT_TRUE(h.discovery->hasReplySocket());
    page->hide();
    EXPECT_FALSE(h.discovery->isDiscovering());
    EXPECT_FALSE(h.discovery->hasReplySocket());
}

TEST_F(QLabPageTest, SecretToolFindsThePasscode) {
    // The lookup below needs a running secret service, so without one the test is skipped rather
    // than failed.
    if (qgetenv("TOLVEK_SECRET_SERVICE") != "1") GTEST_SKIP() << "needs with-secret-service.sh";
    // Differs from the "1234" of the other tests, so a passcode they left in the store cannot pass
    // for this one.
    type(page->passcodeField(), "4321");
    h.scheduler.advance(0.5);
    QByteArray out;
    // Looks the secret up with a separate program, which shows that it reached the system's store
    // under this service and key and not just a cache in the process.
    ASSERT_EQ(tolvek::test::runCommand(QStringLiteral("secret-tool lookup server %1 user %2")
                                           .arg(h.secrets.service(), OSCSettings::kQLabPasscodeSecretKey),
                                       &out),
              0);
    EXPECT_EQ(out.trimmed(), "4321");
    QByteArray jq;
    if (tolvek::test::haveProgram("jq")) {
        // Checks that the key itself is missing from the defaults file, not merely that its value
        // is empty.
        ASSERT_EQ(tolvek::test::runCommand(QStringLiteral("jq 'has(\"qlabPasscode\")' %1").arg(h.file.path()), &jq), 0);
        EXPECT_EQ(jq.trimmed(), "false");
    }
}

TEST_F(QLabPageTest, Screenshot) {
    // Each field gets its own kind of error: a host of three parts, a port below 1024 and a
    // passcode of two digits.
    type(page->hostField(), "10.0.0");
    type(page->portField(), "80");
    type(page->passcodeField(), "12");
    // Hands two workspaces straight to discovery, so the picture shows cards without anything
    // being announced on a network.
    h.discovery->ingestWorkspaces({{"W1", "Main", "5", 53000, {}}, {"W2", "Rehearsal", "5", 53000, {}}}, "192.0.2.20",
                                  53000);
    testing::saveSettingsArtifact(testing::renderOnDarkBackground(*page, {720, 760}), "qlab-page-errors");
}

}  // namespace
}  // namespace tolvek::views::settings
