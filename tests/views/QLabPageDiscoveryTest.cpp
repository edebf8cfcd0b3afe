// The QLab page against a QLab host that DNS-SD announces: avahi-publish
// registers "Stage Mac" with the namespace's avahi-daemon, which serves only
// the test LAN address of with-test-lan.sh, and the fake QLab workspace
// listens on that address. Real browse, resolve and workspace query: the
// grid shows the workspace as a card, a click restarts the QLab link on it,
// and leaving the page stops discovery and closes its reply socket.
#include "views/settings/DiscoveryCard.h"
#include "views/settings/QLabDiscoverySettingsSection.h"
#include "views/settings/QLabPage.h"
#include "views/settings/QLabSettingsCommitter.h"
#include "views/settings/SourceFieldBox.h"
#include "views/settings/SourceSettingsController.h"

#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/SettingsTestSupport.h"
#include "platform/SecretStore.h"
#include "qlab/QLabDiscoveryManager.h"
#include "qlab/QLabLinkHarness.h"
#include "qlab/QLabManager.h"
#include "support/FakeQLabWorkspace.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace tolvek::views::settings {
namespace {

using tolvek::test::haveProgram;
using tolvek::test::runCommand;

constexpr quint16 kQLabPort = 53100;

bool ssListsUDPPort(quint16 port) {
    QByteArray out;
    if (runCommand(QStringLiteral("ss -uln"), &out) != 0) return false;
    return QString::fromUtf8(out).contains(QStringLiteral(":%1 ").arg(port));
}

class QLabPageDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        lan = qEnvironmentVariable("TOLVEK_TEST_LAN_ADDRESS");
        if (lan.isEmpty()) GTEST_SKIP() << "needs the test LAN of with-test-lan.sh (root in the test namespace)";
        if (qgetenv("TOLVEK_AVAHI_RUNNING") != "1") GTEST_SKIP() << "no avahi-daemon on the test LAN";
        if (!haveProgram(QStringLiteral("avahi-publish")) || !haveProgram(QStringLiteral("ss")))
            GTEST_SKIP() << "avahi-publish or ss is not installed";

        settings = std::make_unique<OSCSettings>(file.store(), secrets, nullptr);
        const auto print = [this](const QString& line) { lines.append(line); };
        // The real Avahi backend and the real reply port.
        discovery = std::make_unique<qlab::QLabDiscoveryManager>(
            qlab::QLabDiscoveryManager::Environment{&scheduler, print, qlab::QLabDiscoveryManager::kLocalReplyPort});
        manager =
            std::make_unique<qlab::QLabManager>(qlab::QLabManager::Environment{&scheduler, print, discovery.get()});
        manager->setCameraViewModel(&viewModel);
        manager->setOscStatus(&status);
        manager->setOscSettings(settings.get());
        ASSERT_TRUE(qlab.listen(kQLabPort, lan));
        qlab.addWorkspace({.uniqueID = "W1", .displayName = "Main"});
        settings->setQlabHost("");

        SourceSettingsController::Engines engines;
        engines.oscSettings = settings.get();
        engines.qlabManager = manager.get();
        controller = std::make_unique<SourceSettingsController>(engines, scheduler);
        controller->initializeConnectionFields();
        scheduler.advance(0);
        page = std::make_unique<QLabPage>(*controller, *settings, *manager, *discovery,
                                          QLabSettingsCommitter::forManager(*settings, *manager, scheduler));
        page->resize(720, 760);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    void TearDown() override {
        if (publisher.state() != QProcess::NotRunning) {
            publisher.terminate();
            publisher.waitForFinished(3000);
        }
        page.reset();
        controller.reset();
        manager.reset();
    }
    static bool waitFor(const std::function<bool()>& predicate,
                        std::chrono::milliseconds timeout = tolvek::test::kGenerousWait) {
        return tolvek::test::waitUntil(predicate, timeout);
    }
    DiscoveryCard* cardTitled(const QString& title) const {
        for (DiscoveryCard* card : page->discoverySection()->cards()) {
            if (card->content().title.text == title) return card;
        }
        return nullptr;
    }

    QString lan;
    tolvek::test::ScopedHome home;
    tolvek::test::SettingsStoreFile file;
    SecretStore secrets{QStringLiteral("TolvekQLabDiscoveryPageTest"), std::chrono::milliseconds(200)};
    std::unique_ptr<OSCSettings> settings;
    OSCStatus status;
    qlab::test::FakeCameraViewModel viewModel;
    tolvek::test::ManualScheduler scheduler;
    QStringList lines;
    std::unique_ptr<qlab::QLabDiscoveryManager> discovery;
    tolvek::test::FakeQLabWorkspace qlab;
    std::unique_ptr<qlab::QLabManager> manager;
    std::unique_ptr<SourceSettingsController> controller;
    std::unique_ptr<QLabPage> page;
    QProcess publisher;
};

TEST_F(QLabPageDiscovery, APublishedWorkspaceBecomesACardAndItsClickRestartsTheLinkThere) {
    ASSERT_TRUE(waitFor([&] { return discovery->isDiscovering() && ssListsUDPPort(53002); }));
    EXPECT_EQ(page->discoverySection()->titleLabel()->text(), "Discovering QLab Workspaces...");

    publisher.start(QStringLiteral("avahi-publish"), {QStringLiteral("-s"), QStringLiteral("Stage Mac"),
                                                      QStringLiteral("_qlab._tcp"), QString::number(kQLabPort)});
    ASSERT_TRUE(publisher.waitForStarted(3000));
    // Browse, resolve (to the LAN address, never loopback), then the
    // workspace query from the reply socket names "Main".
    ASSERT_TRUE(waitFor([&] { return cardTitled("Main") != nullptr; })) << lines.join("\n").toStdString();
    DiscoveryCard* card = cardTitled("Main");
    EXPECT_EQ(page->discoverySection()->titleLabel()->text(), "Discovered QLab Workspaces");
    EXPECT_EQ(card->content().detail.text, "Stage Mac \u2022 " + lan);
    EXPECT_EQ(card->content().detailTrailing.text, QString::number(kQLabPort));
    EXPECT_TRUE(card->isEnabled());
    EXPECT_GE(qlab.receivedCount("/workspaces"), 1);
    EXPECT_EQ(qlab.receivedCount("/workspace/W1/connect"), 0);

    QTest::mouseClick(card, Qt::LeftButton);
    EXPECT_EQ(settings->qlabHost(), lan);
    EXPECT_EQ(settings->qlabPort(), kQLabPort);
    EXPECT_EQ(settings->preferredQLabWorkspaceID(), QString("W1"));
    EXPECT_EQ(page->hostField()->text(), lan);
    EXPECT_EQ(page->portField()->text(), QString::number(kQLabPort));
    // The link restarted on the picked host and joins the picked workspace.
    ASSERT_TRUE(waitFor([&] { return qlab.receivedCount("/workspace/W1/connect") >= 1; }));
    ASSERT_TRUE(waitFor([&] { return manager->isJoined(); }));

    // Leaving the page stops discovery: no cards, no reply socket on 53002.
    page->hide();
    EXPECT_FALSE(discovery->isDiscovering());
    EXPECT_TRUE(discovery->discoveredEndpointCards().isEmpty());
    EXPECT_TRUE(waitFor([] { return !ssListsUDPPort(53002); }, std::chrono::seconds(5)));
    EXPECT_TRUE(manager->isJoined());  // the link itself stays
}

}  // namespace
}  // namespace tolvek::views::settings
