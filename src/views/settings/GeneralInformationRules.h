#pragma once
// The rules of the General Information section, as pure functions: the show
// number's "-" and "+" steps and the colours of a tag button. The show
// number's text filter is the QLab passcode's, sanitizedPasscodeInput().
//
// Any thread.

#include "model/Marker.h"

#include <QColor>
#include <QString>

#include <optional>

namespace tolvek::views::settings {

// The text as a base-10 integer: an optional "+" or "-", then one or more
// ASCII digits and nothing else; none for any other text or a value beyond
// 64 bits.
std::optional<long long> readShowNumber(const QString& text);

// "-": empty stays empty; not a number or <= 0 becomes empty; otherwise
// n - 1 as "%03d".
QString steppedShowNumberDown(const QString& showNumber);
// "+": empty or not a number counts as 0; n + 1 capped at 9999, as "%03d".
QString steppedShowNumberUp(const QString& showNumber);

// The same hue and alpha, brightness min(b + a, 1), saturation
// min(s + 0.35 a, 1).
QColor brightenedColor(const QColor& colour, double amount);

struct TagButtonColours {
    QColor swatchFill;  // transparent for a tag without colour
    QColor swatchOutline;
    QColor ring;  // border and symbol
};
// `secondary` is the secondary text colour (a tag without colour takes it at
// 70 % as its base).
TagButtonColours tagButtonColours(std::optional<MarkerColor> colour, bool selected, const QColor& secondary);

}  // namespace tolvek::views::settings
