/*
 * Covers the path from stored cue states to the rows of the overlay. One function chooses which
 * lists to show and in what order, a key comparison sorts them, a row builder turns the result
 * into scaled and badged rows, and a last predicate tells whether those rows contain anything to
 * read. The helpers build states whose texts name their list, so a row can be traced back to its
 * source. Most tests are tables, with a case name printed on failure where the inputs alone would
 * not explain it.
 */
#include "model/OverlayCueRows.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace tolvek;

namespace {

// Without a cue number the list name plus ".5" is used, so list "2" gives cue "2.5" and text "text
// of 2".
CueListCurrentCueState state(const QString& list, const QString& cue = {}, double percent = 0) {
    CueListCurrentCueState value = CueListCurrentCueState::empty(list);
    value.cueNumber = cue.isEmpty() ? list + QStringLiteral(".5") : cue;
    value.cueTextRemainder = QStringLiteral("text of ") + list;
    value.percentComplete = percent;
    return value;
}

// Key and cueListNumber agree here; a test that needs them to differ changes the state afterwards.
CueStatesByList statesUnder(std::initializer_list<QString> keys) {
    CueStatesByList map;
    for (const QString& key : keys) map.insert(key, state(key));
    return map;
}

// Reduces the states to their list numbers and keeps their order, so one comparison checks choice,
// order and count.
QStringList listsOf(const QList<CueListCurrentCueState>& states) {
    QStringList lists;
    for (const auto& s : states) lists.append(s.cueListNumber);
    return lists;
}

QStringList listsOf(const QList<OverlayCueRow>& rows) {
    QStringList lists;
    for (const auto& r : rows) lists.append(r.cueListNumber);
    return lists;
}

// A selection containing 0 means all lists, and an empty one means list 1. Console order goes
// first: discovered 3, 1, 2, 3 with selection 2 and 3 takes 3, skips 1, takes 2 and drops the
// repeated 3. If this finds no state at all, the stored states are used in key order, still
// filtered by the selection.
TEST(OverlayCueStates, ChoosesAndOrdersTheListsToShow) {
    CueStatesByList oddNumber = statesUnder({"x"});
    oddNumber["x"].cueListNumber = QStringLiteral(" 5");  // the fallback reads the state's own number

    const struct {
        const char* name;
        CueStatesByList states;
        QList<int> discovered;
        QSet<int> selection;
        QStringList expected;
    } cases[] = {
        {"all lists, key order", statesUnder({"3", "1", "2"}), {}, {0}, {"1", "2", "3"}},
        {"0 beside others still means all", statesUnder({"1", "2"}), {}, {0, 2}, {"1", "2"}},
        {"console order without repeats", statesUnder({"1", "2", "3"}), {3, 1, 2, 3}, {2, 3}, {"3", "2"}},
        {"console order, all", statesUnder({"1", "2", "3"}), {3, 1, 2, 3}, {0}, {"3", "1", "2"}},
        {"integer keys ascending, others skipped", statesUnder({"10", "2", "x"}), {}, {0}, {"2", "10"}},
        {"only non-integer keys: fallback in key order", statesUnder({"y", "x"}), {}, {0}, {"x", "y"}},
        {"discovered lists without states: fallback", statesUnder({"2"}), {4}, {0}, {"2"}},
        {"fallback keeps the selection", statesUnder({"2", "7"}), {4}, {7}, {"7"}},
        {"fallback by the state's own number", oddNumber, {}, {5}, {" 5"}},
        {"one number under two keys appears once", statesUnder({"2", "+2"}), {}, {0}, {"2"}},
        {"empty selection is list 1", statesUnder({"1", "2"}), {}, {}, {"1"}},
        {"numbers clamped into 1 to 9999", statesUnder({"1", "9999"}), {}, {12000, -4}, {"1", "9999"}},
        {"nothing allowed", statesUnder({"2"}), {2}, {3}, {}},
        {"no states", {}, {1, 2}, {0}, {}},
    };
    for (const auto& c : cases) {
        // Selected numbers are clamped before matching, so 12000 means 9999 and -4 means 1. The
        // keys "2" and "+2" both read as 2, and the state stored under the plain "2" is the one
        // returned.
        EXPECT_EQ(listsOf(overlayCueStates(c.states, c.discovered, c.selection)), c.expected) << c.name;
    }
}

// Integers come first by value, then everything else by text, and an empty key counts as no
// integer. Equal integers fall back to the text so that the order stays definite: "+2" precedes
// "2" because "+" has the lower character code. A key never precedes itself, which sorting
// requires of its comparison.
TEST(OverlayCueStates, CueListKeyOrder) {
    const struct {
        const char* a;
        const char* b;
        bool precedes;
    } cases[] = {
        {"2", "10", true},
        {"10", "2", false},
        {"2", "x", true},  // a key that is no integer sorts last
        {"x", "2", false},
        {"x", "y", true},  // both last: the texts decide
        {"y", "x", false},
        {"x", "x", false},
        {" 2", "2", true},  // equal integers: untrimmed texts, " " before "2"
        {"2", " 2", false},
        {"+2", "2", true},
        {"-1", "1", true},
        {"", "5", false},
        {"99999999999999999999", "x", true},  // overflow sorts last, then by text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cueListKeyPrecedes(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.precedes)
            << '"' << c.a << "\" vs \"" << c.b << '"';
    }
}

// Fields not passed in keep the placeholder's values. A selectedList of 0 leaves the choice to the
// selection set, while another number asks for that single list.
OverlaySnapshot snapshotWith(CueStatesByList states, QSet<int> selection, int selectedList) {
    OverlaySnapshot snapshot = OverlaySnapshot::placeholder();
    snapshot.currentCueStatesByList = std::move(states);
    snapshot.selectedCueListSelection = std::move(selection);
    snapshot.selectedCueList = selectedList;
    return snapshot;
}

TEST(OverlayRows, SevenListsGiveSixRowsWithTheFirstEmphasised) {
    const OverlaySnapshot snapshot = snapshotWith(statesUnder({"1", "2", "3", "4", "5", "6", "7"}), {0}, 0);
    const QList<OverlayCueRow> rows = makeOverlayRows(snapshot);
    // The rows are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(listsOf(rows), QStringList({"1", "2", "3", "4", "5", "6"}));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // Only the first row has full size; the rows below it are drawn at 0.66.
        EXPECT_DOUBLE_EQ(rows[i].rowScale, i == 0 ? 1.0 : 0.66);
        EXPECT_EQ(rows[i].isEmphasized, i == 0);
        // With several rows even list 1 carries its badge, which it loses when it stands alone.
        EXPECT_TRUE(rows[i].showListBadge);
        EXPECT_EQ(rows[i].cueTextRemainder, QStringLiteral("text of ") + rows[i].cueListNumber);
    }
}

// The badge is left out in one situation only, a single row for list 1. A lone row of another list
// keeps it, since nothing else would tell the viewer which list it is.
TEST(OverlayRows, BadgesForOneAndForSeveralLists) {
    const struct {
        const char* name;
        CueStatesByList states;
        QSet<int> selection;
        int selectedList;
        QList<bool> badges;
    } cases[] = {
        {"one state of list 1, all lists", statesUnder({"1"}), {0}, 0, {false}},
        {"one state of list 2, all lists", statesUnder({"2"}), {0}, 0, {true}},
        {"two lists", statesUnder({"1", "2"}), {1, 2}, 0, {true, true}},
        {"single selected list 1", statesUnder({"1", "2"}), {1}, 1, {false}},
        {"single selected list 2", statesUnder({"1", "2"}), {2}, 2, {true}},
        {"selected list 0 with one member goes through the list choice", statesUnder({"1", "3"}), {3}, 0, {true}},
    };
    for (const auto& c : cases) {
        const QList<OverlayCueRow> rows = makeOverlayRows(snapshotWith(c.states, c.selection, c.selectedList));
        QList<bool> badges;
        for (const auto& row : rows) badges.append(row.showListBadge);
        // Comparing whole lists also checks the number of rows: two states with list 1 selected
        // alone must give one entry.
        EXPECT_EQ(badges, c.badges) << c.name;
        ASSERT_FALSE(rows.isEmpty()) << c.name;
        EXPECT_TRUE(rows[0].isEmphasized);
        EXPECT_DOUBLE_EQ(rows[0].rowScale, 1.0);
    }
}

// A list selected alone takes its row from its stored state if there is one, and otherwise from
// the snapshot's flat cue fields. Either way the row is emphasised and at full scale.
TEST(OverlayRows, SingleListFromItsStateOrFromTheFlatCueFields) {
    OverlaySnapshot snapshot = snapshotWith(statesUnder({"1", "2"}), {2}, 2);
    snapshot.currentCueStatesByList["2"].percentComplete = 40;
    QList<OverlayCueRow> rows = makeOverlayRows(snapshot);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0], (OverlayCueRow{"2", "2.5", "text of 2", 40, true, 1.0, true}));

    // List 4 selected alone, no state under "4": the snapshot's own cue fields.
    snapshot = snapshotWith(statesUnder({"1"}), {4}, 4);
    snapshot.cueNumber = QStringLiteral("17");
    snapshot.cueText = QStringLiteral("17 Sunrise");
    // Padded on purpose; the row is expected to hold the trimmed "Sunrise".
    snapshot.cueTextRemainder = QStringLiteral("  Sunrise  ");
    snapshot.eosCuePercentComplete = 55;
    rows = makeOverlayRows(snapshot);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0], (OverlayCueRow{"4", "17", "Sunrise", 55, true, 1.0, true}));

    // The fallback text: the remainder, else the label unless it only repeats the number.
    const struct {
        const char* number;
        const char* label;
        const char* remainder;
        const char* expected;
    } texts[] =
        {
            {"5", " Blackout ", "", "Blackout"},
            {"5", "Q5", " ", ""},
            {"Q5", " q 5 ", "", ""},
            {"5", "Q", "", "Q"},
            {"", "Blackout", "", "Blackout"},
            {"5", "", "", ""},
            {"e\u0301", "Qe\u0301", "", ""},  // compared as canonically equal texts
            {"\u00e9", "Qe\u0301", "", ""},
        };
    // List 4 still has no state, so each case takes the flat-field path. The label repeats the
    // number when they match apart from case, blanks and a leading Q: " q 5 " against "Q5" gives
    // an empty text. A bare "Q" does not contain the number and stays, and with an empty number
    // the label stays too.
    for (const auto& t : texts) {
        // All three fields are set in each round, so nothing carries over from the case before.
        snapshot.cueNumber = QString::fromUtf8(t.number);
        snapshot.cueText = QString::fromUtf8(t.label);
        snapshot.cueTextRemainder = QString::fromUtf8(t.remainder);
        rows = makeOverlayRows(snapshot);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].cueTextRemainder, QString::fromUtf8(t.expected)) << t.number << " / " << t.label;
    }
}

TEST(OverlayRows, NoStatesToShowGiveNoRows) {
    EXPECT_TRUE(makeOverlayRows(snapshotWith({}, {0}, 0)).isEmpty());
    // A state exists, but neither selected list has one, so the fallback must not bring in list 2.
    EXPECT_TRUE(makeOverlayRows(snapshotWith(statesUnder({"2"}), {3, 4}, 0)).isEmpty());
    // Discovered lists in the console's order decide the rows.
    OverlaySnapshot snapshot = snapshotWith(statesUnder({"1", "2", "3"}), {0}, 0);
    // List 2 has a state and all lists are selected, yet it is left out because the discovered
    // lists do not name it.
    snapshot.discoveredCueListNumbers = {3, 1};
    EXPECT_EQ(listsOf(makeOverlayRows(snapshot)), QStringList({"3", "1"}));
}

TEST(OverlayRows, VisibleCueText) {
    // White space does not count as text, and neither the list number "1" nor the emphasis makes
    // the row visible. The copies below each change one field, so each check isolates one reason.
    const OverlayCueRow blank{"1", " \n", "\t", 0, false, 1.0, true};
    OverlayCueRow badge = blank;
    badge.showListBadge = true;
    OverlayCueRow number = blank;
    number.cueNumber = QStringLiteral("5");
    OverlayCueRow remainder = blank;
    remainder.cueTextRemainder = QStringLiteral(" Go ");

    EXPECT_FALSE(hasVisibleCueText({}));
    EXPECT_FALSE(hasVisibleCueText({blank, blank}));
    // One visible row is enough, even behind a blank one, and a badge counts without any text.
    EXPECT_TRUE(hasVisibleCueText({blank, badge}));
    EXPECT_TRUE(hasVisibleCueText({number}));
    EXPECT_TRUE(hasVisibleCueText({remainder}));
}

}  // namespace
