/*
 * Builds the log's text as UTF-8 bytes or a message string from the arguments alone, touching no
 * file or shared state.
 */
#include "UserDebugLogFormat.h"

namespace tolvek::userdebuglog {

QByteArray formatLine(const QString& message, const char* file, int line, logtext::WallClock::time_point when,
                      bool onMainThread) {
    const QByteArray text = message.toUtf8();
    const QByteArray name = logtext::lastPathComponent(file);
    QByteArray out;
    // With a 23-character timestamp and an 11-character line number the fixed parts take 44 bytes,
    // so 48 avoids a second allocation.
    out.reserve(text.size() + name.size() + 48);
    out.append('[');
    out.append(logtext::localTimestampMs(when));
    out.append(onMainThread ? " M] " : " B] ");
    out.append(text);
    out.append(" (");
    out.append(name);
    out.append(':');
    out.append(QByteArray::number(line));
    out.append(")\n");
    return out;
}

QString droppedLinesMessage(uint64_t count) {
    return QStringLiteral("[log] dropped %1 line%2: more were waiting than the log holds (%3 bytes)")
        .arg(count)
        .arg(count == 1 ? "" : "s")
        .arg(kPendingLimitBytes);
}

QByteArray rotationMarker(logtext::WallClock::time_point when, qint64 keptBytes) {
    return "[log rotated at " + logtext::utcTimestampWithZone(when) + "; kept last " + QByteArray::number(keptBytes) +
           " bytes]\n";
}

qsizetype partialCharacterBytes(QByteArrayView tail) {
    // Continuation bytes have 10 as their top bits. A cut after the first byte of E2 82 AC leaves
    // 82 AC, so 2 bytes are skipped.
    qsizetype skip = 0;
    while (skip < 3 && skip < tail.size() && (static_cast<unsigned char>(tail[skip]) & 0xC0) == 0x80) ++skip;
    return skip;
}

}  // namespace tolvek::userdebuglog
