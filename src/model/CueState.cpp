/*
 * Turns the arguments of a console cue reply into typed cue parameters and applies the cue-list
 * key rules. CurrentCueParameters::parse walks the arguments by position, and assignPosition picks
 * the field and the reader for each one. The readers accept several OSC types for the same field,
 * and a value they can't use yields an absent optional instead of an error. They build on one
 * another: readUInt32 and readBoolean go through readInteger, while readLink tries readNumber and
 * falls back on textForm. No state is shared between calls.
 */
#include "model/CueState.h"

#include "platform/NumberParse.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

namespace tolvek {

std::optional<int64_t> CueOSCNumber::intValue() const {
    if (const auto* value = std::get_if<0>(&payload_)) return *value;
    return std::nullopt;
}

std::optional<double> CueOSCNumber::doubleValue() const {
    if (const auto* value = std::get_if<1>(&payload_)) return *value;
    return std::nullopt;
}

std::optional<CueOSCNumber> CueLinkValue::number() const {
    if (const auto* value = std::get_if<0>(&payload_)) return *value;
    return std::nullopt;
}

std::optional<QString> CueLinkValue::text() const {
    if (const auto* value = std::get_if<1>(&payload_)) return *value;
    return std::nullopt;
}

namespace {

// A double that is finite, integral and inside the int64 range.
std::optional<int64_t> integralDouble(double value) {
    // The finite test comes first because trunc of an infinity equals itself and would pass the
    // second test. So 3.0 goes on to the range check, while 2.5 is absent.
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    return checkedInt64(value);
}

// An optional sign, then one or more ASCII digits.
bool isSignedDigits(const QString& text) {
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
    }
    return true;
}

// Shortest round-trip text of a floating point value: decimal notation for
// decimal exponents -4 to 15 (always with a fraction, "2.0"), exponent notation
// otherwise ("1e+16", "1.5e-05").
template <typename Float>
QString floatingText(Float value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buffer[64];
    // The shortest digits are chosen for the type of the value, so a float 0.1 gives 0.1 and not
    // the longer digits of its double. to_chars writes no terminating null; the returned end
    // pointer bounds the text.
    auto scientific = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, scientific.ptr);
    const auto ePosition = text.find('e');
    // Reads the exponent after the letter: 1.5e-05 gives -5 and is returned as it is, while 1e+15
    // gives 15 and goes on to fixed notation as 1000000000000000.0.
    const int exponent = ePosition == std::string::npos ? 0 : std::atoi(text.c_str() + ePosition + 1);
    if (value != 0 && (exponent < -4 || exponent >= 16)) return QString::fromStdString(text);
    auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string fixedText(buffer, fixed.ptr);
    if (fixedText.find('.') == std::string::npos) fixedText += ".0";
    return QString::fromStdString(fixedText);
}

}  // namespace

namespace cueargs {
namespace {

bool isText(const osc::OscArgument::Value& value) {
    return std::holds_alternative<QString>(value) || std::holds_alternative<osc::OscSymbol>(value);
}

// Call only when isText() holds; for another alternative std::get throws. The reference points
// into the argument's value and must not outlive it.
const QString& textOf(const osc::OscArgument::Value& value) {
    if (const auto* symbol = std::get_if<osc::OscSymbol>(&value)) return symbol->text;
    return std::get<QString>(value);
}

}  // namespace

std::optional<int64_t> readInteger(const osc::OscArgument& argument) {
    const auto& value = argument.value();
    if (const auto* v = std::get_if<int32_t>(&value)) return *v;
    if (const auto* v = std::get_if<int64_t>(&value)) return *v;
    if (const auto* v = std::get_if<float>(&value)) return integralDouble(static_cast<double>(*v));
    if (const auto* v = std::get_if<double>(&value)) return integralDouble(*v);
    if (isText(value)) {
        const QString trimmed = textOf(value).trimmed();
        if (trimmed.isEmpty()) return std::nullopt;
        // Integer parsing goes first because a double cannot hold every 64-bit integer: above 2^53
        // a detour through it could round the value. Text such as 3.0 reaches parseDouble below
        // and yields 3.
        if (auto integer = parseInt64(trimmed)) return integer;
        // A sign-and-digits text that overflows is absent, not read again as a
        // floating point value with a rounded magnitude.
        if (isSignedDigits(trimmed)) return std::nullopt;
        if (auto number = parseDouble(trimmed)) return integralDouble(*number);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<bool> readBoolean(const osc::OscArgument& argument) {
    if (auto flag = argument.asBool()) return flag;
    // Integer text is settled here, so 0 is false and 2 is true. A fraction such as 0.5 is no
    // integer, falls through to the word test and ends up absent.
    if (auto integer = readInteger(argument)) return *integer != 0;
    const QString word = textForm(argument).trimmed().toLower();
    if (word == QLatin1String("true")) return true;
    if (word == QLatin1String("false")) return false;
    return std::nullopt;
}

std::optional<CueOSCNumber> readNumber(const osc::OscArgument& argument) {
    const auto& value = argument.value();
    if (const auto* v = std::get_if<int32_t>(&value)) return CueOSCNumber::makeInt(*v);
    if (const auto* v = std::get_if<int64_t>(&value)) return CueOSCNumber::makeInt(*v);
    if (const auto* v = std::get_if<float>(&value)) {
        if (!std::isfinite(*v)) return std::nullopt;
        // A float 1.0 stays a double and so compares unequal to an int32 1.
        return CueOSCNumber::makeDouble(static_cast<double>(*v));
    }
    if (const auto* v = std::get_if<double>(&value)) {
        if (!std::isfinite(*v)) return std::nullopt;
        return CueOSCNumber::makeDouble(*v);
    }
    if (isText(value)) {
        const QString trimmed = textOf(value).trimmed();
        if (trimmed.isEmpty()) return std::nullopt;
        if (auto integer = parseInt64(trimmed)) return CueOSCNumber::makeInt(*integer);
        // Unlike readInteger, this keeps fractions, and integer text too large for 64 bits can
        // come back as a rounded double.
        if (auto number = parseDouble(trimmed)) return CueOSCNumber::makeDouble(*number);
        return std::nullopt;
    }
    return std::nullopt;
}

QString textForm(const osc::OscArgument& argument) {
    return std::visit(
        [](const auto& value) -> QString {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, QString>) {
                return value;
            } else if constexpr (std::is_same_v<T, osc::OscSymbol>) {
                return value.text;
            } else if constexpr (std::is_same_v<T, bool>) {
                return value ? QStringLiteral("true") : QStringLiteral("false");
            } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
                return QString::number(value);
            } else if constexpr (std::is_floating_point_v<T>) {
                return floatingText(value);
            } else if constexpr (std::is_same_v<T, osc::OscTimeTag>) {
                return QString::number(value.value);
            } else if constexpr (std::is_same_v<T, osc::OscChar>) {
                const char32_t scalar = value.value;
                return QString::fromUcs4(&scalar, 1);
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                return QStringLiteral("%1 bytes").arg(value.size());
            } else if constexpr (std::is_same_v<T, osc::OscMidi>) {
                // Each field takes at least two hex digits, padded with zeros: 144 gives 90 and 5
                // gives 05.
                return QStringLiteral("MIDI %1 %2 %3 %4")
                    .arg(value.portId, 2, 16, QLatin1Char('0'))
                    .arg(value.status, 2, 16, QLatin1Char('0'))
                    .arg(value.data1, 2, 16, QLatin1Char('0'))
                    .arg(value.data2, 2, 16, QLatin1Char('0'));
            } else if constexpr (std::is_same_v<T, osc::OscImpulse>) {
                return QStringLiteral("impulse");
            } else {
                return QStringLiteral("nil");
            }
        },
        argument.value());
}

}  // namespace cueargs

namespace {

std::optional<uint32_t> readUInt32(const osc::OscArgument& argument) {
    const auto integer = cueargs::readInteger(argument);
    // The range check must precede the cast, which would otherwise wrap: -1 would become
    // 4294967295 and look like a valid value.
    if (!integer || *integer < 0 || *integer > int64_t{std::numeric_limits<uint32_t>::max()}) return std::nullopt;
    return static_cast<uint32_t>(*integer);
}

// The result is never absent: a nil argument stores the text nil, and white space around a string
// is kept.
std::optional<QString> readText(const osc::OscArgument& argument) { return cueargs::textForm(argument); }

// Numbers win over text: the string 12 becomes an integer link, with or without spaces around it.
// What readNumber refuses, a Boolean or a NaN included, is kept as its text form, so the link is
// set whenever its position is read.
CueLinkValue readLink(const osc::OscArgument& argument) {
    if (auto number = cueargs::readNumber(argument)) return CueLinkValue::makeNumber(*number);
    return CueLinkValue::makeText(cueargs::textForm(argument));
}

// The case numbers are the reply positions listed in CurrentCueParameters. A further position
// needs a case here and a larger positionCount, otherwise parse() stops before it. isSceneStartCue
// has no case and keeps its default.
void assignPosition(CurrentCueParameters& p, int64_t position, const osc::OscArgument& a) {
    switch (position) {
        case 0:
            p.idx = readUInt32(a);
            break;
        case 1:
            p.guid = readText(a);
            break;
        case 2:
            p.label = readText(a);
            break;
        case 3:
            p.upTime = readUInt32(a);
            break;
        case 4:
            p.upDelay = readUInt32(a);
            break;
        case 5:
            p.downTime = readUInt32(a);
            break;
        case 6:
            p.downDelay = readUInt32(a);
            break;
        case 7:
            p.focusTime = readUInt32(a);
            break;
        case 8:
            p.focusDelay = readUInt32(a);
            break;
        case 9:
            p.colourTime = readUInt32(a);
            break;
        case 10:
            p.colourDelay = readUInt32(a);
            break;
        case 11:
            p.beamTime = readUInt32(a);
            break;
        case 12:
            p.beamDelay = readUInt32(a);
            break;
        case 13:
            p.preheat = cueargs::readBoolean(a);
            break;
        case 14:
            p.curve = cueargs::readNumber(a);
            break;
        case 15:
            p.rate = readUInt32(a);
            break;
        case 16:
            p.mark = readText(a);
            break;
        case 17:
            p.block = readText(a);
            break;
        case 18:
            p.assert = readText(a);
            break;
        case 19:
            p.link = readLink(a);
            break;
        case 20:
            p.followTime = readUInt32(a);
            break;
        case 21:
            p.hangTime = readUInt32(a);
            break;
        case 22:
            p.allFade = cueargs::readBoolean(a);
            break;
        case 23:
            p.loop = readUInt32(a);
            break;
        case 24:
            p.solo = cueargs::readBoolean(a);
            break;
        case 25:
            p.timeCode = readText(a);
            break;
        case 26:
            p.parts = readUInt32(a);
            break;
        case 27:
            p.notes = readText(a);
            break;
        case 28:
            p.scene = readText(a);
            break;
        case 29:
            p.endScene = cueargs::readBoolean(a);
            break;
        case 30:
            // Read as a signed 64-bit value, so a negative part index is kept, whereas readUInt32
            // would drop it.
            p.partIdx = cueargs::readInteger(a);
            break;
        default:
            break;
    }
}

}  // namespace

CurrentCueParameters CurrentCueParameters::parse(std::span<const osc::OscArgument> arguments, int64_t count) {
    CurrentCueParameters parameters;
    const int64_t limit = std::min(count, positionCount);
    if (limit < 1) return parameters;
    const int64_t available = static_cast<int64_t>(arguments.size());
    // Stops at whichever ends first: a count of 5 with 3 arguments fills positions 0 to 2 and
    // leaves the others absent.
    for (int64_t i = 0; i < limit && i < available; ++i) {
        assignPosition(parameters, i, arguments[static_cast<size_t>(i)]);
    }
    return parameters;
}

// The key is stored as given, so it must already be normalised if it is to match the map key in
// CueStatesByList.
CueListCurrentCueState CueListCurrentCueState::empty(const QString& cueListKey) {
    CueListCurrentCueState state;
    state.cueListNumber = cueListKey;
    return state;
}

QString normalizedCueListKey(const QString& key) {
    const QString trimmed = key.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("1") : trimmed;
}

bool isMainCueListKey(const QString& key) {
    const QString trimmed = key.trimmed();
    // The numeric test makes +1 count as list 1, although normalizedCueListKey() keeps it apart
    // from 1; comparing stored keys is no substitute.
    if (auto number = parseInt64(trimmed)) return *number == 1;
    return trimmed == QLatin1String("1");
}

}  // namespace tolvek
