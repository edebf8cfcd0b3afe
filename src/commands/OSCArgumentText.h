#pragma once
// The plain textual form of decoded OSC arguments, for log lines.

#include "platform/osc/OscTypes.h"

#include <QString>

#include <vector>

namespace tolvek::commands {

// Numbers in decimal (C locale), strings and symbols as they are, true/false,
// "nil", "impulse", a blob as "<blob N bytes>", MIDI as "<midi P S D1 D2>",
// a time tag as its 64-bit value, a character as itself.
QString oscArgumentText(const osc::OscArgument& argument);

// The arguments' texts joined by ", ", in square brackets.
QString oscArgumentListText(const std::vector<osc::OscArgument>& arguments);

}  // namespace tolvek::commands
