// The confirmation card over the settings window: which card shows, that the
// backdrop, Escape and Enter do nothing, and what each button stores and
// sends, checked at a fake console on the second link's port.
#include "SettingsTestApp.h"

#include "app/StartupWiring.h"
#include "eos/OSCManager.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/OSCSettings.h"
#include "support/FakeEosConsole.h"
#include "viewmodel/StreamingControl.h"
#include "viewmodel/ViewModelParts.h"
#include "views/settings/SettingsConfirmationDialog.h"
#include "views/settings/SettingsController.h"
#include "views/settings/SettingsView.h"
#include "views/settings/SourceSettingsController.h"
#include "views/window/OpacityFade.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::views::settings;

namespace {

class Confirmation : public ::testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<SettingsView>(env.context());
        view->show();
        env.scheduler.runDue();
    }
    SettingsConfirmationOverlay* overlay() { return view->confirmationOverlay(); }
    SettingsController& controller() { return view->controller(); }

    test::SettingsTestApp env;
    std::unique_ptr<SettingsView> view;
};

TEST_F(Confirmation, ThePortChangeWinsAndTheWarningFollowsWhenItCloses) {
    EXPECT_FALSE(overlay()->isVisible());
    controller().setIsAutoConfigureEosRTSPConfirmationPresented(true);
    controller().setIsAutoSetEosPortConfirmationPresented(true);
    ASSERT_NE(overlay()->dialog(), nullptr);
    EXPECT_TRUE(overlay()->isVisible());
    env.scheduler.advance(SettingsConfirmationOverlay::kFade);
    EXPECT_EQ(overlay()->dialog()->titleLabel()->text(), "Confirm Eos Config Change");
    EXPECT_EQ(overlay()->dialog()->confirmButton()->text(), "Set Port");
    EXPECT_EQ(overlay()->dialog()->messageLabel()->text(),
              "This will change the configured port on Eos to 3037. If you're just using Tolvek this is fine, but it "
              "may interrupt other OSC connections if they rely on another port");
    EXPECT_FALSE(view->stack()->isEnabled());

    QTest::mouseClick(overlay()->dialog()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(controller().isAutoSetEosPortConfirmationPresented());
    EXPECT_FALSE(view->sourceSettings().eosConsole().isAutoSetEosPortConfirmationPresented());
    ASSERT_NE(overlay()->dialog(), nullptr);
    EXPECT_EQ(overlay()->dialog()->titleLabel()->text(), "WARNING: This will modify your showfile.");
    EXPECT_EQ(overlay()->dialog()->confirmButton()->text(), "OK");
    EXPECT_TRUE(overlay()->dialog()->messageLabel()->text().contains(
        "for use with the Tolvek streams. \n\nWarning: Enabling this will overwrite"));

    QTest::mouseClick(overlay()->dialog()->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(overlay()->dialog(), nullptr);
    // The card fades out: half-way it still shows, at the end it is gone.
    env.scheduler.advance(0.1);
    EXPECT_TRUE(overlay()->isVisible());
    EXPECT_GT(overlay()->fade()->opacity(), 0.2);
    EXPECT_LT(overlay()->fade()->opacity(), 0.8);
    env.scheduler.advance(0.15);
    EXPECT_FALSE(overlay()->isVisible());
    EXPECT_TRUE(view->stack()->isEnabled());
    EXPECT_FALSE(env.app->oscSettings().autoConfigureEosRTSP());
    EXPECT_NE(env.jq(".autoConfigureEosRTSP"), "true");
}

TEST_F(Confirmation, BackdropEscapeAndEnterLeaveTheCardUp) {
    // The mean lightness of the window's left strip, outside the card.
    const auto lightness = [&] {
        const QImage image = view->grab().toImage();
        double sum = 0;
        int count = 0;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < 200; x += 4, ++count) sum += QColor(image.pixel(x, y)).lightness();
        return sum / count;
    };
    const double before = lightness();
    controller().setIsAutoConfigureEosRTSPConfirmationPresented(true);
    ASSERT_NE(overlay()->dialog(), nullptr);
    env.scheduler.advance(SettingsConfirmationOverlay::kFade);
    // The window behind is dimmed.
    const double dimmed = lightness();
    EXPECT_LT(dimmed, before * 0.8) << before << " " << dimmed;
    QTest::mouseClick(overlay(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    QTest::keyClick(overlay()->dialog()->confirmButton(), Qt::Key_Return);
    QTest::keyClick(overlay()->dialog()->cancelButton(), Qt::Key_Enter);
    EXPECT_TRUE(controller().isAutoConfigureEosRTSPConfirmationPresented());
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(env.app->oscSettings().autoConfigureEosRTSP());
}

TEST_F(Confirmation, TheCardKeepsItsMarginsAndWrapsInANarrowWindow) {
    controller().setIsAutoConfigureEosRTSPConfirmationPresented(true);
    SettingsConfirmationDialog* card = overlay()->dialog();
    EXPECT_EQ(card->width(), 460);
    view->setFixedSize(300, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(card->width(), 300 - 2 * 24);
    EXPECT_EQ(card->x(), 24);
    EXPECT_TRUE(card->messageLabel()->wordWrap());
    EXPECT_GE(card->height(), card->messageLabel()->heightForWidth(card->width() - 40));
}

TEST_F(Confirmation, OKWithTheSecondLinkDownStoresTheSwitchAndSendsNothing) {
    test::FakeEosConsole console;
    ASSERT_TRUE(console.listen(3037));
    controller().setIsAutoConfigureEosRTSPConfirmationPresented(true);
    QTest::mouseClick(overlay()->dialog()->confirmButton(), Qt::LeftButton);
    EXPECT_FALSE(controller().isAutoConfigureEosRTSPConfirmationPresented());
    EXPECT_TRUE(env.app->oscSettings().autoConfigureEosRTSP());
    EXPECT_EQ(env.jq(".autoConfigureEosRTSP"), "true");
    // Nothing is sent meanwhile (a late send would only hide a fault).
    QTest::qWait(static_cast<int>(test::scaledTime(std::chrono::milliseconds(200)).count()));
    EXPECT_TRUE(console.received().isEmpty());
}

// With the second link up, OK sends the console its RTSP paths at once. The
// paths need a LAN address: the test runs again under with-test-lan.sh, and
// skips where there is none.
TEST_F(Confirmation, OKWithTheSecondLinkUpSendsTheRTSPPathsAtOnce) {
    const QByteArray lan = qgetenv("TOLVEK_TEST_LAN_ADDRESS");
    if (lan.isEmpty()) GTEST_SKIP() << "needs the test LAN (tests/support/with-test-lan.sh)";
    test::FakeEosConsole console;
    ASSERT_TRUE(console.listen(3037));
    console.setReply(QStringLiteral("/eos/get/version"), [](const osc::OscMessage&) {
        return QList<osc::OscMessage>{{QStringLiteral("/eos/out/get/version"), {osc::OscArgument("3.2.0")}}};
    });
    // The links get their settings when the services are wired, as at the
    // window's first appearance (the namespace is the test's own: no port is shared).
    app::wireServicesAtFirstAppearance(*env.app);
    env.app->viewModel().streaming().setRtspEnabled(true);
    auto& thirdParty = env.app->oscThirdPartyManager();
    thirdParty.setupClient(QStringLiteral("127.0.0.1"));
    thirdParty.connect(QStringLiteral("127.0.0.1"));
    env.scheduler.advance(1.0);  // the connect request's own short delay
    ASSERT_TRUE(test::waitUntil([&] {
        env.scheduler.runDue();
        return thirdParty.isConnected() && console.receivedAddresses().contains("/eos/get/version");
    }));
    ASSERT_FALSE(console.receivedAddresses().contains("/eos/user/0/newcmd"));  // the switch is still off

    controller().setIsAutoConfigureEosRTSPConfirmationPresented(true);
    QTest::mouseClick(overlay()->dialog()->confirmButton(), Qt::LeftButton);
    const QString path = QStringLiteral("Video_Stream 91 Path rtsp://%1:8554/video#").arg(QString::fromLatin1(lan));
    EXPECT_TRUE(test::waitUntil([&] {
        for (const osc::OscMessage& message : console.received()) {
            if (message.address == QLatin1String("/eos/user/0/newcmd") && message.arguments.size() == 1 &&
                message.arguments.at(0).asString() == path)
                return true;
        }
        return false;
    })) << console.receivedAddresses().join(' ').toStdString();
}

// What "Set Port" sends on a connected second link is covered by the source
// settings' own test against the fake console; here: the card closes on both
// sides and Enter never presses it.
TEST_F(Confirmation, SetPortClosesTheCardOnBothSidesAndEnterDoesNotPressIt) {
    view->sourceSettings().eosConsole().requestAutoSetEosPort();
    ASSERT_TRUE(controller().isAutoSetEosPortConfirmationPresented());
    ASSERT_NE(overlay()->dialog(), nullptr);
    QTest::keyClick(overlay()->dialog()->confirmButton(), Qt::Key_Return);
    EXPECT_TRUE(view->sourceSettings().eosConsole().isAutoSetEosPortConfirmationPresented());
    QTest::mouseClick(overlay()->dialog()->confirmButton(), Qt::LeftButton);
    EXPECT_FALSE(controller().isAutoSetEosPortConfirmationPresented());
    EXPECT_FALSE(view->sourceSettings().eosConsole().isAutoSetEosPortConfirmationPresented());
    EXPECT_EQ(overlay()->dialog(), nullptr);
}

}  // namespace
