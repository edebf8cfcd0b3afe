/*
 * Writes the line and its newline as UTF-8 in one call, then flushes standard output.
 */
#include "remote/RemoteLog.h"

#include <cstdio>

namespace tolvek::remote {

void printRemoteLineToStandardOutput(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

}  // namespace tolvek::remote
