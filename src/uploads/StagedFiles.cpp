/*
 * Decides by canonical paths whether a file lies inside the staging folder, and deletes it only if
 * so.
 */
#include "uploads/StagedFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tolvek {

bool isStagedFile(const QString& path, const QString& stagingFolder) {
    if (path.isEmpty() || stagingFolder.isEmpty()) return false;
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile()) return false;
    const QString folder = QFileInfo(stagingFolder).canonicalFilePath();
    const QString file = info.canonicalFilePath();
    if (folder.isEmpty() || file.isEmpty()) return false;
    // The added slash keeps out sibling folders: for "/s/a", "/s/a/x" passes and "/s/ab/x" does
    // not.
    return file.startsWith(folder + u'/');
}

bool removeStagedFile(const QString& path, const QString& stagingFolder) {
    if (!isStagedFile(path, stagingFolder)) return false;
    return QFile::remove(path);
}

}  // namespace tolvek
