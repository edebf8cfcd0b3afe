/*
 * Computes with rational times that carry a kind tag beside the number. Addition, subtraction,
 * scaling and comparison settle the special kinds by tag first and only then touch the numbers,
 * which they widen to 128 bits so that products cannot wrap before the range check. A time that
 * leaves the 64-bit range becomes the infinity of its sign, whereas the free function
 * divideRoundHalfAway clamps to the nearest limit. Both operators share combine(), and
 * multiplied() is the ratio case with denominator 1.
 */
#include "MediaTime.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tolvek {
namespace {

// The capture pipeline's order of kinds: -inf, numbers, indefinite, +inf,
// invalid.
int rankOf(MediaTime::Kind kind) {
    // The enum is declared in a different order, so its underlying values cannot replace this
    // table. Rank 1 decides only between a number and another kind; two numbers are compared by
    // value.
    switch (kind) {
        case MediaTime::Kind::negativeInfinity:
            return 0;
        case MediaTime::Kind::numeric:
            return 1;
        case MediaTime::Kind::indefinite:
            return 2;
        case MediaTime::Kind::positiveInfinity:
            return 3;
        case MediaTime::Kind::invalid:
            return 4;
    }
    return 4;
}

constexpr __int128 kInt64Max = std::numeric_limits<int64_t>::max();
constexpr __int128 kInt64Min = std::numeric_limits<int64_t>::min();

// numerator / denominator rounded half away from zero, without saturation.
__int128 divideRoundHalfAwayWide(__int128 numerator, __int128 denominator) {
    // The denominator must not be zero. Moving its sign to the numerator lets the rest work on
    // magnitudes, which makes the rounding symmetric around zero.
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    const bool negative = numerator < 0;
    const __int128 magnitude = negative ? -numerator : numerator;
    __int128 quotient = magnitude / denominator;
    // Compares twice the remainder with the denominator to find the half without fractions: 7/2
    // has quotient 3 and remainder 1, and 2 >= 2 gives 4, while 7/3 stays 2 because 2 < 3. The
    // sign returns afterwards, so -7/2 gives -4.
    if ((magnitude % denominator) * 2 >= denominator) ++quotient;
    return negative ? -quotient : quotient;
}

bool fitsInt64(__int128 value) { return value >= kInt64Min && value <= kInt64Max; }

// A numeric time from a wide value; out of the 64-bit range it is the
// infinity of its sign.
MediaTime fromWide(__int128 value, int32_t timescale) {
    if (value > kInt64Max) return MediaTime::positiveInfinity();
    if (value < kInt64Min) return MediaTime::negativeInfinity();
    return MediaTime(static_cast<int64_t>(value), timescale);
}

// A 64-bit value times a 32-bit timescale fits easily in 128 bits. For example, 1 at timescale 600
// becomes 1000/600, rounded to 2, at timescale 1000.
__int128 rescaledWide(int64_t value, int32_t from, int32_t to) {
    if (from == to) return value;
    return divideRoundHalfAwayWide(static_cast<__int128>(value) * to, from);
}

// The sum of two numeric times, each multiplied by its sign (+1 or -1). The
// timescale is the least common multiple when it fits 32 bits (exact), else
// the larger timescale, else the smaller one: the first at which the sum fits
// 64 bits; when none does, the infinity of the sum's sign.
MediaTime addNumeric(int64_t aValue, int32_t aScale, int64_t bValue, int32_t bScale, int sign) {
    // Both timescales are positive 32-bit numbers, so their least common multiple fits 64 bits.
    // For 1/600 + 1/1000 it is 3000, and the sum is 5/3000 + 3/3000 = 8/3000 with no rounding.
    const int64_t lcm = std::lcm(static_cast<int64_t>(aScale), static_cast<int64_t>(bScale));
    int32_t candidates[3];
    int count = 0;
    // Timescales 1,000,000,000 and 90,000 have the common multiple 9,000,000,000, too large for 32
    // bits. The sum is then made at 1,000,000,000, where 1/90,000 rounds to 11,111.
    if (lcm <= std::numeric_limits<int32_t>::max()) candidates[count++] = static_cast<int32_t>(lcm);
    candidates[count++] = std::max(aScale, bScale);
    if (aScale != bScale) candidates[count++] = std::min(aScale, bScale);
    for (int i = 0; i < count; ++i) {
        const int32_t scale = candidates[i];
        const __int128 a = rescaledWide(aValue, aScale, scale);
        const __int128 b = sign * rescaledWide(bValue, bScale, scale);
        const __int128 sum = a + b;
        if (fitsInt64(sum)) return MediaTime(static_cast<int64_t>(sum), scale);
    }
    // Both timescales are positive, so the cross-multiplied numerator has the sign of the true
    // sum, free of the rounding done above.
    const __int128 exactNumerator =
        static_cast<__int128>(aValue) * bScale + sign * static_cast<__int128>(bValue) * aScale;
    return exactNumerator >= 0 ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
}

}  // namespace

int64_t divideRoundHalfAway(__int128 numerator, __int128 denominator) {
    const __int128 result = divideRoundHalfAwayWide(numerator, denominator);
    if (result > kInt64Max) return std::numeric_limits<int64_t>::max();
    if (result < kInt64Min) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(result);
}

// The three special times are built as 0/1 and then retagged, because the public constructor
// yields only numeric or invalid times. The 0/1 left behind carries no meaning, so check the kind
// before using value() or timescale().
MediaTime MediaTime::indefinite() {
    MediaTime t(0, 1);
    t.kind_ = Kind::indefinite;
    return t;
}

MediaTime MediaTime::positiveInfinity() {
    MediaTime t(0, 1);
    t.kind_ = Kind::positiveInfinity;
    return t;
}

MediaTime MediaTime::negativeInfinity() {
    MediaTime t(0, 1);
    t.kind_ = Kind::negativeInfinity;
    return t;
}

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale) {
    if (timescale <= 0 || std::isnan(seconds)) return invalid();
    if (std::isinf(seconds)) return seconds > 0 ? positiveInfinity() : negativeInfinity();
    const double scaled = seconds * static_cast<double>(timescale);
    // The limit lies a little below 2^63 (about 9.223e18), which keeps the cast below in range;
    // converting a double outside the int64 range is undefined behaviour.
    if (scaled >= 9.2e18) return positiveInfinity();
    if (scaled <= -9.2e18) return negativeInfinity();
    return MediaTime(static_cast<int64_t>(std::round(scaled)), timescale);  // std::round is half away
}

double MediaTime::seconds() const {
    switch (kind_) {
        case Kind::numeric:
            return static_cast<double>(value_) / static_cast<double>(timescale_);
        case Kind::positiveInfinity:
            return std::numeric_limits<double>::infinity();
        case Kind::negativeInfinity:
            return -std::numeric_limits<double>::infinity();
        // Invalid and indefinite times both become NaN, so callers cannot tell them apart by the
        // result.
        default:
            return std::numeric_limits<double>::quiet_NaN();
    }
}

MediaTime MediaTime::convertScale(int32_t newTimescale) const {
    // This test comes before the kind test, so even an infinity becomes invalid when the new
    // timescale is not positive.
    if (newTimescale <= 0) return invalid();
    if (kind_ != Kind::numeric) return *this;
    // A value that does not fit at the new timescale is the infinity of its
    // sign, never a saturated (and wrong) number.
    return fromWide(rescaledWide(value_, timescale_, newTimescale), newTimescale);
}

namespace {

MediaTime::Kind negatedKind(MediaTime::Kind kind) {
    switch (kind) {
        case MediaTime::Kind::positiveInfinity:
            return MediaTime::Kind::negativeInfinity;
        case MediaTime::Kind::negativeInfinity:
            return MediaTime::Kind::positiveInfinity;
        default:
            return kind;
    }
}

// Expects one of the two infinite kinds; any other kind would come out as negative infinity.
MediaTime infinityOf(MediaTime::Kind kind) {
    return kind == MediaTime::Kind::positiveInfinity ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
}

// a + sign * b.
MediaTime combine(const MediaTime& a, const MediaTime& b, int sign) {
    using Kind = MediaTime::Kind;
    // The order of the checks sets the precedence: invalid wins over indefinite, and indefinite
    // over the infinities.
    if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
    if (a.isIndefinite() || b.isIndefinite()) return MediaTime::indefinite();
    // Flipping b's infinity turns a subtraction into an addition. +inf minus +inf thus meets
    // opposite signs and is indefinite, +inf minus -inf stays +inf, and a number minus +inf gives
    // -inf.
    const Kind bKind = sign < 0 ? negatedKind(b.kind()) : b.kind();
    if (a.isInfinite() || b.isInfinite()) {
        if (a.isInfinite() && b.isInfinite() && a.kind() != bKind) return MediaTime::indefinite();
        return infinityOf(a.isInfinite() ? a.kind() : bKind);
    }
    return addNumeric(a.value(), a.timescale(), b.value(), b.timescale(), sign);
}

}  // namespace

MediaTime MediaTime::operator+(const MediaTime& other) const { return combine(*this, other, +1); }

MediaTime MediaTime::operator-(const MediaTime& other) const { return combine(*this, other, -1); }

MediaTime MediaTime::multiplied(int64_t factor) const { return multipliedByRatio(factor, 1); }

MediaTime MediaTime::multipliedByRatio(int64_t numerator, int64_t denominator) const {
    if (!isValid() || denominator == 0) return invalid();
    // An infinity changes sign when numerator and denominator have opposite signs.
    if (isInfinite() && numerator != 0 && ((numerator < 0) != (denominator < 0))) return infinityOf(negatedKind(kind_));
    if (kind_ != Kind::numeric) return *this;
    // Two 64-bit factors cannot overflow 128 bits. The timescale stays as it is, so precision can
    // be lost: 5/30 times 1/2 is 2.5/30, which rounds to 3/30.
    const __int128 product = static_cast<__int128>(value_) * numerator;
    return fromWide(divideRoundHalfAwayWide(product, denominator), timescale_);
}

std::strong_ordering MediaTime::operator<=>(const MediaTime& other) const {
    if (kind_ != Kind::numeric || other.kind_ != Kind::numeric) {
        return rankOf(kind_) <=> rankOf(other.kind_);
    }
    // Cross multiplication keeps the order because numeric times have positive timescales. 1/2 and
    // 500/1000 both give 1000 and are equal, although their stored fields differ.
    const __int128 left = static_cast<__int128>(value_) * other.timescale_;
    const __int128 right = static_cast<__int128>(other.value_) * timescale_;
    if (left < right) return std::strong_ordering::less;
    if (left > right) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

std::string MediaTime::debugText() const {
    switch (kind_) {
        case Kind::invalid:
            return "invalid";
        case Kind::indefinite:
            return "indefinite";
        case Kind::positiveInfinity:
            return "+inf";
        case Kind::negativeInfinity:
            return "-inf";
        case Kind::numeric:
            // The fraction is printed as stored, not reduced, so equal times such as 1/2 and
            // 500/1000 give different texts.
            return std::to_string(value_) + "/" + std::to_string(timescale_);
    }
    return "?";
}

}  // namespace tolvek
