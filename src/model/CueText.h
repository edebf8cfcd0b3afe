#pragma once
// The cue-number text rules shared by the model and the overlay: cue number
// normalisation, the text shown for a cue, and the pieces the cue-text
// patterns are built from.
//
// Trimming removes white space and line breaks from both ends. Pure, never
// fail; any thread.

#include <QLatin1String>
#include <QString>

class QRegularExpression;

namespace tolvek {

// The white space of the cue-text patterns, as a character class: the Unicode
// White_Space characters (tab, line feed, vertical tab, form feed, carriage
// return, next line and the separators), the set trimming removes. PCRE2's own
// "\s" is not used: without UseUnicodePropertiesOption it is ASCII only, with
// it it also matches U+180E, which is not White_Space.
inline constexpr QLatin1String regexWhiteSpace("[\\t\\n\\x{0B}\\f\\r\\x{85}\\p{Z}]");

// The trimmed cue number without a leading "Q"/"q" (when at least one more
// character follows it), trimmed again: " Q12 " → "12", "q 7" → "7", "Q" → "Q".
QString normalizedCueNumber(const QString& cueNumber);

// The trimmed cue text when not blank; else the trimmed label, unless the
// label is blank or only repeats the cue number (compared in normalised form).
QString cueDisplayText(const QString& number, const QString& label, const QString& text);

// The text without the first match of the expression, trimmed; the text
// unchanged when nothing matches.
QString removingFirstMatch(const QString& text, const QRegularExpression& expression);

}  // namespace tolvek
