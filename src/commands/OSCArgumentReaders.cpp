/*
 * Turns loosely typed OSC arguments and address tails into integers, numbers, texts, Booleans and
 * marker labels. The one-argument readers test the exact stored type and return an empty optional
 * when it does not fit, which the command readers take as the signal to try the next source, from
 * the payload to the address. addressRest supplies the address tail and normalises the address
 * itself, so a message can be passed in as received. No state is kept between calls, so the
 * outcome depends on the order of the attempts inside each function.
 */
#include "commands/OSCArgumentReaders.h"

#include "commands/OSCDispatchLog.h"
#include "model/CueState.h"
#include "platform/NumberParse.h"

#include <cmath>

namespace tolvek::commands {

namespace {

// The finite test comes first because infinity equals its own truncation and would pass the second
// test. 2.0 gives 2, while 2.5 gives none instead of being rounded. The range is left to
// checkedInt64, since casting a double outside the 64-bit range is undefined behaviour.
std::optional<int64_t> wholeNumber(double value) {
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    return checkedInt64(value);
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

std::optional<int64_t> intValue(const osc::OscArgument& argument) {
    const auto& value = argument.value();
    if (const auto* v = std::get_if<int64_t>(&value)) return *v;
    if (const auto* v = std::get_if<int32_t>(&value)) return *v;
    if (const auto* v = std::get_if<float>(&value)) return wholeNumber(static_cast<double>(*v));
    if (const auto* v = std::get_if<double>(&value)) return wholeNumber(*v);
    if (const auto* v = std::get_if<QString>(&value)) return parseInt64(v->trimmed());
    return std::nullopt;
}

// Differs from argumentDescription: this reader trims, refuses blank strings and non-finite
// floats, and writes a Boolean as a digit instead of a word.
std::optional<QString> stringValue(const osc::OscArgument& argument) {
    const auto& value = argument.value();
    if (const auto* v = std::get_if<QString>(&value)) {
        const QString trimmed = v->trimmed();
        if (trimmed.isEmpty()) return std::nullopt;
        return trimmed;
    }
    if (const auto* v = std::get_if<int32_t>(&value)) return QString::number(*v);
    if (const auto* v = std::get_if<int64_t>(&value)) return QString::number(*v);
    if (const auto* v = std::get_if<float>(&value)) {
        if (!std::isfinite(*v)) return std::nullopt;
        // The argument goes on in its own type; widened to double first, a float 0.1 would need
        // the digits 0.10000000149011612 to round-trip.
        return cueargs::textForm(argument);
    }
    if (const auto* v = std::get_if<double>(&value)) {
        if (!std::isfinite(*v)) return std::nullopt;
        return cueargs::textForm(argument);
    }
    if (const auto* v = std::get_if<bool>(&value)) return *v ? QStringLiteral("1") : QStringLiteral("0");
    return std::nullopt;
}

std::optional<double> doubleValue(const osc::OscArgument& argument) {
    const auto& value = argument.value();
    if (const auto* v = std::get_if<int32_t>(&value)) return static_cast<double>(*v);
    // Beyond 2^53 a double cannot hold every integer, so 9007199254740993 arrives as
    // 9007199254740992.
    if (const auto* v = std::get_if<int64_t>(&value)) return static_cast<double>(*v);
    if (const auto* v = std::get_if<float>(&value)) {
        if (!std::isfinite(*v)) return std::nullopt;
        return static_cast<double>(*v);
    }
    if (const auto* v = std::get_if<double>(&value)) {
        if (!std::isfinite(*v)) return std::nullopt;
        return *v;
    }
    if (const auto* v = std::get_if<QString>(&value)) return parseDouble(v->trimmed());
    return std::nullopt;
}

// A number other than one or zero gives none instead of counting as true, so a payload of 2 lets
// booleanArgument go on to the address.
std::optional<bool> booleanValue(const osc::OscArgument& argument) {
    const auto& value = argument.value();
    if (const auto* v = std::get_if<bool>(&value)) return *v;
    if (const auto* v = std::get_if<int32_t>(&value)) {
        if (*v == 1) return true;
        if (*v == 0) return false;
        return std::nullopt;
    }
    if (const auto* v = std::get_if<int64_t>(&value)) {
        if (*v == 1) return true;
        if (*v == 0) return false;
        return std::nullopt;
    }
    const auto fromDouble = [](double d) -> std::optional<bool> {
        if (!std::isfinite(d)) return std::nullopt;
        if (d == 1.0) return true;
        if (d == 0.0) return false;
        return std::nullopt;
    };
    if (const auto* v = std::get_if<float>(&value)) return fromDouble(static_cast<double>(*v));
    if (const auto* v = std::get_if<double>(&value)) return fromDouble(*v);
    // The string must match a whole word after cleaning: a quoted "ON" is true, but "1.0" is none
    // although the float 1.0 is true.
    if (const auto* v = std::get_if<QString>(&value)) {
        const auto cleaned = cleanedText(*v);
        if (!cleaned) return std::nullopt;
        const QString word = cleaned->toLower();
        if (word == u"1" || word == u"on" || word == u"yes" || word == u"true") return true;
        if (word == u"0" || word == u"off" || word == u"no" || word == u"false") return false;
    }
    return std::nullopt;
}

std::optional<QString> cleanedText(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QString result = text->trimmed();
    if (!result.isEmpty()) {
        const QChar first = result.front();
        const QChar last = result.back();
        // The quotes must be of the same kind, and one pair goes at most. A lone quote character
        // is its own first and last character, so the size test turns it into an empty text, which
        // ends as none.
        if ((first == u'"' && last == u'"') || (first == u'\'' && last == u'\'')) {
            result = result.size() >= 2 ? result.mid(1, result.size() - 2) : QString();
        }
    }
    // The second trim removes blanks that stood inside the quotes, and a text of quoted blanks is
    // thereby recognised as empty.
    result = result.trimmed();
    if (result.isEmpty()) return std::nullopt;
    return result;
}

QString normalizedOSCAddress(const QString& address) {
    QString result = address;
    result.replace(QStringLiteral("/eos/out/tolvek/"), QStringLiteral("/tolvek/"));
    // Must run before the shorter rewrite below, which would otherwise turn "/eos/out/tovlek/"
    // into "/eos/out/tolvek/" after the rewrite for that prefix had already run, leaving
    // "/eos/out" in place.
    result.replace(QStringLiteral("/eos/out/tovlek/"), QStringLiteral("/tolvek/"));
    result.replace(QStringLiteral("/tovlek/"), QStringLiteral("/tolvek/"));
    return result;
}

bool passesCommandBoundary(const QString& address, const QString& command) {
    if (!address.startsWith(command)) return false;
    // Equality is settled here so that the index below stays inside the address. The next
    // character then separates commands with a common beginning: "/tolvek/marker" does not pass
    // for "/tolvek/mark", because "e" follows.
    if (address.size() == command.size()) return true;
    const QChar next = address[command.size()];
    return next == u'/' || next.isSpace();
}

// Makes no boundary check: for "/tolvek/mark" the address "/tolvek/marker" would leave "er".
// Callers need to have matched the command before they trust the rest.
std::optional<QString> addressRest(const osc::OscMessage& message, const QString& commandAddress) {
    const QString address = normalizedOSCAddress(message.address);
    const qsizetype at = address.indexOf(commandAddress);
    if (at < 0) return std::nullopt;
    QString rest = address.mid(at + commandAddress.size()).trimmed();
    // Trimming comes before this, so a slash behind blanks is still found. Blanks after the slash
    // stay: "/ red" leaves " red".
    if (rest.startsWith(u'/')) rest.remove(0, 1);
    if (rest.isEmpty()) return std::nullopt;
    return rest;
}

QStringList splitOnce(const QString& text, QChar separator) {
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != separator) continue;
        // A separator at the start of a piece just moves the start along. In "red  alert" the
        // blank at index 3 closes "red" and sets the start to 4, so the second piece is " alert"
        // with its blank.
        if (i > start) {
            pieces.append(text.mid(start, i - start));
            start = i + 1;
            break;
        }
        start = i + 1;
    }
    // Adds the remainder, or the whole text when no split took place. A separator at the very end
    // leaves no second piece: "red " gives just "red".
    if (start < text.size()) pieces.append(text.mid(start));
    return pieces;
}

QStringList splitAtSlashesAndWhitespace(const QString& text) {
    QStringList pieces;
    QString current;
    for (const QChar c : text) {
        if (c == u'/' || c.isSpace()) {
            if (!current.isEmpty()) pieces.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    // The last piece has no separator behind it to store it in the loop.
    if (!current.isEmpty()) pieces.append(current);
    return pieces;
}

std::optional<QString> textArgument(const osc::OscMessage& message, const QString& commandAddress) {
    if (!message.arguments.empty()) {
        const auto value = stringValue(message.arguments.front());
        // An argument that cleans to nothing, such as a pair of quotes, does not clear the text
        // but falls through to the address.
        if (auto text = cleanedText(value)) return text;
    }
    return cleanedText(addressRest(message, commandAddress));
}

// An unreadable first argument counts like a missing one, and further arguments are not looked at.
// In the address the first token wins: a rest of "1/2" gives 1.
std::optional<double> numberArgument(const osc::OscMessage& message, OSCMessageSource source,
                                     const QString& commandAddress) {
    if (!message.arguments.empty()) {
        if (auto number = doubleValue(message.arguments.front())) {
            logOSCDebug(source, QStringLiteral("Parsed number from OSC payload: ") + shortestDecimalText(*number));
            return number;
        }
    }
    const auto rest = addressRest(message, commandAddress);
    if (!rest) return std::nullopt;
    const QStringList tokens = splitAtSlashesAndWhitespace(*rest);
    if (!tokens.isEmpty()) {
        if (auto number = parseDouble(tokens.front())) {
            logOSCDebug(source,
                        QStringLiteral("Parsed number from first address token: ") + shortestDecimalText(*number));
            return number;
        }
    }
    // Splitting at slashes alone lets a value follow a word: "level/0.5" fails on the token
    // "level" and succeeds on "0.5". "level 5" is one component and gives none, because the whole
    // component must be a number.
    const QStringList components = rest->split(u'/', Qt::SkipEmptyParts);
    if (!components.isEmpty()) {
        if (auto number = parseDouble(components.back())) {
            logOSCDebug(source,
                        QStringLiteral("Parsed number from last address component: ") + shortestDecimalText(*number));
            return number;
        }
    }
    return std::nullopt;
}

std::optional<bool> booleanArgument(const osc::OscMessage& message, OSCMessageSource source,
                                    const QString& commandAddress) {
    if (!message.arguments.empty()) {
        if (auto flag = booleanValue(message.arguments.front())) {
            logOSCDebug(source, QStringLiteral("Parsed boolean from OSC payload: ") + boolText(*flag));
            return flag;
        }
    }
    const auto rest = addressRest(message, commandAddress);
    if (!rest) return std::nullopt;
    const QStringList tokens = splitAtSlashesAndWhitespace(*rest);
    if (!tokens.isEmpty()) {
        // Wrapping the token as a string argument gives address words the same vocabulary as
        // payload strings, so "off" in the address works like "off" in the payload.
        if (auto flag = booleanValue(osc::OscArgument(tokens.front()))) {
            logOSCDebug(source, QStringLiteral("Parsed boolean from first address token: ") + boolText(*flag));
            return flag;
        }
    }
    const QStringList components = rest->split(u'/', Qt::SkipEmptyParts);
    if (!components.isEmpty()) {
        if (auto flag = booleanValue(osc::OscArgument(components.back()))) {
            logOSCDebug(source, QStringLiteral("Parsed boolean from last address component: ") + boolText(*flag));
            return flag;
        }
    }
    return std::nullopt;
}

// Tries the first argument as a string, then its description, then all descriptions joined. A
// first argument that yields a text ends the search, so 5 followed by "Go" gives "5".
std::optional<QString> markerTextFromArguments(const osc::OscMessage& message, OSCMessageSource source) {
    if (message.arguments.empty()) return std::nullopt;
    const osc::OscArgument& first = message.arguments.front();
    // Returns before the zero test, so the string "0" is a usable label while the number 0 is not.
    // The text is left untrimmed, and markerLabelAndColor cleans it later.
    if (const auto text = first.asString(); text && !text->isEmpty()) {
        logOSCDebug(source, QStringLiteral("Extracted from first value as String: '") + *text + u'\'');
        return *text;
    }
    const auto isZero = [](const QString& description) { return description == u"0" || description == u"0.0"; };
    const QString description = argumentDescription(first);
    if (!description.isEmpty() && !isZero(description)) {
        logOSCDebug(source, QStringLiteral("Extracted from first value description: '") + description + u'\'');
        return description;
    }
    // Reached when the first description is empty or zero. Zeros are left out of the join: 0,
    // "Blackout", 0 gives "Blackout", and a lone 0 gives none, which keeps the label from the
    // address.
    QStringList parts;
    for (const osc::OscArgument& argument : message.arguments) {
        const QString part = argumentDescription(argument);
        if (!isZero(part)) parts.append(part);
    }
    const QString combined = parts.join(u' ');
    if (combined.isEmpty()) return std::nullopt;
    logOSCDebug(source, QStringLiteral("Extracted from combined values: '") + combined + u'\'');
    return combined;
}

MarkerLabelAndColor markerLabelAndColor(const osc::OscMessage& message, OSCMessageSource source,
                                        const QString& commandAddress) {
    osc::OscMessage rewritten;
    rewritten.address = normalizedOSCAddress(message.address);
    // Shortens the longer spelling so that "/tolvek/marker/red" leaves "red" and not "er/red". The
    // command address passed in must therefore use "/tolvek/mark", since the longer form no longer
    // occurs.
    rewritten.address.replace(QStringLiteral("/tolvek/marker"), QStringLiteral("/tolvek/mark"));
    const auto rest = addressRest(rewritten, commandAddress);

    MarkerLabelAndColor result;
    std::optional<QString> label;
    if (rest) {
        const QStringList pieces = rest->split(u'/', Qt::SkipEmptyParts);
        // A rest made of slashes alone has no pieces, hence the guards before both front() calls.
        const QStringList words = pieces.isEmpty() ? QStringList() : splitOnce(pieces.front(), u' ');
        const auto color = words.isEmpty() ? std::nullopt : MarkerColor::fromRawValue(words.front().toLower());
        // Without a colour word the whole rest is the label, slashes included: "Act 1/Go" stays as
        // it is.
        if (!color) {
            label = *rest;
            logOSCDebug(source, QStringLiteral("Extracted text from address pattern: '") + *rest + u'\'');
        } else {
            result.color = color;
            logOSCDebug(source, QStringLiteral("Extracted color from address: ") + color->rawValue());
            // Text behind the colour in the same component wins over later components. With red as
            // a colour, "red alert/2" gives the label "alert", while "red/Act 1/Go" gives "Act
            // 1/Go".
            if (words.size() > 1) {
                label = words.at(1);
                logOSCDebug(source, QStringLiteral("Extracted label from address (after color): '") + *label + u'\'');
            } else if (pieces.size() > 1) {
                label = pieces.mid(1).join(u'/');
                logOSCDebug(source, QStringLiteral("Extracted label from address path: '") + *label + u'\'');
            }
        }
    }
    // Replaces the label alone; a colour found in the address stays, so "/tolvek/mark/red/Go" with
    // the argument "Blackout" is a red marker labelled "Blackout".
    if (auto fromArguments = markerTextFromArguments(message, source)) {
        label = fromArguments;
        logOSCDebug(source, QStringLiteral("Value parameter overrides address label"));
    }
    result.label = cleanedText(label);
    return result;
}

QString shortestDecimalText(double value) { return cueargs::textForm(osc::OscArgument(value)); }

QString argumentDescription(const osc::OscArgument& argument) { return cueargs::textForm(argument); }

}  // namespace tolvek::commands
