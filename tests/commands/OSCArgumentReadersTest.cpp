// The lenient argument readers and the command readers, as tables.
#include "commands/OSCArgumentReaders.h"
#include "model/CueState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tolvek;
using namespace tolvek::commands;
using osc::OscArgument;

// Runs loosely typed OSC input through the readers and compares the optional each one returns,
// where no value means the input reads as nothing. The early tables feed single arguments to the
// value readers; the later ones pass whole messages to readers that try an argument first and then
// the text behind the command prefix. A fault in an early table can therefore show up again in a
// later one, so read the first failure first. The tables share constants but no changing state,
// and each row is checked even after another has failed.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

constexpr auto kPrimary = OSCMessageSource::primaryLink;
// A double infinity and a float NaN, so that the non-finite rows cover both floating-point
// argument types.
const double kInf = std::numeric_limits<double>::infinity();
const float kNaNf = std::numeric_limits<float>::quiet_NaN();

// Leaving out the arguments gives a message whose value can come from its address alone.
osc::OscMessage message(const char* address, std::vector<OscArgument> arguments = {}) {
    return {QString::fromUtf8(address), std::move(arguments)};
}

// The type tag comes first because the tables hold equal values under different types, such as
// 3.0f and 3.0, which the text alone may not tell apart.
std::string describe(const OscArgument& a) {
    return std::string(1, a.tag()) + ":" + cueargs::textForm(a).toStdString();
}

}  // namespace

// Nothing is rounded or cut off: 3.0f reads as 3, but 3.5f as nothing. Text must be a plain
// integer once trimmed, so "3.0" fails although the number 3.0 passes.
TEST(OSCArgumentReaders, IntValueTable) {
    struct Row {
        OscArgument argument;
        std::optional<int64_t> expected;
    };
    // The row with 1 << 40 shows that values beyond 32 bits survive. The range has to be checked
    // before a double is converted, since C++ leaves an out-of-range conversion to an integer
    // undefined.
    const Row rows[] = {
        {int32_t(-7), -7},
        {int64_t(1) << 40, int64_t(1) << 40},
        {" 42 ", 42},
        {"+5", 5},
        {"-12", -12},
        {3.0f, 3},
        {3.0, 3},
        {3.5f, std::nullopt},
        {"4x", std::nullopt},
        {"3.0", std::nullopt},
        {"", std::nullopt},
        {true, std::nullopt},
        {9.3e18, std::nullopt},  // whole, beyond the signed 64-bit range
        {"99999999999999999999", std::nullopt},
        {kInf, std::nullopt},
        {kNaNf, std::nullopt},
        {QByteArray("12"), std::nullopt},
        {osc::OscSymbol{QStringLiteral("12")}, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(intValue(row.argument), row.expected) << describe(row.argument);
    }
}

// A whole floating-point number keeps its ".0", so 2.0f gives "2.0" while the integer -3 gives
// "-3". Booleans turn into "1" and "0" here, although the integer and double readers refuse them.
TEST(OSCArgumentReaders, StringValueTable) {
    struct Row {
        OscArgument argument;
        std::optional<QString> expected;
    };
    const Row rows[] = {
        {"  Hamlet \n", QStringLiteral("Hamlet")},
        {"   ", std::nullopt},
        {int32_t(-3), QStringLiteral("-3")},
        {int64_t(123456789012), QStringLiteral("123456789012")},
        {2.0f, QStringLiteral("2.0")},
        {1.5f, QStringLiteral("1.5")},
        {0.1f, QStringLiteral("0.1")},  // shortest form of the float, not of the widened double
        {2.0, QStringLiteral("2.0")},
        {kInf, std::nullopt},
        {true, QStringLiteral("1")},
        {false, QStringLiteral("0")},
        {osc::OscNil{}, std::nullopt},
        {QByteArray("x"), std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(stringValue(row.argument), row.expected) << describe(row.argument);
    }
}

// Text needs a decimal point whatever the locale, so "1,5" is refused. Infinity is refused both as
// a number and as the word "inf", which spares callers a check of their own.
TEST(OSCArgumentReaders, DoubleValueTable) {
    struct Row {
        OscArgument argument;
        std::optional<double> expected;
    };
    const Row rows[] = {
        {"-0.25", -0.25},      {" 3e-1 ", 0.3},        {"-2", -2.0},          {"1,5", std::nullopt},
        {"inf", std::nullopt}, {"1.5x", std::nullopt}, {int32_t(4), 4.0},     {int64_t(-9), -9.0},
        {0.5f, 0.5},           {kInf, std::nullopt},   {kNaNf, std::nullopt}, {true, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(doubleValue(row.argument), row.expected) << describe(row.argument);
    }
}

// Words match in any case, after trimming and the removal of quotes. Numbers count only as exactly
// 1 or 0; 2 and 0.5 read as nothing rather than as true.
TEST(OSCArgumentReaders, BooleanValueTable) {
    struct Row {
        OscArgument argument;
        std::optional<bool> expected;
    };
    const Row rows[] = {
        {true, true},
        {false, false},
        {"Yes", true},
        {" OFF ", false},
        {"\"on\"", true},
        {"'no'", false},
        {"TRUE", true},
        {"2", std::nullopt},
        {"maybe", std::nullopt},
        {int32_t(1), true},
        {int64_t(0), false},
        {int32_t(2), std::nullopt},
        {1.0f, true},
        {0.0, false},
        {0.5, std::nullopt},
        {kInf, std::nullopt},
        {osc::OscNil{}, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(booleanValue(row.argument), row.expected) << describe(row.argument);
    }
}

// The order is trim, remove one matching pair of quotes, trim again: "  ' Macbeth '  " becomes "'
// Macbeth '", then " Macbeth ", then "Macbeth". A single quote mark is its own first and last
// character, so it must not be taken for a pair.
TEST(OSCArgumentReaders, CleanedTextTable) {
    struct Row {
        std::optional<QString> text;
        std::optional<QString> expected;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("\"Hamlet\""), QStringLiteral("Hamlet")},
        {QStringLiteral("  ' Macbeth '  "), QStringLiteral("Macbeth")},
        {QStringLiteral("\"\""), std::nullopt},
        {QStringLiteral("\""), std::nullopt},
        {QStringLiteral("\"\"x\"\""), QStringLiteral("\"x\"")},  // one pair only
        {QStringLiteral("\"mixed'"), QStringLiteral("\"mixed'")},
        {QStringLiteral(" \t "), std::nullopt},
    };
    for (const Row& row : rows) {
        // The input may be absent, and reading an empty optional is undefined, hence the
        // placeholder in the failure text.
        EXPECT_EQ(cleanedText(row.text), row.expected) << row.text.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST(OSCArgumentReaders, AddressNormalisationAndBoundary) {
    EXPECT_EQ(normalizedOSCAddress(QStringLiteral("/eos/out/tolvek/snap")), QStringLiteral("/tolvek/snap"));
    EXPECT_EQ(normalizedOSCAddress(QStringLiteral("/eos/out/tovlek/snap")), QStringLiteral("/tolvek/snap"));
    // The spelling is replaced wherever it occurs, not just at the start, so text further along
    // the address changes too.
    EXPECT_EQ(normalizedOSCAddress(QStringLiteral("/tovlek/mark/tovlek/x")), QStringLiteral("/tolvek/mark/tolvek/x"));
    // Upper and lower case are left as they came.
    EXPECT_EQ(normalizedOSCAddress(QStringLiteral("/Tolvek/snap")), QStringLiteral("/Tolvek/snap"));

    // A prefix match is not enough: the address must end there or go on with a slash, space or
    // tab. Without this rule "/tolvek/show/titles" would run the title command.
    const QString title = QStringLiteral("/tolvek/show/title");
    EXPECT_TRUE(passesCommandBoundary(title, title));
    EXPECT_TRUE(passesCommandBoundary(QStringLiteral("/tolvek/show/title/Hamlet"), title));
    EXPECT_TRUE(passesCommandBoundary(QStringLiteral("/tolvek/show/title Hamlet"), title));
    EXPECT_TRUE(passesCommandBoundary(QStringLiteral("/tolvek/show/title\tHamlet"), title));
    EXPECT_FALSE(passesCommandBoundary(QStringLiteral("/tolvek/show/titles"), title));
    EXPECT_FALSE(passesCommandBoundary(QStringLiteral("/tolvek/show"), title));

    // The split happens at the first separator and the rest is kept as it is, including the second
    // space here. Separators at the front are skipped, as "//a/b/c" shows below.
    EXPECT_EQ(splitOnce(QStringLiteral("red  alert now"), u' '),
              (QStringList{QStringLiteral("red"), QStringLiteral(" alert now")}));
    EXPECT_EQ(splitOnce(QStringLiteral("//a/b/c"), u'/'), (QStringList{QStringLiteral("a"), QStringLiteral("b/c")}));
    EXPECT_EQ(splitOnce(QStringLiteral("solo"), u'/'), QStringList{QStringLiteral("solo")});
    // With nothing but separators the list is empty, so a caller must check it before taking the
    // first part.
    EXPECT_TRUE(splitOnce(QStringLiteral("//"), u'/').isEmpty());
}

TEST(OSCArgumentReaders, TextNumberAndBooleanArgumentsTable) {
    const QString title = QStringLiteral("/tolvek/show/title");
    EXPECT_EQ(textArgument(message("/tolvek/show/title", {"Hamlet"}), title), QStringLiteral("Hamlet"));
    EXPECT_EQ(textArgument(message("/tolvek/show/title", {"\"Hamlet\""}), title), QStringLiteral("Hamlet"));
    EXPECT_EQ(textArgument(message("/tolvek/show/title/Hamlet"), title), QStringLiteral("Hamlet"));
    // The reader normalises the address itself, so a wrapped address works with the plain prefix.
    EXPECT_EQ(textArgument(message("/eos/out/tolvek/show/title/ King Lear "), title), QStringLiteral("King Lear"));
    // An argument that reads as nothing lets the address speak.
    EXPECT_EQ(textArgument(message("/tolvek/show/title/Hamlet", {""}), title), QStringLiteral("Hamlet"));
    EXPECT_EQ(textArgument(message("/tolvek/show/title/Hamlet", {QByteArray("b")}), title), QStringLiteral("Hamlet"));
    EXPECT_EQ(textArgument(message("/tolvek/show/title", {true}), title), QStringLiteral("1"));
    EXPECT_EQ(textArgument(message("/tolvek/show/title"), title), std::nullopt);

    const QString exposure = QStringLiteral("/tolvek/exposure");
    struct NumberRow {
        const char* address;
        std::vector<OscArgument> arguments;
        std::optional<double> expected;
    };
    // The parts behind the prefix are searched for the first one that reads as a number: "x/1.5"
    // gives 1.5 and "-1.5/x" gives -1.5. An argument of "0.5" beats the 9 in the address, but
    // "soft" is no number and the 9 counts again.
    const NumberRow numbers[] = {
        {"/tolvek/exposure/1.5", {}, 1.5},      {"/tolvek/exposure 1.5", {}, 1.5},
        {"/tolvek/exposure/x/1.5", {}, 1.5},    {"/tolvek/exposure/-1.5/x", {}, -1.5},
        {"/tolvek/exposure", {}, std::nullopt}, {"/tolvek/exposure/auto/x", {}, std::nullopt},
        {"/tolvek/exposure/9", {"0.5"}, 0.5},   {"/tolvek/exposure/9", {"soft"}, 9.0},
    };
    for (const NumberRow& row : numbers) {
        EXPECT_EQ(numberArgument(message(row.address, row.arguments), kPrimary, exposure), row.expected) << row.address;
    }

    const QString clean = QStringLiteral("/tolvek/set/clean");
    struct BoolRow {
        const char* address;
        std::vector<OscArgument> arguments;
        std::optional<bool> expected;
    };
    // The same search applies to booleans. In the row with "on" in the address and "no" as
    // argument, the argument's false is an answer and must not be confused with no value, or the
    // address would win.
    const BoolRow booleans[] = {
        {"/tolvek/set/clean 1", {}, true},
        {"/tolvek/set/clean/on", {}, true},
        {"/tolvek/set/clean", {"yes"}, true},
        {"/tolvek/set/clean/x/off", {}, false},
        {"/tolvek/set/clean/maybe", {}, std::nullopt},
        {"/tolvek/set/clean", {}, std::nullopt},
        {"/tolvek/set/clean/on", {"no"}, false},
        {"/tolvek/set/clean/on", {int32_t(7)}, true},  // unreadable argument: the address decides
    };
    for (const BoolRow& row : booleans) {
        EXPECT_EQ(booleanArgument(message(row.address, row.arguments), kPrimary, clean), row.expected) << row.address;
    }
}

TEST(OSCArgumentReaders, MarkerLabelAndColorTable) {
    struct Row {
        const char* address;
        std::vector<OscArgument> arguments;
        std::optional<QString> label;
        std::optional<MarkerColor> color;
    };
    // A colour is recognised only as the first word behind the prefix, ended by a slash or a
    // space; otherwise the whole rest is the label, as in "Hello/World". A text argument replaces
    // the label and leaves the address's colour alone. Numeric zeros are skipped as labels, so 0
    // followed by "Bow" gives "Bow", while 12 gives "12". "/tolvek/markers" yields "s" because
    // "marker" is accepted as a longer form of the prefix.
    const Row rows[] = {
        {"/tolvek/mark", {}, std::nullopt, std::nullopt},
        {"/tolvek/mark/red", {}, std::nullopt, MarkerColor::red},
        {"/tolvek/mark/red/Top of Act 2", {}, QStringLiteral("Top of Act 2"), MarkerColor::red},
        {"/tolvek/mark/Red Alert", {}, QStringLiteral("Alert"), MarkerColor::red},
        {"/tolvek/mark/Hello/World", {}, QStringLiteral("Hello/World"), std::nullopt},
        {"/tolvek/marker/b/Intermission", {}, QStringLiteral("Intermission"), MarkerColor::b},
        {"/tolvek/markers", {}, QStringLiteral("s"), std::nullopt},
        {"/tolvek/mark amber Fight call", {}, QStringLiteral("Fight call"), MarkerColor::amber},
        {"/tolvek/mark/red/Top", {"Go"}, QStringLiteral("Go"), MarkerColor::red},
        {"/tolvek/mark/Red Alert", {"Go"}, QStringLiteral("Go"), MarkerColor::red},
        {"/tolvek/mark", {"\"Top of Act 2\""}, QStringLiteral("Top of Act 2"), std::nullopt},
        {"/tolvek/mark", {int32_t(0), "Bow"}, QStringLiteral("Bow"), std::nullopt},
        {"/tolvek/mark", {int32_t(0)}, std::nullopt, std::nullopt},
        {"/tolvek/mark", {0.0f, int32_t(0)}, std::nullopt, std::nullopt},
        {"/tolvek/mark", {int32_t(12)}, QStringLiteral("12"), std::nullopt},
        {"/tolvek/mark/green", {"blue"}, QStringLiteral("blue"), MarkerColor::green},  // colour only from the address
    };
    for (const Row& row : rows) {
        const auto result =
            markerLabelAndColor(message(row.address, row.arguments), kPrimary, QStringLiteral("/tolvek/mark"));
        EXPECT_EQ(result.label, row.label) << row.address;
        EXPECT_EQ(result.color, row.color) << row.address;
    }
}
