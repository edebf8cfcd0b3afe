#pragma once
// Texts that arrive from the network (console names and types from discovery
// datagrams, QLab host and workspace names from DNS-SD and replies, receiver
// status texts) are shown on one line as plain text: tabs, line breaks and
// the other line separators become one space each, every other control character
// is dropped. Labels showing such text also use Qt::PlainText, so no markup
// in a name is ever interpreted.
//
// A pure function; any thread.

#include <QString>

class QLabel;

namespace tolvek::views::settings {

QString networkTextLine(const QString& text);

// Sets the label to plain-text format and shows networkTextLine(text).
void setNetworkText(QLabel& label, const QString& text);

}  // namespace tolvek::views::settings
