// The General Information section and the tag editor: the show number's steps
// and filter, the tags grid and its gestures, and the "Edit Tag" sheet's Save,
// Cancel and Escape, read back from the stored file.
#include "SettingsTestApp.h"

#include "model/ShowSettings.h"
#include "model/TagPreset.h"
#include "views/settings/GeneralInformationRules.h"
#include "views/settings/GeneralInformationSection.h"
#include "views/settings/SettingsController.h"
#include "views/settings/SettingsView.h"
#include "views/settings/SettingsWidgets.h"
#include "views/settings/SourceFieldValidation.h"
#include "views/settings/TagEditorSheet.h"

#include <QApplication>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::views::settings;
using tolvek::views::sanitizedPasscodeInput;

namespace {

// Checks the show number's rules and the tag colours as plain functions, then works the section
// with simulated keys and mouse in a shown settings window. Input goes through the widgets into
// the show settings and on to the stored file, and the tests read back at more than one of these
// stages. The tag tests also depend on time: a tap counts only after the double-click interval,
// and a long press only after its own timer, so helpers wait for the button to report that neither
// is pending.
TEST(ShowNumberRules, StepsDownAndUp) {
    struct Case {
        QString from, down, up;
    };
    // Results are padded with zeros to three characters, the sign included, so -3 steps up to -02.
    // Stepping down from zero or below gives an empty field, and stepping up stops at 9999. Text
    // that cannot be read as an integer, such as a fraction sign, a leading space or a number too
    // large, steps like an empty field. A leading plus is readable, so +5 gives 004 and 006.
    const Case cases[] = {
        {"", "", "001"},
        {"001", "000", "002"},
        {"000", "", "001"},
        {"12", "011", "013"},
        {"1000", "999", "1001"},
        {"007", "006", "008"},
        {"9998", "9997", "9999"},
        {"9999", "9998", "9999"},
        {"½", "", "001"},
        {"+5", "004", "006"},
        {"-3", "", "-02"},
        {" 5", "", "001"},
        {"99999999999999999999", "", "001"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(steppedShowNumberDown(c.from), c.down) << "down " << c.from.toStdString();
        EXPECT_EQ(steppedShowNumberUp(c.from), c.up) << "up " << c.from.toStdString();
    }
}

TEST(ShowNumberRules, ReadsOnlyPlainBase10Integers) {
    // The two ends of the 64-bit range are still read; one past the upper end gives no value
    // instead of wrapping round.
    EXPECT_EQ(readShowNumber("9223372036854775807"), 9223372036854775807LL);
    EXPECT_EQ(readShowNumber("-9223372036854775808"), std::numeric_limits<long long>::min());
    EXPECT_EQ(readShowNumber("9223372036854775808"), std::nullopt);
    // A lone sign, a trailing space, hexadecimal, an exponent and Arabic-Indic digits all count as
    // unreadable, although the input filter tested below lets such digits through.
    for (const char* bad : {"", "+", "-", "1 ", "0x1", "1e3", "١٢"})
        EXPECT_EQ(readShowNumber(QString::fromUtf8(bad)), std::nullopt) << bad;
}

TEST(ShowNumberRules, FilterKeepsNumeralsOfEveryScriptUpToFour) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The limit counts characters, not UTF-16 units: the five double-struck digits take two units
    // each, yet four of them are kept. Other characters are dropped before counting, so 12a3 gives
    // 123 and an emoji outside the 16-bit range leaves no half behind.
    const Case cases[] = {
        {"12a3", "123"}, {"123456", "1234"}, {"١٢٣x", "١٢٣"}, {"½Ⅻ", "½Ⅻ"},
        {"🎭7", "7"},     {"𝟙𝟚𝟛𝟜𝟝", "𝟙𝟚𝟛𝟜"},  {"abc", ""},     {" 1 2 ", "12"},
        // A digit with a combining mark is one character: kept whole and counted once.
        {"1\u03012345", "1\u0301234"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sanitizedPasscodeInput(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(TagColours, SelectedTagsBrightenAndUncolouredTagsHaveNoFill) {
    // Partly transparent on purpose, with alpha 153 of 255 or 0.6, so the check on the uncoloured
    // ring can tell a scaled alpha from a fixed one.
    const QColor secondary(235, 235, 245, 153);
    const auto plain = tagButtonColours(MarkerColor::blue, false, secondary);
    EXPECT_EQ(plain.swatchFill, MarkerColor(MarkerColor::blue).color());
    EXPECT_EQ(plain.ring, plain.swatchOutline);
    const auto picked = tagButtonColours(MarkerColor::blue, true, secondary);
    // The tiny allowance covers rounding in the colour conversion; the ring of a selected tag must
    // be at least as bright as its fill.
    EXPECT_GT(picked.ring.valueF(), picked.swatchFill.valueF() - 1e-6);
    EXPECT_NEAR(picked.ring.hsvHueF(), plain.ring.hsvHueF(), 0.01);
    const auto none = tagButtonColours(std::nullopt, true, secondary);
    EXPECT_EQ(none.swatchFill.alpha(), 0);
    // An unselected tag without a colour takes the secondary colour at 0.7 of its alpha: 0.6 times
    // 0.7 is 0.42.
    EXPECT_NEAR(tagButtonColours(std::nullopt, false, secondary).ring.alphaF(), secondary.alphaF() * 0.7, 0.01);
    // Brightness and saturation are capped at 1; hue and alpha kept.
    const QColor b = brightenedColor(QColor::fromHsvF(0.5f, 0.9f, 0.8f, 0.5f), 0.45);
    EXPECT_NEAR(b.valueF(), 1.0, 1e-3);
    EXPECT_NEAR(b.hsvSaturationF(), 1.0, 1e-3);
    EXPECT_NEAR(b.hsvHueF(), 0.5, 1e-3);
    EXPECT_NEAR(b.alphaF(), 0.5, 1e-2);
}

// Opens the settings window on a fresh test app for each test and finds the section inside it. The
// stored file is read separately from the live settings, so a change that never leaves memory is
// noticed.
class GeneralSection : public ::testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<SettingsView>(env.context());
        view->show();
        section = view->findChild<GeneralInformationSection*>();
        // A fatal failure here makes the framework skip the test body, so the tests can use
        // section without checking it.
        ASSERT_NE(section, nullptr);
    }
    ShowSettings& show() { return env.app->showSettings(); }
    QString storedTag(int id, const char* field) {
        // The presets are kept in the file as base64 text under a $data key. The filter decodes
        // that to a JSON list, picks the entry with the given id and returns one field of it.
        return env.jq(QStringLiteral(".tagPresets[\"$data\"] | @base64d | fromjson | .[] | select(.id==%1) | .%2")
                          .arg(id)
                          .arg(field));
    }
    // Until the button's double-click interval (or long press) has run out.
    static void waitPastDoubleClick(TagButton* button) {
        // A failed ASSERT leaves only this helper, not the test that called it, and works only in
        // functions that return void.
        ASSERT_TRUE(tolvek::test::waitUntil([&] { return !button->isTapPending(); }));
    }
    // The button is released only after the long-press timer has ended, as an earlier release
    // would make this an ordinary tap. With the default point QTest presses the middle of the
    // button.
    static void holdPastLongPress(TagButton* button, QPoint at = {}) {
        QTest::mousePress(button, Qt::LeftButton, {}, at);
        ASSERT_TRUE(tolvek::test::waitUntil([&] { return !button->isLongPressPending(); }));
        QTest::mouseRelease(button, Qt::LeftButton, {}, at);
    }

    // Declared before view so that it is destroyed after it: the window is built on this app's
    // context.
    test::SettingsTestApp env;
    std::unique_ptr<SettingsView> view;
    // Found inside the window and not owned here; it belongs to its parent widget.
    GeneralInformationSection* section = nullptr;
};

TEST_F(GeneralSection, TypedAndOutsideShowNumbersPassTheFilterAndAreStored) {
    // The keys arrive one at a time, so the filter meets the letter in the middle of an edit and
    // the 3 must still land after the 2.
    QTest::keyClicks(section->showNumberField(), "12a3");
    EXPECT_EQ(show().showNumber(), "123");
    EXPECT_EQ(section->showNumberField()->text(), "123");
    EXPECT_EQ(env.jq(".showNumber"), "123");
    // A change from anywhere else while the window is shown.
    show().setShowNumber("4x½");
    EXPECT_EQ(show().showNumber(), "4½");
    // 4½ passes the filter but is no integer, so stepping up starts from empty and gives 001.
    QTest::mouseClick(section->stepUpButton(), Qt::LeftButton);
    EXPECT_EQ(show().showNumber(), "001");
    QTest::mouseClick(section->stepDownButton(), Qt::LeftButton);
    // The first step down gives 000 and this second one empties the field.
    QTest::mouseClick(section->stepDownButton(), Qt::LeftButton);
    EXPECT_EQ(show().showNumber(), "");
    EXPECT_EQ(env.jq(".showNumber"), "");
}

TEST_F(GeneralSection, TitleEditsGoStraightToTheSettingsAndTheClearButtonFollowsTheText) {
    show().setShowName("");
    EXPECT_FALSE(section->titleField()->clearButton()->isVisible());
    // The hash signs show that the title is stored exactly as typed, without the filtering the
    // show number gets.
    QTest::keyClicks(section->titleField()->lineEdit(), "Hamlet ##");
    EXPECT_EQ(show().showName(), "Hamlet ##");
    EXPECT_EQ(env.jq(".showName"), "Hamlet ##");
    ASSERT_TRUE(section->titleField()->clearButton()->isVisible());
    QTest::mouseClick(section->titleField()->clearButton(), Qt::LeftButton);
    EXPECT_EQ(show().showName(), "");
    EXPECT_FALSE(section->titleField()->clearButton()->isVisible());
}

TEST_F(GeneralSection, ExtraWidthGoesToTheTitleColumnAndTheTagsStayBelow) {
    auto* title = section->findChild<QWidget*>("titleColumn");
    auto* number = section->findChild<QWidget*>("showNumberColumn");
    auto* tags = section->findChild<QWidget*>("tagsBlock");
    ASSERT_TRUE(title && number && tags);
    QWidget frame;
    // Takes the section out of the window's own layout, so the fixed width below alone decides its
    // size. The frame owns it from here on and deletes it at the end of the test, before the
    // fixture's window goes.
    section->setParent(&frame);
    for (int width : {700, 1400}) {
        section->setFixedWidth(width);
        section->adjustSize();
        frame.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(number->width(), 158) << width;
        // The number column stays at 158 with a gap of 14, so the title gets 528 of 700 and 1228
        // of 1400.
        EXPECT_EQ(title->width() + 14 + number->width(), width) << width;
        EXPECT_EQ(title->y(), number->y()) << width;
        EXPECT_GE(tags->y(), title->y() + title->height()) << width;
    }
}

TEST_F(GeneralSection, GridLaysOutTheDefaultTagsInTwoColumnsWithoutTheOSCTag) {
    auto* grid = section->findChild<QGridLayout*>();
    ASSERT_NE(grid, nullptr);
    auto nameAt = [&](int row, int column) {
        // An empty cell or another kind of widget gives an empty name, so a missing tag shows up
        // as a text mismatch and not as a crash.
        auto* item = grid->itemAtPosition(row, column);
        auto* button = item ? qobject_cast<TagButton*>(item->widget()) : nullptr;
        return button ? button->text() : QString();
    };
    // The grid fills downwards: tags 0 to 2 take the first column and tags 3 to 5 the second.
    EXPECT_EQ((QStringList{nameAt(0, 0), nameAt(1, 0), nameAt(2, 0)}), (QStringList{"None", "Tech", "Rehearsal"}));
    EXPECT_EQ((QStringList{nameAt(0, 1), nameAt(1, 1), nameAt(2, 1)}),
              (QStringList{"Dress", "Performance", "Custom Tag 5"}));
    EXPECT_EQ(section->tagButton(6), nullptr);
}

TEST_F(GeneralSection, TapSelectsDoubleTapAndLongPressEditOnlyRealTags) {
    TagButton* dress = section->tagButton(3);
    TagButton* none = section->tagButton(0);
    ASSERT_TRUE(dress && none);

    QTest::mouseClick(dress, Qt::LeftButton);
    // The first tap may be half of a double tap, so the selection is made only once that interval
    // has passed.
    waitPastDoubleClick(dress);
    EXPECT_EQ(show().selectedTagPresetID(), 3);
    EXPECT_TRUE(section->tagButton(3)->isSelectedTag());
    QTest::mouseClick(dress, Qt::LeftButton);  // again: stays current
    waitPastDoubleClick(dress);
    EXPECT_EQ(show().selectedTagPresetID(), 3);

    QTest::mouseClick(none, Qt::LeftButton);
    waitPastDoubleClick(none);
    EXPECT_EQ(show().selectedTagPresetID(), 0);
    // "None" has no editor, by double tap or long press.
    QTest::mouseDClick(none, Qt::LeftButton);
    holdPastLongPress(none);
    EXPECT_FALSE(view->controller().tagEditor().isTagEditorPresented());

    // A double tap edits and selects nothing.
    TagButton* tech = section->tagButton(1);
    QTest::mouseClick(tech, Qt::LeftButton);
    QTest::mouseDClick(tech, Qt::LeftButton);
    waitPastDoubleClick(tech);
    // The click before the double click must not be carried out late, so the earlier selection of
    // 0 still stands after the wait.
    EXPECT_EQ(show().selectedTagPresetID(), 0);
    EXPECT_TRUE(view->controller().tagEditor().isTagEditorPresented());
    EXPECT_EQ(view->controller().tagEditor().editingTagID(), 1);
    EXPECT_EQ(view->controller().tagEditor().editingTagName(), "Tech");
    // Closes the editor again, or the check after the moved press would find it still open.
    view->controller().tagEditor().cancelTagEdit();

    // A long press that stays put edits; one that moves away does not.
    TagButton* perf = section->tagButton(4);
    QTest::mousePress(perf, Qt::LeftButton, {}, QPoint(20, 20));
    // Moves 40 pixels away while the button is held, which has to call off the long press.
    QTest::mouseMove(perf, QPoint(60, 20));
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return !perf->isLongPressPending(); }));
    QTest::mouseRelease(perf, Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_FALSE(view->controller().tagEditor().isTagEditorPresented());
    holdPastLongPress(perf, QPoint(20, 20));
    EXPECT_TRUE(view->controller().tagEditor().isTagEditorPresented());
    EXPECT_EQ(view->controller().tagEditor().editingTagID(), 4);
    // The release after a long press could still be taken for a tap, so the interval is allowed to
    // pass before checking that tag 4 was not selected.
    waitPastDoubleClick(perf);
    EXPECT_EQ(show().selectedTagPresetID(), 0);
}

TEST_F(GeneralSection, TagEditorSavesTrimmedNamesAndFallbackAndCancelWritesNothing) {
    auto& controller = view->controller();
    struct Case {
        QString typed, stored;
    };
    // A name that is empty after trimming falls back to Tag and the id, here Tag 3. The real name
    // comes last because the cancel checks below expect to find Opening in the file.
    const Case cases[] = {{"   ", "Tag 3"}, {"", "Tag 3"}, {"  Opening\n", "Opening"}};
    for (const Case& c : cases) {
        section->openTagEditor(3);
        auto* sheet = qobject_cast<TagEditorSheet*>(view->tagEditorSheet());
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->nameField()->text(), controller.tagEditor().editingTagName());
        sheet->nameField()->lineEdit()->clear();
        QTest::mouseClick(sheet->nameField()->clearButton(), Qt::LeftButton);
        if (!c.typed.isEmpty()) sheet->nameField()->lineEdit()->insert(c.typed);
        // Emitted by hand so that the sheet takes the field's text as an edit in every case, also
        // the empty one where nothing is inserted.
        emit sheet->nameField()->lineEdit()->textEdited(sheet->nameField()->lineEdit()->text());
        QTest::mouseClick(sheet->colourRow()->swatches()[0], Qt::LeftButton);  // red
        EXPECT_EQ(sheet->colourRow()->chosenSwatch(), sheet->colourRow()->swatches()[0]);
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        // Lets the events left by closing the sheet run before the window is asked whether it
        // still has one.
        QCoreApplication::processEvents();
        EXPECT_FALSE(controller.tagEditor().isTagEditorPresented());
        EXPECT_EQ(view->tagEditorSheet(), nullptr);
        EXPECT_EQ(storedTag(3, "name"), c.stored) << c.typed.toStdString();
        EXPECT_EQ(storedTag(3, "color"), "red");
    }

    // Cancel, Escape and closing the sheet keep the stored tag.
    for (int way = 0; way < 3; ++way) {
        section->openTagEditor(3);
        auto* sheet = qobject_cast<TagEditorSheet*>(view->tagEditorSheet());
        ASSERT_NE(sheet, nullptr);
        QTest::keyClicks(sheet->nameField()->lineEdit(), "zzz");
        // Both the name and the colour are changed first, so a way out that saved either of them
        // would show in the file.
        QTest::mouseClick(sheet->colourRow()->swatches()[7], Qt::LeftButton);  // blue
        if (way == 0) QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        if (way == 1) QTest::keyClick(sheet, Qt::Key_Escape);
        if (way == 2) sheet->close();
        QCoreApplication::processEvents();
        EXPECT_FALSE(controller.tagEditor().isTagEditorPresented()) << way;
        EXPECT_EQ(storedTag(3, "name"), "Opening") << way;
        EXPECT_EQ(storedTag(3, "color"), "red") << way;
    }

    // Enter in the name field saves nothing.
    section->openTagEditor(3);
    auto* sheet = qobject_cast<TagEditorSheet*>(view->tagEditorSheet());
    QTest::keyClicks(sheet->nameField()->lineEdit(), "X");
    QTest::keyClick(sheet->nameField()->lineEdit(), Qt::Key_Return);
    // The sheet must stay open with its edit unsaved: the file still says Opening, without the X.
    EXPECT_TRUE(controller.tagEditor().isTagEditorPresented());
    EXPECT_EQ(storedTag(3, "name"), "Opening");
}

TEST_F(GeneralSection, AnAliasColourMarksNoSwatchAndSurvivesASaveWithoutAChoice) {
    QList<TagPreset> presets = show().tagPresets();
    for (TagPreset& preset : presets)
        if (preset.id == 2) preset.color = MarkerColor::r;
    // The loop changed only a local copy of the list, so it has to be handed back for the editor
    // to see the new colour.
    show().setTagPresets(presets);
    section->openTagEditor(2);
    auto* sheet = qobject_cast<TagEditorSheet*>(view->tagEditorSheet());
    ASSERT_NE(sheet, nullptr);
    // The stored colour matches none of the swatches offered, and the row must leave all of them
    // unmarked instead of picking a near one.
    EXPECT_EQ(sheet->colourRow()->chosenSwatch(), nullptr);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    // Saving without touching the row writes the stored colour back as it was; replacing it with a
    // swatch colour would change the tag unasked.
    EXPECT_EQ(storedTag(2, "color"), "r");
    EXPECT_EQ(storedTag(2, "name"), "Rehearsal");
}

}  // namespace
