// The Automatic Cue Snaps and Tap Markers sections and the Tap Markers page
// with its "Edit Tap Marker" sheet, read back from the stored file.
#include "SettingsTestApp.h"

#include "model/OSCSettings.h"
#include "model/TapLabelSettings.h"
#include "views/settings/CueSnapsSection.h"
#include "views/settings/SettingsController.h"
#include "views/settings/SettingsView.h"
#include "views/settings/SettingsWidgets.h"
#include "views/settings/TapLabelsSettingsView.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::views::settings;

namespace {

class TapMarkers : public ::testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<SettingsView>(env.context());
        // isVisible() is true only when the widget and its ancestors are shown, so the visibility
        // checks in the tests need the window shown first.
        view->show();
    }
    TapLabelSettings& taps() { return env.app->tapLabelSettings(); }
    TapLabelsSettingsView* openPage() {
        // Goes through the row a user would click, then searches the view for the page. findChild
        // returns null when no such page exists.
        auto* row = view->findChild<TapMarkersSection*>()->configureRow();
        QTest::mouseClick(row, Qt::LeftButton);
        return view->findChild<TapLabelsSettingsView*>();
    }
    // Opens the sheet on a quadrant, types into a cleared field, picks a swatch.
    void edit(TapLabelsSettingsView* page, MarkerQuadrant q, const QString& text, int swatch) {
        // The tap markers must be switched on before this call, because a card opens no sheet
        // while they are off.
        QTest::mouseClick(page->card(q), Qt::LeftButton);
        ASSERT_NE(page->sheet(), nullptr);
        QTest::mouseClick(page->sheetLabelField()->clearButton(), Qt::LeftButton);
        page->sheetLabelField()->lineEdit()->insert(text);
        // Emitted by hand so that a slot on textEdited gets the final text even when text is empty
        // and insert() has nothing to add.
        emit page->sheetLabelField()->lineEdit()->textEdited(page->sheetLabelField()->lineEdit()->text());
        // swatch is an index into the row's own order; a negative one leaves the colour as it was.
        if (swatch >= 0) QTest::mouseClick(page->sheetColourRow()->swatches()[swatch], Qt::LeftButton);
    }

    test::SettingsTestApp env;
    // Declared after env so that it is destroyed first, while the app, coordinator and scheduler
    // behind its context still exist.
    std::unique_ptr<SettingsView> view;
};

TEST_F(TapMarkers, CueSnapSwitchesStoreAtOnceAndTheSecondHidesWithoutLosingItsValue) {
    auto* section = view->findChild<CueSnapsSection*>();
    ASSERT_NE(section, nullptr);
    EXPECT_FALSE(section->enableSwitch()->isChecked());
    EXPECT_FALSE(section->onlyWhileRecordingGroup()->isVisible());
    section->enableSwitch()->click();
    // Read straight after the click, with no event processing between, so the switch has to reach
    // the file synchronously.
    EXPECT_EQ(env.jq(".eosCueSnaps"), "true");
    ASSERT_TRUE(section->onlyWhileRecordingGroup()->isVisible());
    EXPECT_FALSE(section->onlyWhileRecordingSwitch()->isChecked());
    section->onlyWhileRecordingSwitch()->click();
    EXPECT_EQ(env.jq(".eosCueSnapsOnlyWhileRecording"), "true");
    section->enableSwitch()->click();
    EXPECT_FALSE(section->onlyWhileRecordingGroup()->isVisible());
    EXPECT_EQ(env.jq(".eosCueSnaps"), "false");
    // Turning the first switch off hides the second but must not reset it: its key stays true in
    // the file.
    EXPECT_EQ(env.jq(".eosCueSnapsOnlyWhileRecording"), "true");
    // Changed elsewhere, the section follows.
    env.app->oscSettings().setEosCueSnaps(true);
    EXPECT_TRUE(section->enableSwitch()->isChecked());
    // Still checked after the off and on again, so the hidden switch kept its value in the view as
    // well as in the store.
    EXPECT_TRUE(section->onlyWhileRecordingSwitch()->isChecked());
}

TEST_F(TapMarkers, SaveStoresTrimmedLabelsOrTheQuadrantDefault) {
    TapLabelsSettingsView* page = openPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(view->titleLabel()->text(), "Tap Markers");
    // Clicks only when the switch is off, as a click on a switch that is already on would turn the
    // markers off and lock the cards.
    if (!page->enableSwitch()->isChecked()) page->enableSwitch()->click();
    ASSERT_TRUE(taps().isEnabled());
    struct Case {
        MarkerQuadrant q;
        QString typed, stored;
    };
    // Text that is empty after trimming falls back to the quadrant's default, so a newline between
    // spaces on b stores Mark. Otherwise only the ends are trimmed: "  Fight call  " becomes
    // "Fight call". The 300 letters must come back whole, which rules out a shorter length limit.
    // Quadrants a and b come twice, so a default is also overwritten by a custom label.
    const Case cases[] = {
        {MarkerQuadrant::a, "", "Timing"},
        {MarkerQuadrant::b, " \n ", "Mark"},
        {MarkerQuadrant::c, "", "Levels"},
        {MarkerQuadrant::d, "\t", "Cue Point"},
        {MarkerQuadrant::a, "  Fight call  ", "Fight call"},
        {MarkerQuadrant::b, QString(300, QChar('x')), QString(300, QChar('x'))},
    };
    for (const Case& c : cases) {
        edit(page, c.q, c.typed, 7);  // blue
        QTest::mouseClick(page->sheet()->saveButton(), Qt::LeftButton);
        // Runs whatever the save left queued on the event loop before the sheet is expected to be
        // gone.
        QCoreApplication::processEvents();
        EXPECT_EQ(page->sheet(), nullptr);
        EXPECT_EQ(env.jq(".tapLabel_" + c.q.rawValue()), c.stored);
        EXPECT_EQ(env.jq(".tapColor_" + c.q.rawValue()), "blue");
        EXPECT_EQ(page->card(c.q)->text(), c.stored);
    }
}

TEST_F(TapMarkers, CancelEscapeAndCloseWriteNothing) {
    taps().setIsEnabled(true);
    TapLabelsSettingsView* page = openPage();
    // jq prints null for a key that was never written, so comparing with this value also catches a
    // cancel that stores the default label.
    const QString before = env.jq(".tapLabel_c");
    // Each pass types a new label and picks a swatch first, so there is an unsaved edit to drop.
    // The number is printed on failure and tells which way out went wrong.
    for (int way = 0; way < 3; ++way) {
        edit(page, MarkerQuadrant::c, "Changed", 0);
        SettingsSheet* sheet = page->sheet();
        if (way == 0) QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        if (way == 1) QTest::keyClick(sheet, Qt::Key_Escape);
        if (way == 2) sheet->close();
        QCoreApplication::processEvents();
        // The next pass opens the sheet from the same card again, so a dismissal also has to clear
        // the editor's presented state.
        EXPECT_FALSE(page->editor().isEditorPresented()) << way;
        EXPECT_EQ(taps().label(MarkerQuadrant::c), "Levels") << way;
        EXPECT_EQ(taps().color(MarkerQuadrant::c), TapLabelSettings::defaultColor(MarkerQuadrant::c)) << way;
        EXPECT_EQ(env.jq(".tapLabel_c"), before) << way;
    }
}

TEST_F(TapMarkers, SwitchedOffTheCardsOpenNothingAndTheTargetsSwitchIsLocked) {
    TapLabelsSettingsView* page = openPage();
    taps().setShowTargetsDuringRecording(true);
    // One click has to mean off here, so the test relies on the markers being on in a fresh store;
    // the assertion below stops it if they are not.
    page->enableSwitch()->click();
    ASSERT_FALSE(taps().isEnabled());
    EXPECT_EQ(env.jq(".tapLabelsEnabled"), "false");
    EXPECT_FALSE(page->showTargetsSwitch()->isEnabled());
    // Locked but still checked: the switch shows the stored choice, which the last line finds
    // unchanged in the file.
    EXPECT_TRUE(page->showTargetsSwitch()->isChecked());
    EXPECT_NE(page->grid()->graphicsEffect(), nullptr);
    QTest::mouseClick(page->card(MarkerQuadrant::a), Qt::LeftButton);
    EXPECT_EQ(page->sheet(), nullptr);
    page->enableSwitch()->click();
    EXPECT_TRUE(page->showTargetsSwitch()->isEnabled());
    EXPECT_EQ(page->grid()->graphicsEffect(), nullptr);
    EXPECT_EQ(env.jq(".tapLabelsShowTargetsDuringRecording"), "true");
}

TEST_F(TapMarkers, TheSheetOpensOnTheCardsValuesAndAnAliasMarksNoSwatch) {
    taps().setIsEnabled(true);
    taps().setColor(MarkerColor::m, MarkerQuadrant::b);
    taps().setColor(MarkerColor::cyan, MarkerQuadrant::c);
    TapLabelsSettingsView* page = openPage();
    EXPECT_EQ(page->card(MarkerQuadrant::b)->colour().color(), MarkerColor(MarkerColor::magenta).color());
    QTest::mouseClick(page->card(MarkerQuadrant::b), Qt::LeftButton);
    ASSERT_NE(page->sheet(), nullptr);
    EXPECT_EQ(page->sheetLabelField()->text(), "Mark");
    // m is drawn in magenta's colour but is a separate value with no swatch of its own, so none is
    // marked. Cyan, opened below, does have one.
    EXPECT_EQ(page->sheetColourRow()->chosenSwatch(), nullptr);
    EXPECT_TRUE(page->sheetLabelField()->clearButton()->isVisible());
    QTest::mouseClick(page->sheetLabelField()->clearButton(), Qt::LeftButton);
    EXPECT_FALSE(page->sheetLabelField()->clearButton()->isVisible());
    QTest::mouseClick(page->sheet()->cancelButton(), Qt::LeftButton);
    QCoreApplication::processEvents();

    QTest::mouseClick(page->card(MarkerQuadrant::c), Qt::LeftButton);
    ASSERT_NE(page->sheetColourRow()->chosenSwatch(), nullptr);
    EXPECT_EQ(page->sheetColourRow()->chosenSwatch()->colour(), MarkerColor::cyan);
}

// A short name must give the same text colour as its full name: p and purple both give 119, 57,
// 230. Amber stands for a colour that is not lightened and keeps its marker colour.
TEST(TapLabelColours, PurpleBlueAndTealAreLightenedWithTheirAliases) {
    EXPECT_EQ(labelTextColor(MarkerColor::purple), QColor(119, 57, 230));
    EXPECT_EQ(labelTextColor(MarkerColor::p), QColor(119, 57, 230));
    EXPECT_EQ(labelTextColor(MarkerColor::b), QColor(69, 86, 249));
    EXPECT_EQ(labelTextColor(MarkerColor::teal), QColor(14, 95, 99));
    EXPECT_EQ(labelTextColor(MarkerColor::amber), MarkerColor(MarkerColor::amber).color());
}

}  // namespace
