#pragma once
// The lines of the QLab link. Every line goes to standard output, never to
// the user debug log; each begins "QLab: " (conversation and tracking) or
// "QLab Discovery: ". No line carries the passcode.
//
// Owners take a printer so that tests can read their lines.

#include <QString>

#include <functional>

namespace tolvek::qlab {

using QLabLinePrinter = std::function<void(const QString& line)>;

// Writes the line and a line break to standard output and flushes. Any
// thread.
void printQLabLineToStandardOutput(const QString& line);

}  // namespace tolvek::qlab
