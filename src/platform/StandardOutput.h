#pragma once
// The program's lines on standard output.
//
// Two kinds: developer lines (the engines' status lines: the capture sources,
// the capture library, the timecode receivers, the QLab link, and whatever
// else writes to file descriptor 1) and user lines (the start-up summary,
// where a file was saved, that the program stopped). By default both reach
// standard output. routeDeveloperOutput() sends everything written to file
// descriptor 1 and Qt's own messages into a log file instead, and keeps
// standard output for user lines only.
//
// Each line is UTF-8 with a line feed, written in one piece and flushed at
// once, so lines from several threads never interleave within a line and
// nothing waits in a buffer when the process ends. Any thread.

#include <QString>

namespace tolvek {

void printLineToStandardOutput(const QString& line);

// A line the user reads: always on the terminal (or whatever standard output
// was when the program started).
void printUserLine(const QString& line);

// Moves developer output into the file at logPath (created, replaced; the
// folder is made): file descriptor 1 then writes there, and Qt's debug, info
// and warning messages too. User lines still reach the original standard
// output. Call once, early on the main thread, before other threads start.
// False (nothing moved) when the file cannot be opened.
bool routeDeveloperOutput(const QString& logPath);

// Qt's messages are kept back from now on (the application object's own,
// before the program knows where they go): routeDeveloperOutput() writes
// them to the log, releaseQtMessages() to standard error, and each restores
// the flow.
void holdQtMessages();
void releaseQtMessages();

}  // namespace tolvek
