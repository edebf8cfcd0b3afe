/*
 * Prints a line to standard output as UTF-8, flushed at once.
 */
#include "timecode/TimecodeReceiverEnvironment.h"

#include <QByteArray>

#include <cstdio>

namespace tolvek {

void printTimecodeLineToStandardOutput(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    // The explicit length lets embedded null characters through.
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace tolvek
