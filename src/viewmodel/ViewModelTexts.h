#pragma once
// Two texts of the view model: the overlay's version line and text made safe
// for a log line.

#include <QString>

namespace tolvek::viewmodel {

// The overlay's version line ("Tolvek <version>").
QString overlayAppVersionLine();

// Text for a log line: control characters (line breaks included) become
// spaces, so text from the network cannot forge or break lines.
QString loggableText(const QString& text);

}  // namespace tolvek::viewmodel
