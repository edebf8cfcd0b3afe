#pragma once
// The log lines of the OSC message dispatcher and the program's commands.
//
// - Command lines go to the user debug log for every source:
//   "[OSCMsg] " + the source's log name + text (text begins ": ").
// - Debug lines go to the user debug log for the primary link only:
//   "[OSCMsg] OSC DEBUG: " + text. Other sources are handled silently.
// - Standard-output lines: the source's log name + text, one line on
//   standard output, outside the user debug log.
//
// Any thread; never fail.

#include "commands/OSCMessageSource.h"

#include <QString>

namespace tolvek::commands {

void logOSCCommand(OSCMessageSource source, const QString& text);
void logOSCDebug(OSCMessageSource source, const QString& text);
void printOSCCommand(OSCMessageSource source, const QString& text);

}  // namespace tolvek::commands
