// The appearance, recording, OSC commands, RTSP, location and debug sections
// inside the settings window over the program's own object graph: each
// change reaches the object that acts on it, checked with real peers
// (oscsend to the committed port, ffprobe on the status stream) and jq on the
// stored defaults.
#include "SettingsTestApp.h"

#include "app/LocationDataManager.h"
#include "app/SettingsLocationAdapter.h"
#include "app/ViewModelServiceAdapters.h"
#include "capture/CaptureCoordinating.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "remote/OSCUdpManager.h"
#include "viewmodel/StreamingControl.h"
#include "viewmodel/ViewModelParts.h"
#include "views/settings/CircularKnobSlider.h"
#include "views/settings/OSCUdpPortTextField.h"
#include "views/settings/RecordingSection.h"
#include "views/settings/SettingsController.h"
#include "views/settings/SettingsView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::views::settings;

namespace {

class SettingsSectionsApp : public ::testing::Test {
protected:
    SettingsContext context() {
        SettingsContext c = env.context();
        c.locationService = &env.app->settingsLocationService();
        return c;
    }
    template <typename T = QWidget>
    static T* find(QWidget* root, const QString& name) {
        return root->findChild<T*>(name);
    }
    static void screenshot(QWidget& widget, const QString& name) {
        const QString folder = qEnvironmentVariable("TOLVEK_BINARY_DIR", ".") + "/artifacts/settings";
        QDir().mkpath(folder);
        widget.grab().toImage().save(folder + "/" + name + ".png");
    }

    test::SettingsTestApp env;
};

TEST_F(SettingsSectionsApp, sectionsWriteTheirSettingsThrough) {
    SettingsView view(context());
    view.show();
    screenshot(view, "window-form");

    // Appearance: the knob writes the opacity, the store has it at once.
    auto* knob = find<views::CircularKnobSlider>(&view, "backgroundOpacitySlider");
    ASSERT_TRUE(knob);
    view.form()->ensureWidgetVisible(knob);
    QTest::mousePress(knob, Qt::LeftButton, {}, QPoint(11, 11));
    QTest::mouseMove(knob, QPoint(knob->width() - 11, 11));
    QTest::mouseRelease(knob, Qt::LeftButton, {}, QPoint(knob->width() - 11, 11));
    EXPECT_DOUBLE_EQ(env.app->oscSettings().overlayBackgroundOpacity(), 0.9);
    EXPECT_EQ(env.jq(".overlayBackgroundOpacity"), "0.9");

    // Recording: the row pushes the format page; a codec pick applies the recommended rate.
    find<QAbstractButton>(&view, "recordingFormatRow")->click();
    ASSERT_EQ(view.controller().currentPage(), std::optional(SettingsPage::recordingFormat));
    auto* page = find<RecordingFormatView>(&view, "recordingFormatPage");
    ASSERT_TRUE(page && page->isVisible());
    screenshot(view, "window-recording-format");
    auto* codec = find<QComboBox>(page, "codecPicker");
    codec->activated(codec->findData(int(RecordingVideoCodecSetting::h265)));
    EXPECT_EQ(env.jq(".recordingVideoCodec"), "h265");
    EXPECT_EQ(env.jq(".recordingVideoBitRate"), "5000");
    view.controller().pop();

    // Location without a position backend: restricted, the look-up data cleared.
    auto* use = find<QCheckBox>(&view, "Use Location Data");
    use->click();
    EXPECT_EQ(env.jq(".addLocationDataToMedia"), "true");
    // Without a position backend the location is restricted and cleared; with
    // one the request goes to it (no fix arrives in the test namespace).
    const bool backend = env.app->locationDataManager().hasPositionSource();
    EXPECT_EQ(env.app->settingsLocationService().permissionStatus(),
              backend ? LocationPermissionStatus::authorizedWhenInUse : LocationPermissionStatus::restricted);
    EXPECT_TRUE(env.app->locationDataManager().nearbyVenues().isEmpty());

    // Debug: the identifier is stored once and shown.
    auto* id = find<QLabel>(&view, "debugUserID");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->text().size(), 36);
}

TEST_F(SettingsSectionsApp, committedOSCPortReachesTheCommands) {
    if (!test::haveProgram("oscsend")) GTEST_SKIP() << "oscsend missing";
    constexpr quint16 kPort = 4000;
    // What the main window wires at its first appearance.
    auto& server = env.app->oscUdpManager();
    server.setEngines(env.app->engines());
    SettingsView view(context());
    view.show();
    find<QCheckBox>(&view, "Enable OSC Control")->click();  // the test app starts with control off
    ASSERT_TRUE(server.isListening());
    auto* field = find<views::OSCUdpPortTextField>(&view, "oscUdpPortField");
    ASSERT_TRUE(field);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QString::number(kPort));
    EXPECT_EQ(view.controller().udpPortText(), "4000");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(env.jq(".oscUdpPort"), "4000");
    ASSERT_EQ(server.listeningPort(), std::optional<quint16>(kPort));

    QProcess oscsend;
    oscsend.start("oscsend", {"127.0.0.1", QString::number(kPort), "/tolvek/snap"});
    ASSERT_TRUE(test::waitUntil([&] { return oscsend.state() == QProcess::NotRunning; }));
    EXPECT_TRUE(test::waitUntil([&] { return env.app->oscStatus().shouldCapturePhoto(); }));
    screenshot(view, "window-osc-commands");
}

TEST_F(SettingsSectionsApp, rtspSwitchServesTheStatusStreamOrShowsWhyNot) {
    SettingsView view(context());
    view.show();
    auto* enable = find<QCheckBox>(&view, "Enable RTSP Server");
    ASSERT_TRUE(enable);

    {
        QTcpServer holder;  // another program on 8554
        if (!holder.listen(QHostAddress::Any, 8554)) GTEST_SKIP() << "port 8554 busy";
        enable->click();
        ASSERT_TRUE(
            test::waitUntil([&] { return env.app->viewModel().streaming().rtspStartupErrorMessage().has_value(); }));
        EXPECT_FALSE(enable->isChecked());
        EXPECT_FALSE(env.app->viewModel().streaming().rtspEnabled());
        EXPECT_EQ(env.jq(".rtspEnabled"), "false");
        auto* error = find<QLabel>(&view, "rtspError");
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->text(),
                  "Failed to start RTSP server. Check network permissions and whether port 8554 is already in use.");
        screenshot(view, "window-rtsp-error");
    }

    enable->click();
    ASSERT_TRUE(test::waitUntil([&] { return !env.app->viewModel().captureCoordinator().rtspStreamURL().isEmpty(); }));
    EXPECT_FALSE(find<QLabel>(&view, "rtspError")->isVisible());
    EXPECT_EQ(env.jq(".rtspEnabled"), "true");
    if (test::haveProgram("ffprobe")) {
        // The event loop keeps running while the peer plays the stream.
        QProcess ffprobe;
        ffprobe.start("ffprobe",
                      {"-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0", "-show_entries",
                       "stream=codec_name", "-of", "csv=p=0", "-timeout", "8000000", "rtsp://127.0.0.1:8554/status"});
        ASSERT_TRUE(test::waitUntil([&] { return ffprobe.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
        EXPECT_EQ(ffprobe.exitCode(), 0) << ffprobe.readAllStandardError().toStdString();
        EXPECT_EQ(ffprobe.readAllStandardOutput().trimmed(), "h264");
    }
    enable->click();
    EXPECT_FALSE(env.app->viewModel().streaming().rtspEnabled());
}

}  // namespace
