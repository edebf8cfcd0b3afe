#pragma once
// Lenient readers of OSC command arguments and of console feedback values.
//
// OSC senders disagree about types (a console macro sends every value as a
// string, a show-control tool sends 32-bit integers, a hand-typed address
// carries its value after the command path), so handlers never read an
// argument directly. The value readers turn one argument into an integer, a
// number, a text or a Boolean; the command readers take a command's value
// from its first argument or else from the address behind the command path.
//
// "Trimmed" always means white space and line ends removed at both ends.
// Debug lines go through logOSCDebug (primary link only).
//
// Pure apart from the debug lines; main thread with their callers.

#include "commands/OSCMessageSource.h"
#include "model/Marker.h"
#include "platform/osc/OscTypes.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tolvek::commands {

// --- One argument

// Integers; whole finite floats inside the signed 64-bit range; a trimmed
// string that is a decimal integer ("+"/"-" and digits, 64-bit). Anything
// else, Booleans included, gives none.
std::optional<int64_t> intValue(const osc::OscArgument& argument);
// A trimmed non-empty string; integers in decimal; finite floats in their
// shortest round-trip text with a decimal point ("2.0"); Booleans "1"/"0".
std::optional<QString> stringValue(const osc::OscArgument& argument);
// Integers; finite floats; a trimmed string that is as a whole a C-locale
// floating-point number. Anything else, Booleans included, gives none.
std::optional<double> doubleValue(const osc::OscArgument& argument);
// A Boolean itself; an integer 1 or 0; a finite float exactly 1.0 or 0.0; a
// string cleaned (cleanedText) and lower-cased: "1", "on", "yes", "true" or
// "0", "off", "no", "false". Anything else gives none.
std::optional<bool> booleanValue(const osc::OscArgument& argument);

// Trimmed, one pair of enclosing double or single quotes removed, trimmed
// again; empty gives none.
std::optional<QString> cleanedText(const std::optional<QString>& text);

// --- Addresses

// The three literal, case-sensitive rewrites of the dispatcher, each of every
// occurrence, in this order: "/eos/out/tolvek/", "/eos/out/tovlek/" and
// "/tovlek/" become "/tolvek/".
QString normalizedOSCAddress(const QString& address);
// The address begins with the command and is equal to it or continues with
// "/" or a white-space character.
bool passesCommandBoundary(const QString& address, const QString& command);
// The text after the first occurrence of the command address in the
// message's rewritten address, trimmed, one leading "/" removed; none when
// the command does not occur or nothing is left.
std::optional<QString> addressRest(const osc::OscMessage& message, const QString& commandAddress);
// The text split at the first separator that follows a non-empty piece:
// separators before it are skipped, the second piece keeps any further ones
// ("red  alert" at " " gives "red" and " alert"). At most two pieces.
QStringList splitOnce(const QString& text, QChar separator);
// The text split at "/" and at every white-space character, empty pieces
// dropped.
QStringList splitAtSlashesAndWhitespace(const QString& text);

// --- Commands

// The first argument read by stringValue and cleanedText when that gives a
// text; else cleanedText of the address rest.
std::optional<QString> textArgument(const osc::OscMessage& message, const QString& commandAddress);
// The first argument read by doubleValue; else the first address token, else
// the last address component, as a floating-point number.
std::optional<double> numberArgument(const osc::OscMessage& message, OSCMessageSource source,
                                     const QString& commandAddress);
// The first argument read by booleanValue; else the first address token, else
// the last address component, read by booleanValue.
std::optional<bool> booleanArgument(const osc::OscMessage& message, OSCMessageSource source,
                                    const QString& commandAddress);
// The label a marker or custom-tag command carries in its arguments.
std::optional<QString> markerTextFromArguments(const osc::OscMessage& message, OSCMessageSource source);

struct MarkerLabelAndColor {
    std::optional<QString> label;
    std::optional<MarkerColor> color;  // only ever from the address
};
// The label and colour of a marker or custom-tag command: an optional colour
// word first in the address rest, then the label from the address; a label
// in the arguments replaces the address label.
MarkerLabelAndColor markerLabelAndColor(const osc::OscMessage& message, OSCMessageSource source,
                                        const QString& commandAddress);

// --- Texts

// A number in its shortest round-trip decimal form with a decimal point
// ("0.5", "4.0", "1e+16").
QString shortestDecimalText(double value);
// The argument's plain textual form: decimal integers, shortest floats,
// "true"/"false", a string as it is.
QString argumentDescription(const osc::OscArgument& argument);

}  // namespace tolvek::commands
