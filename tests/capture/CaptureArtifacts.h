#pragma once
// Where the capture tests keep their recordings for review:
// <build>/artifacts/capture, or <temp>/tolvek-artifacts/capture when the
// test runs outside CTest.
#include "support/TestSupport.h"

#include <QDir>
#include <QString>

namespace tolvek::test {

inline QString captureArtifactsFolder() {
    const QString build = binaryDir();
    const QString folder = build.isEmpty() ? QDir::tempPath() + QStringLiteral("/tolvek-artifacts/capture")
                                           : build + QStringLiteral("/artifacts/capture");
    QDir().mkpath(folder);
    return folder;
}

}  // namespace tolvek::test
