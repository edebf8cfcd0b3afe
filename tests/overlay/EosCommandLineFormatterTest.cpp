/*
 * Checks how a command line is turned into a mode and a list of coloured text segments. The line
 * is split behind its second colon, an error in the line then recolours the secondary part, and a
 * closing "#" is replaced by a diamond. The first test runs the whole path through format, the
 * second calls the three steps one by one with segments that format would not easily produce.
 */
#include "overlay/EosCommandLineFormatter.h"

#include <gtest/gtest.h>

using namespace tolvek;

namespace {

using F = EosCommandLineFormatter;
using Role = F::SegmentRole;
using Mode = F::Mode;

// Takes the place of a "#" that ends the line, in a primary segment of its own.
const QString kDiamond = QStringLiteral(u"\u2666");

// Makes segment lists readable in failure messages. The quotes show blanks at the edges, which
// matter here because segments keep them.
std::string describe(const QList<F::Segment>& segments) {
    std::string out;
    for (const F::Segment& s : segments) {
        out += "[" + std::to_string(int(s.role)) + " '" + s.text.toStdString() + "']";
    }
    return out;
}

}  // namespace

// The mode comes from the start of the line, in any letter case and with its colon; a leading
// blank already makes it other. The segments must join up to the input again, apart from the
// diamond in place of the "#".
TEST(EosCommandLineFormatter, FormatsModeAndSegments) {
    struct Row {
        QString line;
        Mode mode;
        QList<F::Segment> segments;
    };
    // In "Live:Cue:1:2 #" the cut falls after "Cue:", so later colons stay in the secondary part.
    // Segments that would be empty are left out: "LIVE: a :#" has no secondary segment. "Chan 1
    // ##" loses one "#" only.
    const Row rows[] = {
        {"LIVE: Cue 5 : Chan 1 At Full #",
         Mode::live,
         {{"LIVE: Cue 5 :", Role::primary}, {" Chan 1 At Full ", Role::secondary}, {kDiamond, Role::primary}}},
        {"blind: cue 2 :", Mode::blind, {{"blind: cue 2 :", Role::primary}}},
        {"BLIND: Error: Invalid Command",
         Mode::blind,
         {{"BLIND: Error:", Role::primary}, {" Invalid Command", Role::errorSecondary}}},
        {"LIVE: ERROR: x", Mode::live, {{"LIVE: ERROR:", Role::primary}, {" x", Role::secondary}}},
        {"#", Mode::other, {{kDiamond, Role::primary}}},
        {"LIVE: #", Mode::live, {{"LIVE: ", Role::primary}, {kDiamond, Role::primary}}},
        {"", Mode::other, {}},
        {"Chan 1 ##", Mode::other, {{"Chan 1 #", Role::primary}, {kDiamond, Role::primary}}},
        {" LIVE: Cue 1", Mode::other, {{" LIVE: Cue 1", Role::primary}}},
        {"Live:Cue:1:2 #",
         Mode::live,
         {{"Live:Cue:", Role::primary}, {"1:2 ", Role::secondary}, {kDiamond, Role::primary}}},
        {"LIVE: a : #", Mode::live, {{"LIVE: a :", Role::primary}, {" ", Role::secondary}, {kDiamond, Role::primary}}},
        {"LIVE: a :#", Mode::live, {{"LIVE: a :", Role::primary}, {kDiamond, Role::primary}}},
        // The error test looks at the whole line, also the primary part.
        {"Error: LIVE: x", Mode::other, {{"Error: LIVE:", Role::primary}, {" x", Role::errorSecondary}}},
        // Upper-casing follows Unicode: dotless i becomes I.
        {QStringLiteral(u"l\u0131ve: x"), Mode::live, {{QStringLiteral(u"l\u0131ve: x"), Role::primary}}},
        // A colon with a combining mark is not a colon, and "#" with one is no terminator.
        {QStringLiteral(u"LIVE:\u0301 a : b :c"),
         Mode::other,
         {{QStringLiteral(u"LIVE:\u0301 a : b :"), Role::primary}, {"c", Role::secondary}}},
        {QStringLiteral(u"LIVE: a #\u20E3"), Mode::live, {{QStringLiteral(u"LIVE: a #\u20E3"), Role::primary}}},
        {QStringLiteral(u"LIVE: a : Error:\u0301 x"),
         Mode::live,
         {{"LIVE: a :", Role::primary}, {QStringLiteral(u" Error:\u0301 x"), Role::secondary}}},
    };
    for (const Row& row : rows) {
        // Names the line for both expectations below.
        SCOPED_TRACE(row.line.toStdString());
        const F::Formatted result = F::format(row.line);
        EXPECT_EQ(result.mode, row.mode);
        EXPECT_EQ(result.segments, row.segments) << describe(result.segments);
    }
}

TEST(EosCommandLineFormatter, StepsOnTheirOwn) {
    // The second colon belongs to the first segment, and "c" is what follows it.
    EXPECT_EQ(F::splitSegments("a:b:c"), (QList<F::Segment>{{"a:b:", Role::primary}, {"c", Role::secondary}}));
    // One colon is not enough to split, so the line stays one primary segment.
    EXPECT_EQ(F::splitSegments("a:b"), (QList<F::Segment>{{"a:b", Role::primary}}));
    EXPECT_TRUE(F::splitSegments("").isEmpty());

    // The error role changes only secondary segments.
    const QList<F::Segment> mixed{{"x", Role::primary}, {"y", Role::secondary}, {"z", Role::errorSecondary}};
    EXPECT_EQ(F::applyErrorRole(mixed, "Error: q"),
              (QList<F::Segment>{{"x", Role::primary}, {"y", Role::errorSecondary}, {"z", Role::errorSecondary}}));
    // The search for "Error:" respects letter case and needs the colon; without a match the list
    // comes back unchanged.
    EXPECT_EQ(F::applyErrorRole(mixed, "error: q"), mixed);
    EXPECT_EQ(F::applyErrorRole(mixed, "Error"), mixed);

    // The terminator keeps the role of the shortened segment.
    EXPECT_EQ(F::replaceTrailingTerminator({{"a", Role::primary}, {" b #", Role::errorSecondary}}),
              (QList<F::Segment>{{"a", Role::primary}, {" b ", Role::errorSecondary}, {kDiamond, Role::primary}}));
    // A segment that was nothing but "#" disappears instead of staying behind empty, and the
    // diamond is primary although that segment was secondary.
    EXPECT_EQ(F::replaceTrailingTerminator({{"a", Role::primary}, {"#", Role::secondary}}),
              (QList<F::Segment>{{"a", Role::primary}, {kDiamond, Role::primary}}));
    // The "#" counts at the very end of the last segment, not at the end of an earlier one.
    EXPECT_EQ(F::replaceTrailingTerminator({{"a#", Role::primary}, {"b", Role::secondary}}),
              (QList<F::Segment>{{"a#", Role::primary}, {"b", Role::secondary}}));
    // An empty list has no last segment to look at, so nothing is added.
    EXPECT_TRUE(F::replaceTrailingTerminator({}).isEmpty());
}
