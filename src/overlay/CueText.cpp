/*
 * Builds and trims the short texts shown for a cue: its number with the list, its text without a
 * progress percentage, and the follow, hang and scene additions. The functions work independently
 * and keep no state beyond compiled expressions, one set per thread. Timing suffixes end in a
 * zero-width character and marker colours are written wholly in such characters, so the text
 * carries marks that do not show.
 */
#include "CueText.h"

#include "platform/NumberParse.h"

#include <QRegularExpression>

namespace tolvek {
namespace {

// Expressions are per thread: one object is not shared between threads.
const QRegularExpression& parenthesisedPercentAtEnd() {
    // White space before the bracket is optional and the number is not range-checked, so
    // "Go(999%)" matches too.
    thread_local const QRegularExpression expression(
        regexWhiteSpace + QStringLiteral("*\\(\\d{1,3}%\\)") + regexWhiteSpace + QStringLiteral("*$"),
        QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

const QRegularExpression& barePercentAtEnd() {
    // Here white space before the digits is required: "Dim 45%" matches, "Dim45%" does not.
    thread_local const QRegularExpression expression(
        regexWhiteSpace + QStringLiteral("+\\d{1,3}%") + regexWhiteSpace + QStringLiteral("*$"),
        QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

}  // namespace

QString nonEmptyTrimmed(const QString& text, const QString& fallback) {
    const QString trimmed = text.trimmed();
    // The fallback is returned as given, without trimming.
    return trimmed.isEmpty() ? fallback : trimmed;
}

QString qualifiedCueNumber(const QString& list, const QString& cue) {
    const QString number = normalizedCueNumber(cue);
    if (number.isEmpty()) return {};
    const QString trimmedList = list.trimmed();
    // List "2" with number "5" gives "2/5"; list "1" or a blank list gives just "5".
    if (!trimmedList.isEmpty() && trimmedList != u"1") {
        return trimmedList + u'/' + number;
    }
    return number;
}

QString stripProgressSuffix(const QString& cueText) {
    QString text = cueText.trimmed();
    // The bracketed form goes first, so a bare percentage in front of it comes to the end for the
    // second pass. A text of only "50%" stays, as trimming leaves no white space before it.
    text = removingFirstMatch(text, parenthesisedPercentAtEnd());
    text = removingFirstMatch(text, barePercentAtEnd());
    return text;
}

// Gives a suffix only when exactly one of the times is positive; both or neither give an empty
// string. A follow time of 1500 ms is printed as 1.5.
QString followHangSuffix(int32_t followTimeMs, int32_t hangTimeMs) {
    // Seconds in single precision, printed as the C formatter prints the value.
    if (followTimeMs > 0 && hangTimeMs <= 0) {
        const float seconds = static_cast<float>(followTimeMs) / 1000.0f;
        return QStringLiteral(" >F") + formatFixedQ(seconds, 1) + QStringLiteral(" \u200B");
    }
    if (hangTimeMs > 0 && followTimeMs <= 0) {
        const float seconds = static_cast<float>(hangTimeMs) / 1000.0f;
        return QStringLiteral(" >H") + formatFixedQ(seconds, 1) + QStringLiteral(" \u200C");
    }
    return {};
}

std::optional<QString> scenePrefixed(const QString& sceneName) {
    const QString trimmed = sceneName.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return QStringLiteral("Sc: ") + trimmed;
}

std::optional<QString> markerColorInvisibleTag(std::optional<MarkerColor> color) {
    if (!color) return std::nullopt;
    // Both labels of a case share one tag, and the ten tags all differ, so the pair of characters
    // identifies the colour.
    switch (MarkerColor::Value(*color)) {
        case MarkerColor::red:
        case MarkerColor::r:
            return QStringLiteral("\u200B\u200B");
        case MarkerColor::magenta:
        case MarkerColor::m:
            return QStringLiteral("\u200B\u200C");
        case MarkerColor::orange:
        case MarkerColor::o:
            return QStringLiteral("\u200B\u200D");
        case MarkerColor::amber:
        case MarkerColor::a:
            return QStringLiteral("\u200B\u2060");
        case MarkerColor::green:
        case MarkerColor::g:
            return QStringLiteral("\u200C\u200B");
        case MarkerColor::teal:
        case MarkerColor::t:
            return QStringLiteral("\u200C\u200C");
        case MarkerColor::cyan:
        case MarkerColor::c:
            return QStringLiteral("\u200C\u200D");
        case MarkerColor::blue:
        case MarkerColor::b:
            return QStringLiteral("\u200C\u2060");
        case MarkerColor::purple:
        case MarkerColor::p:
            return QStringLiteral("\u200D\u200B");
        case MarkerColor::violet:
        case MarkerColor::v:
            return QStringLiteral("\u200D\u200C");
    }
    return std::nullopt;
}

}  // namespace tolvek
