// The discovery views of the source pages: the Eos console cards and their
// traffic with console discovery (against the fake console's discovery
// responder on loopback), the QLab workspace grid that starts and stops QLab
// discovery, and the one-line plain text of names from the network.
#include "views/settings/DiscoveryCard.h"
#include "views/settings/DiscoveryCardSection.h"
#include "views/settings/EosDiscoverySettingsSection.h"
#include "views/settings/NetworkTextLine.h"
#include "views/settings/QLabDiscoverySettingsSection.h"
#include "views/settings/SettingsStyle.h"

#include "eos/EosLinkTestSupport.h"
#include "eos/OSCDiscoveryManager.h"
#include "qlab/QLabDiscoveryManager.h"
#include "support/FakeServiceDiscoveryBackend.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "SourcePagesTestSupport.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tolvek::views::settings {
namespace {

using eos::EosDiscoveredHost;
using eos::EosSessionState;

// Follows discovered consoles and QLab workspaces from the moment they are found to the card a
// user clicks. The plain tests pass hand-built hosts and card items straight to the helpers and
// grids. Two fixtures put a discovery manager underneath instead: one is answered by a fake
// console on loopback, the other uses a fake service browser. There, showing or hiding the section
// changes what the manager does, and a click hands the chosen entry to a callback that appends it
// to a list. Discovery time comes from manual schedulers, so the tests have to pump events or step
// time before they look at results.
EosDiscoveredHost host(const QString& id, const QString& ip, const QString& name = QStringLiteral("Console"),
                       EosSessionState state = EosSessionState::primary, const QString& type = QStringLiteral("Eos")) {
    return {id, ip, name, type, state, std::nullopt, std::nullopt};
}

TEST(NetworkText, ControlCharactersGoAndLineBreaksBecomeSpaces) {
    const struct {
        QString in, out;
    } cases[] = {
        {"Stage Left", "Stage Left"},
        {"Stage\nLeft", "Stage Left"},
        {"A\r\nB", "A  B"},
        {"Tab\there", "Tab here"},
        {QString("Bell") + QChar(0x07) + QChar(0x1B) + "[31m", "Bell[31m"},
        {QString("Sep") + QChar(0x2028) + "line", "Sep line"},
        {"<b>bold</b>", "<b>bold</b>"},
    };
    // Each break character becomes its own space, so the pair in "A\r\nB" leaves two spaces. Other
    // control characters vanish without a replacement: the bell and escape go, and the printable
    // "[31m" behind them stays. Tags pass through unchanged, so the widget that shows the text has
    // to treat it as plain.
    for (const auto& c : cases) EXPECT_EQ(networkTextLine(c.in), c.out) << c.in.toStdString();
    QLabel label;
    // A QLabel guesses its format by default and would render the tags as markup. The helper
    // therefore has to set the format as well as the cleaned text.
    setNetworkText(label, "<i>x</i>\nY");
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), "<i>x</i> Y");
}

TEST(EosConsoleCards, RolesAndAddresses) {
    EXPECT_EQ(eosSessionRoleLabel(EosSessionState::primary), "Primary");
    EXPECT_EQ(eosSessionRoleColour(EosSessionState::primary), QColor(0, 189, 92));
    EXPECT_EQ(eosSessionRoleLabel(EosSessionState::backup), "Backup");
    EXPECT_EQ(eosSessionRoleColour(EosSessionState::backup), colours::orange);
    EXPECT_EQ(eosSessionRoleLabel(EosSessionState::client), "Client");
    EXPECT_EQ(eosSessionRoleColour(EosSessionState::client), QColor(111, 163, 255));
    EXPECT_EQ(eosSessionRoleLabel(EosSessionState::offline), "Offline");
    EXPECT_EQ(eosSessionRoleColour(EosSessionState::offline), QColor(200, 200, 200));
    // An unknown role has no label but still a usable colour, so callers can style the text
    // without a special case.
    EXPECT_EQ(eosSessionRoleLabel(EosSessionState::unknown), "");
    EXPECT_EQ(eosSessionRoleColour(EosSessionState::unknown), colours::secondary);

    // An id starting with "osc:" wins over the ip field, as the first row shows with .101 against
    // .102. Only the port after the last colon is cut, which keeps the colons inside "fe80::1".
    // Another prefix, or a blank address in the id, falls back to the ip.
    const struct {
        QString id, ip, shown;
    } addresses[] = {
        {"osc:10.101.100.101:3037", "10.101.100.102", "10.101.100.101"},
        {"osc:10.0.0.7", "10.0.0.7", "10.0.0.7"},
        {"osc:fe80::1:3037", "fe80::2", "fe80::1"},
        {"udp:10.0.0.9:3037", "10.0.0.8", "10.0.0.8"},
        {"osc: :3037", "10.0.0.5", "10.0.0.5"},
    };
    for (const auto& a : addresses) EXPECT_EQ(eosConsoleCardAddress(host(a.id, a.ip)), a.shown) << a.id.toStdString();
}

TEST(EosConsoleCards, ThreeSlotsOfEqualWidthAndOneClickPerCard) {
    QList<EosDiscoveredHost> picked;
    EosConsoleCardRow row([&](const EosDiscoveredHost& h) { picked.append(h); });
    row.resize(616, 60);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));

    EXPECT_TRUE(row.cards().isEmpty());
    EXPECT_EQ(row.slotWidgets().size(), 3);

    // The empty type matters here: the trailing title text must then be empty too. The line break
    // in the name checks that the cleaning for network text also reaches the cards.
    const EosDiscoveredHost one = host("osc:10.0.0.1:3037", "10.0.0.1", "Main\nDesk", EosSessionState::backup, "");
    row.setHosts({one});
    // Geometry is settled through posted events, so they must run before positions and widths are
    // read.
    QApplication::processEvents();
    ASSERT_EQ(row.cards().size(), 1);
    ASSERT_EQ(row.slotWidgets().size(), 3);
    // Two gaps of 8 pixels leave 600 of the 616 for three slots, so each is 200 wide. Fillers hold
    // the two unused slots, which keeps a single card from stretching across the row.
    for (QWidget* slot : row.slotWidgets()) EXPECT_EQ(slot->width(), (616 - 16) / 3);
    EXPECT_EQ(row.cards()[0]->x(), 0);
    const DiscoveryCardContent& content = row.cards()[0]->content();
    EXPECT_EQ(content.title.text, "Main Desk");  // one line
    EXPECT_TRUE(content.titleTrailing.text.isEmpty());
    EXPECT_EQ(content.detail.text, "10.0.0.1");
    EXPECT_EQ(content.detailTrailing.text, "Backup");

    QList<EosDiscoveredHost> five;
    // Five hosts against three slots: the row keeps the first three in list order and shows no
    // card for the others.
    for (int i = 1; i <= 5; ++i) five.append(host(QString("osc:10.0.0.%1:3037").arg(i), QString("10.0.0.%1").arg(i)));
    row.setHosts(five);
    QApplication::processEvents();
    ASSERT_EQ(row.cards().size(), 3);
    EXPECT_EQ(row.cards()[2]->content().detail.text, "10.0.0.3");

    QTest::mouseClick(row.cards()[1], Qt::LeftButton);
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked[0], five[1]);
    // Between the cards: nothing.
    const QPoint gap = row.cards()[1]->geometry().topRight() + QPoint(4, 10);
    // With 200 pixel slots and 8 pixel gaps the second slot ends at x 407, so adding 4 aims at
    // 411, inside the gap. The event goes to the row itself, which must not pass it on to a
    // neighbouring card.
    QTest::mouseClick(&row, Qt::LeftButton, {}, gap);
    EXPECT_EQ(picked.size(), 1);

    row.setHosts({one, five[1], five[2]});
    QApplication::processEvents();
    testing::saveSettingsArtifact(testing::renderOnDarkBackground(row, {616, 60}), "eos-console-cards");
}

// The section over real console discovery: the fake console answers the
// discovery request on loopback, and the links of the console-link tests
// stand for the two connections.
class EosSection : public ::testing::Test {
protected:
    // The server port has to reach both the fake console's listener and the manager's config, or
    // the discovery request finds nobody to answer it.
    static constexpr uint16_t kClientPort = 24035;
    static constexpr uint16_t kServerPort = 24034;

    // The console listens first because its port is read for the config below. Links and discovery
    // must exist before the section, whose constructor is given references to them. If an ASSERT
    // here fails, the test body is skipped but TearDown still runs, where resetting an empty
    // pointer does nothing.
    void SetUp() override {
        ASSERT_TRUE(console.listen());
        ASSERT_TRUE(console.listenForDiscovery(kServerPort, "Stage Left (Eos)", 3032, QString("3.3.9.1")));
        console.setReply("/eos/get/session", [](const osc::OscMessage&) {
            return QList<osc::OscMessage>{test::FakeEosConsole::sessionReply("Primary")};
        });
        eos::OSCDiscoveryConfig config;
        config.discoveryClientPort = kClientPort;
        config.discoveryServerPort = kServerPort;
        // The probe goes to the port the fake console listens on, while its announcement names
        // 3032. That is why the picked host below carries 3032 and not this port.
        config.eosProbePort = console.port();
        discovery = std::make_unique<eos::OSCDiscoveryManager>(config, discoveryScheduler);
        links.build();
        section = std::make_unique<EosDiscoverySettingsSection>(
            *links.primary, *links.thirdParty, *links.settings, *discovery,
            [this](const EosDiscoveredHost& h) { picked.append(h); });
        section->resize(616, 90);
    }
    // The section was built on a reference to discovery, so it has to go first.
    void TearDown() override {
        section.reset();
        discovery.reset();
    }
    // Runs discovery's due work (its bursts are timed by the manual
    // scheduler), then lets datagrams and queued work arrive.
    void settle() {
        discovery->flush();
        discoveryScheduler.advance(0);
        // The predicate never holds, so this wait runs its full 100 ms. The second flush
        // afterwards picks up what arrived in the meantime.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(100));
        discovery->flush();
        QApplication::processEvents();
    }
    // Settles before the first check and gives up after 50 rounds, which is at least five seconds
    // given the 100 ms wait in each. Use it where an answer must travel over loopback, since one
    // round may not be enough.
    bool settleUntil(const std::function<bool()>& predicate) {
        for (int i = 0; i < 50; ++i) {
            settle();
            if (predicate()) return true;
        }
        return false;
    }

    test::ScopedHome home;
    test::FakeEosConsole console;
    // Members are destroyed in reverse order, so the scheduler has to stay declared above the
    // manager that was given a reference to it. The same goes for the links and the section.
    test::ManualScheduler discoveryScheduler;
    test::LinkHarness links;
    std::unique_ptr<eos::OSCDiscoveryManager> discovery;
    std::unique_ptr<EosDiscoverySettingsSection> section;
    QList<EosDiscoveredHost> picked;
};

TEST_F(EosSection, ComingOnScreenOpensSettingsModeAndRefreshesLeavingClosesIt) {
    EXPECT_EQ(section->titleLabel()->text(), "Discovering Eos Consoles...");
    section->show();
    settle();
    EXPECT_EQ(discovery->refreshMode(), eos::RefreshMode::settingsOpen);
    // The mode changes as soon as the section is shown, but the card needs the request, the
    // console's answer and the section's update, so it is awaited over several rounds.
    ASSERT_TRUE(settleUntil([&] { return section->cardRow()->cards().size() == 1; }));
    EXPECT_EQ(section->titleLabel()->text(), "Discovered Consoles");
    EXPECT_GE(console.discoveryRequestCount(), 1);
    // The console announced "Stage Left (Eos)"; the bracketed part is split off and does not
    // appear in the title.
    EXPECT_EQ(section->cardRow()->cards()[0]->content().title.text, "Stage Left");
    EXPECT_EQ(section->cardRow()->cards()[0]->content().detail.text, "127.0.0.1");

    QTest::mouseClick(section->cardRow()->cards()[0], Qt::LeftButton);
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked[0].id, "osc:127.0.0.1:3032");
    EXPECT_EQ(picked[0].oscTCPPort, 3032);

    section->hide();
    settle();
    // No link is connected in this test, so nothing holds discovery in another mode once the
    // section is hidden.
    EXPECT_EQ(discovery->refreshMode(), eos::RefreshMode::idle);
    section->show();
    settle();
    EXPECT_EQ(discovery->refreshMode(), eos::RefreshMode::settingsOpen);
}

TEST_F(EosSection, AConnectionCountsOnlyWhileEosIsTheLightingSource) {
    EXPECT_FALSE(section->hasActiveEosConnection());
    // The primary link connected to the fake console.
    links.settings->setEosPort(console.port());
    // The link is pointed at the fake console's port before its client is set up and connected.
    links.primary->setupClient();
    links.primary->connect();
    ASSERT_TRUE(links.waitFor([&] { return links.primary->isConnected(); }));
    EXPECT_TRUE(section->hasActiveEosConnection());
    links.settings->setLxConsoleType(LXConsoleType::qlab);
    // No events are pumped after the switch, so the answer has to follow the setting at once. It
    // turns true again at the end of the test without another connect call.
    EXPECT_FALSE(section->hasActiveEosConnection());
    // Shown with QLab as the lighting source: the connection does not keep
    // discovery in background mode once the settings close.
    section->show();
    settle();
    section->hide();
    settle();
    EXPECT_EQ(discovery->refreshMode(), eos::RefreshMode::idle);
    links.settings->setLxConsoleType(LXConsoleType::eos);
    EXPECT_TRUE(section->hasActiveEosConnection());
}

// --- QLab grid

qlab::QLabWorkspaceSummary workspace(const QString& id, const QString& name) {
    qlab::QLabWorkspaceSummary summary;
    summary.uniqueID = id;
    summary.displayName = name;
    // The QLab test passes the same number to ingestWorkspaces, so the port text on its cards does
    // not tell which of the two was used.
    summary.port = 53000;
    return summary;
}

// The shared grid: a growing grid shows every card, filling rows left to
// right in equal columns; a card that is not selectable is disabled and a
// click on it runs nothing, while the others run their own action once.
TEST(DiscoveryCards, AGrowingGridWrapsAndAnUnselectableCardIgnoresClicks) {
    DiscoveryCardGrid grid(2, DiscoveryCardGrid::Slots::growing);
    grid.resize(408, 200);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    QStringList clicked;
    QList<DiscoveryCardItem> items;
    for (const QString& name :
         {QString("Alpha"), QString("Busy"), QString("Gamma"), QString("Delta"), QString("Eps")}) {
        DiscoveryCardItem item;
        item.content.title = {name, settingsFont(kCaptionPixels, QFont::Bold), colours::primary};
        item.content.detail = {"192.0.2.20", settingsFont(kCaption2Pixels), colours::secondary};
        item.isSelectable = name != "Busy";
        // The name is copied because the loop variable is gone by the time a click arrives; the
        // list is shared so that all cards write to one record.
        item.onSelect = [&clicked, name] { clicked.append(name); };
        items.append(item);
    }
    grid.setCards(items);
    QApplication::processEvents();
    ASSERT_EQ(grid.cards().size(), 5);
    EXPECT_EQ(grid.slotWidgets().size(), 5);  // no fillers in a growing grid
    // Five cards in two columns make rows of two, two and one, so the card at index 4 starts the
    // third row at the left edge.
    EXPECT_EQ(grid.cards()[4]->x(), 0);
    EXPECT_GT(grid.cards()[4]->y(), grid.cards()[2]->y());
    // The columns are (408 - 8) / 2 = 200 wide, which puts the second one at 200 + 8 = 208.
    EXPECT_EQ(grid.cards()[1]->x(), (408 - 8) / 2 + 8);

    EXPECT_FALSE(grid.cards()[1]->isEnabled());
    QTest::mouseClick(grid.cards()[1], Qt::LeftButton);
    EXPECT_TRUE(clicked.isEmpty());
    QTest::mouseClick(grid.cards()[2], Qt::LeftButton);
    EXPECT_EQ(clicked, QStringList{"Gamma"});

    // A new list replaces the cards; the old ones go.
    grid.setCards(items.mid(0, 1));
    QApplication::processEvents();
    ASSERT_EQ(grid.cards().size(), 1);
    QTest::mouseClick(grid.cards()[0], Qt::LeftButton);
    // "Alpha" appears once, so the click ran only the new card's action.
    EXPECT_EQ(clicked, (QStringList{"Gamma", "Alpha"}));
}

TEST(QLabCards, HostLabels) {
    qlab::QLabDiscoveredEndpointCard card;
    // When the name is just the address, the label shows it once instead of repeating it on both
    // sides of the bullet.
    card.hostName = card.hostIP = "192.168.1.20";
    EXPECT_EQ(qlabCardHostLabel(card), "192.168.1.20");
    card.hostName = "Stage Mac";
    EXPECT_EQ(qlabCardHostLabel(card), QString::fromUtf8("Stage Mac \u2022 192.168.1.20"));
}

class QLabGrid : public ::testing::Test {
protected:
    test::ManualScheduler scheduler;
    test::FakeServiceDiscoveryBackend backend;
    QStringList printed;
    // The manager is given pointers to the scheduler and backend and a callback that writes to the
    // printed list. All three must stay declared above it so that they are built earlier and
    // destroyed later; the section comes last for the same reason.
    qlab::QLabDiscoveryManager discovery{
        {&scheduler, [this](const QString& line) { printed.append(line); }, 0, &backend}};
    QList<qlab::QLabDiscoveredEndpointCard> picked;
    QLabDiscoverySettingsSection section{discovery,
                                         [this](const qlab::QLabDiscoveredEndpointCard& c) { picked.append(c); }};
};

TEST_F(QLabGrid, TwoColumnsInServiceOrderAndAClickHandsOverTheCard) {
    section.resize(408, 200);
    EXPECT_EQ(section.titleLabel()->text(), "Discovering QLab Workspaces...");
    // The workspaces go straight into the manager before the section is shown, so the cards here
    // do not depend on a browse finding anything.
    discovery.ingestWorkspaces({workspace("A", "Alpha"), workspace("B", "Beta"), workspace("C", "Gamma\nShow")},
                               "192.0.2.20", 53000);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    EXPECT_EQ(section.titleLabel()->text(), "Discovered QLab Workspaces");
    ASSERT_EQ(section.cards().size(), 3);
    EXPECT_EQ(section.cards()[0]->content().title.text, "Alpha");
    EXPECT_EQ(section.cards()[2]->content().title.text, "Gamma Show");
    EXPECT_EQ(section.cards()[0]->content().detailTrailing.text, "53000");
    // Three cards in two columns: the first two share a row, and the third wraps below the first.
    EXPECT_EQ(section.cards()[0]->y(), section.cards()[1]->y());
    EXPECT_GT(section.cards()[2]->y(), section.cards()[0]->y());
    EXPECT_EQ(section.cards()[2]->x(), section.cards()[0]->x());
    EXPECT_EQ(section.cards()[0]->width(), (408 - 8) / 2);
    EXPECT_EQ(section.cards()[1]->width(), (408 - 8) / 2);

    QTest::mouseClick(section.cards()[1], Qt::LeftButton);
    ASSERT_EQ(picked.size(), 1);
    // The card handed over equals the manager's own entry at the same index, so the grid must keep
    // the manager's order.
    EXPECT_EQ(picked[0], discovery.discoveredEndpointCards()[1]);
    testing::saveSettingsArtifact(testing::renderOnDarkBackground(section, {408, 140}), "qlab-workspace-cards");
}

TEST_F(QLabGrid, OnScreenStartsDiscoveryAndLeavingStopsItCompletely) {
    section.show();
    // Starting is awaited, but stopping is checked right after hide() with no wait, so the stop
    // has to finish within that call.
    ASSERT_TRUE(test::waitUntil([&] { return discovery.isDiscovering(); }));
    EXPECT_TRUE(discovery.hasReplySocket());
    ASSERT_EQ(backend.browses.size(), 1);
    EXPECT_EQ(backend.browses[0].type, "_qlab._tcp.");
    EXPECT_TRUE(backend.browses[0].isAlive());

    section.hide();
    EXPECT_FALSE(discovery.isDiscovering());
    EXPECT_FALSE(discovery.hasReplySocket());
    // The fake backend keeps ended browses in its list. That lets the test see this one die and
    // later count two, which shows that a new browse was started.
    EXPECT_FALSE(backend.browses[0].isAlive());
    EXPECT_TRUE(section.cards().isEmpty());

    section.show();
    ASSERT_TRUE(test::waitUntil([&] { return discovery.isDiscovering(); }));
    EXPECT_EQ(backend.browses.size(), 2);
    EXPECT_EQ(section.titleLabel()->text(), "Discovering QLab Workspaces...");

    // A page dropped from the window while on screen stops discovery too.
    auto dropped = std::make_unique<QLabDiscoverySettingsSection>(discovery, nullptr);
    dropped->show();
    // Both sections share one manager. Hiding the first must not leave discovery off for the one
    // still on screen, so the test waits until it is running.
    section.hide();
    ASSERT_TRUE(test::waitUntil([&] { return discovery.isDiscovering(); }));
    // Nothing hides the section beforehand and no events are pumped afterwards, so destroying it
    // has to stop discovery by itself.
    dropped.reset();
    EXPECT_FALSE(discovery.isDiscovering());
    EXPECT_FALSE(discovery.hasReplySocket());
}

}  // namespace
}  // namespace tolvek::views::settings
