/*
 * Checks how the positional OSC arguments of a cue become optional typed fields, and how cue
 * values and cue list keys compare. An argument's position picks the field, and the field's reader
 * decides whether the value is converted or left absent. The tests first place all the positions
 * at once, then limit the count, and then vary one argument at a time through a helper. The
 * readers are also called directly, where integer, number and text results for similar input can
 * be compared.
 */
#include "model/CueState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tolvek;
using osc::OscArgument;

namespace {

// Position alone identifies a field, so an entry inserted in the middle would shift all later
// ones. Some values deliberately need conversion: the link is the text "12", solo is the integer 1
// and endScene is the text "true".
std::vector<OscArgument> thirtyOneArguments() {
    std::vector<OscArgument> args;
    args.push_back(int32_t{4});                                 // 0 idx
    args.push_back(QStringLiteral("guid-1"));                   // 1 guid
    args.push_back(QStringLiteral("Opening"));                  // 2 label
    // Each of the ten times gets its own value, from 300 at position 3 to 1200 at position 12, so
    // two swapped fields would show up.
    for (int32_t i = 3; i <= 12; ++i) args.push_back(i * 100);  // 3..12 times and delays
    args.push_back(true);                                       // 13 preheat
    args.push_back(1.5);                                        // 14 curve
    args.push_back(int32_t{50});                                // 15 rate
    args.push_back(QStringLiteral("M"));                        // 16 mark
    args.push_back(QStringLiteral("B"));                        // 17 block
    args.push_back(QStringLiteral("A"));                        // 18 assert
    args.push_back(QStringLiteral("12"));                       // 19 link
    args.push_back(int32_t{2000});                              // 20 followTime
    args.push_back(int32_t{3000});                              // 21 hangTime
    args.push_back(false);                                      // 22 allFade
    args.push_back(int32_t{2});                                 // 23 loop
    args.push_back(int32_t{1});                                 // 24 solo
    args.push_back(QStringLiteral("tc-event"));                 // 25 timeCode
    args.push_back(int32_t{3});                                 // 26 parts
    args.push_back(QStringLiteral("notes"));                    // 27 notes
    args.push_back(QStringLiteral("Act 1"));                    // 28 scene
    args.push_back(QStringLiteral("true"));                     // 29 endScene
    args.push_back(int64_t{-7});                                // 30 partIdx
    return args;
}

// Pads the positions before the tested one with empty text and passes the full count, so the
// length of the list ends the reading. For position 3 that makes four arguments. The padding can
// itself fill text fields with empty strings, so callers should look only at the field they set.
CurrentCueParameters parseOne(int position, const OscArgument& argument) {
    std::vector<OscArgument> args(static_cast<size_t>(position) + 1, OscArgument(QString()));
    args[static_cast<size_t>(position)] = argument;
    return CurrentCueParameters::parse(args, CurrentCueParameters::positionCount);
}

}  // namespace

TEST(CueParameters, AllThirtyOnePositionsLandInTheirFields) {
    const auto p = CurrentCueParameters::parse(thirtyOneArguments(), 31);
    EXPECT_EQ(p.idx, 4u);
    EXPECT_EQ(p.guid, QStringLiteral("guid-1"));
    EXPECT_EQ(p.label, QStringLiteral("Opening"));
    EXPECT_EQ(p.upTime, 300u);
    EXPECT_EQ(p.upDelay, 400u);
    EXPECT_EQ(p.downTime, 500u);
    EXPECT_EQ(p.downDelay, 600u);
    EXPECT_EQ(p.focusTime, 700u);
    EXPECT_EQ(p.focusDelay, 800u);
    EXPECT_EQ(p.colourTime, 900u);
    EXPECT_EQ(p.colourDelay, 1000u);
    EXPECT_EQ(p.beamTime, 1100u);
    EXPECT_EQ(p.beamDelay, 1200u);
    EXPECT_EQ(p.preheat, true);
    EXPECT_EQ(p.curve, CueOSCNumber::makeDouble(1.5));
    EXPECT_EQ(p.rate, 50u);
    EXPECT_EQ(p.mark, QStringLiteral("M"));
    EXPECT_EQ(p.block, QStringLiteral("B"));
    EXPECT_EQ(p.assert, QStringLiteral("A"));
    // The link was sent as text, but text that reads as a number is stored as a number.
    EXPECT_EQ(p.link, CueLinkValue::makeNumber(CueOSCNumber::makeInt(12)));
    EXPECT_EQ(p.followTime, 2000u);
    EXPECT_EQ(p.hangTime, 3000u);
    EXPECT_EQ(p.allFade, false);
    EXPECT_EQ(p.loop, 2u);
    EXPECT_EQ(p.solo, true);
    EXPECT_EQ(p.timeCode, QStringLiteral("tc-event"));
    EXPECT_EQ(p.parts, 3u);
    EXPECT_EQ(p.notes, QStringLiteral("notes"));
    EXPECT_EQ(p.scene, QStringLiteral("Act 1"));
    // The scene name at position 28 does not set this flag; parsing leaves it false.
    EXPECT_FALSE(p.isSceneStartCue);
    EXPECT_EQ(p.endScene, true);
    EXPECT_EQ(p.partIdx, -7);
}

TEST(CueParameters, CountLimitsWhatIsRead) {
    const auto args = thirtyOneArguments();
    const CurrentCueParameters none;

    EXPECT_EQ(CurrentCueParameters::parse(args, 0), none);
    // Negative counts read nothing. The smallest 64-bit value matters because a cast to an
    // unsigned size would turn it into a huge count.
    EXPECT_EQ(CurrentCueParameters::parse(args, -5), none);
    EXPECT_EQ(CurrentCueParameters::parse(args, std::numeric_limits<int64_t>::min()), none);

    // Comparing with an otherwise default object also proves that the fields from position 3 on
    // stay absent.
    CurrentCueParameters firstThree;
    firstThree.idx = 4;
    firstThree.guid = QStringLiteral("guid-1");
    firstThree.label = QStringLiteral("Opening");
    EXPECT_EQ(CurrentCueParameters::parse(args, 3), firstThree);

    // A count above 31 reads 31 positions; arguments past position 30 are never read.
    auto longer = args;
    // Nine extras make 40 arguments, so a count of 40 is fully covered and only the limit of 31
    // positions can stop the reading.
    for (int i = 0; i < 9; ++i) longer.push_back(QStringLiteral("extra"));
    EXPECT_EQ(CurrentCueParameters::parse(longer, 40), CurrentCueParameters::parse(args, 31));
    EXPECT_EQ(CurrentCueParameters::parse(longer, std::numeric_limits<int64_t>::max()),
              CurrentCueParameters::parse(args, 31));

    // Fewer arguments than the count: only the positions present.
    const std::vector<OscArgument> two(args.begin(), args.begin() + 2);
    CurrentCueParameters firstTwo;
    firstTwo.idx = 4;
    firstTwo.guid = QStringLiteral("guid-1");
    EXPECT_EQ(CurrentCueParameters::parse(two, 31), firstTwo);
    EXPECT_EQ(CurrentCueParameters::parse({}, 31), none);
}

TEST(CueParameters, UnsignedFieldsTakeOnlyValuesInRange) {
    struct Row {
        OscArgument argument;
        std::optional<uint32_t> upTime;
    };
    // Conversion is exact or the field is absent: 250.5 is not rounded, and 4294967296, one above
    // the 32-bit maximum, does not wrap to 0. Text is trimmed and may use an exponent if the
    // result is whole, so "2.5e2" gives 250. A boolean is not taken as a number.
    const Row rows[] = {
        {int32_t{250}, 250u},
        {int32_t{-1}, std::nullopt},
        {QStringLiteral(" 250 \n"), 250u},
        {QStringLiteral("+250"), 250u},
        {250.0, 250u},
        {250.0f, 250u},
        {250.5, std::nullopt},
        {QStringLiteral("250.5"), std::nullopt},
        {QStringLiteral("2.5e2"), 250u},
        {int64_t{4294967295}, 4294967295u},
        {int64_t{4294967296}, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nan(""), std::nullopt},
        {true, std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("abc"), std::nullopt},
        {osc::OscNil{}, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parseOne(3, row.argument).upTime, row.upTime) << cueargs::textForm(row.argument).toStdString();
    }
}

TEST(CueParameters, TextBooleanLinkAndPartIndexReaders) {
    // Text fields take the plain text form of any argument.
    EXPECT_EQ(parseOne(2, int32_t{7}).label, QStringLiteral("7"));
    // A whole double keeps its ".0", so the label differs from that of the integer 2.
    EXPECT_EQ(parseOne(2, 2.0).label, QStringLiteral("2.0"));
    EXPECT_EQ(parseOne(2, QStringLiteral("  kept as sent ")).label, QStringLiteral("  kept as sent "));
    EXPECT_EQ(parseOne(2, osc::OscSymbol{QStringLiteral("sym")}).label, QStringLiteral("sym"));

    struct BoolRow {
        OscArgument argument;
        std::optional<bool> preheat;
    };
    // Text matches true or false in any case, with outer spaces ignored. Otherwise the value must
    // be a whole number: zero is false and the others shown, 2 and "1", are true. 0.5 is not
    // whole, so it is absent rather than true.
    const BoolRow bools[] = {
        {QStringLiteral("TRUE"), true},
        {QStringLiteral(" False "), false},
        {int32_t{0}, false},
        {int32_t{2}, true},
        {QStringLiteral("1"), true},
        {0.0, false},
        {QStringLiteral("yes"), std::nullopt},
        {0.5, std::nullopt},
        {osc::OscNil{}, std::nullopt},
        {false, false},
    };
    for (const auto& row : bools) {
        EXPECT_EQ(parseOne(13, row.argument).preheat, row.preheat) << cueargs::textForm(row.argument).toStdString();
    }

    struct LinkRow {
        OscArgument argument;
        CueLinkValue link;
    };
    // A value is tried as a number first and kept as text if that fails. Empty text therefore
    // gives an empty text link, not an absent one, and true becomes the word "true".
    const LinkRow links[] = {
        {QStringLiteral("12"), CueLinkValue::makeNumber(CueOSCNumber::makeInt(12))},
        {QStringLiteral("12.5"), CueLinkValue::makeNumber(CueOSCNumber::makeDouble(12.5))},
        {QStringLiteral("Q5"), CueLinkValue::makeText(QStringLiteral("Q5"))},
        {int32_t{3}, CueLinkValue::makeNumber(CueOSCNumber::makeInt(3))},
        {true, CueLinkValue::makeText(QStringLiteral("true"))},
        {QStringLiteral(""), CueLinkValue::makeText(QString())},
    };
    for (const auto& row : links) {
        EXPECT_EQ(parseOne(19, row.argument).link, row.link) << cueargs::textForm(row.argument).toStdString();
    }

    // partIdx is unbounded; a number that does not fit 64 bits is absent.
    EXPECT_EQ(parseOne(30, QStringLiteral("9999999999")).partIdx, 9999999999);
    EXPECT_EQ(parseOne(30, int64_t{-5}).partIdx, -5);
    // One below the smallest 64-bit integer, so it is absent instead of being clamped or wrapped.
    EXPECT_EQ(parseOne(30, QStringLiteral("-9223372036854775809")).partIdx, std::nullopt);
}

TEST(CueArgumentReaders, IntegerReader) {
    struct Row {
        OscArgument argument;
        std::optional<int64_t> value;
    };
    // The double bounds are not symmetric: -9223372036854775808.0 is exactly the 64-bit minimum,
    // while 9223372036854775808.0 is one above the maximum. An upper check against the maximum
    // converted to double would let the latter through, because that conversion rounds up to the
    // same value. "0x10" and "inf" are refused although common C number parsers accept them, and
    // so is an OSC character, even when it is a digit.
    const Row rows[] = {
        {int32_t{-3}, -3},
        {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()},
        {2.0, 2},
        {2.5, std::nullopt},
        {-9223372036854775808.0, std::numeric_limits<int64_t>::min()},
        {9223372036854775808.0, std::nullopt},
        {QStringLiteral("12.0"), 12},
        {QStringLiteral("1e3"), 1000},
        {QStringLiteral("-0"), 0},
        {QStringLiteral("\t+12\n"), 12},
        {QStringLiteral("+-5"), std::nullopt},  // one sign only, also on the floating point path
        {QStringLiteral("+-5.0"), std::nullopt},
        // Sign-and-digits text that overflows is absent, not rounded through a double.
        {QStringLiteral("-9223372036854775809"), std::nullopt},
        {QStringLiteral("99999999999999999999"), std::nullopt},
        {QStringLiteral("1e20"), std::nullopt},
        {QStringLiteral("0x10"), std::nullopt},
        {QStringLiteral("inf"), std::nullopt},
        {QStringLiteral("\u0661\u0662"), std::nullopt},  // Arabic-Indic digits are not decimal digits here
        {true, std::nullopt},
        {QByteArray("abcd"), std::nullopt},
        {osc::OscChar{U'7'}, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(cueargs::readInteger(row.argument), row.value) << cueargs::textForm(row.argument).toStdString();
    }
}

TEST(CueArgumentReaders, NumberReaderAndTextForm) {
    EXPECT_EQ(cueargs::readNumber(int32_t{5}), CueOSCNumber::makeInt(5));
    // The number reader keeps the kind it was given: 2.0 stays a double, where the integer reader
    // would return 2.
    EXPECT_EQ(cueargs::readNumber(2.0), CueOSCNumber::makeDouble(2.0));
    EXPECT_EQ(cueargs::readNumber(1.5f), CueOSCNumber::makeDouble(1.5));
    EXPECT_EQ(cueargs::readNumber(QStringLiteral(" 7 ")), CueOSCNumber::makeInt(7));
    // Here an integer text too large for 64 bits falls back to a double, 1e20. The integer reader
    // reports the same text as absent, so the two readers are not interchangeable for large
    // values.
    EXPECT_EQ(cueargs::readNumber(QStringLiteral("99999999999999999999")), CueOSCNumber::makeDouble(1e20));
    EXPECT_EQ(cueargs::readNumber(std::nan("")), std::nullopt);
    EXPECT_EQ(cueargs::readNumber(-std::numeric_limits<float>::infinity()), std::nullopt);
    EXPECT_EQ(cueargs::readNumber(QStringLiteral("Q5")), std::nullopt);
    EXPECT_EQ(cueargs::readNumber(QStringLiteral("+-5")), std::nullopt);
    EXPECT_EQ(cueargs::readNumber(QStringLiteral("  ")), std::nullopt);
    EXPECT_EQ(cueargs::readNumber(false), std::nullopt);

    EXPECT_EQ(cueargs::textForm(int32_t{7}), QStringLiteral("7"));
    EXPECT_EQ(cueargs::textForm(2.0), QStringLiteral("2.0"));
    EXPECT_EQ(cueargs::textForm(0.1), QStringLiteral("0.1"));
    EXPECT_EQ(cueargs::textForm(1.5f), QStringLiteral("1.5"));
    // Very large and very small doubles switch to an exponent of at least two digits, so 1e-5
    // prints as 1e-05.
    EXPECT_EQ(cueargs::textForm(1e16), QStringLiteral("1e+16"));
    EXPECT_EQ(cueargs::textForm(1e-5), QStringLiteral("1e-05"));
    EXPECT_EQ(cueargs::textForm(true), QStringLiteral("true"));
    // Binary data shows only its length, never its content.
    EXPECT_EQ(cueargs::textForm(QByteArray("abcd")), QStringLiteral("4 bytes"));
}

TEST(CueValues, Equality) {
    // Equality looks at the kind as well as the value, so integer 1 and double 1.0 differ.
    EXPECT_NE(CueOSCNumber::makeInt(1), CueOSCNumber::makeDouble(1.0));
    EXPECT_EQ(CueOSCNumber::makeDouble(1.0), CueOSCNumber::makeDouble(1.0));
    // NaN is unequal even to itself. The number reader turns NaN into an absent value, so it does
    // not hand out such a number.
    EXPECT_NE(CueOSCNumber::makeDouble(std::nan("")), CueOSCNumber::makeDouble(std::nan("")));
    EXPECT_NE(CueLinkValue::makeText(QStringLiteral("1")), CueLinkValue::makeNumber(CueOSCNumber::makeInt(1)));

    CurrentCueParameters a, b;
    b.solo = false;
    EXPECT_NE(a, b);  // absent differs from present
    a.solo = false;
    EXPECT_EQ(a, b);
    // The flag takes part in equality although parsing the full argument list leaves it false.
    a.isSceneStartCue = true;
    EXPECT_NE(a, b);

    // An empty state keeps the list number it was given, with a blank cue number and default
    // parameters.
    auto s1 = CueListCurrentCueState::empty(QStringLiteral("2"));
    auto s2 = s1;
    EXPECT_EQ(s1, s2);
    s2.parameters.label = QStringLiteral("x");
    EXPECT_NE(s1, s2);
    EXPECT_EQ(s1.cueListNumber, QStringLiteral("2"));
    EXPECT_TRUE(s1.cueNumber.isEmpty());
    EXPECT_EQ(s1.parameters, CurrentCueParameters());
}

TEST(CueListKeys, NormalizedAndMainKeys) {
    struct Row {
        QString key;
        QString normalized;
        bool isMain;
    };
    // Normalising only trims and replaces a blank key by "1"; it leaves "01" and "+1" as they are.
    // The main list test goes by integer value instead, so both of these count as list 1, while
    // "1.0" does not. Comparing normalised keys with "1" is therefore no substitute for it.
    const Row rows[] = {
        {QStringLiteral("1"), QStringLiteral("1"), true},
        {QStringLiteral(" 01 "), QStringLiteral("01"), true},
        {QStringLiteral("+1"), QStringLiteral("+1"), true},
        {QStringLiteral("\t\n"), QStringLiteral("1"), false},  // blank: stored as "1", but not list 1 itself
        {QString(), QStringLiteral("1"), false},
        {QStringLiteral(" 12 "), QStringLiteral("12"), false},
        {QStringLiteral("2"), QStringLiteral("2"), false},
        {QStringLiteral("-1"), QStringLiteral("-1"), false},
        {QStringLiteral("1.0"), QStringLiteral("1.0"), false},
        {QStringLiteral("one"), QStringLiteral("one"), false},
        {QStringLiteral("\u00A01\u2003"), QStringLiteral("1"), true},  // Unicode spaces are trimmed too
    };
    for (const auto& row : rows) {
        EXPECT_EQ(normalizedCueListKey(row.key), row.normalized) << row.key.toStdString();
        // The main list test must get the raw key. A blank key normalises to "1", which would pass
        // as main, whereas the blank key itself does not.
        EXPECT_EQ(isMainCueListKey(row.key), row.isMain) << row.key.toStdString();
    }
}
