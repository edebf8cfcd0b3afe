#pragma once
// Reading QLab's OSC replies: the JSON object QLab sends as text in the first
// argument of every reply, the parts of an OSC address, the workspace an
// address names, QLab's numbers, and the diagnostic texts of the link's DIAG
// lines.
//
// Pure functions; any thread.

#include "platform/osc/OscTypes.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvek::qlab {

// The reply object of a message: its first argument must be a string
// holding the UTF-8 text of a JSON object. No arguments, another first
// argument, invalid JSON or a top-level array give none.
std::optional<QJsonObject> replyPayload(const osc::OscMessage& message);

// The address cut at "/", empty parts dropped.
QStringList addressParts(const QString& address);

// The part after the first part "workspace"; none without one or when
// nothing follows it.
std::optional<QString> workspaceIDInAddress(const QString& address);

// A JSON number that is finite; none for anything else (a number given as
// text included).
std::optional<double> finiteNumber(const QJsonValue& value);

// "{" + "key=value" entries in ascending key order, joined by ", ", + "}".
QString diagnosticDescription(const QJsonObject& object);
// A string in double quotes, true/false, integers in decimal, other numbers
// in their shortest round-trip form, arrays as "[a, b]", objects as
// diagnosticDescription, null as "null".
QString diagnosticValueDescription(const QJsonValue& value);

// A double as the link's lines write it: the shortest text that reads back
// as the same value, with a decimal point ("0.0", "12.5").
QString numberText(double value);
inline QString booleanText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace tolvek::qlab
