// The cue-list picker: its rows, limit and column width as pure rules, and
// the widget's single and double taps, dimming, footnote and accessible rows.
#include "views/settings/CueListMultiSelectionPicker.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QStyleHints>
#include <QTest>

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace tolvek::views::settings {
namespace {

// Checks the cue-list picker on two levels: free functions called with plain values, and a shown
// widget driven by mouse events. The fixture's callback records every selection the picker reports
// and hands it straight back through setSelection, so the result of one tap is the state the next
// tap meets. Number 0 stands for the row that follows all cue lists. A single tap acts only once
// the double-click interval has passed, so the tap helpers wait until nothing is pending before a
// test reads the recorded selections.
EosCueListOption option(int number, const QString& name = {}) { return {number, name, std::nullopt, std::nullopt}; }

QList<int> numbers(const QList<EosCueListOption>& options) {
    QList<int> result;
    for (const auto& o : options) result.append(o.number);
    return result;
}

TEST(CueListPickerRules, DisplayedRowsPutAllFirstOnceAndDropRepeats) {
    struct Case {
        const char* what;
        QList<EosCueListOption> options;
        QList<int> expected;
    };
    // Row 0 is added when missing and otherwise moved to the front, while the rest keep the order
    // given: 3, 0, 1 becomes 0, 3, 1.
    const Case cases[] = {
        {"empty", {}, {0}},
        {"no all row", {option(2), option(1)}, {0, 2, 1}},
        {"all in the middle moves", {option(3), option(0, "All"), option(1)}, {0, 3, 1}},
        {"repeat dropped", {option(0, "All"), option(4, "first"), option(4, "second")}, {0, 4}},
    };
    for (const Case& c : cases) {
        const auto shown = displayedCueListOptions(c.options);
        EXPECT_EQ(numbers(shown), c.expected) << c.what;
    }
    // Numbers alone cannot tell which of two repeats survived, so the name is checked. Index 1 is
    // right because the added all row takes index 0.
    const auto repeated = displayedCueListOptions({option(4, "first"), option(4, "second")});
    EXPECT_EQ(repeated[1].name, "first");
    const auto moved = displayedCueListOptions({option(3), option(0, "All")});
    EXPECT_EQ(cueListRowName(moved[0]), "All Cue Lists");
}

TEST(CueListPickerRules, NamesLabelsLimitAndColumnWidth) {
    // Names are trimmed before use, and one that is only white space falls back to the number.
    EXPECT_EQ(cueListRowName(option(7, "  Main  ")), "Main");
    EXPECT_EQ(cueListRowName(option(7, " \n ")), "Cue List 7");
    EXPECT_EQ(cueListRowAccessibilityLabel(option(7, " ")), "Cue list 7, Cue List 7");
    EXPECT_EQ(cueListRowAccessibilityLabel(option(0, "All")), "All cue lists");

    // The limit counts as reached from six numbered lists upwards. A set holding 0 is never at the
    // limit here, even with seven entries, because following all lists is not a choice of numbered
    // ones.
    EXPECT_FALSE(isAtCueListSelectionLimit({1, 2, 3, 4, 5}));
    EXPECT_TRUE(isAtCueListSelectionLimit({1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(isAtCueListSelectionLimit({1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(isAtCueListSelectionLimit({0, 1, 2, 3, 4, 5, 6}));

    const QSet<int> six{1, 2, 3, 4, 5, 6};
    // With six selected, 7 cannot be added, but 6 can still be removed and 0 can still replace the
    // set. The last argument is the disabled state, which overrules even a selected row.
    EXPECT_FALSE(cueListRowReacts(7, six, false));
    EXPECT_TRUE(cueListRowReacts(6, six, false));
    EXPECT_TRUE(cueListRowReacts(0, six, false));
    EXPECT_FALSE(cueListRowReacts(0, {0}, true));

    // The largest number sets the width: 36 for up to three digits, then 12 more for each further
    // digit, so 1000 gives 48 and 99999 gives 60.
    EXPECT_EQ(cueListNumberColumnWidth(displayedCueListOptions({})), 36);
    EXPECT_EQ(cueListNumberColumnWidth(displayedCueListOptions({option(999)})), 36);
    EXPECT_EQ(cueListNumberColumnWidth(displayedCueListOptions({option(5), option(1000)})), 48);
    EXPECT_EQ(cueListNumberColumnWidth(displayedCueListOptions({option(99999)})), 60);
}

class PickerWidget : public ::testing::Test {
protected:
    void SetUp() override {
        savedInterval_ = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        // This interval belongs to the whole application, so the old value is saved first and
        // TearDown restores it. A short interval keeps each wait for a single tap brief.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(60);
        picker = std::make_unique<CueListMultiSelectionPicker>([this](const QSet<int>& next) {
            writes.append(next);
            picker->setSelection(next);  // the page writes the draft back
        });
        picker->setOptions({option(0, "All"), option(1, "Main"), option(2), option(3, "Side"), option(4), option(5),
                            option(6), option(7)});
        picker->resize(400, 600);
        picker->show();
        // Mouse events need an exposed window; a fatal failure here keeps the test body from
        // running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.get()));
    }
    void TearDown() override { QGuiApplication::styleHints()->setMouseDoubleClickInterval(savedInterval_); }

    // Returns null for an unknown number. The wait conditions look the row up afresh each time
    // instead of holding a pointer while events run.
    CueListPickerRow* row(int number) {
        for (CueListPickerRow* r : picker->rows())
            if (r->number() == number) return r;
        return nullptr;
    }
    // Until the double-click interval has passed and the single tap ran.
    void tap(int number) {
        QTest::mouseClick(row(number), Qt::LeftButton);
        ASSERT_TRUE(tolvek::test::waitUntil([&] { return !row(number) || !row(number)->isSingleTapPending(); }));
    }
    void doubleTap(int number) {
        // The plain click comes first, as in a real double tap, and leaves a single tap pending
        // that the double click has to cancel.
        QTest::mouseClick(row(number), Qt::LeftButton);
        QTest::mouseDClick(row(number), Qt::LeftButton);
        ASSERT_TRUE(tolvek::test::waitUntil([&] { return !row(number) || !row(number)->isSingleTapPending(); }));
    }

    int savedInterval_ = 400;
    QList<QSet<int>> writes;
    // Declared last and so destroyed first, which keeps the list its callback appends to alive for
    // as long as the picker exists.
    std::unique_ptr<CueListMultiSelectionPicker> picker;
};

TEST_F(PickerWidget, SingleTapsToggleAndDoubleTapsSelectOneList) {
    struct Step {
        QSet<int> before;
        int number;
        bool isDouble;
        QSet<int> after;
    };
    // Tapping the only selected list leaves it selected, since the set may not become empty: {3}
    // stays {3}, whereas {3, 5} becomes {5}.
    const Step steps[] = {
        {{0}, 3, false, {3}},   {{3}, 3, false, {3}},    {{3}, 5, false, {3, 5}},
        {{3}, 0, false, {0}},   {{3, 5}, 3, false, {5}}, {{3, 5}, 5, true, {5}},
        {{3, 5}, 0, true, {0}}, {{0, 3}, 5, false, {5}},  // an unnormalised set: a numbered tap gives that list alone
    };
    for (const Step& s : steps) {
        picker->setSelection(s.before);
        writes.clear();
        s.isDouble ? doubleTap(s.number) : tap(s.number);
        // Exactly one write is due even when the set does not change. For a double tap it also
        // shows that the first click did not toggle: on {3, 5}, a toggle of 5 would have written
        // {3} as well.
        ASSERT_EQ(writes.size(), 1) << s.number << (s.isDouble ? " double" : " single");
        EXPECT_EQ(writes[0], s.after) << s.number << (s.isDouble ? " double" : " single");
    }
}

TEST_F(PickerWidget, AtSixListsOnlySelectedRowsAndAllReactAndTheFootnoteShows) {
    picker->setSelection({1, 2, 3, 4, 5, 6});
    EXPECT_FALSE(picker->footnote()->isHidden());
    EXPECT_EQ(picker->footnote()->text(), "A maximum of 6 cue lists can be followed");
    EXPECT_FALSE(row(7)->reacts());
    tap(7);
    // A double tap would leave just one list, well within the limit, yet an unselected row ignores
    // it too while six are selected.
    doubleTap(7);
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_TRUE(row(6)->reacts());
    EXPECT_TRUE(row(0)->reacts());
    // Removing 6 goes through the callback and back into setSelection, and that alone must hide
    // the footnote and make row 7 react again.
    tap(6);
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(writes[0], (QSet<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(picker->footnote()->isHidden());
    EXPECT_TRUE(row(7)->reacts());
}

TEST_F(PickerWidget, DisabledPickerTakesNoTapsAndHidesTheFootnote) {
    picker->setSelection({1, 2, 3, 4, 5, 6});
    picker->setPickerDisabled(true);
    EXPECT_TRUE(picker->footnote()->isHidden());
    for (CueListPickerRow* r : picker->rows()) EXPECT_FALSE(r->reacts()) << r->number();
    // Both rows would react in an enabled picker: 0 always may replace the set, and 2 is already
    // selected.
    tap(0);
    doubleTap(2);
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_TRUE(row(3)->isSelected());  // the marks still show the selection
}

TEST_F(PickerWidget, EachRowIsOneAccessibleButtonWithLabelValueAndHint) {
    picker->setSelection({3});
    QAccessibleInterface* selected = QAccessible::queryAccessibleInterface(row(3));
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->role(), QAccessible::Button);
    // The row exposes no child elements, so a screen reader meets one button and not separate
    // texts for number and name.
    EXPECT_EQ(selected->childCount(), 0);
    EXPECT_EQ(selected->text(QAccessible::Name), "Cue list 3, Side");
    EXPECT_EQ(selected->text(QAccessible::Value), "Selected");
    EXPECT_EQ(selected->text(QAccessible::Help), "Double tap to select only this cue list.");
    QAccessibleInterface* other = QAccessible::queryAccessibleInterface(row(2));
    EXPECT_EQ(other->text(QAccessible::Name), "Cue list 2, Cue List 2");
    EXPECT_EQ(other->text(QAccessible::Value), "Not selected");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row(0))->text(QAccessible::Name), "All cue lists");
}

}  // namespace
}  // namespace tolvek::views::settings
