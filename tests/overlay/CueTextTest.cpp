/*
 * Checks the cue text helpers by running tables of inputs against the exact strings they must
 * give. The cases build on each other: a cue number is first brought to a plain form, and the
 * display text, the qualified number and the progress stripping rely on similar trimming.
 * Invisible characters get their own rows, because some carry meaning in the output and must
 * neither be trimmed nor be taken for blanks. A wrong result is reported with its row's input in
 * most tests, so one run shows all bad rows of a table.
 */
#include "overlay/CueText.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace tolvek;

namespace {

// Row type for helpers that turn one string into one string; tests with more inputs declare their
// own row.
struct Pair {
    QString input;
    QString expected;
};

}  // namespace

// One leading Q of either case goes, together with the blanks around it, but never so that nothing
// is left: "Q 12.5" gives "12.5", "QQ" gives "Q", and a lone "Q" stays "Q".
TEST(CueText, NormalizedCueNumber) {
    const Pair rows[] = {
        {" Q12 ", "12"},
        {"q 7", "7"},
        {"Q", "Q"},
        {"QQ", "Q"},
        {"  \t\n", ""},
        {"12", "12"},
        {"Q 12.5", "12.5"},
        {"\u00A0Q3\u2003", "3"},                                     // no-break and em spaces are white space
        {QStringLiteral(u"Q\u03015"), QStringLiteral(u"Q\u03015")},  // Q with a combining mark is not Q
        {QStringLiteral(u"Q\u0301"), QStringLiteral(u"Q\u0301")},
        {"\u200BQ1", "\u200BQ1"},  // a zero-width space is not white space
    };
    for (const Pair& row : rows) EXPECT_EQ(normalizedCueNumber(row.input), row.expected) << row.input.toStdString();
}

// The trimmed text wins if anything is left of it. Otherwise the trimmed label is shown, unless it
// names the same cue as the number, and then the result is empty.
TEST(CueText, CueDisplayText) {
    struct Row {
        QString number, label, text, expected;
    };
    // Both sides are normalized for the comparison, so number "Q5" and label " q5 " match. " Q5
    // Warm " is more than the number and is shown trimmed, with its Q kept. An empty number
    // matches no label "5".
    const Row rows[] = {
        {"5", "Warm", " Go ", "Go"},
        {"5", "Q5", "", ""},  // the label only repeats the cue number
        {"Q5", " q5 ", "  ", ""},
        {"5", "Warm", "", "Warm"},
        {"", "5", "", "5"},
        {"5", "", "", ""},
        {"5", "Q6", "", "Q6"},
        {"5", " Q5 Warm ", "", "Q5 Warm"},
        // Canonically equal forms count as the same cue number.
        {QStringLiteral(u"\u00E9"), QStringLiteral(u"e\u0301"), "", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(cueDisplayText(row.number, row.label, row.text), row.expected) << row.label.toStdString();
    }
}

// Both helpers treat a string of blanks like an empty one. The first then falls back to its second
// argument, the second gives no value.
TEST(CueText, NonEmptyTrimmedAndScenePrefix) {
    EXPECT_EQ(nonEmptyTrimmed("  x  ", "y"), "x");
    // The fallback comes back as it was passed, with its blanks; trimming applies to the first
    // argument.
    EXPECT_EQ(nonEmptyTrimmed(" \n ", " x "), " x ");
    EXPECT_EQ(nonEmptyTrimmed("", ""), "");
    EXPECT_EQ(scenePrefixed("  Act 1 "), QString("Sc: Act 1"));
    // No value, rather than a bare "Sc:" prefix with nothing behind it.
    EXPECT_EQ(scenePrefixed(" \t"), std::nullopt);
    EXPECT_EQ(scenePrefixed(""), std::nullopt);
}

// List "1" and an empty list add no prefix; other lists are written before the cue with a slash.
// The list is compared as text after trimming, so "01" is not "1" and stays in "01/3". Without a
// cue number the result is empty, whatever the list.
TEST(CueText, QualifiedCueNumber) {
    struct Row {
        QString list, cue, expected;
    };
    const Row rows[] = {
        {"1", "Q3", "3"}, {"", "Q3", "3"},     {" 1 ", "3", "3"},   {"2", "Q3", "2/3"}, {" 12 ", " 4.5 ", "12/4.5"},
        {"2", "", ""},    {"2", " Q ", "2/Q"}, {"01", "3", "01/3"},
    };
    for (const Row& row : rows) EXPECT_EQ(qualifiedCueNumber(row.list, row.cue), row.expected);
}

TEST(CueText, StripProgressSuffix) {
    // The two suffix forms are each removed once, the parenthesized one first: "Blackout 5% (45%)"
    // loses both, while "Blackout (45%) 5%" loses just the bare one. Four digits are no
    // percentage. The bare form needs white space in front, so "45%" stays, but "(45%)" becomes
    // empty.
    const Pair rows[] = {
        {"Blackout (45%)", "Blackout"},
        {"Blackout 45%", "Blackout"},
        {"Blackout 5% (45%)", "Blackout"},
        {"Blackout (45%) 5%", "Blackout (45%)"},
        {"Blackout 1000%", "Blackout 1000%"},
        {"45%", "45%"},
        {"(45%)", ""},
        {"  Blackout(100%)  ", "Blackout"},
        {"Blackout (45%) more", "Blackout (45%) more"},
        {"Blackout\u00A045%", "Blackout"},                        // no-break space before the percentage
        {QStringLiteral(u"Blackout \u0664\u0665%"), "Blackout"},  // Arabic-Indic digits are digits
        {"Blackout\v45%", "Blackout"},
        {QStringLiteral(u"Blackout\u008545%"), "Blackout"},  // next-line is white space too
        {QStringLiteral(u"Blackout\u2028"
                        "45%"),
         "Blackout"},  // so is the line separator
        // U+180E is not White_Space (PCRE2's Unicode "\s" still matches it).
        {QStringLiteral(u"Blackout\u180E"
                        "45%"),
         QStringLiteral(u"Blackout\u180E"
                        "45%")},
        {"", ""},
    };
    for (const Pair& row : rows) EXPECT_EQ(stripProgressSuffix(row.input), row.expected) << row.input.toStdString();
}

// A suffix appears when exactly one of the two times is above zero, and zero and negative times
// count as not set. Milliseconds are shown as seconds with one decimal: 1500 with -5 gives F1.5.
// The closing zero-width character differs for follow and hang.
TEST(CueText, FollowHangSuffix) {
    struct Row {
        int32_t follow, hang;
        QString expected;
    };
    // The largest value shows the float arithmetic: 2147483.647 lies nearest to the float
    // 2147483.75, which prints as 2147483.8, where double arithmetic would give 2147483.6.
    const Row rows[] = {
        {2000, 0, QStringLiteral(u" >F2.0 \u200B")},
        {1500, -5, QStringLiteral(u" >F1.5 \u200B")},
        {-1, 500, QStringLiteral(u" >H0.5 \u200C")},
        {0, 90000, QStringLiteral(u" >H90.0 \u200C")},
        {1250, 0, QStringLiteral(u" >F1.2 \u200B")},  // 1.25 exactly, rounded to even by printf
        {1350, 0, QStringLiteral(u" >F1.4 \u200B")},  // 1.35f is a little above 1.35
        {1000, 1000, ""},
        {0, 0, ""},
        {-1, -1, ""},
        {2147483647, 0, QStringLiteral(u" >F2147483.8 \u200B")},  // single precision
    };
    for (const Row& row : rows) {
        EXPECT_EQ(followHangSuffix(row.follow, row.hang), row.expected) << row.follow << "/" << row.hang;
    }
}

// A tag is two digits in base four, with U+200B, U+200C, U+200D and U+2060 as 0 to 3, counting the
// rows from red as 0. Purple is row 8 = 2 × 4 + 0, hence U+200D U+200B.
TEST(CueText, MarkerColorInvisibleTag) {
    struct Row {
        MarkerColor named, alias;
        QString tag;
    };
    const Row rows[] = {
        {MarkerColor::red, MarkerColor::r, QStringLiteral(u"\u200B\u200B")},
        {MarkerColor::magenta, MarkerColor::m, QStringLiteral(u"\u200B\u200C")},
        {MarkerColor::orange, MarkerColor::o, QStringLiteral(u"\u200B\u200D")},
        {MarkerColor::amber, MarkerColor::a, QStringLiteral(u"\u200B\u2060")},
        {MarkerColor::green, MarkerColor::g, QStringLiteral(u"\u200C\u200B")},
        {MarkerColor::teal, MarkerColor::t, QStringLiteral(u"\u200C\u200C")},
        {MarkerColor::cyan, MarkerColor::c, QStringLiteral(u"\u200C\u200D")},
        {MarkerColor::blue, MarkerColor::b, QStringLiteral(u"\u200C\u2060")},
        {MarkerColor::purple, MarkerColor::p, QStringLiteral(u"\u200D\u200B")},
        {MarkerColor::violet, MarkerColor::v, QStringLiteral(u"\u200D\u200C")},
    };
    // Collects the expected tags; ten different ones mean that a tag identifies its colour.
    QSet<QString> tags;
    for (const Row& row : rows) {
        EXPECT_EQ(markerColorInvisibleTag(row.named), row.tag) << row.named.rawValue().toStdString();
        EXPECT_EQ(markerColorInvisibleTag(row.alias), row.tag) << row.alias.rawValue().toStdString();
        tags.insert(row.tag);
    }
    EXPECT_EQ(tags.size(), 10);
    EXPECT_EQ(markerColorInvisibleTag(std::nullopt), std::nullopt);
}
