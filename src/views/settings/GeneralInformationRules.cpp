/*
 * Parses and steps the show number as text, and derives the colours of a tag button. Both steps
 * read the text through readShowNumber(), which gives none instead of overflowing, and format the
 * result with threeDigits(). tagButtonColours() picks a base colour and brightens it only for a
 * selected button.
 */
#include "views/settings/GeneralInformationRules.h"

#include <algorithm>
#include <limits>

namespace tolvek::views::settings {

std::optional<long long> readShowNumber(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulate as a negative number, so the most negative value fits.
    long long value = 0;
    constexpr long long lowest = std::numeric_limits<long long>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        // Division truncates towards zero, so this tests exactly whether value * 10 - digit still
        // fits. At value -922337203685477580, digit 8 gives the minimum and passes; for digit 9
        // the bound is -922337203685477579, so the text is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart: 9223372036854775808 is refused without a minus
        // sign and accepted with one.
        if (value == lowest) return std::nullopt;
        value = -value;
    }
    return value;
}

namespace {
// Three is a minimum width: 7 gives "007", 1234 stays "1234".
QString threeDigits(long long n) { return QString::asprintf("%03lld", n); }
}  // namespace

QString steppedShowNumberDown(const QString& showNumber) {
    if (showNumber.isEmpty()) return showNumber;
    const auto n = readShowNumber(showNumber);
    // "1" steps down to "000", and the next step empties the text.
    if (!n || *n <= 0) return QString();
    return threeDigits(*n - 1);
}

QString steppedShowNumberUp(const QString& showNumber) {
    const long long n = readShowNumber(showNumber).value_or(0);
    // n + 1 without overflow, capped at 9999.
    const long long next = n >= 9999 ? 9999 : n + 1;
    return threeDigits(next);
}

QColor brightenedColor(const QColor& colour, double amount) {
    const QColor hsv = colour.toHsv();
    if (!hsv.isValid()) return colour;
    float h = 0, s = 0, v = 0, a = 0;
    hsv.getHsvF(&h, &s, &v, &a);
    const double brightness = std::min(double(v) + amount, 1.0);
    // An amount of 0.45 adds 0.45 to the brightness but only 0.1575 to the saturation.
    const double saturation = std::min(double(s) + 0.35 * amount, 1.0);
    QColor out = QColor::fromHsvF(h, float(saturation), float(brightness), a);
    return out.toRgb();
}

TagButtonColours tagButtonColours(std::optional<MarkerColor> colour, bool selected, const QColor& secondary) {
    QColor base = colour ? colour->color() : secondary;
    if (!colour) base.setAlphaF(secondary.alphaF() * 0.7);
    if (!selected) {
        return {colour ? base : QColor(Qt::transparent), base, base};
    }
    return {colour ? brightenedColor(base, 0.45) : QColor(Qt::transparent), brightenedColor(base, 0.55),
            brightenedColor(base, 0.65)};
}

}  // namespace tolvek::views::settings
