// Show number, title and venue commands.
#include "commands/OSCCommandHandlers.h"

#include "commands/OSCArgumentReaders.h"
#include "commands/OSCDispatchLog.h"
#include "model/ShowSettings.h"
#include "platform/NumberParse.h"

namespace tolvek::commands {

namespace {

const QString kShowNumber = QStringLiteral("/tolvek/show/number");
// Ends in a slash, so what follows it is exactly the chunk to append.
const QString kShowNumberAppend = QStringLiteral("/tolvek/show/number/a/");
const QString kUnavailable = QStringLiteral(" ignored (show settings unavailable)");

// The number a set form carries: its first argument, else the address after
// the command path.
std::optional<int64_t> showNumberValue(const osc::OscMessage& message, const QString& address) {
    // An argument that does not read as an integer is passed over, and the address is tried
    // instead.
    if (!message.arguments.empty()) {
        if (auto number = intValue(message.arguments.front())) return number;
    }
    // From ".../number/12" this leaves "/12", then "12". Only one slash is removed; for the append
    // form ".../number/a/5" it leaves "a/5", which is no integer, so no number is returned.
    QString rest = address.mid(kShowNumber.size()).trimmed();
    if (rest.startsWith(u'/')) rest.remove(0, 1);
    return parseInt64(rest);
}

// Title and venue share their steps; `write` stores the text.
bool handleShowText(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context,
                    const QString& command, const QString& name, void (ShowSettings::*write)(const QString&)) {
    // False only for a foreign address; each later refusal is logged and still claims the message.
    if (!passesCommandBoundary(address, command)) return false;
    const OSCMessageSource source = context.source;
    if (!context.oscControlOn()) {
        logOSCCommand(source, QStringLiteral(": Show %1 command ignored (OSC control disabled)").arg(name));
        return true;
    }
    const auto text = textArgument(message, command);
    if (!text) {
        logOSCCommand(source, QStringLiteral(": Show %1 command ignored (missing text)").arg(name));
        return true;
    }
    // The OSC control check does not cover the show settings, so they are tested before the member
    // pointer is called on them.
    if (!context.showSettings) {
        logOSCCommand(source, QStringLiteral(": Show %1 command").arg(name) + kUnavailable);
        return true;
    }
    (context.showSettings->*write)(*text);
    logOSCCommand(source, QStringLiteral(": Show %1 set to '").arg(name) + *text + u'\'');
    return true;
}

}  // namespace

// Allows letters, numbers and combining marks of any script, plus "." and "/". "12.a/b" passes;
// "1-2", "1 2" and an empty chunk do not.
bool isValidShowNumberChunk(const QString& chunk) {
    if (chunk.isEmpty()) return false;
    // Goes by whole code points: a letter outside the basic plane takes two QChar units, and
    // neither would count as a letter alone.
    for (const char32_t scalar : chunk.toUcs4()) {
        if (scalar == U'.' || scalar == U'/') continue;
        if (QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar)) continue;
        return false;
    }
    return true;
}

// Tries the exact words first, then the set form, then append. While OSC control is off, a
// recognised form is claimed without a log line.
bool handleShowNumberCommand(const osc::OscMessage& message, const QString& address,
                             const OSCDispatchContext& context) {
    const OSCMessageSource source = context.source;
    ShowSettings* show = context.showSettings;
    const bool on = context.oscControlOn();

    if (address == u"/tolvek/show/number/incr") {
        if (!on) return true;
        // An absent show object and a refused increment share one log line; decrement works the
        // same way.
        if (show && show->incrementShowNumber()) {
            logOSCCommand(source, QStringLiteral(": Show number incremented"));
        } else {
            logOSCCommand(source, QStringLiteral(": Show number increment ignored"));
        }
        return true;
    }
    if (address == u"/tolvek/show/number/decr") {
        if (!on) return true;
        if (show && show->decrementShowNumber()) {
            logOSCCommand(source, QStringLiteral(": Show number decremented"));
        } else {
            logOSCCommand(source, QStringLiteral(": Show number decrement ignored"));
        }
        return true;
    }
    if (address == u"/tolvek/show/number/c") {
        if (!on) return true;
        if (!show) {
            logOSCCommand(source, QStringLiteral(": Show number clear") + kUnavailable);
            return true;
        }
        // Clearing stores an empty string, a state the set form cannot produce because it accepts
        // only 1 to 999.
        show->setShowNumber(QString());
        logOSCCommand(source, QStringLiteral(": Show number cleared"));
        return true;
    }
    if (passesCommandBoundary(address, kShowNumber)) {
        // Without a readable number the message is not claimed here but goes on to the append
        // test, which is how ".../number/a/B" gets there.
        if (const auto number = showNumberValue(message, address)) {
            if (!on) return true;
            // Keeps the result to three digits and makes the cast to int below lossless. 0 and
            // 1000 are refused and the old number stays.
            if (*number < 1 || *number > 999) {
                printOSCCommand(
                    source,
                    QStringLiteral(": Show number set value %1 out of range (1\u2013999), ignoring").arg(*number));
                return true;
            }
            if (!show) {
                logOSCCommand(source, QStringLiteral(": Show number set") + kUnavailable);
                return true;
            }
            // Padded with zeros to three digits, so 7 is stored as "007"; the log line shows the
            // plain 7.
            show->setShowNumber(QString::asprintf("%03d", static_cast<int>(*number)));
            logOSCCommand(source, QStringLiteral(": Show number set to %1").arg(*number));
            return true;
        }
    }
    if (address.startsWith(kShowNumberAppend)) {
        if (!on) return true;
        // Everything after the prefix is one chunk, inner slashes included: ".../number/a/B/2"
        // appends "B/2".
        const QString chunk = address.mid(kShowNumberAppend.size());
        // An empty chunk is claimed but dropped silently, before the validity check would log it
        // as invalid.
        if (chunk.isEmpty()) return true;
        if (!isValidShowNumberChunk(chunk)) {
            logOSCCommand(source, QStringLiteral(": Ignoring invalid show number chunk '") + chunk + u'\'');
            return true;
        }
        if (!show) {
            logOSCCommand(source, QStringLiteral(": Show number append") + kUnavailable);
            return true;
        }
        show->appendToShowNumber(chunk);
        logOSCCommand(source, QStringLiteral(": Appended to show number '") + chunk + u'\'');
        return true;
    }
    // Also reached by the bare show number path when it carries no number; the router then offers
    // the message to the next commands.
    return false;
}

// Title and venue differ only in path, log name and setter; the checks and their order live in
// handleShowText.
bool handleShowTitleCommand(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context) {
    return handleShowText(message, address, context, QStringLiteral("/tolvek/show/title"), QStringLiteral("title"),
                          &ShowSettings::setShowName);
}

bool handleShowVenueCommand(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context) {
    return handleShowText(message, address, context, QStringLiteral("/tolvek/show/venue"), QStringLiteral("venue"),
                          &ShowSettings::setCurrentVenueName);
}

}  // namespace tolvek::commands
