#pragma once
// Where remote control writes its lines. The OSC control server ("OSC UDP: ")
// and the Bonjour advertiser ("Bonjour: ") write to standard output; the web
// remote ("[WEB] ") writes to the user debug log. Owners take a printer so
// that tests can read their lines.

#include "platform/StandardOutput.h"

#include <QString>

#include <functional>

namespace tolvek::remote {

// Without one they print with printLineToStandardOutput.
using RemoteLinePrinter = std::function<void(const QString& line)>;

}  // namespace tolvek::remote
