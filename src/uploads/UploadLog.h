#pragma once
// Lines for diagnosis of the upload managers, on standard output. Never pass a
// token, an authorisation code or header, or a whole sharing link.

#include <QString>

namespace tolvek {

void uploadLog(const QString& line);

// A sharing link is a capability: only its scheme and host are printed.
QString linkForLog(const QString& url);

}  // namespace tolvek
