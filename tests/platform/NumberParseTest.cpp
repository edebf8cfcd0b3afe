/*
 * Pins the number helpers: strict parsing of whole texts into integers and doubles, checked
 * narrowing of doubles, and fixed-point formatting. The tables run each text through the
 * std::string_view and QString forms so that the two agree. Input that is malformed or out of
 * range gives nullopt, not a partial or clamped value. The last test changes the process locale
 * and puts it back, because formatting must not depend on it.
 */
#include "platform/NumberParse.h"

#include <gtest/gtest.h>

#include <QString>

#include <limits>

using namespace tolvek;

TEST(NumberParse, StrictIntegerTable) {
    // One column per integer width, so a single text shows where each type stops accepting it.
    struct Row {
        const char* text;
        std::optional<int64_t> int64;
        std::optional<uint16_t> uint16;
        std::optional<uint8_t> uint8;
    };
    // The pairs 255/256 and 65535/65536 sit on either side of the 8-bit and 16-bit limits, and the
    // long rows do the same for 64 bits. A minus sign is not refused as such for unsigned types:
    // -0 gives 0, while -7 is out of range. Leading zeros do not mean octal, so 007 is 7.
    const Row rows[] = {
        {"0", 0, 0, 0},
        {"+7", 7, 7, 7},
        {"-7", -7, std::nullopt, std::nullopt},
        {"-0", 0, 0, 0},
        {"255", 255, 255, 255},
        {"256", 256, 256, std::nullopt},
        {"65535", 65535, 65535, std::nullopt},
        {"65536", 65536, std::nullopt, std::nullopt},
        {"007", 7, 7, 7},
        {"9223372036854775807", std::numeric_limits<int64_t>::max(), std::nullopt, std::nullopt},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min(), std::nullopt, std::nullopt},
        {"9223372036854775808", std::nullopt, std::nullopt, std::nullopt},
        {"99999999999999999999999", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parseInt64(std::string_view(row.text)), row.int64);
        EXPECT_EQ(parseUInt16(std::string_view(row.text)), row.uint16);
        EXPECT_EQ(parseUInt8(std::string_view(row.text)), row.uint8);
        EXPECT_EQ(parseInt64(QString::fromUtf8(row.text)), row.int64);
    }
}

TEST(NumberParse, DoubleTable) {
    struct Row {
        const char* text;
        std::optional<double> value;
    };
    // 1e400 is well formed but too large for a double, and is refused rather than returned as
    // infinity; the words inf and nan are refused too.
    const Row rows[] = {
        {"1.5", 1.5},          {"-2e3", -2000.0},       {"+0.25", 0.25},        {"7", 7.0},
        {"+-5", std::nullopt},  // one sign only
        {"-+5", std::nullopt}, {"++5", std::nullopt},   {"--5", std::nullopt},  {"+", std::nullopt},
        {"", std::nullopt},    {" 1", std::nullopt},    {"1 ", std::nullopt},   {"inf", std::nullopt},
        {"nan", std::nullopt}, {"1e400", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parseDouble(std::string_view(row.text)), row.value);
        EXPECT_EQ(parseDouble(QString::fromUtf8(row.text)), row.value);
    }
}

TEST(NumberParse, NonAsciiDigitsAreRefused) {
    // Unicode classes these characters as digits, so a parser built on a general digit test would
    // accept them.
    EXPECT_EQ(parseInt64(QString::fromUtf8("\u0661\u0662")), std::nullopt);  // Arabic-Indic digits
    EXPECT_EQ(parseInt64(QString::fromUtf8("\uFF11")), std::nullopt);        // full-width 1
    EXPECT_EQ(parseInt64(QString::fromUtf8("1\u00A0")), std::nullopt);       // no-break space
}

TEST(NumberParse, CheckedConversionsRefuseOutOfRange) {
    // The fraction is cut towards zero, not rounded or floored.
    EXPECT_EQ(checkedInt64(1.9), 1);
    EXPECT_EQ(checkedInt64(-1.9), -1);
    // 2^63 is about 9.22e18, so this does not fit; casting such a double directly would be
    // undefined behaviour.
    EXPECT_EQ(checkedInt64(9.3e18), std::nullopt);
    EXPECT_EQ(checkedInt64(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(checkedInt64(std::numeric_limits<double>::infinity()), std::nullopt);
    // The range applies after the fraction is cut: 2147483647.5 becomes 2147483647, the largest
    // int32, while 2147483648.0 is one too many.
    EXPECT_EQ(checkedInt32(2147483647.5), 2147483647);
    EXPECT_EQ(checkedInt32(2147483648.0), std::nullopt);
}

TEST(NumberParse, FormattingIgnoresTheLocale) {
    // German writes the decimal sign as a comma, so output that followed the locale would read
    // 2,5.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(formatFixed(2.5, 1), "2.5");
    EXPECT_EQ(formatFixed(-0.125, 2), "-0.12");  // ties to even in the shortest exact form
    EXPECT_EQ(formatFixed(1234567.0, 0), "1234567");
    // The locale belongs to the whole process, so later tests would otherwise run under the German
    // one.
    std::setlocale(LC_ALL, "C");
}
