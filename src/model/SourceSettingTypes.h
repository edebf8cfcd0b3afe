#pragma once
// Small settings enumerations and address rules shared by the settings, the
// Eos links, the timecode receivers and the settings pages.
//
// Plain values and pure functions; any thread.

#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek {

// The lighting-cue source. Stored by raw value: "eos", "qlab".
enum class LXConsoleType { eos, qlab };

QString rawValue(LXConsoleType type);
// Exactly "eos" or "qlab"; anything else gives nothing.
std::optional<LXConsoleType> lxConsoleTypeFromRawValue(const QString& rawValue);

// The kind of timecode device the emulated ETC Response gateway presents.
// Stored by raw value: smpte 0, midi 1.
enum class ETCResponseGatewayType : int { smpte = 0, midi = 1 };

constexpr int rawValue(ETCResponseGatewayType type) { return static_cast<int>(type); }
// 0 or 1; any other integer gives nothing.
std::optional<ETCResponseGatewayType> etcResponseGatewayTypeFromRawValue(int64_t rawValue);
// "SMPTE", "MIDI".
QString displayText(ETCResponseGatewayType type);

// A port the settings and the timecode receivers accept: 1024 to 65534 and
// not 8554, the RTSP server's port.
constexpr bool isValidPort(int64_t port) { return port >= 1024 && port <= 65534 && port != 8554; }

// True for a dotted IPv4 address: exactly four pieces between dots, none of
// them empty, each a decimal integer (an optional leading sign is accepted)
// from 0 to 255. "1..2.3.4" and "10.0.0.1." are not addresses.
bool isValidIPv4Address(const QString& text);

}  // namespace tolvek
