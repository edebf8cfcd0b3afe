#pragma once
// Strict integers from text and locale-independent number text.
//
// The one parser every component uses for numbers that arrive as text (OSC
// strings, settings fields, network payloads): an optional "+" or "-", then one
// or more ASCII digits, nothing else — no white space, no non-ASCII digits, no
// empty text. A value outside the target type fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QString;

namespace tolvek {

std::optional<int64_t> parseInt64(std::string_view text);
std::optional<uint64_t> parseUInt64(std::string_view text);
std::optional<int32_t> parseInt32(std::string_view text);
std::optional<uint16_t> parseUInt16(std::string_view text);
std::optional<uint8_t> parseUInt8(std::string_view text);

std::optional<int64_t> parseInt64(const QString& text);
std::optional<int32_t> parseInt32(const QString& text);
std::optional<uint16_t> parseUInt16(const QString& text);
std::optional<uint8_t> parseUInt8(const QString& text);

// A double from text in the C locale ("1.5", "-2e3", "inf" is refused), with
// at most one leading "+" or "-". Leading/trailing white space fails, like the
// integer parser.
std::optional<double> parseDouble(std::string_view text);
std::optional<double> parseDouble(const QString& text);

// Converts a double to an integer type only when it is finite and its
// truncation toward zero fits the type; otherwise nothing.
std::optional<int64_t> checkedInt64(double value);
std::optional<int32_t> checkedInt32(double value);

// Locale-independent text of a number: "%.{decimals}f" in the C locale.
std::string formatFixed(double value, int decimals);
QString formatFixedQ(double value, int decimals);

}  // namespace tolvek
