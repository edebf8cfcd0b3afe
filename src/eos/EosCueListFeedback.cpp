/*
 * Recognises cue list and command line addresses and turns their arguments into status updates or
 * callbacks. The address functions yield the list, number or user that a handler takes, or none
 * for another shape; handleCueNotify does its own matching. Master metadata and the times of bound
 * lists both end in storeCountdown, which writes the value and refreshes the display. No state is
 * kept here: everything passes through the dispatch context, whose status, settings and callbacks
 * are checked before use. An argument that cannot be read is logged and not applied.
 */
#include "eos/EosCueListFeedback.h"

#include "commands/OSCArgumentReaders.h"
#include "commands/OSCDispatchLog.h"
#include "eos/EosActiveCueFeedback.h"
#include "model/CueState.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "platform/NumberParse.h"

#include <limits>

namespace tolvek::eos {

using commands::argumentDescription;
using commands::intValue;
using commands::logOSCDebug;
using commands::OSCDispatchContext;
using commands::OSCMessageSource;
using commands::stringValue;

namespace {

// The master playback's number. It is the lowest number remainingTimeCueList accepts and the one
// handleRemainingTime leaves alone.
constexpr int64_t kMasterProxyNumber = 8000;

QStringList components(const QString& address) { return address.split(u'/', Qt::SkipEmptyParts); }

// Compares leading parts only, so a longer address also matches; callers check the exact part
// count themselves.
bool startsWithComponents(const QStringList& parts, std::initializer_list<const char16_t*> expected) {
    qsizetype i = 0;
    for (const char16_t* word : expected) {
        // The length test comes first so that a short address never indexes past its end.
        if (i >= parts.size() || parts[i] != QStringView(word)) return false;
        ++i;
    }
    return true;
}

// The countdown of a remaining-time message: its third argument as a 32-bit
// count of milliseconds. Logs and gives none when it is missing or unusable.
std::optional<int32_t> countdownArgument(const osc::OscMessage& message, OSCMessageSource source) {
    if (message.arguments.size() < 3) {
        logOSCDebug(source, QStringLiteral("Ignoring cue list remaining-time update with missing payload"));
        return std::nullopt;
    }
    const auto value = intValue(message.arguments[2]);
    // The value is checked before narrowing, so an oversized one is refused instead of wrapping.
    if (!value || *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max()) {
        logOSCDebug(source, QStringLiteral("Ignoring cue list remaining-time update with invalid payload"));
        return std::nullopt;
    }
    return static_cast<int32_t>(*value);
}

void storeCountdown(const OSCDispatchContext& context, const QString& list, int32_t countdown) {
    OSCStatus* status = context.oscStatus;
    const QString key = normalizedCueListKey(list);
    // A negative countdown is stored as zero: -250 becomes 0.
    if (status) status->setFollowHangRemaining(countdown < 0 ? 0 : countdown, key);
    // The refresh follows the store so that it works from the new countdown. It runs with a null
    // status too.
    refreshCueDisplay(status, key, isCueListDisplayed(key, status, context.oscSettings));
}

}  // namespace

// "/eos/out/get/cue/1/count" gives "1". The list part is returned as text and is not checked to be
// a number.
std::optional<QString> cueCountList(const QString& address) {
    const QStringList parts = components(address);
    if (parts.size() != 6 || !startsWithComponents(parts, {u"eos", u"out", u"get", u"cue"}) || parts[5] != u"count") {
        return std::nullopt;
    }
    return parts[4];
}

std::optional<QString> notifyCueList(const QString& address) {
    const QStringList parts = components(address);
    if (parts.size() != 8 || !startsWithComponents(parts, {u"eos", u"out", u"notify", u"cue"})) return std::nullopt;
    // The tail must be exactly "list/0/2". With another tail the result is none, and
    // handleCueNotify reports the message as not its own.
    if (parts[5] != u"list" || parts[6] != u"0" || parts[7] != u"2") return std::nullopt;
    return parts[4];
}

std::optional<int64_t> remainingTimeCueList(const QString& address) {
    const QStringList parts = components(address);
    if (parts.size() != 4 || !startsWithComponents(parts, {u"eos", u"out", u"cuelist"})) return std::nullopt;
    const auto number = parseInt64(parts[3]);
    // 8000 itself passes, so a caller must give the master address to its own handler;
    // "/eos/out/cuelist/1" gives none.
    if (!number || *number < kMasterProxyNumber) return std::nullopt;
    return number;
}

std::optional<int64_t> commandLineUser(const QString& address) {
    const QStringList parts = components(address);
    if (parts.size() != 5 || !startsWithComponents(parts, {u"eos", u"out", u"user"}) || parts[4] != u"cmd") {
        return std::nullopt;
    }
    const auto user = parseInt64(parts[3]);
    // Both ends are included: users 0 and 99 pass, 100 and -1 do not.
    if (!user || *user < 0 || *user > 99) return std::nullopt;
    return user;
}

std::optional<QString> listNumberText(const osc::OscMessage& message) {
    if (message.arguments.empty()) return std::nullopt;
    const auto text = stringValue(message.arguments.front());
    if (!text) return std::nullopt;
    QString token;
    for (const QChar c : text->trimmed()) {
        if (c.isSpace()) break;
        token.append(c);
    }
    // Only the first character is tested, and the token is not parsed: "3 Main" gives "3", "3a
    // Main" gives "3a", and "Main 3" gives none.
    if (token.isEmpty() || !token.front().isNumber()) return std::nullopt;
    return token;
}

void handleCueCount(const osc::OscMessage& message, const QString& list, const OSCDispatchContext& context) {
    const OSCMessageSource source = context.source;
    if (message.arguments.empty()) {
        logOSCDebug(source, QStringLiteral("Ignoring cue count message with no payload"));
        return;
    }
    const auto count = intValue(message.arguments.front());
    // Zero is a valid count and is reported; only a negative or unreadable one is refused.
    if (!count || *count < 0) {
        logOSCDebug(source, QStringLiteral("Ignoring cue count message with invalid payload '") +
                                argumentDescription(message.arguments.front()) + u'\'');
        return;
    }
    if (context.callbacks.onCueCount) context.callbacks.onCueCount(list, *count);
    logOSCDebug(source, QStringLiteral("Received cue count ") + QString::number(*count) +
                            QStringLiteral(" for cue list ") + list);
}

// Once the address matches, the result is true even for a message that is malformed or ignored.
bool handleCueNotify(const osc::OscMessage& message, const OSCDispatchContext& context) {
    const auto list = notifyCueList(message.address);
    if (!list) return false;
    const OSCMessageSource source = context.source;
    if (message.arguments.size() < 2) {
        logOSCDebug(source, QStringLiteral("Ignoring cue notify message with missing payload"));
        return true;
    }
    const auto operation = intValue(message.arguments[0]);
    if (!operation) {
        logOSCDebug(source, QStringLiteral("Ignoring cue notify message with invalid operation '") +
                                argumentDescription(message.arguments[0]) + u'\'');
        return true;
    }
    // Only operation 14 leads to a callback. Others are consumed without a log line.
    if (*operation != 14) return true;
    const auto cue = intValue(message.arguments[1]);
    if (!cue || *cue < 0) {
        logOSCDebug(source, QStringLiteral("Ignoring cue notify message with invalid cue number '") +
                                argumentDescription(message.arguments[1]) + u'\'');
        return true;
    }
    // The callback takes the cue as text, so the checked integer is converted back to decimal; cue
    // 0 is allowed.
    const QString cueText = QString::number(*cue);
    if (context.callbacks.onCueNotify) context.callbacks.onCueNotify(*list, cueText);
    logOSCDebug(source, QStringLiteral("Received cue notify operation 14 for cue list ") + *list +
                            QStringLiteral(" cue ") + cueText);
    return true;
}

void handleMasterCueListMetadata(const osc::OscMessage& message, const OSCDispatchContext& context) {
    const OSCMessageSource source = context.source;
    if (message.arguments.empty()) {
        logOSCDebug(source, QStringLiteral("Ignoring master cue list metadata with empty payload"));
        return;
    }
    const auto token = listNumberText(message);
    if (!token) {
        logOSCDebug(source, QStringLiteral("Ignoring master cue list metadata with invalid first payload"));
        return;
    }
    // The list is set before the countdown is stored, because the display check in storeCountdown
    // is handed this same status. It stays set when the countdown is missing: "2 Main" with only
    // two arguments still selects list "2".
    if (context.oscStatus) context.oscStatus->setEosCueList(*token);
    if (const auto countdown = countdownArgument(message, source)) storeCountdown(context, *token, *countdown);
    logOSCDebug(source, QStringLiteral("Updated master cue list to ") + *token);
}

void handleRemainingTime(const osc::OscMessage& message, int64_t proxyNumber, const OSCDispatchContext& context) {
    // The master's countdown comes with its metadata, which names the list. Other proxies need the
    // settings to find theirs.
    if (proxyNumber == kMasterProxyNumber || !context.oscSettings) return;
    // The mapping is keyed by int, so a larger number must be refused before the cast could turn
    // it into another proxy.
    if (proxyNumber > std::numeric_limits<int>::max()) return;
    const auto mapping = context.oscSettings->cueListNumberByProxyNumber();
    const auto found = mapping.constFind(static_cast<int>(proxyNumber));
    // The binding is looked up before the countdown is read, so an unbound proxy is dropped
    // without logging. If 8001 maps to list 5, a third argument of 3200 stores 3200 ms for list 5.
    if (found == mapping.constEnd()) return;
    const auto countdown = countdownArgument(message, context.source);
    if (!countdown) return;
    storeCountdown(context, QString::number(*found), *countdown);
}

void handleCommandLine(const osc::OscMessage& message, int64_t user, const OSCDispatchContext& context) {
    const OSCMessageSource source = context.source;
    const auto text = message.arguments.empty() ? std::nullopt : stringValue(message.arguments.front());
    // The payload is checked before the user, so an unreadable message is logged whichever user it
    // concerns.
    if (!text) {
        logOSCDebug(source, QStringLiteral("Ignoring command line message with missing payload"));
        return;
    }
    // Another user's command line is ignored silently and leaves the shown text alone.
    if (!context.oscSettings || user != context.oscSettings->eosCommandLineUser()) return;
    if (context.oscStatus) context.oscStatus->setEosCommandLineText(*text);
    logOSCDebug(source, QStringLiteral("Updated command line text for user ") + QString::number(user));
}

}  // namespace tolvek::eos
