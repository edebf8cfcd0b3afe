#include "MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace tolvek {
namespace {

int rankOf(MediaTime::Kind kind) {
    switch (kind) {
        case MediaTime::Kind::invalid: return 0;
        case MediaTime::Kind::negativeInfinity: return 1;
        case MediaTime::Kind::numeric: return 2;
        case MediaTime::Kind::positiveInfinity: return 3;
        case MediaTime::Kind::indefinite: return 4;
    }
    return 0;
}

int32_t commonTimescale(int32_t a, int32_t b) {
    if (a == b) return a;
    // The least common multiple keeps both exact; when it does not fit, the
    // larger timescale is the closer of the two.
    const int64_t lcm = std::lcm(static_cast<int64_t>(a), static_cast<int64_t>(b));
    if (lcm <= std::numeric_limits<int32_t>::max()) return static_cast<int32_t>(lcm);
    return a > b ? a : b;
}

}  // namespace

int64_t divideRoundHalfAway(__int128 numerator, __int128 denominator) {
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    const bool negative = numerator < 0;
    __int128 magnitude = negative ? -numerator : numerator;
    __int128 quotient = magnitude / denominator;
    const __int128 remainder = magnitude % denominator;
    if (remainder * 2 >= denominator) ++quotient;
    __int128 result = negative ? -quotient : quotient;
    if (result > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (result < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(result);
}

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
    if (scaled >= 9.2e18) return positiveInfinity();
    if (scaled <= -9.2e18) return negativeInfinity();
    return MediaTime(static_cast<int64_t>(std::round(scaled)), timescale);  // std::round is half away
}

double MediaTime::seconds() const {
    switch (kind_) {
        case Kind::numeric: return static_cast<double>(value_) / static_cast<double>(timescale_);
        case Kind::positiveInfinity: return std::numeric_limits<double>::infinity();
        case Kind::negativeInfinity: return -std::numeric_limits<double>::infinity();
        default: return std::numeric_limits<double>::quiet_NaN();
    }
}

MediaTime MediaTime::convertScale(int32_t newTimescale) const {
    if (newTimescale <= 0) return invalid();
    if (kind_ != Kind::numeric) return *this;
    if (newTimescale == timescale_) return *this;
    const __int128 numerator = static_cast<__int128>(value_) * newTimescale;
    return MediaTime(divideRoundHalfAway(numerator, timescale_), newTimescale);
}

MediaTime MediaTime::operator+(const MediaTime& other) const {
    if (!isValid() || !other.isValid()) return invalid();
    if (isIndefinite() || other.isIndefinite()) return indefinite();
    if (isInfinite() || other.isInfinite()) {
        if (isInfinite() && other.isInfinite() && kind_ != other.kind_) return indefinite();
        return isInfinite() ? *this : other;
    }
    const int32_t scale = commonTimescale(timescale_, other.timescale_);
    const __int128 sum = static_cast<__int128>(convertScale(scale).value_) + other.convertScale(scale).value_;
    if (sum > std::numeric_limits<int64_t>::max()) return positiveInfinity();
    if (sum < std::numeric_limits<int64_t>::min()) return negativeInfinity();
    return MediaTime(static_cast<int64_t>(sum), scale);
}

MediaTime MediaTime::operator-(const MediaTime& other) const {
    if (!other.isValid()) return invalid();
    MediaTime negated = other;
    switch (other.kind_) {
        case Kind::positiveInfinity: negated = negativeInfinity(); break;
        case Kind::negativeInfinity: negated = positiveInfinity(); break;
        case Kind::numeric:
            if (other.value_ == std::numeric_limits<int64_t>::min()) return positiveInfinity();
            negated = MediaTime(-other.value_, other.timescale_);
            break;
        default: break;
    }
    return *this + negated;
}

MediaTime MediaTime::multiplied(int64_t factor) const {
    return multipliedByRatio(factor, 1);
}

MediaTime MediaTime::multipliedByRatio(int64_t numerator, int64_t denominator) const {
    if (!isValid() || denominator == 0) return invalid();
    if (kind_ != Kind::numeric) return *this;
    const __int128 product = static_cast<__int128>(value_) * numerator;
    return MediaTime(divideRoundHalfAway(product, denominator), timescale_);
}

std::strong_ordering MediaTime::operator<=>(const MediaTime& other) const {
    if (kind_ != Kind::numeric || other.kind_ != Kind::numeric) {
        return rankOf(kind_) <=> rankOf(other.kind_);
    }
    const __int128 left = static_cast<__int128>(value_) * other.timescale_;
    const __int128 right = static_cast<__int128>(other.value_) * timescale_;
    if (left < right) return std::strong_ordering::less;
    if (left > right) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

std::string MediaTime::debugText() const {
    switch (kind_) {
        case Kind::invalid: return "invalid";
        case Kind::indefinite: return "indefinite";
        case Kind::positiveInfinity: return "+inf";
        case Kind::negativeInfinity: return "-inf";
        case Kind::numeric: return std::to_string(value_) + "/" + std::to_string(timescale_);
    }
    return "?";
}

}  // namespace tolvek
