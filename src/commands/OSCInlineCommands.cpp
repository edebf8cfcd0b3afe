// The recording, photo, sync-latency, stopwatch and lock commands.
#include "commands/OSCCommandHandlers.h"

#include "commands/OSCDispatchLog.h"
#include "model/OSCStatus.h"

namespace tolvek::commands {

namespace {

// The leading space matters: this text is appended directly to a command's name.
const QString kStatusUnavailable = QStringLiteral(" command ignored (status unavailable)");

// Ties an exact address to the OSCStatus setter that raises its request; `name` serves only the
// log lines.
struct RequestCommand {
    const char* address;
    void (OSCStatus::*raise)(bool);
    const char* name;
};

// handleInlineCommand walks this table, so a further request of the same kind needs only a row
// here.
const RequestCommand kRequests[] = {
    {"/tolvek/start", &OSCStatus::setShouldStartRecording, "Start recording"},
    {"/tolvek/stop", &OSCStatus::setShouldStopRecording, "Stop recording"},
    {"/tolvek/snap", &OSCStatus::setShouldCapturePhoto, "Snap photo"},
    {"/tolvek/sync/arm", &OSCStatus::setShouldArmSyncLatency, "Sync latency arm"},
    {"/tolvek/sync/trigger", &OSCStatus::setShouldTriggerSyncLatency, "Sync latency trigger"},
};

// Acts whatever the present state. Both state flags end up false, so the next start takes the
// reset branch of timerStart.
void timerOff(OSCStatus& status, OSCMessageSource source) {
    status.setStopwatchVisible(false);
    status.setStopwatchRunning(false);
    status.setStopwatchPaused(false);
    status.setShouldResetStopwatch(true);
    logOSCCommand(source, QStringLiteral(": Timer off command received"));
}

// Does nothing, without a log line, unless the stopwatch runs or is paused. It keeps the display
// visible and requests no reset; the next start does that, because both flags are then false.
void timerStop(OSCStatus& status, OSCMessageSource source) {
    if (!status.stopwatchRunning() && !status.stopwatchPaused()) return;
    status.setStopwatchVisible(true);
    status.setStopwatchRunning(false);
    status.setStopwatchPaused(false);
    logOSCCommand(source, QStringLiteral(": Timer stop command received - stopped"));
}

// Only a running stopwatch can be paused, so a second pause changes nothing.
void timerPause(OSCStatus& status, OSCMessageSource source) {
    if (!status.stopwatchRunning()) return;
    status.setStopwatchVisible(true);
    // Running off with paused on is the combination timerStart recognises as a resume.
    status.setStopwatchRunning(false);
    status.setStopwatchPaused(true);
    logOSCCommand(source, QStringLiteral(": Timer pause command received - paused"));
}

// Shows the stopwatch and requests a reset without touching the paused flag.
void timerReset(OSCStatus& status, OSCMessageSource source) {
    // Read before the reset request, so that running is set again below only if it was on
    // beforehand; a reset does not start a stopped stopwatch.
    const bool wasRunning = status.stopwatchRunning();
    status.setStopwatchVisible(true);
    status.setShouldResetStopwatch(true);
    if (wasRunning) status.setStopwatchRunning(true);
    logOSCCommand(source, QStringLiteral(": Timer reset command received"));
}

// Three cases: running is left alone, paused continues without a reset, and anything else resets
// first and then runs.
void timerStart(OSCStatus& status, OSCMessageSource source) {
    if (status.stopwatchRunning()) {
        logOSCCommand(source, QStringLiteral(": Timer start - no effect (already running)"));
    } else if (status.stopwatchPaused()) {
        status.setStopwatchVisible(true);
        status.setStopwatchPaused(false);
        status.setStopwatchRunning(true);
        logOSCCommand(source, QStringLiteral(": Timer start - resuming from paused"));
    } else {
        status.setStopwatchVisible(true);
        // The reset is requested before running is switched on, so the run begins after the
        // request.
        status.setShouldResetStopwatch(true);
        status.setStopwatchRunning(true);
        logOSCCommand(source, QStringLiteral(": Timer start - reset and start"));
    }
}

// Without a status object nothing is locked and the callback is not called.
void lockCommand(bool locked, const OSCDispatchContext& context) {
    const QString name = locked ? QStringLiteral("Lock") : QStringLiteral("Unlock");
    if (!context.oscStatus) {
        logOSCCommand(context.source, QStringLiteral(": ") + name + kStatusUnavailable);
        return;
    }
    // The status is written before the callback runs. Neither step compares with the old state, so
    // a repeated lock command calls the callback again.
    context.oscStatus->setIsLocalControlLocked(locked);
    if (context.callbacks.onLockChanged) context.callbacks.onLockChanged(locked);
    logOSCCommand(context.source, locked ? QStringLiteral(": Lock command received - local control locked")
                                         : QStringLiteral(": Unlock command received - local control unlocked"));
}

}  // namespace

// Addresses are compared whole and arguments are not looked at, so "/tolvek/start/1" is not
// claimed. True means the address was recognised, even if OSC control is off or the status object
// is absent.
bool handleInlineCommand(const QString& address, const OSCDispatchContext& context) {
    const OSCMessageSource source = context.source;
    OSCStatus* status = context.oscStatus;

    for (const RequestCommand& request : kRequests) {
        if (address != QLatin1String(request.address)) continue;
        // Unlike the look and tag commands, these are dropped without a log line while OSC control
        // is off.
        if (!context.oscControlOn()) return true;
        const QString name = QString::fromLatin1(request.name);
        if (!status) {
            logOSCCommand(source, QStringLiteral(": ") + name + kStatusUnavailable);
            return true;
        }
        (status->*request.raise)(true);
        logOSCCommand(source, QStringLiteral(": ") + name + QStringLiteral(" command received"));
        return true;
    }

    using TimerStep = void (*)(OSCStatus&, OSCMessageSource);
    struct TimerCommand {
        const char* address;
        TimerStep step;
        const char* nameWithoutStatus;  // null: silent without a status object
    };
    // Only off and reset carry a name, so only they report an absent status object.
    static const TimerCommand kTimers[] = {
        {"/tolvek/timer/off", &timerOff, "Timer off"}, {"/tolvek/timer/stop", &timerStop, nullptr},
        {"/tolvek/timer/pause", &timerPause, nullptr}, {"/tolvek/timer/reset", &timerReset, "Timer reset"},
        {"/tolvek/timer/start", &timerStart, nullptr},
    };
    for (const TimerCommand& timer : kTimers) {
        if (address != QLatin1String(timer.address)) continue;
        if (!context.oscControlOn()) return true;
        // The steps take a reference, so the pointer must be checked before it is dereferenced
        // here.
        if (status) {
            timer.step(*status, source);
        } else if (timer.nameWithoutStatus) {
            logOSCCommand(source,
                          QStringLiteral(": ") + QString::fromLatin1(timer.nameWithoutStatus) + kStatusUnavailable);
        }
        return true;
    }

    if (address == u"/tolvek/lock" || address == u"/tolvek/unlock") {
        if (!context.oscControlOn()) return true;
        // Only the two addresses reach this line, so anything but lock means unlock.
        lockCommand(address == u"/tolvek/lock", context);
        return true;
    }
    return false;
}

}  // namespace tolvek::commands
