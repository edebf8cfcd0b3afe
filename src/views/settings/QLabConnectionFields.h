#pragma once
// The QLab page's checks of its host and port fields, and the values a
// commit takes from the three drafts. Pure functions; any thread.

#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek::views::settings {

// Empty (not trimmed), or four pieces between dots (empty pieces dropped)
// that are each a decimal 0 to 255 with an optional sign. Else "Invalid IP
// address". Host names and IPv6 addresses are refused.
std::optional<QString> validateQLabHostIP(const QString& text);
// Empty, or a decimal 1024 to 65535 (optional "+"). Else "Port must be
// 1024–65535".
std::optional<QString> validateQLabPort(const QString& text);
// The port a commit stores: the draft as a 16-bit decimal, 53000 when it is
// empty or no such number.
uint16_t qlabCommitPort(const QString& portText);

inline constexpr uint16_t kQLabDefaultPort = 53000;

}  // namespace tolvek::views::settings
