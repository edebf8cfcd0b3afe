// Screenshots of the settings window's form, pages, sheets and cards under a
// real X server, kept in build/artifacts/settings/.
#include "SettingsTestApp.h"

#include "model/TapLabelSettings.h"
#include "views/settings/GeneralInformationSection.h"
#include "views/settings/SettingsConfirmationDialog.h"
#include "views/settings/SettingsController.h"
#include "views/settings/SettingsView.h"
#include "views/settings/SettingsWidgets.h"
#include "views/settings/TapLabelsSettingsView.h"

#include <QDir>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::views::settings;

namespace {

// Drives one settings view through its states and saves a PNG of each, failing on an empty or
// single-coloured picture. The same window stays open throughout: its controller opens the tag
// editor sheet, then each page in turn, then two confirmations, and save() grabs the widget
// concerned. Each state is closed before the next one opens, so a picture shows only its own
// subject. The output folder is created on demand, because saving an image does not create missing
// directories.
QString artifacts() {
    const QString dir = test::binaryDir() + "/artifacts/settings";
    QDir().mkpath(dir);
    return dir;
}

// The ASSERT here returns from this helper only; the calling test carries on with its next
// picture.
void save(QWidget* widget, const QString& name) {
    // qWait keeps the event loop running, so pending layout and paint events are handled before
    // the grab.
    QTest::qWait(150);
    const QImage shot = widget->grab().toImage();
    ASSERT_FALSE(shot.isNull()) << name.toStdString();
    // Something is drawn: not one flat colour.
    const QRgb first = shot.pixel(0, 0);
    bool varied = false;
    // Samples every seventh pixel in both directions and stops at the first one that differs from
    // the top left corner.
    for (int y = 0; y < shot.height() && !varied; y += 7)
        for (int x = 0; x < shot.width() && !varied; x += 7) varied = shot.pixel(x, y) != first;
    EXPECT_TRUE(varied) << name.toStdString();
    EXPECT_TRUE(shot.save(artifacts() + "/" + name + ".png")) << name.toStdString();
}

TEST(SettingsScreenshots, FormPagesSheetsAndCards) {
    test::SettingsTestApp env;
    SettingsView view(env.context());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Runs the work queued on the test scheduler, which would otherwise still be pending in the
    // first picture.
    env.scheduler.runDue();
    save(&view, "form");

    auto& c = view.controller();
    c.tagEditor().openTagEditor(3, "Dress", MarkerColor::purple);
    ASSERT_NE(view.tagEditorSheet(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.tagEditorSheet()));
    save(view.tagEditorSheet(), "tag-editor");
    c.tagEditor().cancelTagEdit();

    const std::pair<SettingsPage, const char*> pages[] = {
        {SettingsPage::tapMarkers, "tap-markers"},
        {SettingsPage::watermark, "watermark"},
        {SettingsPage::uploads, "uploads"},
        {SettingsPage::recordingFormat, "recording-format"},
        {SettingsPage::eosConsole, "eos-console"},
        {SettingsPage::timecode, "timecode"},
        {SettingsPage::qlab, "qlab"},
    };
    for (const auto& [page, name] : pages) {
        c.push(page);
        save(&view, name);
        if (page == SettingsPage::tapMarkers) {
            env.app->tapLabelSettings().setIsEnabled(true);
            auto* taps = view.findChild<TapLabelsSettingsView*>();
            ASSERT_NE(taps, nullptr);
            taps->editor().beginEditing(MarkerQuadrant::b);
            ASSERT_NE(taps->sheet(), nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(taps->sheet()));
            save(taps->sheet(), "tap-marker-editor");
            taps->editor().cancelEdit();
        }
        // Back to the form, so each page is pushed from the same depth.
        c.pop();
    }

    c.setIsAutoSetEosPortConfirmationPresented(true);
    save(&view, "confirm-eos-port");
    c.setIsAutoSetEosPortConfirmationPresented(false);
    c.setIsAutoConfigureEosRTSPConfirmationPresented(true);
    save(&view, "confirm-showfile-warning");
    c.setIsAutoConfigureEosRTSPConfirmationPresented(false);
}

}  // namespace
