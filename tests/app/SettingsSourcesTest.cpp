// The source settings inside the settings window over the application's
// objects: the Sources rows open their pages, the status line reaches the
// window (which logs it), the OSC commands section's port buffer is the one
// the source settings commit, and Done and closing commit what they should.
#include "SettingsTestApp.h"

#include "model/OSCSettings.h"
#include "remote/OSCUdpManager.h"
#include "uploads/DropboxUploadManager.h"
#include "uploads/StorageUploadCoordinator.h"
#include "views/settings/SettingsController.h"
#include "views/settings/SettingsView.h"
#include "views/settings/SourceSettingsController.h"
#include "views/settings/SourcesSectionView.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::views;
using namespace tolvek::views::settings;

namespace {

class SettingsSources : public ::testing::Test {
protected:
    test::SettingsTestApp env;
};

TEST_F(SettingsSources, RowsOpenTheirPagesAndThePagesTellTheSourceSettings) {
    env.app->oscSettings().setEosHost(QStringLiteral("10.0.0.5"));
    SettingsView view(env.context());
    view.show();
    env.scheduler.runDue();
    SourceSettingsController* source = view.context().sourceSettings;
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->drafts().draft(SourceDraft::hostIP), QStringLiteral("10.0.0.5"));
    auto* section = view.findChild<SourcesSectionView*>();
    ASSERT_NE(section, nullptr);

    QTest::mouseClick(section->row(SettingsSourceKind::eos), Qt::LeftButton);
    EXPECT_EQ(view.controller().currentPage(), SettingsPage::eosConsole);
    EXPECT_TRUE(source->eosConsole().isEosPageShown());
    view.controller().pop();
    EXPECT_FALSE(source->eosConsole().isEosPageShown());

    QTest::mouseClick(section->row(SettingsSourceKind::timecode), Qt::LeftButton);
    EXPECT_EQ(view.controller().currentPage(), SettingsPage::timecode);
    EXPECT_TRUE(source->timecode().isTimecodePageShown());
    // Leaving the Timecode page commits its port drafts.
    source->drafts().setDraft(SourceDraft::midiTimecodePortText, QStringLiteral("5010"));
    view.controller().pop();
    EXPECT_EQ(env.app->oscSettings().midiTimecodePort(), 5010);

    QTest::mouseClick(section->row(SettingsSourceKind::qlab), Qt::LeftButton);
    EXPECT_EQ(view.controller().currentPage(), SettingsPage::qlab);

    // The status line, 0.5 s after appearance, is the window's too.
    env.scheduler.advance(0.6);
    EXPECT_EQ(view.controller().displayedStatusMessage(), source->eosConsole().displayedStatusMessage());
    EXPECT_EQ(view.controller().displayedStatusMessage(),
              QStringLiteral("Please enter an Eos TCP Port for OSC Control"));
    EXPECT_EQ(view.controller().displayedStatusTone(), SettingsSourceStatusTone::warning);
}

TEST_F(SettingsSources, DoneCommitsTheDraftsAndClosingCommitsThePortBuffer) {
    const quint16 port = 4391;
    {
        SettingsView view(env.context());
        view.show();
        env.scheduler.runDue();
        SourceSettingsController* source = view.context().sourceSettings;
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(view.controller().udpPortText(), source->drafts().draft(SourceDraft::udpPortText));
        source->drafts().setDraft(SourceDraft::timecodeRxIDText, QStringLiteral("9"));
        source->eosConsole().setSelectedCueListSelection({2});
        QTest::mouseClick(view.doneButton(), Qt::LeftButton);
        EXPECT_FALSE(view.isVisible());
    }
    EXPECT_EQ(env.app->oscSettings().timecodeRxID(), 9);
    EXPECT_EQ(env.app->oscSettings().eosCueListSelection(), QSet<int>{2});
    EXPECT_EQ(env.jq(QStringLiteral(".timecodeRxID")), QStringLiteral("9"));

    // As the main window wires it at its first appearance.
    env.app->oscSettings().setOscControlEnabled(true);
    env.app->oscUdpManager().setEngines(env.app->engines());
    SettingsView view(env.context());
    view.show();
    env.scheduler.runDue();
    // The OSC commands section edits the window's buffer.
    view.controller().setUdpPortText(QString::number(port));
    EXPECT_EQ(view.context().sourceSettings->drafts().draft(SourceDraft::udpPortText), QString::number(port));
    view.controller().setUdpPortText(QStringLiteral("8554"));
    EXPECT_EQ(view.controller().udpPortError(), QStringLiteral("Port must be 1024-65534 and cannot be 8554"));
    view.controller().setUdpPortText(QString::number(port));
    EXPECT_EQ(view.controller().udpPortError(), std::nullopt);
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(env.app->oscSettings().oscUdpPort(), port);
    EXPECT_TRUE(test::waitUntil([&] { return env.app->oscUdpManager().listeningPort() == port; }));
}

// While the window is open, choosing a provider that cannot take uploads
// switches uploads off; they stay off.
TEST_F(SettingsSources, AnUnavailableProviderSwitchesUploadsOff) {
    SettingsView view(env.context());
    view.show();
    env.scheduler.runDue();
    const StorageProvider other = env.coordinator->selectedProvider() == StorageProvider::dropbox
                                      ? StorageProvider::iCloudDrive
                                      : StorageProvider::dropbox;
    env.app->oscSettings().setEnableUploads(true);
    env.coordinator->setSelectedProvider(other);
    ASSERT_FALSE(env.coordinator->isSelectedProviderAvailable());
    EXPECT_TRUE(test::waitUntil([&] { return !env.app->oscSettings().enableUploads(); }));
}

// While the window is open, the selected provider losing its link (signed
// out elsewhere, token revoked) switches uploads off too.
TEST_F(SettingsSources, TheSelectedProviderBecomingUnavailableSwitchesUploadsOff) {
    env.coordinator->setSelectedProvider(StorageProvider::dropbox);
    auto& dropbox = env.coordinator->dropboxManager();
    dropbox.setLinked(true);
    SettingsView view(env.context());
    view.show();
    env.scheduler.runDue();
    env.app->oscSettings().setEnableUploads(true);
    dropbox.setLinked(false);
    EXPECT_TRUE(test::waitUntil([&] { return !env.app->oscSettings().enableUploads(); }));
}

}  // namespace
