#pragma once
// Lines for diagnosis of the upload managers, on standard output. Never pass a
// token, an authorisation code or header, or a whole sharing link.

#include <QString>

namespace tolvek {

void uploadLog(const QString& line);

}  // namespace tolvek
