#pragma once
// The line printer of the timecode receivers (their clocks and timers come
// from platform/Scheduler.h). Injected so tests read the printed lines
// instead of scraping standard output.

#include "platform/StandardOutput.h"

#include <QString>

#include <functional>

namespace tolvek {

// Receives each line a receiver prints, without its line end. Called on the
// receiver's main thread; the ETC Response gateway also calls it on its
// listener queue.
// Without one they print with printLineToStandardOutput.
using TimecodeLinePrinter = std::function<void(const QString& line)>;

}  // namespace tolvek
