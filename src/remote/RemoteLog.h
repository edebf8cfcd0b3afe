#pragma once
// Where remote control writes its lines. The OSC control server ("OSC UDP: ")
// and the Bonjour advertiser ("Bonjour: ") write to standard output; the web
// remote ("[WEB] ") writes to the user debug log. Owners take a printer so
// that tests can read their lines.

#include <QString>

#include <functional>

namespace tolvek::remote {

using RemoteLinePrinter = std::function<void(const QString& line)>;

// Writes the line and a line break to standard output and flushes. Any thread.
void printRemoteLineToStandardOutput(const QString& line);

}  // namespace tolvek::remote
