#pragma once
// The program's status lines on standard output (the capture sources, the
// capture library, the timecode receivers, the QLab link): each line as UTF-8
// with a line feed, written in one piece and flushed at once, so lines from
// several threads never interleave within a line and nothing waits in a buffer
// when the process ends. Any thread.

#include <QString>

namespace tolvek {

void printLineToStandardOutput(const QString& line);

}  // namespace tolvek
