// The Sources section's rows: three rows in list order, each following the
// controller's status (the EOS row the displayed line while it holds text),
// a blank status shown as one no-break space beside the dot, and a click
// asking for the row's page. A screenshot lands in artifacts/settings.

#include "views/settings/SourcesSectionView.h"

#include "model/OSCSettings.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "views/settings/SourceSettingsController.h"

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tolvek::views {
namespace {

using namespace std::chrono_literals;

TEST(SourcesSectionView, RowsFollowTheStatusRulesAndOpenTheirPages) {
    test::ScopedHome home;
    QTemporaryDir dir;
    DefaultsStore defaults(dir.filePath(QStringLiteral("Tolvek.json")));
    SecretStore secrets(QStringLiteral("TolvekSourcesSectionTest"), 200ms);
    OSCSettings settings(defaults, secrets, nullptr);
    settings.setEosHost(QStringLiteral("10.0.0.5"));
    settings.setTimecodeInputSource(TimecodeInputSource::coreMIDI);
    test::ManualScheduler scheduler;
    remote::EngineContext engines;
    engines.oscSettings = &settings;
    SourceSettingsController controller(engines, scheduler);
    controller.initializeConnectionFields();
    SourcesSectionView view(controller);
    view.resize(420, view.sizeHint().height());

    QStringList titles;
    for (QLabel* label : view.findChildren<QLabel*>()) {
        if (label->text() == title(SettingsSourceKind::eos) || label->text() == title(SettingsSourceKind::timecode) ||
            label->text() == title(SettingsSourceKind::qlab)) {
            titles << label->text();
        }
    }
    EXPECT_EQ(titles, (QStringList{"EOS Console", "Timecode", "QLab"}));

    // Before the first refresh (0.5 s after appearance) the EOS row shows the live rules.
    EXPECT_EQ(view.row(SettingsSourceKind::eos)->statusLineText(),
              QStringLiteral("Please enter an Eos TCP Port for OSC Control"));
    EXPECT_EQ(view.row(SettingsSourceKind::eos)->dotColor(), toneColor(SettingsSourceStatusTone::warning));
    EXPECT_EQ(view.row(SettingsSourceKind::timecode)->statusLineText(), QStringLiteral("MIDI Disconnected"));
    EXPECT_EQ(view.row(SettingsSourceKind::qlab)->statusLineText(), QStringLiteral("Not connected to QLab"));

    // A lighting-source change refills the displayed line; the row follows it.
    settings.setLxConsoleType(LXConsoleType::qlab);
    EXPECT_EQ(view.row(SettingsSourceKind::eos)->statusLineText(), QStringLiteral("Using QLab for Lighting Cue Data"));
    EXPECT_EQ(view.row(SettingsSourceKind::eos)->dotColor(), toneColor(SettingsSourceStatusTone::negative));

    // A blank status keeps its line: one no-break space beside the dot.
    SourceStatusRowView blankRow(QStringLiteral("Timecode"));
    blankRow.setStatus({QStringLiteral("  \n"), SettingsSourceStatusTone::neutral});
    EXPECT_EQ(blankRow.statusLineText(), QString(QChar(0x00A0)));
    blankRow.setStatus({QStringLiteral("ETC\nResponse\x01GW"), SettingsSourceStatusTone::positive});
    EXPECT_EQ(blankRow.statusLineText(), QStringLiteral("ETC Response GW"));

    QSignalSpy activated(&view, &SourcesSectionView::sourceActivated);
    view.show();
    QTest::mouseClick(view.row(SettingsSourceKind::timecode), Qt::LeftButton);
    QTest::mouseClick(view.row(SettingsSourceKind::qlab), Qt::LeftButton);
    ASSERT_EQ(activated.count(), 2);
    EXPECT_EQ(activated.at(0).at(0).value<SettingsSourceKind>(), SettingsSourceKind::timecode);
    EXPECT_EQ(activated.at(1).at(0).value<SettingsSourceKind>(), SettingsSourceKind::qlab);

    const QString folder = test::binaryDir() + QStringLiteral("/artifacts/settings");
    QDir().mkpath(folder);
    view.setStyleSheet(QStringLiteral("background: #1c1c1e; color: white;"));
    EXPECT_TRUE(view.grab().save(folder + QStringLiteral("/sources-section.png")));
}

}  // namespace
}  // namespace tolvek::views
