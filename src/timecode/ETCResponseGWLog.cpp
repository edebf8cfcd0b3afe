/*
 * Resolves the debug switches from launch arguments, environment and stored defaults, and prints
 * prefixed lines through a replaceable printer.
 */
#include "timecode/ETCResponseGWLog.h"

#include "platform/DefaultsStore.h"

#include <QCoreApplication>

#include <cstdio>

namespace tolvek {
namespace {

std::optional<QByteArray> environmentValue(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qgetenv(name);
}

}  // namespace

ETCResponseGWDebugSwitches resolveETCResponseGWDebugSwitches(const ETCResponseGWDebugSources& sources) {
    const auto isOne = [](const std::optional<QByteArray>& value) { return value && *value == "1"; };
    ETCResponseGWDebugSwitches switches;
    // Verbose is settled first because debug takes it in: a verbose variable of "1" turns both on
    // even if the debug default is false. Values such as "true" or "01" do not count.
    switches.verbose = sources.arguments.contains(QLatin1String(kETCResponseGWVerboseArgument)) ||
                       isOne(sources.verboseEnvironment) || sources.verboseDefault.value_or(false);
    switches.debug = sources.arguments.contains(QLatin1String(kETCResponseGWDebugArgument)) ||
                     isOne(sources.debugEnvironment) || sources.debugDefault.value_or(false) || switches.verbose;
    return switches;
}

ETCResponseGWDebugSwitches processETCResponseGWDebugSwitches() {
    // A function-local static is initialised once even when threads race. If the first call comes
    // before the application object exists, the launch arguments stay unread for the whole
    // process.
    static const ETCResponseGWDebugSwitches switches = [] {
        ETCResponseGWDebugSources sources;
        if (QCoreApplication::instance()) sources.arguments = QCoreApplication::arguments();
        sources.debugEnvironment = environmentValue(kETCResponseGWDebugVariable);
        sources.verboseEnvironment = environmentValue(kETCResponseGWVerboseVariable);
        DefaultsStore& defaults = DefaultsStore::standard();
        sources.debugDefault = defaults.boolValue(QString::fromLatin1(kETCResponseGWDebugKey));
        sources.verboseDefault = defaults.boolValue(QString::fromLatin1(kETCResponseGWVerboseKey));
        return resolveETCResponseGWDebugSwitches(sources);
    }();
    return switches;
}

ETCResponseGWLog::ETCResponseGWLog(ETCResponseGWDebugSwitches switches, TimecodeLinePrinter printer)
    : switches_(switches), printer_(printer ? std::move(printer) : printLineToStandardOutput) {}

void ETCResponseGWLog::print(const QString& message) const {
    const QString line = message.startsWith(QLatin1String(kPrefix)) ? message : QLatin1String(kPrefix) + message;
    // The lock is recursive within a thread, so a printer that itself writes to stdout does not
    // block here. An exception from the printer would leave it held.
    flockfile(stdout);
    printer_(line);
    funlockfile(stdout);
}

}  // namespace tolvek
