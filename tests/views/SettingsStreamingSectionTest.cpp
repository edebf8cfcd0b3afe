// The RTSP Streaming section over the camera view model and the fake capture
// side: which rows show, the start failure, the address line and client
// count, and the auto-add switch that only asks for a confirmation.

#include "SettingsSectionsFixture.h"
#include "viewmodel/StreamingControl.h"
#include "viewmodel/ViewModelTestSupport.h"
#include "views/settings/RTSPStreamingSection.h"
#include "views/settings/SectionRows.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QTextDocumentFragment>

namespace tolvek::views::settings {
namespace {

using testing::child;

struct StreamingFixture {
    tolvek::test::ViewModelFixture vm;
    SecretStore secrets{QStringLiteral("TolvekStreamingTest"), std::chrono::milliseconds(200)};
    OSCSettings osc{*vm.defaults, secrets, nullptr};
    int confirmations = 0;
    std::unique_ptr<RTSPStreamingSection> section;

    StreamingFixture() {
        vm.model.setOscSettings(&osc);
        section = std::make_unique<RTSPStreamingSection>(*vm.model, osc, RTSPStreamingSection::Links{}, vm.scheduler,
                                                         [this] { ++confirmations; });
        section->resize(640, 420);
        section->show();
    }
    QCheckBox* box(const char* name) { return child<QCheckBox>(section.get(), name); }
    QWidget* widget(const char* name) { return child<QWidget>(section.get(), name); }
    bool storedRtspEnabled() { return vm.defaults->boolValue("rtspEnabled").value_or(false); }
};

TEST(RTSPStreamingSection, rowsFollowTheServerSwitch) {
    StreamingFixture f;
    QCheckBox* enable = f.box("Enable RTSP Server");
    ASSERT_TRUE(enable);
    EXPECT_FALSE(enable->isChecked());
    EXPECT_FALSE(f.box("Enable Overlay")->isVisible());
    EXPECT_FALSE(f.box("Automatically add streams to Eos")->isVisible());
    EXPECT_FALSE(f.widget("rtspAddressLine")->isVisible());
    EXPECT_FALSE(f.widget("rtspError")->isVisible());
    EXPECT_FALSE(f.widget("rtspWarning4K")->isVisible());
    f.osc.setRecordingVideoResolution(RecordingVideoResolutionSetting::r4K);
    EXPECT_TRUE(f.widget("rtspWarning4K")->isVisible());  // also while the server is off

    enable->click();
    EXPECT_TRUE(f.vm.model->streaming().rtspEnabled());
    EXPECT_TRUE(f.storedRtspEnabled());
    EXPECT_TRUE(f.vm.capture->calls.contains("rtsp 1"));
    EXPECT_TRUE(f.box("Enable Overlay")->isVisible());
    EXPECT_TRUE(f.box("Automatically add streams to Eos")->isVisible());
    // Before the capture side has a streaming manager: only the paths.
    auto* line = child<QLabel>(f.section.get(), "rtspAddressLine");
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(QTextDocumentFragment::fromHtml(line->text()).toPlainText(), "[video|status]");
    EXPECT_FALSE(f.widget("rtspClients")->isVisible());

    // Address and count are read again on the next redraw.
    f.vm.capture->streamURL = "rtsp://10.1.2.3:8554/";
    f.vm.capture->connectionCount = 2;
    f.vm.scheduler.advance(1.0);
    EXPECT_EQ(QTextDocumentFragment::fromHtml(line->text()).toPlainText(), "rtsp://10.1.2.3:8554/[video|status]");
    auto* clients = child<QLabel>(f.section.get(), "rtspClients");
    EXPECT_TRUE(clients->isVisible());
    EXPECT_EQ(clients->text(), "Connected clients: 2");
    tolvek::views::settings::testing::saveScreenshot(*f.section, "rtsp-section");

    f.box("Enable Overlay")->click();
    EXPECT_FALSE(f.vm.model->streaming().rtspOverlayEnabled());
    EXPECT_TRUE(f.vm.capture->calls.contains("rtspOverlay 0"));
}

TEST(RTSPStreamingSection, startFailureFlipsBackAndShowsTheError) {
    StreamingFixture f;
    f.osc.setAutoConfigureEosRTSP(true);
    f.box("Enable RTSP Server")->click();
    const QString failure =
        "Failed to start RTSP server. Check network permissions and whether port 8554 is already in use.";
    f.vm.capture->installed.onRTSPStreamingStateChanged(false, failure);
    EXPECT_FALSE(f.box("Enable RTSP Server")->isChecked());
    EXPECT_FALSE(f.storedRtspEnabled());
    EXPECT_FALSE(f.osc.autoConfigureEosRTSP());  // turned off with the server
    auto* error = child<QLabel>(f.section.get(), "rtspError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), failure);
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_EQ(error->palette().color(QPalette::WindowText), colours::red);
    tolvek::views::settings::testing::saveScreenshot(*f.section, "rtsp-section-error");
    // Turning it on again clears the text before the new attempt.
    f.box("Enable RTSP Server")->click();
    EXPECT_FALSE(error->isVisible());
}

TEST(RTSPStreamingSection, autoAddAsksFirstAndIsGreyedWithoutALink) {
    StreamingFixture f;
    f.box("Enable RTSP Server")->click();
    QCheckBox* autoAdd = f.box("Automatically add streams to Eos");
    EXPECT_FALSE(autoAdd->isEnabled());  // no console link connected
    autoAdd->setChecked(true);           // what a click would ask for
    EXPECT_EQ(f.confirmations, 1);
    EXPECT_FALSE(autoAdd->isChecked());
    EXPECT_FALSE(f.osc.autoConfigureEosRTSP());
    EXPECT_FALSE(f.vm.defaults->contains("autoConfigureEosRTSP"));
    // Confirmed elsewhere: the (greyed) switch shows the stored value.
    f.osc.setAutoConfigureEosRTSP(true);
    EXPECT_TRUE(autoAdd->isChecked());
    autoAdd->setChecked(false);
    EXPECT_FALSE(f.osc.autoConfigureEosRTSP());
    EXPECT_EQ(f.confirmations, 1);

    // Server off also turns auto-add off; back on, it shows off.
    f.osc.setAutoConfigureEosRTSP(true);
    f.box("Enable RTSP Server")->click();
    EXPECT_FALSE(f.osc.autoConfigureEosRTSP());
    f.box("Enable RTSP Server")->click();
    EXPECT_FALSE(autoAdd->isChecked());
}

}  // namespace
}  // namespace tolvek::views::settings
