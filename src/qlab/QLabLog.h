#pragma once
// The lines of the QLab link. Every line goes to standard output, never to
// the user debug log; each begins "QLab: " (conversation and tracking) or
// "QLab Discovery: ". No line carries the passcode.
//
// Owners take a printer so that tests can read their lines.

#include "platform/StandardOutput.h"

#include <QString>

#include <functional>

namespace tolvek::qlab {

// Without one they print with printLineToStandardOutput.
using QLabLinePrinter = std::function<void(const QString& line)>;

}  // namespace tolvek::qlab
