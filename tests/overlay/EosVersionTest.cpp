/*
 * Checks how version text is parsed into three numbers and how versions compare. Text that does
 * not fit gives no value instead of a partly filled version.
 */
#include "model/EosVersion.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tolvek;

// The text is split at dots and empty pieces are dropped, so "3..1.2" gives 3, 1, 2 while "3.1"
// has too few pieces. The first three must each be a whole 64-bit number in ASCII digits, with an
// optional sign; blanks are not trimmed.
TEST(EosVersion, ParsesVersionText) {
    struct Row {
        QString text;
        std::optional<EosVersion> expected;
    };
    const auto v = [](int64_t a, int64_t b, int64_t c) { return std::optional(EosVersion{a, b, c}); };
    // The limits still parse; one above the maximum is refused rather than wrapped.
    const int64_t maxValue = std::numeric_limits<int64_t>::max();
    const int64_t minValue = std::numeric_limits<int64_t>::min();
    const Row rows[] = {
        {"3.3.9", v(3, 3, 9)},
        {"3.1.2.45", v(3, 1, 2)},
        {"3.1.2.beta", v(3, 1, 2)},  // pieces after the third are not read
        {"3.1", std::nullopt},
        {"", std::nullopt},
        {"...", std::nullopt},
        {"3..1.2", v(3, 1, 2)},
        {".3.1.2.", v(3, 1, 2)},
        {"V3.1.2", std::nullopt},
        {" 3.1.2", std::nullopt},
        {"3.1.2-beta", std::nullopt},
        {"3.1.2 ", std::nullopt},
        {"+3.1.2", v(3, 1, 2)},
        {"-1.0.0", v(-1, 0, 0)},
        {"3.+.1", std::nullopt},
        {"003.010.000", v(3, 10, 0)},
        {"9223372036854775807.0.-9223372036854775808", v(maxValue, 0, minValue)},
        {"9223372036854775808.0.0", std::nullopt},
        {"3.1.99999999999999999999", std::nullopt},
        {QStringLiteral(u"3.\u0663.2"), std::nullopt},  // Arabic-Indic three
        // A dot with a combining mark is not a dot, so it does not split.
        {QStringLiteral(u"3.1.2.\u0301"), std::nullopt},
        {QStringLiteral(u"3.1.\u03012"), std::nullopt},
        {QStringLiteral(u"3.1.2\u0301.4"), std::nullopt},
        {QStringLiteral(u"3.1.2.4.\u03015"), v(3, 1, 2)},
        {QStringLiteral(u"3.1.2\u0307"), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(EosVersion::fromString(row.text), row.expected);
    }
}

// The unequal pairs differ in one field each, so a comparison that skipped a field would fail.
TEST(EosVersion, Equality) {
    EXPECT_EQ((EosVersion{3, 3, 9}), (EosVersion{3, 3, 9}));
    EXPECT_NE((EosVersion{3, 3, 9}), (EosVersion{3, 3, 10}));
    EXPECT_NE((EosVersion{3, 3, 9}), (EosVersion{3, 4, 9}));
    EXPECT_NE((EosVersion{3, 3, 9}), (EosVersion{2, 3, 9}));
}
