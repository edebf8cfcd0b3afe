#pragma once
// A rational media time: value / timescale seconds, with the flags of a
// capture-pipeline time (valid, indefinite, positive and negative infinity).
//
// Conversions to another timescale round half away from zero. Comparisons
// across timescales are exact (128-bit cross multiplication), so they never
// overflow. Arithmetic on an invalid time gives an invalid time.

#include <compare>
#include <cstdint>
#include <string>

namespace tolvek {

class MediaTime {
public:
    enum class Kind : uint8_t { invalid, numeric, positiveInfinity, negativeInfinity, indefinite };

    constexpr MediaTime() = default;
    constexpr MediaTime(int64_t value, int32_t timescale)
        : value_(value), timescale_(timescale), kind_(timescale > 0 ? Kind::numeric : Kind::invalid) {}

    static constexpr MediaTime invalid() { return MediaTime(); }
    static constexpr MediaTime zero() { return MediaTime(0, 1); }
    static MediaTime indefinite();
    static MediaTime positiveInfinity();
    static MediaTime negativeInfinity();
    // Seconds at the given timescale, rounded half away from zero.
    static MediaTime fromSeconds(double seconds, int32_t timescale);

    int64_t value() const { return value_; }
    int32_t timescale() const { return timescale_; }
    Kind kind() const { return kind_; }
    bool isValid() const { return kind_ != Kind::invalid; }
    bool isNumeric() const { return kind_ == Kind::numeric; }
    bool isIndefinite() const { return kind_ == Kind::indefinite; }
    bool isInfinite() const { return kind_ == Kind::positiveInfinity || kind_ == Kind::negativeInfinity; }

    double seconds() const;
    // The same instant at another timescale, rounded half away from zero.
    // Non-numeric times keep their kind.
    MediaTime convertScale(int32_t newTimescale) const;

    MediaTime operator+(const MediaTime& other) const;
    MediaTime operator-(const MediaTime& other) const;
    MediaTime multiplied(int64_t factor) const;
    MediaTime multipliedByRatio(int64_t numerator, int64_t denominator) const;

    // Total order as the capture pipeline has it: -inf < numbers < indefinite
    // < +inf < invalid; numeric times compare by value exactly, two times of
    // the same other kind are equal.
    std::strong_ordering operator<=>(const MediaTime& other) const;
    bool operator==(const MediaTime& other) const { return (*this <=> other) == 0; }

    std::string debugText() const;

private:
    int64_t value_ = 0;
    int32_t timescale_ = 0;
    Kind kind_ = Kind::invalid;
};

// Divides a 128-bit numerator by a positive denominator, rounding half away
// from zero; saturates to the int64 range.
int64_t divideRoundHalfAway(__int128 numerator, __int128 denominator);

}  // namespace tolvek
