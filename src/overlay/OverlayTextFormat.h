#pragma once
// Small text functions of the overlay painters, shared with the live overlay
// views: left padding, the stopwatch and elapsed-time formats and the scene
// prefix of a show-file line.
//
// Pure, never fail; any thread. Trimming removes white space and line breaks
// from both ends; character counts are user-perceived characters.

#include <QString>

#include <optional>
#include <utility>

namespace tolvek {

// The trimmed text (one space when that is empty) with spaces put in front
// until it has `width` characters; a longer text is returned as it is.
QString padLeft(const QString& text, int width);

// "%02d:%02d:%02d" of the whole seconds (truncated toward zero): hours (not
// wrapped at 24), minutes, seconds. A negative time gets a leading "-"; a value
// that is not a finite number, or too large for a whole number of seconds,
// gives "00:00:00".
QString formatClock(double seconds);

// Whole seconds s (truncated toward zero) and hundredths (the fraction × 100,
// truncated): "%d.%02d" under a minute, "%d:%02d.%02d" under an hour, else
// "%d:%02d:%02d.%02d". A negative time gets a leading "-"; a value that is not
// a finite number, or too large, gives "0.00".
QString formatElapsed(double seconds);

// (prefix, rest) of a show-file line: for a trimmed text beginning "Sc:",
// ("Sc:", the remainder trimmed); otherwise two empty values.
std::pair<std::optional<QString>, std::optional<QString>> splitScenePrefix(const QString& text);

}  // namespace tolvek
