/*
 * Pins the arithmetic of MediaTime, a time held as a 64-bit value over a 32-bit timescale, plus
 * the kinds that are not numbers. Conversions and sums are checked for exact value and timescale
 * through one shared helper, while results out of range are checked by kind. The recurring rules
 * are rounding half away from zero, infinity in place of a clamped number on overflow, and invalid
 * for a zero timescale or divisor. The last tests fix the ordering, which must be exact across
 * timescales and total across kinds.
 */
#include "platform/MediaTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tolvek;

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int32_t kNano = 1'000'000'000;

// Compares value and timescale one by one, because == treats 600/600 and 1000000000/1000000000 as
// the same time and would hide a wrong timescale. The assertion leaves this helper only; the
// calling test carries on.
void expectNumeric(const MediaTime& t, int64_t value, int32_t timescale) {
    ASSERT_TRUE(t.isNumeric()) << t.debugText();
    EXPECT_EQ(t.value(), value) << t.debugText();
    EXPECT_EQ(t.timescale(), timescale) << t.debugText();
}

}  // namespace

TEST(MediaTime, ConvertScaleRoundsHalfAwayFromZero) {
    struct Row {
        int64_t value;
        int32_t timescale;
        int32_t newTimescale;
        int64_t expected;
    };
    // Each row expects value × newTimescale / timescale, rounded. For 5/6000 at 600 that is
    // 3000/6000 = 0.5, which goes to 1. The mirrored negative rows rule out rounding by adding a
    // half and flooring, which would turn -0.5 into 0. In the last row the plain product would
    // exceed 64 bits, though the result fits.
    const Row rows[] = {
        {1, 2, 1, 1},       // 0.5 -> 1
        {-1, 2, 1, -1},     // -0.5 -> -1
        {3, 2, 1, 2},       // 1.5 -> 2
        {-3, 2, 1, -2},     // -1.5 -> -2
        {4, 10, 1, 0},      // 0.4 -> 0
        {-4, 10, 1, 0},     // -0.4 -> 0
        {6, 10, 1, 1},      // 0.6 -> 1
        {5, 6000, 600, 1},  // exactly half a tick at 600
        {-5, 6000, 600, -1},
        {833333, kNano, 600, 0},  // 0.4999998 ticks
        {833334, kNano, 600, 1},  // 0.5000004 ticks
        {1001, 30000, 600, 20},   // 20.02 ticks
        {1, 3, kNano, 333333333},
        {2, 3, kNano, 666666667},
        {-2, 3, kNano, -666666667},
        {kMax, kNano, kNano, kMax},  // same timescale: unchanged
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.value) + "/" + std::to_string(row.timescale) + " -> " +
                     std::to_string(row.newTimescale));
        expectNumeric(MediaTime(row.value, row.timescale).convertScale(row.newTimescale), row.expected,
                      row.newTimescale);
    }
    // A new timescale of 0 gives an invalid time instead of a division by zero.
    EXPECT_FALSE(MediaTime(1, 2).convertScale(0).isValid());
    EXPECT_TRUE(MediaTime::positiveInfinity().convertScale(600).kind() == MediaTime::Kind::positiveInfinity);
}

TEST(MediaTime, ConvertScaleOverflowIsInfiniteNotSaturated) {
    // 10^16 ticks at 600 are 1.67e13 s: at 1e9 the value does not fit 64 bits.
    const MediaTime big(10'000'000'000'000'000, 600);
    // The exact result would be about 1.67e22 ticks, against a 64-bit maximum of about 9.22e18.
    EXPECT_EQ(big.convertScale(kNano).kind(), MediaTime::Kind::positiveInfinity);
    EXPECT_EQ(MediaTime(-10'000'000'000'000'000, 600).convertScale(kNano).kind(), MediaTime::Kind::negativeInfinity);
}

TEST(MediaTime, FromSecondsRoundsHalfAwayFromZero) {
    expectNumeric(MediaTime::fromSeconds(0.5, 1), 1, 1);
    expectNumeric(MediaTime::fromSeconds(-0.5, 1), -1, 1);
    // 2.5 tells this rule from rounding to even, which would give 2; the ±0.5 cases above rule it
    // out too, as it would give 0.
    expectNumeric(MediaTime::fromSeconds(2.5, 1), 3, 1);
    expectNumeric(MediaTime::fromSeconds(-2.5, 1), -3, 1);
    expectNumeric(MediaTime::fromSeconds(1.0 / 3.0, 600), 200, 600);
    // NaN has no place on the time line, so it becomes invalid, whereas an infinite input keeps
    // its sign as a kind.
    EXPECT_FALSE(MediaTime::fromSeconds(std::nan(""), 600).isValid());
    EXPECT_FALSE(MediaTime::fromSeconds(1.0, 0).isValid());
    EXPECT_EQ(MediaTime::fromSeconds(INFINITY, 600).kind(), MediaTime::Kind::positiveInfinity);
    // A finite input also turns infinite when its tick count does not fit 64 bits.
    EXPECT_EQ(MediaTime::fromSeconds(1e300, kNano).kind(), MediaTime::Kind::positiveInfinity);
    EXPECT_EQ(MediaTime::fromSeconds(-1e300, kNano).kind(), MediaTime::Kind::negativeInfinity);
    EXPECT_DOUBLE_EQ(MediaTime(1, 4).seconds(), 0.25);
}

TEST(MediaTime, ArithmeticAcrossTimescales) {
    // 1/600 + 1/1000 = 5/3000 + 3/3000, exact at the least common multiple.
    expectNumeric(MediaTime(1, 600) + MediaTime(1, 1000), 8, 3000);
    // 5/3000 - 3/3000. The result stays at the common timescale and is not reduced to 1/1500.
    expectNumeric(MediaTime(1, 600) - MediaTime(1, 1000), 2, 3000);
    // A zero result keeps its timescale as well.
    expectNumeric(MediaTime(7, 600) + MediaTime(-7, 600), 0, 600);
    // 1e9 and 30000 have no common multiple within 32 bits: the larger
    // timescale is used and the other term is rounded into it.
    expectNumeric(MediaTime(1, kNano) + MediaTime(1001, 30000), 33366668, kNano);
    expectNumeric(MediaTime(10, 1).multiplied(3), 30, 1);
    expectNumeric(MediaTime(3, 600).multipliedByRatio(1, 2), 2, 600);    // 1.5 -> 2
    expectNumeric(MediaTime(-3, 600).multipliedByRatio(1, 2), -2, 600);  // -1.5 -> -2
    // The sign may sit in the multiplier: 3 × -1 / 2 = -1.5, which still rounds away from zero to
    // -2.
    expectNumeric(MediaTime(3, 600).multipliedByRatio(-1, 2), -2, 600);
    EXPECT_FALSE(MediaTime(3, 600).multipliedByRatio(1, 0).isValid());
}

TEST(MediaTime, ArithmeticOverflowGivesInfinity) {
    EXPECT_EQ((MediaTime(kMax, 1) + MediaTime(1, 1)).kind(), MediaTime::Kind::positiveInfinity);
    EXPECT_EQ((MediaTime(kMin, 1) - MediaTime(1, 1)).kind(), MediaTime::Kind::negativeInfinity);
    EXPECT_EQ(MediaTime(kMax, 1).multiplied(2).kind(), MediaTime::Kind::positiveInfinity);
    EXPECT_EQ(MediaTime(kMax, 1).multiplied(-2).kind(), MediaTime::Kind::negativeInfinity);
    // A huge time at 600 minus a nanosecond does not fit at 1e9: the sum is
    // taken at 600 (the nanosecond rounds away), never a saturated number.
    const MediaTime huge(10'000'000'000'000'000, 600);
    // One nanosecond is 0.0000006 of a tick at 600, so it rounds to 0 and the huge value comes
    // back unchanged.
    expectNumeric(huge - MediaTime(1, kNano), 10'000'000'000'000'000, 600);
    expectNumeric(huge + MediaTime(1, kNano), 10'000'000'000'000'000, 600);
    // Here the sum does fit at the larger timescale, so that one is kept: 1/600 s is 1666666.67
    // ns, rounded to 1666667.
    expectNumeric(MediaTime(kMax, kNano) + MediaTime(-1, 600), kMax - 1'666'667, kNano);
    EXPECT_EQ(MediaTime::positiveInfinity().multiplied(-1).kind(), MediaTime::Kind::negativeInfinity);
    // Subtracting the most negative value: exact when the result fits.
    expectNumeric(MediaTime(-1, 1) - MediaTime(kMin, 1), kMax, 1);
    // The exact result is 2^63, one more than kMax. kMin has no 64-bit negation, so a subtraction
    // cannot simply negate its right side and add.
    EXPECT_EQ((MediaTime(0, 1) - MediaTime(kMin, 1)).kind(), MediaTime::Kind::positiveInfinity);
    EXPECT_EQ((MediaTime::negativeInfinity() - MediaTime(kMin, 1)).kind(), MediaTime::Kind::negativeInfinity);
}

TEST(MediaTime, NonNumericArithmetic) {
    const MediaTime inf = MediaTime::positiveInfinity();
    const MediaTime ninf = MediaTime::negativeInfinity();
    // Invalid on either side makes the result invalid.
    EXPECT_FALSE((MediaTime::invalid() + MediaTime(1, 1)).isValid());
    EXPECT_FALSE((MediaTime(1, 1) - MediaTime::invalid()).isValid());
    EXPECT_TRUE((MediaTime::indefinite() + MediaTime(1, 1)).isIndefinite());
    // Opposite infinities have no meaningful sum, so the result is indefinite; inf - inf is the
    // same case after the sign change.
    EXPECT_TRUE((inf + ninf).isIndefinite());
    EXPECT_TRUE((inf - inf).isIndefinite());
    EXPECT_EQ((inf + MediaTime(5, 1)).kind(), MediaTime::Kind::positiveInfinity);
    EXPECT_EQ((MediaTime(5, 1) - inf).kind(), MediaTime::Kind::negativeInfinity);
    EXPECT_EQ((inf + inf).kind(), MediaTime::Kind::positiveInfinity);
}

TEST(MediaTime, ComparisonAcrossTimescalesDoesNotOverflow) {
    // Cross products of these exceed 64 bits.
    const MediaTime nanoMax(kMax, kNano);    // about 9.2e9 s
    const MediaTime ticks(kMax / 600, 600);  // about 1.5e16 s
    // One tick below, at a value above 2^53 where a double can no longer tell every neighbouring
    // integer apart. Comparing by way of seconds as double could call the two equal.
    const MediaTime justBelow(kMax / 600 - 1, 600);
    EXPECT_LT(nanoMax, ticks);
    EXPECT_GT(ticks, justBelow);
    EXPECT_LT(MediaTime(kMin, kNano), MediaTime(-1, 600));
    // The division truncates towards zero to -9223372036, so the left side is -9223372035 s, less
    // than 2 s above kMin nanoseconds.
    EXPECT_GT(MediaTime(kMin / kNano + 1, 1), MediaTime(kMin, kNano));
    EXPECT_EQ(MediaTime(600, 600), MediaTime(kNano, kNano));
    // Both are 9,000,000,000 s, so equality has to survive cross products beyond 64 bits.
    EXPECT_EQ(MediaTime(9'000'000'000'000'000'000, kNano), MediaTime(5'400'000'000'000, 600));
    // One third lies strictly between these two neighbouring nanosecond counts. Rounding it to a
    // common timescale first would make it equal to the lower one.
    EXPECT_GT(MediaTime(1, 3), MediaTime(333333333, kNano));
    EXPECT_LT(MediaTime(1, 3), MediaTime(333333334, kNano));
}

TEST(MediaTime, OrderOfKinds) {
    // The capture pipeline's order: -inf < every number < indefinite < +inf <
    // invalid, so an invalid time is at or after every other.
    const MediaTime ordered[] = {MediaTime::negativeInfinity(),
                                 MediaTime(kMin, 1),
                                 MediaTime(0, 600),
                                 MediaTime(kMax, 1),
                                 MediaTime::indefinite(),
                                 MediaTime::positiveInfinity(),
                                 MediaTime::invalid()};
    // Every pair is compared in both directions, and each element with itself, so the array index
    // serves as the expected rank.
    for (size_t i = 0; i < std::size(ordered); ++i) {
        for (size_t j = 0; j < std::size(ordered); ++j) {
            SCOPED_TRACE(ordered[i].debugText() + " vs " + ordered[j].debugText());
            EXPECT_EQ(ordered[i] <=> ordered[j], i <=> j);
        }
    }
    EXPECT_EQ(MediaTime::indefinite(), MediaTime::indefinite());
    // A timescale of 0 makes a time invalid whatever its value, and invalid times are equal to
    // each other, unlike NaN. The ordering stays total that way.
    EXPECT_EQ(MediaTime::invalid(), MediaTime(5, 0));
    EXPECT_EQ(MediaTime::positiveInfinity(), MediaTime::positiveInfinity());
    EXPECT_EQ(MediaTime::negativeInfinity(), MediaTime::negativeInfinity());
}
