#include "CueText.h"

#include "overlay/GraphemeText.h"
#include "platform/NumberParse.h"

#include <QRegularExpression>

namespace tolvek {
namespace {

// Swift-style text equality: canonically equivalent texts are equal.
bool canonicallyEqual(const QString& a, const QString& b) {
    if (a == b) return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Removes the first match of the expression and trims.
QString removeFirstMatch(const QString& text, const QRegularExpression& expression) {
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch()) return text;
    QString result = text;
    result.remove(match.capturedStart(), match.capturedLength());
    return result.trimmed();
}

// "\s" of the ICU dialect: the Unicode White_Space characters, the same set the
// trimming removes (PCRE's own "\s" leaves out U+0085).
#define TOLVEK_ICU_SPACE "[\\t\\n\\x{0B}\\f\\r\\x{85}\\p{Z}]"

const QRegularExpression& parenthesisedPercentAtEnd() {
    static const QRegularExpression expression(
        QStringLiteral(TOLVEK_ICU_SPACE "*\\(\\d{1,3}%\\)" TOLVEK_ICU_SPACE "*$"),
        QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

const QRegularExpression& barePercentAtEnd() {
    static const QRegularExpression expression(
        QStringLiteral(TOLVEK_ICU_SPACE "+\\d{1,3}%" TOLVEK_ICU_SPACE "*$"),
        QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

#undef TOLVEK_ICU_SPACE

}  // namespace

QString normalizedCueNumber(const QString& cueNumber) {
    QString text = cueNumber.trimmed();
    if (text.isEmpty()) return text;
    // The "Q" must be a whole first character with at least one more after it.
    if ((text[0] == u'Q' || text[0] == u'q') && text.size() > 1 && graphemes::isBoundary(text, 1)) {
        text.remove(0, 1);
    }
    return text.trimmed();
}

QString cueDisplayText(const QString& number, const QString& label, const QString& text) {
    const QString trimmedText = text.trimmed();
    if (!trimmedText.isEmpty()) return trimmedText;
    const QString trimmedLabel = label.trimmed();
    if (trimmedLabel.isEmpty()) return {};
    const QString normalizedNumber = normalizedCueNumber(number);
    if (normalizedNumber.isEmpty()) return trimmedLabel;
    if (canonicallyEqual(normalizedCueNumber(trimmedLabel), normalizedNumber)) return {};
    return trimmedLabel;
}

QString nonEmptyTrimmed(const QString& text, const QString& fallback) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

QString qualifiedCueNumber(const QString& list, const QString& cue) {
    const QString number = normalizedCueNumber(cue);
    if (number.isEmpty()) return {};
    const QString trimmedList = list.trimmed();
    if (!trimmedList.isEmpty() && trimmedList != u"1") {
        return trimmedList + u'/' + number;
    }
    return number;
}

QString stripProgressSuffix(const QString& cueText) {
    QString text = cueText.trimmed();
    text = removeFirstMatch(text, parenthesisedPercentAtEnd());
    text = removeFirstMatch(text, barePercentAtEnd());
    return text;
}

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
    switch (MarkerColor::Value(*color)) {
    case MarkerColor::red:
    case MarkerColor::r: return QStringLiteral("\u200B\u200B");
    case MarkerColor::magenta:
    case MarkerColor::m: return QStringLiteral("\u200B\u200C");
    case MarkerColor::orange:
    case MarkerColor::o: return QStringLiteral("\u200B\u200D");
    case MarkerColor::amber:
    case MarkerColor::a: return QStringLiteral("\u200B\u2060");
    case MarkerColor::green:
    case MarkerColor::g: return QStringLiteral("\u200C\u200B");
    case MarkerColor::teal:
    case MarkerColor::t: return QStringLiteral("\u200C\u200C");
    case MarkerColor::cyan:
    case MarkerColor::c: return QStringLiteral("\u200C\u200D");
    case MarkerColor::blue:
    case MarkerColor::b: return QStringLiteral("\u200C\u2060");
    case MarkerColor::purple:
    case MarkerColor::p: return QStringLiteral("\u200D\u200B");
    case MarkerColor::violet:
    case MarkerColor::v: return QStringLiteral("\u200D\u200C");
    }
    return std::nullopt;
}

}  // namespace tolvek
