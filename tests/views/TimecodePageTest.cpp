// The Timecode page over real receivers: the source tiles restart them, the
// Art-Net port committed at the end of editing is the port the receiver
// binds (ss sees it), the MIDI host commits on Return, the status line and
// its colour follow the receivers, USB MIDI disables the network fields, and
// the gateway tiles are announced as one button each.
#include "views/settings/OSCUdpPortTextField.h"
#include "views/settings/SourceFieldBox.h"
#include "views/settings/SourcePageParts.h"
#include "views/settings/SourceSettingsController.h"
#include "views/settings/TimecodePage.h"

#include "model/OSCSettings.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "support/TestSupport.h"
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/ETCResponseGWTimecodeManager.h"
#include "timecode/ReceiverTestSupport.h"
#include "timecode/TimecodeReceiverSettings.h"
#include "timecode/TimecodeUDPManager.h"
#include "SourcePagesTestSupport.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <functional>

namespace tolvek::views::settings {
namespace {

// Builds the page as the application would, on real settings, receivers and controller, with a
// fake MIDI backend and a scheduler that moves only when told to. Tests work through the widgets:
// a tile click picks the source and starts its receiver, typing changes a draft and its error
// label, and a commit carries the draft into the settings and on to the receiver. They then read
// the outcome in three places, the settings, the receiver and the page's status line, mostly
// without waiting, since these follow within the same call. The page refers to the controller and
// the settings, and the controller to the receivers, so they are built in that order and taken
// down in reverse.
class TimecodePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings = std::make_unique<OSCSettings>(defaults, secrets, nullptr);
        CoreMIDITimecodeManager::Environment midiEnvironment;
        auto backend = std::make_unique<test::FakeMIDIBackend>();
        // Keep this pointer before the move: afterwards the environment owns the backend and the
        // local unique_ptr is empty. Tests use it to add MIDI sources later.
        midiBackend = backend.get();
        midiEnvironment.backend = std::move(backend);
        // The controller gets the same scheduler, so both share one clock.
        midiEnvironment.scheduler = &scheduler;
        midi = std::make_unique<CoreMIDITimecodeManager>(std::move(midiEnvironment));
        midi->setOscSettings(timecodeReceiverSettingsReader(settings.get()));  // as the main window wires it
        SourceSettingsController::Engines engines;
        engines.oscSettings = settings.get();
        engines.coreMIDITimecodeManager = midi.get();
        engines.artNetTimecodeManager = &artNet;
        engines.etcResponseGWTimecodeManager = &etcResponse;
        engines.timecodeUDPManager = &udp;
        controller = std::make_unique<SourceSettingsController>(engines, scheduler);
        controller->initializeConnectionFields();
        scheduler.advance(0);
        page = std::make_unique<TimecodePage>(*controller, *settings);
        page->resize(720, 360);
        page->show();
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs against
        // a page that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    void TearDown() override {
        // The page goes first because it holds a reference to the controller. A test may already
        // have reset it; a second reset does nothing.
        page.reset();
        controller.reset();
    }
    // Replaces the field's text by real key presses, so that the input passes through the line
    // edit's own handling as a user's would. It does not end the editing: the caller commits with
    // editingFinished, Return or a change of focus.
    void type(SourceFieldBox* field, const QString& text) {
        field->lineEdit()->setFocus();
        field->lineEdit()->selectAll();
        QTest::keyClicks(field->lineEdit(), text);
    }
    // Asks the system rather than the receiver, listing UDP sockets that listen, with numeric
    // ports. The space after the number keeps 6455 from matching 64550. If ss cannot run, the
    // answer is false, the same as for a port nobody has bound.
    static bool ssListsUDPPort(uint16_t port) {
        QByteArray out;
        if (test::runCommand(QStringLiteral("ss -uln"), &out) != 0) return false;
        return QString::fromUtf8(out).contains(QStringLiteral(":%1 ").arg(port));
    }

    DefaultsStore defaults{QString()};
    SecretStore secrets{QStringLiteral("TolvekTimecodePageTest"), std::chrono::milliseconds(200)};
    // Order matters from here on: members are destroyed in reverse, so the settings and the
    // scheduler outlive the MIDI manager, and all the receivers outlive the controller and the
    // page.
    std::unique_ptr<OSCSettings> settings;
    test::ManualScheduler scheduler;
    // Not owned; valid only as long as the backend handed over in SetUp() lives.
    test::FakeMIDIBackend* midiBackend = nullptr;
    std::unique_ptr<CoreMIDITimecodeManager> midi;
    ArtNetTimecodeManager artNet;
    ETCResponseGWTimecodeManager etcResponse;
    TimecodeUDPManager udp;
    std::unique_ptr<SourceSettingsController> controller;
    std::unique_ptr<TimecodePage> page;
};

TEST_F(TimecodePageTest, OffShowsNoSettingsAndTheTilesKeepTheirOrder) {
    QStringList titles;
    for (TimecodeInputSource source : offeredTimecodeSources()) titles << page->sourceTile(source)->text();
    EXPECT_EQ(titles, (QStringList{"Off", "MIDI", "Art-Net", "ETC Response"}));
    EXPECT_TRUE(page->sourceTile(TimecodeInputSource::off)->isChecked());
    // A null block means that no source settings are shown, which is the case only for Off among
    // the sources tested here.
    EXPECT_EQ(page->shownSettingsBlock(), nullptr);
    EXPECT_EQ(page->statusLine()->text(), "Off");
    EXPECT_EQ(page->statusLine()->tone(), views::SettingsSourceStatusTone::neutral);
    EXPECT_EQ(page->liveTimecodeLabel()->text(), "--:--:--:--");
}

TEST_F(TimecodePageTest, ArtNetListensOnTheCommittedPortAndOffStopsEveryReceiver) {
    // One click stores the source and starts its receiver before it returns, which is why nothing
    // below waits.
    page->sourceTile(TimecodeInputSource::artNet)->click();
    EXPECT_EQ(settings->timecodeInputSource(), TimecodeInputSource::artNet);
    EXPECT_EQ(page->shownSettingsBlock(), page->artNetBlock());
    ASSERT_TRUE(artNet.isListening());
    EXPECT_EQ(page->statusLine()->text(), "Listening for Art-Net Timecode on UDP Port 6454");
    EXPECT_EQ(page->statusLine()->tone(), views::SettingsSourceStatusTone::positive);

    type(page->artNetPortField(), "8554");
    EXPECT_EQ(page->artNetPortError()->text(), "Port must be between 1024-65534");
    type(page->artNetPortField(), "6455");
    EXPECT_TRUE(page->artNetPortError()->isHidden());
    EXPECT_EQ(artNet.listeningPort(), 6454);  // not before the end of editing
    // Emitted by hand in place of Return or a lost focus. Until here typing has changed only the
    // draft and its error label, while the receiver kept port 6454.
    emit page->artNetPortField()->lineEdit()->editingFinished();
    EXPECT_EQ(settings->artNetTimecodePort(), 6455);
    EXPECT_EQ(artNet.listeningPort(), 6455);
    EXPECT_EQ(page->statusLine()->text(), "Listening for Art-Net Timecode on UDP Port 6455");
    EXPECT_TRUE(ssListsUDPPort(6455));

    // A timecode datagram reaches the receiver on the new port.
    QByteArray packet("Art-Net", 8);
    // The length of 8 above keeps the zero that ends the name. The opcode 0x9700 follows with its
    // low byte first, then protocol version 14 with its high byte first, then two filler bytes.
    packet.append(char(0x00)).append(char(0x97)).append(char(0)).append(char(14)).append(char(0)).append(char(0));
    // Frames come first and hours fourth, so 4, 3, 2, 1 reads back as 01:02:03:04.
    packet.append(char(4)).append(char(3)).append(char(2)).append(char(1)).append(char(1));
    QUdpSocket sender;
    sender.writeDatagram(packet, QHostAddress::LocalHost, 6455);
    // The datagram arrives through the event loop, so this has to wait. It must be an ASSERT,
    // because the next line dereferences the optional.
    ASSERT_TRUE(test::waitUntil([&] { return artNet.latestSample().has_value(); }));
    EXPECT_EQ(artNet.latestSample()->value, "01:02:03:04");

    // The reset button restores and commits the default.
    QTest::mouseClick(page->artNetPortField()->clearButton(), Qt::LeftButton);
    EXPECT_EQ(page->artNetPortField()->text(), "6454");
    EXPECT_EQ(artNet.listeningPort(), 6454);

    page->sourceTile(TimecodeInputSource::off)->click();
    // Checks all four receivers, not just the one that ran, so a switch to Off may leave none
    // listening.
    EXPECT_FALSE(artNet.isListening());
    EXPECT_FALSE(midi->isListening());
    EXPECT_FALSE(etcResponse.isListening());
    EXPECT_FALSE(udp.isListening());
    EXPECT_EQ(page->shownSettingsBlock(), nullptr);
}

TEST_F(TimecodePageTest, MIDIHostCommitsOnReturnAndADeadInputIsNotGreen) {
    page->sourceTile(TimecodeInputSource::coreMIDI)->click();
    ASSERT_TRUE(midi->isListening());
    EXPECT_EQ(page->shownSettingsBlock(), page->midiBlock());
    // Listening, but no USB interface, endpoint or host: no input.
    EXPECT_EQ(page->statusLine()->text(), "MIDI Disconnected");
    EXPECT_EQ(page->statusLine()->tone(), views::SettingsSourceStatusTone::neutral);

    type(page->midiHostField(), "127.0.0");
    EXPECT_EQ(page->midiHostError()->text(), "Invalid IP address format");
    // Not type(), which would select the text and replace it: these keys append to 127.0.0 and
    // complete 127.0.0.9.
    QTest::keyClicks(page->midiHostField()->lineEdit(), ".9");
    EXPECT_TRUE(page->midiHostError()->isHidden());
    QTest::keyClick(page->midiHostField()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(settings->midiTimecodeHost(), "127.0.0.9");
    // Return has to apply the draft at once. The scheduler is not advanced here, so an apply left
    // to a timer would still be pending.
    EXPECT_FALSE(controller->drafts().isNetworkSettingsApplyPending());
    EXPECT_EQ(page->statusLine()->text(), "Connected to MIDI on 127.0.0.9:5004");
    EXPECT_EQ(page->statusLine()->tone(), views::SettingsSourceStatusTone::positive);

    // The host's clear button empties and commits the empty host.
    QTest::mouseClick(page->midiHostField()->clearButton(), Qt::LeftButton);
    EXPECT_EQ(settings->midiTimecodeHost(), "");
    EXPECT_FALSE(page->usbMIDINotice()->isVisible());
}

TEST_F(TimecodePageTest, USBMIDIDisablesTheNetworkFields) {
    // The source is there before the receiver starts, so it is found on starting and not through a
    // later change notice.
    midiBackend->addSource(1, "USB MIDI 1");
    page->sourceTile(TimecodeInputSource::coreMIDI)->click();
    ASSERT_TRUE(midi->hasUSBMIDIInterface());
    EXPECT_EQ(page->statusLine()->text(), "USB MIDI Active");
    EXPECT_EQ(page->statusLine()->tone(), views::SettingsSourceStatusTone::positive);
    // Disabling the row disables the fields in it, as Qt passes the state down to child widgets;
    // the next check confirms it for the host.
    EXPECT_FALSE(page->midiFieldsRow()->isEnabled());
    EXPECT_FALSE(page->midiHostField()->lineEdit()->isEnabled());
    // isHidden() reads the widget's own flag, whereas isVisible() also depends on its ancestors.
    EXPECT_FALSE(page->usbMIDINotice()->isHidden());
    EXPECT_EQ(page->usbMIDINotice()->text(), "USB MIDI Active. Disconnect USB MIDI to use Network MIDI.");
    EXPECT_TRUE(page->midiPortField()->clearButton()->isHidden());  // "5004" is there, its reset is not
    testing::saveSettingsArtifact(testing::renderOnDarkBackground(*page, {720, 300}), "timecode-page-usb-midi");
}

TEST_F(TimecodePageTest, GatewayTilesSetTheTypeAndAreAnnouncedAsButtons) {
    page->sourceTile(TimecodeInputSource::etcResponseGW)->click();
    EXPECT_EQ(page->shownSettingsBlock(), page->etcResponseBlock());
    GatewayTypeTile* midiTile = page->gatewayTile(ETCResponseGatewayType::midi);
    // SMPTE is selected at the start, so the click on MIDI is a real change and not a repeat of
    // the default.
    EXPECT_TRUE(page->gatewayTile(ETCResponseGatewayType::smpte)->isSelected());
    QTest::mouseClick(midiTile, Qt::LeftButton);
    EXPECT_EQ(settings->etcResponseGatewayType(), ETCResponseGatewayType::midi);
    EXPECT_TRUE(midiTile->isSelected());
    // The interface belongs to Qt's cache and must not be deleted here. The title, the selection
    // and the effect are reported apart, as name, value and help.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(midiTile);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), "MIDI");
    EXPECT_EQ(accessible->text(QAccessible::Value), "Selected");
    EXPECT_EQ(accessible->text(QAccessible::Help), "Sets ETC response gateway type to MIDI");

    // 40 is outside 1 to 32 and shows the error while typing. 7 is within it and is stored once
    // editing ends; the clear button then stores the default, 1, without a further commit.
    type(page->rxIDField(), "40");
    EXPECT_EQ(page->rxIDError()->text(), "Timecode RX ID must be between 1-32");
    type(page->rxIDField(), "7");
    emit page->rxIDField()->lineEdit()->editingFinished();
    EXPECT_EQ(settings->timecodeRxID(), 7);
    QTest::mouseClick(page->rxIDField()->clearButton(), Qt::LeftButton);
    EXPECT_EQ(settings->timecodeRxID(), 1);
    EXPECT_EQ(page->rxIDField()->text(), "1");
}

// The number fields are the house's port field: leaving one by moving the
// focus ends its editing and commits it, as Return or the end of editing do.
TEST_F(TimecodePageTest, NumberFieldsArePortFieldsAndLosingTheFocusCommitsThem) {
    // Focus moves between widgets only in the active window, and the test depends on the focus-out
    // that follows.
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    // Each row's stored function reads the settings when called, since the loop needs the value
    // both before and after the commit. The typed numbers must differ from the defaults, or the
    // first comparison would fail.
    const struct {
        TimecodeInputSource source;
        SourceFieldBox* field;
        QString typed;
        std::function<int()> stored;
    } fields[] = {
        {TimecodeInputSource::coreMIDI, page->midiPortField(), "5010",
         [&] { return int(settings->midiTimecodePort()); }},
        {TimecodeInputSource::artNet, page->artNetPortField(), "6460",
         [&] { return int(settings->artNetTimecodePort()); }},
        {TimecodeInputSource::etcResponseGW, page->rxIDField(), "9", [&] { return int(settings->timecodeRxID()); }},
    };
    for (const auto& f : fields) {
        // Shows the block that holds the field; a hidden field could not take the focus.
        page->sourceTile(f.source)->click();
        ASSERT_NE(f.field->numberField(), nullptr) << f.typed.toStdString();
        EXPECT_EQ(f.field->lineEdit(), f.field->numberField());
        type(f.field, f.typed);
        EXPECT_NE(f.stored(), f.typed.toInt()) << "committed before the end of editing";
        // Moves the focus to the tile without clicking it, so the source stays as chosen and only
        // the lost focus can have caused the commit.
        page->sourceTile(TimecodeInputSource::off)->setFocus();
        EXPECT_EQ(f.stored(), f.typed.toInt()) << f.typed.toStdString();
    }
    EXPECT_EQ(page->midiHostField()->numberField(), nullptr);  // the host is text

    // Closing the page while a field has the focus: the edit ends while the
    // page is whole (its slots must not run from its children's teardown).
    page->sourceTile(TimecodeInputSource::artNet)->click();
    type(page->artNetPortField(), "6470");
    // The settings outlive the page, so the committed port can still be read after the page has
    // gone.
    page.reset();
    EXPECT_EQ(settings->artNetTimecodePort(), 6470);
}

TEST_F(TimecodePageTest, Screenshots) {
    page->sourceTile(TimecodeInputSource::coreMIDI)->click();
    // The port is typed but not committed, so the picture shows the field in the middle of an
    // edit.
    type(page->midiPortField(), "80");
    testing::saveSettingsArtifact(testing::renderOnDarkBackground(*page, {720, 300}), "timecode-page-midi");
    page->sourceTile(TimecodeInputSource::etcResponseGW)->click();
    testing::saveSettingsArtifact(testing::renderOnDarkBackground(*page, {720, 300}), "timecode-page-etc-response");
}

}  // namespace
}  // namespace tolvek::views::settings
