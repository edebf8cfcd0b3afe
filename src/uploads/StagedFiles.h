#pragma once
// Deletion of staged copies. A record's paths come from a stored history that
// anyone with the account may edit, and a failed preparation keeps the
// user's own recording as its path: only a regular file (not a link) whose
// canonical path lies inside the staging folder is ever deleted.
// Any thread.

#include <QString>

namespace tolvek {

// True when `path` names a regular file, not a symbolic link, inside
// `stagingFolder` (after resolving both canonically).
bool isStagedFile(const QString& path, const QString& stagingFolder);

// Deletes the file when isStagedFile holds; false otherwise or on error.
bool removeStagedFile(const QString& path, const QString& stagingFolder);

}  // namespace tolvek
