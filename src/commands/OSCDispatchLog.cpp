/*
 * Builds each line from the source's log name and the caller's text, then sends it to the user
 * debug log or to standard output.
 */
#include "commands/OSCDispatchLog.h"

#include "diagnostics/UserDebugLog.h"

#include <cstdio>

namespace tolvek::commands {

QString logName(OSCMessageSource source) {
    switch (source) {
        case OSCMessageSource::primaryLink:
            return QStringLiteral("OSC");
        case OSCMessageSource::thirdPartyLink:
            return QStringLiteral("OSC ThirdParty");
        case OSCMessageSource::remoteControl:
            return QStringLiteral("OSC UDP");
    }
    // Reached only by a value outside the three enumerators; the switch returns for each of those.
    return QStringLiteral("OSC");
}

void logOSCCommand(OSCMessageSource source, const QString& text) {
    TOLVEK_USER_DEBUG_LOG(QStringLiteral("[OSCMsg] ") + logName(source) + text);
}

void logOSCDebug(OSCMessageSource source, const QString& text) {
    if (source != OSCMessageSource::primaryLink) return;
    TOLVEK_USER_DEBUG_LOG(QStringLiteral("[OSCMsg] OSC DEBUG: ") + text);
}

void printOSCCommand(OSCMessageSource source, const QString& text) {
    // Text and newline go out in one write, and the flush makes the line appear at once even when
    // standard output is buffered.
    const QByteArray line = (logName(source) + text).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

}  // namespace tolvek::commands
