/*
 * Turns text into numbers and numbers into text without consulting the locale. Integer parsing has
 * two stages: one shared scan yields a sign and a 64-bit magnitude, then a signed or unsigned
 * template checks that pair against the range of the target type. The QString overloads narrow
 * their text to ASCII and hand it to the string_view overloads, so both accept the same forms.
 * Failure comes back as an empty optional, or as an empty string from the formatting functions.
 */
#include "NumberParse.h"

#include <QString>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tolvek {
namespace {

// Parses sign and digits into a magnitude; false when the text is not of the
// strict form or the magnitude overflows 64 bits.
bool parseMagnitude(std::string_view text, bool& negative, uint64_t& magnitude) {
    negative = false;
    magnitude = 0;
    if (text.empty()) return false;
    size_t i = 0;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    // A lone "+" or "-" has no digits and is refused here.
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With
        // magnitude 1844674407370955161 a next digit of 5 passes and gives the 64-bit maximum,
        // while 6 lowers the limit to 1844674407370955160 and fails.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    return true;
}

template <typename T>
std::optional<T> parseSigned(std::string_view text) {
    bool negative;
    uint64_t magnitude;
    if (!parseMagnitude(text, negative, magnitude)) return std::nullopt;
    const uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<T>::max());
    if (negative) {
        if (magnitude > maxPositive + 1) return std::nullopt;
        // The minimum has no positive counterpart in T, so it is returned directly: for int64_t,
        // casting 2^63 and negating it would not give a valid positive step in between.
        if (magnitude == maxPositive + 1) return std::numeric_limits<T>::min();
        return static_cast<T>(-static_cast<int64_t>(magnitude));
    }
    if (magnitude > maxPositive) return std::nullopt;
    return static_cast<T>(magnitude);
}

template <typename T>
std::optional<T> parseUnsigned(std::string_view text) {
    bool negative;
    uint64_t magnitude;
    if (!parseMagnitude(text, negative, magnitude)) return std::nullopt;
    if (negative) {
        // "-0" is zero; any other negative value is out of range.
        if (magnitude == 0) return T{0};
        return std::nullopt;
    }
    // Compared in 64 bits before narrowing; the cast alone would turn "256" into 0 for uint8_t.
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(magnitude);
}

// A QString holding anything outside ASCII cannot be a strict number.
std::optional<std::string> asciiOf(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (QChar ch : text) {
        if (ch.unicode() > 0x7F) return std::nullopt;
        out.push_back(static_cast<char>(ch.unicode()));
    }
    return out;
}

}  // namespace

std::optional<int64_t> parseInt64(std::string_view text) { return parseSigned<int64_t>(text); }
std::optional<uint64_t> parseUInt64(std::string_view text) { return parseUnsigned<uint64_t>(text); }
std::optional<int32_t> parseInt32(std::string_view text) { return parseSigned<int32_t>(text); }
std::optional<uint16_t> parseUInt16(std::string_view text) { return parseUnsigned<uint16_t>(text); }
std::optional<uint8_t> parseUInt8(std::string_view text) { return parseUnsigned<uint8_t>(text); }

std::optional<int64_t> parseInt64(const QString& text) {
    auto ascii = asciiOf(text);
    // The view points into the local `ascii`, which outlives the call; the result is a plain
    // number and keeps no reference to it.
    return ascii ? parseInt64(*ascii) : std::nullopt;
}
std::optional<int32_t> parseInt32(const QString& text) {
    auto ascii = asciiOf(text);
    return ascii ? parseInt32(*ascii) : std::nullopt;
}
std::optional<uint16_t> parseUInt16(const QString& text) {
    auto ascii = asciiOf(text);
    return ascii ? parseUInt16(*ascii) : std::nullopt;
}
std::optional<uint8_t> parseUInt8(const QString& text) {
    auto ascii = asciiOf(text);
    return ascii ? parseUInt8(*ascii) : std::nullopt;
}

std::optional<double> parseDouble(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (*begin == '+') ++begin;  // from_chars refuses a leading plus
    // One sign only: from_chars would read the "-5" of "+-5".
    if (begin == end || (begin != text.data() && *begin == '-')) return std::nullopt;
    double value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    // from_chars stops at the first character it cannot use, so the ptr test refuses "1.5x". It
    // also accepts "inf" and "nan", which only the isfinite test catches.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> parseDouble(const QString& text) {
    auto ascii = asciiOf(text);
    return ascii ? parseDouble(*ascii) : std::nullopt;
}

std::optional<int64_t> checkedInt64(double value) {
    // NaN compares false with both bounds below, so it would slip through the range test into an
    // undefined cast.
    if (!std::isfinite(value)) return std::nullopt;
    const double truncated = std::trunc(value);
    // 2^63 is exactly representable; every double below it converts safely.
    if (truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(truncated);
}

std::optional<int32_t> checkedInt32(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double truncated = std::trunc(value);
    // Both limits are exact doubles, so they can be inclusive. Truncation comes first:
    // 2147483647.9 still gives 2147483647.
    if (truncated > 2147483647.0 || truncated < -2147483648.0) return std::nullopt;
    return static_cast<int32_t>(truncated);
}

std::string formatFixed(double value, int decimals) {
    // The largest double has 309 integer digits; with a sign and a point that leaves room for 201
    // decimals. Longer text makes to_chars fail, which yields the empty string.
    char buffer[512];
    // std::to_chars is locale-independent, unlike printf.
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return std::string();
    // to_chars writes no terminator, so the length comes from ptr.
    return std::string(buffer, ptr);
}

QString formatFixedQ(double value, int decimals) { return QString::fromStdString(formatFixed(value, decimals)); }

}  // namespace tolvek
