// Screenshots of the three source pages in the states worth seeing, taken
// from a real X server (with-xvfb.sh): the QLab page with QLab as the
// lighting source, field errors and workspace cards; the Timecode page with
// USB MIDI active and with a refused port; the EOS Console page with a
// discovered console's card and a refused address, and with QLab as the
// lighting source. Kept in artifacts/settings of the build folder.
#include "views/settings/EosConsolePage.h"
#include "views/settings/EosDiscoverySettingsSection.h"
#include "views/settings/QLabDiscoverySettingsSection.h"
#include "views/settings/QLabPage.h"
#include "views/settings/QLabSettingsCommitter.h"
#include "views/settings/SourceFieldBox.h"
#include "views/settings/SourcePageParts.h"
#include "views/settings/SourceSettingsController.h"
#include "views/settings/TimecodePage.h"

#include "eos/EosLinkTestSupport.h"
#include "eos/OSCDiscoveryManager.h"
#include "qlab/QLabLinkHarness.h"
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/ReceiverTestSupport.h"
#include "timecode/TimecodeReceiverSettings.h"
#include "SourcePagesTestSupport.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tolvek::views::settings {
namespace {

// A top-level window on the dark window background holding the page.
class Window {
public:
    // The layout makes window_ the parent of the page, so the tests can create the page with a
    // plain new: it is deleted together with this object. The Window therefore has to be declared
    // after the controller, settings and managers the page refers to, so that it is destroyed
    // before them.
    explicit Window(QWidget* page) {
        window_.setAutoFillBackground(true);
        QPalette palette = window_.palette();
        palette.setColor(QPalette::Window, Qt::black);
        window_.setPalette(palette);
        auto* layout = new QVBoxLayout(&window_);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(page);
    }
    // Shows the window at the size (or its least size) and saves what the X
    // server shows.
    void shoot(QSize size, const QString& name) {
        // A resize is bounded by the minimum size, so the window can come out larger than asked.
        // The size check below compares with window_.size() for that reason, not with the
        // argument.
        window_.resize(size);
        window_.show();
        // A failed ASSERT leaves only shoot; the calling test runs on and may still take its next
        // picture.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        // Exposure says no more than that the window became visible. The wait runs the event loop
        // for another 200 ms, so that outstanding layout and paint work reaches the X server
        // before the grab.
        QTest::qWait(200);
        const QImage shot = window_.screen()->grabWindow(window_.winId()).toImage();
        ASSERT_FALSE(shot.isNull()) << name.toStdString();
        // The grab is in device pixels: a window of 720 x 780 at a ratio of 2 must give an image
        // of 1440 x 1560.
        EXPECT_EQ(shot.size(), window_.size() * window_.devicePixelRatio());
        // Something is drawn: not one flat colour.
        const QRgb first = shot.pixel(0, 0);
        // The corner pixel lies in the 16 pixel margin and so shows the bare background. Every
        // fifth pixel in both directions is compared with it until one differs, at most 144 * 156
        // = 22464 samples for a 720 x 780 image.
        bool varied = false;
        for (int y = 0; y < shot.height() && !varied; y += 5)
            for (int x = 0; x < shot.width() && !varied; x += 5) varied = shot.pixel(x, y) != first;
        EXPECT_TRUE(varied) << name.toStdString();
        // Saving comes after the checks that do not return, so a flat picture is still kept to
        // look at, while a null one is not.
        testing::saveSettingsArtifact(shot, name);
    }

private:
    QWidget window_;
};

// Enters text as a user would: with the old text selected, the first key replaces it, and the line
// edit also sends textEdited, which setText does not. An empty text sends no key and so leaves the
// old contents in place.
void type(SourceFieldBox* field, const QString& text) {
    field->lineEdit()->setFocus();
    field->lineEdit()->selectAll();
    QTest::keyClicks(field->lineEdit(), text);
}

class SourcePagesScreenshots : public ::testing::Test {
protected:
    // Skipping in SetUp keeps the test body from running, so on another platform no page is built
    // and no picture is written.
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs with-xvfb.sh";
    }
};

TEST_F(SourcePagesScreenshots, QLabSourceErrorsAndCards) {
    qlab::test::LinkHarness h;
    SourceSettingsController::Engines engines;
    engines.oscSettings = h.settings.get();
    engines.qlabManager = h.manager.get();
    SourceSettingsController controller(engines, h.scheduler);
    controller.initializeConnectionFields();
    // The load ends on a queued turn of the scheduler; advancing by zero lets that turn run before
    // the page is built on the drafts.
    h.scheduler.advance(0);
    auto* page = new QLabPage(controller, *h.settings, *h.manager, *h.discovery,
                              QLabSettingsCommitter::forManager(*h.settings, *h.manager, h.scheduler));
    Window window(page);
    window.shoot({720, 780}, "xvfb-qlab-page");
    page->useQLabForLightingSwitch()->click();
    ASSERT_EQ(h.settings->lxConsoleType(), LXConsoleType::qlab);
    // The address has only three parts. No assertion looks at the three field errors, so the
    // picture is their only record here.
    type(page->hostField(), "10.0.0");
    type(page->portField(), "80");
    type(page->passcodeField(), "12");
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return h.discovery->isDiscovering(); }));
    // The workspaces are handed in directly, as if one host had answered with three of them, so no
    // QLab has to run. The cards are counted straight afterwards, without another wait.
    h.discovery->ingestWorkspaces(
        {{"W1", "Main", "5", 53000, {}}, {"W2", "Rehearsal", "5", 53000, {}}, {"W3", "Tech Run", "5", 53000, {}}},
        "192.0.2.20", 53000);
    ASSERT_EQ(page->discoverySection()->cards().size(), 3);
    window.shoot({720, 780}, "xvfb-qlab-page-qlab-source-errors-cards");
}

TEST_F(SourcePagesScreenshots, TimecodeUSBMIDIAndARefusedPort) {
    DefaultsStore defaults{QString()};
    SecretStore secrets{QStringLiteral("TolvekScreenshotTest"), std::chrono::milliseconds(200)};
    OSCSettings settings(defaults, secrets, nullptr);
    tolvek::test::ManualScheduler scheduler;
    CoreMIDITimecodeManager::Environment midiEnvironment;
    auto backend = std::make_unique<tolvek::test::FakeMIDIBackend>();
    // The pointer is taken before the move, because the manager owns the backend from then on. It
    // stays usable as long as midi lives.
    tolvek::test::FakeMIDIBackend* midiBackend = backend.get();
    midiEnvironment.backend = std::move(backend);
    midiEnvironment.scheduler = &scheduler;
    CoreMIDITimecodeManager midi(std::move(midiEnvironment));
    midi.setOscSettings(timecodeReceiverSettingsReader(&settings));
    ArtNetTimecodeManager artNet;
    SourceSettingsController::Engines engines;
    engines.oscSettings = &settings;
    engines.coreMIDITimecodeManager = &midi;
    engines.artNetTimecodeManager = &artNet;
    SourceSettingsController controller(engines, scheduler);
    controller.initializeConnectionFields();
    scheduler.advance(0);
    auto* page = new TimecodePage(controller, settings);
    Window window(page);

    // The source is added before the tile is clicked, so an interface is already there when the
    // MIDI receiver is chosen.
    midiBackend->addSource(1, "USB MIDI 1");
    page->sourceTile(TimecodeInputSource::coreMIDI)->click();
    ASSERT_TRUE(midi.hasUSBMIDIInterface());
    window.shoot({720, 330}, "xvfb-timecode-page-usb-midi");
    page->sourceTile(TimecodeInputSource::artNet)->click();
    // 8554 is within the range of port numbers, yet the field refuses it. The assertion makes sure
    // the error is shown before the picture is taken.
    type(page->artNetPortField(), "8554");
    ASSERT_FALSE(page->artNetPortError()->isHidden());
    window.shoot({720, 330}, "xvfb-timecode-page-artnet-error");
    // Choosing Off stops the receiver that the page started before the objects are destroyed.
    page->sourceTile(TimecodeInputSource::off)->click();
}

TEST_F(SourcePagesScreenshots, EosConsoleCardAndErrorsThenQLabSource) {
    constexpr uint16_t kClientPort = 27035;
    // The fake console and the discovery manager must be given the same server port; if they
    // differed, the query would miss the console and the wait for its card would run out.
    constexpr uint16_t kServerPort = 27034;
    tolvek::test::LinkHarness links;
    tolvek::test::FakeEosConsole console;
    ASSERT_TRUE(console.listen());
    ASSERT_TRUE(console.listenForDiscovery(kServerPort, "Stage Left (Eos)", console.port()));
    links.build();
    links.settings->setEosHost("");
    eos::OSCDiscoveryConfig config;
    config.discoveryClientPort = kClientPort;
    config.discoveryServerPort = kServerPort;
    // The probe goes to the port the fake console is listening on, which is why listen() has to
    // come first.
    config.eosProbePort = console.port();
    eos::OSCDiscoveryManager discovery(config, links.scheduler);
    SourceSettingsController::Engines engines;
    engines.oscSettings = links.settings.get();
    engines.oscManager = links.primary.get();
    engines.oscThirdPartyManager = links.thirdParty.get();
    engines.ntpTimeManager = links.ntp.get();
    SourceSettingsController controller(engines, links.scheduler);
    controller.initializeConnectionFields();
    links.advance(0.05);
    links.settings->setDiscoveredEosCueLists({{1, "Main", 0, {}}, {2, "Side", 1, {}}});
    auto* page = new EosConsolePage(controller, *links.settings, *links.primary, *links.thirdParty, discovery);
    Window window(page);
    window.shoot({720, 1120}, "xvfb-eos-console-page");
    // The condition does work of its own: each round flushes the discovery manager and then counts
    // the cards, so a reply already received can show up in the same round.
    ASSERT_TRUE(links.waitFor([&] {
        discovery.flush();
        return page->discoverySection()->cardRow()->cards().size() == 1;
    }));
    // An address of three parts and a port above 65535 put both fields in error next to the card.
    type(page->hostField(), "10.0.1");
    type(page->portField(), "70000");
    window.shoot({720, 1120}, "xvfb-eos-console-page-card-errors");
    // The source is changed in the settings and not by a click, so the last picture also depends
    // on the open page following the settings.
    links.settings->setLxConsoleType(LXConsoleType::qlab);
    window.shoot({720, 320}, "xvfb-eos-console-page-qlab-source");
}

}  // namespace
}  // namespace tolvek::views::settings
